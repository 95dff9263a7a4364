// DES as FIPS 46-3 defines it: initial permutation, 16 Feistel rounds over the standard
// S-boxes, final permutation. The tables number bits from 1 at the most significant end,
// as the standard prints them.
#include "radDes.h"

#include <cstddef>
#include <cstdint>

#include "dcf/dcfEndian.h"

namespace {

constexpr uint8_t kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-box k, row r (outer bits), column c (inner four bits): kSBoxes[k][16 r + c].
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bit table[i] of the inBits-wide input (1 = most significant) becomes bit i of the output.
template <size_t N>
uint64_t Permute(uint64_t in, unsigned inBits, const uint8_t (&table)[N]) {
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

// PC2 as eight lookups: the 56 bits of C and D in eight 7-bit groups, each group's share
// of the round key precomputed (8 x 128 entries).
struct PC2Table {
    uint64_t v[8][128];
};
constexpr PC2Table MakePC2Table() {
    PC2Table t{};
    for (unsigned g = 0; g < 8; ++g)
        for (unsigned x = 0; x < 128; ++x) {
            const uint64_t cd = uint64_t(x) << (49 - 7 * g);
            uint64_t k = 0;
            for (unsigned i = 0; i < 48; ++i) k = (k << 1) | ((cd >> (56 - kPermutedChoice2[i])) & 1);
            t.v[g][x] = k;
        }
    return t;
}
constexpr PC2Table kPC2 = MakePC2Table();

uint64_t PermutedChoice2(uint64_t cd) {
    uint64_t k = 0;
    for (unsigned g = 0; g < 8; ++g) k |= kPC2.v[g][(cd >> (49 - 7 * g)) & 0x7F];
    return k;
}

uint32_t Rotate28(uint32_t half, unsigned n) { return ((half << n) | (half >> (28 - n))) & 0x0FFFFFFF; }

// The S-boxes and the round permutation P folded into one table: kSP[k][six] is P of S-box
// k's output for the 6-bit input six, placed at that box's nibble.
struct SPTable {
    uint32_t v[8][64];
};
constexpr SPTable MakeSPTable() {
    SPTable t{};
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned six = 0; six < 64; ++six) {
            const unsigned row = ((six >> 4) & 2) | (six & 1), col = (six >> 1) & 0xF;
            const uint32_t s = uint32_t(kSBoxes[k][16 * row + col]) << (28 - 4 * k);
            uint32_t p = 0;
            for (unsigned i = 0; i < 32; ++i) p = (p << 1) | ((s >> (32 - kRoundPermutation[i])) & 1);
            t.v[k][six] = p;
        }
    return t;
}
constexpr SPTable kSP = MakeSPTable();

// The expansion E gives box k the bits 4k..4k+5 of the half, counted from 0 = bit 32
// (the table's wrap-around). With the half framed as {bit 32, bits 1-32, bit 1} in 34 bits,
// box k's input is six bits at a fixed shift.
uint32_t Feistel(uint32_t right, const byte subkey[8]) {
    const uint64_t framed = (uint64_t(right & 1) << 33) | (uint64_t(right) << 1) | (right >> 31);
    uint32_t out = 0;
    for (unsigned k = 0; k < 8; ++k) out |= kSP.v[k][(unsigned(framed >> (28 - 4 * k)) & 0x3F) ^ subkey[k]];
    return out;
}

// The initial permutation and its inverse as five exchanges of bit groups between the two
// 32-bit halves (each exchange is its own inverse): the same result as the standard's
// tables, without a loop over 64 bits.
void SwapBits(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}
void InitialPermutation(uint32_t& l, uint32_t& r) {
    SwapBits(l, r, 4, 0x0F0F0F0F);
    SwapBits(l, r, 16, 0x0000FFFF);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(r, l, 8, 0x00FF00FF);
    SwapBits(l, r, 1, 0x55555555);
}
void FinalPermutation(uint32_t& l, uint32_t& r) {
    SwapBits(l, r, 1, 0x55555555);
    SwapBits(r, l, 8, 0x00FF00FF);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(l, r, 16, 0x0000FFFF);
    SwapBits(l, r, 4, 0x0F0F0F0F);
}

}  // namespace

void radDesEncryptBlock(const byte key[8], const byte clear[8], byte cipher[8]) {
    byte subkeys[16][8];  // each round key as eight 6-bit groups
    uint64_t cd = Permute(dcfReadBigEndian64(key), 64, kPermutedChoice1);
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        c = Rotate28(c, kKeyShifts[r]);
        d = Rotate28(d, kKeyShifts[r]);
        const uint64_t k = PermutedChoice2((uint64_t(c) << 28) | d);
        for (unsigned g = 0; g < 8; ++g) subkeys[r][g] = byte(k >> (42 - 6 * g)) & 0x3F;
    }

    const uint64_t block = dcfReadBigEndian64(clear);
    uint32_t left = uint32_t(block >> 32), right = uint32_t(block);
    InitialPermutation(left, right);
    for (int r = 0; r < 16; ++r) {
        const uint32_t next = left ^ Feistel(right, subkeys[r]);
        left = right;
        right = next;
    }
    // The halves swap once more before the final permutation.
    FinalPermutation(right, left);
    dcfWriteBigEndian32(cipher, right);
    dcfWriteBigEndian32(cipher + 4, left);
    // The round keys are the key in another form.
    dcfSecureZero(subkeys, sizeof subkeys);
}
