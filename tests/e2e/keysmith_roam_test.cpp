// Roaming between two 802.1X APs of one network, end to end, with nothing but what the
// radio itself tells keysmith as the driver would: after a full PEAP authentication with A,
// the radio's PMKID candidate list lets keysmith pre-authenticate with B through A, so that
// the roam to B runs no EAP, and the roam back to A runs on A's cached PMKSA. With the HVDP
// AKM the radio announces the hand-off (HVDP start) and the APs change through the elements
// of the reassociation alone; a response element keysmith cannot check sends it back to a
// full authentication.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keysmith_roam_steps.h"
#include "keysmith_world.h"
#include "sim_control.h"
#include "wlan_ipc.h"

namespace {

using std::chrono::seconds;
using vexa_test::KeysmithWorld;
using vexa_test::KeysmithWorldOptions;
using namespace roam_steps;

constexpr char kSsid[] = "vexa-roam";
constexpr char kApA[] = "02:00:00:00:52:0a";
constexpr char kApB[] = "02:00:00:00:52:0b";

nlohmann::json roam_air(bool hvdp, bool b_preauth) {
    nlohmann::json air = {
        {"station_mac", "02:00:00:00:52:01"},
        {"timing", {{"dwell_ms", 1}, {"assoc_ms", 1}, {"join_timeout_ms", 500}}},
        {"aps", nlohmann::json::array()},
    };
    const std::pair<const char*, int> aps[] = {{kApA, 1}, {kApB, 6}};
    for (const auto& [bssid, channel] : aps)
        air["aps"].push_back({{"bssid", bssid},
                              {"ssid", kSsid},
                              {"channel", channel},
                              {"signal", channel == 1 ? -45 : -50},
                              {"security", "wpa2-eap"},
                              {"hvdp", hvdp},
                              // The fast hand-off is shown on its own: a pre-authentication
                              // running beside it would add identities at the server whenever
                              // it happened to finish.
                              {"preauth", !hvdp && (channel == 1 || b_preauth)}});
    return air;
}

KeysmithWorldOptions roam_world(bool hvdp, bool b_preauth = true) {
    KeysmithWorldOptions o;
    vexa_test::RadiusServerOptions server;
    server.extra_users =
        "\"roam-user\" PEAP\n"
        "\"roam-user\" MSCHAPV2 \"roam pw\" [2]\n";
    o.radius = server;
    o.pki = true;
    o.air = roam_air(hvdp, b_preauth);
    return o;
}

// Where each log and the radio's record stood when a step began; what the step added is
// read from there.
struct Marks {
    size_t keysmith, sim;
    uint64_t requests;  // the radio's request log
    uint64_t record;    // the radio's record
};
Marks mark(KeysmithWorld& w) {
    return {w.keysmith_log().size(), w.sim_log().size(), next_log_seq(w.sim()), next_record_seq(w.sim())};
}
std::string keysmith_since(const KeysmithWorld& w, const Marks& m) {
    return w.keysmith_log().substr(m.keysmith);
}
std::string sim_since(const KeysmithWorld& w, const Marks& m) { return w.sim_log().substr(m.sim); }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
bool contains(const std::string& text, const std::string& part) { return count(text, part) > 0; }

// The identities the authentication server was given so far.
size_t identities(const KeysmithWorld& w) { return count(w.radius()->log(), "EAP-Response/Identity"); }

// Polls (bounded) until keysmith traced `state` since the mark, the radio's record holds the
// open association with bssid, and the keys keysmith installed for it are the AP's.
std::optional<nlohmann::json> wait_keyed(KeysmithWorld& w, const Marks& m, const std::string& bssid,
                                         const std::string& state) {
    std::optional<nlohmann::json> open = wait_open(w.sim(), m.record, bssid);
    const auto deadline = Clock::now() + seconds(20);
    while (open && Clock::now() < deadline) {
        const std::vector<std::string> states = link_states(keysmith_since(w, m));
        if (!states.empty() && states.back() == state && w.keys_agree(bssid).empty()) return open;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Connected to A by PEAP: a full authentication.
void connect_to_a(KeysmithWorld& w) {
    std::string err;
    ASSERT_TRUE(w.start(&err)) << err;
    ASSERT_EQ(w.set_profile(vexa_test::password_profile(kSsid, WLAN_SECURITY_PEAP, "roam-user", "roam pw")),
              0);
    ASSERT_TRUE(w.wait_connected(seconds(30))) << w.log_tails();
    ASSERT_EQ(w.keys_agree(kApA), "") << w.log_tails();
}

TEST(KeysmithRoaming, PreauthenticatedRoamAndBackThroughTheCachedPmksa) {
    struct Case {
        const char* what;
        bool b_preauth;  // B's RSN capabilities allow pre-authentication
    };
    const Case cases[] = {
        {"B takes pre-authentication: keysmith runs it through A, the roam to B needs no EAP", true},
        {"B does not: the roam to B runs EAP", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysmithWorld w(roam_world(false, c.b_preauth));
        ASSERT_NO_FATAL_FAILURE(connect_to_a(w));
        if (c.b_preauth) {
            const std::optional<nlohmann::json> p = wait_preauth(w.sim(), 0, kApB);
            ASSERT_TRUE(p) << w.sim().record().dump() << w.log_tails();
            EXPECT_EQ(p->at("via"), kApA);
            EXPECT_EQ(p->at("result"), "accepted") << w.log_tails();
            ASSERT_TRUE(wait_pmkid_for(w.sim(), 0, kApB)) << "keysmith maps B to its new PMKSA";
        }
        Marks m = mark(w);
        size_t ids = identities(w);
        roam(w, kApB);
        std::optional<nlohmann::json> b = wait_keyed(w, m, kApB, "open/authenticated");
        ASSERT_TRUE(b) << w.sim().record().dump() << w.log_tails();
        EXPECT_EQ(b->at("how"), c.b_preauth ? "pmksa" : "eap") << b->dump();
        EXPECT_EQ(b->at("preauthenticated"), c.b_preauth) << b->dump();
        EXPECT_EQ(b->at("eap"), !c.b_preauth) << b->dump();
        EXPECT_EQ(identities(w) == ids, c.b_preauth) << w.radius()->log_path();
        EXPECT_EQ(contains(keysmith_since(w, m), "PMKID found in cache"), c.b_preauth);
        if (!c.b_preauth) {
            EXPECT_TRUE(w.sim().record(m.record).at("preauthentications").empty()) << "B takes none";
        }

        // Back to A: the PMKSA of the first authentication, no EAP.
        m = mark(w);
        ids = identities(w);
        roam(w, kApA);
        const std::optional<nlohmann::json> a = wait_keyed(w, m, kApA, "open/authenticated");
        ASSERT_TRUE(a) << w.sim().record().dump() << w.log_tails();
        EXPECT_EQ(a->at("how"), "pmksa") << a->dump();
        EXPECT_EQ(a->at("preauthenticated"), false) << a->dump();
        EXPECT_EQ(identities(w), ids) << w.radius()->log_path();
        const std::string sim = sim_since(w, m), keysmith = keysmith_since(w, m);
        EXPECT_TRUE(contains(sim, "cached PMKSA, message 1 names its PMKID")) << sim;
        EXPECT_FALSE(contains(sim, "EAP authentication")) << sim;
        EXPECT_TRUE(contains(keysmith, "PMKID found in cache")) << keysmith;
        EXPECT_EQ(
            link_states(keysmith),
            (std::vector<std::string>{"authenticating", "unauthenticated key wait", "open/authenticated"}));
        for (const vexa_test::WorldEvent& e : w.events())
            EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << e.text();
    }
}

TEST(KeysmithRoaming, HvdpHandOffAnnouncedByTheRadio) {
    constexpr uint32_t kCodeHvdpRequest = 0x22347C, kCodeHvdpResult = 0x223480;
    struct Case {
        const char* what;
        bool wrong_mic;
        uint8_t result;  // what keysmith reports to the driver
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"a response that checks", false, 0, {"open/HVDP handoff"}},
        {"a response with a wrong MIC falls back to a full authentication",
         true,
         1,
         {"authenticating", "key wait", "open/authenticated"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysmithWorld w(roam_world(true));
        ASSERT_NO_FATAL_FAILURE(connect_to_a(w));
        if (c.wrong_mic) w.sim().call({{"cmd", "hvdp_fault"}, {"count", 1}});
        const Marks m = mark(w);
        const size_t ids = identities(w);
        roam(w, kApB);
        const std::optional<nlohmann::json> b = wait_keyed(w, m, kApB, c.states.back());
        ASSERT_TRUE(b) << w.sim().record().dump() << w.log_tails();
        const std::string sim = sim_since(w, m), keysmith = keysmith_since(w, m);
        EXPECT_TRUE(contains(sim, "HVDP start, waiting for the station's request")) << sim;
        EXPECT_TRUE(contains(keysmith, "HVDP Request: fast handoff")) << keysmith;
        EXPECT_TRUE(contains(sim, "fast hand-off through the HVDP elements")) << sim;
        EXPECT_EQ(contains(sim, "EAPOL-Start after a fast hand-off"), c.wrong_mic) << sim;
        EXPECT_EQ(b->at("eap"), c.wrong_mic) << b->dump();
        EXPECT_EQ(b->at("how"), c.wrong_mic ? "eap" : "hvdp") << b->dump();
        EXPECT_EQ(identities(w) > ids, c.wrong_mic) << w.radius()->log_path();
        EXPECT_EQ(link_states(keysmith), c.states);
        // keysmith's request came before the reassociation, the result after it.
        const std::vector<tisim::SimLogEntry> requests = w.sim().log(m.requests, kCodeHvdpRequest);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_GE(requests[0].in.size(), 4u);
        EXPECT_EQ(requests[0].in[0], 1) << "kind 1: a fast hand-off";
        const std::vector<tisim::SimLogEntry> results = w.sim().log(m.requests, kCodeHvdpResult);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results[0].in.empty());
        EXPECT_EQ(results[0].in[0], c.result);
        if (c.wrong_mic) continue;

        // And back to A the same way, with the next request number.
        const Marks back = mark(w);
        roam(w, kApA);
        const std::optional<nlohmann::json> a = wait_keyed(w, back, kApA, "open/HVDP handoff");
        ASSERT_TRUE(a) << w.sim().record().dump() << w.log_tails();
        EXPECT_EQ(a->at("how"), "hvdp") << a->dump();
        EXPECT_EQ(identities(w), ids) << w.radius()->log_path();
    }
}

}  // namespace

#endif
