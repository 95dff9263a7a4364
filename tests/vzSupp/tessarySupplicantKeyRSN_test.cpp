// The RSN handshakes: the public captures replayed at the handler, then frames of a test
// authenticator for the failure, PMKSA, candidate and reinstallation cases.
#include "tessarySupplicantKeyRSN.h"

#include <gtest/gtest.h>

#include "key_handshake_test_util.h"

namespace {

using namespace key_test;
using RSN = tessarySupplicantKeyRSN;

// CCMP group and pairwise; PSK or 802.1X key management.
const Bytes kPskElement = FromHex("30140100000fac040100000fac040100000fac020000");
// Laid out like kPskElement, with one difference: the key management selector near the end is
// 000fac01 instead of 000fac02. Both end in two capability bytes of zero, which Message3Cases
// alters to get an element that almost matches.
const Bytes k8021XElement = FromHex("30140100000fac040100000fac040100000fac010000");
// The access point's details: mobility group 11..88.
const Bytes kApDetails = FromHex(
    "dd11000b85fa00"
    "1122334455667788"
    "00000000");

// Joins the handler under test to a recording observer and a test authenticator that share
// addresses and PMK. Tests may change ap, observer or h between frames. The callback set in the
// constructor captures this, so a Fixture has to stay where it was built and must not be copied or
// moved.
struct Fixture {
    RecordingKeyObserver observer;
    RSN h{&observer};
    Authenticator ap;
    Bytes element;

