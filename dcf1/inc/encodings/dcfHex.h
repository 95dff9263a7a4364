// Hexadecimal text: lowercase spelling of certificate hashes (the store's file names) and
// decoding of MS-CHAP values and of a PSK given as 64 hexadecimal digits.
#pragma once

#include <cstddef>

#include "dcf/dcfException.h"
#include "dcf/dcfPrimitiveTypes.h"

// Writes every input byte as two lowercase digits and a terminator; returns the number of
// digits written. Throws dcfRangeException, writing nothing, when the output has no room
// for 2 x inSize digits and the terminator.
size_t dcfHexEncode(char* out, size_t outSize, const byte* in, size_t inSize);

// Decodes pairs of digits ('0'-'9', 'a'-'f', 'A'-'F') into at most max bytes; stops at the
// first pair that holds a non-digit or is incomplete. Returns the bytes written; *end, when
// given, receives the first character not consumed.
size_t dcfHexDecode(byte* out, size_t max, const char* text, const char** end);
