// What the simulated driver tells the station around a roam, in this process on a manual
// clock: the PMKID candidate list of the network's other APs (media-specific indication,
// status type 2), the HVDP start before a fast hand-off, and pre-authentication frames
// carried through the AP in use to the target AP and its relay, with the record of each.
#include "sim_keys.h"
#include "sim_test_util.h"

#include <optional>

namespace {

using namespace simtest;
using nlohmann::json;
using tisim::get_le32;
using Conversation = tisim::Radio::Conversation;
using V = tisim::Radio::ServerVerdict;

constexpr uint32_t kAssociated = 0, kDisassociated = 1, kScanComplete = 4, kHvdpStart = 6, kMediaSpecific = 7,
                   kEapol = 8, kPreauthEapol = 11, kRoam = 16, kAuthFail = 17;
constexpr uint32_t kSetYrtConfig = 0x22348C, kHvdpRequest = 0x22347C, kSetPmkidMap = 0x2234A4;
constexpr uint32_t kAuthWpa = 3, kAuthWpa2 = 6, kAuthWpa2Psk = 7, kEncAes = 6, kEncTkip = 4;

const Mac kSta = mac("02:00:00:00:66:01");
const Mac kApA = mac("02:00:00:00:66:0a"), kApB = mac("02:00:00:00:66:0b"), kApC = mac("02:00:00:00:66:0c");
const Mac kApD = mac("02:00:00:00:66:0d");

json ap(const char* bssid, const char* ssid, int channel, int signal, json more = json::object()) {
    json a = {
        {"bssid", bssid}, {"ssid", ssid}, {"channel", channel}, {"signal", signal}, {"security", "wpa2-eap"}};
    a.merge_patch(more);
    return a;
}

json air_of(json aps) {
    return {{"station_mac", "02:00:00:00:66:01"},
            {"timing", {{"dwell_ms", 1}, {"assoc_ms", 1}, {"join_timeout_ms", 50}}},
            {"aps", std::move(aps)}};
}

// The data of every event of a type, in order.
std::vector<Bytes> data_of(const Harness& h, uint32_t type) {
    std::vector<Bytes> out;
    for (const Event& e : h.events)
        if (e.type == type) out.push_back(e.data);
    return out;
}

// The driver's candidate list: status type 2, version 1, the count, {BSSID, u32 flags} each.
Bytes candidate_list(const std::vector<std::pair<Mac, uint32_t>>& candidates) {
    Bytes b = u32(2);
    for (uint32_t w : {1u, uint32_t(candidates.size())}) {
        const Bytes x = u32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    for (const auto& [m, flags] : candidates) {
        b.insert(b.end(), m.begin(), m.end());
        const Bytes f = u32(flags);
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

TEST(RoamIndications, CandidateListOfTheNetworksOtherApsAtAssociationAndAfterEachScan) {
    // A is the AP in use; B allows pre-authentication, C does not; D serves another
    // network, E is out of range, F has no RSN element.
    const json aps = {ap("02:00:00:00:66:0a", "corp", 1, -50),
                      ap("02:00:00:00:66:0b", "corp", 6, -60),
                      ap("02:00:00:00:66:0c", "corp", 11, -55, {{"preauth", false}}),
                      ap("02:00:00:00:66:0d", "other", 1, -52),
                      ap("02:00:00:00:66:0e", "corp", 6, -100),
                      ap("02:00:00:00:66:0f", "corp", 1, -58, {{"security", "wpa-eap"}})};
    Harness h(air_of(aps));
    h.register_events({kAssociated, kScanComplete, kMediaSpecific});
    h.join("corp", kAuthWpa2, kEncAes);
    h.advance(5);
    // Strongest first, the flags from the RSN capabilities each AP announces.
    const Bytes want = candidate_list({{kApC, 0}, {kApB, 1}});
    std::vector<Bytes> lists = data_of(h, kMediaSpecific);
    ASSERT_EQ(lists.size(), 1u) << "at association";
    EXPECT_EQ(tisim::to_hex(lists[0]), tisim::to_hex(want));
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kAssociated, kMediaSpecific}))
        << "after the association event";

    h.events.clear();
    ASSERT_EQ(h.set(kStartScan, scan_request({false, 0, "", {1, 6, 11}, {}})), 0);
    h.advance(5);
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kScanComplete, kMediaSpecific}));
    lists = data_of(h, kMediaSpecific);
    ASSERT_EQ(lists.size(), 1u) << "after the scan";
    EXPECT_EQ(tisim::to_hex(lists[0]), tisim::to_hex(want));

    // B comes closer: the next scan names it first.
    h.radio.update_ap(kApB, {{"signal", -40}});
    h.events.clear();
    ASSERT_EQ(h.set(kStartScan, scan_request({false, 0, "", {1, 6, 11}, {}})), 0);
    h.advance(5);
    lists = data_of(h, kMediaSpecific);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(tisim::to_hex(lists[0]), tisim::to_hex(candidate_list({{kApB, 1}, {kApC, 0}})));
}

