// The simulated driver in this process, on a manual clock: scans, association rules,
// roaming, queries, registrations, failure injection and the stand-in supplicant.
#include "sim_elements.h"
#include "sim_radio.h"
#include "sim_supplicant.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;
using nlohmann::json;
using tisim::get_le32;

// Most tests here rest on these numbers: a channel takes 2 ms to scan, an association 5 ms, and a
// join that finds nothing fails at 100 ms. Channel 1 has one AP in range and one at -99 that is
// not heard, and channel 6 has a visible and a hidden one. An AP added or moved changes the counts
// expected below.
const json kAir = json::parse(R"({
  "station_mac": "02:00:00:00:00:aa",
  "timing": {"dwell_ms": 2, "assoc_ms": 5, "join_timeout_ms": 100},
  "aps": [
    {"bssid": "02:00:00:00:01:01", "ssid": "open-net", "channel": 1, "signal": -50, "country": "US"},
    {"bssid": "02:00:00:00:01:02", "ssid": "open-net", "channel": 6, "signal": -70},
    {"bssid": "02:00:00:00:01:03", "ssid": "psk-net", "channel": 36, "security": "wpa2-psk", "signal": -55},
    {"bssid": "02:00:00:00:01:04", "ssid": "wep-net", "channel": 11, "security": "wep", "signal": -60},
    {"bssid": "02:00:00:00:01:05", "ssid": "hidden-net", "channel": 6, "hidden": true, "signal": -65},
    {"bssid": "02:00:00:00:01:06", "ssid": "far-net", "channel": 1, "signal": -99}
  ]})");

// List requests pass a buffer in as well as out, so the input is as large as the answer allowed
// for.
const Bytes kListBuffer(40000, 0);

// (BSSID, SSID) of every entry of a list.
std::vector<std::pair<std::string, std::string>> entries(const Bytes& list) {
    std::vector<std::pair<std::string, std::string>> out;
    // A list starts with a four-byte count; anything shorter, such as the output of a refused
    // request, reads as no entries.
    if (list.size() < 4) return out;
    size_t at = 4;
    // The 118 bytes are the fixed part of an entry. Checking that they fit before reading means a
    // cut-off list ends the loop instead of reading past its end.
    for (uint32_t i = 0; i < get_le32(list.data()) && at + 118 <= list.size(); ++i) {
        Mac m;
        std::copy_n(&list[at + 4], 6, m.begin());
        out.emplace_back(tisim::format_mac(m),
                         std::string(&list[at + 18], &list[at + 18] + get_le32(&list[at + 14])));
        // Entries vary in size because of the elements that follow the fixed part, so the step is
        // the length each entry states in its first word.
        at += get_le32(&list[at]);
    }
    return out;
}

std::string link_bssid(const Harness& h) {
    // With no AP in use the link is null, and the empty string returned then matches the "" that
    // the case tables use for no link.
    json s = h.radio.state_json();
    return s["link"].is_null() ? "" : s["link"]["bssid"].get<std::string>();
}

TEST(SimScan, FindsWhatIsHeardOnTheScannedChannels) {
    using E = std::vector<std::pair<std::string, std::string>>;
    // The scan fields are active or passive, band, SSID, channels, and BSSIDs given for the
    // channels. The expected entries are compared in order, not as a set.
    struct Case {
        const char* what;
        ScanSpec scan;
        E want;
    } cases[] = {
        {"passive 2.4 GHz: every beacon, the hidden one without its SSID, not the AP out of range",
         {false, 0, "", {1, 6, 11}, {}},
         {{"02:00:00:00:01:01", "open-net"},
          {"02:00:00:00:01:02", "open-net"},
          {"02:00:00:00:01:04", "wep-net"},
          {"02:00:00:00:01:05", ""}}},
        {"active for an SSID: only its APs answer",
         {true, 0, "open-net", {1, 6}, {}},
         {{"02:00:00:00:01:01", "open-net"}, {"02:00:00:00:01:02", "open-net"}}},
        {"active for the hidden SSID: the answer names it",
         {true, 0, "hidden-net", {6}, {}},
         {{"02:00:00:00:01:05", "hidden-net"}}},
        {"passive 5 GHz", {false, 1, "", {36, 40}, {}}, {{"02:00:00:00:01:03", "psk-net"}}},
        {"a channel entry naming one BSSID",
         {false, 0, "", {6}, {mac("02:00:00:00:01:02")}},
         {{"02:00:00:00:01:02", "open-net"}}},
        {"a channel of the other band finds nothing", {false, 1, "", {1}, {}}, {}},
    };
    for (const auto& c : cases) {
        // A new driver for each case, since the site table outlives a scan and would carry one
        // case's finds into the next.
        Harness h(kAir);
        h.register_events({4});
        ASSERT_EQ(h.set(kStartScan, scan_request(c.scan)), 0) << c.what;
        // Each channel takes 2 ms, so three channels end at 6: nothing may be reported at 5, and
        // the last millisecond brings the event.
        h.advance(2 * c.scan.channels.size() - 1);
        EXPECT_TRUE(h.events.empty()) << c.what << ": the dwell is not over";
        h.advance(1);
        // A scan that finds nothing still ends in one event of type 4, with a count of 0 in its
        // first word.
        ASSERT_EQ(h.types(), std::vector<uint32_t>{4}) << c.what;
        EXPECT_EQ(get_le32(h.events[0].data.data()), c.want.size()) << c.what;
        EXPECT_EQ(entries(h.request(kGetFullList, kListBuffer, 40000).out), c.want) << c.what;
    }
}

