// Single-block DES encryption (FIPS 46-3), electronic-codebook use of one 8-byte block:
// all that the MS-CHAP computations need. Decryption is not needed and not offered.
#pragma once

#include "dcf/dcfPrimitiveTypes.h"

// key: 8 bytes, the lowest bit of each ignored (no parity check).
void radDesEncryptBlock(const byte key[8], const byte clear[8], byte cipher[8]);
