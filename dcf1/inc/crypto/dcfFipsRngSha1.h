// The pseudo-random generator of FIPS 186-2 (change notice 1, general-purpose form) with
// the G function built from the SHA-1 compression function and no reduction modulo q, as
// the EAP-SIM and EAP-AKA key derivations prescribe: seeded with the master key, its
// output stream is K_encr, K_aut, MSK and EMSK in that order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"

class dcfFipsRngSha1 {
  public:
    static constexpr size_t kBlockSize = 20;

    dcfFipsRngSha1() = default;
    dcfFipsRngSha1(const dcfFipsRngSha1&) = delete;
    dcfFipsRngSha1& operator=(const dcfFipsRngSha1&) = delete;
    // XKEY and the current block are key material: wiped when the object goes.
    ~dcfFipsRngSha1();

    // XKEY = the first b bytes of key; b is at most 64 (20 in every use).
    void Seed(const byte* key, uint32_t b);
    // The next n bytes of the output stream; successive calls continue the same stream.
    void Generate(byte* out, size_t n);

  private:
    void NextBlock();

    uint32_t m_nB = 0;               // length of XKEY in bytes
    uint32_t m_nUsed = kBlockSize;   // bytes of m_aBlock handed out; 20: spent
    byte m_aBlock[kBlockSize] = {};  // the current output block x
    byte m_aXKEY[64] = {};           // XKEY, zeros after it: the input block of G
};
