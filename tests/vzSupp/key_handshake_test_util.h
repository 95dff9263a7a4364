// What the tests of the WPA and RSN key handlers share: hex helpers, a key observer that
// records every call, a trace capture, an authenticator that builds and signs the frames of
// both handshakes (its MICs and key-data ciphers over OpenSSL and dcf's RC4), and the replay
// of a public handshake capture.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/dcfRC4.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "hex.h"
#include "pcap_reader.h"
#include "tessarySuppPskCache.h"
#include "tessarySupplicantKeyRsnWpaBase.h"
#include "vzstk_trace.h"

namespace key_test {

using Bytes = std::vector<byte>;

using vexa_test::Concat;
using vexa_test::FromHex;

inline std::string ToHex(const byte* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// One SetWpaKey call.
struct InstalledKey {
    uint32_t suite;
    std::string key;  // hex
    uint32_t index;
    std::string peer;  // hex
    uint32_t rscLow, rscHigh;
};

class RecordingKeyObserver : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte* frame, uint32_t length, uint32_t) override {
        sent.emplace_back(frame, frame + length);
    }
    bool SetWpaKey(uint32_t suite, const byte* key, uint32_t n, uint32_t index, const byte* peer,
                   uint32_t rscLow, uint32_t rscHigh) override {
        if (refuseKeys) {
            ++refused;
            return false;
        }
        keys.push_back({suite, ToHex(key, n), index, ToHex(peer, 6), rscLow, rscHigh});
        return true;
    }
    void SetDynamicWepKey(const byte*, uint32_t, uint32_t) override {}
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override {}
    void HvdpRequest(uint32_t, const byte*, uint32_t) override {}
    void HvdpResult(uint32_t) override {}
    void KeyHandshakeFailed(uint32_t code) override { failures.push_back(code); }
    bool PmkRequired() override {
        ++pmkRequired;
        if (onPmkRequired) onPmkRequired();
        return true;
    }
    void PmkidMatched() override { ++pmkidMatched; }
    void PmksaCached() override { ++pmksaCached; }
    void SetPmkidList(uint32_t count, const tessaryPmkidMapEntry* entries) override {
        pmkidLists.emplace_back(entries, entries + count);
    }
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}

    std::vector<Bytes> sent;
    std::vector<InstalledKey> keys;  // the keys the link took
    bool refuseKeys = false;         // the link refuses keys, as it does before authentication
    int refused = 0;
    std::vector<uint32_t> failures;
    std::vector<std::vector<tessaryPmkidMapEntry>> pmkidLists;
    int pmkRequired = 0, pmkidMatched = 0, pmksaCached = 0;
    std::function<void()> onPmkRequired;  // the link's synchronous SetPmk
};

// Lines of one level and up (1 error ... 4 detail) as the host's sink receives them.
inline std::vector<std::pair<unsigned, std::string>> g_lines;
inline void Sink(unsigned level, int, const char* text, const void*, int) {
    g_lines.emplace_back(level, text);
}
struct TraceCapture {
    TraceCapture() {
        g_lines.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(4);
    }
    ~TraceCapture() {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
    }
    static std::vector<std::string> Errors() {
        std::vector<std::string> out;
        for (auto& [level, text] : g_lines)
            if (level == 1) out.push_back(text);
        return out;
    }
    static bool Saw(const std::string& text) {
        for (auto& [level, line] : g_lines)
            if (line == text) return true;
        return false;
    }
};

// ---- the authenticator's side

inline Bytes HmacMic(uint32_t version, const byte* kck, const Bytes& frame) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(version == 1 ? EVP_md5() : EVP_sha1(), kck, 16, frame.data(), frame.size(), out, &n);
    return Bytes(out, out + 16);
}

