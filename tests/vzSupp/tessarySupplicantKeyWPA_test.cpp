// The WPA handshakes: the public captures replayed at the handler, then frames of a test
// authenticator for the failure and reinstallation cases.
#include "tessarySupplicantKeyWPA.h"

#include <gtest/gtest.h>

#include "key_handshake_test_util.h"

namespace {

using namespace key_test;

// The station's WPA element: TKIP group and pairwise, PSK.
const Bytes kWpaElement = FromHex("dd160050f20101000050f20201000050f20201000050f202");

// Joins the handler under test to a simulated authenticator. Both sides announce the same WPA
// element, so message 3 passes the element check when it carries kWpaElement. observer comes
// before h because h is built with its address.
struct Fixture {
    RecordingKeyObserver observer;
    tessarySupplicantKeyWPA h{&observer};
    Authenticator ap;

    explicit Fixture(uint32_t version = 1, uint16_t keyLength = 32) {
        ap.descriptor = 254;
        ap.version = version;
        ap.keyLength = keyLength;
        h.SetAuthenticatorAddress(ap.aa.data());
        h.SetSupplicantAddress(ap.spa.data());
        h.SetAuthenticatorIe(kWpaElement.data(), uint32_t(kWpaElement.size()));
        h.SetSupplicantIe(kWpaElement.data(), uint32_t(kWpaElement.size()));
        // The PMK is handed over only when the handler asks for it, while it is processing message
        // 1. The lambda captures this, so a Fixture must stay where it was built.
        observer.onPmkRequired = [this] { h.SetPmk(ap.pmk.data(), uint32_t(ap.pmk.size())); };
    }
    bool Feed(const Bytes& f) { return h.ProcessEapolKey(f.data(), uint32_t(f.size())); }
    // Messages 1 to 4; true when message 4 went out.
    bool Handshake(const Bytes& keyData, uint16_t info = 0x01C8) {
        if (!Feed(ap.Message1())) return false;
        // The last frame sent is message 2. The authenticator has to take it in before it can
        // build a message 3 whose MIC the handler accepts, so the order is fixed. The default info
        // 0x01C8 sets MIC, Ack, Install and Pairwise but not Secure.
        ap.Learn(observer.sent.back());
        return Feed(ap.Message3(keyData, false, info));
    }
};

TEST(tessarySupplicantKeyWPA, CaptureWithTkip) {
    CaptureHandshake cap;
    ASSERT_TRUE(ReadHandshake("wpa.cap", cap));
    const Bytes psk = Psk("biscotte", "test");
    RecordingKeyObserver observer;
    tessarySupplicantKeyWPA h(&observer);
    const auto answers = ReplayCapture(cap, psk, h, observer);
    // These are messages 2 and 4. Equality with the captured frames, MIC included, shows that the
    // PTK was derived correctly.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) {
        SCOPED_TRACE(a.message);
        EXPECT_EQ(ToHex(a.ours), ToHex(a.captured));
    }
    ASSERT_EQ(observer.keys.size(), 1u);
    const InstalledKey& tk = observer.keys[0];
    EXPECT_EQ(tk.suite, 0x0050F202u);
    // Index bits here and in the group tests: bit 31 marks a key used to transmit, bit 30 the
    // pairwise key, and bit 29 is set on pairwise and group keys alike. The low bits hold the key
    // index, here 0.
    EXPECT_EQ(tk.index, 0xE0000000u);
    EXPECT_EQ(tk.peer, ToHex(cap.aa.data(), 6));
    // In the PTK the temporal key follows 16 bytes of KCK and 16 bytes of KEK; TKIP takes 32 bytes
    // of it.
    EXPECT_EQ(tk.key, ToHex(answers[1].ptk.data() + 32, 32));
    const Bytes& message3 = cap.frames[2].pdu;
    // The 8-byte receive counter starts at offset 65 of the frame and is little-endian, so the
    // first four bytes are the low half.
    EXPECT_EQ(tk.rscLow, dcfReadLittleEndian<4>(message3.data() + 65));
    EXPECT_EQ(tk.rscHigh, dcfReadLittleEndian<4>(message3.data() + 69));
    EXPECT_TRUE(observer.failures.empty());
    EXPECT_FALSE(h.IsSecure());  // this message 3 does not set Secure; a group message would
}

