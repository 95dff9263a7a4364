#include "dcf/dcfStartup.h"

namespace {

// Constant-initialised, so usable by the first dynamic initialiser of any unit.
constexpr size_t kMaxSteps = 8;
dcfStartupStep g_steps[kMaxSteps];
size_t g_count = 0;

}  // namespace

// Runs only inside static initialisation, before any second thread exists.
void dcfStartupRecord(dcfStartupStep step) {
    if (g_count < kMaxSteps) g_steps[g_count] = step;
    ++g_count;
}

size_t dcfStartupSteps(dcfStartupStep* out, size_t n) {
    for (size_t i = 0; i < n && i < g_count && i < kMaxSteps; ++i) out[i] = g_steps[i];
    return g_count;
}