// A start while a scan runs is refused, but after a stop the same request is accepted at once.
TEST(SimScan, OneScanAtATimeAndStopEndsIt) {
    Harness h(kAir);
    h.register_events({4});
    Bytes req = scan_request({false, 0, "", {1}, {}});
    EXPECT_EQ(h.set(kStartScan, req), 0);
    EXPECT_EQ(h.set(kStartScan, req), tisim::kRefused);
    EXPECT_EQ(h.set(kStopScan, {}), 0);
    // Far longer than the 2 ms dwell, so a stopped scan that still reported its end would be
    // caught here.
    h.advance(50);
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.set(kStartScan, req), 0);
    h.advance(2);
    EXPECT_EQ(h.types(), std::vector<uint32_t>{4});
}

// The first scan of channel 1 lists one AP. Its signal then falls to -99, and the second scan of
// the same channel must remove the old entry instead of keeping it.
TEST(SimScan, ApGoneOutOfRangeLeavesTheSiteTable) {
    Harness h(kAir);
    Bytes req = scan_request({false, 0, "", {1}, {}});
    h.set(kStartScan, req);
    h.advance(2);
    ASSERT_EQ(entries(h.request(kGetFullList, kListBuffer, 40000).out).size(), 1u);
    h.radio.update_ap(mac("02:00:00:00:01:01"), {{"signal", -99}});
    h.set(kStartScan, req);
    h.advance(2);
    EXPECT_TRUE(entries(h.request(kGetFullList, kListBuffer, 40000).out).empty());
}

TEST(SimAssociation, OutcomeFollowsTheApAndTheSettings) {
    // A success is due after assoc_ms, 5, and a failure only after join_timeout_ms, 100. A join
    // that cannot work is therefore not reported early, whatever the cause.
    struct Case {
        const char* what;
        const char* ssid;
        uint32_t auth, encryption;
        const char* bssid;  // given by the manager, or null
        std::vector<uint32_t> want;
        const char* linked;  // the AP in use afterwards, "" none
        uint64_t after;      // when the outcome is there
    } cases[] = {
        {"open network, strongest AP", "open-net", 0, 1, nullptr, {0, 24, 23}, "02:00:00:00:01:01", 5},
        {"the manager's BSSID picks the AP",
         "open-net",
         0,
         1,
         "02:00:00:00:01:02",
         {0, 24, 23},
         "02:00:00:00:01:02",
         5},
        {"shared-key WEP", "wep-net", 1, 0, nullptr, {0, 24, 23}, "02:00:00:00:01:04", 5},
        {"WPA2-PSK is associated and waits for its keys",
         "psk-net",
         7,
         6,
         nullptr,
         {0},
         "02:00:00:00:01:03",
         5},
        {"the hidden SSID joins by name", "hidden-net", 0, 1, nullptr, {0, 24, 23}, "02:00:00:00:01:05", 5},
        {"settings the AP does not take", "psk-net", 0, 1, nullptr, {1}, "", 100},
        {"a pairwise cipher the AP lacks", "psk-net", 7, 4, nullptr, {1}, "", 100},
        {"an SSID nobody serves", "nobody", 0, 1, nullptr, {1}, "", 100},
        {"an AP out of range", "far-net", 0, 1, nullptr, {1}, "", 100},
        {"a BSSID without that SSID", "open-net", 0, 1, "02:00:00:00:01:04", {1}, "", 100},
    };
    for (const auto& c : cases) {
        Harness h(kAir);
        h.register_events(kAllEvents);
        // The BSSID is set ahead of the join so that it is in force when an AP is chosen. For
        // open-net it picks the AP at -70 over the stronger one at -50.
        if (c.bssid) {
            Mac m = mac(c.bssid);
            h.set(kSetBssid, Bytes(m.begin(), m.end()));
        }
        h.join(c.ssid, c.auth, c.encryption);
        // Stops one millisecond short, so each outcome is pinned to its exact time: 4 then 5 for a
        // success, 99 then 100 for a timeout.
        h.advance(c.after - 1);
        EXPECT_TRUE(h.events.empty()) << c.what << ": too early";
        h.advance(1);
        EXPECT_EQ(h.types(), c.want) << c.what;
        EXPECT_EQ(link_bssid(h), c.linked) << c.what;
        if (c.want == std::vector<uint32_t>{1}) {
            EXPECT_EQ(get_le32(h.events[0].data.data()), tisim::kReasonJoinTimeout);
        }
    }
}