    // Gives the handler both addresses and both elements before a frame is fed, since the PTK
    // depends on the addresses and message 3 is compared with the announced element. The access
    // point announces the station's own element, followed by apExtra when a test needs vendor
    // elements.
    explicit Fixture(const Bytes& own = kPskElement, const Bytes& apExtra = {}) : element(own) {
        h.SetAuthenticatorAddress(ap.aa.data());
        h.SetSupplicantAddress(ap.spa.data());
        const Bytes apElements = Concat({own, apExtra});
        h.SetAuthenticatorIe(apElements.data(), uint32_t(apElements.size()));
        h.SetSupplicantIe(own.data(), uint32_t(own.size()));
        // The PMK is handed over at the moment the handler asks for it, not in advance. A test
        // that wants a link without a PMK sets this callback to nullptr.
        observer.onPmkRequired = [this] { h.SetPmk(ap.pmk.data(), uint32_t(ap.pmk.size())); };
    }
    bool Feed(const Bytes& f) { return h.ProcessEapolKey(f.data(), uint32_t(f.size())); }
    // The defaults describe a 16-byte GTK with key ID 1 and Tx clear, which the observer then sees
    // as index 0x20000001. The element is the announced one, so message 3 passes the comparison
    // unless a test builds its own key data.
    Bytes KeyData(const Bytes& gtk = Bytes(16, 0x47), byte keyId = 1) const {
        return Pad(Concat({element, GtkKde(keyId, false, gtk)}));
    }
    // On success the authenticator learns from message 2, the last frame sent, because it needs
    // the station's SNonce before it can derive the KCK and KEK. If the handler refuses message 1
    // there may be no frame to learn from, hence the early return.
    bool Message1(const Bytes& keyData = {}) {
        if (!Feed(ap.Message1(keyData))) return false;
        ap.Learn(observer.sent.back());
        return true;
    }
    // The order matters: message 3 is signed and wrapped with keys that exist only after Message1
    // has run Learn, and && keeps it from being built earlier or after a refusal.
    bool Handshake() { return Message1() && Feed(ap.Message3(KeyData(), true)); }
};

TEST(tessarySupplicantKeyRSN, CaptureWithCcmp) {
    CaptureHandshake cap;
    ASSERT_TRUE(ReadHandshake("wpa2.eapol.cap", cap));
    RecordingKeyObserver observer;
    RSN h(&observer);
    const auto answers = ReplayCapture(cap, Psk("12345678", "Harkonen"), h, observer);
    ASSERT_EQ(answers.size(), 2u);
    // Message 2 has to match byte for byte, MIC included. That can hold only if the replayed
    // handshake uses the recorded SNonce and derives the same KCK from the passphrase and network
    // name.
    EXPECT_EQ(ToHex(answers[0].ours), ToHex(answers[0].captured));
    // Message 4: this station sent zeros where the SNonce goes.
    Bytes ours = answers[1].ours, captured = answers[1].captured;
    ASSERT_EQ(ours.size(), captured.size());
    // This handler repeats the SNonce of message 2 in message 4, so the two frames are bound to
    // differ there.
    EXPECT_EQ(ToHex(NonceOf(ours)), ToHex(NonceOf(answers[0].ours)));
    EXPECT_TRUE(MicVerifies(ours, 2, answers[1].ptk.data()));
    // The MIC covers the nonce, so different nonces also mean different MICs. Bytes 17 to 48
    // (nonce) and 81 to 96 (MIC) are blanked in both frames, and the remaining bytes must be
    // equal. The MIC was checked above, before it is wiped here.
    for (Bytes* f : {&ours, &captured}) {
        std::fill(f->begin() + 17, f->begin() + 49, 0);
        std::fill(f->begin() + 81, f->begin() + 97, 0);
    }
    EXPECT_EQ(ToHex(ours), ToHex(captured));
    ASSERT_EQ(observer.keys.size(), 2u);
    EXPECT_EQ(observer.keys[0].suite, 0x000FAC04u);
    // The high bits of the index carry flags: 0x40000000 marks the pairwise key, and 0x80000000
    // also appears on a GTK sent with Tx. The pairwise key has key ID 0, so the flags are the
    // whole value.
    EXPECT_EQ(observer.keys[0].index, 0xE0000000u);
    // The TK follows the 16-byte KCK and the 16-byte KEK, so it starts at byte 32 of the PTK.
    EXPECT_EQ(observer.keys[0].key, ToHex(answers[1].ptk.data() + 32, 16));
    EXPECT_EQ(observer.keys[0].rscLow, 0u);
    EXPECT_EQ(observer.keys[0].peer, ToHex(cap.aa.data(), 6));
    EXPECT_EQ(observer.keys[1].suite, 0x000FAC04u);
    EXPECT_EQ(observer.keys[1].index, 1u | 0x20000000u);
    // The observer keeps keys as hex text, so 32 characters stand for a 16-byte GTK.
    EXPECT_EQ(observer.keys[1].key.size(), 32u);
    EXPECT_EQ(observer.keys[1].rscLow, 0x37u);
    EXPECT_EQ(observer.keys[1].rscHigh, 0u);
    EXPECT_TRUE(h.IsSecure());
    EXPECT_TRUE(observer.failures.empty());
}

TEST(tessarySupplicantKeyRSN, CaptureWithThreeHandshakes) {
    CaptureHandshake cap;
    ASSERT_TRUE(ReadHandshake("wpa2-psk-dictionary.cap", cap));
    const Bytes psk = Psk("dictionary", "linksys");
    RecordingKeyObserver observer;
    RSN h(&observer);
    const auto answers = ReplayCapture(cap, psk, h, observer);
    // Three handshakes with two answers each. Even positions hold message 2 and odd positions
    // message 4, which the loop relies on when it expects i % 2 ? 4 : 2.
    ASSERT_EQ(answers.size(), 6u);
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].message, i % 2 ? 4 : 2);
        EXPECT_TRUE(MicVerifies(answers[i].ours, 2, answers[i].ptk.data()));
    }
    // Each handshake installs its TK (from its own nonces) and its GTK.
    ASSERT_EQ(observer.keys.size(), 6u);
    // Keys arrive in pairs, TK then GTK. For i = 1 these are keys[2] and keys[3], and answers[3]
    // is the message 4 whose PTK must contain that TK.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(observer.keys[2 * i].key, ToHex(answers[2 * i + 1].ptk.data() + 32, 16));
        EXPECT_EQ(observer.keys[2 * i + 1].index & 0x20000000u, 0x20000000u);
    }
    // The PMK and addresses are the same in each handshake, so the TKs can differ only through the
    // nonces. Equal keys here would mean that nonces of an earlier handshake were used again.
    EXPECT_NE(observer.keys[0].key, observer.keys[2].key);
    // Message 1 names the PSK's PMKID.
    byte pmkid[16];
    RSN::ComputePmkid(psk.data(), 32, cap.aa.data(), cap.spa.data(), pmkid);
    int messages1 = 0;
    for (const auto& f : cap.frames) {
        // Among the authenticator's frames, message 1 is the one with the MIC bit 0x0100 clear.
        // Its key data starts at byte 99, after the fixed part of the frame.
        if (!f.fromAuthenticator || (KeyInfo(f.pdu) & 0x0100)) continue;
        vz80211InformationElementParser keyData(f.pdu.data() + 99, uint32_t(f.pdu.size() - 99));
        ASSERT_TRUE(keyData.GetPmkid().IsValid());
        EXPECT_EQ(ToHex(keyData.GetPmkid().GetPmkid(), 16), ToHex(pmkid, 16));
        ++messages1;
    }
    // Without this count the loop would also pass if the filter matched no frame at all.
    EXPECT_EQ(messages1, 3);
}

