// Dynamic WEP keys with constructed frames: signed with HMAC-MD5 over the frame with a zero
// signature field, the key encrypted with RC4 keyed IV || encryption key (no discard).
#include "tessarySupplicantKeyWEP.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "vzstk_trace.h"

namespace {

using Bytes = std::vector<byte>;

// Two lowercase digits per byte, high nibble first: 0x5C becomes "5c". Expected key strings have
// to be written in lower case as well.
std::string ToHex(const byte* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

class Recorder : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte*, uint32_t, uint32_t) override {}
    bool SetWpaKey(uint32_t, const byte*, uint32_t, uint32_t, const byte*, uint32_t, uint32_t) override {
        return true;
    }
    void SetDynamicWepKey(const byte* key, uint32_t n, uint32_t index) override {
        // Eight digits, a space and the terminator take 10 bytes, so a 32-bit index fits. An entry
        // reads "00000002 0908070605", which lets one string comparison cover both index and key.
        char head[16];
        snprintf(head, sizeof head, "%08X ", index);
        installed.push_back(head + ToHex(key, n));
    }
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override {}
    void HvdpRequest(uint32_t, const byte*, uint32_t) override {}
    void HvdpResult(uint32_t) override {}
    void KeyHandshakeFailed(uint32_t) override {}
    bool PmkRequired() override {
        ++pmkRequests;
        // deliver may call SetMasterKeys on the handler that is still inside ReceiveKeyFrame, so
        // the handler has to look at its keys again after this call. The result is true even when
        // nothing was delivered.
        if (deliver) deliver();
        return true;
    }
    void PmkidMatched() override {}
    void PmksaCached() override {}
    void SetPmkidList(uint32_t, const tessaryPmkidMapEntry*) override {}
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}

    std::vector<std::string> installed;
    int pmkRequests = 0;
    std::function<void()> deliver;
};

const Bytes kEncryptionKey = [] {
    Bytes b;
    for (int i = 0; i < 32; ++i) b.push_back(byte(0xA0 + i));
    return b;
}();
const Bytes kSignatureKey(32, 0x5C);

// keyLength is the announced length and is independent of key.size(), so a case can announce 13
// bytes and carry 12. Designated initializers in the cases depend on the order of these fields.
struct FrameSpec {
    uint16_t keyLength = 13;
    uint64_t replay = 1;
    byte index = 0x80;      // unicast, index 0
    Bytes key;              // the plain WEP key to encrypt; empty: body of 44 bytes
    int32_t keyBytes = -1;  // bytes of encrypted key carried (-1: all of key)
    uint32_t trailing = 0;  // bytes after the body, outside the signature
    bool badSignature = false;
    byte descriptor = 1;
};

// Builds a 4-byte header and a 44-byte fixed body: descriptor at 4, key length at 5, replay
// counter at 7, IV at 15, index at 31, signature at 32, then the encrypted key from 48. With a
// 13-byte key the frame has 61 bytes and announces a body of 57.
Bytes MakeFrame(const FrameSpec& s) {
    const uint32_t carried = s.keyBytes < 0 ? uint32_t(s.key.size()) : uint32_t(s.keyBytes);
    Bytes f(48 + carried, 0);
    f[0] = 1;
    f[1] = 3;
    dcfStoreBigEndian16(f.data() + 2, uint16_t(44 + carried));
    f[4] = s.descriptor;
    dcfStoreBigEndian16(f.data() + 5, s.keyLength);
    dcfWriteBigEndian32(f.data() + 7, uint32_t(s.replay >> 32));
    dcfWriteBigEndian32(f.data() + 11, uint32_t(s.replay));
    for (int i = 0; i < 16; ++i) f[15 + i] = byte(0x10 + i);  // IV
    f[31] = s.index;
    if (carried != 0) {
        Bytes rc4Key(f.begin() + 15, f.begin() + 31);
        rc4Key.insert(rc4Key.end(), kEncryptionKey.begin(), kEncryptionKey.end());
        dcfRC4 rc4;
        rc4.SetKey(rc4Key.data(), uint32_t(rc4Key.size()));
        // Encrypts just the carried bytes. keyBytes must not exceed key.size(), or the read would
        // run past the key.
        rc4.Crypt(f.data() + 48, s.key.data(), carried);
    }
    dcfHmacMd5Context hmac;
    // Has to follow the field writes and precede the two changes below: the hash covers header,
    // body and key while bytes 32 to 47 are still zero. Trailing bytes come later and stay outside
    // both the signature and the announced length.
    dcfHmacMd5(hmac, kSignatureKey.data(), kSignatureKey.size(), f.data(), f.size(), f.data() + 32);
    if (s.badSignature) f[40] ^= 0x01;
    f.resize(f.size() + s.trailing, 0xEE);
    return f;
}

Bytes Wep104() { return Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}; }

struct Handler {
    Handler() { wep.SetMasterKeys(kEncryptionKey.data(), 32, kSignatureKey.data(), 32); }
    bool Receive(const FrameSpec& s) {
        const Bytes f = MakeFrame(s);
        return wep.ReceiveKeyFrame(f.data(), uint32_t(f.size()));
    }
    // Declared before wep, which is constructed with its address and destroyed first.
    Recorder rec;
    tessarySupplicantKeyWEP wep{&rec};
};

