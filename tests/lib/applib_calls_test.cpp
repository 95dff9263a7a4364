// The wlanAPI command calls against a stand-in daemon: what each call puts on the wire,
// what it returns and copies back, and how an exchange survives a daemon that restarts,
// stops answering or answers oddly.
#include "wlan_applib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applib_fake_daemon.h"
#include "lib_sitesurvey.h"

namespace {

template <class T>
std::vector<uint8_t> bytes_of(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof(v));
}

std::vector<uint8_t> words(std::initializer_list<int32_t> w) {
    std::vector<uint8_t> out;
    for (int32_t v : w) {
        auto b = bytes_of(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 1);
    return p;
}

uint32_t header_of(const FakeRequest& r) {
    uint32_t h = 0;
    memcpy(&h, r.bytes.data(), sizeof(h));
    return h;
}

std::vector<uint8_t> payload_of(const FakeRequest& r) {
    return std::vector<uint8_t>(r.bytes.begin() + 4, r.bytes.end());
}

FakeAnswer silence() { return FakeAnswer{FakeAnswer::Silence, {}, 0}; }
FakeAnswer hangup() { return FakeAnswer{FakeAnswer::Hangup, {}, 0}; }

class ApplibCalls : public ::testing::Test {
  protected:
    void SetUp() override { daemon = std::make_unique<FakeDaemon>(); }
    void TearDown() override {
        wlanAPI_deinit();
        wlanAPI_SetResponseTimeout(WLAN_API_RESPONSE_TIMEOUT_MS);
    }
    void restart_daemon(std::function<FakeAnswer(const FakeRequest&)> answer = nullptr) {
        daemon.reset();
        daemon = std::make_unique<FakeDaemon>();
        if (answer) daemon->answer = std::move(answer);
    }
    std::unique_ptr<FakeDaemon> daemon;
};

uint8_t g_out[WLAN_IPC_MAX_PAYLOAD];

wlan_profile_t sample_profile() {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 1);
    strcpy(p.ssid, "voice-net");
    strcpy(p.Password, "not-in-any-log");
    p.security_mode = WLAN_SECURITY_PEAP;
    return p;
}

wlan_bandwidth_params_t sample_bandwidth() {
    wlan_bandwidth_params_t b = {};
    b.userPriority = 5;
    b.direction = WLAN_DIR_UPLINK;
    b.nominalMsduSize = 160;
    b.meanDataRate = 64000;
    return b;
}

// The call's whole request payload, as the protocol lays it out.
struct CallCase {
    const char* name;
    int code;
    std::function<int()> call;
    std::vector<uint8_t> payload;
    size_t copied;  // reply payload bytes that land in g_out
};