// RFC 3394 key wrap with the KEK (OpenSSL's wrap cipher).
inline Bytes AesWrap(const byte* kek, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(plain.size() + 8);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// RC4 keyed IV || KEK, 256 keystream bytes discarded.
inline Bytes Rc4Encrypt(const byte* iv, const byte* kek, const Bytes& plain) {
    byte key[32];
    std::memcpy(key, iv, 16);
    std::memcpy(key + 16, kek, 16);
    dcfRC4 rc4;
    rc4.SetKey(key, 32);
    byte discard[256] = {};
    rc4.Crypt(discard, discard, 256);
    Bytes out(plain.size());
    rc4.Crypt(out.data(), plain.data(), uint32_t(plain.size()));
    return out;
}

struct FrameFields {
    byte eapolVersion = 2;
    byte descriptor = 2;
    uint16_t keyInfo = 0;
    uint16_t keyLength = 16;
    uint64_t replay = 0;
    Bytes nonce;  // 32 bytes or empty
    Bytes iv;     // 16 bytes or empty
    uint64_t rsc = 0;
    Bytes keyData;
};

inline Bytes BuildFrame(const FrameFields& f) {
    Bytes out(99 + f.keyData.size(), 0);
    out[0] = f.eapolVersion;
    out[1] = 3;
    dcfStoreBigEndian16(out.data() + 2, uint16_t(out.size() - 4));
    out[4] = f.descriptor;
    dcfStoreBigEndian16(out.data() + 5, f.keyInfo);
    dcfStoreBigEndian16(out.data() + 7, f.keyLength);
    dcfWriteBigEndian32(out.data() + 9, uint32_t(f.replay >> 32));
    dcfWriteBigEndian32(out.data() + 13, uint32_t(f.replay));
    if (!f.nonce.empty()) std::copy(f.nonce.begin(), f.nonce.end(), out.begin() + 17);
    if (!f.iv.empty()) std::copy(f.iv.begin(), f.iv.end(), out.begin() + 49);
    dcfWriteLittleEndian32(out.data() + 65, uint32_t(f.rsc));
    dcfWriteLittleEndian32(out.data() + 69, uint32_t(f.rsc >> 32));
    dcfStoreBigEndian16(out.data() + 97, uint16_t(f.keyData.size()));
    std::copy(f.keyData.begin(), f.keyData.end(), out.begin() + 99);
    return out;
}

inline void Sign(Bytes& frame, uint32_t version, const byte* kck) {
    std::fill(frame.begin() + 81, frame.begin() + 97, 0);
    const Bytes mic = HmacMic(version, kck, frame);
    std::copy(mic.begin(), mic.end(), frame.begin() + 81);
}

inline bool MicVerifies(const Bytes& frame, uint32_t version, const byte* kck) {
    Bytes copy = frame;
    std::fill(copy.begin() + 81, copy.begin() + 97, 0);
    return HmacMic(version, kck, copy) == Bytes(frame.begin() + 81, frame.begin() + 97);
}

inline uint16_t KeyInfo(const Bytes& frame) { return dcfReadBigEndian16(frame.data() + 5); }
inline uint64_t Replay(const Bytes& frame) {
    return uint64_t(dcfReadBigEndian32(frame.data() + 9)) << 32 | dcfReadBigEndian32(frame.data() + 13);
}
inline Bytes NonceOf(const Bytes& frame) { return Bytes(frame.begin() + 17, frame.begin() + 49); }

// The authenticator of one association: its frames for the handler under test.
struct Authenticator {
    byte descriptor = 2;  // 254 for WPA
    uint32_t version = 2;
    uint16_t keyLength = 16;
    Bytes pmk = Bytes(32, 0x5A);
    Bytes aa = FromHex("020000000001"), spa = FromHex("020000000002");
    Bytes anonce = Bytes(32, 0xA1);
    Bytes ptk;  // once the station's message 2 is known
    uint64_t replay = 1;

    Bytes Message1(const Bytes& keyData = {}, uint16_t extraInfo = 0) {
        return BuildFrame({.descriptor = descriptor,
                           .keyInfo = uint16_t(version | 0x0088 | extraInfo),
                           .keyLength = keyLength,
                           .replay = replay++,
                           .nonce = anonce,
                           .keyData = keyData});
    }
    // The PTK from the SNonce of the station's message 2.
    void Learn(const Bytes& message2) {
        const Bytes snonce = NonceOf(message2);
        ptk.assign(64, 0);
        tessarySupplicantKeyRsnWpaBase::DerivePtk(pmk.data(), uint32_t(pmk.size()), anonce.data(),
                                                  snonce.data(), aa.data(), spa.data(), ptk.data(), 64);
    }
    const byte* Kck() const { return ptk.data(); }
    const byte* Kek() const { return ptk.data() + 16; }
    Bytes Tk() const { return Bytes(ptk.begin() + 32, ptk.begin() + 32 + keyLength); }
    // Key data as sent: wrapped (version 2) or RC4 (version 1) when encrypted.
    Bytes Protect(const Bytes& plain, const Bytes& iv) const {
        return version == 2 ? AesWrap(Kek(), plain) : Rc4Encrypt(iv.data(), Kek(), plain);
    }
    Bytes Message3(const Bytes& keyData, bool encrypt, uint16_t info = 0x03C8, uint64_t rsc = 0) {
        const Bytes iv(16, version == 1 ? 0x17 : 0);
        Bytes f = BuildFrame({.descriptor = descriptor,
                              .keyInfo = uint16_t(version | info | (encrypt ? 0x1000 : 0)),
                              .keyLength = keyLength,
                              .replay = replay++,
                              .nonce = anonce,
                              .iv = version == 1 ? iv : Bytes(),
                              .rsc = rsc,
                              .keyData = encrypt ? Protect(keyData, iv) : keyData});
        Sign(f, version, Kck());
        return f;
    }
    Bytes Group(const Bytes& keyData, uint16_t info, uint16_t groupKeyLength, uint64_t rsc = 0) {
        const Bytes iv(16, version == 1 ? 0x29 : 0);
        Bytes f = BuildFrame({.descriptor = descriptor,
                              .keyInfo = uint16_t(version | info),
                              .keyLength = groupKeyLength,
                              .replay = replay++,
                              .iv = version == 1 ? iv : Bytes(),
                              .rsc = rsc,
                              .keyData = keyData});
        Sign(f, version, Kck());
        return f;
    }
};

// A group message with its MIC broken: dropped as such, and neither the replay counter nor
// the keys nor the frames sent change.
template <class Handler>
void ExpectWrongMicDropped(Handler& h, const RecordingKeyObserver& observer, Bytes frame) {
    frame[81] ^= 1;
    const uint64_t next = h.GetNextReplayCounter();
    const size_t keys = observer.keys.size(), sent = observer.sent.size();
    TraceCapture trace;
    EXPECT_FALSE(h.ProcessEapolKey(frame.data(), uint32_t(frame.size())));
    EXPECT_EQ(TraceCapture::Errors(),
              std::vector<std::string>{"EAPOL-Key group key message discarded: invalid MIC\n"});
    EXPECT_EQ(h.GetNextReplayCounter(), next);
    EXPECT_EQ(observer.keys.size(), keys);
    EXPECT_EQ(observer.sent.size(), sent);
}

// GTK key data element: flags (key id, Tx), a reserved byte and the key.
inline Bytes GtkKde(byte keyId, bool tx, const Bytes& key) {
    Bytes e = {0xDD, byte(6 + key.size()), 0x00, 0x0F, 0xAC, 0x01, byte(keyId | (tx ? 4 : 0)), 0x00};
    e.insert(e.end(), key.begin(), key.end());
    return e;
}
inline Bytes PmkidKde(const byte* pmkid) {
    Bytes e(22, 0);  // sized first: GCC 12 misjudges an insert after a short initialiser list
    const byte head[6] = {0xDD, 0x14, 0x00, 0x0F, 0xAC, 0x04};
    std::memcpy(e.data(), head, 6);
    std::memcpy(e.data() + 6, pmkid, 16);
    return e;
}
// Wrapped key data is padded to whole semiblocks with 0xDD, zeros.
inline Bytes Pad(Bytes plain) {
    if (plain.size() % 8 != 0 || plain.size() < 16) {
        plain.push_back(0xDD);
        while (plain.size() % 8 != 0 || plain.size() < 16) plain.push_back(0);
    }
    return plain;
}

// ---- the captures

struct CaptureHandshake {
    Bytes beaconElements;
    vexa_test::Mac aa{}, spa{};
    // The EAPOL-Key frames in capture order, each with its direction.
    struct Frame {
        Bytes pdu;
        bool fromAuthenticator;
    };
    std::vector<Frame> frames;
    // Between two (re)associations the station associates again.
    std::vector<size_t> associationsBefore;  // index into frames of the first frame after each
};

// The handshakes of tests/data/captures/<file>; a failure naming the file when it cannot be
// read to its end or holds no EAPOL-Key frame (ASSERT_TRUE(ReadHandshake(file, h))).
inline ::testing::AssertionResult ReadHandshake(const std::string& file, CaptureHandshake& h) {
    const vexa_test::Capture cap = vexa_test::read_capture(std::string(VEXA_CAPTURES_DIR) + "/" + file);
    if (!cap.error.empty()) return ::testing::AssertionFailure() << cap.error;
    h = {};
    for (const auto& f : cap.frames) {
        if (vexa_test::frame_type(f) == 0) {
            const int subtype = vexa_test::frame_subtype(f);
            if (subtype == 8 && h.beaconElements.empty()) {
                const auto e = vexa_test::management_elements(f);
                h.beaconElements.assign(e.begin(), e.end());
            }
            if (subtype == 1 || subtype == 3) h.associationsBefore.push_back(h.frames.size());
            continue;
        }
        const auto pdu = vexa_test::eapol_pdu(f);
        if (pdu.size() < 99 || pdu[1] != 3) continue;
        const bool fromAp = dcfReadBigEndian16(pdu.data() + 5) & 0x0080;
        if (fromAp) {
            h.aa = vexa_test::frame_address(f, 2);
            h.spa = vexa_test::frame_address(f, 1);
        }
        h.frames.push_back({Bytes(pdu.begin(), pdu.end()), fromAp});
    }
    if (h.frames.empty()) return ::testing::AssertionFailure() << file << " holds no EAPOL-Key frame";
    return ::testing::AssertionSuccess();
}

inline Bytes Psk(const char* passphrase, const char* ssid) {
    tessarySuppPskCache cache;
    byte psk[32];
    EXPECT_TRUE(cache.Update(passphrase, reinterpret_cast<const byte*>(ssid), uint32_t(strlen(ssid)), psk));
    return Bytes(psk, psk + 32);
}

// One answer of the handler beside the station's answer in the capture.
struct ReplayedAnswer {
    int message;  // 2 or 4
    Bytes ours, captured;
    Bytes ptk;  // the PTK of the handshake, from the capture's nonces
};

// Replays a capture's handshakes into a handler as the link would drive it: the PSK from the
// pass phrase, the capture's addresses, the beacon's element as the access point's, the key
// data of the station's message 2 as the own element, the station's SNonce through the
// random seam. The handler is reset at every (re)association after the first.
template <class Handler>
std::vector<ReplayedAnswer> ReplayCapture(const CaptureHandshake& cap, const Bytes& psk, Handler& h,
                                          RecordingKeyObserver& observer) {
    std::vector<ReplayedAnswer> answers;
    Bytes ownElement;
    for (const auto& f : cap.frames)
        if (!f.fromAuthenticator && !(KeyInfo(f.pdu) & 0x0200) &&
            dcfReadBigEndian16(f.pdu.data() + 97) != 0) {
            ownElement.assign(f.pdu.begin() + 99, f.pdu.end());
            break;
        }
    auto associate = [&] {
        h.Reset();
        h.SetAuthenticatorAddress(cap.aa.data());
        h.SetSupplicantAddress(cap.spa.data());
        h.SetAuthenticatorIe(cap.beaconElements.data(), uint32_t(cap.beaconElements.size()));
        h.SetSupplicantIe(ownElement.data(), uint32_t(ownElement.size()));
    };
    associate();
    observer.onPmkRequired = [&] { h.SetPmk(psk.data(), uint32_t(psk.size())); };
    Bytes anonce(32), snonce(32);
    for (size_t i = 0; i < cap.frames.size(); ++i) {
        for (size_t a : cap.associationsBefore)
            if (a == i && i != 0) associate();
        const auto& f = cap.frames[i];
        if (!f.fromAuthenticator) continue;
        const bool message3 = KeyInfo(f.pdu) & 0x0100;
        // The station's answer: the next frame it sent.
        size_t reply = i + 1;
        while (reply < cap.frames.size() && cap.frames[reply].fromAuthenticator) ++reply;
        if (reply == cap.frames.size()) break;
        const Bytes& captured = cap.frames[reply].pdu;
        if (!message3) {
            anonce = NonceOf(f.pdu);
            snonce = NonceOf(captured);
            if (h.GetTptk().GetSize() == 0) dcfQueueRandomBytesForTest(snonce.data(), 32);
        }
        const size_t before = observer.sent.size();
        EXPECT_TRUE(h.ProcessEapolKey(f.pdu.data(), uint32_t(f.pdu.size()))) << "frame " << i;
        if (observer.sent.size() != before + 1) {
            ADD_FAILURE() << "no answer to frame " << i;
            continue;
        }
        Bytes ptk(64);
        tessarySupplicantKeyRsnWpaBase::DerivePtk(psk.data(), 32, anonce.data(), snonce.data(), cap.aa.data(),
                                                  cap.spa.data(), ptk.data(), 64);
        answers.push_back({message3 ? 4 : 2, observer.sent.back(), captured, ptk});
    }
    return answers;
}

}  // namespace key_test