TEST(tessarySupplicantKeyRSN, Message3Cases) {
    Bytes otherCapabilities = kPskElement;
    // The capabilities are the last two bytes of the element, low byte first. Changing 00 to 0C
    // leaves the suites alone, so a comparison of suites only would miss the difference.
    otherCapabilities[otherCapabilities.size() - 2] = 0x0C;
    const Bytes gtk = Bytes(16, 0x47);
    // The frame is built by a callback because its MIC and wrapping need keys that exist only once
    // message 1 has been answered. In the rows, failure 2 goes with a missing or different
    // element, 3 with an unusable GTK and 4 with a failed unwrap.
    struct Case {
        const char* name;
        std::function<Bytes(Fixture&)> message3;
        bool answered;
        std::vector<uint32_t> failures;
        std::vector<uint32_t> keyIndexes;
        const char* error;
    };
    // A GTK index combines the key ID with 0x20000000, and Tx adds 0x80000000: key ID 2 with Tx
    // gives 0xA0000002. In the "Install clear" row, 0x0388 lacks the Install bit 0x0040, so the TK
    // is held back while the GTK still goes in and message 4 is still sent.
    const Case cases[] = {
        {"the announced element and a GTK",
         [](Fixture& t) { return t.ap.Message3(t.KeyData(), true); },
         true,
         {},
         {0xE0000000, 0x20000001},
         nullptr},
        {"a GTK with Tx",
         [&](Fixture& t) {
             return t.ap.Message3(Pad(Concat({t.element, GtkKde(2, true, gtk)})), true);
         },
         true,
         {},
         {0xE0000000, 0xA0000002},
         nullptr},
        {"Install clear",
         [](Fixture& t) { return t.ap.Message3(t.KeyData(), true, 0x0388); },
         true,
         {},
         {0x20000001},
         nullptr},
        {"no GTK",
         [](Fixture& t) { return t.ap.Message3(Pad(t.element), true); },
         true,
         {},
         {0xE0000000},
         nullptr},
        {"the element differs only in its capabilities",
         [&](Fixture& t) {
             // The key data is otherwise valid, GTK included, so the refusal can come only from
             // the element comparison. Nothing is installed, not even the GTK.
             return t.ap.Message3(Pad(Concat({otherCapabilities, GtkKde(1, false, gtk)})), true);
         },
         false,
         {2},
         {},
         "EAPOL-Key handshake message 3 discarded: authenticator IE does not match\n"},
        {"no element",
         [&](Fixture& t) { return t.ap.Message3(Pad(GtkKde(1, false, gtk)), true); },
         false,
         {2},
         {},
         "EAPOL-Key handshake message 3 discarded: did not receive authenticator IE\n"},
        {"an unencrypted GTK",
         [&](Fixture& t) {
             // The second argument false leaves the key data unwrapped. The element itself
             // matches, which shows that a GTK in the clear is refused on its own account even
             // under a good MIC.
             return t.ap.Message3(Concat({t.element, GtkKde(1, false, gtk)}), false);
         },
         false,
         {3},
         {},
         "EAPOL-Key handshake message 3 discarded: unencrypted GTK\n"},
        {"a GTK longer than the driver's record",
         [](Fixture& t) { return t.ap.Message3(t.KeyData(Bytes(40, 1)), true); },
         false,
         {3},
         {},
         "EAPOL-Key handshake message 3 discarded: error parsing GTK\n"},
        {"a bad unwrap",
         [](Fixture& t) {
             Bytes f = t.ap.Message3(t.KeyData(), true);
             // The flipped byte lies inside the wrapped key data, which starts at byte 99. The
             // frame is signed again afterwards; otherwise the MIC check would reject it first and
             // the integrity check of the unwrap would not be reached.
             f[99 + 5] ^= 1;
             Sign(f, 2, t.ap.Kck());
             return f;
         },
         false,
         {4},
         {},
         "EAPOL-Key handshake message 3 discarded: error decrypting KeyData\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Fixture for each row keeps replay counters, installed keys and recorded calls from
        // leaking into the next one.
        Fixture t;
        ASSERT_TRUE(t.Message1());
        const Bytes m3 = c.message3(t);
        TraceCapture trace;
        EXPECT_EQ(t.Feed(m3), c.answered);
        EXPECT_EQ(t.observer.failures, c.failures);
        std::vector<uint32_t> indexes;
        for (const auto& k : t.observer.keys) indexes.push_back(k.index);
        EXPECT_EQ(indexes, c.keyIndexes);
        // The counter is used up even when message 3 is then refused for its contents, so the
        // authenticator has to send its next attempt with a higher one.
        EXPECT_EQ(t.h.GetNextReplayCounter(), Replay(m3) + 1);  // the MIC verified in every case
        if (c.error != nullptr) {
            const auto errors = TraceCapture::Errors();
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0], c.error);  // a mismatch adds both elements as error lines
            // The one frame sent is message 2; a refused message 3 gets no message 4.
            EXPECT_EQ(t.observer.sent.size(), 1u);
            continue;
        }
        EXPECT_TRUE(TraceCapture::Errors().empty());
        ASSERT_EQ(t.observer.sent.size(), 2u);
        const Bytes& m4 = t.observer.sent[1];
        // The mask keeps the descriptor version in the low three bits and the Secure bit 0x0200;
        // MIC 0x0100 and Pairwise 0x0008 are then added. A message 3 with 0x13CA gives 0x0202 and
        // so 0x030A, with Install, Ack and Encrypted dropped.
        EXPECT_EQ(KeyInfo(m4), (KeyInfo(m3) & 0x0207) | 0x0108);
        EXPECT_EQ(ToHex(NonceOf(m4)), ToHex(NonceOf(t.observer.sent[0])));
        EXPECT_TRUE(MicVerifies(m4, 2, t.ap.Kck()));
        for (const auto& k : t.observer.keys)
            EXPECT_EQ(k.key, k.index & 0x40000000 ? ToHex(t.ap.Tk()) : ToHex(gtk));
    }
}