TEST(tessarySupplicantKeyWPA, CaptureWithAnOwnElementUnlikeTheBeacons) {
    CaptureHandshake cap;
    ASSERT_TRUE(ReadHandshake("wpa-psk-dictionary.cap", cap));
    RecordingKeyObserver observer;
    tessarySupplicantKeyWPA h(&observer);
    const auto answers = ReplayCapture(cap, Psk("dictionary", "linksys"), h, observer);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(ToHex(h.SupplicantIeBytes().GetData(), h.SupplicantIeBytes().GetSize()),
              ToHex(h.AuthenticatorIeBytes().GetData(), h.AuthenticatorIeBytes().GetSize()));
    for (const auto& a : answers) {
        SCOPED_TRACE(a.message);
        // Each answer is judged by its own MIC and by the SNonce, not by a comparison of whole
        // frames. frames[1] is the captured message 2, and message 4 has to repeat its nonce.
        EXPECT_TRUE(MicVerifies(a.ours, 1, a.ptk.data()));
        EXPECT_EQ(ToHex(NonceOf(a.ours)), ToHex(NonceOf(cap.frames[1].pdu)));  // the SNonce in both
    }
    ASSERT_EQ(observer.keys.size(), 1u);
    EXPECT_EQ(observer.keys[0].key, ToHex(answers[1].ptk.data() + 32, 32));
}

TEST(tessarySupplicantKeyWPA, Message1WithoutPmkAsksFirst) {
    Fixture t;
    // Removes the fixture's delivery, so the request is counted but no PMK arrives; without one
    // there is no PTK and hence no message 2.
    t.observer.onPmkRequired = nullptr;
    TraceCapture trace;
    EXPECT_FALSE(t.Feed(t.ap.Message1()));
    EXPECT_EQ(t.observer.pmkRequired, 1);
    EXPECT_EQ(TraceCapture::Errors(),
              std::vector<std::string>{"EAPOL-Key pairwise key message 1 discarded: no PMK\n"});
    EXPECT_TRUE(t.observer.sent.empty());
}

