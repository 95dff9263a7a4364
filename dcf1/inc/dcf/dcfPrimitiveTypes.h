// The element types the supplicant's buffers and texts are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One octet of a key, a frame or a digest.
typedef unsigned char byte;
// One 16-bit unit of counted and UTF-16 text.
typedef char16_t wchar;
// The unit of a counted string, and the counted string itself: a pointer to the first unit
// of a block {u32 count; count units; one 0 unit}. NULL is the empty string.
typedef wchar OLECHAR;
typedef OLECHAR* BSTR;

// Overwrites n bytes with zeros in a way the compiler may not drop as a dead store: used
// on every secret before its memory is given up.
inline void dcfSecureZero(void* p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

// A fixed local array that is zeroed when it goes, whichever way the function returns:
// a password, hash or key block held for one call.
template <class T, size_t N>
struct dcfSecureFixedArray {
    T data[N] = {};
    dcfSecureFixedArray() = default;
    dcfSecureFixedArray(const dcfSecureFixedArray&) = delete;
    dcfSecureFixedArray& operator=(const dcfSecureFixedArray&) = delete;
    ~dcfSecureFixedArray() { dcfSecureZero(data, sizeof data); }
};
