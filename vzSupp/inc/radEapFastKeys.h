// EAP-FAST keys (RFC 4851 section 5): the T-PRF, and the compound key chain that binds each
// inner method's key to the tunnel: S-IMCK[0] = session_key_seed, IMCK[j] = T-PRF(S-IMCK[j-1],
// "Inner Methods Compound Keys", ISK[j], 60), S-IMCK[j] = IMCK[j] 0-39, CMK[j] = IMCK[j]
// 40-59, and at the end MSK = T-PRF(S-IMCK[n], "Session Key Generating Function", 64).
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"

// T-PRF with HMAC-SHA1: S = label, one zero byte, seed (the seed alone without a label);
// T1 = HMAC(key, S | length | 1), Ti = HMAC(key, Ti-1 | S | length | i), the output the
// blocks cut to length, which is written big-endian in two bytes. False (nothing written)
// when the length needs more than 255 blocks or a needed pointer is NULL.
bool radEapFastTPrf(const byte* key, uint32_t keyLength, const char* label, const byte* seed,
                    uint32_t seedLength, byte* out, uint32_t outLength);

// The 60-byte compound key area: bytes 0-39 the S-IMCK (at first the session_key_seed),
// bytes 40-59 the CMK. Wiped when the object goes.
class radEapFastCompoundKeys {
  public:
    static constexpr uint32_t kSimckSize = 40;
    static constexpr uint32_t kCmkSize = 20;
    static constexpr uint32_t kAreaSize = kSimckSize + kCmkSize;
    static constexpr uint32_t kInnerKeySize = 32;  // the part of the inner MSK that is bound
    static constexpr uint32_t kMasterSessionKeySize = 64;

    radEapFastCompoundKeys() = default;
    ~radEapFastCompoundKeys() { Clear(); }
    radEapFastCompoundKeys(const radEapFastCompoundKeys&) = delete;
    radEapFastCompoundKeys& operator=(const radEapFastCompoundKeys&) = delete;

    // The session_key_seed (the first 40 bytes of the key block extra) becomes the S-IMCK.
    void SetSessionKeySeed(const byte seed[kSimckSize]);
    // One inner method's binding: innerKey is its MSK (its first 32 bytes are used), NULL
    // for a method without keys, which binds 32 zero bytes.
    void Update(const byte* innerKey);
    void GetMasterSessionKey(byte msk[kMasterSessionKeySize]) const;
    void Clear() { dcfSecureZero(m_area, sizeof m_area); }

    const byte* GetSimck() const { return m_area; }
    const byte* GetCmk() const { return m_area + kSimckSize; }

  private:
    byte m_area[kAreaSize] = {};
};