TEST(tessarySupplicantKeyRSN, GroupKeyMessages) {
    const Bytes gtk = Bytes(16, 0x52);
    // keyData is a callback because wrapping needs the KEK, which the authenticator has only after
    // the handshake. The failure and error fields are read only in rows where ok is false.
    struct Case {
        const char* name;
        std::function<Bytes(const Authenticator&)> keyData;
        uint16_t info;
        bool ok;
        uint32_t failure;
        const char* error;
    };
    // 0x1302 combines Encrypted 0x1000, Secure 0x0200, MIC 0x0100 and descriptor version 2.
    // Pairwise 0x0008 is clear, which makes it a group message. The row in the clear uses 0x0302,
    // the same without Encrypted.
    const Case cases[] = {
        {"a wrapped GTK", [&](const Authenticator& a) { return AesWrap(a.Kek(), Pad(GtkKde(2, true, gtk))); },
         0x1302, true, 0, nullptr},
        {"key data in the clear", [&](const Authenticator&) { return GtkKde(2, true, gtk); }, 0x0302, false,
         3, "EAPOL-Key group key message 1 discarded: unencrypted GTK\n"},
        {"no GTK", [&](const Authenticator& a) { return AesWrap(a.Kek(), Pad(kPskElement)); }, 0x1302, false,
         3, "EAPOL-Key group key message 1 discarded: GTK IE not found\n"},
        {"a bad unwrap",
         [&](const Authenticator& a) {
             Bytes w = AesWrap(a.Kek(), Pad(GtkKde(2, true, gtk)));
             // The damage is done before Group builds the frame around the key data, so the MIC
             // covers the damaged bytes and the failure appears in the unwrap.
             w[0] ^= 1;
             return w;
         },
         0x1302, false, 4, "EAPOL-Key group key message 1 discarded: error decrypting KeyData\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        ASSERT_TRUE(t.Handshake());
        // The handshake has already recorded two keys and two frames. They are cleared so that the
        // counts below concern the group message alone.
        t.observer.keys.clear();
        t.observer.sent.clear();
        const Bytes g = t.ap.Group(c.keyData(t.ap), c.info, 16, 0x0A0B);
        TraceCapture trace;
        EXPECT_EQ(t.Feed(g), c.ok);
        // This holds for the refused rows as well: their MIC is good, so their counter is spent.
        EXPECT_EQ(t.h.GetNextReplayCounter(), Replay(g) + 1);
        if (!c.ok) {
            EXPECT_EQ(t.observer.failures, std::vector<uint32_t>{c.failure});
            EXPECT_EQ(TraceCapture::Errors(), std::vector<std::string>{c.error});
            EXPECT_TRUE(t.observer.keys.empty());
            EXPECT_TRUE(t.observer.sent.empty());
            continue;
        }
        ASSERT_EQ(t.observer.keys.size(), 1u);
        // Key ID 2 with Tx set. The pairwise bit 0x40000000 is absent, and the RSC given to Group
        // comes out as rscLow.
        EXPECT_EQ(t.observer.keys[0].index, 2u | 0x20000000u | 0x80000000u);
        EXPECT_EQ(t.observer.keys[0].key, ToHex(gtk));
        EXPECT_EQ(t.observer.keys[0].rscLow, 0x0A0Bu);
        ASSERT_EQ(t.observer.sent.size(), 1u);
        // The answer is 0x1302 without Encrypted, since it carries no wrapped key data. It is
        // signed with the KCK of the handshake, as group messages bring no new PTK.
        EXPECT_EQ(KeyInfo(t.observer.sent[0]), 0x0302);
        EXPECT_TRUE(MicVerifies(t.observer.sent[0], 2, t.ap.Kck()));
    }
}

// Installing a key a second time would restart its packet numbers and so repeat CCMP nonces under
// the same key. The test walks one Fixture through repeats and renewals, and each step depends on
// the counters and keys left by the one before.
TEST(tessarySupplicantKeyRSN, KeysAreInstalledOnce) {
    Fixture t;
    ASSERT_TRUE(t.Handshake());
    ASSERT_EQ(t.observer.keys.size(), 2u);
    // The same message 3 again: a replay.
    t.ap.replay = 2;
    {
        TraceCapture trace;
        // A built frame carries the current value of ap.replay and then advances it. Message 3 of
        // the handshake used 2, so the handler now expects at least 3.
        EXPECT_FALSE(t.Feed(t.ap.Message3(t.KeyData(), true)));
        EXPECT_EQ(TraceCapture::Errors(),
                  std::vector<std::string>{"EAPOL-Key message discarded: replay counter too low\n"});
    }
    // Retransmitted with a higher counter: message 4 again, neither TK nor GTK again.
    const Bytes retransmitted = t.ap.Message3(t.KeyData(), true);
    {
        TraceCapture trace;
        EXPECT_TRUE(t.Feed(retransmitted));
        EXPECT_TRUE(TraceCapture::Errors().empty());
        EXPECT_TRUE(TraceCapture::Saw(
            "EAPOL-Key handshake message 3 repeats the installed handshake: keys not installed again\n"));
    }
    EXPECT_EQ(t.observer.keys.size(), 2u);
    // Message 2, message 4 and message 4 again. The repeat must be answered, or an authenticator
    // that lost the first message 4 would go on retransmitting.
    ASSERT_EQ(t.observer.sent.size(), 3u);
    EXPECT_EQ(Replay(t.observer.sent[2]), Replay(retransmitted));
    EXPECT_TRUE(MicVerifies(t.observer.sent[2], 2, t.ap.Kck()));
    EXPECT_EQ(t.h.GetNextReplayCounter(), Replay(retransmitted) + 1);
    // The installed GTK in a group message: acknowledged, not installed; a new one is.
    EXPECT_TRUE(t.Feed(t.ap.Group(AesWrap(t.ap.Kek(), Pad(GtkKde(1, false, Bytes(16, 0x47)))), 0x1302, 16)));
    // The GTK is compared with the one from message 3, although it now arrives by another kind of
    // message. It still gets an answer, which is the fourth frame.
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.sent.size(), 4u);
    EXPECT_TRUE(t.Feed(t.ap.Group(AesWrap(t.ap.Kek(), Pad(GtkKde(2, false, Bytes(16, 0x48)))), 0x1302, 16)));
    EXPECT_EQ(t.observer.keys.size(), 3u);
    // Message 1 has no MIC: encrypted key data in it is not decrypted with the installed PTK.
    TraceCapture trace;
    // The key data is wrapped with the right KEK and would unwrap to a PMKID. It is still refused,
    // because nothing in message 1 proves who sent it.
    EXPECT_FALSE(t.Feed(t.ap.Message1(AesWrap(t.ap.Kek(), Pad(PmkidKde(Bytes(16, 9).data()))), 0x1000)));
    EXPECT_EQ(TraceCapture::Errors(),
              std::vector<std::string>{"EAPOL-Key handshake message 1 discarded: invalid Key Data\n"});
    EXPECT_EQ(t.observer.sent.size(), 5u);
    // A new handshake installs its keys.
    t.ap.anonce.assign(32, 0xB2);
    ASSERT_TRUE(t.Message1());
    ASSERT_TRUE(t.Feed(t.ap.Message3(t.KeyData(Bytes(16, 0x49)), true)));
    // Three keys so far plus a TK from the new ANonce and a GTK of new bytes. The guard compares
    // with what is installed and does not block later handshakes.
    EXPECT_EQ(t.observer.keys.size(), 5u);
}

