// Small helpers the EAP tests share: hex in and out, byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcf/dcfPrimitiveTypes.h"

namespace eaptest {

using Bytes = std::vector<byte>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(byte(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
        i += 2;
    }
    return out;
}

inline std::string ToHex(const byte* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace eaptest

// Concatenation of byte strings, for building packets in tables.
inline eaptest::Bytes operator+(eaptest::Bytes a, const eaptest::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