std::vector<CallCase> every_call() {
    static const wlan_profile_t profile = sample_profile();
    static const wlan_bandwidth_params_t bw = sample_bandwidth();
    static const uint8_t mac[6] = {0x01, 0x00, 0x5E, 0x10, 0x20, 0x30};
    static const struct timespec until = {1700000000, 250000000};

    wlan_ipc_bandwidth_request_t bw_req = {};
    bw_req.slot = 5;
    bw_req.params = bw;
    wlan_ipc_bandwidth_request_t voice = {};
    voice.slot = 16;
    voice.params.userPriority = 6;
    voice.params.trafficType = 0;
    voice.params.direction = 3;
    voice.params.nominalMsduFixed = 1;
    voice.params.aggregation = 1;
    voice.params.nominalMsduSize = 200;
    voice.params.maxMsduSize = 200;
    voice.params.minServiceInterval = 20000;
    voice.params.maxServiceInterval = 20000;
    voice.params.inactivityInterval = 10000000;
    voice.params.minDataRate = voice.params.meanDataRate = voice.params.peakDataRate = 80000;
    wlan_ipc_mac_t m = {};
    memcpy(m.addr, mac, 6);
    auto tx = [](uint8_t protocol, int32_t up) {
        wlan_tx_classifier_t c = {};
        c.ipAddress = inet_addr("10.1.2.3");
        c.port = 5004;
        c.protocol = protocol;
        c.userPriority = up;
        c.classifierId = 3;
        return bytes_of(c);
    };
    wlan_rx_classifier_t rx = {};
    rx.OurIPAddress = inet_addr("10.0.0.5");
    rx.TheirIPAddress = inet_addr("10.0.0.9");
    rx.OurRxPort = 16384;
    rx.TheirTxPort = 16386;
    rx.protocol = 17;
    rx.userPriority = 6;
    rx.classifierId = 4;
    const uint32_t ip = inet_addr("192.168.7.20");

    return {
        {"global_wlan_disable", 2, [] { return wlanAPI_global_wlan_disable(5); }, words({5}), 0},
        {"get_profile", 3, [] { return wlanAPI_get_profile(reinterpret_cast<wlan_profile_t*>(g_out), 2); },
         words({2}), 1184},
        {"update_profile", 4, [] { return wlanAPI_update_profile(&profile); }, bytes_of(profile), 0},
        {"set_regulatory_domain", 6, [] { return wlanAPI_set_regulatory_domain(3, 4); }, words({3, 4}), 0},
        {"get_wlan_statistics",
         7,
         [] { return wlanAPI_get_wlan_statistics(reinterpret_cast<wlan_statistics_t*>(g_out)); },
         {},
         360},
        {"set_syslog_level", 8, [] { return wlanAPI_set_syslog_level(6, 2); }, words({6, 2}), 0},
        {"SS_Stop", 10, [] { return wlanAPI_SS_Stop(); }, {}, 0},
        {"set_user_interface", 11, [] { return wlanAPI_set_user_interface(1); }, words({1}), 0},
        {"get_macAddr", 12, [] { return wlanAPI_get_macAddr(g_out); }, {}, 6},
        {"get_version", 13, [] { return wlanAPI_get_version(g_out); }, {}, 8},
        {"get_tx_power", 14, [] { return wlanAPI_get_tx_power(reinterpret_cast<float*>(g_out)); }, {}, 4},
        {"Show", 15, [] { return wlanAPI_Show(0x3); }, words({3}), 0},
        {"ShowRegulatory", 17, [] { return wlanAPI_ShowRegulatory("USA"); }, {'U', 'S', 'A', 0}, 0},
        {"ShowRegulatory short text", 17, [] { return wlanAPI_ShowRegulatory("J"); }, {'J', 0, 0, 0}, 0},
        {"callActive", 18, [] { return wlanAPI_update_call_status_callActive(1); }, words({1}), 0},
        {"vad", 19, [] { return wlanAPI_update_call_status_vad(1); }, words({1}), 0},
        {"rtpIn", 20, [] { return wlanAPI_update_call_status_rtpIn(0); }, words({0}), 0},
        {"rtpOut", 21, [] { return wlanAPI_update_call_status_rtpOut(1); }, words({1}), 0},
        {"rx_multicast", 22, [] { return wlanAPI_update_call_status_rx_multicast(1); }, words({1}), 0},
        {"tx_multicast", 23, [] { return wlanAPI_update_call_status_tx_multicast(0); }, words({0}), 0},
        {"set_bandwidth_params", 24, [] { return wlanAPI_set_bandwidth_params(5, &bw); }, bytes_of(bw_req),
         0},
        {"update_call_bandwidth", 24, [] { return wlanAPI_update_call_bandwidth(200, 80000); },
         bytes_of(voice), 0},
        {"add_multicast_address_filter", 25, [] { return wlanAPI_add_multicast_address_filter(mac); },
         bytes_of(m), 0},
        {"remove_multicast_address_filter", 26, [] { return wlanAPI_remove_multicast_address_filter(mac); },
         bytes_of(m), 0},
        {"wlanAPI2_add_tx_classifier", 27,
         [] { return wlanAPI2_add_tx_classifier(inet_addr("10.1.2.3"), 5004, 50, 2, 3); }, tx(50, 2), 0},
        {"add_tx_classifier priority 4 is TCP", 27,
         [] { return wlanAPI_add_tx_classifier(inet_addr("10.1.2.3"), 5004, 4, 3); }, tx(6, 4), 0},
        {"add_tx_classifier other priority is UDP", 27,
         [] { return wlanAPI_add_tx_classifier(inet_addr("10.1.2.3"), 5004, 6, 3); }, tx(17, 6), 0},
        {"remove_tx_classifier", 28, [] { return wlanAPI_remove_tx_classifier(3); }, words({3}), 0},
        {"add_rx_classifier", 29,
         [] {
             return wlanAPI_add_rx_classifier(inet_addr("10.0.0.5"), inet_addr("10.0.0.9"), 16384, 16386, 17,
                                              6, 4);
         },
         bytes_of(rx), 0},
        {"remove_rx_classifier", 30, [] { return wlanAPI_remove_rx_classifier(4); }, words({4}), 0},
        {"make_wlan_active_nsec", 31, [] { return wlanAPI_make_wlan_active_nsec(&until); },
         words({1700000000, 250000000}), 0},
        {"set_wlan_power_mode", 32, [] { return wlanAPI_set_wlan_power_mode(3); }, words({3}), 0},
        {"make_wlan_active", 32, [] { return wlanAPI_make_wlan_active(); }, words({6}), 0},
        {"make_wlan_not_active", 32, [] { return wlanAPI_make_wlan_not_active(); }, words({0}), 0},
        {"set_psm", 33, [] { return wlanAPI_set_psm(2); }, words({2}), 0},
        {"set_ipv4address", 34, [] { return wlanAPI_set_ipv4address(inet_addr("192.168.7.20")); },
         bytes_of(ip), 0},
        {"get_currentAP",
         35,
         [] { return wlanAPI_get_currentAP(reinterpret_cast<wlan_ap_info_t*>(g_out)); },
         {},
         280},
        {"roamkick", 36, [] { return wlanAPI_roamkick(1); }, words({1}), 0},
        {"Reconnect", 37, [] { return wlanAPI_Reconnect(); }, {}, 0},
    };
}

