// The access points' side of the key handshakes, first against real handshakes: given
// what the captured AP drew (nonce, replay counter, key IV, RSC, group key), its messages
// 1 and 3 are the captured ones byte for byte, and it takes the captured station's
// messages 2 and 4 only under the right pass phrase.
#include "sim_authenticator.h"
#include "sim_capture.h"
#include "sim_elements.h"
#include "sim_keys.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using tisim::Bytes;
using tisim::ByteView;
using tisim::KeyFrame;
using tisim::Mac;
using tisim::SecureBytes;

ByteView text(const char* s) { return ByteView(reinterpret_cast<const uint8_t*>(s), strlen(s)); }

// The first element with id (and vendor OUI/type for 221) among data, whole; the walk
// stops at the first element that runs past the end (a frame check sequence).
Bytes element_of(ByteView data, uint8_t id, const Bytes& prefix = {}) {
    for (size_t at = 0; at + 2 <= data.size() && at + 2 + data[at + 1] <= data.size();
         at += 2 + data[at + 1]) {
        const ByteView body = data.subspan(at + 2, data[at + 1]);
        if (data[at] == id && body.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), body.begin()))
            return Bytes(data.begin() + long(at), data.begin() + long(at + 2 + body.size()));
    }
    return {};
}

struct CaptureCase {
    const char* file;
    const char* ssid;
    const char* passphrase;
    bool rsn;
};

const CaptureCase kCaptures[] = {
    {"wpa.cap", "test", "biscotte", false},
    {"wpa2.eapol.cap", "Harkonen", "12345678", true},
};

// Everything the captured AP chose, recovered from the capture.
struct Replay {
    sim_test::Capture cap;
    KeyFrame m1, m2, m3, m4;
    Mac aa{}, spa{};
    SecureBytes pmk, ptk;
    tisim::GroupKey group;
    tisim::AuthenticatorConfig config;
};

// Fills r from the capture; a capture that cannot be read, or holds less than one whole
// handshake, fails the test (ASSERT_NO_FATAL_FAILURE) with the file's name.
void replay_of(const CaptureCase& c, Replay& r) {
    r.cap = sim_test::read_capture(std::string(VEXA_CAPTURES_DIR) + "/" + c.file);
    ASSERT_EQ(r.cap.error, "") << c.file;
    ASSERT_GE(r.cap.eapol.size(), 4u) << c.file << ": fewer than four EAPOL frames";
    KeyFrame* messages[] = {&r.m1, &r.m2, &r.m3, &r.m4};
    for (size_t i = 0; i < 4; ++i) {
        const auto frame = tisim::decode_key_frame(r.cap.eapol[i].body);
        ASSERT_TRUE(frame) << c.file << ": EAPOL frame " << i << " is no key frame";
        *messages[i] = *frame;
    }
    r.aa = r.cap.eapol[0].from;
    r.spa = r.cap.eapol[0].to;
    r.pmk = tisim::psk_of(c.passphrase, text(c.ssid));
    const bool tkip = r.m1.key_length == 32;
    r.ptk = tisim::pairwise_transient_key(r.pmk, r.aa, r.spa, r.m1.nonce, r.m2.nonce, tkip ? 64 : 48);
    auto& cfg = r.config;
    cfg.aa = r.aa;
    cfg.spa = r.spa;
    cfg.rsn = c.rsn;
    cfg.pairwise = tkip ? tisim::kCipherTkip : tisim::kCipherCcmp;
    cfg.ap_element = c.rsn ? element_of(r.cap.beacon_elements, tisim::eid::kRsn)
                           : element_of(r.cap.beacon_elements, tisim::eid::kVendor, {0x00, 0x50, 0xF2, 0x01});
    ASSERT_GE(r.m2.data.size(), 2u) << c.file << ": message 2 carries no element";
    ASSERT_LE(size_t(2 + r.m2.data[1]), r.m2.data.size()) << c.file;
    cfg.station_element = Bytes(r.m2.data.begin(), r.m2.data.begin() + 2 + r.m2.data[1]);
    cfg.first_replay = r.m1.replay;
    cfg.pad = 0;  // the captured AP pads its key data with zeros
    r.group.rsc = r.m3.rsc;
    r.group.iv = r.m3.iv;
    if (c.rsn) {
        // The group key is what message 3 carries, unwrapped with the KEK.
        auto plain = tisim::aes_unwrap(ByteView(r.ptk).subspan(16, 16), r.m3.data);
        ASSERT_TRUE(plain) << c.file;
        Bytes kde =
            element_of(Bytes(plain->begin(), plain->end()), tisim::eid::kVendor, {0x00, 0x0F, 0xAC, 0x01});
        ASSERT_GE(kde.size(), 8u + 16u) << c.file;
        r.group.index = kde[6] & 3;
        r.group.gtk.assign(kde.begin() + 8, kde.end());
    } else {
        r.group.gtk.assign(32, 0x5A);
    }
}