TEST(SimAssociation, PairwiseKeyOpensTheWpaPort) {
    Harness h(kAir);
    h.register_events(kAllEvents);
    h.join("psk-net", 7, 6);
    h.advance(5);
    // Only the association is reported so far; types 24 and 23 are held back until a pairwise key
    // arrives. Taking the list also empties it for the checks that follow.
    ASSERT_EQ(h.take_types(), std::vector<uint32_t>{0});
    Mac ap = mac("02:00:00:00:01:03");
    EXPECT_EQ(h.set(kAddKey, Bytes(20, 0)), tisim::kRefused);  // shorter than a key record
    Bytes bad = key_record(0xE0000000, ap, Bytes(16, 1));
    // The record carries 16 key bytes, and overwriting the low byte of its length field makes it
    // claim 40.
    bad[8] = 40;  // key length beyond the record
    EXPECT_EQ(h.set(kAddKey, bad), tisim::kRefused);
    // The group key is accepted while the port is closed, but it is addressed to broadcast and so
    // does not count as the pairwise key.
    EXPECT_EQ(h.set(kAddKey, key_record(0x20000001, tisim::kBroadcastMac, Bytes(32, 0x22))), 0);
    EXPECT_TRUE(h.events.empty()) << "a group key does not open the port";
    EXPECT_EQ(h.set(kAddKey, key_record(0xE0000000, ap, Bytes(16, 0x11))), 0);
    EXPECT_EQ(h.take_types(), (std::vector<uint32_t>{24, 23}));
    json keys = h.radio.keys_json()["keys"];
    // The two refused records left nothing behind, so the list holds the group key first and the
    // pairwise key second.
    ASSERT_EQ(keys.size(), 2u);
    // Sixteen bytes of 0x11 are 32 characters of '1' in hex.
    EXPECT_EQ(keys[1]["key"], std::string(32, '1'));
    EXPECT_EQ(keys[1]["bssid"], "02:00:00:00:01:03");
    // A second pairwise key for the same AP replaces the first.
    h.set(kAddKey, key_record(0xE0000000, ap, Bytes(16, 0x33)));
    EXPECT_EQ(h.radio.keys_json()["keys"].size(), 2u);
    Bytes remove = u32(16);
    Bytes idx = u32(0xE0000000);
    remove.insert(remove.end(), idx.begin(), idx.end());
    remove.insert(remove.end(), ap.begin(), ap.end());
    // The index and BSSID together name the pairwise key, so the group key stays and the count
    // falls from 2 to 1.
    EXPECT_EQ(h.set(kRemoveKey, remove), 0);
    EXPECT_EQ(h.radio.keys_json()["keys"].size(), 1u);
}

// WEP keys can be stored with no AP in use. The top bit of the index marks the key for sending and
// the low part is the slot, so 0x80000001 reads back as slot 1 with tx set. Index 4 is refused, as
// WEP has four slots, 0 to 3.
TEST(SimAssociation, StaticWepKeysAreKept) {
    Harness h(kAir);
    EXPECT_EQ(h.set(kAddWepKey, wep_record(0x80000001, {1, 2, 3, 4, 5})), 0);
    EXPECT_EQ(h.set(kAddWepKey, wep_record(4, {1, 2, 3, 4, 5})), tisim::kRefused);
    json wep = h.radio.keys_json()["wep"];
    ASSERT_EQ(wep.size(), 1u);
    EXPECT_EQ(wep[0]["slot"], 1);
    EXPECT_EQ(wep[0]["tx"], true);
    EXPECT_EQ(wep[0]["key"], "0102030405");
}

TEST(SimAssociation, DisassociationIsAlwaysAnswered) {
    // The times fall on either side of the 5 ms association: 2 is still joining, 10 is associated.
    struct Case {
        const char* what;
        uint64_t before;  // time between the join and the disassociation; none: no join
        bool join;
    } cases[] = {{"idle", 0, false}, {"while joining", 2, true}, {"while associated", 10, true}};
    for (const auto& c : cases) {
        Harness h(kAir);
        h.register_events(kAllEvents);
        if (c.join) h.join("open-net");
        h.advance(c.before);
        // Drops the events of the join itself, so that exactly one event has to come from the
        // disassociation.
        h.events.clear();
        EXPECT_EQ(h.set(kDisassociate, {}), 0);
        // Runs past the 100 ms join timeout: a join that was left pending would add a second event
        // here.
        h.advance(200);
        EXPECT_EQ(h.types(), std::vector<uint32_t>{1}) << c.what;
        EXPECT_EQ(get_le32(h.events[0].data.data()), tisim::kReasonLeaving);
        EXPECT_EQ(link_bssid(h), "") << c.what;
        EXPECT_EQ(h.request(kGetBssid, {}, 6).result, tisim::kRefused) << c.what;
    }
}

