// SHA-1 (FIPS 180-1): certificate thumbprints, SIM/AKA key derivation, the FIPS 186-2
// generator and HMAC-SHA1.
#pragma once

#include <cstddef>
#include <cstdint>

class dcfSHA1 {
  public:
    static constexpr size_t kDigestSize = 20;
    static constexpr size_t kBlockSize = 64;

    dcfSHA1() { Init(); }
    dcfSHA1(const dcfSHA1&) = default;
    dcfSHA1& operator=(const dcfSHA1&) = default;
    // The state may have held key material: wiped when dropped.
    ~dcfSHA1();

    void Init();
    // A block is compressed as soon as it is full, so Init followed by Update of exactly
    // 64 bytes applies the compression function once; GetRawState then yields G(block).
    void Update(const void* data, size_t n);
    // Writes the 20-byte digest; the context is consumed until the next Init.
    void Final(void* out);
    static void Digest(void* out, const void* data, size_t n);

    // The five state words as 20 big-endian bytes, without padding or length block: the
    // raw compression output the FIPS 186-2 generator needs.
    void GetRawState(void* out) const;

  private:
    uint32_t m_state[5];
    uint32_t m_bitsLow;   // bits hashed so far, low word
    uint32_t m_bitsHigh;  // high word of the bit count
    uint8_t m_block[kBlockSize];
    uint32_t m_fill;  // bytes in m_block
};

// One-shot SHA-1 of a buffer into 20 bytes.
void dcfSHA1Digest(void* out, const void* data, size_t n);