TEST(RoamIndications, NoCandidateListOffAnRsnAssociationOrWithoutOtherAps) {
    struct Case {
        const char* what;
        json aps;
        uint32_t auth, encryption;
    };
    const Case cases[] = {
        {"a WPA association of a mixed network",
         {ap("02:00:00:00:66:0a", "corp", 1, -50, {{"security", "wpa-wpa2-eap"}}),
          ap("02:00:00:00:66:0b", "corp", 6, -60, {{"security", "wpa-wpa2-eap"}})},
         kAuthWpa,
         kEncTkip},
        // A list of one made as an array: compilers differ on what braces around one json make.
        {"the network's only AP", json::array({ap("02:00:00:00:66:0a", "corp", 1, -50)}), kAuthWpa2, kEncAes},
        {"a WPA2-PSK network's other AP takes no pre-authentication, but is named",
         {ap("02:00:00:00:66:0a", "corp", 1, -50, {{"security", "wpa2-psk"}}),
          ap("02:00:00:00:66:0b", "corp", 6, -60, {{"security", "wpa2-psk"}})},
         kAuthWpa2Psk,
         kEncAes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(air_of(c.aps));
        h.register_events({kAssociated, kMediaSpecific});
        h.join("corp", c.auth, c.encryption);
        h.advance(5);
        ASSERT_FALSE(data_of(h, kAssociated).empty());
        const std::vector<Bytes> lists = data_of(h, kMediaSpecific);
        if (c.auth == kAuthWpa2Psk) {
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_EQ(tisim::to_hex(lists[0]), tisim::to_hex(candidate_list({{kApB, 0}})));
        } else {
            EXPECT_TRUE(lists.empty());
        }
    }
}

// The HVDP request record the station hands the driver: kind, length, element.
Bytes hvdp_record(const Bytes& element) {
    Bytes r = u32(1);
    const Bytes n = u32(uint32_t(element.size()));
    r.insert(r.end(), n.begin(), n.end());
    r.insert(r.end(), element.begin(), element.end());
    return r;
}

TEST(RoamIndications, HvdpStartNamesTheTargetAndTheReassociationWaitsForTheRequest) {
    const json aps = {ap("02:00:00:00:66:0a", "corp", 1, -50, {{"hvdp", true}}),
                      ap("02:00:00:00:66:0b", "corp", 6, -60, {{"hvdp", true}, {"tsf_offset_us", 4096}})};
    Harness h(air_of(aps));
    ASSERT_EQ(h.set(kSetYrtConfig, u32(1)), 0);
    h.register_events({kAssociated, kDisassociated, kHvdpStart, kRoam});
    h.join("corp", kAuthWpa2, kEncAes);
    h.advance(5);
    ASSERT_EQ(data_of(h, kAssociated).size(), 1u);

    // The start: the target's time stamp (its TSF: beacon times of 100 TU, plus its offset)
    // and BSSID; no reassociation yet.
    h.events.clear();
    ASSERT_TRUE(h.radio.roam_to_bssid(kApB));
    h.advance(1);
    std::vector<Bytes> starts = data_of(h, kHvdpStart);
    ASSERT_EQ(starts.size(), 1u);
    const uint64_t us = h.clock.now_ms() * 1000, tsf = us - us % 102400 + 4096;
    Bytes want;
    for (int i = 0; i < 8; ++i) want.push_back(uint8_t(tsf >> (8 * i)));
    want.insert(want.end(), kApB.begin(), kApB.end());
    EXPECT_EQ(tisim::to_hex(starts[0]), tisim::to_hex(want));
    EXPECT_TRUE(data_of(h, kAssociated).empty());
    ASSERT_TRUE(h.radio.roam_to_bssid(kApB));
    EXPECT_EQ(data_of(h, kHvdpStart).size(), 1u) << "one hand-off at a time";

    // The station's request element brings the reassociation at once.
    Bytes element = {156, 24, 0x00, 0x40, 0x96, 0x00};
    element.insert(element.end(), starts[0].begin(), starts[0].begin() + 8);
    element.resize(26, 0x11);
    ASSERT_EQ(h.set(kHvdpRequest, hvdp_record(element)), 0);
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kHvdpStart, kAssociated, kRoam}));
    EXPECT_EQ(data_of(h, kAssociated)[0], Bytes(kApB.begin(), kApB.end()));

    // Without an answer the driver goes after its wait all the same.
    h.events.clear();
    ASSERT_TRUE(h.radio.roam_to_bssid(kApA));
    h.advance(tisim::Radio::kHandoffWaitMs - 1);
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kHvdpStart}));
    h.advance(1);
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kHvdpStart, kAssociated, kRoam}));

    // A disassociation ends a hand-off that waits.
    h.events.clear();
    ASSERT_TRUE(h.radio.roam_to_bssid(kApB));
    ASSERT_EQ(h.request(kDisassociate).result, 0);
    h.advance(tisim::Radio::kHandoffWaitMs);
    EXPECT_EQ(h.types(), (std::vector<uint32_t>{kHvdpStart, kDisassociated}));
}

