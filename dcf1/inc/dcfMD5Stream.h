// The random byte stream: MD5 of a 448-bit counter, counted up by one per 16-byte block.
// Bytes handed out over all reads together are MD5(c + 1), MD5(c + 2), ... where c is the
// seeded counter; a block one read leaves half used is continued by the next.
#pragma once

#include <cstddef>
#include <cstdint>

class dcfMD5Stream {
  public:
    static constexpr size_t kCounterSize = 56;  // most significant byte first
    static constexpr size_t kBlockSize = 16;

    dcfMD5Stream();
    // The counter predicts every byte to come: wiped when dropped.
    ~dcfMD5Stream();
    dcfMD5Stream(const dcfMD5Stream&) = delete;
    dcfMD5Stream& operator=(const dcfMD5Stream&) = delete;

    // counter = the first min(length, 56) bytes of data, zero-filled; the block is spent.
    void Seed(const void* data, size_t length);
    // Hands out the next n bytes of the stream.
    void Read(void* buffer, uint32_t n);

  private:
    // The next piece of the current block, at most remaining bytes long; starts a new
    // block when the current one is spent.
    const uint8_t* NextChunk(uint32_t& remaining, uint32_t& length);

    uint8_t m_counter[kCounterSize];
    uint8_t m_block[kBlockSize];
    uint32_t m_used;  // bytes of m_block handed out; 16 = spent
};
