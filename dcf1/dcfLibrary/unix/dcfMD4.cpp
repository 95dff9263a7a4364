#include "crypto/dcfMD4.h"

#include <cstring>

#include "crypto/dcfHashWipe.h"
#include "dcfHashBytes.h"

using dcf_hash::FinalLE;
using dcf_hash::LoadLE32;
using dcf_hash::Rotl;
using dcf_hash::UpdateLE;

namespace {

// The auxiliary functions of RFC 1320, 3.4.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

#define MD4_STEP(f, a, b, c, d, k, s, t) a = Rotl(a + f(b, c, d) + x[k] + (t), s)

void Transform(uint32_t state[4], const uint8_t* p, size_t n) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; n > 0; --n, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        for (int k = 0; k < 16; k += 4) {
            MD4_STEP(F, a, b, c, d, k, 3, 0u);
            MD4_STEP(F, d, a, b, c, k + 1, 7, 0u);
            MD4_STEP(F, c, d, a, b, k + 2, 11, 0u);
            MD4_STEP(F, b, c, d, a, k + 3, 19, 0u);
        }
        for (int k = 0; k < 4; ++k) {
            MD4_STEP(G, a, b, c, d, k, 3, 0x5a827999u);
            MD4_STEP(G, d, a, b, c, k + 4, 5, 0x5a827999u);
            MD4_STEP(G, c, d, a, b, k + 8, 9, 0x5a827999u);
            MD4_STEP(G, b, c, d, a, k + 12, 13, 0x5a827999u);
        }
        static constexpr int kRound3[4] = {0, 2, 1, 3};
        for (int k : kRound3) {
            MD4_STEP(H, a, b, c, d, k, 3, 0x6ed9eba1u);
            MD4_STEP(H, d, a, b, c, k + 8, 9, 0x6ed9eba1u);
            MD4_STEP(H, c, d, a, b, k + 4, 11, 0x6ed9eba1u);
            MD4_STEP(H, b, c, d, a, k + 12, 15, 0x6ed9eba1u);
        }

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD4_STEP

}  // namespace

dcfMD4::~dcfMD4() { dcfHashWipe(this, sizeof(*this)); }

void dcfMD4::Init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_countLow = 0;
    m_countHigh = 0;
}

void dcfMD4::Update(const void* data, size_t n) {
    UpdateLE(Transform, m_state, m_block, m_countLow, m_countHigh, data, n);
}

void dcfMD4::Final(void* out) { FinalLE(Transform, m_state, 4, m_block, m_countLow, m_countHigh, out); }

void dcfMD4::Digest(void* out, const void* data, size_t n) {
    dcfMD4 md4;
    md4.Update(data, n);
    md4.Final(out);
}

void dcfMD4Digest(void* out, const void* data, size_t n) { dcfMD4::Digest(out, data, n); }
