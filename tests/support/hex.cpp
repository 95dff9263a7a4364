/*
 * Decodes hex text in one pass, holding the first digit of a pair until its second arrives and
 * reporting bad input as a test failure.
 */
#include "hex.h"

#include <gtest/gtest.h>

namespace vexa_test {

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    int high = -1;  // the first digit of a pair, while its second is awaited
    for (char c : text) {
        if (c == ' ') continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) {
            ADD_FAILURE() << "not a hex digit: '" << c << "' in \"" << text << "\"";
            return out;
        }
        if (high < 0) {
            high = v;
        } else {
            // For "a5", high is 10 and v is 5: 10 << 4 | 5 is 0xA5.
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) ADD_FAILURE() << "odd number of hex digits in \"" << text << "\"";
    return out;
}

}  // namespace vexa_test
