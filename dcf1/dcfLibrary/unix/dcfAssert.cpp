/*
 * Reports a failed check on stdout, in the wording of its kind, and ends the process.
 */
#include "dcf/dcfAssert.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Indexed by the numeric value of dcfAssertKind, so the order must match.
constexpr const char* kAssertFormats[] = {
    "ASSERTION FAILED at %s:%d:\n%s\n",
    "ASSERTION FAILED (Exists) at %s:%d:\n%s\n",
    "ASSERTION FAILED (Range) at %s:%d:\n%s\n",
};

}  // namespace

void dcfAssertFailed(dcfAssertKind kind, const char* file, int line, const char* condition) {
    printf(kAssertFormats[static_cast<int>(kind)], file, line, condition);
    // abort need not flush stdio buffers, so the message could be lost without this.
    fflush(stdout);
    abort();
}
