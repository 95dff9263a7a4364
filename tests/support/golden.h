// Exact texts the tests compare with the files of tests/golden/.
#pragma once

#include <string>

namespace vexa_test {

// tests/golden/<name> of the source tree.
std::string golden_path(const std::string& name);

// Expects text to be the whole content of tests/golden/<name>; a missing file fails the
// test with its name. VEXA_UPDATE_GOLDEN=1 writes text there instead.
void expect_golden(const std::string& name, const std::string& text);

}  // namespace vexa_test
