#include "crypto/dcfMD4.h"

#include <cstring>

#include "crypto/dcfHashWipe.h"
#include "dcfHashBytes.h"

using dcf_hash::LoadLE32;
using dcf_hash::Rotl;
using dcf_hash::StoreLE32;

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
    if (n == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t fill = m_countLow % kBlockSize;
    uint32_t low = m_countLow + static_cast<uint32_t>(n);
    m_countHigh += static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32) + (low < m_countLow ? 1 : 0);
    m_countLow = low;
    if (fill > 0) {
        size_t take = kBlockSize - fill;
        if (n < take) {
            memcpy(m_block + fill, p, n);
            return;
        }
        memcpy(m_block + fill, p, take);
        Transform(m_state, m_block, 1);
        p += take;
        n -= take;
    }
    if (n >= kBlockSize) {
        Transform(m_state, p, n / kBlockSize);
        p += n & ~(kBlockSize - 1);
        n %= kBlockSize;
    }
    if (n > 0) memcpy(m_block, p, n);
}

void dcfMD4::Final(void* out) {
    size_t fill = m_countLow % kBlockSize;
    const uint32_t bitsLow = m_countLow << 3;
    const uint32_t bitsHigh = (m_countHigh << 3) | (m_countLow >> 29);
    m_block[fill++] = 0x80;
    if (fill > 56) {
        memset(m_block + fill, 0, kBlockSize - fill);
        Transform(m_state, m_block, 1);
        fill = 0;
    }
    memset(m_block + fill, 0, 56 - fill);
    StoreLE32(m_block + 56, bitsLow);
    StoreLE32(m_block + 60, bitsHigh);
    Transform(m_state, m_block, 1);
    uint8_t* o = static_cast<uint8_t*>(out);
    for (int i = 0; i < 4; ++i) StoreLE32(o + 4 * i, m_state[i]);
}

void dcfMD4::Digest(void* out, const void* data, size_t n) {
    dcfMD4 md4;
    md4.Update(data, n);
    md4.Final(out);
}

void dcfMD4Digest(void* out, const void* data, size_t n) { dcfMD4::Digest(out, data, n); }
