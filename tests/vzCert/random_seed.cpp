#include <cstdint>

// The test program starts the random source from a fixed seed: no seed wait at start-up.
void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = static_cast<uint8_t>(0x5A + i);
}
