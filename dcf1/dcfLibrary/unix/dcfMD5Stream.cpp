#include "dcfMD5Stream.h"

#include <algorithm>
#include <cstring>

#include "crypto/dcfHashWipe.h"
#include "crypto/dcfMD5.h"
#include "dcf/dcfException.h"

dcfMD5Stream::dcfMD5Stream() : m_used(kBlockSize) {
    memset(m_counter, 0, sizeof(m_counter));
    memset(m_block, 0, sizeof(m_block));
}

dcfMD5Stream::~dcfMD5Stream() {
    dcfHashWipe(m_counter, sizeof(m_counter));
    dcfHashWipe(m_block, sizeof(m_block));
}

void dcfMD5Stream::Seed(const void* data, size_t length) {
    size_t n = std::min(length, kCounterSize);
    memset(m_counter, 0, sizeof(m_counter));
    if (n > 0) memcpy(m_counter, data, n);
    m_used = kBlockSize;
}

const uint8_t* dcfMD5Stream::NextChunk(uint32_t& remaining, uint32_t& length) {
    if (m_used > kBlockSize - 1) {
        // Big-endian increment; a carry out of byte 0 is dropped.
        for (size_t i = kCounterSize; i-- > 0;)
            if (++m_counter[i] != 0) break;
        dcfMD5::Digest(m_block, m_counter, kCounterSize);
        m_used = 0;
    }
    length = std::min<uint32_t>(remaining, kBlockSize - m_used);
    const uint8_t* chunk = m_block + m_used;
    remaining -= length;
    m_used += length;
    return chunk;
}

void dcfMD5Stream::Read(void* buffer, uint32_t n) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    uint32_t remaining = n;
    while (remaining > 0) {
        uint32_t length = 0;
        const uint8_t* chunk = NextChunk(remaining, length);
        if (done + length > n) {
            dcfRunTimeException e("MemCpy would write past array with this data!");
            DCF_THROW(e);
        }
        memcpy(out + done, chunk, length);
        done += length;
    }
}
