// The site survey end to end, as processes: the simulated radio with two APs of the
// surveyed network and one of another, cellard on it under a temporary WLAN_ROOT. A
// client joins the network, starts the survey over the client protocol and reads the
// shared site-survey table in place from this process with the library's readers, while
// the daemon keeps sweeping; the stop writes the HTML report. The segment and the
// semaphore set are removed at the end, also when the test fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <map>
#include <string>

#include "e2e_fixture.h"
#include "lib_sitesurvey.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr int kStateSiteSurvey = 5;
const char kNear[] = "02:00:00:00:5e:0a", kFar[] = "02:00:00:00:5e:0b", kOther[] = "02:00:00:00:5e:0c";

json survey_air() {
    return json::parse(R"({
      "station_mac": "02:00:00:00:5e:01",
      "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100},
      "aps": [
        {"bssid": "02:00:00:00:5e:0a", "ssid": "e2e-survey", "channel": 1, "signal": -48, "country": "US",
         "ap_name": "survey-near", "dtim": 2},
        {"bssid": "02:00:00:00:5e:0b", "ssid": "e2e-survey", "channel": 11, "signal": -71, "country": "US",
         "ap_name": "survey-far", "dtim": 2},
        {"bssid": "02:00:00:00:5e:0c", "ssid": "e2e-elsewhere", "channel": 6, "signal": -40,
         "ap_name": "elsewhere"}
      ]})");
}

// This process's hold on the daemon's table: attached on first use, and at the end the
// segment and the semaphore set are removed so that nothing stays behind in ipcs.
struct TableReader {
    ~TableReader() {
        const int semid = site_mem.semid;
        SS_Done();
        if (semid != -1) semctl(semid, 0, IPC_RMID);
        site_mem.semid = -1;
    }
};

// What one read of the table under its semaphore shows: the fresh entries by BSSID.
struct Snapshot {
    std::string ssid;
    uint32_t generation = 0;
    std::string strongest;  // the first entry by order
    std::map<std::string, site_survey_entry_t> fresh;
};

Snapshot read_table(site_survey_table_t* table) {
    Snapshot s;
    if (wlanAPI_SS_BeginUpdate() != 0) return s;
    s.generation = table->generation;
    if (const char* ssid = wlanAPI_SS_GetSSID()) s.ssid.assign(ssid, strnlen(ssid, SS_SSID_SIZE));
    for (uint32_t i = 0;; ++i) {
        const site_survey_entry_t* e = wlanAPI_SS_GetBSSID(i);
        if (e == nullptr) break;
        if (i == 0) s.strongest = mac_text(e->ap.bssid);
        s.fresh[mac_text(e->ap.bssid)] = *e;
    }
    wlanAPI_SS_EndUpdate();
    return s;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(E2eSiteSurvey, SweepsFillTheSharedTableAndTheStopWritesTheReport) {
    Root root;
    const std::string report = root.path("/var/log/sitesurvey.html");
    std::unique_ptr<tisim::SimProcess> sim = start_sim(root, survey_air());
    Cellard daemon(root, sim->dir(), {"-z", "-w", "-s", report});
    EventClient events(root);
    CmdClient cmd(root);

    ASSERT_EQ(cmd.global_disable(0), 0);
    ASSERT_EQ(cmd.update_profile(profile_for("e2e-survey")), 0);
    ASSERT_TRUE(events.wait_type(WLAN_EVENT_ROAM, 15s).has_value()) << daemon.log();

    ASSERT_EQ(cmd.request(WLAN_CMD_START_SITE_SURVEY, {}).result, 0);
    const auto surveying = [](const wlan_ipc_event_t& e) {
        return e.type == WLAN_EVENT_STATE_CHANGED && e.u.state == kStateSiteSurvey;
    };
    ASSERT_TRUE(events.wait_for(surveying, 5s).has_value()) << daemon.log();

    // The reader finds the daemon's segment by the key of the command socket under the root.
    ASSERT_EQ(setenv("WLAN_ROOT", root.dir().c_str(), 1), 0);
    TableReader cleanup;
    site_survey_table_t* table = SS_GetSiteSurvey();
    ASSERT_NE(table, nullptr);

    // A few sweeps: both APs of the network seen in several of them.
    Snapshot s;
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        s = read_table(table);
        if (s.fresh.count(kNear) && s.fresh.count(kFar) && s.fresh[kNear].observations >= 3 &&
            s.fresh[kFar].observations >= 3 && s.generation >= 4)
            break;
        ASSERT_LT(Clock::now(), deadline)
            << "generation " << s.generation << ", " << s.fresh.size() << " fresh entries\n"
            << daemon.log();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(s.ssid, "e2e-survey");
    EXPECT_EQ(s.fresh.size(), 2u) << "only the surveyed network's APs";
    EXPECT_EQ(s.fresh.count(kOther), 0u);
    const site_survey_entry_t& near = s.fresh[kNear];
    const site_survey_entry_t& far = s.fresh[kFar];
    EXPECT_STREQ(near.ap.apName, "survey-near");
    EXPECT_STREQ(far.ap.apName, "survey-far");
    EXPECT_EQ(near.ap.channel, 1);
    EXPECT_EQ(far.ap.channel, 11);
    // The air's signals held steady, so the smoothed values and their extremes are theirs.
    EXPECT_EQ(near.rssi_avg, -48);
    EXPECT_EQ(far.rssi_avg, -71);
    EXPECT_EQ(near.rssi_high, -48);
    EXPECT_EQ(near.rssi_low, -48);
    EXPECT_EQ(far.rssi_high, -71);
    EXPECT_EQ(far.rssi_low, -71);
    EXPECT_EQ(s.strongest, kNear) << "strongest first";

    ASSERT_EQ(cmd.request(WLAN_CMD_STOP_SITE_SURVEY, {}).result, 0);
    std::string html;
    for (const auto until = Clock::now() + 5s; html.find("</html>") == std::string::npos;) {
        ASSERT_LT(Clock::now(), until) << "no complete report at " << report << "\n" << daemon.log();
        std::this_thread::sleep_for(20ms);
        html = read_text(report);
    }
    EXPECT_NE(html.find("SSID:e2e-survey"), std::string::npos) << html;
    EXPECT_NE(html.find("survey-near"), std::string::npos);
    EXPECT_NE(html.find("survey-far"), std::string::npos);
    EXPECT_EQ(html.find("elsewhere"), std::string::npos) << "the other network is not reported";
}

}  // namespace
