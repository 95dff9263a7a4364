// The link's pre-shared-key cache: turns a WPA pass phrase and an SSID into the 32-byte
// pre-shared key, and recomputes it only when either changes (the 4096-iteration derivation
// costs 8192 HMAC-SHA1 computations).
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"

class tessarySuppPskCache {
  public:
    static constexpr uint32_t kKeySize = 32;
    static constexpr uint32_t kIterations = 4096;

    tessarySuppPskCache() = default;
    tessarySuppPskCache(const tessarySuppPskCache&) = delete;
    tessarySuppPskCache& operator=(const tessarySuppPskCache&) = delete;
    ~tessarySuppPskCache();

    // With a pass phrase: derives the key when the pass phrase or the SSID differs from the
    // last pair. A pass phrase of 64 characters is the key in hexadecimal; one that is not
    // all hexadecimal digits is refused: false, and the cache keeps its previous pair and
    // key. With an out buffer: the 32-byte key of the cached pair is copied into it (not
    // after a refusal).
    bool Update(const char* pszPassphrase, const byte* pSsid, uint32_t nSsidLength, byte* pKey);

    // PBKDF2-HMAC-SHA1 (RFC 2898) with 4096 iterations and 32 bytes of output: the IEEE
    // 802.11i pass-phrase mapping.
    static void DeriveKey(const byte* pPassphrase, uint32_t nPassphraseLength, const byte* pSsid,
                          uint32_t nSsidLength, byte key[kKeySize]);

    // Test seam: counts the derivations run by any cache.
    static uint32_t DerivationsForTest();

  private:
    dcfSecureByteArray m_Passphrase;  // the bytes of the last pass phrase, without terminator
    dcfPrimitiveArray<byte> m_Ssid;
    byte m_aKey[kKeySize] = {};
};