TEST(SimAssociation, NewSsidLeavesTheNetworkInUseFirst) {
    Harness h(kAir);
    h.register_events(kAllEvents);
    h.join("open-net");
    h.advance(5);
    h.events.clear();
    h.join("wep-net", 0, 0);
    // The old link is given up as soon as the new SSID is set, before the clock moves; the new
    // association takes its usual 5 ms after that.
    EXPECT_EQ(h.take_types(), std::vector<uint32_t>{1});
    h.advance(5);
    EXPECT_EQ(h.take_types(), (std::vector<uint32_t>{0, 24, 23}));
    EXPECT_EQ(link_bssid(h), "02:00:00:00:01:04");
}

// Two APs share one SSID. The first starts at -50 and changes to a_step at time 500, while the
// second stays at b_level. Roaming needs a level below -75 and another AP better by 6 dB.
json roam_air(int b_level, int a_step) {
    return {{"timing", {{"assoc_ms", 5}, {"roam_threshold_dbm", -75}, {"roam_hysteresis_db", 6}}},
            {"aps",
             {{{"bssid", "02:00:00:00:02:0a"},
               {"ssid", "roam"},
               {"channel", 1},
               {"signal", -50},
               {"schedule", {{500, a_step}}}},
              {{"bssid", "02:00:00:00:02:0b"}, {"ssid", "roam"}, {"channel", 6}, {"signal", b_level}}}}};
}

TEST(SimRoaming, SignalScheduleDrivesTheDriver) {
    // With the first AP at -80, a second at -60 is 20 dB better and wins, but one at -78 is only 2
    // dB better and the station stays. Once the first is lost at -100, any AP still heard will do,
    // even at -90.
    struct Case {
        const char* what;
        int b_level, a_step;
        std::vector<uint32_t> want;
        const char* linked;
        int bars;  // of the new-level event, -1 none
    } cases[] = {
        {"below the threshold with a better AP: roam", -60, -80, {0, 16, 24, 23, 20}, "02:00:00:00:02:0b", 3},
        {"below the threshold, nothing better by the hysteresis: new level",
         -78,
         -80,
         {20},
         "02:00:00:00:02:0a",
         1},
        {"above the threshold: new level only", -60, -65, {20}, "02:00:00:00:02:0a", 2},
        {"same bars: nothing", -60, -45, {}, "02:00:00:00:02:0a", -1},
        {"lost with a weak AP still heard: roam", -90, -100, {0, 16, 24, 23, 20}, "02:00:00:00:02:0b", 0},
        {"lost with nothing heard: disassociated", -100, -100, {1}, "", -1},
    };
    for (const auto& c : cases) {
        Harness h(roam_air(c.b_level, c.a_step));
        h.register_events(kAllEvents);
        h.join("roam");
        h.advance(5);
        // The first AP must win the join at -50, as each case describes what happens when it
        // fades.
        ASSERT_EQ(link_bssid(h), "02:00:00:00:02:0a") << c.what;
        h.events.clear();
        // The join took 5, so this reaches 499, one millisecond before the scheduled change at
        // 500.
        h.advance(494);
        EXPECT_TRUE(h.events.empty()) << c.what;
        h.advance(1);
        EXPECT_EQ(h.types(), c.want) << c.what;
        EXPECT_EQ(link_bssid(h), c.linked) << c.what;
        if (c.bars >= 0) {
            // The new-level event comes last in each expected list, and its first byte is the
            // number of bars.
            EXPECT_EQ(h.events.back().data[0], c.bars) << c.what;
        }
        if (c.want == std::vector<uint32_t>{1}) {
            EXPECT_EQ(get_le32(h.events[0].data.data()), tisim::kReasonLinkLost);
        }
    }
}

// A command word, then its parameters, filled with zeros to the fixed 168 bytes of a policy
// request.
Bytes policy(uint32_t command, const Bytes& payload = {}) {
    Bytes b = u32(command);
    b.insert(b.end(), payload.begin(), payload.end());
    b.resize(168, 0);
    return b;
}

