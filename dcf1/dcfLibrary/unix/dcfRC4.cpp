// The crypto dependency marks its low-level RC4 calls deprecated; this unit is where the
// system deliberately uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/dcfRC4.h"

#include <climits>

#include "dcf/dcfAssert.h"

dcfRC4::~dcfRC4() { dcfSecureZero(&m_key, sizeof m_key); }

void dcfRC4::SetKey(const byte* key, uint32_t n) {
    dcfAssertRange(n <= uint32_t(INT_MAX));
    RC4_set_key(&m_key, int(n), key);
}

void dcfRC4::Crypt(byte* out, const byte* in, size_t n) { RC4(&m_key, n, in, out); }
