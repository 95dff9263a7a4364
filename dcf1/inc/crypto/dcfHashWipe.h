// Overwrites memory that held key material or hash state before it is given up, in a way
// the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>

inline void dcfHashWipe(void* p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
