// The EAPOL-Key machinery: standard vectors for its PRF, ciphers and MICs, the real
// handshakes of the captures, the receive checks and the indications, through a minimal
// handler and a recording key observer.
#include "tessarySupplicantKeyRsnWpaBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "hex.h"
#include "pcap_reader.h"
#include "tessarySuppPskCache.h"
#include "vzstk_trace.h"

namespace {

using Base = tessarySupplicantKeyRsnWpaBase;
using Bytes = std::vector<byte>;

using vexa_test::FromHex;

// Writes two lowercase digits per byte, high nibble first, so 0xAB becomes "ab". Expected strings
// in the tests must therefore be lowercase.
std::string ToHex(const byte* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}
// Takes the characters without a terminating zero, which would otherwise change the MACs.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps what these tests look at, the frames sent and the number of re-authentication requests;
// the other callbacks do nothing or report success. Frames are copied into sent, so they stay
// readable after the handler's call has returned.
class RecordingKeyObserver : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte* frame, uint32_t length, uint32_t) override {
        sent.emplace_back(frame, frame + length);
    }
    bool SetWpaKey(uint32_t, const byte*, uint32_t, uint32_t, const byte*, uint32_t, uint32_t) override {
        return true;
    }
    void SetDynamicWepKey(const byte*, uint32_t, uint32_t) override {}
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override { ++reauthentications; }
    void HvdpRequest(uint32_t, const byte*, uint32_t) override {}
    void HvdpResult(uint32_t) override {}
    void KeyHandshakeFailed(uint32_t) override {}
    // Reports success without supplying a PMK. Tests that derive keys call SetPmk themselves
    // first.
    bool PmkRequired() override { return true; }
    void PmkidMatched() override {}
    void PmksaCached() override {}
    void SetPmkidList(uint32_t, const tessaryPmkidMapEntry*) override {}
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}

    std::vector<Bytes> sent;
    int reauthentications = 0;
};

// The least handler: frames of its kind's descriptor type.
class Handler : public Base {
  public:
    // Base is constructed before the observer member, so at this point only the observer's address
    // is valid. It may be stored, but nothing may be called through it until construction is
    // finished.
    explicit Handler(int32_t kind = kKindRsn) : Base(kind, &observer) {}
    // Supplies the descriptor type of the handler's kind and passes the rest on unchanged, so the
    // tests exercise the frame building of the base class itself.
    bool SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck, uint16_t keyInfo,
                        uint16_t keyLength, uint64_t replayCounter, const byte* nonce, const byte* iv,
                        uint64_t rsc, const byte* keyData, uint32_t keyDataLength) override {
        return BuildAndSendKeyMessage(DescriptorType(), eapolVersion, descriptorVersion, kck, keyInfo,
                                      keyLength, replayCounter, nonce, iv, rsc, keyData, keyDataLength);
    }
    RecordingKeyObserver observer;
};

// Error lines of the key machinery, as the host's sink receives them.
std::vector<std::string> g_errors;
// The trace level is set to 4, so less severe lines arrive here too; only level 1, the errors, is
// kept. The callback is a plain function without a context of its own, which is why the lines go
// to a global.
void Sink(unsigned level, int, const char* text, const void*, int) {
    if (level == 1) g_errors.emplace_back(text);
}
// Clears the collected errors and turns tracing on for its lifetime. The destructor removes the
// callback and sets level 0 instead of restoring earlier settings, so captures must not be nested:
// the end of the inner one would silence the outer.
struct TraceCapture {
    TraceCapture() {
        g_errors.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(4);
    }
    ~TraceCapture() {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
    }
};

// ---- vectors

