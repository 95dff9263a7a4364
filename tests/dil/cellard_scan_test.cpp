// The scan thread against the simulated radio: sweep intervals of the profile search and
// of the reconnect scans, the order in which profiles and their APs are tried, the
// out-of-range period, the requests to the thread, channel selection and signal bars.
// Timers are judged by their expiry on a clock the test moves; the scans themselves run
// on the radio.
#include "cellard_scan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cellard_dal_regulatory.h"
#include "cellard_domain.h"
#include "cellard_sitesurvey.h"
#include "cmd_test_util.h"
#include "radio_fixture.h"

namespace {

using namespace radiotest;

// What the connection set-up was asked to try: the profile, the active profile at that
// moment and the BSSIDs in list order.
struct Attempt {
    int profile;
    int active_profile;
    std::vector<std::string> bssids;
    bool operator==(const Attempt&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Attempt& a) {
    os << "{profile " << a.profile << ", active " << a.active_profile << ":";
    for (const std::string& b : a.bssids) os << " " << b;
    return os << "}";
}

std::vector<Attempt> g_attempts;
int g_connect_profile = -1;  // the profile whose attempt succeeds

std::string mac_text(const bss_entry_t* e) {
    const uint8_t* m = CellardDAL_BSSID_MAC(e, nullptr);
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

int recording_connector(cellard_ctx_t* ctx, wlan_profile_t* profile, bssid_list_t* list) {
    Attempt a{int(profile - ctx->current_profile), ctx->active_profile, {}};
    for (int i = 0; i < list->count; ++i) a.bssids.push_back(mac_text(list->entries[i]));
    g_attempts.push_back(a);
    return a.profile == g_connect_profile ? 0 : 1;
}

class Scan : public RadioTest {
  protected:
    void SetUp() override {
        RadioTest::SetUp();
        g_attempts.clear();
        g_connect_profile = -1;
        services.connector = &recording_connector;
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) ctx->pending_profile[i].enabled = 0;
        set_profile(0, "alpha", WLAN_BAND_24);
    }
    void TearDown() override {
        fd_server_kill_all_timers(ctx->scan_server);
        RadioTest::TearDown();
    }

    json air() const override {
        return json::parse(R"({
          "station_mac": "02:00:00:00:5c:01",
          "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
          "aps": [
            {"bssid": "02:00:00:00:a0:01", "ssid": "alpha", "channel": 1, "signal": -40},
            {"bssid": "02:00:00:00:a0:24", "ssid": "alpha", "channel": 36, "band": "5", "signal": -70},
            {"bssid": "02:00:00:00:a0:11", "ssid": "alpha", "channel": 11, "signal": -60},
            {"bssid": "02:00:00:00:b0:06", "ssid": "beta", "channel": 6, "signal": -50}]})");
    }

    // A pending profile, to be put in force by the next search.
    void set_profile(int i, const char* ssid, int band) {
        wlan_profile_t& p = ctx->pending_profile[i];
        p.enabled = 1;
        std::memset(p.ssid, 0, sizeof(p.ssid));
        std::strncpy(p.ssid, ssid, sizeof(p.ssid) - 1);
        p.band = band;
        ctx->profile_changed[i] = 1;
    }

    // Runs the scan timer as the loop would: its callback, then the seconds to the next
    // run (the expiry moved from the previous one), or -1 when it is not re-armed.
    int run_scan_timer() {
        fd_timer_t* t = &ctx->scan_timer;
        const timespec before = t->expiry;
        if (ScanTimerHandler(ctx->scan_server, t) == 0) return -1;
        return int(t->expiry.tv_sec - before.tv_sec);
    }