// Every reply carries a result that is not 0 (100 + code), so the copies below also show
// that a get call copies its reply whatever the result.
TEST_F(ApplibCalls, EveryCallSendsItsRequestAndReturnsTheDaemonsResult) {
    const std::vector<uint8_t> reply_payload = pattern(WLAN_IPC_MAX_PAYLOAD);
    daemon->answer = [&](const FakeRequest& r) {
        return fake_reply(r.code, r.code == 0 ? 0 : 100 + r.code, reply_payload);
    };
    ASSERT_EQ(wlanAPI_init("calls"), 0);
    for (const CallCase& c : every_call()) {
        memset(g_out, 0, sizeof(g_out));
        const size_t before = daemon->requests().size();
        EXPECT_EQ(c.call(), 100 + c.code) << c.name;
        auto reqs = daemon->requests();
        ASSERT_EQ(reqs.size(), before + 1) << c.name;
        const FakeRequest& r = reqs.back();
        EXPECT_EQ(header_of(r), wlan_ipc_header(uint32_t(c.code), wlan_ipc_commands[c.code].request_len))
            << c.name;
        EXPECT_EQ(payload_of(r), c.payload) << c.name;
        EXPECT_EQ(memcmp(g_out, reply_payload.data(), c.copied), 0) << c.name;
        if (c.copied < sizeof(g_out)) {
            EXPECT_EQ(g_out[c.copied], 0) << c.name << ": copied too much";
        }
    }
    EXPECT_EQ(daemon->command_connections(), 1);
}