// The trigger skips the threshold and hysteresis rules: the station leaves an AP at -50 for one at
// -70, because that is the best of the others. The move is complete when the request returns,
// without the clock advancing.
TEST(SimRoaming, RoamTriggerMovesToTheBestOtherAp) {
    Harness h(roam_air(-70, -50));
    h.register_events(kAllEvents);
    h.join("roam");
    h.advance(5);
    h.events.clear();
    EXPECT_EQ(h.set(kScanPolicy, policy(5, u32(1))), 0);
    EXPECT_EQ(link_bssid(h), "02:00:00:00:02:0b");
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{0, 16, 24, 23, 20}));
}

// Builds eight words and two bytes behind command 7. The value of up is sent twice, as the first
// word and again as a byte after the words.
Bytes tspec_command(uint8_t up, uint32_t nominal, uint32_t mean) {
    Bytes p;
    for (uint32_t w : {uint32_t(up), nominal, mean, 6000000u, 8192u, 0u, 0u, 0u}) {
        Bytes x = u32(w);
        p.insert(p.end(), x.begin(), x.end());
    }
    p.push_back(up);
    p.push_back(0);
    return policy(7, p);
}

TEST(SimTspec, AnsweredAsTheApDoes) {
    struct Case {
        const char* answer;
        uint32_t nominal, mean;
        std::vector<uint32_t> want;
    } cases[] = {
        {"accept", 200, 80000, {21}},
        {"refuse", 200, 80000, {22}},
        {"silent", 200, 80000, {}},
        {"accept", 0, 0, {}},  // nothing asked for
    };
    for (const auto& c : cases) {
        json air = kAir;
        // Only the first AP gets the answer under test; it is the one that open-net joins, being
        // the stronger.
        air["aps"][0]["tspec"] = c.answer;
        Harness h(air);
        h.register_events(kAllEvents);
        // Without an AP in use the request still succeeds but brings no event, so the same request
        // is sent again after the join.
        EXPECT_EQ(h.set(kScanPolicy, tspec_command(6, c.nominal, c.mean)), 0);
        EXPECT_TRUE(h.events.empty()) << "not associated";
        h.join("open-net");
        h.advance(5);
        h.events.clear();
        EXPECT_EQ(h.set(kScanPolicy, tspec_command(6, c.nominal, c.mean)), 0);
        EXPECT_EQ(h.types(), c.want) << c.answer;
        if (!c.want.empty()) {
            // The event starts with the up value of the request, which ties the answer to what was
            // asked.
            EXPECT_EQ(h.events[0].data[0], 6);
        }
    }
    Harness h(kAir);
    // Here the command word is sent alone, without the zero filling that policy() adds.
    EXPECT_EQ(h.set(kScanPolicy, u32(7)), tisim::kRefused) << "a TSPEC command without its parameters";
}

TEST(SimQueries, AnswersAboutTheApInUseOnlyWhileThereIsOne) {
    Harness h(kAir);
    const uint32_t linked_only[] = {kGetBssid, kGetSsid, kGetRssi, kPrimaryInfo, kGetAssocInfo};
    for (uint32_t code : linked_only) {
        // This request states the room it offers in its first input word, so it is given a valid
        // one; the refusal then has no other cause than the lack of an AP.
        Bytes in = code == kPrimaryInfo ? u32(1155) : Bytes{};
        EXPECT_EQ(h.request(code, in, 1155).result, tisim::kRefused) << std::hex << code;
    }
    h.join("open-net");
    h.advance(5);
    EXPECT_EQ(h.request(kGetBssid, {}, 6).out, (Bytes{2, 0, 0, 0, 1, 1}));
    EXPECT_EQ(h.request(kGetSsid, {}, 36).out, ssid_record("open-net"));
    EXPECT_EQ(int32_t(get_le32(h.request(kGetRssi, {}, 4).out.data())), -50);

    Bytes in(1155, 0);
    tisim::put_le32(in.data(), 1155);
    Bytes e = h.request(kPrimaryInfo, in, 1155).out;
    const tisim::AccessPoint& ap = *h.radio.air().find(mac("02:00:00:00:01:01"));
    Bytes elements = ap.element_data(true);
    // The entry is the 118 fixed bytes, 12 more, and then the elements, which is why they are
    // compared from offset 130 on.
    ASSERT_EQ(e.size(), 118 + 12 + elements.size());
    EXPECT_EQ(get_le32(&e[0]), e.size());
    EXPECT_EQ(Bytes(&e[4], &e[10]), (Bytes{2, 0, 0, 0, 1, 1}));
    EXPECT_EQ(int32_t(get_le32(&e[54])), -50);
    EXPECT_EQ(get_le32(&e[66]), 100u);
    // The frequency is in kHz: channel 1 is centred on 2412 MHz.
    EXPECT_EQ(get_le32(&e[74]), 2412000u);
    EXPECT_EQ(Bytes(e.begin() + 130, e.end()), elements);
    tisim::put_le32(in.data(), 100);  // a caller offering less room is told what it needs
    tisim::Reply small = h.request(kPrimaryInfo, in, 1155);
    // The offer of 100 is less than the entry needs, even though the output buffer itself is large
    // enough. The first output word then holds the size to ask for.
    EXPECT_EQ(small.result, tisim::kResultTooLong);
    EXPECT_EQ(get_le32(small.out.data()), e.size());

    EXPECT_EQ(h.request(kGetMac, {}, 6).out, (Bytes{2, 0, 0, 0, 0, 0xaa}));
    EXPECT_EQ(h.request(kGetTxPower, {}, 1).out, Bytes{17});
    Bytes version = h.request(kGetVersion, {}, 28).out;
    EXPECT_EQ(Bytes(version.begin() + 4, version.begin() + 12), (Bytes{4, 5, 0, 12, 5, 1, 2, 3}));
    struct Stat {
        uint32_t code;
        uint32_t size;
        tisim::StatRecord rec;
    } stats[] = {{kGetStatistics, 316, tisim::StatRecord::kReceive},
                 {kGetTxStatistics, 464, tisim::StatRecord::kTransmit},
                 {kGetRoamStats, 60, tisim::StatRecord::kRoam}};
    for (const auto& s : stats) {
        Bytes b = h.request(s.code, {}, s.size).out;
        ASSERT_EQ(b.size(), s.size);
        // Checks the last word of each record, for example the one at offset 312 of the 316 bytes,
        // so a record filled only at its start would fail.
        EXPECT_EQ(get_le32(&b[s.size - 4]), tisim::stat_word(s.rec, s.size - 4));
    }
}

