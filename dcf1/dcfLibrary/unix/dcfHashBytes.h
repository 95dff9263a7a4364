// Word loads and stores of the hash transforms (private to the library).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dcf_hash {

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint32_t LoadBE32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

inline void StoreBE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// The block framing MD4 and MD5 share: 64-byte blocks, a byte count in two words, and
// the final pad with the bit length in little-endian order.
using BlockTransform = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);
constexpr size_t kBlock = 64;

inline void UpdateLE(BlockTransform transform, uint32_t* state, uint8_t* block, uint32_t& countLow,
                     uint32_t& countHigh, const void* data, size_t n) {
    if (n == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t fill = countLow % kBlock;
    uint32_t low = countLow + static_cast<uint32_t>(n);
    countHigh += static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32) + (low < countLow ? 1 : 0);
    countLow = low;
    if (fill > 0) {
        size_t take = kBlock - fill;
        if (n < take) {
            memcpy(block + fill, p, n);
            return;
        }
        memcpy(block + fill, p, take);
        transform(state, block, 1);
        p += take;
        n -= take;
    }
    // Whole blocks straight from the caller's buffer.
    if (n >= kBlock) {
        transform(state, p, n / kBlock);
        p += n & ~(kBlock - 1);
        n %= kBlock;
    }
    if (n > 0) memcpy(block, p, n);
}

inline void FinalLE(BlockTransform transform, uint32_t* state, size_t words, uint8_t* block,
                    uint32_t countLow, uint32_t countHigh, void* out) {
    size_t fill = countLow % kBlock;
    const uint32_t bitsLow = countLow << 3;
    const uint32_t bitsHigh = (countHigh << 3) | (countLow >> 29);
    block[fill++] = 0x80;
    if (fill > 56) {
        memset(block + fill, 0, kBlock - fill);
        transform(state, block, 1);
        fill = 0;
    }
    memset(block + fill, 0, 56 - fill);
    StoreLE32(block + 56, bitsLow);
    StoreLE32(block + 60, bitsHigh);
    transform(state, block, 1);
    uint8_t* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < words; ++i) StoreLE32(o + 4 * i, state[i]);
}

}  // namespace dcf_hash