// Removes the site-survey segment and semaphore set keyed on the command socket's
// directory, which outlive the process otherwise.
void remove_site_survey_ipc(const std::string& key_path) {
    if (int id = shmget(ftok(key_path.c_str(), 'a'), 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
    if (int id = semget(ftok(key_path.c_str(), 'b'), 0, 0); id >= 0) semctl(id, 0, IPC_RMID);
}

TEST_F(ApplibCalls, SiteSurveyStartAttachesTheTableBeforeAsking) {
    ASSERT_EQ(wlanAPI_init("survey"), 0);
    const std::string key_path = applib_test_root() + SS_KEY_PATH;
    EXPECT_EQ(wlanAPI_SS_Start(), 0);
    const bool attached = shmget(ftok(key_path.c_str(), 'a'), 0, 0) >= 0;
    remove_site_survey_ipc(key_path);
    EXPECT_TRUE(attached);
    auto reqs = daemon->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(header_of(reqs[1]), 0x01090004u);
}

TEST_F(ApplibCalls, InitializeCarriesTheNameOnEveryConnect) {
    const std::string long_name(70, 'n');
    ASSERT_EQ(wlanAPI_init(long_name.c_str()), 0);
    ASSERT_EQ(wlanAPI_init(long_name.c_str()), 0);  // connected: introduced once more
    auto reqs = daemon->requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::vector<uint8_t> want(64, 0);
    memset(want.data(), 'n', 63);
    for (const FakeRequest& r : reqs) {
        EXPECT_EQ(r.conn, 1);
        EXPECT_EQ(header_of(r), 0x01000044u);
        EXPECT_EQ(payload_of(r), want);
    }
}

TEST_F(ApplibCalls, WithoutADaemonCallsReportTheConnectErrno) {
    struct Case {
        const char* what;
        bool socket_file;  // a file is left behind, nobody listens
        int want;
    };
    const Case cases[] = {{"no socket file", false, ENOENT}, {"nobody listening", true, ECONNREFUSED}};
    const std::string path = applib_test_root() + WLAN_IPC_CMD_PATH;
    for (const Case& c : cases) {
        daemon.reset();  // its socket file stays behind
        if (!c.socket_file) unlink(path.c_str());
        EXPECT_EQ(wlanAPI_init("lonely"), c.want) << c.what;
        EXPECT_EQ(wlanAPI_set_psm(1), c.want) << c.what << ": a later request tries again";
        wlanAPI_deinit();
        daemon = std::make_unique<FakeDaemon>();
    }
}

TEST_F(ApplibCalls, NothingReconnectsAfterDeinit) {
    ASSERT_EQ(wlanAPI_init("gone"), 0);
    ASSERT_EQ(wlanAPI_deinit(), 0);
    EXPECT_EQ(wlanAPI_set_psm(1), EBADF);  // a request on a channel without a socket
    restart_daemon();
    EXPECT_EQ(wlanAPI_set_psm(1), EBADF);
    EXPECT_EQ(daemon->command_connections(), 0);
    ASSERT_EQ(wlanAPI_init("back"), 0);  // the instance can be set up again
    EXPECT_EQ(wlanAPI_set_psm(1), 0);
}

TEST_F(ApplibCalls, RestartBetweenRequestsReconnectsAndIntroducesTheClientFirst) {
    ASSERT_EQ(wlanAPI_init("survivor"), 0);
    ASSERT_EQ(wlanAPI_set_psm(1), 0);
    restart_daemon([](const FakeRequest& r) { return fake_reply(r.code, r.code == 33 ? 12 : 0); });
    EXPECT_EQ(wlanAPI_set_psm(9), 12);
    auto reqs = daemon->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].code, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(reqs[0].bytes.data() + 4), "survivor");
    EXPECT_EQ(reqs[1].code, 33);
    EXPECT_EQ(payload_of(reqs[1]), words({9}));
}