TEST(SimQueries, AssociationInformationCarriesTheStationsSecurityElement) {
    Harness h(kAir);
    h.join("psk-net", 7, 6);
    h.advance(5);
    Bytes info = h.request(kGetAssocInfo, Bytes(10000, 0), 10000).out;
    ASSERT_GE(info.size(), 44u);
    // The length and the offset of the station's elements stand in the fixed part. Their sum is
    // checked against the answer's size before the bytes are viewed.
    uint32_t req_len = get_le32(&info[18]), req_at = get_le32(&info[22]);
    ASSERT_LE(req_at + req_len, info.size());
    std::vector<tisim::ElementView> v;
    ASSERT_TRUE(tisim::walk_elements(ByteView(&info[req_at], req_len), v));
    std::string rsn;
    for (const auto& e : v)
        if (e.id == 48) rsn = tisim::to_hex(e.body);
    // Element 48 is the RSN element of 802.11. Its content must agree with the settings 7 and 6
    // used for the join, so a change to how they are mapped shows here.
    EXPECT_EQ(rsn, "0100000fac040100000fac040100000fac020000");
    // A second block of elements follows directly after the first: its offset is at 40, its length
    // at 36, and it may not be empty.
    EXPECT_EQ(get_le32(&info[40]), req_at + req_len);
    EXPECT_GT(get_le32(&info[36]), 0u);
}

TEST(SimLists, AlwaysCarryTheApInUse) {
    Harness h(kAir);
    h.join("open-net");
    h.advance(5);
    EXPECT_EQ(entries(h.request(kGetFullList, kListBuffer, 40000).out).size(), 1u) << "without any scan";
    h.set(kStartScan, scan_request({false, 0, "", {6}, {}}));
    h.advance(2);
    // The AP in use is on channel 1, which was not scanned. It is listed beside the visible and
    // the hidden AP of channel 6, making three.
    EXPECT_EQ(entries(h.request(kGetList, kListBuffer, 40000).out).size(), 3u);
    EXPECT_EQ(h.set(kScanPolicy, policy(3)), 0);  // clear the site table
    auto after = entries(h.request(kGetFullList, kListBuffer, 40000).out);
    // Clearing the table drops the two scanned APs but leaves the link alone, so its AP is still
    // listed.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].first, "02:00:00:00:01:01");
    // A room of 100 cannot hold even the fixed part of one entry, so the answer is the size needed
    // and not a shortened list.
    tisim::Reply small = h.request(kGetFullList, Bytes(100, 0), 100);
    EXPECT_EQ(small.result, tisim::kResultTooLong);
    EXPECT_GT(get_le32(small.out.data()), 100u);
}

