// Narrow text from a counted string: the low byte of every unit, for what goes to OpenSSL,
// the console and the protocols.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"

class dcfNarrowString {
  public:
    dcfNarrowString() = default;
    dcfNarrowString(const dcfNarrowString&) = delete;
    dcfNarrowString& operator=(const dcfNarrowString&) = delete;
    ~dcfNarrowString() { Clear(); }

    void Clear();
    // Keeps the low byte of every unit; a string of count 0 stays empty, and so does one
    // for which no storage is obtained.
    void AssignFromWide(BSTR s);
    dcfNarrowString& operator=(BSTR s) {
        AssignFromWide(s);
        return *this;
    }

    uint32_t GetLength() const { return m_nLength; }
    // Never NULL: the empty text when nothing is held.
    operator const char*() const { return m_psz != nullptr ? m_psz : ""; }

  private:
    char* m_psz = nullptr;
    uint32_t m_nLength = 0;
};
