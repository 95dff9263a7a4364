// The relay to an authentication server: a scripted station's EAP-MD5 through the radio
// to hostapd's integrated server, and the options that name the server.
#include "cellard_process.h"
#include "radius_server.h"
#include "sim_relay.h"
#include "sim_test_util.h"
#include "sim_wire_client.h"
#include "temp_root.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>

namespace {

using namespace simtest;
using nlohmann::json;

TEST(RadiusServerOption, HostAndPortAreChecked) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"127.0.0.1:1812", true},  {"10.1.2.3:65535", true}, {"127.0.0.1", false},
        {"127.0.0.1:", false},     {"127.0.0.1:0", false},   {"127.0.0.1:65536", false},
        {"localhost:1812", false}, {"127.0.0.1:18x", false}, {":1812", false},
        {"127.0.0.1:-1", false},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(tisim::parse_radius_server(c.text, host, port), c.ok) << c.text;
    }
}

// tiwlan-sim refuses a bad server or a server without its secret with the usage text.
TEST(RadiusServerOption, BadValuesGiveTheUsageAndStatusTwo) {
    vexa_test::TempRoot root("vexa_relay");
    vexa_test::spit(root / "/secret", "s3cret\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--radius", "nohost", "--radius-secret-file", root / "/secret"},
        {"--radius", "127.0.0.1:99999", "--radius-secret-file", root / "/secret"},
        {"--radius", "127.0.0.1:1812"},
        {"--radius-secret-file", root / "/secret"},
        {"--radius"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> argv = {std::string(VEXA_BIN_DIR) + "/tiwlan-sim", "--dir", root.dir};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const std::string err = root / "/err";
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = vexa_test::spawn_program(argv, {"PATH=/usr/bin:/bin"}, fd, fd);
        close(fd);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2)
            << extra[0] << " " << (extra.size() > 1 ? extra[1] : "");
        EXPECT_NE(vexa_test::slurp(err).find("usage: tiwlan-sim"), std::string::npos);
    }
}

#if VEXA_SERVER_TESTS

tisim::Bytes eap_identity(uint8_t id, const std::string& name) {
    tisim::Bytes p = {2, id, 0, uint8_t(5 + name.size()), 1};
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

tisim::Bytes eap_md5_answer(const tisim::Bytes& request, const std::string& password) {
    tisim::Bytes in = {request[1]};
    in.insert(in.end(), password.begin(), password.end());
    in.insert(in.end(), request.begin() + 6, request.begin() + 6 + request[5]);
    tisim::Bytes value(16);
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), value.data(), &n, EVP_md5(), nullptr);
    tisim::Bytes p = {2, request[1], 0, 22, 4, 16};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

struct RelayCase {
    const char* what;
    std::string password;
    uint8_t want_eap;  // the code of the last EAP packet the station saw
};

TEST(RadiusRelayHostapd, ScriptedStationEapMd5) {
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"alice", "correct horse", {"MD5"}}};
    vexa_test::RadiusServer server(vexa_test::RadiusServerKind::kHostapd, opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    const RelayCase cases[] = {
        // EAP-MD5 gives no keys: after the EAP-Success the AP has no PMK and gives up.
        {"right password", "correct horse", 3},
        {"wrong password", "correct horsf", 4},
    };
    const Mac ap = mac("02:00:00:00:55:0a"), sta = mac("02:00:00:00:55:01");
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h({{"station_mac", "02:00:00:00:55:01"},
                   {"timing", {{"assoc_ms", 1}}},
                   {"aps",
                    {{{"bssid", "02:00:00:00:55:0a"},
                      {"ssid", "corp"},
                      {"channel", 6},
                      {"security", "wpa2-eap"}}}}});
        tisim::RadiusClientOptions ro;
        ro.port = server.port();
        ro.secret.assign(server.secret().begin(), server.secret().end());
        tisim::RadiusRelay relay(h.radio, h.clock, std::move(ro));
        ASSERT_TRUE(relay.open(&err)) << err;
        h.register_events({0, 1, 8, 17, 24});
        h.join("corp", 6, 6);
        h.advance(5);

        size_t next = 0;
        uint8_t last_eap = 0;
        std::vector<uint32_t> outcome;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && outcome.size() < 2) {
            for (; next < h.events.size(); ++next) {
                const Event e = h.events[next];
                if (e.type == 17 || e.type == 1 || e.type == 24) outcome.push_back(e.type);
                if (e.type != 8 || e.data.size() < 14 + 4 + 4) continue;
                EXPECT_TRUE(std::equal(ap.begin(), ap.end(), e.data.begin() + 6));
                const tisim::Bytes eap(e.data.begin() + 18, e.data.end());
                last_eap = eap[0];
                tisim::Bytes answer;
                if (eap[0] == 1 && eap.size() >= 5 && eap[4] == 1) answer = eap_identity(eap[1], "alice");
                if (eap[0] == 1 && eap.size() >= 22 && eap[4] == 4) answer = eap_md5_answer(eap, c.password);
                if (answer.empty()) continue;
                tisim::Bytes in(ap.begin(), ap.end());
                in.insert(in.end(), sta.begin(), sta.end());
                in.insert(in.end(), {0x88, 0x8E, 1, 0, 0, uint8_t(answer.size())});
                in.insert(in.end(), answer.begin(), answer.end());
                EXPECT_EQ(h.set(kSendEapol, in), 0);
            }
            pollfd p = {relay.fd(tisim::Radio::Conversation::kLink), POLLIN, 0};
            if (poll(&p, 1, 50) > 0) relay.on_readable(tisim::Radio::Conversation::kLink);
            h.radio.run_due();
        }
        EXPECT_EQ(last_eap, c.want_eap) << server.log_path();
        EXPECT_EQ(outcome, (std::vector<uint32_t>{17, 1}));
    }
}

