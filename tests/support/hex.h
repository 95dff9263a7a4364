// Byte strings written as hex in the tests' fixtures: "0102 0a0B" (either case, spaces
// anywhere between the digits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa_test {

// The bytes the text's hex digits spell; spaces are skipped. A character that is no hex
// digit, or a digit left without its pair, fails the test (and the bytes before it are
// returned), so a mistyped fixture never passes for a shorter one.
std::vector<uint8_t> FromHex(const std::string& text);

}  // namespace vexa_test