    FakeClock clock;
};

// --- signal bars and channel selection --------------------------------------------------------

TEST(SignalBars, ThresholdsReached) {
    const std::pair<int, int> cases[] = {{-120, 0}, {-86, 0}, {-85, 1}, {-76, 1}, {-75, 2},
                                         {-61, 2},  {-60, 3}, {-51, 3}, {-50, 4}, {-20, 4}};
    for (auto [rssi, bars] : cases) EXPECT_EQ(rssi_to_bars(rssi), bars) << rssi << " dBm";
}

TEST_F(Scan, ChannelSelectionByKind) {
    constexpr long kNever = -1;
    struct Case {
        const char* what;
        int kind;
        uint8_t a, b;
        long seen_ms_ago;  // kNever: never seen
        bool five;         // which stamp the case sets
        bool selected;
    };
    const Case cases[] = {
        {"always", 51, 0xD1, 0x80, kNever, true, true},
        {"nothing without the allowed bit in both tables", 49, 0xD1, 0x40, kNever, false, false},
        {"an unknown kind selects nothing", 60, 0xD1, 0xD1, kNever, false, false},
        {"recent 2.4 GHz channel", 52, 0xD1, 0xD1, 1000, false, true},
        {"2.4 GHz channel heard 9.5 s ago is not recent", 52, 0xD1, 0xD1, 9500, false, false},
        {"8.5 s ago: recent", 54, 0x91, 0xD1, 8500, true, true},
        {"8.5 s ago: stale as well", 59, 0x91, 0xD1, 8500, true, true},
        {"never seen: stale", 56, 0xD1, 0xD1, kNever, false, true},
        {"1 s ago: not stale", 56, 0xD1, 0xD1, 1000, false, false},
        {"radar channel", 19, 0x91, 0xD1, kNever, true, true},
        {"no radar: not for kind 19", 19, 0xD1, 0xD1, kNever, true, false},
        {"stale radar channel", 27, 0x91, 0xD1, 20000, true, true},
        {"recent radar channel is not stale", 27, 0x91, 0xD1, 1000, true, false},
        {"stale channel without radar", 42, 0xD1, 0xD1, kNever, true, true},
        {"non-radar channel for reconnecting", 50, 0xD1, 0xD1, kNever, true, true},
        {"radar channel heard recently, for reconnecting", 50, 0x91, 0xD1, 2000, true, true},
        {"radar channel not heard, for reconnecting", 50, 0x91, 0xD1, 20000, true, false},
        {"the stamps of the other band do not count", 54, 0xD1, 0xD1, 1000, false, false},
    };
    const int index = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(ctx->last_seen24, 0, sizeof(ctx->last_seen24));
        std::memset(ctx->last_seen5, 0, sizeof(ctx->last_seen5));
        if (c.seen_ms_ago != kNever) {
            const long ns = FakeClock::now.tv_nsec - (c.seen_ms_ago % 1000) * 1000000L;
            timespec t = {FakeClock::now.tv_sec - c.seen_ms_ago / 1000 - (ns < 0 ? 1 : 0),
                          ns < 0 ? ns + 1000000000L : ns};
            (c.five ? ctx->last_seen5 : ctx->last_seen24)[index] = t;
        }
        set_recent_scan_window(ctx);
        uint8_t a[CHANNELS_5] = {}, b[CHANNELS_5] = {};
        a[index] = c.a;
        b[index] = c.b;
        EXPECT_EQ(channel_in_scan_set(ctx, c.kind, index, a, b), c.selected);
    }
}

// --- profiles -------------------------------------------------------------------------------------

