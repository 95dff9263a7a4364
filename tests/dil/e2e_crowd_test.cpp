// A phone in a crowd: far more access points of other networks, on both bands, in the air
// than one list from the driver can carry. The daemon takes what the largest transfer
// holds, sweeps again the channels whose APs lay past the cut, and finds the profile's own
// AP on 2.4 GHz through the active scan for its SSID.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "e2e_fixture.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr char kOwnAp[] = "02:00:00:00:c0:01";

// 5 GHz channels the factory profile opens, radar channels among them.
constexpr int kChannels5[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                              116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161};

// `others` APs of other networks, every other one on 5 GHz, then the profile's AP on
// 2.4 GHz, the weakest of all, so that it comes last in every list and its signal picks
// it out of none.
json crowded_air(int others) {
    json air = json::parse(R"({"station_mac": "02:00:00:00:c0:00",
        "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100}})");
    json aps = json::array();
    for (int i = 0; i < others; ++i) {
        char bssid[18], ssid[24];
        snprintf(bssid, sizeof bssid, "02:00:01:%02x:%02x:%02x", i >> 16 & 0xff, i >> 8 & 0xff, i & 0xff);
        snprintf(ssid, sizeof ssid, "crowd-%04d", i);
        json ap = {{"bssid", bssid}, {"ssid", ssid}, {"signal", -40 - i % 30}};
        if (i % 2 == 0) {
            ap["channel"] = 1 + i / 2 % 11;
        } else {
            ap["band"] = "5";
            ap["channel"] = kChannels5[i / 2 % std::size(kChannels5)];
        }
        aps.push_back(ap);
    }
    aps.push_back({{"bssid", kOwnAp}, {"ssid", "home"}, {"channel", 6}, {"signal", -75}});
    air["aps"] = aps;
    return air;
}

TEST(E2eCrowd, ConnectsToTheProfilesApAmongThousandsOfOthers) {
    for (int others : {1000, 4000}) {
        SCOPED_TRACE(others);
        Root root;
        auto sim = start_sim(root, crowded_air(others));
        Cellard daemon(root, sim->dir(), {"-z", "-w"});
        EventClient events(root);
        CmdClient cmd(root);
        ASSERT_EQ(cmd.global_disable(0), 0);
        ASSERT_EQ(cmd.update_profile(profile_for("home")), 0);
        const std::optional<wlan_ipc_event_t> roam = events.wait_type(WLAN_EVENT_ROAM, 60s);
        ASSERT_TRUE(roam.has_value()) << daemon.log();
        EXPECT_EQ(mac_text(roam->u.roam_ap.bssid), kOwnAp);
        // The sweep's list was cut (its note counts every AP in the air); the channels past
        // the cut were swept again, and only then came the active scans, whose lists, the
        // profile's APs alone, came whole.
        const std::string log = daemon.log();
        const size_t first_note = log.find("BSSID list claims ");
        ASSERT_NE(first_note, std::string::npos) << log;
        const std::string note = "BSSID list claims " + std::to_string(others + 1) + " entries, ";
        EXPECT_EQ(log.compare(first_note, note.size(), note), 0) << log.substr(first_note, 80);
        EXPECT_NE(log.find("passive_scan_unheard_channels", first_note), std::string::npos) << log;
        const size_t active = log.find("active scanning home in the 2.4Ghz channels");
        ASSERT_NE(active, std::string::npos) << log;
        EXPECT_LT(log.rfind("BSSID list claims "), active) << log;
    }
}

}  // namespace