TEST(tessarySupplicantKeyWPA, Message3Cases) {
    struct Case {
        const char* name;
        Bytes keyData;
        uint16_t info;
        bool answered;
        std::vector<uint32_t> failures;
        size_t keys;
    };
    // The element has to match in length and content: one trailing zero byte is enough for failure
    // 2. 0x03C8 adds Secure to the default flags. 0x0388 is the same without Install, and message
    // 3 is then answered while no key is installed.
    const Case cases[] = {
        {"the announced element", kWpaElement, 0x03C8, true, {}, 1},
        {"one extra byte after the element", Concat({kWpaElement, {0x00}}), 0x03C8, false, {2}, 0},
        {"another element",
         FromHex("dd160050f20101000050f20401000050f20401000050f202"),
         0x03C8,
         false,
         {2},
         0},
        {"Install clear", kWpaElement, 0x0388, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        EXPECT_EQ(t.Handshake(c.keyData, c.info), c.answered);
        EXPECT_EQ(t.observer.failures, c.failures);
        EXPECT_EQ(t.observer.keys.size(), c.keys);
        if (!c.answered) {
            // The one frame sent is message 2. The PTK is discarded with the failed handshake.
            EXPECT_EQ(t.observer.sent.size(), 1u);
            EXPECT_EQ(t.h.GetPtk().GetSize(), 0u);
            continue;
        }
        ASSERT_EQ(t.observer.sent.size(), 2u);
        const Bytes& m4 = t.observer.sent[1];
        EXPECT_EQ(m4.size(), 99u);
        // Message 4 keeps the version and Secure bits of message 3, sets MIC and Pairwise, and
        // drops Install and Ack: 0x03C8 with version 1 is 0x03C9, the mask leaves 0x0201, and
        // adding 0x0108 gives 0x0309.
        EXPECT_EQ(KeyInfo(m4), ((c.info | 1) & 0x0207) | 0x0108);
        EXPECT_TRUE(MicVerifies(m4, 1, t.ap.Kck()));
        EXPECT_EQ(ToHex(NonceOf(m4)), ToHex(NonceOf(t.observer.sent[0])));
        if (c.keys) {
            EXPECT_EQ(t.observer.keys[0].key, ToHex(t.ap.Tk()));
        }
    }
}

TEST(tessarySupplicantKeyWPA, Message3Drops) {
    struct Case {
        const char* name;
        // Runs the part of the handshake the case needs, then returns the message 3 to be refused.
        // The trace starts after this call, so only errors from that last frame are compared.
        std::function<Bytes(Fixture&)> message3;
        const char* error;
    };
    const Case cases[] = {
        {"no message 1",
         [](Fixture& t) {
             // With no message 2 to learn from, the authenticator gets an arbitrary 64-byte PTK to
             // build the frame with.
             t.ap.ptk.assign(64, 1);
             return t.ap.Message3(kWpaElement, false);
         },
         "EAPOL-Key pairwise key message 3 discarded: message 1 never received\n"},
        {"another ANonce",
         [](Fixture& t) {
             t.Feed(t.ap.Message1());
             t.ap.Learn(t.observer.sent.back());
             // Changed after Learn, so message 3 carries a nonce other than the one the handler
             // received in message 1.
             t.ap.anonce[0] ^= 1;
             return t.ap.Message3(kWpaElement, false);
         },
         "EAPOL-Key pairwise key message 3 discarded: ANonce differs from message 1\n"},
        {"a wrong MIC",
         [](Fixture& t) {
             t.Feed(t.ap.Message1());
             t.ap.Learn(t.observer.sent.back());
             Bytes f = t.ap.Message3(kWpaElement, false);
             f[90] ^= 1;
             return f;
         },
         "EAPOL-Key pairwise key message 3 discarded: invalid MIC\n"},
        {"a longer key than message 1's",
         [](Fixture& t) {
             t.Feed(t.ap.Message1());
             t.ap.Learn(t.observer.sent.back());
             t.ap.keyLength = 40;
             return t.ap.Message3(kWpaElement, false);
         },
         "EAPOL-Key pairwise key message 3 discarded: message 3 key length is invalid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        const Bytes m3 = c.message3(t);
        TraceCapture trace;
        EXPECT_FALSE(t.Feed(m3));
        EXPECT_EQ(TraceCapture::Errors(), std::vector<std::string>{c.error});
        EXPECT_TRUE(t.observer.keys.empty());
        EXPECT_TRUE(t.observer.failures.empty());
        EXPECT_EQ(t.h.GetNextReplayCounter(), 0u);  // nothing verified
    }
}

TEST(tessarySupplicantKeyWPA, GroupKeyMessages) {
    const Bytes gtk32 = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    struct Case {
        const char* name;
        uint32_t version;
        uint16_t info;
        uint16_t keyLength;
        std::function<Bytes(const Authenticator&)> keyData;
        bool ok;
        uint32_t index;  // of the installed key
        uint16_t ackInfo;
    };
    // 0x0372 is Secure, MIC, Tx, index 3 in bits 4 and 5, and version 2; it installs as
    // 0xA0000003. The acknowledgement drops Tx and Ack and keeps the rest: 0x0372 becomes 0x0332,
    // 0x0391 becomes 0x0311. AES key wrap adds 8 bytes, so a 32-byte key needs 40 wrapped bytes,
    // and 32 wrapped bytes hold only 24.
    const Case cases[] = {
        {"version 2, key index 3, Tx", 2, 0x0372, 16,
         [](const Authenticator& a) { return AesWrap(a.Kek(), Bytes(16, 0x66)); }, true, 0xA0000003, 0x0332},
        {"version 1, key index 1", 1, 0x0391, 32,
         [&](const Authenticator& a) { return Rc4Encrypt(Bytes(16, 0x29).data(), a.Kek(), gtk32); }, true,
         0x20000001, 0x0311},
        {"version 1 key data shorter than the key", 1, 0x0391, 32,
         [&](const Authenticator& a) {
             return Rc4Encrypt(Bytes(16, 0x29).data(), a.Kek(), Bytes(gtk32.begin(), gtk32.begin() + 31));
         },
         false, 0, 0},
        {"version 2, 32 wrapped bytes for a 32-byte key", 2, 0x0312, 32,
         [](const Authenticator& a) { return AesWrap(a.Kek(), Bytes(24, 0x44)); }, false, 0, 0},
        {"version 2, 40 wrapped bytes for a 32-byte key", 2, 0x0312, 32,
         [](const Authenticator& a) { return AesWrap(a.Kek(), Bytes(32, 0x44)); }, true, 0x20000001, 0x0312},
        {"version 2 with a bad unwrap", 2, 0x0312, 16,
         [](const Authenticator& a) {
             Bytes w = AesWrap(a.Kek(), Bytes(16, 0x44));
             // Key wrap has an integrity check, so one flipped bit makes the whole unwrap fail.
             w[3] ^= 1;
             return w;
         },
         false, 0, 0},
        {"a key longer than the driver's record", 2, 0x0312, 40,
         [](const Authenticator& a) { return AesWrap(a.Kek(), Bytes(40, 0x44)); }, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t(c.version, 32);
        ASSERT_TRUE(t.Handshake(kWpaElement));
        t.observer.keys.clear();
        t.observer.sent.clear();
        const Bytes g = t.ap.Group(c.keyData(t.ap), c.info, c.keyLength);
        TraceCapture trace;
        EXPECT_EQ(t.Feed(g), c.ok);
        // A message that fails at decryption has still used up its counter; the authenticator
        // needs a higher one to try again.
        EXPECT_EQ(t.h.GetNextReplayCounter(), Replay(g) + 1);  // the MIC verified either way
        if (!c.ok) {
            EXPECT_EQ(t.observer.failures, std::vector<uint32_t>{4});
            EXPECT_EQ(TraceCapture::Errors(),
                      std::vector<std::string>{
                          "EAPOL-Key group key message discarded: error decrypting group key\n"});
            EXPECT_TRUE(t.observer.keys.empty());
            EXPECT_TRUE(t.observer.sent.empty());
            continue;
        }
        ASSERT_EQ(t.observer.keys.size(), 1u);
        EXPECT_EQ(t.observer.keys[0].index, c.index);
        EXPECT_EQ(t.observer.keys[0].suite, 0x0050F202u);
        EXPECT_EQ(t.observer.keys[0].key.size(), 2u * c.keyLength);
        ASSERT_EQ(t.observer.sent.size(), 1u);
        EXPECT_EQ(KeyInfo(t.observer.sent[0]), c.ackInfo);
        EXPECT_EQ(Replay(t.observer.sent[0]), Replay(g));
        EXPECT_TRUE(MicVerifies(t.observer.sent[0], c.version, t.ap.Kck()));
    }
}

TEST(tessarySupplicantKeyWPA, GroupKeyDecryptsToTheSentKey) {
    Fixture t(1, 32);
    ASSERT_TRUE(t.Handshake(kWpaElement));
    const Bytes gtk = FromHex("f0e0d0c0b0a090807060504030201000ffeeddccbbaa99887766554433221100");
    // 0x0321 selects key index 2 without Tx, hence 0x20000002 below; 0x0102 is the receive counter
    // handed on to the observer.
    ASSERT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(Bytes(16, 0x29).data(), t.ap.Kek(), gtk), 0x0321, 32, 0x0102)));
    ASSERT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.keys[1].key, ToHex(gtk));
    EXPECT_EQ(t.observer.keys[1].index, 0x20000002u);
    EXPECT_EQ(t.observer.keys[1].rscLow, 0x0102u);
}

