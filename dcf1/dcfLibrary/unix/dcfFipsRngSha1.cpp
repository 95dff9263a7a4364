#include "crypto/dcfFipsRngSha1.h"

#include <cstring>

#include "crypto/dcfSHA1.h"
#include "dcf/dcfAssert.h"

dcfFipsRngSha1::~dcfFipsRngSha1() {
    dcfSecureZero(m_aBlock, sizeof m_aBlock);
    dcfSecureZero(m_aXKEY, sizeof m_aXKEY);
}

void dcfFipsRngSha1::Seed(const byte* key, uint32_t b) {
    dcfAssert(b <= sizeof(m_aXKEY));
    std::memcpy(m_aXKEY, key, b);
    m_nB = b;
}

void dcfFipsRngSha1::Generate(byte* out, size_t n) {
    while (n > 0) {
        if (m_nUsed > kBlockSize - 1) {
            NextBlock();
            m_nUsed = 0;
        }
        const size_t take = n < kBlockSize - m_nUsed ? n : kBlockSize - m_nUsed;
        std::memcpy(out, m_aBlock + m_nUsed, take);
        m_nUsed += uint32_t(take);
        out += take;
        n -= take;
    }
}

void dcfFipsRngSha1::NextBlock() {
    // x = G(XKEY): one compression of the 64-byte block from the initial SHA-1 state, with
    // no padding and no length block (XSEED is zero in every use).
    {
        dcfSHA1 g;
        g.Init();
        g.Update(m_aXKEY, sizeof m_aXKEY);
        g.GetRawState(m_aBlock);
    }
    // XKEY = (1 + XKEY + x) mod 2^(8b), both big-endian, x aligned at the low end.
    unsigned carry = 1;
    for (uint32_t k = 0; k < m_nB; ++k) {
        const uint32_t i = m_nB - 1 - k;
        const unsigned xb = k < kBlockSize ? m_aBlock[kBlockSize - 1 - k] : 0;
        const unsigned sum = m_aXKEY[i] + xb + carry;
        m_aXKEY[i] = byte(sum);
        carry = sum >> 8;
    }
}
