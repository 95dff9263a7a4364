// The crypto dependency marks its low-level AES calls deprecated; this unit is where the
// system deliberately uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "dcfAESWrap.h"

#include <openssl/crypto.h>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfEndian.h"

namespace {
// RFC 3394, section 2.2.3.1.
constexpr byte kDefaultIV[dcfAESWrap::kSemiblock] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
}  // namespace

dcfAESWrap::~dcfAESWrap() { dcfSecureZero(&m_key, sizeof m_key); }

void dcfAESWrap::SetKey(const byte* key, uint32_t nSize) {
    dcfAssert(nSize == 16 || nSize == 24 || nSize == 32);
    AES_set_decrypt_key(key, int(nSize * 8), &m_key);
}

bool dcfAESWrap::Unwrap(byte* out, uint32_t n, const byte* in, const byte* iv) {
    if (n < kSemiblock || n % kSemiblock != 0) return false;
    const uint32_t m = n / kSemiblock;
    // R[1..m] live in a wiping work array: they are the key once the check holds.
    dcfSecureByteArray r(in + kSemiblock, n);
    byte block[AES_BLOCK_SIZE];  // A | R[i]
    std::memcpy(block, in, kSemiblock);
    for (uint32_t j = 6; j-- > 0;) {
        for (uint32_t i = m; i >= 1; --i) {
            const uint32_t t = m * j + i;
            const uint32_t a = dcfReadBigEndian32(block + 4) ^ t;
            dcfWriteBigEndian32(block + 4, a);
            byte* ri = r.ElementAt((i - 1) * kSemiblock);
            std::memcpy(block + kSemiblock, ri, kSemiblock);
            AES_decrypt(block, block, &m_key);
            std::memcpy(ri, block + kSemiblock, kSemiblock);
        }
    }
    // The integrity check compares in constant time: its timing tells nothing of A.
    const bool ok = CRYPTO_memcmp(block, iv != nullptr ? iv : kDefaultIV, kSemiblock) == 0;
    if (ok) std::memcpy(out, r.GetData(), n);
    dcfSecureZero(block, sizeof block);
    return ok;
}
