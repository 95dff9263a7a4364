#include "pinc/pincUnicodeString.h"

#include <cstring>
#include <new>

#include "dcf/dcfAssert.h"
#include "dcf/dcfException.h"

namespace {

constexpr size_t kCountSize = sizeof(uint32_t);

uint32_t StoredCount(BSTR s) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const byte*>(s) - kCountSize, sizeof n);
    return n;
}

// Units before the first 0 unit.
uint32_t TextLength(const OLECHAR* p) {
    uint32_t n = 0;
    while (p[n] != 0) ++n;
    return n;
}

OLECHAR Fold(OLECHAR c) { return (c >= u'A' && c <= u'Z') ? OLECHAR(c + 32) : c; }

}  // namespace

BSTR pincAllocStringStorage(uint32_t n) {
    byte* pStorage = nullptr;
    // 6 + 2 n bytes: refused as "no storage" when that does not fit the address space.
    if (size_t(n) <= (SIZE_MAX - kCountSize - sizeof(OLECHAR)) / sizeof(OLECHAR))
        pStorage = new (std::nothrow) byte[kCountSize + (size_t(n) + 1) * sizeof(OLECHAR)];
    if (pStorage == NULL) {
        dcfOutOfMemoryException e("pStorage != NULL");
        DCF_THROW(e);
    }
    std::memcpy(pStorage, &n, sizeof n);
    return reinterpret_cast<BSTR>(pStorage + kCountSize);
}

BSTR pincAllocStringLen(const OLECHAR* source, uint32_t n) {
    try {
        BSTR s = pincAllocStringStorage(n);
        if (source != nullptr && n != 0) std::memcpy(s, source, size_t(n) * sizeof(OLECHAR));
        s[n] = 0;
        return s;
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        return nullptr;
    }
}

uint32_t pincStringLen(BSTR s) { return s != nullptr ? StoredCount(s) : 0; }

uint32_t SysStringLen(BSTR s) { return pincStringLen(s); }

BSTR SysAllocStringLen(const OLECHAR* source, uint32_t n) { return pincAllocStringLen(source, n); }

BSTR SysAllocString(const OLECHAR* source) {
    if (source == nullptr) return nullptr;
    return SysAllocStringLen(source, TextLength(source));
}

HRESULT SysFreeString(BSTR s) {
    if (s != nullptr) delete[](reinterpret_cast<byte*>(s) - kCountSize);
    return DCF_S_OK;
}

int SysStringCompareNoCase(BSTR a, BSTR b) {
    const uint32_t na = SysStringLen(a), nb = SysStringLen(b);
    if (nb == 0) return na != 0 ? 1 : 0;
    if (na == 0) return -1;
    // The shorter string's terminator takes part, so a proper prefix sorts first.
    const uint32_t n = (na < nb ? na : nb) + 1;
    for (uint32_t i = 0; i < n; ++i) {
        const OLECHAR x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void pincUnicodeString::Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
}

OLECHAR& pincUnicodeString::operator[](int nIndex) {
    dcfAssert(m_str != NULL);
    dcfAssert(nIndex >= 0);
    dcfAssert((size_t)nIndex <= Length());
    return m_str[nIndex];
}

void pincUnicodeString::SetLength(uint32_t n) {
    if (m_str != nullptr && Length() == n) return;
    Empty();
    m_str = pincAllocStringStorage(n);
}

pincUnicodeString& pincUnicodeString::operator=(const char* pszFrom) {
    if (pszFrom == nullptr) {
        Empty();
        return *this;
    }
    const size_t n = std::strlen(pszFrom);
    if (n > UINT32_MAX) {
        dcfRangeException e("text too long for a counted string");
        DCF_THROW(e);
    }
    SetLength(uint32_t(n));
    dcfAssertExists(pszFrom != NULL);
    dcfAssertExists(m_str != NULL);
    for (size_t i = 0; i < n; ++i) m_str[i] = OLECHAR(static_cast<unsigned char>(pszFrom[i]));
    m_str[n] = 0;
    return *this;
}

pincUnicodeString& pincUnicodeString::operator=(const OLECHAR* psz) {
    if (psz == nullptr) {
        Empty();
        return *this;
    }
    const uint32_t n = TextLength(psz);
    if (m_str != nullptr && Length() == n) {
        std::memmove(m_str, psz, (size_t(n) + 1) * sizeof(OLECHAR));
        return *this;
    }
    // The copy is taken before the old block goes: the text may lie inside it.
    BSTR copy = pincAllocStringLen(psz, n);
    Empty();
    m_str = copy;
    return *this;
}

pincUnicodeString& pincUnicodeString::operator=(const pincUnicodeString& other) {
    if (other.m_str == m_str) return *this;
    if (other.m_str == nullptr) {
        Empty();
        return *this;
    }
    const uint32_t n = other.Length();
    SetLength(n);
    std::memcpy(m_str, other.m_str, (size_t(n) + 1) * sizeof(OLECHAR));
    return *this;
}

HRESULT pincUnicodeString::Append(const pincUnicodeString& other) {
    const uint32_t nb = other.Length();
    if (nb == 0) return DCF_S_OK;
    const uint32_t na = Length();
    if (nb > UINT32_MAX - na) {
        dcfRangeException e("appended string too long");
        DCF_THROW(e);
    }
    BSTR pChars = pincAllocStringLen(nullptr, na + nb);
    dcfAssert(pChars != NULL);
    if (na != 0) std::memcpy(pChars, m_str, size_t(na) * sizeof(OLECHAR));
    std::memcpy(pChars + na, other.m_str, (size_t(nb) + 1) * sizeof(OLECHAR));
    Empty();
    m_str = pChars;
    return DCF_S_OK;
}

void pincUnicodeString::Attach(BSTR s) {
    if (m_str != nullptr) {
        dcfUnexpectedCallException e("attempt to attach to non-empty string object");
        DCF_THROW(e);
    }
    m_str = s;
}

BSTR pincUnicodeString::Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
}

HRESULT pincUnicodeString::CopyTo(BSTR* pTarget) const {
    dcfAssertExists(pTarget != NULL);
    *pTarget = pincAllocStringLen(m_str, Length());
    return *pTarget != nullptr ? DCF_S_OK : DCF_E_OUTOFMEMORY;
}