struct Harness {
    std::vector<Bytes> sent;
    std::deque<Bytes> random;
    int done = 0;
    std::string gave_up;
    tisim::ApAuthenticator::Hooks hooks() {
        tisim::ApAuthenticator::Hooks h;
        h.send = [this](ByteView f) { sent.emplace_back(f.begin(), f.end()); };
        h.keys_done = [this] { ++done; };
        h.gave_up = [this](const char* why) { gave_up = why; };
        h.random = [this](uint8_t* p, size_t n) {
            Bytes b = random.empty() ? Bytes(n, 0x77) : random.front();
            if (!random.empty()) random.pop_front();
            b.resize(n);
            std::copy(b.begin(), b.end(), p);
        };
        return h;
    }
};

TEST(ApHandshakeCaptures, MessagesOneAndThreeAreTheCapturedAndTwoAndFourAreTaken) {
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.file);
        Replay r;
        ASSERT_NO_FATAL_FAILURE(replay_of(c, r));
        ASSERT_FALSE(r.config.ap_element.empty());
        Harness h;
        h.random.emplace_back(r.m1.nonce.begin(), r.m1.nonce.end());
        tisim::ApAuthenticator ap(r.config, r.group, h.hooks());
        ap.start_keys(r.pmk, 0);
        ASSERT_EQ(h.sent.size(), 1u);
        EXPECT_EQ(tisim::to_hex(h.sent[0]), tisim::to_hex(r.cap.eapol[0].body)) << "message 1";
        ap.on_frame(r.cap.eapol[1].body, 10);
        ASSERT_EQ(h.sent.size(), 2u) << "message 2 taken";
        EXPECT_EQ(tisim::to_hex(h.sent[1]), tisim::to_hex(r.cap.eapol[2].body)) << "message 3";
        ap.on_frame(r.cap.eapol[3].body, 20);
        if (c.rsn) {
            EXPECT_EQ(h.done, 1) << "message 4 ends the handshake";
            EXPECT_EQ(h.sent.size(), 2u);
        } else {
            EXPECT_EQ(h.done, 0) << "WPA goes on with the group key";
            EXPECT_EQ(h.sent.size(), 3u) << "group message 1";
        }
        EXPECT_EQ(Bytes(ap.temporal_key().begin(), ap.temporal_key().end()),
                  Bytes(r.ptk.begin() + 32, r.ptk.end()));
    }
}

TEST(ApHandshakeCaptures, AnotherPassPhraseRefusesMessageTwo) {
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.file);
        Replay r;
        ASSERT_NO_FATAL_FAILURE(replay_of(c, r));
        Harness h;
        h.random.emplace_back(r.m1.nonce.begin(), r.m1.nonce.end());
        tisim::ApAuthenticator ap(r.config, r.group, h.hooks());
        ap.start_keys(tisim::psk_of("not the pass phrase", text(c.ssid)), 0);
        ap.on_frame(r.cap.eapol[1].body, 10);
        EXPECT_EQ(h.sent.size(), 1u) << "no message 3";
        ap.on_frame(r.cap.eapol[3].body, 20);
        EXPECT_EQ(h.done, 0);
        // Message 1 goes out again on the clock; after the last attempt the AP gives up.
        for (uint64_t t = 1000; t <= 4000; t += 1000) ap.on_timer(t);
        EXPECT_EQ(h.sent.size(), 4u) << "message 1 sent four times";
        EXPECT_EQ(h.gave_up, "message 2's MIC is wrong");
        EXPECT_TRUE(ap.failed());
    }
}

}  // namespace
