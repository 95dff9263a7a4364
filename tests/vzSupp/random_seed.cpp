// The supplicant's tests start the random source from a fixed seed, as the foundation's do:
// deterministic, and no busy wait for a seed at the start of the test process.
#include <cstdint>

#include "dcf/dcfMonotonicClockAndRandom.h"

void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = static_cast<uint8_t>(0x5A + i);
}
