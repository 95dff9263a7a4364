// The certificate library's console: every diagnostic line of the library goes through
// here to standard output, so that the texts stay exact and tests can read them. Nothing
// printed carries a key or a password.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "dcf/dcfResult.h"

[[gnu::format(printf, 1, 2)]] void vzCertPrint(const char* format, ...);

// The 40 lower-case hex digits of a thumbprint (any length), terminated.
struct vzCertHexText {
    char text[2 * 64 + 1];
    vzCertHexText(const byte* p, uint32_t n);
    operator const char*() const { return text; }
};
