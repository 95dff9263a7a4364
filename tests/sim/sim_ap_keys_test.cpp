// The access points' handshakes as the driver's client meets them: a scripted station
// (its own reading of 802.11: nonces, MICs, key data) talks to the radio through the
// driver operations on a manual clock, and the port opens (24) or the AP gives up (17
// then 1) as the handshake went.
#include "sim_elements.h"
#include "sim_keys.h"
#include "sim_records.h"
#include "sim_test_util.h"

#include <set>

namespace {

using namespace simtest;
using nlohmann::json;
using tisim::KeyFrame;
using tisim::SecureBytes;
namespace ki = tisim::keyinfo;

const Mac kAp = mac("02:00:00:00:44:0a");
const Mac kSta = mac("02:00:00:00:44:01");
constexpr uint32_t kEapol = 8, kAssociated = 0, kDisassociated = 1, kAuthFail = 17, kAuthSuccess = 24;
constexpr uint32_t kSetPmkidMap = 0x2234A4;
constexpr uint32_t kPairwiseKey = 0x40000000;

json air_with(json ap) {
    json base = {{"bssid", "02:00:00:00:44:0a"}, {"ssid", "keys"}, {"channel", 1}, {"signal", -50}};
    base.merge_patch(ap);
    return {{"station_mac", "02:00:00:00:44:01"},
            {"timing", {{"dwell_ms", 1}, {"assoc_ms", 1}, {"join_timeout_ms", 50}}},
            {"aps", json::array({base})}};
}

tisim::ByteView text(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// What the station does and what it gets wrong, per case.
struct StationScript {
    std::string passphrase = "correct horse battery";
    bool send_m4 = true;
    bool right_keys = true;
    Bytes pmk;  // 802.1X: the PMK from the MSK; empty: from the pass phrase
};

// The station: answers what the AP sends, installs what it derived.
class Station {
  public:
    Station(Harness& h, bool rsn, StationScript script) : h_(h), rsn_(rsn), script_(std::move(script)) {
        pmk_ = tisim::psk_of(script_.passphrase, text("keys"));
        if (!script_.pmk.empty()) pmk_.assign(script_.pmk.begin(), script_.pmk.end());
        snonce_.fill(0x5C);
    }

    // The station's own security element, from the association information.
    Bytes own_element() {
        tisim::Reply r = h_.request(kGetAssocInfo, {}, 4096);
        EXPECT_EQ(r.result, 0);
        tisim::assoc_info_t a;
        std::memcpy(&a, r.out.data(), sizeof a);
        Bytes ies(r.out.begin() + a.offset_request_ies,
                  r.out.begin() + a.offset_request_ies + a.request_ie_length);
        for (size_t at = 0; at + 2 <= ies.size(); at += 2 + ies[at + 1]) {
            const bool wpa = ies[at] == 221 && ies[at + 2] == 0x00 && ies[at + 3] == 0x50 && ies[at + 5] == 1;
            if ((rsn_ && ies[at] == 48) || (!rsn_ && wpa))
                return Bytes(ies.begin() + long(at), ies.begin() + long(at + 2 + ies[at + 1]));
        }
        return {};
    }

    // Answers every EAPOL frame among the events; the count of frames seen.
    int pump() {
        int seen = 0;
        for (size_t i = 0; i < h_.events.size(); ++i) {
            const Event e = h_.events[i];
            if (e.type != kEapol || e.data.size() < 14 || answered_.count(i)) continue;
            answered_.insert(i);
            ++seen;
            EXPECT_TRUE(std::equal(kSta.begin(), kSta.end(), e.data.begin())) << "to the station";
            EXPECT_TRUE(std::equal(kAp.begin(), kAp.end(), e.data.begin() + 6)) << "from the AP in use";
            on_frame(Bytes(e.data.begin() + 14, e.data.end()));
        }
        return seen;
    }

    void send(const Bytes& body) {
        Bytes in(kAp.begin(), kAp.end());
        in.insert(in.end(), kSta.begin(), kSta.end());
        in.insert(in.end(), {0x88, 0x8E});
        in.insert(in.end(), body.begin(), body.end());
        EXPECT_EQ(h_.set(kSendEapol, in), 0);
    }

    // After the test cleared the events.
    void forget_events() { answered_.clear(); }

    Bytes gtk;
    int messages_3 = 0;

  private:
    unsigned version() const { return rsn_ ? 2 : 1; }

    Bytes reply(const KeyFrame& in, uint16_t info, const Bytes& data) {
        KeyFrame f;
        f.descriptor = in.descriptor;
        f.info = uint16_t(version() | info | ki::kMic);
        f.replay = in.replay;
        if (info & ki::kPairwise && data.size()) f.nonce = snonce_;
        f.data = data;
        Bytes frame = tisim::encode_key_frame(f);
        tisim::sign_key_frame(frame, version(), tisim::ByteView(ptk_).first(16));
        return frame;
    }

    void on_frame(const Bytes& body) {
        const auto f = tisim::decode_key_frame(body);
        if (!f) return;
        const tisim::ByteView kek = tisim::ByteView(ptk_).subspan(16, 16);
        if ((f->info & ki::kPairwise) && !(f->info & ki::kMic)) {  // message 1
            ptk_ = tisim::pairwise_transient_key(pmk_, kAp, kSta, f->nonce, snonce_, rsn_ ? 48 : 64);
            send(reply(*f, ki::kPairwise, own_element()));
        } else if (f->info & ki::kPairwise) {  // message 3
            ++messages_3;
            EXPECT_TRUE(tisim::key_frame_mic_ok(body, version(), tisim::ByteView(ptk_).first(16)));
            if (rsn_) {
                auto plain = tisim::aes_unwrap(kek, f->data);
                ASSERT_TRUE(plain);
                for (size_t at = 0; at + 2 <= plain->size(); at += 2 + (*plain)[at + 1])
                    if ((*plain)[at] == 221 && (*plain)[at + 5] == 1)
                        gtk.assign(plain->begin() + long(at + 8),
                                   plain->begin() + long(at + 2 + (*plain)[at + 1]));
            }
            if (script_.send_m4) send(reply(*f, ki::kPairwise | (rsn_ ? ki::kSecure : 0), {}));
            install_pairwise();
            if (rsn_) install_group();
        } else if (rsn_) {  // RSN group message 1: the group key's KDE, wrapped with the KEK
            auto plain = tisim::aes_unwrap(kek, f->data);
            ASSERT_TRUE(plain);
            ASSERT_GE(plain->size(), 8u + 16u);
            ASSERT_EQ(Bytes(plain->begin(), plain->begin() + 6), (Bytes{0xDD, 0x16, 0x00, 0x0F, 0xAC, 0x01}));
            gtk.assign(plain->begin() + 8, plain->begin() + 24);
            send(reply(*f, ki::kSecure, {}));
            install_group();
        } else {  // WPA group message 1: RC4 with the key IV and the KEK
            Bytes key(f->iv.begin(), f->iv.end());
            key.insert(key.end(), kek.begin(), kek.end());
            gtk = tisim::rc4(key, f->data, 256);
            send(reply(*f, ki::kSecure, {}));
            install_group();
        }
    }

    void install_pairwise() {
        Bytes tk(ptk_.begin() + 32, ptk_.end());
        if (!script_.right_keys) tk[0] ^= 1;
        EXPECT_EQ(h_.set(kAddKey, key_record(0x80000000u | kPairwiseKey, kAp, tk)), 0);
    }
    void install_group() { EXPECT_EQ(h_.set(kAddKey, key_record(1, kAp, gtk)), 0); }

    Harness& h_;
    bool rsn_;
    StationScript script_;
    SecureBytes pmk_, ptk_;
    std::array<uint8_t, 32> snonce_{};
    std::set<size_t> answered_;
};

struct RuleCase {
    const char* what;
    json ap;
    uint32_t auth, encryption;
    StationScript script;
    std::vector<uint32_t> want;  // the events 24, 17 and 1 after the association, in order
};

// Runs the station against the AP for a while on the manual clock; the events 24, 17
// and 1 seen after the association.
std::vector<uint32_t> run(const RuleCase& c, Harness& h, Station& s) {
    h.register_events({kAssociated, kDisassociated, kEapol, kAuthFail, kAuthSuccess});
    h.radio.key_retry() = {100, 3};
    h.join("keys", c.auth, c.encryption);
    h.advance(5);
    for (int step = 0; step < 40; ++step) {
        s.pump();
        h.advance(20);
    }
    std::vector<uint32_t> seen;
    bool associated = false;
    for (const Event& e : h.events) {
        associated = associated || e.type == kAssociated;
        if (associated && (e.type == kAuthSuccess || e.type == kAuthFail || e.type == kDisassociated))
            seen.push_back(e.type);
    }
    return seen;
}

TEST(ApKeyRule, PortOpensOnlyWithTheKeysTheApComputed) {
    const json rsn_psk = {{"security", "wpa2-psk"}, {"passphrase", "correct horse battery"}};
    const json wpa_psk = {{"security", "wpa-psk"}, {"passphrase", "correct horse battery"}};
    StationScript wrong_keys, no_m4, wrong_phrase;
    wrong_keys.right_keys = false;
    no_m4.send_m4 = false;
    wrong_phrase.passphrase = "incorrect horse battery";
    const RuleCase cases[] = {
        {"RSN, right keys", rsn_psk, 7, 6, {}, {kAuthSuccess}},
        {"WPA with its group handshake, right keys", wpa_psk, 4, 4, {}, {kAuthSuccess}},
        {"RSN, a pairwise key the AP did not compute", rsn_psk, 7, 6, wrong_keys, {}},
        {"RSN, no message 4", rsn_psk, 7, 6, no_m4, {kAuthFail, kDisassociated}},
        {"RSN, message 2 under another pass phrase",
         rsn_psk,
         7,
         6,
         wrong_phrase,
         {kAuthFail, kDisassociated}},
        {"an AP without pass phrase keeps the first-key rule",
         {{"security", "wpa2-psk"}},
         7,
         6,
         wrong_phrase,
         {kAuthSuccess}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(air_with(c.ap));
        Station s(h, c.auth >= 6, c.script);
        if (!c.ap.contains("passphrase")) {
            // Nothing comes from such an AP: the station's first pairwise key opens the port.
            h.register_events({kAssociated, kDisassociated, kEapol, kAuthFail, kAuthSuccess});
            h.join("keys", c.auth, c.encryption);
            h.advance(5);
            EXPECT_EQ(s.pump(), 0);
            EXPECT_EQ(h.set(kAddKey, key_record(0x80000000u | kPairwiseKey, kAp, Bytes(16, 1))), 0);
            h.advance(5);
            std::vector<uint32_t> seen;
            for (const Event& e : h.events)
                if (e.type == kAuthSuccess || e.type == kAuthFail) seen.push_back(e.type);
            EXPECT_EQ(seen, c.want);
            continue;
        }
        EXPECT_EQ(run(c, h, s), c.want);
    }
}

TEST(ApKeyRule, ALostMessageFourBringsMessageThreeAgain) {
    Harness h(air_with({{"security", "wpa2-psk"}, {"passphrase", "correct horse battery"}}));
    Station s(h, true, {});
    h.radio.drop_frames("m4", 1);
    RuleCase c{"", {}, 7, 6, {}, {}};
    EXPECT_EQ(run(c, h, s), (std::vector<uint32_t>{kAuthSuccess}));
    EXPECT_EQ(s.messages_3, 2);
}

TEST(ApKeyRule, GroupReKeyReachesTheStation) {
    for (const bool rsn : {false, true}) {
        SCOPED_TRACE(rsn ? "RSN" : "WPA");
        Harness h(
            air_with({{"security", rsn ? "wpa2-psk" : "wpa-psk"}, {"passphrase", "correct horse battery"}}));
        Station s(h, rsn, {});
        RuleCase c{"", {}, rsn ? 7u : 4u, rsn ? 6u : 4u, {}, {}};
        ASSERT_EQ(run(c, h, s), (std::vector<uint32_t>{kAuthSuccess}));
        const Bytes first = s.gtk;
        ASSERT_TRUE(h.radio.rekey_group());
        for (int i = 0; i < 3; ++i) {
            s.pump();
            h.advance(5);
        }
        EXPECT_NE(s.gtk, first);
        EXPECT_EQ(tisim::to_hex(s.gtk),
                  h.radio.keys_json()["aps"]["02:00:00:00:44:0a"]["gtk"].get<std::string>());
        EXPECT_TRUE(h.radio.authenticator()->keys_done()) << "group message 2 taken";
    }
}

TEST(ApAssociationInfo, CarriesThePmkidOfTheMapForThatAp) {
    Harness h(air_with({{"security", "wpa2-eap"}}));
    h.register_events({kAssociated});
    Bytes map = u32(8 + 2 * 22);
    Bytes n = u32(2);
    map.insert(map.end(), n.begin(), n.end());
    for (const char* bssid : {"02:00:00:00:44:0b", "02:00:00:00:44:0a"}) {
        const Mac m = mac(bssid);
        map.insert(map.end(), m.begin(), m.end());
        map.insert(map.end(), 16, uint8_t(m[5]));
    }
    ASSERT_EQ(h.set(kSetPmkidMap, map), 0);
    h.join("keys", 6, 6);
    h.advance(5);
    tisim::Reply r = h.request(kGetAssocInfo, {}, 4096);
    ASSERT_EQ(r.result, 0);
    // RSN: version, CCMP group, one CCMP pairwise, one 802.1X AKM, capabilities, then
    // one PMKID: the one for this BSSID.
    const std::string want =
        "3026"
        "0100"
        "000fac04"
        "0100000fac04"
        "0100000fac01"
        "0000"
        "0100"
        "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";
    EXPECT_NE(tisim::to_hex(r.out).find(want), std::string::npos) << tisim::to_hex(r.out);
}

TEST(ApFrames, PreAuthenticationFramesComeFromTheTargetAp) {
    Harness h(air_with(json::object()));
    h.register_events({kAssociated, 11});
    h.join("keys");
    h.advance(5);
    const Mac target = mac("02:00:00:00:44:0b");
    ASSERT_TRUE(h.radio.frame_to_station(0x88C7, Bytes{1, 0, 0, 0}, target));
    h.advance(1);
    ASSERT_FALSE(h.events.empty());
    const Event& e = h.events.back();
    EXPECT_EQ(e.type, 11u);
    EXPECT_TRUE(std::equal(kSta.begin(), kSta.end(), e.data.begin()));
    EXPECT_TRUE(std::equal(target.begin(), target.end(), e.data.begin() + 6));
}

}  // namespace

namespace {

// 802.1X APs with a stand-in for the authentication server: the station answers the
// identity request, the "server" answers at once with the verdict of the case.
struct EapCase {
    const char* what;
    const char* security;
    uint32_t auth, encryption;
    tisim::Radio::ServerVerdict verdict;
    bool install_unicast;
    std::vector<uint32_t> want;
    uint8_t want_last_eap;  // the last EAP code the station saw
};

TEST(ApKeyRule, EapOutcomesAndDynamicWepKeys) {
    using V = tisim::Radio::ServerVerdict;
    const EapCase cases[] = {
        {"dynamic WEP, both keys installed", "wep-eap", 0, 0, V::kAccept, true, {kAuthSuccess}, 3},
        {"dynamic WEP, only the broadcast key installed", "wep-eap", 0, 0, V::kAccept, false, {}, 3},
        {"EAP-Failure", "wpa2-eap", 6, 6, V::kReject, true, {kAuthFail, kDisassociated}, 4},
        {"EAP-Failure, dynamic WEP", "wep-eap", 0, 0, V::kReject, true, {kAuthFail, kDisassociated}, 4},
    };
    SecureBytes msk(64);
    for (size_t i = 0; i < msk.size(); ++i) msk[i] = uint8_t(0xA0 + i);
    const tisim::ByteView enc = tisim::ByteView(msk).first(32), sign = tisim::ByteView(msk).subspan(32);
    for (const EapCase& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(air_with({{"security", c.security}}));
        std::vector<Bytes> to_server;
        h.radio.set_radius_hook([&](const Mac&, const Mac&, tisim::Radio::Conversation, tisim::ByteView eap) {
            to_server.emplace_back(eap.begin(), eap.end());
        });
        Station s(h, true, {});
        h.register_events({kAssociated, kDisassociated, kEapol, kAuthFail, kAuthSuccess});
        h.join("keys", c.auth, c.encryption);
        h.advance(5);
        uint8_t last_eap = 0;
        std::vector<Bytes> wep_keys;  // broadcast first, then unicast
        for (size_t next = 0; next < h.events.size(); ++next) {
            const Event e = h.events[next];
            if (e.type != kEapol || e.data.size() < 18) continue;
            const Bytes body(e.data.begin() + 14, e.data.end());
            if (body[1] == 0) {
                last_eap = body[4];
                if (body[4] == 1 && body[8] == 1) {  // Request/Identity
                    s.send({1, 0, 0, 9, 2, body[5], 0, 9, 1, 'b', 'o', 'b', 'o'});
                    ASSERT_EQ(to_server.size(), 1u);
                    EXPECT_EQ(to_server[0], (Bytes{2, body[5], 0, 9, 1, 'b', 'o', 'b', 'o'}));
                    h.radio.radius_answer(
                        c.verdict, Bytes{uint8_t(c.verdict == V::kAccept ? 3 : 4), body[5], 0, 4}, msk);
                    h.advance(1);
                }
                continue;
            }
            // A descriptor-1 key frame: signature over the frame with a zero signature,
            // the key under RC4 keyed with IV || encryption key.
            ASSERT_EQ(body[4], 1);
            Bytes zeroed = body;
            std::fill_n(zeroed.begin() + 32, 16, 0);
            const Bytes sig = tisim::hmac_of(1, sign, zeroed);
            EXPECT_TRUE(std::equal(sig.begin(), sig.begin() + 16, body.begin() + 32)) << "signature";
            Bytes key(body.begin() + 15, body.begin() + 31);
            key.insert(key.end(), enc.begin(), enc.end());
            const size_t len = size_t(body[5] << 8 | body[6]);
            ASSERT_EQ(body.size(), 48 + len);
            wep_keys.push_back(tisim::rc4(key, tisim::ByteView(body).subspan(48), 0));
            EXPECT_EQ(bool(body[31] & 0x80), wep_keys.size() == 2)
                << "broadcast key first, then the unicast key";
        }
        if (c.verdict == V::kAccept) {
            ASSERT_EQ(wep_keys.size(), 2u);
            EXPECT_EQ(h.set(kAddWepKey, wep_record(1, wep_keys[0])), 0);
            if (c.install_unicast) {
                EXPECT_EQ(h.set(kAddWepKey, wep_record(0x80000000u, wep_keys[1])), 0);
            }
        }
        h.advance(5000);
        EXPECT_EQ(last_eap, c.want_last_eap);
        std::vector<uint32_t> seen;
        bool associated = false;
        for (const Event& e : h.events) {
            associated = associated || e.type == kAssociated;
            if (associated && (e.type == kAuthSuccess || e.type == kAuthFail || e.type == kDisassociated))
                seen.push_back(e.type);
        }
        EXPECT_EQ(seen, c.want);
    }
}

}  // namespace

namespace {

constexpr uint32_t kSetYrtConfig = 0x22348C, kHvdpRequest = 0x22347C, kHvdpStart = 6;
const Mac kAp2 = mac("02:00:00:00:44:0b");

bool saw(const Harness& h, uint32_t type) {
    const std::vector<uint32_t> t = h.types();
    return std::find(t.begin(), t.end(), type) != t.end();
}

Bytes hmac_sha1(tisim::ByteView key, const Bytes& data) { return tisim::hmac_of(2, key, data); }

// PRF without a label: data, then the counter octet (a second reading of the per-hand-off
// key derivation).
Bytes hvdp_prf(tisim::ByteView btk, uint32_t rn, const Mac& bssid, size_t len) {
    Bytes out;
    for (uint8_t i = 0; out.size() < len; ++i) {
        Bytes in = u32(rn);
        in.insert(in.end(), bssid.begin(), bssid.end());
        in.push_back(i);
        const Bytes block = hmac_sha1(btk, in);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(len);
    return out;
}

struct AssocIes {
    Bytes request, response;
};

AssocIes assoc_ies(Harness& h) {
    tisim::Reply r = h.request(kGetAssocInfo, {}, 4096);
    tisim::assoc_info_t a;
    std::memcpy(&a, r.out.data(), sizeof a);
    const auto at = [&](uint32_t off, uint32_t len) {
        return Bytes(r.out.begin() + off, r.out.begin() + off + len);
    };
    return {at(a.offset_request_ies, a.request_ie_length), at(a.offset_response_ies, a.response_ie_length)};
}

Bytes find_element(const Bytes& ies, uint8_t id) {
    for (size_t at = 0; at + 2 <= ies.size() && at + 2 + ies[at + 1] <= ies.size(); at += 2 + ies[at + 1])
        if (ies[at] == id) return Bytes(ies.begin() + long(at), ies.begin() + long(at + 2 + ies[at + 1]));
    return {};
}

// The station's request element for a hand-off to bssid: timestamp, RN and the MIC keyed
// with the KRK over SPA, BSSID, its element of the full handshake, timestamp and RN.
Bytes hvdp_request(tisim::ByteView krk, const Mac& bssid, const Bytes& saved_element, uint32_t rn,
                   const Bytes& timestamp) {
    Bytes e = {156, 24, 0x00, 0x40, 0x96, 0x00};
    e.insert(e.end(), timestamp.begin(), timestamp.end());
    const Bytes n = u32(rn);
    e.insert(e.end(), n.begin(), n.end());
    Bytes data(kSta.begin(), kSta.end());
    data.insert(data.end(), bssid.begin(), bssid.end());
    data.insert(data.end(), saved_element.begin(), saved_element.end());
    data.insert(data.end(), e.begin() + 6, e.end());
    const Bytes mic = hmac_sha1(krk, data);
    e.insert(e.end(), mic.begin(), mic.begin() + 8);
    return e;
}

TEST(ApHvdp, FullHandshakeThenFastHandOffWithTheResponseElement) {
    json air = air_with({{"security", "wpa2-psk"}, {"passphrase", "correct horse battery"}, {"hvdp", true}});
    json second = air["aps"][0];
    second["bssid"] = "02:00:00:00:44:0b";
    second["signal"] = -60;
    air["aps"].push_back(second);
    Harness h(air);
    ASSERT_EQ(h.set(kSetYrtConfig, u32(1)), 0);
    Station s(h, true, {});
    // The full handshake: message 2 signed with the KRK, the first PTK from the BTK.
    const SecureBytes pmk = tisim::psk_of("correct horse battery", text("keys"));
    h.register_events({kAssociated, kDisassociated, kEapol, kAuthFail, kAuthSuccess, kHvdpStart});
    h.join("keys", 7, 6);
    h.advance(5);
    const Bytes own = s.own_element();
    EXPECT_EQ(tisim::to_hex(own), "30140100000fac040100000fac040100004096000000")
        << "the HVDP AKM taken, alone";
    Bytes m1;
    for (const Event& e : h.events)
        if (e.type == kEapol) m1.assign(e.data.begin() + 14, e.data.end());
    const auto f1 = tisim::decode_key_frame(m1);
    ASSERT_TRUE(f1);
    std::array<uint8_t, 32> snonce;
    snonce.fill(0x3C);
    Bytes base_data(kAp.begin(), kAp.end());
    base_data.insert(base_data.end(), kSta.begin(), kSta.end());
    base_data.insert(base_data.end(), snonce.begin(), snonce.end());
    base_data.insert(base_data.end(), f1->nonce.begin(), f1->nonce.end());
    const SecureBytes base = tisim::prf_sha1(pmk, "Fast-Roam Generate Base Key", base_data, 48);
    const tisim::ByteView krk = tisim::ByteView(base).first(16), btk = tisim::ByteView(base).subspan(16);
    const Bytes tptk = hvdp_prf(btk, 1, kAp, 48);
    KeyFrame m2;
    m2.info = 2 | ki::kPairwise | ki::kMic;
    m2.replay = f1->replay;
    m2.nonce = snonce;
    m2.data = own;
    Bytes m2_frame = tisim::encode_key_frame(m2);
    tisim::sign_key_frame(m2_frame, 2, krk);
    h.events.clear();
    s.send(m2_frame);
    h.advance(1);
    Bytes m3;
    for (const Event& e : h.events)
        if (e.type == kEapol) m3.assign(e.data.begin() + 14, e.data.end());
    ASSERT_FALSE(m3.empty()) << "message 2 signed by the KRK was taken";
    EXPECT_TRUE(tisim::key_frame_mic_ok(m3, 2, tisim::ByteView(tptk).first(16)))
        << "message 3 under the TPTK";
    const auto f3 = tisim::decode_key_frame(m3);
    KeyFrame m4;
    m4.info = 2 | ki::kPairwise | ki::kMic | ki::kSecure;
    m4.replay = f3->replay;
    Bytes m4_frame = tisim::encode_key_frame(m4);
    tisim::sign_key_frame(m4_frame, 2, tisim::ByteView(tptk).first(16));
    s.send(m4_frame);
    auto plain = tisim::aes_unwrap(tisim::ByteView(tptk).subspan(16, 16), f3->data);
    ASSERT_TRUE(plain);
    const Bytes kde = find_element(Bytes(plain->begin(), plain->end()), 221);
    const Bytes gtk1(kde.begin() + 8, kde.end());
    EXPECT_EQ(h.set(kAddKey, key_record(0xC0000000u, kAp, Bytes(tptk.begin() + 32, tptk.end()))), 0);
    EXPECT_EQ(h.set(kAddKey, key_record(1, kAp, gtk1)), 0);
    h.advance(1);
    ASSERT_TRUE(saw(h, kAuthSuccess)) << "full handshake";

    // A hand-off: the driver's HVDP start gives the time stamp the station signs; its request
    // element (RN rn, stamp unless another is given) brings the reassociation.
    const auto hand_off = [&](const Mac& to, uint32_t rn, std::optional<Bytes> stamp = std::nullopt) {
        h.events.clear();
        EXPECT_TRUE(h.radio.roam_to_bssid(to));
        h.advance(1);
        Bytes start;
        for (const Event& e : h.events)
            if (e.type == kHvdpStart) start = e.data;
        EXPECT_EQ(start.size(), 14u);
        if (start.size() != 14) return Bytes{};
        EXPECT_TRUE(std::equal(to.begin(), to.end(), start.begin() + 8)) << "the target";
        Bytes record = u32(1);
        const Bytes len = u32(26);
        record.insert(record.end(), len.begin(), len.end());
        const Bytes req =
            hvdp_request(krk, to, own, rn, stamp.value_or(Bytes(start.begin(), start.begin() + 8)));
        record.insert(record.end(), req.begin(), req.end());
        EXPECT_EQ(h.set(kHvdpRequest, record), 0);
        h.advance(5);
        return req;
    };

    // The hand-off: RN 2, no EAPOL frame, the response element in the association
    // response, its MIC under the new PTK and the group key wrapped with its KEK.
    const Bytes req = hand_off(kAp2, 2);
    for (const Event& e : h.events) EXPECT_NE(e.type, kEapol) << "no handshake after a valid request";
    const AssocIes ies = assoc_ies(h);
    EXPECT_EQ(find_element(ies.request, 156), req);
    const Bytes resp = find_element(ies.response, 156);
    ASSERT_GE(resp.size(), 30u);
    EXPECT_EQ(tisim::get_le32(&resp[6]), 2u);
    const Bytes ptk = hvdp_prf(btk, 2, kAp2, 64);
    const size_t key_len = size_t(resp[20] | resp[21] << 8);
    ASSERT_EQ(resp.size(), 30 + key_len);
    Bytes mic_data(kSta.begin(), kSta.end());
    const Bytes ap_element = *tisim::from_hex("30180100000fac040100000fac040200000fac02004096000000");
    mic_data.insert(mic_data.end(), ap_element.begin(), ap_element.end());
    mic_data.insert(mic_data.end(), resp.begin() + 6, resp.begin() + 22);
    mic_data.insert(mic_data.end(), resp.begin() + 30, resp.end());
    const Bytes mic = hmac_sha1(tisim::ByteView(ptk).first(16), mic_data);
    EXPECT_TRUE(std::equal(mic.begin(), mic.begin() + 8, resp.begin() + 22)) << "response MIC";
    auto gtk2 = tisim::aes_unwrap(tisim::ByteView(ptk).subspan(16, 16), tisim::ByteView(resp).subspan(30));
    ASSERT_TRUE(gtk2);
    EXPECT_EQ(h.set(kAddKey, key_record(0xC0000000u, kAp2, Bytes(ptk.begin() + 32, ptk.begin() + 48))), 0);
    EXPECT_EQ(h.set(kAddKey, key_record(resp[11], kAp2, Bytes(gtk2->begin(), gtk2->end()))), 0);
    h.advance(1);
    EXPECT_TRUE(saw(h, kAuthSuccess)) << "port open";
    const json opened = h.radio.record_json(0)["associations"].back();
    EXPECT_EQ(opened["how"], "hvdp");
    EXPECT_FALSE(opened["eap"]);
    EXPECT_EQ(opened["handoff_us"], 5000) << "the 5 ms the test let pass before the keys";

    // A response sent with a wrong MIC: no handshake follows the reassociation, and the
    // station's EAPOL-Start (it could not take the hand-off) makes the AP start over.
    h.radio.corrupt_hvdp_responses(1);
    hand_off(kAp, 3);
    EXPECT_FALSE(saw(h, kEapol)) << "the AP took the hand-off as done";
    const Bytes bad = find_element(assoc_ies(h).response, 156);
    ASSERT_GE(bad.size(), 30u);
    const Bytes ptk3 = hvdp_prf(btk, 3, kAp, 64);
    Bytes bad_data(kSta.begin(), kSta.end());
    bad_data.insert(bad_data.end(), ap_element.begin(), ap_element.end());
    bad_data.insert(bad_data.end(), bad.begin() + 6, bad.begin() + 22);
    bad_data.insert(bad_data.end(), bad.begin() + 30, bad.end());
    const Bytes good_mic = hmac_sha1(tisim::ByteView(ptk3).first(16), bad_data);
    EXPECT_FALSE(std::equal(good_mic.begin(), good_mic.begin() + 8, bad.begin() + 22)) << "the MIC is wrong";
    s.send({2, 1, 0, 0});  // EAPOL-Start
    h.advance(1);
    EXPECT_TRUE(saw(h, kEapol)) << "message 1 of a full handshake";

    // A request element with an RN already used, or with a time stamp other than the
    // start's, brings the full handshake back; the next one that is right does not.
    struct Refused {
        const char* what;
        uint32_t rn;
        std::optional<Bytes> stamp;
    };
    const Refused refused[] = {{"RN 2 again", 2, std::nullopt},
                               {"another time stamp", 4, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        hand_off(kAp2, r.rn, r.stamp);
        EXPECT_TRUE(saw(h, kEapol)) << "message 1";
        EXPECT_TRUE(find_element(assoc_ies(h).response, 156).empty());
    }
    hand_off(kAp, 4);
    EXPECT_FALSE(saw(h, kEapol));
    EXPECT_FALSE(find_element(assoc_ies(h).response, 156).empty());
}

}  // namespace

namespace {

// An 802.1X AP keeps the PMK of the station's EAP as a PMKSA; when the station names it
// in its association request, message 1 carries its PMKID and EAP is skipped.
TEST(ApPmksa, ACachedPmkSkipsEapAndMessageOneNamesIt) {
    Harness h(air_with({{"security", "wpa2-eap"}}));
    SecureBytes msk(64, 0x6B);
    int to_server = 0;
    h.radio.set_radius_hook([&](const Mac&, const Mac&, tisim::Radio::Conversation, tisim::ByteView eap) {
        ++to_server;
        h.radio.radius_answer(tisim::Radio::ServerVerdict::kAccept, Bytes{3, eap[1], 0, 4}, msk);
    });
    StationScript script;
    script.pmk = Bytes(msk.begin(), msk.begin() + 32);
    Station s(h, true, script);
    h.register_events({kAssociated, kDisassociated, kEapol, kAuthFail, kAuthSuccess});
    h.join("keys", 6, 6);
    h.advance(5);
    s.send({1, 0, 0, 9, 2, 0, 0, 9, 1, 'b', 'o', 'b', 'o'});  // the identity, whatever was asked
    h.advance(1);
    for (int i = 0; i < 5; ++i) {
        s.pump();
        h.advance(5);
    }
    ASSERT_TRUE(saw(h, kAuthSuccess)) << "first association: EAP and the four-way handshake";
    EXPECT_EQ(to_server, 1);

    // The PMKID is HMAC-SHA1-128(PMK, "PMK Name" || AA || SPA).
    Bytes name = {'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
    name.insert(name.end(), kAp.begin(), kAp.end());
    name.insert(name.end(), kSta.begin(), kSta.end());
    Bytes pmkid = tisim::hmac_of(2, script.pmk, name);
    pmkid.resize(16);
    Bytes map = u32(8 + 22);
    const Bytes one = u32(1);
    map.insert(map.end(), one.begin(), one.end());
    map.insert(map.end(), kAp.begin(), kAp.end());
    map.insert(map.end(), pmkid.begin(), pmkid.end());
    ASSERT_EQ(h.set(kSetPmkidMap, map), 0);
    ASSERT_EQ(h.request(kDisassociate).result, 0);
    h.events.clear();
    s.forget_events();
    h.join("keys", 6, 6);
    h.advance(5);
    Bytes first;
    for (const Event& e : h.events)
        if (e.type == kEapol && first.empty()) first.assign(e.data.begin() + 14, e.data.end());
    const auto m1 = tisim::decode_key_frame(first);
    ASSERT_TRUE(m1) << "message 1 first, no EAP-Request/Identity";
    Bytes kde = {0xDD, 0x14, 0x00, 0x0F, 0xAC, 0x04};
    kde.insert(kde.end(), pmkid.begin(), pmkid.end());
    EXPECT_EQ(m1->data, kde);
    for (int i = 0; i < 5; ++i) {
        s.pump();
        h.advance(5);
    }
    EXPECT_TRUE(saw(h, kAuthSuccess));
    EXPECT_EQ(to_server, 1) << "no second EAP";
}

}  // namespace