TEST(SimRegistrations, EveryRegistrationOfATypeGetsTheEvent) {
    Harness h(kAir);
    // The same client registers type 4 twice on purpose: each registration has its own handle and
    // gets its own copy of the event.
    auto a = h.register_events({4, 4, 0}, 100);
    auto b = h.register_events({4}, 200);
    std::set<uint32_t> handles(a.begin(), a.end());
    handles.insert(b.begin(), b.end());
    EXPECT_EQ(handles.size(), 4u) << "handles are unique across clients";
    h.set(kStartScan, scan_request({false, 0, "", {1}, {}}));
    h.advance(2);
    // Three registrations of type 4 give three events, in the order of registration; the one of
    // type 0 gets nothing from a scan.
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[0].pid, 100);
    EXPECT_EQ(h.events[0].handle, a[0]);
    EXPECT_EQ(h.events[1].handle, a[1]);
    EXPECT_EQ(h.events[2].pid, 200);
    EXPECT_EQ(h.set(tisim::kCodeUnregisterEvent, u32(a[1])), 0);
    EXPECT_EQ(h.set(tisim::kCodeUnregisterEvent, u32(a[1])), tisim::kRefused) << "unknown handle";
    // The result is the number of registrations reached: two of type 4 remain, and naming client
    // 200 narrows that to one.
    EXPECT_EQ(h.radio.deliver(4, {}), 2);
    EXPECT_EQ(h.radio.deliver(4, {}, 200), 1);
    EXPECT_EQ(h.request(tisim::kCodeRegisterEvent, event_record(4, 100), 8).result, tisim::kRefused)
        << "no room for the handle";
}

TEST(SimRequests, DriverSettingsReadBack) {
    // The value set is a whole 101-byte element with its id first and the text from offset 2;
    // reading it back returns just the three characters.
    Bytes country(101, 0);
    country[0] = 7;
    country[2] = 'U', country[3] = 'S', country[4] = ' ';
    struct Case {
        const char* what;
        uint32_t set_code;
        Bytes value;
        uint32_t get_code;
        uint32_t out_len;
        Bytes want;
    } cases[] = {
        {"BSS type", kSetBssType, u32(0), kGetBssType, 4, u32(0)},
        {"authentication mode", kSetAuth, u32(7), kGetAuth, 4, u32(7)},
        {"one code for set and get", kSet223C04, u32(5), kSet223C04, 4, u32(5)},
        {"country string of the 2.4 GHz element", kSetCountry24, country, kGetCountry24, 3, {'U', 'S', ' '}},
        {"listen interval and offset", 0x223058, {3, 1}, 0x22305C, 2, {3, 1}},
    };
    for (const auto& c : cases) {
        // Each pair is tried on a new driver, so a value read back can only come from the set
        // before it.
        Harness h(kAir);
        EXPECT_EQ(h.set(c.set_code, c.value), 0) << c.what;
        EXPECT_EQ(h.request(c.get_code, {}, c.out_len).out, c.want) << c.what;
    }
    Harness h(kAir);
    EXPECT_EQ(h.request(kGetBssType, {}, 4).out, u32(1)) << "an infrastructure station until told otherwise";
    EXPECT_EQ(h.set(0x229999, u32(1)), tisim::kRefused) << "unknown code";
    EXPECT_EQ(h.set(kSetBssid, Bytes(5, 0)), tisim::kRefused) << "short input";
    // The full record has 316 bytes; a caller asking for 8 gets its first 8, not an error.
    EXPECT_EQ(h.request(kGetStatistics, {}, 8).out.size(), 8u) << "never more than asked";
    // The same code is accepted from the driver socket, so the refusal depends on the source given
    // in the last argument.
    EXPECT_EQ(h.request(kGetStatistics, {}, 0, 100, tisim::Source::kConfig).result, tisim::kRefused)
        << "a configuration datagram carries only supplicant settings";
}

TEST(SimRequests, FailureInjectionAndTheLog) {
    Harness h(kAir);
    // The arguments are the code, the result and how many requests fail. The third start succeeds,
    // which also shows that the two failed ones started no scan, since a second start during a
    // scan is refused.
    h.radio.fail_next(kStartScan, -5, 2);
    Bytes req = scan_request({true, 0, "open-net", {1}, {}});
    EXPECT_EQ(h.request(kStartScan, req, 0, 321).result, -5);
    EXPECT_EQ(h.request(kStartScan, req, 0, 321).result, -5);
    EXPECT_EQ(h.request(kStartScan, req, 0, 321).result, 0);
    // A count of -1 does not run out: the failures go on until clear_failures.
    h.radio.fail_next(kGetMac, -1, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.request(kGetMac, {}, 6).result, -1);
    h.radio.clear_failures();
    EXPECT_EQ(h.request(kGetMac, {}, 6).result, 0);
    const auto& log = h.radio.log();
    // Three scans, three failed kGetMac requests and one that worked: failed requests are logged
    // like the others.
    ASSERT_EQ(log.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].code, kStartScan);
        EXPECT_EQ(log[i].pid, 321);
        EXPECT_EQ(log[i].in_len, 460u);
        EXPECT_EQ(Bytes(log[i].in.begin(), log[i].in.end()), req);
        EXPECT_EQ(log[i].result, i < 2 ? -5 : 0);
    }
    EXPECT_LT(log[0].seq, log[1].seq);
    h.request(kGetFullList, Bytes(40000, 0), 40000);
    // The stored bytes stop at kLogBytes while in_len keeps the full size, so the length must be
    // taken from in_len and not from the stored input.
    EXPECT_EQ(h.radio.log().back().in.size(), tisim::Radio::kLogBytes) << "large inputs are kept in part";
    EXPECT_EQ(h.radio.log().back().in_len, 40000u);
}