TEST_F(Scan, ProfilesPutInForce) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> enabled;  // profile, band
        uint32_t global_disable;
        int count;
        int scan_band;
    };
    const Case cases[] = {
        {"a 2.4 GHz and a 5 GHz profile: both bands", {{0, WLAN_BAND_24}, {1, WLAN_BAND_5}}, 0, 2, 4},
        {"2.4 GHz only", {{2, WLAN_BAND_24}}, 0, 1, 0},
        {"5 GHz only", {{3, WLAN_BAND_5}}, 0, 1, 1},
        {"an automatic band covers both", {{1, WLAN_BAND_AUTO_RSSI}}, 0, 1, 4},
        {"the WLAN switched off: every copy disabled", {{0, WLAN_BAND_24}, {1, WLAN_BAND_5}}, 1, 0, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
            ctx->pending_profile[i].enabled = 0;
            std::memset(ctx->pending_profile[i].reg_domain24, 0, CHANNELS_24);
            std::memset(ctx->pending_profile[i].reg_domain5, 0, CHANNELS_5);
            ctx->profile_changed[i] = 1;
        }
        for (auto [i, band] : c.enabled) {
            set_profile(i, "alpha", band);
            ctx->pending_profile[i].reg_domain24[i] = 0xD1;  // a channel of its own
            ctx->pending_profile[i].reg_domain5[35 + 4 * i] = 0x91;
        }
        ctx->global_wlan_disable = c.global_disable;
        ctx->scan_band = 77;
        update_profiles_as_needed(ctx);
        EXPECT_EQ(ctx->activeProfileCount, c.count);
        EXPECT_EQ(ctx->scan_band, c.scan_band);
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
            EXPECT_EQ(ctx->profile_changed[i], 0);
            const bool on = c.global_disable == 0 && std::count_if(c.enabled.begin(), c.enabled.end(),
                                                                   [i](auto p) { return p.first == i; }) > 0;
            EXPECT_EQ(ctx->current_profile[i].enabled != 0, on) << "profile " << i;
            const int band = on ? ctx->current_profile[i].band : -1;
            EXPECT_EQ(ctx->profile_channels24[i], on && band != WLAN_BAND_5 ? 0xD1 : 0) << "profile " << i;
            EXPECT_EQ(ctx->profile_channels5[35 + 4 * i], on && band != WLAN_BAND_24 ? 0x91 : 0)
                << "profile " << i;
        }
    }
    ctx->global_wlan_disable = 0;
}

TEST_F(Scan, NoProfileEnabledStopsTheTimer) {
    ctx->pending_profile[0].enabled = 0;
    EXPECT_EQ(run_scan_timer(), -1);
    EXPECT_EQ(client_events(), (std::vector<ClientEvent>{{kEvState, 0, 0}}));
    EXPECT_TRUE(requests({kStartScan}).empty());
}

// --- sweep intervals ------------------------------------------------------------------------------

