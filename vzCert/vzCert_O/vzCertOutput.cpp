#include "vzCertOutput.h"

#include <cstdarg>
#include <cstdio>

#include "encodings/dcfHex.h"

void vzCertPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

vzCertHexText::vzCertHexText(const byte* p, uint32_t n) {
    text[0] = '\0';
    if (n > 64) n = 64;
    if (p != nullptr && n != 0) dcfHexEncode(text, sizeof(text), p, n);
}
