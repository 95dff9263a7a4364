// The first end-to-end connections, as processes: the simulated radio with an air of
// several access points and its stand-in supplicant, cellard on it under a temporary
// WLAN_ROOT, and a subscribed client on the raw sockets. An open network is joined from a
// profile set over the client protocol and from a profile file; the phone roams when its
// AP fades and a better one appears; a lost AP brings the out-of-range handling and a
// join that fails; a refusing AP, an AP the profile's security does not suit and a
// secured network each end their attempt with the reason the clients are told.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cellard_process.h"
#include "e2e_fixture.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr uint32_t kCodeSetSsid = 0x222014, kCodeSetPsk = 0x223460, kCodeSetAuthMode = 0x222040;
constexpr int kStateBeyondNetwork = 2, kStateScanningToReconnect = 3, kStateConnected = 4;
constexpr int kColourYellow = 1, kColourRed = 3;

const char kHall1[] = "02:00:00:00:e2:0a", kHall2[] = "02:00:00:00:e2:0b";

// Two APs of the network under test, the stronger first, and one of another network.
json open_air() {
    return json::parse(R"({
      "station_mac": "02:00:00:00:e2:01",
      "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100},
      "aps": [
        {"bssid": "02:00:00:00:e2:0a", "ssid": "e2e-open", "channel": 1, "signal": -50, "country": "US",
         "ap_name": "hall-1", "qbss": {"stations": 3, "utilization": 40, "capacity": 1000}, "dtim": 2},
        {"bssid": "02:00:00:00:e2:0b", "ssid": "e2e-open", "channel": 11, "signal": -70, "country": "US",
         "ap_name": "hall-2", "proxy_arp": true},
        {"bssid": "02:00:00:00:e2:0c", "ssid": "e2e-other", "channel": 6, "signal": -40}
      ]})");
}

bool is_state(const wlan_ipc_event_t& e, int state) {
    return e.type == WLAN_EVENT_STATE_CHANGED && e.u.state == state;
}

std::string ap_mac(const wlan_ap_info_t& ap) { return mac_text(ap.bssid); }

// Everything one test starts, in the order it is started (and stopped in reverse).
struct System {
    Root root;
    std::unique_ptr<tisim::SimProcess> sim;
    std::unique_ptr<Cellard> daemon;
    std::unique_ptr<EventClient> events;
    std::unique_ptr<CmdClient> cmd;

    explicit System(const json& air, std::vector<std::string> options = {"-z", "-w"},
                    const std::string& wlancfg = "") {
        if (!wlancfg.empty()) std::ofstream(root.path("/etc/wlancfg")) << wlancfg;
        sim = start_sim(root, air);
        daemon = std::make_unique<Cellard>(root, sim->dir(), options);
        events = std::make_unique<EventClient>(root);
        // The current picture comes first: State, Profile Selected, Signal, DPM.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(events->next(5s).has_value()) << "current picture";
        events->take();
        cmd = std::make_unique<CmdClient>(root);
    }
    ~System() {
        cmd.reset();
        events.reset();
        daemon.reset();
        sim.reset();
    }
    tisim::SimControl& radio() { return sim->control(); }

    // Switches the WLAN on and puts the profile in; then waits for the first roam event.
    std::optional<wlan_ipc_event_t> connect(const wlan_profile_t& p) {
        EXPECT_EQ(cmd->global_disable(0), 0);
        EXPECT_EQ(cmd->update_profile(p), 0);
        return events->wait_type(WLAN_EVENT_ROAM, 15s);
    }
};

