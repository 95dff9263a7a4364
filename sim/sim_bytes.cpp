/*
 * Converts MAC addresses and byte strings to and from hex text, with hex_digit deciding for both
 * parsers what counts as a digit and nullopt reporting malformed text.
 */
#include "sim_bytes.h"

#include <cstdio>

namespace tisim {

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Mac> parse_mac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    Mac m{};
    // Each octet takes three characters: for i = 1 the digits are at 3 and 4 and the separator at
    // 5. The sixth has no separator, which gives 17 in all.
    for (size_t i = 0; i < 6; ++i) {
        int hi = hex_digit(text[3 * i]), lo = hex_digit(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return std::nullopt;
        m[i] = uint8_t(hi * 16 + lo);
    }
    return m;
}

std::string format_mac(const Mac& m) {
    char buf[18];
    snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

std::string to_hex(ByteView v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(v.size() * 2);
    for (uint8_t b : v) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::optional<Bytes> from_hex(std::string_view text) {
    Bytes out;
    // A value of -1 means no octet is half read. So "0a 1b" gives two bytes, "0 a" is refused, and
    // empty text gives an empty buffer.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\t') {
            if (hi >= 0) return std::nullopt;  // a separator inside an octet
            continue;
        }
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(uint8_t(hi * 16 + d));
            hi = -1;
        }
    }
    if (hi >= 0) return std::nullopt;
    return out;
}

}  // namespace tisim
