// The client library against the real connection manager: cellard from VEXA_BIN_DIR under
// this process's WLAN_ROOT, without a driver, with the sample country table and without
// reading /etc/wlancfg. Every call must reach its command and return the daemon's result;
// events must reach their callbacks; a daemon restart between calls is survived, one
// during a call gives "No IPC command Response".
#include "wlan_applib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "applib_fake_daemon.h"
#include "cellard_process.h"
#include "temp_root.h"

namespace {

using vexa_test::connect_unix;
using vexa_test::read_full;
using vexa_test::slurp;

// The simulated radio in a short directory of its own, for a cellard that needs driver
// events. Its control channel takes one JSON request per packet.
class SimRadio {
  public:
    SimRadio() {
        char dir[] = "/tmp/simXXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        pid_ = vexa_test::spawn_program({VEXA_BIN_DIR "/tiwlan-sim", "--dir", dir_}, env, null, null);
        close(null);
        for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SimRadio() {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    SimRadio(const SimRadio&) = delete;
    SimRadio& operator=(const SimRadio&) = delete;

    const std::string& dir() const { return dir_; }
    bool up() const { return control_ >= 0; }
    // Hands one driver event to every registered process: how many got it (-1: failed).
    int inject(int type, const std::string& hex_data) {
        const std::string answer = call("{\"cmd\":\"inject_event\",\"type\":" + std::to_string(type) +
                                        ",\"data\":\"" + hex_data + "\"}");
        const size_t at = answer.find("\"delivered\":");
        return answer.find("\"ok\":true") == std::string::npos || at == std::string::npos
                   ? -1
                   : atoi(answer.c_str() + at + 12);
    }

  private:
    bool ready() {
        if (control_ < 0) {
            const std::string path = dir_ + "/control.sock";
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
                close(fd);
                return false;
            }
            control_ = fd;
        }
        return call("{\"cmd\":\"ping\"}").find("\"ok\":true") != std::string::npos;
    }
    std::string call(const std::string& request) {
        if (control_ < 0 || send(control_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
        timeval tv = {5, 0};
        setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        std::vector<char> buf(1 << 16);
        ssize_t n = recv(control_, buf.data(), buf.size(), 0);
        return n > 0 ? std::string(buf.data(), size_t(n)) : "";
    }
    std::string dir_;
    pid_t pid_ = -1;
    int control_ = -1;
};

// One cellard process; stopped (SIGTERM, then SIGKILL) when the object goes.
class Cellard {
  public:
    // debug_log: level 7 lines into the log (they go to the console as well on a host
    // without a syslog daemon, so only when a test reads them); sim_dir: the simulated
    // radio to drive instead of no driver at all.
    explicit Cellard(bool debug_log = false, const std::string& sim_dir = "")
        : process_(prepare_root(), options(debug_log, sim_dir)) {
        // Serving once the command socket takes connections.
        process_.wait_serving(std::chrono::seconds(5));
    }
    ~Cellard() { stop(); }
    Cellard(const Cellard&) = delete;
    Cellard& operator=(const Cellard&) = delete;

    pid_t pid() const { return process_.pid(); }
    std::string log() const { return process_.log(); }

    // The exit status, or -1 when it had to be killed.
    int stop(int sig = SIGTERM) { return process_.stop(sig, std::chrono::seconds(3)); }
    // Waits for the process to end by itself.
    int wait_exit() {
        const int status = process_.wait_exit(std::chrono::seconds(3));
        return status != -1 ? status : stop();
    }

  private:
    static const std::string& prepare_root() {
        const std::string& root = applib_test_root();
        std::filesystem::create_directories(root + "/etc");
        return root;
    }
    // The environment is the test's with these changes. These tests look at the
    // daemon's answers and exit status; what a sanitized daemon leaves allocated at
    // exit is for the daemon's own tests to judge.
    static vexa_test::CellardOptions options(bool debug_log, const std::string& sim_dir) {
        const char* asan = getenv("ASAN_OPTIONS");
        std::vector<std::string> env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                        (asan ? ":" : "") + "detect_leaks=0"};
        env.push_back(sim_dir.empty() ? std::string("TIWLAN_SIM") : "TIWLAN_SIM=" + sim_dir);
        const std::string log = applib_test_root() + "/cellard.log";
        return {.args = {"-z", "-S", debug_log ? "7" : "4"},
                .env = env,
                .inherit_env = true,
                .out = log,
                .err = log,
                .append = true};
    }
    vexa_test::CellardProcess process_;
};

// The same request on a bare socket: what the daemon answers when no library is in
// between. Returns the result word, or -1000 when the exchange failed.
int bare_result(const std::vector<uint8_t>& request) {
    int fd = connect_unix(applib_test_root() + WLAN_IPC_CMD_PATH);
    if (fd < 0) return -1000;
    wlan_ipc_message_t init = {};
    init.header = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, 68);
    strcpy(init.payload.name, "bare");
    wlan_ipc_reply_t reply = {};
    int result = -1000;
    if (write(fd, &init, 68) == 68 && read_full(fd, &reply, 8) &&
        write(fd, request.data(), request.size()) == ssize_t(request.size()) && read_full(fd, &reply, 8)) {
        const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(reply.command);
        if (spec == nullptr || read_full(fd, reply.payload.bytes, size_t(spec->reply_len) - 8))
            result = reply.result;
    }
    close(fd);
    return result;
}

std::vector<uint8_t> bare_request(int code, std::vector<uint8_t> payload = {}) {
    uint32_t h = wlan_ipc_header(uint32_t(code), wlan_ipc_commands[code].request_len);
    std::vector<uint8_t> r(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 4);
    payload.resize(wlan_ipc_commands[code].request_len - 4u);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

std::vector<uint8_t> word(int32_t v) {
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
}

class ApplibCellard : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon = std::make_unique<Cellard>();
        ASSERT_EQ(wlanAPI_init("applib-test"), 0) << "cellard does not serve the client protocol";
    }
    void TearDown() override {
        wlanAPI_deinit();
        wlanAPI_SetResponseTimeout(WLAN_API_RESPONSE_TIMEOUT_MS);
        daemon.reset();
    }
    void restart(bool debug_log = false) {
        daemon.reset();
        daemon = std::make_unique<Cellard>(debug_log);
    }
    std::unique_ptr<Cellard> daemon;
};

// Results fixed by the command handlers of a daemon that is idle, without a driver and
// without a network.
TEST_F(ApplibCellard, CommandsReturnTheHandlersResults) {
    wlan_profile_t factory, got;
    wlanAPI_default_profile(&factory, 2);
    wlan_profile_t changed = factory;
    strcpy(changed.ssid, "applib-net");
    wlan_profile_t bad = factory;
    bad.number = 4;
    const uint8_t mac[3][6] = {{1, 0, 0x5E, 0, 0, 1}, {1, 0, 0x5E, 0, 0, 2}, {1, 0, 0x5E, 0, 0, 3}};
    const uint8_t unknown_mac[6] = {1, 0, 0x5E, 0, 0, 9};
    const timespec until = {time(nullptr) + 5, 0};
    struct Case {
        const char* what;
        std::function<int()> call;
        int want;
    };
    const Case cases[] = {
        {"get_profile 2 is the factory profile", [&] { return wlanAPI_get_profile(&got, 2); }, 0},
        {"get_profile 4", [&] { return wlanAPI_get_profile(&got, 4); }, WLAN_ERR_INVALID_PROFILE},
        {"update_profile", [&] { return wlanAPI_update_profile(&changed); }, 0},
        {"update_profile number 4", [&] { return wlanAPI_update_profile(&bad); }, WLAN_ERR_INVALID_PROFILE},
        {"global_wlan_disable unchanged", [] { return wlanAPI_global_wlan_disable(0); }, 0},
        {"set_regulatory_domain", [] { return wlanAPI_set_regulatory_domain(0x10, 0x10); }, 0},
        {"set_syslog_level", [] { return wlanAPI_set_syslog_level(7, 0); }, 0},
        {"set_user_interface", [] { return wlanAPI_set_user_interface(1); }, 0},
        {"callActive", [] { return wlanAPI_update_call_status_callActive(0); }, 0},
        {"vad", [] { return wlanAPI_update_call_status_vad(0); }, 0},
        {"rtpIn", [] { return wlanAPI_update_call_status_rtpIn(0); }, 0},
        {"rtpOut", [] { return wlanAPI_update_call_status_rtpOut(0); }, 0},
        {"rx_multicast", [] { return wlanAPI_update_call_status_rx_multicast(0); }, 0},
        {"tx_multicast", [] { return wlanAPI_update_call_status_tx_multicast(0); }, 0},
        {"update_call_bandwidth while idle", [] { return wlanAPI_update_call_bandwidth(200, 80000); },
         WLAN_ERR_INVALID_PROFILE},
        {"add filter 1", [&] { return wlanAPI_add_multicast_address_filter(mac[0]); }, 0},
        {"add filter 2", [&] { return wlanAPI_add_multicast_address_filter(mac[1]); }, 0},
        {"add filter 3", [&] { return wlanAPI_add_multicast_address_filter(mac[2]); },
         WLAN_ERR_NO_MORE_MULTICAST_FILTERS},
        {"remove unknown filter", [&] { return wlanAPI_remove_multicast_address_filter(unknown_mac); },
         WLAN_ERR_MULTICAST_FILTER_NOT_FOUND},
        {"remove filter 1", [&] { return wlanAPI_remove_multicast_address_filter(mac[0]); }, 0},
        {"add_tx_classifier id 18",
         [] { return wlanAPI_add_tx_classifier(inet_addr("10.0.0.1"), 5060, 6, 18); },
         WLAN_ERR_INVALID_CLASSIFIER},
        {"remove_tx_classifier not set", [] { return wlanAPI_remove_tx_classifier(3); }, 0},
        {"remove_tx_classifier id 18", [] { return wlanAPI_remove_tx_classifier(18); },
         WLAN_ERR_INVALID_CLASSIFIER},
        {"add_rx_classifier",
         [] { return wlanAPI_add_rx_classifier(0, inet_addr("10.0.0.9"), 0, 16386, 17, 6, 4); }, 0},
        {"add_rx_classifier id 18",
         [] { return wlanAPI_add_rx_classifier(0, inet_addr("10.0.0.9"), 0, 16386, 17, 6, 18); },
         WLAN_ERR_INVALID_CLASSIFIER},
        {"remove_rx_classifier", [] { return wlanAPI_remove_rx_classifier(4); }, 0},
        {"make_wlan_active_nsec", [&] { return wlanAPI_make_wlan_active_nsec(&until); }, 0},
        {"set_wlan_power_mode 7", [] { return wlanAPI_set_wlan_power_mode(7); }, WLAN_ERR_INVALID_POWER_MODE},
        {"make_wlan_active", [] { return wlanAPI_make_wlan_active(); }, 0},
        {"make_wlan_not_active", [] { return wlanAPI_make_wlan_not_active(); }, 0},
        {"set_psm 7", [] { return wlanAPI_set_psm(7); }, WLAN_ERR_INVALID_POWER_MODE},
        {"set_psm 1", [] { return wlanAPI_set_psm(1); }, 0},
        {"roamkick while not connected", [] { return wlanAPI_roamkick(1); }, WLAN_ERR_NOT_ASSOCIATED},
        {"SS_Stop", [] { return wlanAPI_SS_Stop(); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;

    ASSERT_EQ(wlanAPI_get_profile(&got, 2), 0);
    EXPECT_EQ(memcmp(&got, &changed, sizeof(got)), 0) << "the stored profile comes back";
}

// The commands that ask the driver: the daemon passes the adapter's result on, whatever
// it is without a driver; the library must return exactly what a bare socket is told.
TEST_F(ApplibCellard, DriverCommandsReturnWhatTheDaemonAnswers) {
    uint8_t out[WLAN_IPC_MAX_PAYLOAD];
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<uint8_t> request;
    };
    wlan_tx_classifier_t tx = {};
    tx.ipAddress = inet_addr("10.0.0.1");
    tx.port = 5060;
    tx.protocol = 17;
    tx.userPriority = 6;
    tx.classifierId = 3;
    const Case cases[] = {
        {"get_wlan_statistics",
         [&] { return wlanAPI_get_wlan_statistics(reinterpret_cast<wlan_statistics_t*>(out)); },
         bare_request(7)},
        {"get_macAddr", [&] { return wlanAPI_get_macAddr(out); }, bare_request(12)},
        {"get_version", [&] { return wlanAPI_get_version(out); }, bare_request(13)},
        {"get_tx_power", [&] { return wlanAPI_get_tx_power(reinterpret_cast<float*>(out)); },
         bare_request(14)},
        {"add_tx_classifier", [] { return wlanAPI_add_tx_classifier(inet_addr("10.0.0.1"), 5060, 6, 3); },
         bare_request(
             27, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&tx), reinterpret_cast<uint8_t*>(&tx + 1)))},
        {"set_ipv4address", [] { return wlanAPI_set_ipv4address(inet_addr("10.0.0.5")); },
         bare_request(34, word(int32_t(inet_addr("10.0.0.5"))))},
        {"get_currentAP", [&] { return wlanAPI_get_currentAP(reinterpret_cast<wlan_ap_info_t*>(out)); },
         bare_request(35)},
        {"Reconnect", [] { return wlanAPI_Reconnect(); }, bare_request(37)},
    };
    for (const Case& c : cases) {
        const int want = bare_result(c.request);
        ASSERT_NE(want, -1000) << c.what;
        EXPECT_EQ(c.call(), want) << c.what;
    }
}

// The daemon's file lands in /tmp, where other programs make files too: that the library
// removes it is shown against the stand-in daemon.
TEST_F(ApplibCellard, ShowCommandsPrintTheDaemonsText) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(wlanAPI_ShowRegulatory("US "), 0);  // a country text is three characters
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              slurp(VEXA_SOURCE_DIR "/tests/golden/regulatory_info_US.txt"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(wlanAPI_Show(0xFFFF), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

// ---- events --------------------------------------------------------------------------

std::mutex g_lock;
std::vector<std::string> g_events;
void note(std::string s) {
    std::lock_guard<std::mutex> l(g_lock);
    g_events.push_back(std::move(s));
}
std::vector<std::string> noted() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_events;
}
bool wait_noted(size_t n) {
    for (int i = 0; i < 600 && noted().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return noted().size() >= n;
}

std::string status_text(const wlan_auth_status_t& s) {
    return std::to_string(s.securityMode) + "/" + std::to_string(s.encryption) + "/" +
           std::to_string(s.authMode) + "/" + std::to_string(s.eapType) + "/" + std::to_string(s.keyMgmt);
}

const wlan_event_callbacks_t kNote = {
    [](int p, wlan_auth_status_t* s) { note("0 " + std::to_string(p) + " " + status_text(*s)); },
    [](int bars, int colour) { note("1 " + std::to_string(bars) + " " + std::to_string(colour)); },
    [](int state) { note("2 " + std::to_string(state)); },
    [](uint8_t admitted) { note("3 " + std::to_string(admitted)); },
    [](wlan_ap_info_t* ap, int reason, int profile, int excessive) {
        note("4 " + std::to_string(reason) + " " + std::to_string(ap->channel) + " " +
             std::to_string(profile) + " " + std::to_string(excessive));
    },
    [](wlan_ap_info_t* ap) { note("5 " + std::to_string(ap->channel) + " " + ap->apName); },
    [](int value) { note("6 " + std::to_string(value)); },
};

// The same text for an event read from a bare subscription.
std::string text_of(const wlan_ipc_event_t& e) {
    const std::string t = std::to_string(e.type) + " ";
    switch (e.type) {
        case 0:
            return t + std::to_string(e.u.profile_selected.profile) + " " +
                   status_text(e.u.profile_selected.status);
        case 1:
            return t + std::to_string(e.u.signal.bars) + " " + std::to_string(e.u.signal.color);
        case 2:
            return t + std::to_string(e.u.state);
        case 3:
            return t + std::to_string(e.u.admission & 0xFF);
        case 4:
            return t + std::to_string(e.u.connection_fail.reason) + " " +
                   std::to_string(e.u.connection_fail.ap.channel) + " " +
                   std::to_string(e.u.connection_fail.profile) + " " +
                   std::to_string(e.u.connection_fail.excessiveFailures);
        case 5:
            return t + std::to_string(e.u.roam_ap.channel) + " " + e.u.roam_ap.apName;
        default:
            return t + std::to_string(e.u.dpm);
    }
}

// What a bare subscriber with every type selected receives first: the current picture.
std::vector<std::string> bare_picture() {
    int fd = connect_unix(applib_test_root() + WLAN_IPC_EVENT_PATH);
    wlan_subscribe_message_t sub = {};
    sub.header = WLAN_IPC_SUBSCRIBE_HEADER;
    sub.mask = WLAN_EVENT_MASK_ALL;
    strcpy(sub.name, "bare");
    std::vector<std::string> out;
    if (fd < 0 || write(fd, &sub, sizeof(sub)) != ssize_t(sizeof(sub))) return out;
    timeval tv = {0, 300000};  // the picture comes at once; then silence
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    wlan_ipc_event_t ev;
    while (read_full(fd, &ev, sizeof(ev))) out.push_back(text_of(ev));
    close(fd);
    return out;
}

TEST_F(ApplibCellard, CurrentPictureReachesTheCallbacksAndCameBackAfterARestart) {
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_events.clear();
    }
    const std::vector<std::string> want = bare_picture();
    ASSERT_GE(want.size(), 4u);
    EXPECT_EQ(want[0].substr(0, 2), "2 ");  // State Changed first
    ASSERT_EQ(wlanAPI_SubscribeEvents(&kNote, nullptr), 0);
    ASSERT_EQ(wlanAPI_StartEventThread(), 0);
    ASSERT_TRUE(wait_noted(want.size()));
    EXPECT_EQ(noted(), want);

    restart();  // the event thread subscribes again and the new daemon sends its picture
    ASSERT_TRUE(wait_noted(2 * want.size()));
    std::vector<std::string> again = noted();
    again.erase(again.begin(), again.begin() + long(want.size()));
    EXPECT_EQ(again, bare_picture());
}

// A bare subscriber to every type, reading the records as they come.
class BareSubscriber {
  public:
    BareSubscriber() {
        fd_ = connect_unix(applib_test_root() + WLAN_IPC_EVENT_PATH);
        wlan_subscribe_message_t sub = {};
        sub.header = WLAN_IPC_SUBSCRIBE_HEADER;
        sub.mask = WLAN_EVENT_MASK_ALL;
        strcpy(sub.name, "bare");
        if (fd_ >= 0 && write(fd_, &sub, sizeof(sub)) != ssize_t(sizeof(sub))) close(fd_), fd_ = -1;
        timeval tv = {2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~BareSubscriber() {
        if (fd_ >= 0) close(fd_);
    }
    BareSubscriber(const BareSubscriber&) = delete;
    BareSubscriber& operator=(const BareSubscriber&) = delete;
    // The next event's text; empty when none came within two seconds.
    std::string next() {
        wlan_ipc_event_t ev;
        return fd_ >= 0 && read_full(fd_, &ev, sizeof(ev)) ? text_of(ev) : "";
    }

  private:
    int fd_ = -1;
};

// The driver events cellard turns into client events, injected through the simulated
// radio: each reaches the library's callback with what a bare subscriber reads.
TEST(ApplibCellardRadio, DriverEventsReachTheirCallbacks) {
    SimRadio radio;
    ASSERT_TRUE(radio.up());
    Cellard daemon(false, radio.dir());
    struct Deinit {
        ~Deinit() { wlanAPI_deinit(); }
    } deinit;
    ASSERT_EQ(wlanAPI_init("applib-radio"), 0);
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_events.clear();
    }
    BareSubscriber bare;
    std::vector<std::string> picture;
    for (int i = 0; i < 4; ++i) picture.push_back(bare.next());
    ASSERT_NE(picture.back(), "") << "State Changed, Profile Selected, Signal Strength, DPM";
    ASSERT_EQ(wlanAPI_SubscribeEvents(&kNote, nullptr), 0);
    ASSERT_EQ(wlanAPI_StartEventThread(), 0);
    ASSERT_TRUE(wait_noted(picture.size()));
    EXPECT_EQ(noted(), picture);

    struct Case {
        int driver_event;
        const char* data;  // hex
        const char* want;  // the start of the callback's text: event type and arguments
    };
    const Case cases[] = {
        {20, "03", "1 3 0"},  // new RSSI: 3 bars, green
        {21, "", "3 1"},      // TSPEC accepted: admitted
        {22, "", "3 0"},      // TSPEC rejected
        {16, "", "6 0"},      // roaming completed
        {0, "", "6 1"},       // association complete
        {17, "", "4 5 "},     // authentication failed: Connection Fail, reason Authentication
    };
    for (const Case& c : cases) {
        const size_t before = noted().size();
        ASSERT_GE(radio.inject(c.driver_event, c.data), 1) << c.driver_event;
        const std::string want = bare.next();
        ASSERT_TRUE(wait_noted(before + 1)) << c.driver_event;
        EXPECT_EQ(noted()[before], want) << c.driver_event;
        EXPECT_EQ(want.rfind(c.want, 0), 0u) << c.driver_event << ": " << want;
    }
}

// ---- restarts ------------------------------------------------------------------------

TEST_F(ApplibCellard, RestartBetweenCallsIsSurvived) {
    ASSERT_EQ(wlanAPI_set_psm(1), 0);
    restart(true);
    EXPECT_EQ(wlanAPI_set_psm(7), WLAN_ERR_INVALID_POWER_MODE);  // reached the new daemon's handler
    EXPECT_NE(daemon->log().find("Client applib-test is now initialized"), std::string::npos)
        << "introduced itself to the new daemon";
}

TEST_F(ApplibCellard, RestartDuringACallGivesNoResponse) {
    kill(daemon->pid(), SIGSTOP);  // the request waits unread in the daemon's socket
    auto call = std::async(std::launch::async, [] { return wlanAPI_set_psm(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    daemon->stop(SIGKILL);
    EXPECT_EQ(call.get(), WLAN_ERR_NO_RESPONSE);
    restart();
    EXPECT_EQ(wlanAPI_set_psm(1), 0);
}

TEST_F(ApplibCellard, ADaemonThatDoesNotAnswerInTimeGivesNoResponse) {
    wlanAPI_SetResponseTimeout(200);
    kill(daemon->pid(), SIGSTOP);
    EXPECT_EQ(wlanAPI_set_psm(1), WLAN_ERR_NO_RESPONSE);
    kill(daemon->pid(), SIGCONT);
    EXPECT_EQ(wlanAPI_set_psm(7), WLAN_ERR_INVALID_POWER_MODE);  // a fresh connection, its own reply
}

// The daemon's listener lives until the process ends, so the reconnection after the crash
// is either refused or taken and then left without an answer to its Initialize.
TEST_F(ApplibCellard, CrashStopsTheDaemon) {
    const int rc = wlanAPI_Crash();
    EXPECT_TRUE(rc == ECONNREFUSED || rc == ENOENT || rc == WLAN_ERR_NO_RESPONSE) << rc;
    EXPECT_EQ(daemon->wait_exit(), 255);
}

}  // namespace