// The same through tiwlan-sim: the relay's socket in the server's poll loop, the built-in
// air's 802.1X network "vexa-corp", the secret from a file.
class RelayProcess : public SimProcessTest {};

TEST_F(RelayProcess, TiwlanSimRelaysEapMd5ToHostapd) {
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"alice", "correct horse", {"MD5"}}};
    vexa_test::RadiusServer server(vexa_test::RadiusServerKind::kHostapd, opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    vexa_test::TempRoot root("vexa_relay");
    vexa_test::spit(root / "/secret", server.secret() + "\n");
    const Mac ap = mac("02:00:00:a1:00:04"), sta = mac("02:00:00:5e:10:01");
    const RelayCase cases[] = {{"right password", "correct horse", 3},
                               {"wrong password", "correct horsf", 4}};
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        start(std::nullopt, {"--radius", "127.0.0.1:" + std::to_string(server.port()), "--radius-secret-file",
                             root / "/secret"});
        RawEvents events(dir());
        RawDriver driver(dir());
        for (uint32_t type : {0u, 1u, 8u, 17u, 24u}) driver.register_event(type);
        ASSERT_EQ(driver.request(kSetAuth, u32(6)).result, 0);
        ASSERT_EQ(driver.request(kSetEncryption, u32(6)).result, 0);
        ASSERT_EQ(driver.request(kSetSsid, ssid_record("vexa-corp")).result, 0);
        uint8_t last_eap = 0;
        std::vector<uint32_t> outcome;
        while (outcome.size() < 2) {
            std::optional<Event> e = events.next(5000);
            ASSERT_TRUE(e) << "no event; server log " << server.log_path();
            if (e->type == 17 || e->type == 1 || e->type == 24) outcome.push_back(e->type);
            if (e->type != 8 || e->data.size() < 22) continue;
            EXPECT_TRUE(std::equal(ap.begin(), ap.end(), e->data.begin() + 6));
            const tisim::Bytes eap(e->data.begin() + 18, e->data.end());
            last_eap = eap[0];
            tisim::Bytes answer;
            if (eap[0] == 1 && eap.size() >= 5 && eap[4] == 1) answer = eap_identity(eap[1], "alice");
            if (eap[0] == 1 && eap.size() >= 22 && eap[4] == 4) answer = eap_md5_answer(eap, c.password);
            if (answer.empty()) continue;
            tisim::Bytes in(ap.begin(), ap.end());
            in.insert(in.end(), sta.begin(), sta.end());
            in.insert(in.end(), {0x88, 0x8E, 1, 0, 0, uint8_t(answer.size())});
            in.insert(in.end(), answer.begin(), answer.end());
            ASSERT_EQ(driver.request(kSendEapol, in).result, 0);
        }
        EXPECT_EQ(last_eap, c.want_eap);
        EXPECT_EQ(outcome, (std::vector<uint32_t>{17, 1}));
        sim.reset();
    }
}

#endif  // VEXA_SERVER_TESTS

}  // namespace
