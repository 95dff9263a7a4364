// The two process-wide services that exist before main and live until the process ends:
// a millisecond clock that never runs backwards, and the random byte source that feeds
// challenges, nonces and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "dcf/os.h"
#include "dcfMD5Stream.h"

// Milliseconds since the real-time clock's epoch plus every backward step absorbed so
// far, 32-bit and wrapping: only differences between two values mean anything. Throws
// dcfUnsupportedPlatformException when the real-time clock cannot be read.
uint32_t dcfGetMonotonicMilliseconds();

// Writes the next n bytes of the random stream; the bytes of one call are one contiguous
// piece of the stream, and no two callers receive the same bytes.
void dcfGetRandomBytes(void* buffer, uint32_t n);

// The random source's test seam, two halves of it:
// - dcfSeedRandomSourceForTest restarts the stream from a known seed (as
//   dcfMD5Stream::Seed), so a test can replay a captured exchange;
// - a test program may define dcfRandomSourceStartSeed: the source then starts from the
//   16 bytes it writes instead of collecting a seed, whose busy wait would hold up the
//   start of every test process for up to a second. Nothing in the system defines it.
void dcfSeedRandomSourceForTest(const void* seed, size_t length);
[[gnu::weak]] void dcfRandomSourceStartSeed(uint8_t seed[16]);
// - dcfQueueRandomBytesForTest makes the next reads return the given bytes first, in
//   order, before the stream goes on (a replay hands in a capture's nonce this way).
void dcfQueueRandomBytesForTest(const void* bytes, size_t length);

// The clock's test seam. Once set, dcfGetMonotonicMilliseconds (and every other
// millisecond source of the supplicant that asks dcfTestClockRead, such as the link's run
// clock) answers the test's value, which moves only by dcfTestClockAdvance (forward or
// back) until dcfTestClockRelease returns to the real clock.
void dcfTestClockSet(uint32_t ms);
void dcfTestClockAdvance(int32_t delta_ms);
void dcfTestClockRelease();
// True, with the value, while the test clock is set.
bool dcfTestClockRead(uint32_t* ms);

class dcfMonotonicClock {
  public:
    dcfMonotonicClock() = default;

    // Reads the real-time clock and returns Advance of it.
    uint32_t GetMilliseconds();
    // Takes one raw real-time reading (ms, 32-bit): a step back of less than 2^31 ms is
    // absorbed into the offset, anything else passes through. Returns raw + offset.
    uint32_t Advance(uint32_t raw);

  private:
    uint32_t m_last GUARDED_BY(m_lock) = 0;
    uint32_t m_offset GUARDED_BY(m_lock) = 0;  // never decreases
    os_mutex m_lock;
};

class dcfRandomSource {
  public:
    // Seeds the stream with CollectSeed (or the test program's start seed).
    dcfRandomSource();
    dcfRandomSource(const dcfRandomSource&) = delete;
    dcfRandomSource& operator=(const dcfRandomSource&) = delete;

    void GetBytes(void* buffer, uint32_t n);
    void Reseed(const void* seed, size_t length);
    void Queue(const void* bytes, size_t length);

    // The 16-byte seed digest: MD5 over the clock, a busy-wait count of up to one second,
    // stack and heap addresses, the address self, and 32 bytes of the kernel's random pool.
    // Throws dcfUnsupportedPlatformException when the kernel gives no random bytes.
    static void CollectSeed(const dcfRandomSource* self, uint8_t digest[16]);

  private:
    os_mutex m_lock;  // serialises every read of the stream
    dcfMD5Stream m_stream GUARDED_BY(m_lock);
    std::deque<uint8_t> m_queued GUARDED_BY(m_lock);  // test bytes handed out before the stream
};