TEST(tessarySupplicantKeyWEP, Frames) {
    struct Case {
        const char* name;
        FrameSpec frame;
        bool accepted;
        std::vector<std::string> installed;
    };
    // Two digits per byte: a 13-byte key is the first 26 characters, a 5-byte key the first 10.
    // The top bit of the index byte reaches the observer as bit 31, so 0x80 becomes 80000000 while
    // 0x02 stays 00000002.
    const std::string enc = ToHex(kEncryptionKey.data(), 32);
    const Case cases[] = {
        {"an encrypted unicast key", {.key = Wep104()}, true, {"80000000 0102030405060708090a0b0c0d"}},
        {"an encrypted broadcast key with index 2",
         {.keyLength = 5, .index = 0x02, .key = {9, 8, 7, 6, 5}},
         true,
         {"00000002 0908070605"}},
        {"a wrong signature installs nothing", {.key = Wep104(), .badSignature = true}, false, {}},
        {"body of 44 bytes: the first 13 bytes of the encryption key",
         {},
         true,
         {"80000000 " + enc.substr(0, 26)}},
        {"body of 44 bytes: the first 5 bytes of the encryption key",
         {.keyLength = 5, .index = 0x01},
         true,
         {"00000001 " + enc.substr(0, 10)}},
        {"bytes after the body are not key bytes", {.trailing = 13}, true, {"80000000 " + enc.substr(0, 26)}},
        {"payload shorter than the key length", {.key = Wep104(), .keyBytes = 12}, false, {}},
        {"a key longer than 32 bytes", {.keyLength = 33, .key = Bytes(33, 1)}, false, {}},
        {"a key length beyond the encryption key with body 44", {.keyLength = 33}, false, {}},
        {"descriptor type 2", {.key = Wep104(), .descriptor = 2}, false, {}},
        {"key length 0 with body 44 installs nothing", {.keyLength = 0}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler per case keeps replay counters and recorded installs from carrying over.
        Handler h;
        EXPECT_EQ(h.Receive(c.frame), c.accepted);
        EXPECT_EQ(h.rec.installed, c.installed);
    }
    // Body length below 44.
    Handler h;
    Bytes shortFrame = MakeFrame({});
    // The buffer keeps its 48 bytes; only the length field drops from 44 to 43, one byte short of
    // the fixed body.
    dcfStoreBigEndian16(shortFrame.data() + 2, 43);
    EXPECT_FALSE(h.wep.ReceiveKeyFrame(shortFrame.data(), uint32_t(shortFrame.size())));
}

TEST(tessarySupplicantKeyWEP, HalfKeysAndSecure) {
    Handler h;
    ASSERT_TRUE(h.Receive({.keyLength = 5, .index = 0x01, .key = {1, 2, 3, 4, 5}}));  // broadcast alone
    EXPECT_TRUE(h.wep.HasHalfKeys());
    EXPECT_FALSE(h.wep.IsSecure());
    // Both frames carry replay counter 1. An equal counter is accepted, so the unicast key still
    // gets in and completes the pair.
    ASSERT_TRUE(h.Receive({.key = Wep104()}));
    EXPECT_TRUE(h.wep.IsSecure());
    h.wep.Reset();
    EXPECT_FALSE(h.wep.HasHalfKeys());
}

TEST(tessarySupplicantKeyWEP, MasterKeysAreAskedFor) {
    std::vector<std::string> errors;
    // Static because the trace callback below has no captures, and a lambda can name a static
    // local without capturing it.
    static std::vector<std::string>* sink = nullptr;
    sink = &errors;
    VZSTK_SetTraceCallback([](unsigned level, int, const char* text, const void*, int) {
        if (level == 1) sink->emplace_back(text);
    });
    VZSTK_SetTraceLevel(1);
    Recorder rec;
    tessarySupplicantKeyWEP wep(&rec);
    const Bytes f = MakeFrame({.key = Wep104()});
    EXPECT_FALSE(wep.ReceiveKeyFrame(f.data(), uint32_t(f.size())));
    EXPECT_EQ(rec.pmkRequests, 1);
    EXPECT_EQ(errors, std::vector<std::string>{"EAPOL-Key message discarded: master keys not available\n"});
    // The link delivers the keys when asked.
    rec.deliver = [&wep] { wep.SetMasterKeys(kEncryptionKey.data(), 32, kSignatureKey.data(), 32); };
    EXPECT_TRUE(wep.ReceiveKeyFrame(f.data(), uint32_t(f.size())));
    EXPECT_EQ(rec.pmkRequests, 2);
    EXPECT_EQ(rec.installed.size(), 1u);
    errors.clear();
    const Bytes bad = MakeFrame({.key = Wep104(), .badSignature = true});
    EXPECT_FALSE(wep.ReceiveKeyFrame(bad.data(), uint32_t(bad.size())));
    EXPECT_EQ(errors, std::vector<std::string>{"EAPOL-Key message discarded: parsing or validation error\n"});
    // sink still points at the local errors vector, so the callback has to go before this test
    // returns.
    VZSTK_SetTraceCallback(nullptr);
    VZSTK_SetTraceLevel(0);
}

TEST(tessarySupplicantKeyWEP, ReplayCounters) {
    struct Step {
        uint64_t replay;
        bool accepted;
    };
    // An equal counter passes and a lower one does not: 4 is refused after 5, and 6 after 9. The
    // three accepted frames each install the key, the repeated 5 included.
    const Step steps[] = {{5, true}, {5, true}, {4, false}, {9, true}, {6, false}};
    Handler h;
    for (const Step& s : steps)
        EXPECT_EQ(h.Receive({.replay = s.replay, .key = Wep104()}), s.accepted) << s.replay;
    EXPECT_EQ(h.rec.installed.size(), 3u);
    // The next frame's counter, 1, is below the 9 accepted earlier, so it passes only if Reset
    // forgot the old counter.
    h.wep.Reset();
    h.wep.SetMasterKeys(kEncryptionKey.data(), 32, kSignatureKey.data(), 32);
    EXPECT_TRUE(h.Receive({.replay = 1, .key = Wep104()}));  // the first frame after Reset
}

}  // namespace