// Message 1 carries no MIC: it is checked against the replay counter but does not move it.
// A group message moves it only once its MIC verified, or one forged frame with a high
// counter would shut out every later genuine re-key.
TEST(tessarySupplicantKeyRSN, ReplayCounterMovesOnlyWithAVerifiedMic) {
    {
        SCOPED_TRACE("message 1");
        Fixture t;
        t.ap.replay = 5;
        ASSERT_TRUE(t.Message1());
        t.ap.replay = 40;  // the same message 1 with a far higher counter
        // Message1 also runs Learn again, so the authenticator's keys follow the latest message 2
        // before message 3 is signed.
        ASSERT_TRUE(t.Message1());
        EXPECT_EQ(t.h.GetNextReplayCounter(), 0u);
        t.ap.replay = 6;
        // Counter 6 is far below the 40 of the second message 1, yet it is accepted because an
        // unsigned frame left the expected value at 0. Message 3 then raises it to 7, so the
        // message 1 with counter 6 below is too low.
        EXPECT_TRUE(t.Feed(t.ap.Message3(t.KeyData(), true)));
        EXPECT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.h.GetNextReplayCounter(), 7u);
        t.ap.replay = 6;
        TraceCapture trace;
        EXPECT_FALSE(t.Feed(t.ap.Message1()));
        EXPECT_EQ(TraceCapture::Errors(),
                  std::vector<std::string>{"EAPOL-Key message discarded: replay counter too low\n"});
    }
    {
        SCOPED_TRACE("a group message with a wrong MIC");
        Fixture t;
        ASSERT_TRUE(t.Handshake());
        const uint64_t next = t.h.GetNextReplayCounter();
        const size_t keys = t.observer.keys.size();
        t.ap.replay = next + 1000;
        // The frame has a counter 1000 ahead. Had it moved the expected value, the re-key that
        // follows with counter next would be refused as too low.
        ExpectWrongMicDropped(
            t.h, t.observer,
            t.ap.Group(AesWrap(t.ap.Kek(), Pad(GtkKde(2, false, Bytes(16, 0x66)))), 0x1302, 16));
        // The genuine re-key with the next counter.
        t.ap.replay = next;
        EXPECT_TRUE(
            t.Feed(t.ap.Group(AesWrap(t.ap.Kek(), Pad(GtkKde(2, false, Bytes(16, 0x67)))), 0x1302, 16)));
        ASSERT_EQ(t.observer.keys.size(), keys + 1);
        EXPECT_EQ(t.observer.keys.back().key, ToHex(Bytes(16, 0x67)));
    }
}

