// Call-state policy, power and QoS operations against the simulated radio: the requests a
// call-state change, a power mode, the QoS set-up, a TSPEC and the classifiers send, byte
// for byte, and the power arithmetic of the beacon timing.
#include "cellard_dal_power.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cellard_callstate.h"
#include "cellard_cmd.h"
#include "cellard_dal_regulatory.h"
#include "cellard_util.h"
#include "radio_fixture.h"

namespace {

using namespace radiotest;

// Lays the words out one after another, four bytes each with the low byte first, as they are
// expected in a driver request.
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws) {
        const Bytes b = le32_bytes(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A private command: its word and payload bytes at their offsets, the rest 0.
Bytes private_command(uint32_t command, std::initializer_list<std::pair<size_t, Bytes>> parts) {
    // The request has a fixed size of 168 bytes. Parts are copied without a bounds check, so
    // offset plus size must stay within it; a part at offset 0 would overwrite the command word.
    Bytes out(168, 0);
    const Bytes c = le32_bytes(command);
    std::copy(c.begin(), c.end(), out.begin());
    for (const auto& [at, b] : parts) std::copy(b.begin(), b.end(), out.begin() + long(at));
    return out;
}

uint32_t le32_at(const Bytes& b, size_t at) {
    // A request that is too short gives a value the tests do not expect, so it shows up as a
    // failed comparison rather than a read past the end.
    if (b.size() < at + 4) return 0xFFFFFFFFu;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

constexpr uint16_t kAllGRates = 0x0FFF;

// Starts each test with an enabled profile 0 as the active one. Several expected requests depend
// on its settings: the band gives the 3 in the scan policy, and automatic scanning lets a row's
// policy through.
class Power : public RadioTest {
  protected:
    void SetUp() override {
        // The base set-up must run first, since the lines below already use ctx.
        RadioTest::SetUp();
        ctx->active_profile = 0;
        wlan_profile_t& p = ctx->current_profile[0];
        p.enabled = 1;
        p.band = WLAN_BAND_AUTO_PREFER_5;
        p.scanMode = WLAN_SCAN_AUTO;
    }
};

// --- power -------------------------------------------------------------------------------------

TEST(PowerArithmetic, BeaconTimingGivesFilterAndListenInterval) {
    struct Case {
        const char* what;
        uint16_t beacon;
        uint8_t dtim;
        bool proxy_arp;
        int mode;
        bool in_call;
        uint32_t filter;
        uint8_t listen, offset;
        uint32_t sleep;
        // The function also writes to the AP record. An announced timing stays as it was, while
        // zeros are replaced by 100 and 1, so later users of the record see usable values.
        uint16_t beacon_after;
        uint8_t dtim_after;
    };
    // With proxy ARP in modes 0 and 1, the listen interval is 999 / (beacon * DTIM), rounded down
    // and held between 1 and 255. 100 * 2 gives 4, 100 * 3 gives 3, 100 * 10 gives 0 and is raised
    // to 1, and 1 * 1 gives 999 and is cut to 255.
    const Case cases[] = {
        {"100 x 2 behind proxy ARP, Auto", 100, 2, true, 0, false, 10, 4, 1, 1, 100, 2},
        {"the same in a call", 100, 2, true, 0, true, 2, 4, 1, 1, 100, 2},
        {"100 x 3, VeryLongDoze", 100, 3, true, 1, false, 8, 3, 1, 1, 100, 3},
        {"LongDoze: no proxy-ARP adjustments", 100, 2, true, 4, false, 30, 1, 0, 0, 100, 2},
        {"ShortDozePlus: offset and sleep, listen interval 1", 100, 2, true, 3, false, 30, 1, 1, 1, 100, 2},
        {"without proxy ARP", 100, 2, false, 0, false, 30, 1, 0, 0, 100, 2},
        {"no beacon timing announced: 100 and 1", 0, 0, false, 0, false, 30, 1, 0, 0, 100, 1},
        {"beacon x DTIM above 999: listen interval stays 1", 100, 10, true, 0, false, 8, 1, 1, 1, 100, 10},
        {"tiny beacon interval: the listen interval fits its byte", 1, 1, true, 0, false, 30, 255, 0, 1, 1,
         1},
        {"longest timing: no filter, no overflow", 65535, 255, true, 1, true, 0, 1, 1, 1, 65535, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A zeroed record per case keeps one case's corrected timing out of the next.
        wlan_ap_info_t ap{};
        ap.beaconInterval = c.beacon;
        ap.dtimPeriod = c.dtim;
        ap.proxyArp = c.proxy_arp ? 1 : 0;
        const power_settings_t s = compute_power_settings(&ap, c.mode, c.in_call);
        EXPECT_EQ(s.beacon_filter, c.filter);
        EXPECT_EQ(s.listen_interval, c.listen);
        EXPECT_EQ(s.listen_offset, c.offset);
        EXPECT_EQ(s.sleep_on_no_unicast, c.sleep);
        EXPECT_EQ(ap.beaconInterval, c.beacon_after);
        EXPECT_EQ(ap.dtimPeriod, c.dtim_after);
    }
}

TEST_F(Power, EachPowerModeReachesTheDriverInOrder) {
    // Both arrays are indexed by the power mode and hold seven entries. A new mode needs an entry
    // in each, or the loop below reads past their ends.
    const uint32_t driver_mode[] = {0, 3, 3, 2, 3, 2, 1};
    const std::pair<uint32_t, uint32_t> pair[] = {{1, 4},  {1, 4},  {1, 19}, {1, 39},
                                                  {1, 19}, {1, 39}, {1, 39}};
    ctx->current_ap->beaconInterval = 100;
    ctx->current_ap->dtimPeriod = 2;
    ctx->current_ap->proxyArp = 1;
    for (int mode = 0; mode < CELLARD_POWER_MODES; ++mode) {
        SCOPED_TRACE(mode);
        ctx->power_mode = mode;
        mark();
        EXPECT_EQ(CellardDAL_setup_power_mode(ctx), 0);
        const std::vector<SimLogEntry> log =
            requests({kBeaconFilter, kPowerMode, kListenInterval, kSleepNoUnicast, kScanPolicy});
        // The order is part of the check, and ending the test on a mismatch protects the fixed
        // indexes log[0] to log[4] below.
        ASSERT_EQ(codes_of(log), (std::vector<uint32_t>{kBeaconFilter, kPowerMode, kListenInterval,
                                                        kSleepNoUnicast, kScanPolicy}));
        // Works on a copy because compute_power_settings may fill in the beacon timing of the
        // record it is given.
        wlan_ap_info_t ap = *ctx->current_ap;
        const power_settings_t s = compute_power_settings(&ap, mode, false);
        EXPECT_EQ(log[0].in, le32_bytes(s.beacon_filter));
        EXPECT_EQ(log[1].in, le32_bytes(driver_mode[mode]));
        EXPECT_EQ(log[2].in, (Bytes{s.listen_interval, s.listen_offset}));
        EXPECT_EQ(log[3].in, le32_bytes(s.sleep_on_no_unicast));
        // The last request is a private command with word 9, followed by the mode's pair at
        // offsets 4 and 8; the remaining bytes must be 0.
        EXPECT_EQ(log[4].in, private_command(9, {{4, words({pair[mode].first, pair[mode].second})}}));
    }
    // The result is that of the sleep setting; the others are not looked at.
    sim().fail(kPowerMode, -4, 1);
    EXPECT_EQ(CellardDAL_setup_power_mode(ctx), 0);
    sim().fail(kSleepNoUnicast, -6, 1);
    EXPECT_EQ(CellardDAL_setup_power_mode(ctx), -6);
    // Mode 7 is the first one past the valid range. It is refused before anything goes to the
    // driver, so no half-applied mode results.
    ctx->power_mode = 7;
    mark();
    EXPECT_EQ(CellardDAL_setup_power_mode(ctx), CELLARD_DAL_BAD_ARGUMENT);
    EXPECT_TRUE(requests().empty());
}

// --- call state ----------------------------------------------------------------------------------

TEST_F(Power, CallStateChangesFollowTheBehaviourTable) {
    ctx->multicast_filter[0][0] = 0x01;
    ctx->multicast_filter[0][5] = 0x11;
    ctx->multicast_filter[1][0] = 0x01;
    ctx->multicast_filter[1][5] = 0x22;
    // The expected request holds the first two filter addresses exactly as they lie in memory, six
    // bytes each.
    Bytes specific(12, 0);
    std::memcpy(specific.data(), ctx->multicast_filter, 12);
    for (uint32_t prev : {0u, 0x01u, 0x0Fu, 0x2Bu, 0x3Fu}) {
        for (uint32_t cur = 0; cur < CALL_STATE_COUNT; ++cur) {
            SCOPED_TRACE("from " + std::to_string(prev) + " to " + std::to_string(cur));
            const call_state_behavior_t& o = call_state_behavior[prev];
            const call_state_behavior_t& n = call_state_behavior[cur];
            // Both states are set again on every pass because the call under test may update them;
            // each pair then stands on its own.
            ctx->prevCallState = prev;
            ctx->call_rtp_status = cur;
            // Puts the timer into the state the old row asks for. Stopping comes first because
            // starting a queued timer changes nothing, and the pass before may have left it
            // running.
            StopVADTimer(ctx);
            if (o.vad_on) StartVADTimer(ctx);
            mark();
            CellardDAL_NewCallState(ctx);
            std::vector<std::pair<uint32_t, Bytes>> expected;
            // Entering or leaving state 0 sends the scan policy even if both rows agree, because
            // its first word changes between 0 and 2. From 0 to 0 it is sent too. Between two
            // other states an equal policy sends nothing.
            if (n.scan_policy != o.scan_policy || prev == 0 || cur == 0) {
                // Scan mode: a call in progress (2) or none (0); the scan type is the row's
                // policy; the profile's band (3).
                expected.push_back(
                    {kScanPolicy,
                     private_command(0, {{4, words({cur != 0 ? 2u : 0u, uint32_t(n.scan_policy), 3})}})});
            }
            if (n.wakeup_timeout != o.wakeup_timeout)
                expected.push_back({kWakeupTimeout, le32_bytes(uint32_t(n.wakeup_timeout))});
            // Changing to the specific mode sends the two addresses; changing to another mode
            // sends 12 zero bytes, which replace them.
            if (n.multicast_mode != o.multicast_mode)
                expected.push_back(
                    {kMulticast, n.multicast_mode == CALL_MULTICAST_SPECIFIC ? specific : Bytes(12, 0)});
            std::vector<std::pair<uint32_t, Bytes>> sent;
            // The three request kinds are read in one list, so their order is compared too: scan
            // policy, wakeup timeout, multicast.
            for (const SimLogEntry& e : requests({kScanPolicy, kWakeupTimeout, kMulticast}))
                sent.push_back({e.code, e.in});
            EXPECT_EQ(sent, expected);
            // A queued timer is linked into a list, and one that points to itself is not queued.
            // This tells whether it runs without waiting for it to expire.
            EXPECT_EQ(ctx->vad_timer.next != &ctx->vad_timer, n.vad_on != 0) << "VAD timer";
        }
    }
    StopVADTimer(ctx);
}

TEST_F(Power, ScanPolicyWords) {
    struct Case {
        const char* what;
        int active;  // profile index or -1
        int scan_mode;
        int force;
        uint32_t call;
        int band;
        // The three results come from separate functions: the scan mode, the scan type for a row
        // whose policy is 1, and the band word.
        int mode, type_of_policy_1, band_value;
    };
    // A call gives mode 2 and wins over continuous scanning, which gives 1 without a call. The
    // type becomes 3 for a single AP or without an active profile. Bands 2 and 4 become 4 under
    // continuous scanning without a call, band 1 stays 1, and band 3 stays 3 during a call even if
    // continuous scanning is forced.
    const Case cases[] = {
        {"automatic scanning without a call", 0, WLAN_SCAN_AUTO, 0, 0, 3, 0, 1, 3},
        {"automatic scanning in a call", 0, WLAN_SCAN_AUTO, 0, CALL_STATE_C, 3, 2, 1, 3},
        {"single AP: no scan, whatever the row", 0, WLAN_SCAN_SINGLE_AP, 0, 0, 3, 0, 3, 3},
        {"continuous scanning without a call: automatic bands become 4", 0, WLAN_SCAN_CONTINUOUS, 0, 0, 2, 1,
         1, 4},
        {"forced continuous scanning, band 4", 0, WLAN_SCAN_AUTO, 1, 0, 4, 1, 1, 4},
        {"forced continuous scanning, single band stays", 0, WLAN_SCAN_AUTO, 1, 0, 1, 1, 1, 1},
        {"forced continuous scanning in a call", 0, WLAN_SCAN_SINGLE_AP, 1, CALL_STATE_C, 3, 2, 3, 3},
        {"no active profile", -1, WLAN_SCAN_AUTO, 0, 0, 3, 0, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->active_profile = c.active;
        ctx->current_profile[0].scanMode = c.scan_mode;
        ctx->current_profile[0].band = c.band;
        ctx->force_continuous_scan = c.force;
        ctx->call_rtp_status = c.call;
        EXPECT_EQ(scan_policy_mode(ctx), c.mode);
        EXPECT_EQ(act_scan_type(ctx, 1), c.type_of_policy_1);
        EXPECT_EQ(scan_policy_band(ctx), c.band_value);
    }
    ctx->active_profile = 0;
    ctx->current_profile[0].scanMode = WLAN_SCAN_AUTO;
    // Policies 0 to 3 pass through unchanged with automatic scanning; values outside that range,
    // here 7 and -1, become 3.
    const std::pair<int, int> kinds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 3}};
    for (auto [kind, code] : kinds) EXPECT_EQ(act_scan_type(ctx, kind), code) << kind;
}

TEST_F(Power, VadTimerPollsTheVoiceCategory) {
    // The test moves time by hand, so expiry times can be compared exactly.
    FakeClock clock;
    fd_timer_t* t = &ctx->vad_timer;
    EXPECT_EQ(StartVADTimer(ctx), 0);
    ASSERT_NE(t->next, t);
    timespec due = FakeClock::now;
    // 20,000,000 ns is 20 ms, the period of the poll.
    const timespec twenty = {0, 20000000};
    advance_timespec(&due, &twenty);
    EXPECT_EQ(compare_timespec(&t->expiry, &due), 0);
    // After 5 ms a restart would move the expiry to 25 ms. It must stay at 20 ms, so repeated
    // starts cannot keep putting the poll off.
    FakeClock::advance_ms(5);
    StartVADTimer(ctx);  // already queued: left alone
    EXPECT_EQ(compare_timespec(&t->expiry, &due), 0);

    mark();
    // The callback queues the timer again itself, so it is taken off the list first and then
    // called by hand.
    StopVADTimer(ctx);
    EXPECT_EQ(vad_timer_callback(ctx->scan_server, t), 1);
    // The next expiry counts from the last one, not from the present: 20 + 20 = 40 ms, where
    // counting from now would give 25 ms. A late callback therefore does not shift the rhythm.
    advance_timespec(&due, &twenty);
    EXPECT_EQ(compare_timespec(&t->expiry, &due), 0);
    const std::vector<SimLogEntry> log = requests({kPollAc});
    ASSERT_EQ(log.size(), 1u);
    // The poll names access category 3, the one the QoS test below sends first, as voice.
    EXPECT_EQ(log[0].in, le32_bytes(3));
    StopVADTimer(ctx);  // stopping a stopped timer changes nothing
    EXPECT_EQ(t->next, t);
}

// --- QoS -----------------------------------------------------------------------------------------

TEST_F(Power, QosParametersPerAccessCategory) {
    for (int uapsd : {0, 1}) {
        SCOPED_TRACE(uapsd);
        ctx->uapsd_in_use = uapsd;
        mark();
        EXPECT_EQ(CellardDAL_SetupQOS_Parameters(ctx, &ctx->current_profile[0]), 0);
        // The two flags are opposites for voice: without U-APSD it uses PS-Poll, with it the
        // U-APSD flag. The other three categories have PS-Poll at 0 in both cases.
        const uint32_t ps_poll = uapsd ? 0 : 1, u = uapsd ? 1 : 0;
        std::vector<Bytes> expected = {words({3, 60, 6, 6, 15, ps_poll, u}),
                                       words({2, 400, 10, 10, 15, 0, u}), words({1, 400, 10, 10, 15, 0, u}),
                                       words({0, 400, 10, 10, 15, 0, u})};
        std::vector<Bytes> sent;
        for (const SimLogEntry& e : requests({kQos})) sent.push_back(e.in);
        EXPECT_EQ(sent, expected);
    }
    // The injected error hits the first of the four requests. The function still returns 0, so its
    // result says nothing about the earlier categories.
    sim().fail(kQos, -3, 1);  // the voice category: not the last call
    EXPECT_EQ(CellardDAL_SetupQOS_Parameters(ctx, &ctx->current_profile[0]), 0);
}

TEST(TspecRate, LowestEligibleRateAboveTheMinimum) {
    struct Case {
        const char* what;
        // Both masks count: the 802.11b case has 5.5 and 11 Mbit/s in the basic rates and is still
        // given 11. The minimum and the result are in bit/s.
        uint16_t optional_rates, basic_rates;
        uint32_t minimum, rate;
    };
    // The choice is the lowest eligible rate that reaches the minimum, so 6 Mbit/s on an 802.11b
    // AP skips 5.5 and gives 11. If the minimum is above all eligible rates, the highest of them
    // is taken: 36 becomes 24. 1, 2 and 54 Mbit/s are not eligible, so an AP with just those
    // returns the minimum itself.
    const Case cases[] = {
        {"802.11g AP, 6 Mbit/s", kAllGRates, 0, 6000000, 6000000},
        {"802.11g AP, 36 Mbit/s: the highest eligible", 0x0F00, 0x00FF, 36000000, 24000000},
        {"802.11g AP, 12 Mbit/s", kAllGRates, 0, 12000000, 12000000},
        {"802.11b AP, 6 Mbit/s", 0x0003, WLAN_RATE_5_5 | WLAN_RATE_11, 6000000, 11000000},
        {"no eligible rate: the minimum", WLAN_RATE_1 | WLAN_RATE_54, WLAN_RATE_2, 9000000, 9000000},
        {"no minimum", kAllGRates, 0, 0, 5500000},
    };
    for (const Case& c : cases) {
        wlan_ap_info_t ap{};
        ap.optionalRates = c.optional_rates;
        ap.basicRates = c.basic_rates;
        EXPECT_EQ(select_tspec_rate(&ap, c.minimum), c.rate) << c.what;
    }
    // Without an AP there are no rates to choose from, and the minimum is passed on unchanged.
    EXPECT_EQ(select_tspec_rate(nullptr, 7000000), 7000000u);
}

TEST_F(Power, TspecCarriesItsClassifiers) {
    ctx->current_ap->optionalRates = kAllGRates;
    ctx->current_profile[0].uMinimumPHYRate = 12000000;
    // The allowance is sent as a fixed-point number with 8192 for 1.0: 1.3 * 8192 = 10649.6, cut
    // to the 10649 expected below.
    ctx->current_profile[0].uSurplusBandwidthAllowance = 1.3f;
    auto classifier = [](uint32_t ours, uint16_t port, int up) {
        rx_classifier_entry_t c{};
        c.our_address = ours;
        c.their_address = 0x0A00000A;
        c.our_port = port;
        c.their_port = 5004;
        c.protocol = 17;
        c.flags = 0x5F;
        c.user_priority = up;
        return c;
    };
    // A classifier element takes 21 bytes. The library's own writer produces the expected bytes,
    // so this test checks which elements are sent and where, not their inner layout.
    auto tclas = [](const rx_classifier_entry_t& c) {
        Bytes b(21, 0);
        WriteTCLASToBuffer(b.data(), &c);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int, rx_classifier_entry_t>> classifiers;  // id, entry
        uint16_t nominal;
        uint32_t mean;
        int uapsd;
        int result;
        std::vector<int> in_request;  // ids whose elements are sent, in order
        // Tells whether the traffic words are filled. Either traffic or a classifier of this
        // priority is enough; with neither, just the priority and the U-APSD word are non-zero.
        bool flag;
    };
    // Elements follow the order of the ids, not the order of the list: 3 is given before 1, but 1
    // is sent first. Id 2 has another priority and id 4 has no address of ours, so both are left
    // out. Six elements end at 38 + 6 * 21 + 3 = 167 of 168 bytes; a seventh would need 188.
    const Case cases[] = {
        {"no classifier and no traffic: only the priority and U-APSD", {}, 0, 0, 1, 0, {}, false},
        {"traffic without a classifier", {}, 200, 80000, 0, 0, {}, true},
        {"two classifiers of the priority; others left out",
         {{3, classifier(0x0100000A, 16384, 6)},
          {1, classifier(0x0200000A, 16386, 6)},
          {2, classifier(0x0300000A, 16388, 5)},
          {4, classifier(0, 16390, 6)}},
         0,
         0,
         0,
         0,
         {1, 3},
         true},
        {"seven classifiers: six fit, the seventh is refused",
         {{0, classifier(0x0100000A, 1, 6)},
          {1, classifier(0x0100000A, 2, 6)},
          {2, classifier(0x0100000A, 3, 6)},
          {3, classifier(0x0100000A, 4, 6)},
          {4, classifier(0x0100000A, 5, 6)},
          {5, classifier(0x0100000A, 6, 6)},
          {6, classifier(0x0100000A, 7, 6)}},
         200,
         80000,
         1,
         WLAN_ERR_INVALID_CLASSIFIER,
         {0, 1, 2, 3, 4, 5},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the slots so that classifiers of the case before do not enter this request.
        std::memset(ctx->rx_classifier, 0, sizeof(ctx->rx_classifier));
        for (const auto& [id, e] : c.classifiers) ctx->rx_classifier[id] = e;
        ctx->aggregate_bandwidth[6].nominalMsduSize = c.nominal;
        ctx->aggregate_bandwidth[6].meanDataRate = c.mean;
        ctx->uapsd_in_use = c.uapsd;
        mark();
        // Too many classifiers give an error, yet a request with those that fit is still sent, as
        // the single log entry below confirms.
        EXPECT_EQ(CellardDAL_UpdateQOS(ctx, 6), c.result);
        Bytes elements;
        for (int id : c.in_request) {
            const Bytes b = tclas(ctx->rx_classifier[id]);
            elements.insert(elements.end(), b.begin(), b.end());
        }
        // Element 44 is the 802.11 TCLAS Processing element, with length 1 and value 1. It follows
        // the last classifier and is left out when there is none.
        if (!c.in_request.empty()) elements.insert(elements.end(), {44, 1, 1});
        const Bytes params = c.flag ? words({6, c.nominal, c.mean, 12000000, 10649, uint32_t(c.uapsd), 0, 0})
                                    : words({6, 0, 0, 0, 0, uint32_t(c.uapsd), 0, 0});
        // The eight parameter words fill offsets 4 to 35. The byte at 37 holds the size of the
        // elements, and these begin at 38.
        const Bytes expected =
            private_command(7, {{4, params}, {36, {6, uint8_t(elements.size())}}, {38, elements}});
        const std::vector<SimLogEntry> log = requests({kScanPolicy});
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].in, expected);
    }
    mark();
    // Priorities run from 0 to 7, so 8 is refused before it can index the tables or reach the
    // driver.
    EXPECT_EQ(CellardDAL_UpdateQOS(ctx, 8), CELLARD_DAL_BAD_ARGUMENT);
    EXPECT_TRUE(requests().empty());
}

// Command 24 while connected: the TSPEC each priority asks of the AP carries the sum of
// its slots, and a slot that moves to another priority stops counting for the one it left.
TEST_F(Power, CallBandwidthReachesTheDriverAsTheAggregateOfEachPriority) {
    ctx->connState = CONN_CONNECTED;
    std::memset(ctx->rx_classifier, 0, sizeof(ctx->rx_classifier));
    auto request = [](int up, uint16_t nominal, uint32_t mean) {
        wlan_bandwidth_params_t b{};
        b.userPriority = up;
        b.nominalMsduFixed = 1;
        b.nominalMsduSize = nominal;
        b.maxMsduSize = nominal;
        b.meanDataRate = mean;
        return b;
    };
    // (priority, nominal size, mean rate) of each TSPEC the driver received, in order.
    auto tspecs = [&] {
        std::vector<std::array<uint32_t, 3>> out;
        // Reads what was sent since the last mark(), so the mark must be set before each step and
        // not once for all.
        for (const SimLogEntry& e : requests({kScanPolicy})) {
            EXPECT_EQ(le32_at(e.in, 0), 7u);  // the TSPEC command
            out.push_back({le32_at(e.in, 4), le32_at(e.in, 8), le32_at(e.in, 12)});
        }
        return out;
    };
    using T = std::vector<std::array<uint32_t, 3>>;
    struct Step {
        const char* what;
        int slot;
        wlan_bandwidth_params_t params;
        T sent;
    };
    // The steps build on each other and cannot be reordered. The aggregate adds the mean rates and
    // takes the smaller size: 80000 + 64000 = 144000 and min(200, 160) = 160. When a slot moves,
    // the priority it leaves is sent before the one it joins. The last step gives 80000 + 32000 =
    // 112000.
    const Step steps[] = {
        {"the first voice slot", 0, request(6, 200, 80000), T{{6, 200, 80000}}},
        {"a second voice slot adds its rate, the smaller size wins", 3, request(6, 160, 64000),
         T{{6, 160, 144000}}},
        {"slot 0 moves to video: voice keeps slot 3 alone", 0, request(5, 200, 80000),
         T{{6, 160, 64000}, {5, 200, 80000}}},
        {"slot 3 moves too: voice asks for nothing", 3, request(5, 160, 64000),
         T{{6, 0, 0}, {5, 160, 144000}}},
        {"a slot that changes within its priority sends that priority alone", 3, request(5, 160, 32000),
         T{{5, 160, 112000}}},
    };
    for (const Step& st : steps) {
        mark();
        EXPECT_EQ(set_call_bandwidth(ctx, st.slot, &st.params), 0) << st.what;
        EXPECT_EQ(tspecs(), st.sent) << st.what;
    }
    // The stored aggregates must match what was last sent, since later TSPECs are built from them.
    EXPECT_EQ(ctx->aggregate_bandwidth[6].meanDataRate, 0u);
    EXPECT_EQ(ctx->aggregate_bandwidth[5].meanDataRate, 112000u);
}

// A classifier the driver's request has no room for is refused, and not kept.
TEST_F(Power, AClassifierThatDoesNotFitIsRefused) {
    ctx->aggregate_bandwidth[6].nominalMsduSize = 200;
    ctx->aggregate_bandwidth[6].meanDataRate = 80000;
    std::memset(ctx->rx_classifier, 0, sizeof(ctx->rx_classifier));
    // Six classifiers fill the request up to 167 of its 168 bytes. The ports differ, so the
    // entries are distinct.
    for (int id = 0; id < 6; ++id)
        EXPECT_EQ(
            cellardCmd_add_rx_classifier(ctx, 0x0100000A, 0x0A00000A, uint16_t(100 + id), 5004, 17, 6, id), 0)
            << id;
    EXPECT_EQ(cellardCmd_add_rx_classifier(ctx, 0x0100000A, 0x0A00000A, 106, 5004, 17, 6, 6),
              WLAN_ERR_INVALID_CLASSIFIER);
    // Zero flags mark the slot as unused. A refused classifier left in place would be counted
    // again by the next TSPEC of this priority, while the six accepted before it must survive.
    EXPECT_EQ(ctx->rx_classifier[6].flags, 0);
    EXPECT_NE(ctx->rx_classifier[5].flags, 0);
}

TEST_F(Power, TspecWithoutActiveProfileCarriesOnlyThePriority) {
    ctx->active_profile = -1;
    // U-APSD and a packet size are set on purpose: without an active profile neither may appear in
    // the result.
    ctx->uapsd_in_use = 1;
    ctx->aggregate_bandwidth[4].nominalMsduSize = 200;
    const tspec_params_t t = build_tspec_params(ctx, 4, true);
    EXPECT_EQ(t.uUserPriority, 4u);
    // The fields are unsigned, so one check of their sum covers all five.
    EXPECT_EQ(
        t.uNominalMSDUsize + t.uMeanDataRate + t.uMinimumPHYRate + t.uSurplusBandwidthAllowance + t.uAPSDFlag,
        0u);
    // A surplus allowance from a client that no count can hold.
    ctx->active_profile = 0;
    // The conversion is limited to what 32 bits can hold: a negative allowance becomes 0 and a
    // huge one 4294967295, because converting such a float directly is undefined in C++. 0.5 *
    // 8192 gives 4096.
    for (auto [surplus, sent] :
         {std::pair{-2.0f, 0u}, std::pair{1e12f, 4294967295u}, std::pair{0.5f, 4096u}}) {
        ctx->current_profile[0].uSurplusBandwidthAllowance = surplus;
        EXPECT_EQ(build_tspec_params(ctx, 4, true).uSurplusBandwidthAllowance, sent) << surplus;
    }
}

// --- classifiers, measurements, TSRS ---------------------------------------------------------------

TEST_F(Power, TxClassifierRecords) {
    tx_classifier_entry_t e{};
    const uint8_t address[4] = {192, 168, 1, 20};
    std::memcpy(&e.address, address, 4);
    e.port = 0x1388;
    e.protocol = 17;
    e.user_priority = 6;
    // The address keeps its byte order in memory, while the port 0x1388 is written low byte first
    // as 0x88, 0x13.
    const Bytes record = {192, 168, 1, 20, 0x88, 0x13, 17, 0, 6, 0, 0, 0};
    mark();
    EXPECT_EQ(CellardDAL_AddTxClassifier(ctx, &e), 0);
    EXPECT_EQ(CellardDAL_RemoveTxClassifier(ctx, &e), 0);  // never accepted: nothing to remove
    // The valid flag is what makes a removal reach the driver. It is not part of the record, so
    // the add and the remove send the same 12 bytes.
    e.flags = TX_CLASSIFIER_VALID;
    EXPECT_EQ(CellardDAL_RemoveTxClassifier(ctx, &e), 0);
    const std::vector<SimLogEntry> log = requests({kTxClassifierAdd, kTxClassifierRemove});
    ASSERT_EQ(codes_of(log), (std::vector<uint32_t>{kTxClassifierAdd, kTxClassifierRemove}));
    EXPECT_EQ(log[0].in, record);
    EXPECT_EQ(log[1].in, record);
    // Unlike the QoS set-up, adding a classifier hands the driver's error to the caller.
    sim().fail(kTxClassifierAdd, -2, 1);
    EXPECT_EQ(CellardDAL_AddTxClassifier(ctx, &e), -2);
}

// A call coming up while connected switches the radio measurements off, and the call
// going down switches them on again (unless option -m keeps them off); a state change
// within the call, or a call while not connected, leaves them alone.
TEST_F(Power, CallUpAndDownSwitchTheMeasurements) {
    struct Case {
        const char* what;
        int conn_state;
        int measurements;                           // option -m: 0
        std::vector<std::pair<int, int>> commands;  // (command 18-23, flag)
        std::vector<uint32_t> sent;                 // the values of the measurement requests, in order
    };
    // In the second case six commands cause just two requests, one at each end of the call. With
    // -m the end of the call still sends a request, but with 0 again. Without a connection nothing
    // is sent.
    const Case cases[] = {
        {"call up, then down", CONN_CONNECTED, 1, {{18, 1}, {18, 0}}, {0, 1}},
        {"call up, voice both ways, then down",
         CONN_CONNECTED,
         1,
         {{18, 1}, {21, 1}, {20, 1}, {18, 0}, {21, 0}, {20, 0}},
         {0, 1}},
        {"with -m the call going down leaves them off", CONN_CONNECTED, 0, {{18, 1}, {18, 0}}, {0, 0}},
        {"a call while not connected", CONN_IDLE, 1, {{18, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has to begin outside a call, or its first command would be a change within a
        // call and send nothing.
        ctx->call_rtp_status = ctx->prevCallState = 0;
        ctx->connState = c.conn_state;
        ctx->radio_measurements = c.measurements;
        mark();
        for (const auto& [command, flag] : c.commands) EXPECT_EQ(set_call_bit(ctx, command, flag), 0);
        std::vector<uint32_t> sent;
        for (const SimLogEntry& e : requests({kMeasurements})) sent.push_back(le32_at(e.in, 0));
        EXPECT_EQ(sent, c.sent);
    }
    ctx->call_rtp_status = ctx->prevCallState = 0;
}

// Command 34: the address is kept and reaches the driver in memory order, and what the
// driver answers is the command's result.
TEST_F(Power, Ipv4AddressReachesTheDriver) {
    struct Case {
        const char* what;
        const char* address;
        int driver_error;  // 0: the driver takes it
        int result;
    };
    const Case cases[] = {
        {"taken", "10.1.2.3", 0, 0},
        {"another, taken", "192.168.20.254", 0, 0},
        {"refused by the driver: kept all the same", "172.16.0.9", -5, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error is armed for one request, so it hits the command under test.
        if (c.driver_error != 0) sim().fail(kScanPolicy, c.driver_error, 1);
        mark();
        const uint32_t address = inet_addr(c.address);
        EXPECT_EQ(set_ipv4_address(ctx, address), c.result);
        // The address is stored even when the driver refuses it, so the context shows what was
        // asked for and the return value shows whether it was taken.
        EXPECT_EQ(ctx->ipV4Address, address);
        Bytes bytes(4);
        std::memcpy(bytes.data(), &address, 4);
        const std::vector<SimLogEntry> log = requests({kScanPolicy});
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].in, private_command(2, {{4, bytes}}));
        // Removes what is left of an injected failure, so a case that did not use it up cannot
        // spoil the next.
        sim().call({{"cmd", "clear_failures"}});
    }
}

TEST_F(Power, MeasurementsAndTsrs) {
    mark();
    ctx->radio_measurements = 1;
    CellardDAL_EnableMeasurements(ctx);
    // With the option set, enabling still sends a request, but its value is 0: the driver is told
    // explicitly that measurements stay off.
    ctx->radio_measurements = 0;  // option -m
    CellardDAL_EnableMeasurements(ctx);
    CellardDAL_DisableMeasurements(ctx);
    CellardDAL_SetTSRS(ctx, 1);
    CellardDAL_SetTSRS(ctx, 0);
    std::vector<std::pair<uint32_t, Bytes>> sent;
    // Both kinds of request are collected in one list, so the comparison covers their order across
    // the two kinds as well as their values.
    for (const SimLogEntry& e : requests({kMeasurements, kTsrs})) sent.push_back({e.code, e.in});
    const std::vector<std::pair<uint32_t, Bytes>> expected = {{kMeasurements, le32_bytes(1)},
                                                              {kMeasurements, le32_bytes(0)},
                                                              {kMeasurements, le32_bytes(0)},
                                                              {kTsrs, le32_bytes(1)},
                                                              {kTsrs, le32_bytes(0)}};
    EXPECT_EQ(sent, expected);
}

}  // namespace