TEST_F(ApplibCalls, AReplyThatCannotComeGivesNoResponseAndTheNextRequestRecovers) {
    struct Case {
        const char* what;
        FakeAnswer (*answer)();
        int timeout_ms;
    };
    // The daemon going away is seen at once: with a time-out of a minute the call still
    // returns at the end of the connection.
    const Case cases[] = {{"daemon gone after reading", &hangup, 60000}, {"no reply in time", &silence, 100}};
    for (const Case& c : cases) {
        restart_daemon(
            [&](const FakeRequest& r) { return r.code == 11 ? c.answer() : fake_reply(r.code, 0); });
        wlanAPI_SetResponseTimeout(c.timeout_ms);
        ASSERT_EQ(wlanAPI_init("patient"), 0) << c.what;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wlanAPI_set_user_interface(1), WLAN_ERR_NO_RESPONSE) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
        // Whatever the old connection might still bring is never taken for a later reply.
        EXPECT_EQ(wlanAPI_set_psm(2), 0) << c.what;
        auto reqs = daemon->requests();
        ASSERT_EQ(reqs.size(), 4u) << c.what;
        EXPECT_EQ(reqs[2].code, 0) << c.what;
        EXPECT_EQ(reqs[2].conn, 2) << c.what;
        EXPECT_EQ(reqs[3].code, 33) << c.what;
        wlanAPI_deinit();
    }
}

TEST_F(ApplibCalls, RepliesAreReadWhole) {
    const std::vector<uint8_t> payload = pattern(WLAN_IPC_MAX_PAYLOAD);
    daemon->answer = [&](const FakeRequest& r) {
        if (r.code == 3) {
            FakeAnswer a = fake_reply(3, 0, payload);
            a.piece = 100;  // a reply in twelve pieces
            return a;
        }
        if (r.code == 11) return fake_reply(12, 5, payload);  // the answer to another command
        return fake_reply(r.code, 0);
    };
    ASSERT_EQ(wlanAPI_init("whole"), 0);
    wlan_profile_t p;
    EXPECT_EQ(wlanAPI_get_profile(&p, 0), 0);
    EXPECT_EQ(memcmp(&p, payload.data(), sizeof(p)), 0);
    EXPECT_EQ(wlanAPI_set_user_interface(1), 5);  // logged and used
    EXPECT_EQ(wlanAPI_set_psm(1), 0);             // and the stream is still in step
    EXPECT_EQ(daemon->command_connections(), 1);
}

