// EAP-FAST keys (RFC 4851 section 5): the compound key chain that binds each inner method's
// key to the tunnel, over the TLS engine's T-PRF: S-IMCK[0] = session_key_seed, IMCK[j] = T-PRF(S-IMCK[j-1],
// "Inner Methods Compound Keys", ISK[j], 60), S-IMCK[j] = IMCK[j] 0-39, CMK[j] = IMCK[j]
// 40-59, and at the end MSK = T-PRF(S-IMCK[n], "Session Key Generating Function", 64).
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "vzlib.h"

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
    // for a method without keys, which binds 32 zero bytes. The T-PRF is the session's; false
    // (the area unchanged) when it fails.
    bool Update(vzlibSession* session, const byte* innerKey);
    bool GetMasterSessionKey(vzlibSession* session, byte msk[kMasterSessionKeySize]) const;
    void Clear() { dcfSecureZero(m_area, sizeof m_area); }

    const byte* GetSimck() const { return m_area; }
    const byte* GetCmk() const { return m_area + kSimckSize; }

  private:
    byte m_area[kAreaSize] = {};
};
