#include "tessarySuppPskCache.h"

#include <atomic>
#include <cstring>

#include "crypto/dcfHMAC.h"
#include "dcf/dcfEndian.h"
#include "encodings/dcfHex.h"

namespace {

std::atomic<uint32_t> g_derivations{0};

constexpr uint32_t kHexPassphraseLength = 2 * tessarySuppPskCache::kKeySize;

bool SameBytes(const dcfPrimitiveArrayBase<byte>& a, const byte* p, uint32_t n) {
    return a.GetSize() == n && (n == 0 || std::memcmp(a.GetData(), p, n) == 0);
}

}  // namespace

tessarySuppPskCache::~tessarySuppPskCache() { dcfSecureZero(m_aKey, sizeof m_aKey); }

uint32_t tessarySuppPskCache::DerivationsForTest() { return g_derivations.load(); }

void tessarySuppPskCache::DeriveKey(const byte* pPassphrase, uint32_t nPassphraseLength, const byte* pSsid,
                                    uint32_t nSsidLength, byte key[kKeySize]) {
    ++g_derivations;
    dcfHmacSha1Context hmac;
    hmac.SetKey(pPassphrase, nPassphraseLength);
    byte u[dcfHmacSha1Context::kDigestSize], t[dcfHmacSha1Context::kDigestSize];
    for (uint32_t block = 1, done = 0; done < kKeySize; ++block) {
        // U1 = HMAC(P, S || INT(i)), Uj = HMAC(P, Uj-1); T = U1 ^ ... ^ Uc.
        byte index[4];
        dcfWriteBigEndian32(index, block);
        hmac.Init();
        hmac.Update(pSsid, nSsidLength);
        hmac.Update(index, sizeof index);
        hmac.Final(u);
        std::memcpy(t, u, sizeof t);
        for (uint32_t i = 1; i < kIterations; ++i) {
            hmac.Init();
            hmac.Update(u, sizeof u);
            hmac.Final(u);
            for (size_t k = 0; k < sizeof t; ++k) t[k] ^= u[k];
        }
        const uint32_t n = kKeySize - done < sizeof t ? kKeySize - done : uint32_t(sizeof t);
        std::memcpy(key + done, t, n);
        done += n;
    }
    dcfSecureZero(u, sizeof u);
    dcfSecureZero(t, sizeof t);
}

bool tessarySuppPskCache::Update(const char* pszPassphrase, const byte* pSsid, uint32_t nSsidLength,
                                 byte* pKey) {
    const byte* p = reinterpret_cast<const byte*>(pszPassphrase);
    const uint32_t n = pszPassphrase != nullptr ? uint32_t(std::strlen(pszPassphrase)) : 0;
    if (pszPassphrase != nullptr &&
        (!SameBytes(m_Passphrase, p, n) || !SameBytes(m_Ssid, pSsid, nSsidLength))) {
        // 64 characters are the key in hex; anything else is a pass phrase.
        const bool hex = n == kHexPassphraseLength;
        byte key[kKeySize];
        const char* end = nullptr;
        if (hex && (dcfHexDecode(key, kKeySize, pszPassphrase, &end) != kKeySize || *end != '\0')) {
            dcfSecureZero(key, sizeof key);
            return false;
        }
        if (!hex) DeriveKey(p, n, pSsid, nSsidLength, key);
        std::memcpy(m_aKey, key, kKeySize);
        dcfSecureZero(key, sizeof key);
        m_Passphrase.Assign(p, n);
        m_Ssid.Assign(pSsid, nSsidLength);
    }
    if (pKey != nullptr) std::memcpy(pKey, m_aKey, kKeySize);
    return true;
}
