#include "encodings/dcfHex.h"

#include "dcf/dcfException.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit, or -1 for any other character.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

size_t dcfHexEncode(char* out, size_t outSize, const byte* in, size_t inSize) {
    if (inSize == 0) {
        if (outSize < 1) {
            dcfRangeException e(
                "output buffer for zero length hex string must have room for zero termination");
            DCF_THROW(e);
        }
        out[0] = '\0';
        return 0;
    }
    // 2 x inSize < outSize, written so that it cannot overflow.
    if (outSize == 0 || inSize > (outSize - 1) / 2) {
        dcfRangeException e(
            "output buffer hex string must be at least twice input length plus one for zero termination");
        DCF_THROW(e);
    }
    for (size_t i = 0; i < inSize; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
    out[2 * inSize] = '\0';
    return 2 * inSize;
}

size_t dcfHexDecode(byte* out, size_t max, const char* text, const char** end) {
    size_t n = 0;
    const char* p = text;
    if (p != nullptr) {
        while (n < max) {
            const int hi = DigitValue(p[0]);
            if (hi < 0) break;
            const int lo = DigitValue(p[1]);
            if (lo < 0) break;
            out[n++] = byte(hi * 16 + lo);
            p += 2;
        }
    }
    if (end != nullptr) *end = p;
    return n;
}
