// Test programs start the random source from a fixed seed: deterministic, and no busy
// wait at the start of every test process.
#include <cstdint>

void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
}
