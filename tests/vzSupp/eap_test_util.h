// Small helpers the EAP tests share: hex in and out, byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dcf/dcfPrimitiveTypes.h"
#include "hex.h"

namespace eaptest {

using Bytes = std::vector<byte>;

using vexa_test::FromHex;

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