// A key the link refused is not installed: the retransmitted message 3 installs both keys once
// the link takes them, and a further one installs nothing.
TEST(tessarySupplicantKeyRSN, RefusedKeysGoInWithTheRetransmission) {
    Fixture t;
    t.observer.refuseKeys = true;
    // The handshake succeeds although the link refuses both keys: a refusal is remembered for
    // later and does not hold back message 4.
    ASSERT_TRUE(t.Handshake());
    EXPECT_EQ(t.observer.refused, 2);
    t.observer.refuseKeys = false;
    {
        TraceCapture trace;
        EXPECT_TRUE(t.Feed(t.ap.Message3(t.KeyData(), true)));
        EXPECT_TRUE(
            TraceCapture::Saw("EAPOL-Key handshake message 3 repeats the installed handshake: installing "
                              "what the link refused\n"));
    }
    std::vector<uint32_t> indexes;
    for (const auto& k : t.observer.keys) indexes.push_back(k.index);
    // Only accepted keys are in the observer's list, so the two refused attempts do not show up
    // here. The order is the usual one, TK before GTK.
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0xE0000000, 0x20000001}));
    EXPECT_EQ(t.observer.keys[0].key, ToHex(t.ap.Tk()));
    EXPECT_EQ(t.observer.sent.size(), 3u);  // message 4 both times
    EXPECT_TRUE(t.Feed(t.ap.Message3(t.KeyData(), true)));
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.sent.size(), 4u);
}

// ---- PMKSAs under 802.1X key management

