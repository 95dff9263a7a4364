// MD5 (RFC 1321): the random source, the EAP methods and HMAC-MD5 use it.
#pragma once

#include <cstddef>
#include <cstdint>

class dcfMD5 {
  public:
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kBlockSize = 64;

    dcfMD5() { Init(); }
    dcfMD5(const dcfMD5&) = default;
    dcfMD5& operator=(const dcfMD5&) = default;
    // The state may have held key material: wiped when dropped.
    ~dcfMD5();

    void Init();
    void Update(const void* data, size_t n);
    // Writes the 16-byte digest; the context is consumed until the next Init.
    void Final(void* out);
    static void Digest(void* out, const void* data, size_t n);

  private:
    uint32_t m_state[4];
    uint32_t m_countLow;   // bytes hashed so far, low word
    uint32_t m_countHigh;  // carry of the low word
    uint8_t m_block[kBlockSize];
};