TEST(tessarySupplicantKeyRsnWpaBase, PrfVectors) {
    struct Case {
        const char* source;
        Bytes key;
        const char* prefix;
        std::string data;
        const char* prf512;
    };
    const Case cases[] = {
        {"IEEE 802.11i H.3 test 1", Bytes(20, 0x0b), "prefix", "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee75df78c3d31e0f889f012120c0862beb677"
         "53e7439ae242e"
         "db8373698356cf5a"},
        {"IEEE 802.11i H.3 test 2", Text("Jefe"), "prefix-2", "what do ya want for nothing?",
         "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c06f51fb9c5313d1e9f90d897d134b72e090"
         "fc23150bc84"
         "14382043418678e700"},
        {"IEEE 802.11i H.3 test 3", Bytes(80, 0xaa), "prefix-3",
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "0ab6c33ccf70d0d736f4b04c8a7373255511abc5073713163bd0b8c9eeb7e1956fa066820a73ddee3f6d3bd407e0682a8b2"
         "1b58b67358e"
         "7a423c3a7b02f154f3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A shorter output must be the beginning of the longer one. HMAC-SHA1 yields 20 bytes a
        // round, so 48 bytes end inside the third round and 64 inside the fourth, which tests
        // cutting off at two different places.
        for (uint32_t n : {64u, 48u}) {
            byte out[64];
            Base::Prf(c.key.data(), uint32_t(c.key.size()), c.prefix,
                      reinterpret_cast<const byte*>(c.data.data()), uint32_t(c.data.size()), out, n);
            // Two hex digits per byte: for n = 48 the first 96 characters are compared.
            EXPECT_EQ(ToHex(out, n), std::string(c.prf512).substr(0, 2 * n));
        }
    }
}

// A PTK whose KEK (bytes 16-31) is the given key.
dcfSecureByteArray PtkWithKek(const Bytes& kek) {
    // The KCK and TK parts stay zero because unwrapping uses only the KEK. The key is copied in at
    // byte 16, so it must not be longer than the 48 bytes that remain.
    Bytes p(64, 0);
    std::copy(kek.begin(), kek.end(), p.begin() + 16);
    return dcfSecureByteArray(p.data(), uint32_t(p.size()));
}

TEST(tessarySupplicantKeyRsnWpaBase, AesKeyUnwrap) {
    // RFC 3394 4.1: 128-bit key data with a 128-bit KEK.
    const dcfSecureByteArray ptk = PtkWithKek(FromHex("000102030405060708090A0B0C0D0E0F"));
    // 24 bytes: one 8-byte block for the integrity value and two for the 16 bytes of key data. The
    // plain text is therefore 8 bytes shorter than the input.
    const Bytes wrapped = FromHex("1FA68B0A8112B447 AEF34BD8FB5A7B82 9D3E862371D2CFE5");
    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        const char* plain;
    };
    Bytes flipped = wrapped;
    // One changed bit anywhere in the input upsets the recovered integrity value, so the whole
    // unwrap fails and no partly correct key data is accepted.
    flipped[10] ^= 0x01;
    Bytes longer = wrapped;
    longer.push_back(0x5A);  // not a whole semiblock: ignored
    const Case cases[] = {
        {"RFC 3394 4.1", wrapped, true, "00112233445566778899aabbccddeeff"},
        {"a flipped bit fails the integrity check", flipped, false, ""},
        {"a trailing partial semiblock is ignored", longer, true, "00112233445566778899aabbccddeeff"},
        {"15 bytes are too few", Bytes(wrapped.begin(), wrapped.begin() + 15), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dcfSecureByteArray out;
        // Version 2 selects AES key unwrap, which needs no IV from the frame, so nullptr is
        // passed. The output is compared only when the unwrap succeeds.
        EXPECT_EQ(Base::DecryptKeyData(2, nullptr, ptk, c.input.data(), uint32_t(c.input.size()), out), c.ok);
        if (c.ok) {
            EXPECT_EQ(ToHex(out.GetData(), out.GetSize()), c.plain);
        }
    }
    dcfSecureByteArray out;
    // The same input and key that succeeded with version 2 fail with version 3, so the refusal is
    // due to the version alone.
    EXPECT_FALSE(Base::DecryptKeyData(3, nullptr, ptk, wrapped.data(), uint32_t(wrapped.size()), out));
}

TEST(tessarySupplicantKeyRsnWpaBase, Rc4KeystreamAndDiscard) {
    struct Case {
        const char* source;
        Bytes key;
        const char* at0;
        const char* at256;
    };
    Bytes key256;
    // Builds the 32-byte key 01, 02 up to 20 in hex, as the vector prescribes.
    for (int i = 1; i <= 32; ++i) key256.push_back(byte(i));
    const Case cases[] = {
        {"RFC 6229 40-bit key", FromHex("0102030405"), "b2396305f03dc027ccc3524a0a1118a8",
         "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"RFC 6229 256-bit key", key256, "eaa6bd25880bf93d3f5d1e4ca2611d91",
         "02e1e7056b0f623900496422943e97b6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // RC4 combines the data with its keystream by XOR, so encrypting zeros gives the keystream
        // itself, the form in which the vectors are published.
        const byte zeros[16] = {};
        byte out[16];
        dcfRC4 rc4;
        rc4.SetKey(c.key.data(), uint32_t(c.key.size()));
        rc4.Crypt(out, zeros, 16);
        EXPECT_EQ(ToHex(out, 16), c.at0);
        // Starts again from the key and discards 256 bytes, so it must return the keystream at
        // offset 256. It does not continue from the 16 bytes that rc4 has just produced.
        Base::Rc4DecryptSkip256(c.key.data(), uint32_t(c.key.size()), zeros, out, 16);
        EXPECT_EQ(ToHex(out, 16), c.at256);
    }
    // Version 1 key data: RC4 keyed with IV || KEK, 256 bytes discarded.
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f"),
                kek = FromHex("101112131415161718191a1b1c1d1e1f");
    // The IV comes first and the KEK second, 32 bytes together. The other order would give an
    // unrelated keystream.
    Bytes key = iv;
    key.insert(key.end(), kek.begin(), kek.end());
    const byte plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    byte cipher[8];
    // Encrypting and decrypting are the same XOR, so the decrypt function can also produce the
    // test's ciphertext.
    Base::Rc4DecryptSkip256(key.data(), 32, plain, cipher, 8);
    dcfSecureByteArray out;
    // DecryptKeyData has to assemble the same key from the IV and bytes 16 to 31 of the PTK, and
    // skip the same 256 bytes, to recover 1 to 8.
    ASSERT_TRUE(Base::DecryptKeyData(1, iv.data(), PtkWithKek(kek), cipher, 8, out));
    EXPECT_EQ(ToHex(out.GetData(), out.GetSize()), ToHex(plain, 8));
}

TEST(tessarySupplicantKeyRsnWpaBase, HmacBeneathTheMics) {
    struct Case {
        const char* source;
        Bytes key;
        Bytes data;
        bool md5;
        const char* mac;
    };
    const Case cases[] = {
        {"RFC 2202 HMAC-MD5 test 1", Bytes(16, 0x0b), Text("Hi There"), true,
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {"RFC 2202 HMAC-MD5 test 3", Bytes(16, 0xaa), Bytes(50, 0xdd), true,
         "56be34521d144c88dbb8c733f0e8b3f6"},
        {"RFC 2202 HMAC-MD5 test 5", Bytes(16, 0x0c), Text("Test With Truncation"), true,
         "56461ef2342edc00f9bab995690efd4c"},
        {"RFC 2202 HMAC-SHA1 test 1", Bytes(20, 0x0b), Text("Hi There"), false,
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 HMAC-SHA1 test 2", Text("Jefe"), Text("what do ya want for nothing?"), false,
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"RFC 2202 HMAC-SHA1 test 3", Bytes(20, 0xaa), Bytes(50, 0xdd), false,
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Large enough for HMAC-SHA1's 20 bytes; an HMAC-MD5 result fills the first 16.
        byte mac[20];
        if (c.md5) {
            // Version 1 MICs are exactly HMAC-MD5 keyed with the 16-byte KCK.
            ASSERT_TRUE(Base::ComputeKeyMic(1, c.key.data(), c.data.data(), uint32_t(c.data.size()), mac));
            EXPECT_EQ(ToHex(mac, 16), c.mac);
        } else {
            // The published SHA-1 vectors use keys of 20 and 4 bytes, while ComputeKeyMic takes a
            // KCK without a length. They are therefore run on the HMAC function beneath it.
            dcfHmacSha1Context hmac;
            dcfHmacSha1(hmac, c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
            EXPECT_EQ(ToHex(mac, 20), c.mac);
            if (c.key.size() == 16) {
                byte mic[16];
                Base::ComputeKeyMic(2, c.key.data(), c.data.data(), uint32_t(c.data.size()), mic);
                EXPECT_EQ(ToHex(mic, 16), std::string(c.mac).substr(0, 32));
            }
        }
    }
}

// ---- the captures

struct CaptureCase {
    const char* file;
    const char* ssid;
    const char* passphrase;
    uint32_t version;
};

// Follows each capture in order, remembering the latest addresses and nonces, and derives the PTK
// again for each frame with a MIC. A capture with several handshakes thus moves on to new keys
// when new nonces appear.
TEST(tessarySupplicantKeyRsnWpaBase, CaptureMicsVerify) {
    const CaptureCase cases[] = {
        {"wpa.cap", "test", "biscotte", 1},
        {"wpa2.eapol.cap", "Harkonen", "12345678", 2},
        {"wpa-psk-dictionary.cap", "linksys", "dictionary", 1},
        {"wpa2-psk-dictionary.cap", "linksys", "dictionary", 2},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const vexa_test::Capture cap = vexa_test::read_capture(std::string(VEXA_CAPTURES_DIR) + "/" + c.file);
        ASSERT_EQ(cap.error, "");
        tessarySuppPskCache psk;
        byte pmk[32];
        ASSERT_TRUE(
            psk.Update(c.passphrase, reinterpret_cast<const byte*>(c.ssid), uint32_t(strlen(c.ssid)), pmk));
        Handler h;
        byte anonce[32] = {}, snonce[32] = {};
        vexa_test::Mac aa{}, spa{};
        int verified = 0, unwrapped = 0;
        for (const auto& f : cap.frames) {
            const auto pdu = vexa_test::eapol_pdu(f);
            // Skips whatever is shorter than the fixed 99 bytes of an EAPOL-Key frame or has a
            // packet type other than 3. The size is tested first, so the byte accesses below stay
            // in range.
            if (pdu.size() < 99 || pdu[1] != 3) continue;
            const uint16_t info = dcfReadBigEndian16(pdu.data() + 5);
            EXPECT_EQ(info & 7u, c.version);
            const bool ack = info & 0x0080, mic = info & 0x0100;
            if (ack) {  // messages 1 and 3 come from the authenticator
                // In a frame from the access point, address 2 is the transmitter and address 1 the
                // receiver, which gives AA and SPA in that order.
                aa = vexa_test::frame_address(f, 2);
                spa = vexa_test::frame_address(f, 1);
                std::memcpy(anonce, pdu.data() + 17, 32);
            } else if (!std::all_of(pdu.data() + 17, pdu.data() + 49, [](byte b) { return b == 0; })) {
                // Some stations send zeros as the nonce of message 4. Copying those would replace
                // the SNonce from message 2, and the MIC of message 4 would no longer verify.
                std::memcpy(snonce, pdu.data() + 17, 32);  // message 2
            }
            // Message 1 has no MIC and comes before the new SNonce is known, so there is nothing
            // to derive or verify yet.
            if (!mic) continue;
            byte ptk[64];
            Base::DerivePtk(pmk, 32, anonce, snonce, aa.data(), spa.data(), ptk, sizeof ptk);
            // The MIC covers the 4-byte header and the body length stated in it, not whatever else
            // was captured. A stated body of 95 bytes means 99 bytes covered.
            const uint32_t covered = dcfReadBigEndian16(pdu.data() + 2) + 4u;
            EXPECT_TRUE(Base::VerifyKeyMic(c.version, ptk, pdu.data(), covered)) << "frame " << verified;
            Bytes tampered(pdu.begin(), pdu.end());
            // Byte 20 lies in the nonce field, which the MIC covers. The frame keeps its layout,
            // so the failure can come only from the MIC comparison.
            tampered[20] ^= 0x80;
            EXPECT_FALSE(Base::VerifyKeyMic(c.version, ptk, tampered.data(), covered));
            ++verified;
            // Message 3 of an RSN handshake: its wrapped key data holds the RSN element.
            if (ack && (info & 0x1000) && c.version == 2) {
                vz80211InformationElementParser parser;
                ASSERT_TRUE(h.DecryptAndParseKeyData(pdu.data(), dcfSecureByteArray(ptk, 64), parser));
                EXPECT_TRUE(parser.GetRsn().IsValid());
                EXPECT_TRUE(parser.GetGtk().IsValid());
                ++unwrapped;
            }
        }
        // One complete handshake has three frames with a MIC, messages 2 to 4. The minimum keeps
        // the test from passing when the loop has skipped everything.
        EXPECT_GE(verified, 3);
        if (c.version == 2) {
            EXPECT_GE(unwrapped, 1);
        }
    }
}

// ---- receive checks

struct FrameSpec {
    uint32_t length = 99;
    int32_t bodyLength = -1;  // -1: length - 4
    byte descriptor = 2;
    uint16_t keyInfo = 0x010A;
    uint16_t keyLength = 16;
    uint64_t replay = 0;
    uint16_t keyDataLength = 0;
};

Bytes MakeFrame(const FrameSpec& s) {
    // The buffer starts with at least 99 bytes so that the field writes below stay inside it even
    // for a 4-byte frame. It is cut to the requested length only at the end.
    Bytes f(std::max<uint32_t>(s.length, 99), 0);
    f[0] = 2;
    f[1] = 3;
    dcfStoreBigEndian16(f.data() + 2, uint16_t(s.bodyLength < 0 ? s.length - 4 : uint32_t(s.bodyLength)));
    f[4] = s.descriptor;
    dcfStoreBigEndian16(f.data() + 5, s.keyInfo);
    dcfStoreBigEndian16(f.data() + 7, s.keyLength);
    // The 64-bit counter is stored big-endian as two words, the high one at byte 9 and the low one
    // at byte 13.
    dcfWriteBigEndian32(f.data() + 9, uint32_t(s.replay >> 32));
    dcfWriteBigEndian32(f.data() + 13, uint32_t(s.replay));
    dcfStoreBigEndian16(f.data() + 97, s.keyDataLength);
    f.resize(s.length);
    return f;
}

TEST(tessarySupplicantKeyRsnWpaBase, ReceiveChecks) {
    struct Case {
        const char* name;
        FrameSpec frame;
        uint64_t nextReplay;
        const char* error;  // nullptr: accepted
    };
    // With 22 bytes of key data a frame needs 99 + 22 = 121 bytes and a stated body of 117. The
    // rows miss this in two ways: a frame of 120 bytes, and a full frame whose body of 116 leaves
    // the last byte outside the MIC. The counter rows with a high word of 1 show that all 64 bits
    // are compared.
    const Case cases[] = {
        {"99 bytes without key data", {}, 0, nullptr},
        {"98 bytes", {.length = 98}, 0, "EAPOL-Key message discarded: too short\n"},
        {"4 bytes",
         {.length = 4},
         0,
         "EAPOL-Key message discarded: too short to include key descriptor prefix\n"},
        {"a WPA descriptor",
         {.descriptor = 254},
         0,
         "EAPOL-Key message discarded: descriptor type not RSN\n"},
        {"key data within the body", {.length = 121, .keyDataLength = 22}, 0, nullptr},
        {"key data beyond the frame",
         {.length = 120, .keyDataLength = 22},
         0,
         "EAPOL-Key message discarded: shorter than required by key data length\n"},
        {"key data beyond the body the MIC covers",
         {.length = 121, .bodyLength = 116, .keyDataLength = 22},
         0,
         "EAPOL-Key message discarded: shorter than required by key data length\n"},
        {"replay counter equal to the next", {.replay = 7}, 7, nullptr},
        {"replay counter one less",
         {.replay = 6},
         7,
         "EAPOL-Key message discarded: replay counter too low\n"},
        {"a larger high word wins", {.replay = 0x0000000100000000ull}, 0x00000000FFFFFFFFull, nullptr},
        {"a smaller high word loses",
         {.replay = 0x00000000FFFFFFFFull},
         0x0000000100000000ull,
         "EAPOL-Key message discarded: replay counter too low\n"},
        {"key length 256", {.keyLength = 256}, 0, nullptr},
        {"key length 257",
         {.keyLength = 257},
         0,
         "EAPOL-Key message discarded: key length out of range (257)\n"},
        {"descriptor version 1", {.keyInfo = 0x0109}, 0, nullptr},
        {"descriptor version 3",
         {.keyInfo = 0x010B},
         0,
         "EAPOL-Key message discarded: unknown version (3)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        Handler h;
        // Accepting a counter makes the next higher one the minimum, so nextReplay - 1 is
        // accepted. Zero is already the starting point of a new handler, and subtracting from it
        // would wrap to the largest value.
        if (c.nextReplay != 0) h.AcceptReplayCounter(c.nextReplay - 1);
        const Bytes f = MakeFrame(c.frame);
        Base::ReceivedKeyFrame r;
        EXPECT_EQ(h.CheckReceivedFrame(f.data(), uint32_t(f.size()), &r), c.error == nullptr);
        if (c.error != nullptr) {
            // Comparing the whole list shows that the check stops at the first fault and reports
            // one line only.
            EXPECT_EQ(g_errors, std::vector<std::string>{c.error});
        } else {
            EXPECT_TRUE(g_errors.empty());
            EXPECT_EQ(r.replayCounter, c.frame.replay);
            EXPECT_EQ(r.keyLength, c.frame.keyLength);
        }
    }
    Handler wpa(Base::kKindWpa);
    TraceCapture trace;
    const Bytes f = MakeFrame({});
    // The default frame has the RSN descriptor type 2, which a WPA handler must turn down. The
    // result argument may be nullptr when only the verdict matters.
    EXPECT_FALSE(wpa.CheckReceivedFrame(f.data(), uint32_t(f.size()), nullptr));
    EXPECT_EQ(g_errors, std::vector<std::string>{"EAPOL-Key message discarded: descriptor type not WPA\n"});
}

TEST(tessarySupplicantKeyRsnWpaBase, ReplayCountersOnlyGrow) {
    Handler h;
    // Only checks and does not accept, so the counter moves solely through the explicit
    // AcceptReplayCounter calls below.
    auto accepted = [&h](uint64_t counter) {
        const Bytes f = MakeFrame({.replay = counter});
        return h.CheckReceivedFrame(f.data(), uint32_t(f.size()), nullptr);
    };
    EXPECT_TRUE(accepted(5));
    EXPECT_TRUE(accepted(5));  // checking alone (message 1) does not move the counter
    h.AcceptReplayCounter(5);
    EXPECT_FALSE(accepted(5));
    EXPECT_TRUE(accepted(6));
    // The largest counter leaves nothing newer: a wrap to 0 must not reopen the window.
    h.AcceptReplayCounter(UINT64_MAX);
    EXPECT_FALSE(accepted(UINT64_MAX));
    EXPECT_FALSE(accepted(0));
    h.Reset();
    // Counters belong to one association, so after Reset a handler that had used up the largest
    // value starts again from 0.
    EXPECT_TRUE(accepted(0));
}

TEST(tessarySupplicantKeyRsnWpaBase, ReplyVersion) {
    // Version 1 is answered with 1, and everything from 2 upward with 2: the reply follows the
    // peer but does not claim a version above 2.
    const std::pair<byte, byte> rows[] = {{1, 1}, {2, 2}, {3, 2}, {255, 2}};
    for (auto [received, reply] : rows) EXPECT_EQ(Base::ReplyVersion(received), reply) << int(received);
}

// ---- nonces, PTK, indications

TEST(tessarySupplicantKeyRsnWpaBase, SNonceLastsUntilAnInstallation) {
    Handler h;
    const byte pmk[32] = {7}, anonce[32] = {1};
    h.SetPmk(pmk, 32);
    byte first[32], second[32];
    std::memset(first, 0x11, 32);
    std::memset(second, 0x22, 32);
    // Queued bytes take the place of real random output, which makes it visible when a new SNonce
    // is drawn.
    dcfQueueRandomBytesForTest(first, 32);
    h.DeriveTemporalKeys(anonce, 16);
    EXPECT_EQ(ToHex(h.GetSNonce(), 32), ToHex(first, 32));
    EXPECT_EQ(h.GetTptk().GetSize(), 64u);
    // If the repeated message 1 drew a new nonce, it would take these bytes and the check after it
    // would see 0x22. The SNonce has to stay, because message 3 may answer either of the two
    // message 2 frames.
    dcfQueueRandomBytesForTest(second, 32);
    h.DeriveTemporalKeys(anonce, 32);  // a repeated message 1
    EXPECT_EQ(ToHex(h.GetSNonce(), 32), ToHex(first, 32));
    // Copied now because InstallPtk moves the temporary PTK into place and leaves it empty.
    const Bytes tptk(h.GetTptk().GetData(), h.GetTptk().GetData() + 64);
    h.InstallPtk(2, 16);
    EXPECT_EQ(Bytes(h.GetPtk().GetData(), h.GetPtk().GetData() + 64), tptk);
    EXPECT_EQ(h.GetTptk().GetSize(), 0u);
    EXPECT_EQ(h.GetKeyVersion(), 2);
    // The second queued block is still unused at this point, so this derivation takes it.
    // Installation is what ends the life of an SNonce.
    h.DeriveTemporalKeys(anonce, 16);  // the next handshake takes a new SNonce
    EXPECT_EQ(ToHex(h.GetSNonce(), 32), ToHex(second, 32));
}

TEST(tessarySupplicantKeyRsnWpaBase, PtkOrdersAddressesAndNonces) {
    // The first bytes 0xF0 and 0xFE are above 0x7F on purpose. If bytes were compared as signed
    // values, these would count as negative and the order of addresses and nonces would be
    // reversed.
    const byte pmk[32] = {9}, big[6] = {0xF0, 0, 0, 0, 0, 1}, small[6] = {0x00, 0x11, 0, 0, 0, 2};
    byte n1[32], n2[32];
    std::memset(n1, 0x01, 32);
    std::memset(n2, 0xFE, 32);
    byte ptk[48], swapped[48], expected[48];
    // Both pairs are passed larger first here and smaller first in the next call. Both must give
    // the same PTK, since the station and the access point have to reach it independently.
    Base::DerivePtk(pmk, 32, n2, n1, big, small, ptk, 48);  // AA greater than SPA
    Base::DerivePtk(pmk, 32, n1, n2, small, big, swapped, 48);
    // 6 + 6 + 32 + 32 = 76 bytes. Addresses and nonces are sorted separately, each pair with its
    // smaller value first.
    byte data[76];  // SPA first, then AA, then the smaller nonce
    std::memcpy(data, small, 6);
    std::memcpy(data + 6, big, 6);
    std::memcpy(data + 12, n1, 32);
    std::memcpy(data + 44, n2, 32);
    Base::Prf(pmk, 32, "Pairwise key expansion", data, sizeof data, expected, 48);
    EXPECT_EQ(ToHex(ptk, 48), ToHex(expected, 48));
    EXPECT_EQ(ToHex(swapped, 48), ToHex(expected, 48));
}

TEST(tessarySupplicantKeyRsnWpaBase, AuthIndications) {
    struct Case {
        const char* name;
        bool ptkInstalled;
        uint32_t flags;
        int reauthentications;
        int32_t keyInfo;  // of the request sent, -1 none
    };
    // Flag 0x1 asks for re-authentication, 0x2 for a key update, 0x4 reports a pairwise and 0x8 a
    // group key error. 0x0902 is Request 0x0800, MIC 0x0100 and version 2; errors add Error 0x0400
    // and Secure 0x0200, and pairwise ones also 0x0008. In the row with 0x5, re-authentication
    // comes first and no frame is sent.
    const Case cases[] = {
        {"key update without a PTK", false, 0x2, 0, -1},
        {"re-authentication", false, 0x1, 1, -1},
        {"re-authentication with a pairwise error", true, 0x5, 1, -1},
        {"key update", true, 0x2, 0, 0x0902 | 0x0008},
        {"pairwise key error", true, 0x4, 0, 0x0902 | 0x0608},
        {"group key error", true, 0x8, 0, 0x0902 | 0x0600},
        {"group error wins over pairwise error", true, 0xC, 0, 0x0902 | 0x0600},
        {"unknown flags", true, 0x10, 0, -1},
    };
    const byte aa[6] = {0, 0x14, 0x6c, 0x7e, 0x40, 0x80};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h;
        // A request is signed with the KCK of the installed PTK. Without one there is nothing to
        // sign with, so the first row expects silence; re-authentication goes to the observer and
        // needs no PTK.
        if (c.ptkInstalled) {
            const byte pmk[32] = {3}, anonce[32] = {4};
            h.SetPmk(pmk, 32);
            h.DeriveTemporalKeys(anonce, 16);
            h.InstallPtk(2, 16);
        }
        h.ProcessAuthIndication(c.flags, aa);
        EXPECT_EQ(h.observer.reauthentications, c.reauthentications);
        if (c.keyInfo < 0) {
            EXPECT_TRUE(h.observer.sent.empty());
            continue;
        }
        ASSERT_EQ(h.observer.sent.size(), 1u);
        const Bytes& f = h.observer.sent[0];
        ASSERT_EQ(f.size(), 99u);
        EXPECT_EQ(f[0], 2);  // the RSN handler's requests are version 2
        EXPECT_EQ(f[4], 2);
        EXPECT_EQ(dcfReadBigEndian16(f.data() + 5), c.keyInfo);
        // The KCK is the first 16 bytes of the PTK, so the start of the PTK serves as the MIC key.
        // A request has no key data, hence the bare 99 bytes.
        EXPECT_TRUE(Base::VerifyKeyMic(2, h.GetPtk().GetData(), f.data(), 99));
        EXPECT_EQ(h.GetRequestReplayCounter(), 1u);
        h.ProcessAuthIndication(c.flags, aa);
        ASSERT_EQ(h.observer.sent.size(), 2u);
        // The counter fills bytes 9 to 16 big-endian, so its lowest byte is byte 16. Requests
        // count on their own from 0: the first carries 0, the second 1.
        EXPECT_EQ(h.observer.sent[1][16], 1);  // the second request carries counter 1
    }
}

TEST(tessarySupplicantKeyRsnWpaBase, SentFrameLayout) {
    Handler h(Base::kKindWpa);
    const byte kck[16] = {0x42}, nonce[32] = {0xAB}, data[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(
        h.SendKeyMessage(1, 1, kck, 0x0109, 32, 0x0102030405060708ull, nonce, nullptr, 0x1122, data, 5));
    ASSERT_EQ(h.observer.sent.size(), 1u);
    const Bytes& f = h.observer.sent[0];
    ASSERT_EQ(f.size(), 104u);
    // Version 1, type 3, body length 0x0064 = 104 - 4, WPA descriptor 0xfe, key info 0x0109, key
    // length 0x0020 = 32, then the replay counter. These are big-endian, unlike the RSC checked
    // below.
    EXPECT_EQ(ToHex(f.data(), 17), "01030064fe010900200102030405060708");
    EXPECT_EQ(f[17], 0xAB);
    EXPECT_EQ(f[65], 0x22);  // RSC little-endian
    EXPECT_EQ(f[66], 0x11);
    // The key data length 0005 at bytes 97 and 98, followed directly by the five bytes themselves.
    EXPECT_EQ(ToHex(f.data() + 97, 7), "00050102030405");
    EXPECT_TRUE(Base::VerifyKeyMic(1, kck, f.data(), 104));
    // Without a KCK nothing is sent.
    EXPECT_FALSE(h.SendKeyMessage(1, 1, nullptr, 0x0109, 0, 0, nullptr, nullptr, 0, nullptr, 0));
    // A KCK is given here, so it is the unknown descriptor version 3 that stops the frame. The
    // count below shows that neither refused call reached the observer.
    EXPECT_FALSE(h.SendKeyMessage(1, 3, kck, 0x010B, 0, 0, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(h.observer.sent.size(), 1u);
}

}  // namespace

namespace {

TEST(tessarySupplicantKeyRsnWpaBase, OwnAndAuthenticatorElements) {
    struct Case {
        const char* name;
        int32_t kind;
        const char* own;
        uint32_t pairwise, akm, group;
        bool hvdp;
    };
    // An empty suite list gives type 0 under the OUI of the handler's kind: 0x000FAC00 for RSN and
    // 0x0050F200 for WPA. In the last row the element is of the other kind and is ignored, so even
    // the group cipher stays 0.
    const Case cases[] = {
        {"RSN, CCMP and PSK", Base::kKindRsn, "30 14 0100 000FAC02 0100 000FAC04 0100 000FAC02 0000",
         0x000FAC04, 0x000FAC02, 0x000FAC02, false},
        {"RSN with empty lists", Base::kKindRsn, "30 0C 0100 000FAC04 0000 0000 0000", 0x000FAC00, 0x000FAC00,
         0x000FAC04, false},
        {"RSN with the fast-handoff AKM", Base::kKindRsn,
         "30 14 0100 000FAC04 0100 000FAC04 0100 00409600 0000", 0x000FAC04, 0x00409600, 0x000FAC04, true},
        {"WPA with empty lists", Base::kKindWpa, "DD 0E 0050F201 0100 0050F202 0000 0000", 0x0050F200,
         0x0050F200, 0x0050F202, false},
        {"WPA element seen by the RSN handler", Base::kKindRsn, "DD 06 0050F201 0100", 0x000FAC00, 0x000FAC00,
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h(c.kind);
        const Bytes own = FromHex(c.own);
        h.SetSupplicantIe(own.data(), uint32_t(own.size()));
        EXPECT_EQ(h.PairwiseCipher(), c.pairwise);
        EXPECT_EQ(h.AkmSuite(), c.akm);
        EXPECT_EQ(h.GroupCipher(), c.group);
        EXPECT_EQ(h.IsHvdpAkm(), c.hvdp);
        // True when the element fits the handler: 0x30 with the RSN kind, or another identifier
        // with the WPA kind. For the last row it compares false with true, so nothing may be
        // stored.
        const bool ownKind = (own[0] == 0x30) == (c.kind == Base::kKindRsn);
        EXPECT_EQ(h.SupplicantIeBytes().GetSize(), ownKind ? own.size() : 0u);
        // The station's and the access point's elements are kept apart; setting the first must
        // leave the second empty.
        EXPECT_EQ(h.AuthenticatorIeBytes().GetSize(), 0u);
        h.SetAuthenticatorIe(own.data(), uint32_t(own.size()));
        EXPECT_EQ(h.AuthenticatorIeBytes().GetSize(), ownKind ? own.size() : 0u);
        // A new association may use other suites, so Reset has to forget both elements as well as
        // the fast-handoff choice derived from them.
        h.Reset();
        EXPECT_FALSE(h.IsHvdpAkm());
        EXPECT_EQ(h.SupplicantIeBytes().GetSize(), 0u);
        EXPECT_EQ(h.AuthenticatorIeBytes().GetSize(), 0u);
    }
}

}  // namespace
