// A phone in a crowd: far more access points of other networks in the air than one list
// from the driver can carry. The daemon takes what the largest transfer holds and still
// finds the profile's own AP through the active scan for its SSID.
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixture.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr char kOwnAp[] = "02:00:00:00:c0:01";

// `others` APs of other networks on the 2.4 GHz channels, then the profile's AP, the
// weakest of all, so that it comes last in every list and its signal picks it out of none.
json crowded_air(int others) {
    json air = json::parse(R"({"station_mac": "02:00:00:00:c0:00",
        "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100}})");
    json aps = json::array();
    for (int i = 0; i < others; ++i) {
        char bssid[18], ssid[24];
        snprintf(bssid, sizeof bssid, "02:00:01:%02x:%02x:%02x", i >> 16 & 0xff, i >> 8 & 0xff, i & 0xff);
        snprintf(ssid, sizeof ssid, "crowd-%04d", i);
        aps.push_back({{"bssid", bssid}, {"ssid", ssid}, {"channel", 1 + i % 11}, {"signal", -40 - i % 30}});
    }
    aps.push_back({{"bssid", kOwnAp}, {"ssid", "home"}, {"channel", 6}, {"signal", -75}});
    air["aps"] = aps;
    return air;
}

TEST(E2eCrowd, ConnectsToTheProfilesApAmongThousandsOfOthers) {
    for (int others : {400, 2000}) {
        SCOPED_TRACE(others);
        Root root;
        auto sim = start_sim(root, crowded_air(others));
        Cellard daemon(root, sim->dir(), {"-z", "-w"});
        EventClient events(root);
        CmdClient cmd(root);
        ASSERT_EQ(cmd.global_disable(0), 0);
        ASSERT_EQ(cmd.update_profile(profile_for("home")), 0);
        const std::optional<wlan_ipc_event_t> roam = events.wait_type(WLAN_EVENT_ROAM, 20s);
        ASSERT_TRUE(roam.has_value()) << daemon.log();
        EXPECT_EQ(mac_text(roam->u.roam_ap.bssid), kOwnAp);
        // One sweep, one note of the cut list: the passive scan's, not the active scan's.
        const std::string log = daemon.log();
        const std::string note = "BSSID list claims " + std::to_string(others + 1) + " entries, ";
        size_t notes = 0;
        for (size_t at = log.find("BSSID list claims"); at != std::string::npos;
             at = log.find("BSSID list claims", at + 1))
            ++notes;
        EXPECT_EQ(notes, 1u) << log;
        EXPECT_NE(log.find(note), std::string::npos) << log;
    }
}

}  // namespace
