#include "crypto/dcfSHA1.h"

#include <cstring>

#include "crypto/dcfHashWipe.h"
#include "dcfHashBytes.h"

using dcf_hash::LoadBE32;
using dcf_hash::Rotl;
using dcf_hash::StoreBE32;

namespace {

// The 80 rounds of FIPS 180-1 written out, over a 16-word window of the message schedule
// (W[t] = S^1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) kept modulo 16).
#define SHA1_W(t) \
    (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))
#define SHA1_R0(a, b, c, d, e, t)                            \
    e += w[t] + 0x5a827999u + SHA1_CH(b, c, d) + Rotl(a, 5); \
    b = Rotl(b, 30)
#define SHA1_R1(a, b, c, d, e, t)                                 \
    e += SHA1_W(t) + 0x5a827999u + SHA1_CH(b, c, d) + Rotl(a, 5); \
    b = Rotl(b, 30)
#define SHA1_R2(a, b, c, d, e, t)                                  \
    e += SHA1_W(t) + 0x6ed9eba1u + SHA1_PAR(b, c, d) + Rotl(a, 5); \
    b = Rotl(b, 30)
#define SHA1_R3(a, b, c, d, e, t)                                  \
    e += SHA1_W(t) + 0x8f1bbcdcu + SHA1_MAJ(b, c, d) + Rotl(a, 5); \
    b = Rotl(b, 30)
#define SHA1_R4(a, b, c, d, e, t)                                  \
    e += SHA1_W(t) + 0xca62c1d6u + SHA1_PAR(b, c, d) + Rotl(a, 5); \
    b = Rotl(b, 30)
// Five rounds with the registers rotated, so no round moves a variable.
#define SHA1_FIVE(R, t)        \
    R(a, b, c, d, e, (t));     \
    R(e, a, b, c, d, (t) + 1); \
    R(d, e, a, b, c, (t) + 2); \
    R(c, d, e, a, b, (t) + 3); \
    R(b, c, d, e, a, (t) + 4)

void Transform(uint32_t state[5], const uint8_t* p, size_t n) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; n > 0; --n, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

        SHA1_FIVE(SHA1_R0, 0);
        SHA1_FIVE(SHA1_R0, 5);
        SHA1_FIVE(SHA1_R0, 10);
        SHA1_R0(a, b, c, d, e, 15);
        SHA1_R1(e, a, b, c, d, 16);
        SHA1_R1(d, e, a, b, c, 17);
        SHA1_R1(c, d, e, a, b, 18);
        SHA1_R1(b, c, d, e, a, 19);

        SHA1_FIVE(SHA1_R2, 20);
        SHA1_FIVE(SHA1_R2, 25);
        SHA1_FIVE(SHA1_R2, 30);
        SHA1_FIVE(SHA1_R2, 35);

        SHA1_FIVE(SHA1_R3, 40);
        SHA1_FIVE(SHA1_R3, 45);
        SHA1_FIVE(SHA1_R3, 50);
        SHA1_FIVE(SHA1_R3, 55);

        SHA1_FIVE(SHA1_R4, 60);
        SHA1_FIVE(SHA1_R4, 65);
        SHA1_FIVE(SHA1_R4, 70);
        SHA1_FIVE(SHA1_R4, 75);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        e += ee;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#undef SHA1_W
#undef SHA1_CH
#undef SHA1_PAR
#undef SHA1_MAJ
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4
#undef SHA1_FIVE

}  // namespace

dcfSHA1::~dcfSHA1() { dcfHashWipe(this, sizeof(*this)); }

void dcfSHA1::Init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_state[4] = 0xc3d2e1f0;
    m_bitsLow = 0;
    m_bitsHigh = 0;
    m_fill = 0;
}

void dcfSHA1::Update(const void* data, size_t n) {
    if (n == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint64_t bits = static_cast<uint64_t>(n) << 3;
    uint32_t low = m_bitsLow + static_cast<uint32_t>(bits);
    m_bitsHigh += static_cast<uint32_t>(bits >> 32) + (low < m_bitsLow ? 1 : 0);
    m_bitsLow = low;
    if (m_fill > 0) {
        size_t take = kBlockSize - m_fill;
        if (n < take) {
            memcpy(m_block + m_fill, p, n);
            m_fill += static_cast<uint32_t>(n);
            return;
        }
        memcpy(m_block + m_fill, p, take);
        Transform(m_state, m_block, 1);
        m_fill = 0;
        p += take;
        n -= take;
    }
    if (n >= kBlockSize) {
        Transform(m_state, p, n / kBlockSize);
        p += n & ~(kBlockSize - 1);
        n %= kBlockSize;
    }
    if (n > 0) memcpy(m_block, p, n);
    m_fill = static_cast<uint32_t>(n);
}

void dcfSHA1::Final(void* out) {
    size_t fill = m_fill;
    m_block[fill++] = 0x80;
    if (fill > 56) {
        memset(m_block + fill, 0, kBlockSize - fill);
        Transform(m_state, m_block, 1);
        fill = 0;
    }
    memset(m_block + fill, 0, 56 - fill);
    StoreBE32(m_block + 56, m_bitsHigh);
    StoreBE32(m_block + 60, m_bitsLow);
    Transform(m_state, m_block, 1);
    m_fill = 0;
    GetRawState(out);
}

void dcfSHA1::GetRawState(void* out) const {
    uint8_t* o = static_cast<uint8_t*>(out);
    for (int i = 0; i < 5; ++i) StoreBE32(o + 4 * i, m_state[i]);
}

void dcfSHA1::Digest(void* out, const void* data, size_t n) {
    dcfSHA1 sha;
    sha.Update(data, n);
    sha.Final(out);
}

void dcfSHA1Digest(void* out, const void* data, size_t n) { dcfSHA1::Digest(out, data, n); }