// The events of one connection in the order clients get them: the AP tried (bars in
// yellow), the DPM bracket opened, connected, the profile, the AP. The bracket closes on
// the scan thread while the AP's first beacon is handled on the driver's event thread,
// so "DPM 0" may come before or after the roam event: it is looked for on its own.
void expect_connection_events(EventClient& events, int bars) {
    std::vector<wlan_ipc_event_t> seen = events.take();
    const auto closes = [](const wlan_ipc_event_t& e) {
        return e.type == WLAN_EVENT_DPM_STATE && e.u.dpm == 0;
    };
    if (std::none_of(seen.begin(), seen.end(), closes)) {
        EXPECT_TRUE(events.wait_for(closes, 5s).has_value()) << "the DPM bracket stays open";
        seen.push_back(events.take().back());
    }
    std::vector<std::string> got;
    for (const auto& e : seen) {
        if (e.type == WLAN_EVENT_SIGNAL_STRENGTH && e.u.signal.color == kColourYellow)
            got.push_back("yellow " + std::to_string(e.u.signal.bars));
        if (is_state(e, kStateConnected)) got.push_back("connected");
        if (e.type == WLAN_EVENT_PROFILE_SELECTED && e.u.profile_selected.profile >= 0)
            got.push_back("profile " + std::to_string(e.u.profile_selected.profile));
        if (e.type == WLAN_EVENT_DPM_STATE && e.u.dpm == 1) got.push_back("dpm 1");
        if (e.type == WLAN_EVENT_ROAM) got.push_back("roam");
    }
    // The driver's association event asks for DPM 1 as well, after the bracket's own.
    const std::vector<std::string> want = {
        "yellow " + std::to_string(bars), "dpm 1", "dpm 1", "connected", "profile 0", "roam"};
    EXPECT_EQ(got, want);
    const auto last_open = std::find_if(seen.rbegin(), seen.rend(), [](const wlan_ipc_event_t& e) {
        return e.type == WLAN_EVENT_DPM_STATE && e.u.dpm == 1;
    });
    EXPECT_TRUE(std::any_of(seen.rbegin(), last_open, closes)) << "DPM 0 after the last DPM 1";
}

// What the record of hall-1 carries from its beacon.
void expect_hall1(const wlan_ap_info_t& ap) {
    EXPECT_EQ(ap_mac(ap), kHall1);
    EXPECT_STREQ(ap.apName, "hall-1");
    EXPECT_EQ(ap.channel, 1);
    EXPECT_EQ(ap.frequency, 2412000u);
    EXPECT_EQ(ap.rssi, -50);
    EXPECT_EQ(ap.beaconInterval, 100);
    EXPECT_EQ(ap.dtimPeriod, 2);
    EXPECT_EQ(std::string(ap.country, 3), "US ");
    EXPECT_EQ(ap.presenceFlags & (WLAN_AP_HAS_COUNTRY | WLAN_AP_HAS_QBSS_LOAD),
              uint32_t(WLAN_AP_HAS_COUNTRY | WLAN_AP_HAS_QBSS_LOAD));
    EXPECT_EQ(ap.stationCount, 3);
    EXPECT_EQ(ap.availableAdmissionCapacity, 1000);
    EXPECT_EQ(ap.proxyArp, 0);
    EXPECT_EQ(ap.cipherWord, 0u);
    EXPECT_NE(ap.channelPower[0], 0) << "channels of the Country element";
}

// The two ways a profile reaches the daemon: over the client protocol, and from the
// profile file read at start (the client then only switches the WLAN on).
TEST(E2eConnect, OpenNetworkFromClientAndFromFile) {
    const char kFile[] =
        "<wlancfg><profile><number> 0 </number><enabled> Yes </enabled><ssid> e2e-open </ssid>"
        "<security_mode> Open-without-WEP </security_mode></profile></wlancfg>\n";
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "profile file" : "client protocol");
        System s(open_air(),
                 from_file ? std::vector<std::string>{"-w"} : std::vector<std::string>{"-z", "-w"},
                 from_file ? kFile : "");
        std::optional<wlan_ipc_event_t> roam;
        if (from_file) {
            ASSERT_EQ(s.cmd->global_disable(0), 0);
            roam = s.events->wait_type(WLAN_EVENT_ROAM, 15s);
        } else {
            roam = s.connect(profile_for("e2e-open"));
        }
        ASSERT_TRUE(roam.has_value()) << s.daemon->log();
        expect_connection_events(*s.events, 4);
        expect_hall1(roam->u.roam_ap);
        // The record the clients were told is the one the daemon answers with.
        std::optional<wlan_ap_info_t> now = s.cmd->current_ap();
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(ap_mac(*now), kHall1);
        EXPECT_STREQ(now->apName, roam->u.roam_ap.apName);
        EXPECT_EQ(now->presenceFlags, roam->u.roam_ap.presenceFlags);
        EXPECT_EQ(0, memcmp(now->channelPower, roam->u.roam_ap.channelPower, sizeof(now->channelPower)));
    }
}

