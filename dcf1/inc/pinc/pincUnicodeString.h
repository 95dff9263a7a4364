// Counted 16-bit strings (BSTR) and their owning wrapper pincUnicodeString: names,
// properties and credentials of the certificate library and the toolkit.
//
// A BSTR points 4 bytes into a block {u32 count; count units; one 0 unit}; NULL is the
// empty string, and so is a block of count 0. The count, not the terminator, is the length:
// units equal to 0 may occur inside. A narrow text becomes 16-bit text by widening every
// byte (0-255 to U+0000-U+00FF); there is no code-page conversion.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "dcf/dcfException.h"
#include "dcf/dcfResult.h"

// The string allocator: a block of n units whose contents and terminator are not yet
// written. Throws dcfOutOfMemoryException "pStorage != NULL" when no storage is obtained.
BSTR pincAllocStringStorage(uint32_t n);
// A new string of n units, copied from source when one is given, terminated. When storage
// cannot be obtained the allocator's exception is printed as handled and NULL returned.
BSTR pincAllocStringLen(const OLECHAR* source, uint32_t n);
uint32_t pincStringLen(BSTR s);

uint32_t SysStringLen(BSTR s);
BSTR SysAllocStringLen(const OLECHAR* source, uint32_t n);
// NULL for a NULL source; otherwise the units before the first 0 unit.
BSTR SysAllocString(const OLECHAR* source);
HRESULT SysFreeString(BSTR s);
// -1, 0 or 1; only 'A'-'Z' fold to 'a'-'z', and a proper prefix sorts first.
int SysStringCompareNoCase(BSTR a, BSTR b);

class pincUnicodeString {
  public:
    pincUnicodeString() = default;
    pincUnicodeString(const char* psz) { *this = psz; }
    pincUnicodeString(const OLECHAR* psz) { *this = psz; }
    pincUnicodeString(const pincUnicodeString& other) { *this = other; }
    ~pincUnicodeString() { Empty(); }

    void Empty();
    uint32_t Length() const { return SysStringLen(m_str); }
    uint32_t GetLength() const { return Length(); }
    operator BSTR() const { return m_str; }
    BSTR GetBSTR() const { return m_str; }
    // For out-parameters: nothing is freed, the callee stores a new string.
    BSTR* operator&() { return &m_str; }
    // Unit nIndex; the terminator's position is allowed.
    OLECHAR& operator[](int nIndex);

    // Keeps the block when it already holds n units; otherwise takes a new block of n
    // units whose contents are not yet written (left empty when no storage is obtained,
    // and the allocator's exception leaves this call).
    void SetLength(uint32_t n);

    pincUnicodeString& operator=(const char* pszFrom);
    pincUnicodeString& operator=(const OLECHAR* psz);
    pincUnicodeString& operator=(const pincUnicodeString& other);

    // This string's units followed by the other's, in a new block; returns 0.
    HRESULT Append(const pincUnicodeString& other);
    // Takes ownership of s; a non-empty string refuses with dcfUnexpectedCallException.
    void Attach(BSTR s);
    BSTR Detach();
    // A new copy (an allocated empty string when this one is empty); 0x8007000E when no
    // storage is obtained.
    HRESULT CopyTo(BSTR* pTarget) const;

    BSTR m_str = nullptr;
};