TEST(tessarySupplicantKeyRSN, PmkForMessage1) {
    const Bytes other = FromHex("020000000009");
    struct Case {
        const char* name;
        bool pmkFromEap;             // the link answers PmkRequired with the EAP-derived PMK
        bool preauthenticatedOther;  // a PMKSA for another BSSID from a pre-authentication
        int pmkid;                   // 0 none, 1 of (PMK, AA), 2 of (PMK, other), 3 unknown
        bool answered;
        int matched;
        const char* error;
    };
    // The third row names a PMKID made for another BSSID, so the lookup has to go by PMKID and not
    // by the current access point's address. The fifth row has a usable PMK but is still refused:
    // a PMKID that is named must match, and the handler does not fall back to the fresh PMKSA.
    const Case cases[] = {
        {"the fresh PMKSA's PMKID", true, false, 1, true, 1, nullptr},
        {"no PMKID with a fresh PMKSA", true, false, 0, true, 0, nullptr},
        {"a cached PMKSA of another BSSID", false, true, 2, true, 1, nullptr},
        {"an unknown PMKID without a PMKSA", false, false, 3, false, 0,
         "EAPOL-Key handshake message 1 discarded: PMKID not found in cache\n"},
        {"an unknown PMKID beside a fresh PMKSA", true, false, 3, false, 0,
         "EAPOL-Key handshake message 1 discarded: PMKID not found in cache\n"},
        {"no PMKID and no PMK", false, false, 0, false, 0,
         "EAPOL-Key handshake message 1 discarded: no PMK or PMKID for lookup\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t(k8021XElement);
        if (!c.pmkFromEap) t.observer.onPmkRequired = nullptr;
        if (c.preauthenticatedOther) t.h.AddPreauthPmksa(other.data(), t.ap.pmk.data(), 32);
        // Counted after the pre-authentication entry is added, so that only lists sent because of
        // message 1 make a difference below.
        const size_t listsBefore = t.observer.pmkidLists.size();
        byte pmkid[16] = {};
        if (c.pmkid == 1) RSN::ComputePmkid(t.ap.pmk.data(), 32, t.ap.aa.data(), t.ap.spa.data(), pmkid);
        if (c.pmkid == 2) RSN::ComputePmkid(t.ap.pmk.data(), 32, other.data(), t.ap.spa.data(), pmkid);
        if (c.pmkid == 3) std::memset(pmkid, 0xEE, 16);
        TraceCapture trace;
        EXPECT_EQ(t.Feed(t.ap.Message1(c.pmkid ? PmkidKde(pmkid) : Bytes())), c.answered);
        // The link is asked once in every row, including the one where a cached PMKSA ends up
        // being used.
        EXPECT_EQ(t.observer.pmkRequired, 1);
        EXPECT_EQ(t.observer.pmkidMatched, c.matched);
        if (!c.answered) {
            EXPECT_EQ(TraceCapture::Errors(), std::vector<std::string>{c.error});
            EXPECT_TRUE(t.observer.sent.empty());
            // An unknown PMKID hands the driver its PMKID list again.
            EXPECT_EQ(t.observer.pmkidLists.size(), listsBefore + (c.pmkid == 3 ? 1 : 0));
            continue;
        }
        // The PMK is the one chosen: message 2 verifies under it.
        t.ap.Learn(t.observer.sent.back());
        EXPECT_TRUE(MicVerifies(t.observer.sent.back(), 2, t.ap.Kck()));
        // Between message 1 and message 3 the chosen PMKSA is held as the current one. It now
        // bears the address of this access point, even in the row where it was created for the
        // other BSSID.
        ASSERT_NE(t.h.GetCurrentPmksa(), nullptr);
        EXPECT_EQ(ToHex(t.h.GetCurrentPmksa()->GetAuthenticator(), 6), ToHex(t.ap.aa));
        EXPECT_EQ(t.h.GetPmksaCache().FindByMac(other.data()), nullptr);  // taken out of the cache
        // Message 3 caches it for the current access point.
        ASSERT_TRUE(t.Feed(t.ap.Message3(t.KeyData(), true)));
        EXPECT_EQ(t.observer.pmksaCached, 1);
        EXPECT_EQ(t.h.GetCurrentPmksa(), nullptr);
        const vzPMKSA* cached = t.h.GetPmksaCache().FindByMac(t.ap.aa.data());
        ASSERT_NE(cached, nullptr);
        // In this row the named PMKID was computed with AA, the address the entry is cached under,
        // so the two can be compared directly.
        if (c.pmkid == 1) {
            EXPECT_EQ(ToHex(cached->GetPMKID(), 16), ToHex(pmkid, 16));
        }
    }
}

TEST(tessarySupplicantKeyRSN, PmksaCacheRoundTrip) {
    // A full authentication, then a new association with the same access point whose
    // message 1 names the cached PMKSA: the handshake runs without a new PMK.
    Fixture t(k8021XElement);
    ASSERT_TRUE(t.Handshake());
    // Reset drops the association's addresses and elements, so they are set again below, but the
    // PMKSA cache survives it. The replay counter starts over too, which lets the new association
    // begin at 1.
    t.h.Reset();
    t.h.SetAuthenticatorAddress(t.ap.aa.data());
    t.h.SetSupplicantAddress(t.ap.spa.data());
    t.h.SetAuthenticatorIe(k8021XElement.data(), uint32_t(k8021XElement.size()));
    t.h.SetSupplicantIe(k8021XElement.data(), uint32_t(k8021XElement.size()));
    t.observer.onPmkRequired = nullptr;
    byte pmkid[16];
    RSN::ComputePmkid(t.ap.pmk.data(), 32, t.ap.aa.data(), t.ap.spa.data(), pmkid);
    t.ap.anonce.assign(32, 0xC3);
    t.ap.replay = 1;
    ASSERT_TRUE(t.Message1(PmkidKde(pmkid)));
    EXPECT_TRUE(MicVerifies(t.observer.sent.back(), 2, t.ap.Kck()));
    ASSERT_TRUE(t.Feed(t.ap.Message3(t.KeyData(), true)));
    // Storing happens once per completed handshake, also when the PMKSA came out of the cache in
    // the first place.
    EXPECT_EQ(t.observer.pmksaCached, 2);
}

TEST(tessarySupplicantKeyRSN, PmkidCandidates) {
    Fixture t(k8021XElement, kApDetails);
    ASSERT_TRUE(t.Handshake());  // caches the PMKSA of AA: the source of opportunistic PMKSAs
    const Bytes preauthenticated = FromHex("020000000025");  // candidate 5
    // The PMK is a temporary that is gone after this statement, so this works only if the handler
    // keeps its own copy.
    t.h.AddPreauthPmksa(preauthenticated.data(), Bytes(32, 0x77).data(), 32);
    // One more than the 16 that are kept, to show that the surplus entry is dropped.
    std::vector<RSN::PmkidCandidate> candidates(17);
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Flag 1 permits pre-authentication. Candidates 2, 5, 8, 11 and 14 get flag 0, so they may
        // not be offered later.
        candidates[i] = {{0x02, 0, 0, 0, 0, byte(0x20 + i)}, byte(i % 3 == 2 ? 0 : 1), 0};
    }
    std::memcpy(candidates[1].bssid, t.ap.aa.data(), 6);
    t.observer.pmkidLists.clear();
    t.h.SetPmkidCandidates(17, candidates.data());
    EXPECT_EQ(t.h.GetCandidateCount(), 16u);
    ASSERT_EQ(t.observer.pmkidLists.size(), 1u);
    const auto& list = t.observer.pmkidLists[0];
    ASSERT_EQ(list.size(), 16u);
    // The entry is 6 bytes of BSSID, 2 reserved bytes and 16 of PMKID without further padding, 24
    // in all.
    static_assert(sizeof(tessaryPmkidMapEntry) == 24);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ToHex(list[i].bssid, 6), ToHex(candidates[i].bssid, 6));
        EXPECT_EQ(list[i].reserved[0] | list[i].reserved[1], 0);
        // Real PMKSAs for AA and the pre-authenticated BSSID, opportunistic ones from the
        // full authentication's PMK for the rest.
        const bool real = i == 1 || i == 5;
        const Bytes preauthenticatedPmk(32, 0x77);
        const Bytes& pmk = i == 5 ? preauthenticatedPmk : t.ap.pmk;
        byte pmkid[16];
        RSN::ComputePmkid(pmk.data(), 32, candidates[i].bssid, t.ap.spa.data(), pmkid);
        EXPECT_EQ(ToHex(list[i].pmkid, 16), ToHex(pmkid, 16));
        // An opportunistic PMKSA is listed for the driver but does not count as a real one. Such a
        // candidate therefore stays open to pre-authentication.
        EXPECT_EQ(t.h.GetCandidate(uint32_t(i)).hasPmksa, real ? 1 : 0);
    }
    // Pre-authentication is offered to the candidates that allow it and have no real PMKSA.
    std::vector<std::string> offered;
    byte next[6];
    while (t.h.NextPreauthCandidate(next)) offered.push_back(ToHex(next, 6));
    std::vector<std::string> expected;
    for (size_t i = 0; i < 16; ++i)
        if (candidates[i].flags == 1 && i != 1 && i != 5) expected.push_back(ToHex(candidates[i].bssid, 6));
    // With 16 candidates this leaves 0, 3, 4, 6, 7, 9, 10, 12, 13 and 15. Each successful call
    // moves on to the next candidate, and a false return ends the loop.
    EXPECT_EQ(offered, expected);
    // Flushing empties the cache and the driver's list.
    t.h.FlushSecurityAssociations();
    EXPECT_EQ(t.observer.pmkidLists.back().size(), 0u);
    EXPECT_EQ(t.h.GetPmksaCache().FindByMac(t.ap.aa.data()), nullptr);
    EXPECT_FALSE(t.h.NextPreauthCandidate(next));
}

