/*
 * Compares a text made by a test with a stored file of the source tree, or rewrites that file when
 * the environment asks for it.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "temp_root.h"

namespace vexa_test {

std::string golden_path(const std::string& name) {
    return std::string(VEXA_SOURCE_DIR) + "/tests/golden/" + name;
}

void expect_golden(const std::string& name, const std::string& text) {
    // Update mode returns before any comparison, so a difference cannot fail that run.
    if (const char* u = getenv("VEXA_UPDATE_GOLDEN"); u != nullptr && strcmp(u, "1") == 0) {
        std::ofstream(golden_path(name), std::ios::binary) << text;
        return;
    }
    if (!std::filesystem::is_regular_file(golden_path(name))) {
        ADD_FAILURE() << "missing golden file " << golden_path(name);
        return;
    }
    EXPECT_EQ(text, slurp(golden_path(name))) << "golden file " << name;
}

}  // namespace vexa_test
