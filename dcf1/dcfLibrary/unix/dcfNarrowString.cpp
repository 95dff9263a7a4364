#include "strings/dcfNarrowString.h"

#include <new>

#include "pinc/pincUnicodeString.h"

void dcfNarrowString::Clear() {
    delete[] m_psz;
    m_psz = nullptr;
    m_nLength = 0;
}

void dcfNarrowString::AssignFromWide(BSTR s) {
    Clear();
    const uint32_t n = SysStringLen(s);
    if (n == 0) return;
    char* p = new (std::nothrow) char[size_t(n) + 1];
    if (p == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) p[i] = char(s[i] & 0xFF);
    p[n] = '\0';
    m_psz = p;
    m_nLength = n;
}