// Message 1 carries no MIC: it is checked against the replay counter but does not move it.
// A group message moves it only once its MIC verified.
TEST(tessarySupplicantKeyWPA, ReplayCounterMovesOnlyWithAVerifiedMic) {
    const Bytes iv(16, 0x29);
    {
        SCOPED_TRACE("message 1");
        Fixture t;
        t.ap.replay = 5;
        ASSERT_TRUE(t.Feed(t.ap.Message1()));
        t.ap.replay = 40;  // the same message 1 with a far higher counter
        ASSERT_TRUE(t.Feed(t.ap.Message1()));
        t.ap.Learn(t.observer.sent.back());
        EXPECT_EQ(t.h.GetNextReplayCounter(), 0u);
        // Had the second message 1 moved the counter, a message 3 with 6 would be refused as lower
        // than 40. It is accepted, and the next expected counter becomes 7.
        t.ap.replay = 6;
        EXPECT_TRUE(t.Feed(t.ap.Message3(kWpaElement, false, 0x01C8)));
        EXPECT_EQ(t.observer.keys.size(), 1u);
        EXPECT_EQ(t.h.GetNextReplayCounter(), 7u);
    }
    {
        SCOPED_TRACE("a group message with a wrong MIC");
        Fixture t;
        ASSERT_TRUE(t.Handshake(kWpaElement));
        const uint64_t next = t.h.GetNextReplayCounter();
        const size_t keys = t.observer.keys.size();
        // A message with a wrong MIC must leave the counter alone, however far ahead it is;
        // otherwise the genuine one, sent next with the expected value, would be refused. The key
        // bytes 0x66 and 0x67 tell which of the two was installed.
        t.ap.replay = next + 1000;
        ExpectWrongMicDropped(t.h, t.observer,
                              t.ap.Group(Rc4Encrypt(iv.data(), t.ap.Kek(), Bytes(32, 0x66)), 0x0311, 32));
        t.ap.replay = next;
        EXPECT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(iv.data(), t.ap.Kek(), Bytes(32, 0x67)), 0x0311, 32)));
        ASSERT_EQ(t.observer.keys.size(), keys + 1);
        EXPECT_EQ(t.observer.keys.back().key, ToHex(Bytes(32, 0x67)));
    }
}

