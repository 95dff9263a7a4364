// Roaming between two 802.1X APs of one network, end to end: after a full PEAP
// authentication the handset comes back to an AP through its cached PMKSA (message 1 names
// the PMKID, no EAP), and with the HVDP AKM it changes APs through the elements of the
// reassociation alone; a response element it cannot check sends it back to a full
// authentication.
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

nlohmann::json roam_air(bool hvdp) {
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
                              {"hvdp", hvdp}});
    return air;
}

KeysmithWorldOptions roam_world(bool hvdp) {
    KeysmithWorldOptions o;
    vexa_test::RadiusServerOptions server;
    server.extra_users =
        "\"roam-user\" PEAP\n"
        "\"roam-user\" MSCHAPV2 \"roam pw\" [2]\n";
    o.radius = server;
    o.pki = true;
    o.air = roam_air(hvdp);
    return o;
}

// Where each log stood when a step began; what the step added is read from there.
struct Marks {
    size_t keysmith, sim;
    uint64_t requests;  // the radio's request log
};
Marks mark(KeysmithWorld& w) { return {w.keysmith_log().size(), w.sim_log().size(), next_log_seq(w.sim())}; }
std::string keysmith_since(const KeysmithWorld& w, const Marks& m) {
    return w.keysmith_log().substr(m.keysmith);
}
std::string sim_since(const KeysmithWorld& w, const Marks& m) { return w.sim_log().substr(m.sim); }

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls (bounded) until keysmith traced `state` since the mark and the keys it installed for
// `bssid` are the ones that AP computed.
bool wait_open(KeysmithWorld& w, const Marks& m, const std::string& bssid, const std::string& state) {
    const auto deadline = Clock::now() + seconds(20);
    while (Clock::now() < deadline) {
        const std::vector<std::string> states = link_states(keysmith_since(w, m));
        if (!states.empty() && states.back() == state && w.keys_agree(bssid).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

TEST(KeysmithRoaming, BackToAnApThroughItsCachedPmksa) {
    KeysmithWorld w(roam_world(false));
    ASSERT_NO_FATAL_FAILURE(connect_to_a(w));
    Marks m = mark(w);
    roam(w, kApB);
    ASSERT_TRUE(wait_open(w, m, kApB, "open/authenticated")) << w.log_tails();
    EXPECT_TRUE(contains(sim_since(w, m), "EAP authentication")) << "no PMKSA for B yet";
    // The driver names both APs as candidates: keysmith maps both to their PMKIDs.
    ASSERT_TRUE(announce_candidates(w, {kApA, kApB}, 2)) << w.log_tails();

    m = mark(w);
    roam(w, kApA);
    ASSERT_TRUE(wait_open(w, m, kApA, "open/authenticated")) << w.log_tails();
    const std::string sim = sim_since(w, m), keysmith = keysmith_since(w, m);
    EXPECT_TRUE(contains(sim, "cached PMKSA, message 1 names its PMKID")) << sim;
    EXPECT_FALSE(contains(sim, "EAP authentication")) << sim;
    EXPECT_TRUE(contains(keysmith, "PMKID found in cache")) << keysmith;
    EXPECT_EQ(link_states(keysmith),
              (std::vector<std::string>{"authenticating", "unauthenticated key wait", "open/authenticated"}));
    for (const vexa_test::WorldEvent& e : w.events())
        EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << e.text();
}

TEST(KeysmithRoaming, HvdpHandOffThroughTheElements) {
    constexpr uint32_t kCodeHvdpResult = 0x223480;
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
        ASSERT_TRUE(announce_handoff(w, kApB)) << w.log_tails();
        if (c.wrong_mic) w.sim().call({{"cmd", "hvdp_fault"}, {"count", 1}});
        const Marks m = mark(w);
        roam(w, kApB);
        ASSERT_TRUE(wait_open(w, m, kApB, c.states.back())) << w.log_tails();
        const std::string sim = sim_since(w, m), keysmith = keysmith_since(w, m);
        EXPECT_TRUE(contains(sim, "fast hand-off through the HVDP elements")) << sim;
        EXPECT_EQ(contains(sim, "EAPOL-Start after a fast hand-off"), c.wrong_mic) << sim;
        EXPECT_EQ(contains(sim, "EAP authentication"), c.wrong_mic) << sim;
        EXPECT_EQ(link_states(keysmith), c.states);
        const std::vector<tisim::SimLogEntry> results = w.sim().log(m.requests, kCodeHvdpResult);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results[0].in.empty());
        EXPECT_EQ(results[0].in[0], c.result);
    }
}

}  // namespace

#endif