TEST(RoamIndications, NoHvdpStartWithoutTheHvdpAkmOrAnyoneToTell) {
    struct Case {
        const char* what;
        uint32_t yrt_config;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {
        {"the driver does not take the HVDP AKM", 0, {kAssociated, kHvdpStart, kRoam}},
        {"nobody registered the HVDP start", 1, {kAssociated, kRoam}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(air_of({ap("02:00:00:00:66:0a", "corp", 1, -50, {{"hvdp", true}}),
                          ap("02:00:00:00:66:0b", "corp", 6, -60, {{"hvdp", true}})}));
        ASSERT_EQ(h.set(kSetYrtConfig, u32(c.yrt_config)), 0);
        h.register_events(c.events);
        h.join("corp", kAuthWpa2, kEncAes);
        h.advance(5);
        h.events.clear();
        ASSERT_TRUE(h.radio.roam_to_bssid(kApB));
        h.advance(1);
        EXPECT_EQ(h.types(), (std::vector<uint32_t>{kAssociated, kRoam})) << "the roam at once";
    }
}

// An EAPOL frame of the station: to, from, ethertype, body.
Bytes station_frame(const Mac& to, uint16_t ethertype, const Bytes& body) {
    Bytes in(to.begin(), to.end());
    in.insert(in.end(), kSta.begin(), kSta.end());
    in.push_back(uint8_t(ethertype >> 8));
    in.push_back(uint8_t(ethertype));
    in.insert(in.end(), body.begin(), body.end());
    return in;
}

Bytes eapol_packet(const Bytes& eap) {
    Bytes p = {1, 0, uint8_t(eap.size() >> 8), uint8_t(eap.size())};
    p.insert(p.end(), eap.begin(), eap.end());
    return p;
}

const Bytes kEapolStart = {1, 1, 0, 0};
const Bytes kIdentity = {2, 0, 0, 9, 1, 'b', 'o', 'b', 'o'};

struct ServerCall {
    Mac ap;
    Conversation conversation;
    Bytes eap;
};

// The last pre-authentication frame the station got: (from, EAP code), or none.
std::optional<std::pair<Mac, uint8_t>> last_preauth(const Harness& h) {
    const std::vector<Bytes> frames = data_of(h, kPreauthEapol);
    if (frames.empty() || frames.back().size() < 19) return std::nullopt;
    const Bytes& f = frames.back();
    EXPECT_TRUE(std::equal(kSta.begin(), kSta.end(), f.begin())) << "to the station";
    EXPECT_EQ(f[12] << 8 | f[13], 0x88C7);
    Mac from;
    std::copy_n(f.begin() + 6, 6, from.begin());
    return std::pair{from, f[18]};
}

TEST(RoamIndications, PreauthenticationThroughTheApInUseReachesTheTargetAndItsServer) {
    // A is the AP in use; B takes pre-authentication, C does not, D serves another network.
    const json aps = {ap("02:00:00:00:66:0a", "corp", 1, -50), ap("02:00:00:00:66:0b", "corp", 6, -60),
                      ap("02:00:00:00:66:0c", "corp", 11, -55, {{"preauth", false}}),
                      ap("02:00:00:00:66:0d", "other", 1, -52)};
    Harness h(air_of(aps));
    std::vector<ServerCall> calls;
    h.radio.set_radius_hook([&](const Mac& a, const Mac& sta, Conversation c, tisim::ByteView eap) {
        EXPECT_EQ(sta, kSta);
        calls.push_back({a, c, Bytes(eap.begin(), eap.end())});
    });
    h.register_events({kAssociated, kDisassociated, kEapol, kPreauthEapol, kAuthFail});
    h.join("corp", kAuthWpa2, kEncAes);
    h.advance(5);
    ASSERT_EQ(data_of(h, kEapol).size(), 1u) << "the link's EAP-Request/Identity, left unanswered for now";

    // Frames for the AP in use, an AP without pre-authentication or another network's end there.
    for (const Mac& to : {kApA, kApC, kApD}) {
        ASSERT_EQ(h.set(kSendEapol, station_frame(to, 0x88C7, kEapolStart)), 0);
        h.advance(1);
    }
    EXPECT_TRUE(data_of(h, kPreauthEapol).empty());

    // B: EAP-Request/Identity from B, the identity to the server as a conversation of its own.
    ASSERT_EQ(h.set(kSendEapol, station_frame(kApB, 0x88C7, kEapolStart)), 0);
    h.advance(1);
    std::optional<std::pair<Mac, uint8_t>> got = last_preauth(h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, kApB);
    EXPECT_EQ(got->second, 1) << "EAP-Request";
    ASSERT_EQ(h.set(kSendEapol, station_frame(kApB, 0x88C7, eapol_packet(kIdentity))), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ap, kApB);
    EXPECT_EQ(calls[0].conversation, Conversation::kPreauth);
    EXPECT_EQ(calls[0].eap, kIdentity);
    json record = h.radio.record_json(0);
    ASSERT_EQ(record["preauthentications"].size(), 1u);
    EXPECT_EQ(record["preauthentications"][0]["result"], "running");

    // The link's conversation goes on beside it.
    ASSERT_EQ(h.set(kSendEapol, station_frame(kApA, 0x888E, eapol_packet(kIdentity))), 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ap, kApA);
    EXPECT_EQ(calls[1].conversation, Conversation::kLink);

    // The server accepts: EAP-Success from B, which keeps the PMKSA; the link is untouched.
    tisim::SecureBytes msk(64);
    for (size_t i = 0; i < msk.size(); ++i) msk[i] = uint8_t(0x30 + i);
    h.radio.radius_answer(V::kAccept, Bytes{3, 0, 0, 4}, msk, Conversation::kPreauth);
    h.advance(1);
    got = last_preauth(h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, 3) << "EAP-Success";
    record = h.radio.record_json(0);
    const json p = record["preauthentications"][0];
    EXPECT_EQ(p["target"], "02:00:00:00:66:0b");
    EXPECT_EQ(p["via"], "02:00:00:00:66:0a");
    EXPECT_EQ(p["result"], "accepted");
    EXPECT_FALSE(p["ended_us"].is_null());
    const tisim::ByteView pmk = tisim::ByteView(msk).first(32);
    EXPECT_EQ(h.radio.keys_json()["aps"]["02:00:00:00:66:0b"]["pmksa"], tisim::to_hex(pmk));
    EXPECT_TRUE(data_of(h, kAuthFail).empty());
    EXPECT_TRUE(data_of(h, kDisassociated).empty());

    // A second pre-authentication that the server refuses changes nothing of the link.
    ASSERT_EQ(h.set(kSendEapol, station_frame(kApB, 0x88C7, kEapolStart)), 0);
    ASSERT_EQ(h.set(kSendEapol, station_frame(kApB, 0x88C7, eapol_packet(kIdentity))), 0);
    h.radio.radius_answer(V::kReject, Bytes{4, 0, 0, 4}, {}, Conversation::kPreauth);
    h.advance(1);
    got = last_preauth(h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, 4) << "EAP-Failure";
    EXPECT_EQ(h.radio.record_json(0)["preauthentications"][1]["result"], "EAP failure");
    EXPECT_TRUE(data_of(h, kAuthFail).empty());
    EXPECT_TRUE(data_of(h, kDisassociated).empty());
    EXPECT_EQ(h.radio.keys_json()["aps"]["02:00:00:00:66:0b"]["pmksa"], tisim::to_hex(pmk)) << "kept";

    // Roaming to B with its PMKID in the map: message 1 names it, no EAP.
    const std::array<uint8_t, 16> pmkid = tisim::pmkid_of(pmk, kApB, kSta);
    Bytes map = u32(8 + 22);
    const Bytes one = u32(1);
    map.insert(map.end(), one.begin(), one.end());
    map.insert(map.end(), kApB.begin(), kApB.end());
    map.insert(map.end(), pmkid.begin(), pmkid.end());
    ASSERT_EQ(h.set(kSetPmkidMap, map), 0);
    h.events.clear();
    ASSERT_TRUE(h.radio.roam_to_bssid(kApB));
    h.advance(1);
    const std::vector<Bytes> frames = data_of(h, kEapol);
    ASSERT_FALSE(frames.empty());
    const auto m1 = tisim::decode_key_frame(tisim::ByteView(frames[0]).subspan(14));
    ASSERT_TRUE(m1) << "message 1 first, no EAP-Request/Identity";
    EXPECT_NE(tisim::to_hex(m1->data).find(tisim::to_hex(pmkid)), std::string::npos);
    const json a = h.radio.record_json(0)["associations"].back();
    EXPECT_EQ(a["bssid"], "02:00:00:00:66:0b");
    EXPECT_EQ(a["roam"], true);
    EXPECT_EQ(a["how"], "pmksa");
    EXPECT_EQ(a["preauthenticated"], true);
    EXPECT_EQ(a["eap"], false);
    EXPECT_TRUE(a["open_us"].is_null()) << "the station has not installed its keys";
}

}  // namespace
