// The process-wide objects built before main, in the order they must come: the global
// lock, then the clock, then the random source (which reads the clock while seeding).
// Each records itself here when built, so the order can be checked.
#pragma once

#include <cstddef>

enum class dcfStartupStep { GlobalLock = 1, Clock = 2, RandomSource = 3 };

void dcfStartupRecord(dcfStartupStep step);
// Copies the steps recorded so far, oldest first, into out (at most n); returns how many
// were recorded.
size_t dcfStartupSteps(dcfStartupStep* out, size_t n);
