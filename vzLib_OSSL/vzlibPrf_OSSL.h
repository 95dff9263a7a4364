// The TLS 1.0 pseudo-random function (RFC 2246, section 5) over a secret, a label and a seed.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills out with length bytes of PRF(secret, label, seed): P_MD5 over the first half of the
// secret XOR P_SHA-1 over the second half (the halves share the middle byte of an odd
// secret), computed by OpenSSL's TLS1-PRF. Temporaries are wiped. False when OpenSSL fails.
bool vzlibTls1Prf(const uint8_t* secret, size_t secret_length, const uint8_t* label, size_t label_length,
                  const uint8_t* seed, size_t seed_length, uint8_t* out, size_t length);
