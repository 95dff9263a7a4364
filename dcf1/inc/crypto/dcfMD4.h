// MD4 (RFC 1320). The supplicant uses it for the NT password hash of MS-CHAP.
#pragma once

#include <cstddef>
#include <cstdint>

class dcfMD4 {
  public:
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kBlockSize = 64;

    dcfMD4() { Init(); }
    dcfMD4(const dcfMD4&) = default;
    dcfMD4& operator=(const dcfMD4&) = default;
    // The state may have held a password's hash: wiped when dropped.
    ~dcfMD4();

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

// One-shot MD4 of a buffer into 16 bytes.
void dcfMD4Digest(void* out, const void* data, size_t n);