TEST(tessarySupplicantKeyRSN, MkcidAndZelkUpdate) {
    struct Case {
        const char* name;
        Bytes apElements;
        const char* mkcid;  // nullptr: none
    };
    // The result begins with a byte for its source: 00 before the contents of an MKCID element, 02
    // before the mobility group. In the third row the MKCID element wins although it comes second
    // in the bytes. The last row differs from it in the type byte, 04 instead of 03, and yields
    // nothing.
    const Case cases[] = {
        {"an MKCID element", FromHex("dd07 00c0b903 a1b2c3"), "00a1b2c3"},
        {"the access point's details", kApDetails, "021122334455667788"},
        {"the MKCID element first", Concat({kApDetails, FromHex("dd0500c0b90377")}), "0077"},
        {"neither", FromHex("dd0500c0b90477"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vz80211InformationElementParser parser(c.apElements.data(), uint32_t(c.apElements.size()));
        dcfPrimitiveArray<byte> mkcid;
        EXPECT_EQ(RSN::GetMkcid(parser, mkcid), c.mkcid != nullptr);
        if (c.mkcid) {
            EXPECT_EQ(ToHex(mkcid.GetData(), mkcid.GetSize()), c.mkcid);
        }
    }
    // A message 3 with an update element stores a PMKSA under the access point's MKCID.
    Fixture t(kPskElement, kApDetails);
    ASSERT_TRUE(t.Message1());
    // The length 1c is 28: 4 bytes of identifier, 16 zero bytes, a 4-byte lifetime and 4 more zero
    // bytes. The lifetime 00000e10 is big-endian and gives the 3600 checked at the end.
    const Bytes update = FromHex(
        "dd1c00c0b905"
        "00000000000000000000000000000000"
        "00000e10"
        "00000000");
    ASSERT_TRUE(
        t.Feed(t.ap.Message3(Pad(Concat({t.element, GtkKde(1, false, Bytes(16, 3)), update})), true)));
    vzZelkPMKSA* entry = t.h.GetZelkCache().GetEntries().GetHead();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ToHex(entry->m_MKCID.GetData(), entry->m_MKCID.GetSize()), "021122334455667788");
    // The stored PMK is the one this handshake ran on; the update element supplies the lifetime
    // but no key.
    EXPECT_EQ(ToHex(entry->m_PMK.GetData(), entry->m_PMK.GetSize()), ToHex(t.ap.pmk));
    EXPECT_EQ(entry->m_nLifetime, 3600u);
}

}  // namespace