TEST_F(ApplibCalls, ConcurrentRequestsEachGetTheirOwnReply) {
    daemon->answer = [](const FakeRequest& r) {
        int32_t v = 0;
        if (r.bytes.size() >= 8) memcpy(&v, r.bytes.data() + 4, 4);
        return fake_reply(r.code, r.code == 11 ? v : 0);
    };
    ASSERT_EQ(wlanAPI_init("busy"), 0);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 50; ++i) {
                const int v = 1000 * (t + 1) + i;
                if (wlanAPI_set_user_interface(v) != v) ++wrong[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(ApplibCalls, RefusedInitializeIsRetriedOnTheNextRequest) {
    int initializes = 0;
    daemon->answer = [&](const FakeRequest& r) {
        if (r.code == 0) return fake_reply(0, ++initializes == 1 ? WLAN_ERR_TOO_MANY_CLIENTS : 0);
        return fake_reply(r.code, 0);
    };
    EXPECT_EQ(wlanAPI_init("crowded"), WLAN_ERR_TOO_MANY_CLIENTS);
    EXPECT_EQ(wlanAPI_set_psm(1), 0);
    auto reqs = daemon->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code, 0);
    EXPECT_EQ(reqs[1].conn, 2);
    EXPECT_EQ(reqs[2].code, 33);
}

TEST_F(ApplibCalls, CrashReportsHowTheDaemonEnded) {
    const std::string path = applib_test_root() + WLAN_IPC_CMD_PATH;
    struct Case {
        const char* what;
        bool stops;  // the daemon goes away (socket file removed) and closes the connection
        int want;
    };
    const Case cases[] = {{"daemon stopped", true, ENOENT},
                          {"daemon did not stop", false, WLAN_ERR_NO_RESPONSE}};
    for (const Case& c : cases) {
        restart_daemon([&](const FakeRequest& r) {
            if (r.code != 16) return fake_reply(r.code, 0);
            if (!c.stops) return silence();
            unlink(path.c_str());
            return hangup();
        });
        wlanAPI_SetResponseTimeout(200);
        ASSERT_EQ(wlanAPI_init("crasher"), 0);
        EXPECT_EQ(wlanAPI_Crash(), c.want) << c.what;
        wlanAPI_deinit();
    }
}

// ---- text files of "Show" --------------------------------------------------------------

std::string make_file(std::string templ, const std::string& text) {
    int fd = mkstemp(templ.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    return templ;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(ApplibCalls, ShowPrintsAndRemovesOnlyTheDaemonsOwnFile) {
    struct Case {
        const char* what;
        std::function<std::string(std::vector<std::string>& keep)> name;  // the name the daemon replies with
        int32_t result;
        int want;
        bool printed;
    };
    const std::string text = "Show dump line 1\nline 2\n";
    const Case cases[] = {
        {"its own file", [&](auto&) { return make_file("/tmp/fileXXXXXX", text); }, 0, 0, true},
        {"daemon could not create it", [](auto&) { return std::string("/tmp/fileAAAAAA"); }, -1, -1, false},
        {"missing file", [](auto&) { return std::string("/tmp/fileZZZZZ9"); }, 0, -2, false},
        {"another directory",
         [&](auto& keep) { return keep.emplace_back(make_file("/var/tmp/fileXXXXXX", text)); }, 0, -2, false},
        {"a way out of the directory",
         [&](auto& keep) {
             std::string f = keep.emplace_back(make_file("/tmp/fileXXXXXX", text));
             return "/tmp/../tmp/" + f.substr(5);
         },
         0, -2, false},
        {"another name", [&](auto& keep) { return keep.emplace_back(make_file("/tmp/showXXXXXX", text)); }, 0,
         -2, false},
        {"a symbolic link",
         [&](auto& keep) {
             std::string target = keep.emplace_back(make_file("/tmp/applib-targetXXXXXX", text));
             std::string link = keep.emplace_back(make_file("/tmp/fileXXXXXX", ""));
             unlink(link.c_str());
             EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
             return link;
         },
         0, -2, false},
        {"a directory",
         [](auto& keep) {
             char d[] = "/tmp/fileXXXXXX";
             return keep.emplace_back(mkdtemp(d));
         },
         0, -2, false},
    };
    ASSERT_EQ(wlanAPI_init("show"), 0);
    for (const Case& c : cases) {
        std::vector<std::string> keep;  // what must still be there afterwards
        const std::string name = c.name(keep);
        daemon->answer = [&](const FakeRequest& r) {
            return fake_reply(r.code, c.result, std::vector<uint8_t>(name.begin(), name.end()));
        };
        testing::internal::CaptureStdout();
        EXPECT_EQ(wlanAPI_Show(1), c.want) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.printed) {
            EXPECT_EQ(out, text) << c.what;
            EXPECT_FALSE(exists(name)) << c.what << ": removed";
        } else if (c.want == -2) {
            EXPECT_EQ(out, "Unable to open file " + name + "\n") << c.what;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
        for (const std::string& k : keep) {
            EXPECT_TRUE(exists(k)) << c.what << ": " << k << " left alone";
            if (rmdir(k.c_str()) != 0) unlink(k.c_str());
        }
    }
}

TEST_F(ApplibCalls, ShowRegulatoryPrintsItsFileAndAnUnterminatedNameIsRefused) {
    ASSERT_EQ(wlanAPI_init("regulatory"), 0);
    const std::string name = make_file("/tmp/fileXXXXXX", "Country US\n");
    daemon->answer = [&](const FakeRequest& r) {
        return fake_reply(r.code, 0, std::vector<uint8_t>(name.begin(), name.end()));
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(wlanAPI_ShowRegulatory("US"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Country US\n");
    EXPECT_FALSE(exists(name));

    const std::string full(WLAN_IPC_SHOW_NAME_SIZE, 'f');  // 28 bytes, no terminator
    daemon->answer = [&](const FakeRequest& r) {
        return fake_reply(r.code, 0, std::vector<uint8_t>(full.begin(), full.end()));
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(wlanAPI_ShowRegulatory("US"), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open file " + full + "\n");
}

}  // namespace