TEST_F(Scan, SweepIntervals) {
    struct Case {
        const char* what;
        int ui_active;
        int out_of_range;
        uint32_t call;
        std::vector<int> intervals;
    };
    const Case cases[] = {
        {"profile search, user interface active", 1, 0, 0, {1, 1, 5, 10, 10}},
        {"profile search, user interface idle",
         0,
         0,
         0,
         {1, 1, 30, 40, 50, 60, 70, 80, 90, 100, 110, 115, 115}},
        {"reconnect during a call", 0, 1, 0x07, {0, 1, 2, 3, 3}},
        {"reconnect without a call", 0, 1, 0, {0, 1, 2, 5, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A search with the user interface idle starts the active table over.
        ctx->uiActive = 0;
        next_profile_search_interval(ctx);
        ctx->uiActive = c.ui_active;
        ctx->call_rtp_status = c.call;
        ctx->active_profile = 0;
        StartScanTimer(ctx);
        ctx->oor_active = c.out_of_range;
        ASSERT_NE(ctx->scan_timer.next, &ctx->scan_timer);
        EXPECT_EQ(ctx->scan_timer.callback, &ScanTimerHandler);
        fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);  // the loop takes it off to run it
        std::vector<int> seen;
        for (size_t i = 0; i < c.intervals.size(); ++i) {
            const int interval = run_scan_timer();
            seen.push_back(interval);
            EXPECT_EQ(ctx->short_sweep, interval < 2 ? 1 : 0);
        }
        EXPECT_EQ(seen, c.intervals);
        client_events();
    }
    EXPECT_TRUE(g_attempts.size() > 0) << "the searches found candidates";
}

// --- profile priority and band order --------------------------------------------------------------

TEST_F(Scan, ProfilesInOrderEachOnItsOwnAps) {
    const std::string a1 = "02:00:00:00:a0:01", a11 = "02:00:00:00:a0:11", a36 = "02:00:00:00:a0:24",
                      b6 = "02:00:00:00:b0:06";
    struct Case {
        const char* what;
        int alpha_band;
        std::vector<std::string> alpha_order;
    };
    const Case cases[] = {
        {"5 GHz first, even the weaker one", WLAN_BAND_AUTO_PREFER_5, {a36, a1, a11}},
        {"2.4 GHz first", WLAN_BAND_AUTO_PREFER_24, {a1, a11, a36}},
        {"strongest first", WLAN_BAND_AUTO_RSSI, {a1, a11, a36}},
        {"2.4 GHz only", WLAN_BAND_24, {a1, a11}},
        {"5 GHz only", WLAN_BAND_5, {a36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_attempts.clear();
        set_profile(0, "alpha", c.alpha_band);
        set_profile(2, "beta", WLAN_BAND_24);
        g_connect_profile = 2;
        StartScanTimer(ctx);
        fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
        EXPECT_EQ(run_scan_timer(), -1) << "connected: not re-armed";
        EXPECT_EQ(g_attempts, (std::vector<Attempt>{{0, 0, c.alpha_order}, {2, 2, {b6}}}));
        EXPECT_EQ(registered_bssid_lists(ctx), 0);
        const std::vector<ClientEvent> events = client_events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], (ClientEvent{kEvState, 1, 0}));
        EXPECT_EQ(events[1], (ClientEvent{kEvSignal, 4, 2})) << "bars of the best RSSI, white";
    }
    // Nobody connects: every enabled profile was tried, the last profile stays active.
    g_attempts.clear();
    g_connect_profile = -1;
    StartScanTimer(ctx);
    fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
    EXPECT_EQ(run_scan_timer(), 1);
    EXPECT_EQ(g_attempts.size(), 2u);
    EXPECT_EQ(ctx->active_profile, 3);
}

// --- a crowd of APs ------------------------------------------------------------------------------

// More APs of other networks than one list from the driver holds, all on radar channel 52
// and listed before the profile's own two: one on radar channel 140, one on channel 6.
class CrowdedScan : public Scan {
  protected:
    static constexpr int kCrowd = 400;
    json air() const override {
        json air = Scan::air();
        json aps = json::array();
        for (int i = 0; i < kCrowd; ++i) {
            char bssid[18];
            snprintf(bssid, sizeof bssid, "02:00:01:00:%02x:%02x", i >> 8 & 0xff, i & 0xff);
            aps.push_back({{"bssid", bssid},
                           {"ssid", "crowd-" + std::to_string(i)},
                           {"channel", 52},
                           {"band", "5"},
                           {"signal", -40}});
        }
        aps.push_back(
            {{"bssid", kOwn5}, {"ssid", "alpha"}, {"channel", 140}, {"band", "5"}, {"signal", -70}});
        aps.push_back({{"bssid", kOwn24}, {"ssid", "alpha"}, {"channel", 6}, {"signal", -60}});
        air["aps"] = aps;
        return air;
    }
    static constexpr const char* kOwn5 = "02:00:00:00:a1:40";
    static constexpr const char* kOwn24 = "02:00:00:00:a0:06";
};

// The sweep's list is cut inside the crowd: the channels whose APs lay past the cut are
// swept again, so the active scans that follow (which probe only channels heard) find the
// profile's APs, in the profile search and when reconnecting over the radar channels.
TEST_F(CrowdedScan, ChannelsPastTheCutAreSweptAgain) {
    struct Case {
        const char* what;
        bool reconnect;
    };
    const Case cases[] = {{"profile search", false}, {"reconnect", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock::advance_ms(60000);  // nothing heard before counts
        g_attempts.clear();
        set_profile(0, "alpha", WLAN_BAND_AUTO_PREFER_5);
        update_profiles_as_needed(ctx);
        ctx->active_profile = 0;
        ctx->oor_active = c.reconnect ? 1 : 0;
        std::memcpy(ctx->current_channels24, ctx->all_channels24, CHANNELS_24);
        std::memcpy(ctx->current_channels5, ctx->all_channels5, CHANNELS_5);
        ctx->current_channels5[52 - 1] = ctx->current_channels5[140 - 1] = 0x91;  // radar channels
        StartScanTimer(ctx);
        fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
        run_scan_timer();
        EXPECT_EQ(g_attempts.size(), 1u);
        if (!g_attempts.empty()) {
            EXPECT_EQ(g_attempts[0].bssids, (std::vector<std::string>{kOwn5, kOwn24}));
        }
        EXPECT_EQ(registered_bssid_lists(ctx), 0);
        client_events();
        ctx->oor_active = 0;
    }
}

// --- out of range ------------------------------------------------------------------------------------

TEST_F(Scan, OutOfRangeThenAFullSearch) {
    ctx->active_profile = 0;
    update_profiles_as_needed(ctx);
    // The channels the lost connection had in force.
    std::memcpy(ctx->current_channels24, ctx->all_channels24, CHANNELS_24);
    StartOORTimer(ctx);
    EXPECT_EQ(ctx->oor_active, 1);
    EXPECT_EQ(ctx->oor_timer.expiry.tv_sec, FakeClock::now.tv_sec + 90);
    FakeClock::advance_ms(30000);
    StartOORTimer(ctx);  // a second loss starts the period again
    EXPECT_EQ(ctx->oor_timer.expiry.tv_sec, FakeClock::now.tv_sec + 90);
    StartScanTimer(ctx);
    fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
    client_events();

    EXPECT_EQ(run_scan_timer(), 0) << "reconnect intervals start at 0";
    EXPECT_EQ(client_events().front(), (ClientEvent{kEvState, 3, 0}));
    ASSERT_EQ(g_attempts.size(), 1u);
    EXPECT_EQ(g_attempts[0].profile, 0);
    // The driver heard of the reconnection attempt before it.
    const std::vector<SimLogEntry> policies = requests({kScanPolicy});
    ASSERT_FALSE(policies.empty());
    EXPECT_EQ(le32(policies.back().in, 0), 8u);

    FakeClock::advance_ms(90000);
    fd_server_remove_timer(ctx->scan_server, &ctx->oor_timer);
    EXPECT_EQ(OORTimerHandler(ctx->scan_server, &ctx->oor_timer), 0);
    EXPECT_EQ(ctx->oor_active, 0);
    EXPECT_EQ(client_events(), (std::vector<ClientEvent>{{kEvProfileSelected, -1, 0}}));
    run_scan_timer();
    EXPECT_EQ(client_events().front(), (ClientEvent{kEvState, 1, 0})) << "a full profile search";

    // Connected or out of range, nobody is told that no profile is selected.
    for (auto [state, oor] : {std::pair{CONN_CONNECTED, 0}, std::pair{CONN_IDLE, 1}}) {
        ctx->connState = state;
        ctx->oor_active = oor;
        report_no_profile(ctx);
        EXPECT_TRUE(client_events().empty());
    }
    ctx->connState = CONN_IDLE;
    StopOORTimer(ctx);
    EXPECT_EQ(ctx->oor_timer.next, &ctx->oor_timer);
}

// --- requests to the thread ---------------------------------------------------------------------------

TEST_F(Scan, ReevaluationLeavesTheNetworkFirst) {
    services.wait_ms[DAL_EVENT_DISASSOCIATION_COMPLETE] = 2000;
    struct Case {
        const char* what;
        int state;
        bool disassociates;
        std::vector<ClientEvent> events;
    };
    const Case cases[] = {
        {"connected",
         CONN_CONNECTED,
         true,
         {{kEvSignal, -1, 3}, {kEvProfileSelected, -1, 0}, {kEvSignal, -1, 3}}},
        {"idle", CONN_IDLE, false, {{kEvProfileSelected, -1, 0}, {kEvSignal, -1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopScanTimer(ctx);
        ctx->connState = c.state;
        mark();
        EXPECT_TRUE(scan_thread_request(ctx, WAKEUP_REEVALUATE));
        EXPECT_EQ(requests({kDisassociate}).size(), c.disassociates ? 1u : 0u);
        EXPECT_EQ(ctx->connState, CONN_IDLE);
        EXPECT_EQ(client_events(), c.events);
        // A new search at once.
        ASSERT_NE(ctx->scan_timer.next, &ctx->scan_timer);
        EXPECT_EQ(ctx->scan_timer.callback, &ScanTimerHandler);
        EXPECT_EQ(compare_timespec(&ctx->scan_timer.expiry, &FakeClock::now), 0);
    }
    EXPECT_FALSE(scan_thread_request(ctx, WAKEUP_SHUT_DOWN));
    EXPECT_TRUE(scan_thread_request(ctx, 99));
}

TEST_F(Scan, RestartKeepsASiteSurveyGoing) {
    StartScanTimer(ctx);
    ctx->sweep_index = 5;
    RestartScanTimer(ctx);
    EXPECT_EQ(ctx->sweep_index, 0u);
    EXPECT_EQ(ctx->scan_timer.callback, &ScanTimerHandler);
    StopScanTimer(ctx);
    ctx->scan_timer.callback = &SiteSurveyTimerHandler;
    fd_server_add_timer(ctx->scan_server, &ctx->scan_timer);
    RestartScanTimer(ctx);
    EXPECT_EQ(ctx->scan_timer.callback, &SiteSurveyTimerHandler);
}

// --- marked channels and the survey's scans ------------------------------------------------------

TEST_F(Scan, MarkedChannelsAreScannedOnceThenCleared) {
    ctx->scan_band = 4;
    mark_channel(ctx, 0, 6);
    mark_channel(ctx, 1, 36);
    mark_channel(ctx, 1, 0);    // outside the band: ignored
    mark_channel(ctx, 0, 15);   // outside the band: ignored
    mark_channel(ctx, 1, 181);  // outside the band: ignored
    EXPECT_EQ(passive_scan_marked_channels(ctx), 0);
    std::vector<std::pair<uint32_t, std::vector<int>>> scans;  // band, channels
    for (const SimLogEntry& e : requests({kStartScan})) {
        std::vector<int> channels;
        for (int k = 0; k < e.in[68]; ++k) channels.push_back(e.in[76 + 24 * k + 22]);
        scans.push_back({le32(e.in, 40), channels});
    }
    EXPECT_EQ(scans, (std::vector<std::pair<uint32_t, std::vector<int>>>{{1, {36}}, {0, {6}}}));
    const uint8_t zeros[CHANNELS_5] = {};
    EXPECT_EQ(std::memcmp(ctx->marked_channels5, zeros, CHANNELS_5), 0);
    EXPECT_EQ(std::memcmp(ctx->marked_channels24, zeros, CHANNELS_24), 0);
}

TEST_F(Scan, StrategyRefusedThroughoutDidNotScan) {
    // The site survey pauses after a sweep that could not scan; a driver that refuses
    // every request must not look like one that scanned.
    set_profile(0, "alpha", WLAN_BAND_AUTO_RSSI);  // both bands: three requests
    update_profiles_as_needed(ctx);
    struct Case {
        const char* what;
        int refusals;
        int result;
    };
    const Case cases[] = {
        {"every request refused", 1000, -5},
        {"one request refused, the others taken", 1, 0},
        {"all taken", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refusals > 0) sim().fail(kStartScan, -5, c.refusals);
        EXPECT_EQ(passive_scan_all_channels(ctx), c.result);
        sim().call({{"cmd", "clear_failures"}});
    }
    EXPECT_EQ(active_scan_all_channels_as_DFS(ctx, nullptr), -1) << "no profile";
}

// The registry holds eight candidate lists: a ninth is refused with its log line and
// freed at once (the leak checker of the sanitizer build sees what is not), and the eight
// go together when an operation is abandoned.
TEST_F(Scan, NinthCandidateListIsRefusedAndNothingLeaks) {
    update_profiles_as_needed(ctx);
    ASSERT_EQ(passive_scan_all_channels(ctx), 0);
    const wlan_profile_t* profile = &ctx->current_profile[0];
    for (int i = 0; i < BSSID_LIST_SLOTS; ++i) ASSERT_NE(GetBSSIDList(ctx, profile), nullptr) << i;
    EXPECT_EQ(registered_bssid_lists(ctx), BSSID_LIST_SLOTS);
    {
        cmdtest::LogCapture log;
        EXPECT_EQ(GetBSSIDList(ctx, profile), nullptr);
        EXPECT_TRUE(log.has("Too many active bssid lists")) << log.text();
    }
    EXPECT_EQ(registered_bssid_lists(ctx), BSSID_LIST_SLOTS);
    free_all_bssid_lists(ctx);
    EXPECT_EQ(registered_bssid_lists(ctx), 0);
    // A place freed is a place taken again.
    bssid_list_t* again = GetBSSIDList(ctx, profile);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(registered_bssid_lists(ctx), 1);
    free_bssid_list(ctx, again);
    EXPECT_EQ(registered_bssid_lists(ctx), 0);
}

// --- the thread itself -----------------------------------------------------------------------------------

std::mutex g_thread_lock;
std::condition_variable g_thread_cond;
int g_thread_calls = 0;
int g_lists_at_second_call = -1;

// First call: a request arrives while the attempt waits for the radio. Second call: the
// new search after the request.
int abandoning_connector(cellard_ctx_t* ctx, wlan_profile_t*, bssid_list_t* list) {
    int call;
    {
        std::lock_guard<std::mutex> g(g_thread_lock);
        call = ++g_thread_calls;
        if (call == 2) g_lists_at_second_call = registered_bssid_lists(ctx);
        g_thread_cond.notify_all();
    }
    if (call == 1) {
        ctx->wakeup_reason = WAKEUP_REEVALUATE;
        // The driver's wait hands back its abandonment; this layer turns it into the
        // restart, which never returns here.
        restart_if_abandoned(ctx, scan_bssid(ctx, list->entries[0]));
        ADD_FAILURE() << "the waiting attempt was not abandoned";
    }
    return 0;
}

TEST_F(Scan, RequestDuringAnAttemptAbandonsItAndFreesItsLists) {
    // The thread makes its own loop.
    fd_server_close(ctx->scan_server);
    ctx->scan_server = nullptr;
    fd_server_set_clock(nullptr);
    services.connector = &abandoning_connector;
    ASSERT_EQ(start_scan_thread(ctx), 0);
    ctx->wakeup_reason = WAKEUP_REEVALUATE;
    wakeup_server(ctx->scan_server);
    pthread_mutex_unlock(&ctx->ctx_mutex);
    {
        std::unique_lock<std::mutex> g(g_thread_lock);
        EXPECT_TRUE(g_thread_cond.wait_for(g, std::chrono::seconds(20), [] { return g_thread_calls >= 2; }));
    }
    pthread_mutex_lock(&ctx->ctx_mutex);
    ctx->wakeup_reason = WAKEUP_SHUT_DOWN;
    wakeup_server(ctx->scan_server);
    pthread_mutex_unlock(&ctx->ctx_mutex);
    pthread_join(ctx->scan_thread, nullptr);
    pthread_mutex_lock(&ctx->ctx_mutex);
    // The abandoned search's list was freed; the new search holds only its own.
    EXPECT_EQ(g_lists_at_second_call, 1);
    EXPECT_EQ(registered_bssid_lists(ctx), 0);
    EXPECT_EQ(ctx->dal, nullptr) << "the thread's last act";
    fd_server_set_clock(&FakeClock::read);
}

}  // namespace
