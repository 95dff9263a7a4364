// Byte strings written as hex in the tests' fixtures: "0102 0a0B" (either case, spaces
// anywhere between the digits).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vexa_test {

// The bytes the text's hex digits spell; spaces are skipped. A character that is no hex
// digit, or a digit left without its pair, fails the test (and the bytes before it are
// returned), so a mistyped fixture never passes for a shorter one.
std::vector<uint8_t> FromHex(const std::string& text);

// The byte strings one after the other.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace vexa_test