// The radio dies while connected and comes back on the same directory: the daemon reports
// the lost link, reaches the driver again, registers its events anew and connects again,
// without being restarted.
TEST(E2eConnect, RestartedRadioIsUsedAgain) {
    System s(open_air());
    ASSERT_TRUE(s.connect(profile_for("e2e-open")).has_value()) << s.daemon->log();
    s.events->take();
    const std::string dir = s.sim->dir();
    ASSERT_EQ(kill(s.sim->pid(), SIGKILL), 0);
    const auto lost =
        s.events->wait_for([](const wlan_ipc_event_t& e) { return is_state(e, kStateBeyondNetwork); }, 10s);
    ASSERT_TRUE(lost.has_value()) << "the loss was not reported" << s.daemon->log();
    // The same radio again, on the same directory and air.
    const pid_t again = vexa_test::spawn_program(
        {std::string(VEXA_BIN_DIR) + "/tiwlan-sim", "--dir", dir, "--air", dir + "/air.json", "--supplicant"},
        vexa_test::environment_with({"WLAN_ROOT=" + s.root.dir()}));
    ASSERT_GT(again, 0);
    const std::optional<wlan_ipc_event_t> roam = s.events->wait_type(WLAN_EVENT_ROAM, 15s);
    EXPECT_TRUE(roam.has_value()) << "not connected again" << s.daemon->log();
    if (roam) {
        EXPECT_EQ(ap_mac(roam->u.roam_ap), kHall1);
    }
    std::optional<wlan_ap_info_t> now = s.cmd->current_ap();
    EXPECT_TRUE(now.has_value());
    kill(again, SIGTERM);
    waitpid(again, nullptr, 0);
}

TEST(E2eConnect, RoamsWhenTheSignalFallsAndABetterApAppears) {
    System s(open_air());
    ASSERT_TRUE(s.connect(profile_for("e2e-open")).has_value()) << s.daemon->log();
    s.events->take();
    s.radio().update_ap(kHall2, {{"signal", -52}});
    s.radio().update_ap(kHall1, {{"signal", -86}});
    std::optional<wlan_ipc_event_t> roam = s.events->wait_type(WLAN_EVENT_ROAM, 10s);
    ASSERT_TRUE(roam.has_value()) << s.daemon->log();
    const wlan_ap_info_t& ap = roam->u.roam_ap;
    EXPECT_EQ(ap_mac(ap), kHall2);
    EXPECT_STREQ(ap.apName, "hall-2");
    EXPECT_EQ(ap.channel, 11);
    EXPECT_EQ(ap.rssi, -52);
    EXPECT_EQ(ap.proxyArp, 1);
    for (const auto& e : s.events->take()) {
        EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << "a roam is no failure";
        EXPECT_FALSE(is_state(e, kStateBeyondNetwork)) << "nor a loss";
    }
    std::optional<wlan_ap_info_t> now = s.cmd->current_ap();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(ap_mac(*now), kHall2);
}