TEST(SimStationFrames, TravelBetweenTheStationAndTheApInUse) {
    Harness h(kAir);
    h.register_events({8, 11});
    std::vector<std::pair<std::string, Bytes>> seen;
    // The hook receives a view of the frame, so the bytes are copied to be compared after the
    // call.
    h.radio.set_station_frame_hook([&](const Mac& ap, ByteView f) {
        seen.emplace_back(tisim::format_mac(ap), Bytes(f.begin(), f.end()));
    });
    // An empty 14-byte Ethernet header with a short EAPOL packet behind it.
    Bytes frame(14, 0);
    frame.insert(frame.end(), {0x02, 0x01, 0x00, 0x00});
    EXPECT_EQ(h.set(kSendEapol, frame), tisim::kRefused) << "no AP in use";
    EXPECT_FALSE(h.radio.frame_to_station(0x888E, Bytes{1, 2}));
    h.join("open-net");
    h.advance(5);
    EXPECT_EQ(h.set(kSendEapol, frame), 0);
    // One call in all: the frame refused before the join did not reach the hook.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "02:00:00:00:01:01");
    EXPECT_EQ(seen[0].second, frame);
    EXPECT_EQ(h.set(kSendEapol, Bytes(13, 0)), tisim::kRefused) << "shorter than an Ethernet header";
    EXPECT_TRUE(h.radio.frame_to_station(0x888E, Bytes{1, 2}));
    EXPECT_TRUE(h.radio.frame_to_station(0x88C7, Bytes{3}));
    EXPECT_FALSE(h.radio.frame_to_station(0x888E, Bytes(4096, 0))) << "longer than one event";
    // Frames for the station are queued, and this delivers them without moving the clock. The
    // refused 4096-byte frame must leave no event.
    h.radio.run_due();
    ASSERT_EQ(h.types(), (std::vector<uint32_t>{8, 11}));
    // The driver puts the Ethernet header in front: station address, AP address, type 888e, then
    // the payload 0102. The type also decides the event, 8 for 888e and 11 for 88c7.
    EXPECT_EQ(tisim::to_hex(h.events[0].data), "0200000000aa020000000101888e0102");
    EXPECT_EQ(tisim::to_hex(h.events[1].data), "0200000000aa02000000010188c703");
}

void datagram(tisim::Radio& radio, uint32_t code, const Bytes& payload) {
    Bytes d = u32(code);
    d.insert(d.end(), payload.begin(), payload.end());
    tisim::StandInSupplicant::apply(radio, d);
}

TEST(SimStandIn, OpenNetworksComeUpSecuredOnesFail) {
    // The secured network is associated like the others but then reports 17 in place of 24 and 23,
    // even though a PSK datagram was sent.
    struct Case {
        const char* ssid;
        uint32_t auth, encryption;
        std::vector<uint32_t> want;
    } cases[] = {
        {"open-net", 0, 1, {0, 24, 23}},
        {"wep-net", 0, 0, {0, 24, 23}},
        {"psk-net", 7, 6, {0, 17}},
    };
    for (const auto& c : cases) {
        Harness h(kAir);
        h.register_events(kAllEvents);
        // Empties the log so that its six entries at the end are exactly the six datagrams sent
        // below.
        h.radio.clear_log();
        datagram(h.radio, 0x223458, {'t', 'i', 'w', 'l', 'a', 'n', '0', 0});
        datagram(h.radio, kSetBssType, u32(1));
        datagram(h.radio, kSetAuth, u32(c.auth));
        datagram(h.radio, kSetEncryption, u32(c.encryption));
        datagram(h.radio, kSetPsk, {'p', 'w', 0});
        // Sent last, as the SSID starts the join with the settings made before it.
        datagram(h.radio, kSetSsid, ssid_record(c.ssid));
        h.advance(5);
        EXPECT_EQ(h.types(), c.want) << c.ssid;
        for (const auto& e : h.radio.log()) EXPECT_EQ(e.source, tisim::Source::kConfig);
        EXPECT_EQ(h.radio.log().size(), 6u);
    }
}

}  // namespace