// A key the link refused is not installed: the retransmitted message 3 and group message
// install them once the link takes them, and further ones install nothing.
TEST(tessarySupplicantKeyWPA, RefusedKeysGoInWithTheRetransmission) {
    const Bytes iv(16, 0x29), gtk(32, 0x3D);
    Fixture t;
    t.observer.refuseKeys = true;
    ASSERT_TRUE(t.Handshake(kWpaElement));
    EXPECT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(iv.data(), t.ap.Kek(), gtk), 0x0311, 32)));
    EXPECT_EQ(t.observer.refused, 2);
    t.observer.refuseKeys = false;
    // The first pass installs both keys; the second finds them installed and adds nothing, so the
    // count is 2 after each pass.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(t.Feed(t.ap.Message3(kWpaElement, false, 0x01C8)));
        EXPECT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(iv.data(), t.ap.Kek(), gtk), 0x0311, 32)));
        ASSERT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.observer.keys[0].index, 0xE0000000u);
        EXPECT_EQ(t.observer.keys[1].key, ToHex(gtk));
    }
    // Messages 2 and 4 and one group acknowledgement, then two answers in each pass: 3 + 4 = 7.
    EXPECT_EQ(t.observer.sent.size(), 7u);  // every message answered
}

// Installing a key again can restart its packet numbers, so a repeated message has to be answered
// without touching the key.
TEST(tessarySupplicantKeyWPA, KeysAreInstalledOnce) {
    Fixture t(1, 32);
    ASSERT_TRUE(t.Handshake(kWpaElement));
    ASSERT_EQ(t.observer.keys.size(), 1u);
    // The same message 3 again: a replay.
    t.ap.replay = 2;
    const Bytes again = t.ap.Message3(kWpaElement, false, 0x03C8);
    {
        TraceCapture trace;
        EXPECT_FALSE(t.Feed(again));
        EXPECT_EQ(TraceCapture::Errors(),
                  std::vector<std::string>{"EAPOL-Key message discarded: replay counter too low\n"});
    }
    // Retransmitted with a higher counter (message 4 was lost): answered, nothing installed.
    const Bytes retransmitted = t.ap.Message3(kWpaElement, false, 0x03C8);
    {
        TraceCapture trace;
        EXPECT_TRUE(t.Feed(retransmitted));
        EXPECT_TRUE(TraceCapture::Errors().empty());
        EXPECT_TRUE(TraceCapture::Saw(
            "EAPOL-Key pairwise key message 3 repeats the installed handshake: keys not installed again\n"));
    }
    EXPECT_EQ(t.observer.keys.size(), 1u);
    // Message 2, message 4, and message 4 once more for the retransmission. The new answer echoes
    // the retransmitted counter, not the first one.
    ASSERT_EQ(t.observer.sent.size(), 3u);
    EXPECT_EQ(Replay(t.observer.sent[2]), Replay(retransmitted));
    EXPECT_TRUE(MicVerifies(t.observer.sent[2], 1, t.ap.Kck()));
    EXPECT_EQ(t.h.GetNextReplayCounter(), Replay(retransmitted) + 1);
    // A group key twice: acknowledged both times, installed once.
    const Bytes gtk(32, 0x3C);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(Bytes(16, 0x29).data(), t.ap.Kek(), gtk), 0x0311, 32)));
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.sent.size(), 5u);
    // The same key under another index is another key.
    EXPECT_TRUE(t.Feed(t.ap.Group(Rc4Encrypt(Bytes(16, 0x29).data(), t.ap.Kek(), gtk), 0x0321, 32)));
    EXPECT_EQ(t.observer.keys.size(), 3u);
    // A forged retransmission (MIC not under the installed PTK) is still dropped.
    Bytes forged = t.ap.Message3(kWpaElement, false, 0x03C8);
    // Byte 85 lies in the MIC, which fills bytes 81 to 96. As the frame does not verify under the
    // installed PTK, it does not count as a repeat and is handled as an ordinary message 3. The
    // finished handshake has no message 1 pending, which explains the error text.
    forged[85] ^= 1;
    TraceCapture trace;
    EXPECT_FALSE(t.Feed(forged));
    EXPECT_EQ(
        TraceCapture::Errors(),
        std::vector<std::string>{"EAPOL-Key pairwise key message 3 discarded: message 1 never received\n"});
}

}  // namespace