// The AP goes off the air: out-of-range handling. It comes back and the phone joins it
// again, but it is gone once more before the association: "Connection Fail" with
// "Association", the AP it tried and the profile.
TEST(E2eConnect, LostApBringsOutOfRangeHandlingAndAFailedJoin) {
    json air = open_air();
    air["aps"][1]["signal"] = -120;  // hall-2 is not heard: nothing to roam to
    System s(air);
    ASSERT_TRUE(s.connect(profile_for("e2e-open")).has_value()) << s.daemon->log();
    s.events->take();

    s.radio().update_ap(kHall1, {{"signal", -120}});
    ASSERT_TRUE(s.events->wait_for([](const auto& e) { return is_state(e, kStateScanningToReconnect); }, 10s))
        << s.daemon->log();
    std::vector<std::string> got;
    for (const auto& e : s.events->take()) {
        if (e.type == WLAN_EVENT_SIGNAL_STRENGTH)
            got.push_back("bars " + std::to_string(e.u.signal.bars) + "/" + std::to_string(e.u.signal.color));
        if (e.type == WLAN_EVENT_STATE_CHANGED) got.push_back("state " + std::to_string(e.u.state));
    }
    const std::vector<std::string> want = {"bars -1/" + std::to_string(kColourRed),
                                           "state " + std::to_string(kStateBeyondNetwork),
                                           "state " + std::to_string(kStateScanningToReconnect)};
    EXPECT_EQ(got, want);

    // Slow joins, so that the AP can vanish between the final scan and the association.
    s.radio().set_timing({{"assoc_ms", 400}});
    const uint64_t since = s.radio().log().empty() ? 0 : s.radio().log().back().seq + 1;
    s.radio().update_ap(kHall1, {{"signal", -50}});
    ASSERT_TRUE(wait_sim_log(
        s.radio(), [](const tisim::SimLogEntry& e) { return e.source == "config" && e.code == kCodeSetSsid; },
        10s, since))
        << s.daemon->log();
    s.radio().update_ap(kHall1, {{"signal", -120}});
    std::optional<wlan_ipc_event_t> fail = s.events->wait_type(WLAN_EVENT_CONNECTION_FAIL, 10s);
    ASSERT_TRUE(fail.has_value()) << s.daemon->log();
    EXPECT_EQ(fail->u.connection_fail.reason, WLAN_FAIL_ASSOCIATION);
    EXPECT_EQ(fail->u.connection_fail.profile, 0) << s.daemon->log();
    EXPECT_EQ(ap_mac(fail->u.connection_fail.ap), kHall1);
    EXPECT_STREQ(fail->u.connection_fail.ap.apName, "hall-1");
    // The driver's attempt is closed in the clients' eyes too.
    EXPECT_TRUE(
        s.events->wait_for([](const auto& e) { return e.type == WLAN_EVENT_DPM_STATE && e.u.dpm == 0; }, 5s));
}

// Attempts that end before the link comes up, each with its reason and the AP it was for.
TEST(E2eConnect, FailedAttemptsReportTheirReason) {
    const json air = json::parse(R"({
      "station_mac": "02:00:00:00:e2:01",
      "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100},
      "aps": [
        {"bssid": "02:00:00:00:e2:20", "ssid": "e2e-refuses", "channel": 6, "signal": -50, "auth": "reject",
         "ap_name": "refuser"},
        {"bssid": "02:00:00:00:e2:30", "ssid": "e2e-mixed", "channel": 1, "signal": -45, "security": "wep",
         "ap_name": "wep-ap"},
        {"bssid": "02:00:00:00:e2:31", "ssid": "e2e-mixed", "channel": 11, "signal": -62, "ap_name": "open-ap"}
      ]})");
    struct Case {
        const char* ssid;
        int reason;
        const char* ap;
    } cases[] = {
        {"e2e-refuses", WLAN_FAIL_AUTHENTICATION, "02:00:00:00:e2:20"},
        // The open profile does not suit the stronger AP's privacy: the next one is tried.
        {"e2e-mixed", WLAN_FAIL_SECURITY, "02:00:00:00:e2:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        System s(air);
        EXPECT_EQ(s.cmd->global_disable(0), 0);
        EXPECT_EQ(s.cmd->update_profile(profile_for(c.ssid)), 0);
        std::optional<wlan_ipc_event_t> fail = s.events->wait_type(WLAN_EVENT_CONNECTION_FAIL, 15s);
        ASSERT_TRUE(fail.has_value()) << s.daemon->log();
        EXPECT_EQ(fail->u.connection_fail.reason, c.reason);
        EXPECT_EQ(fail->u.connection_fail.profile, 0);
        EXPECT_EQ(ap_mac(fail->u.connection_fail.ap), c.ap);
        EXPECT_EQ(fail->u.connection_fail.excessiveFailures, 0);
    }
    // After the security failure the weaker open AP of the list is tried and joined.
    System s(air);
    std::optional<wlan_ipc_event_t> roam = s.connect(profile_for("e2e-mixed"));
    ASSERT_TRUE(roam.has_value()) << s.daemon->log();
    EXPECT_STREQ(roam->u.roam_ap.apName, "open-ap");
    std::vector<std::string> got;
    for (const auto& e : s.events->take()) {
        if (e.type == WLAN_EVENT_SIGNAL_STRENGTH && e.u.signal.color == kColourYellow)
            got.push_back("yellow " + std::to_string(e.u.signal.bars));
        if (e.type == WLAN_EVENT_CONNECTION_FAIL)
            got.push_back("fail " + std::to_string(e.u.connection_fail.reason));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"yellow 4", "fail 1", "yellow 2"}));
}

// A WPA2-PSK network: the settings reach the supplicant channel in their order, the SSID
// last; the stand-in supplicant authenticates open networks only, so the attempt ends
// with "Authentication". The pass phrase goes to the supplicant and nowhere else.
TEST(E2eConnect, SecuredNetworkRunsUpToTheSupplicant) {
    const json air = json::parse(R"({
      "station_mac": "02:00:00:00:e2:01",
      "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100},
      "aps": [{"bssid": "02:00:00:00:e2:40", "ssid": "e2e-psk", "channel": 6, "signal": -50,
               "security": "wpa2-psk", "ap_name": "psk-ap"}]})");
    const char kPassPhrase[] = "correct horse battery staple";
    System s(air);
    wlan_profile_t p = profile_for("e2e-psk", 0, WLAN_SECURITY_AKM);
    memcpy(p.passPhrase, kPassPhrase, sizeof(kPassPhrase));
    EXPECT_EQ(s.cmd->global_disable(0), 0);
    EXPECT_EQ(s.cmd->update_profile(p), 0);
    std::optional<wlan_ipc_event_t> fail = s.events->wait_type(WLAN_EVENT_CONNECTION_FAIL, 15s);
    ASSERT_TRUE(fail.has_value()) << s.daemon->log();
    EXPECT_EQ(fail->u.connection_fail.reason, WLAN_FAIL_AUTHENTICATION);
    EXPECT_EQ(fail->u.connection_fail.ap.cipherWord,
              uint32_t(WLAN_GROUP_CCMP | WLAN_CW_RSN_CCMP | WLAN_CW_RSN_PSK));

    std::vector<uint32_t> codes;
    std::string psk_payload;
    for (const tisim::SimLogEntry& e : s.radio().log()) {
        if (e.source != "config") continue;
        if (codes.empty() || codes.back() != e.code) codes.push_back(e.code);
        if (e.code == kCodeSetPsk) psk_payload.assign(e.in.begin(), e.in.end());
    }
    const auto at = [&](uint32_t code) {
        return std::find(codes.begin(), codes.end(), code) - codes.begin();
    };
    ASSERT_LT(size_t(at(kCodeSetSsid)), codes.size());
    EXPECT_LT(at(kCodeSetAuthMode), at(kCodeSetPsk));
    EXPECT_LT(at(kCodeSetPsk), at(kCodeSetSsid)) << "security is set before the association starts";
    EXPECT_NE(psk_payload.find(kPassPhrase), std::string::npos);
    EXPECT_EQ(s.daemon->log().find(kPassPhrase), std::string::npos) << "the pass phrase was logged";
}

}  // namespace
