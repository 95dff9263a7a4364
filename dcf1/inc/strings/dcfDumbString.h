// A small owning narrow string with an explicit buffer protocol (GetBuffer/ReleaseBuffer).
// It allocates exactly what it holds; GetBuffer reallocates only when asked for more than
// its capacity. Invariant: when a buffer exists, text[length] is 0 and length <= capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dcf/dcfAssert.h"

template <class C>
class dcfDumbStringImp {
  public:
    // length -1: up to the terminator.
    dcfDumbStringImp(const C* psz = nullptr, ptrdiff_t length = -1) { Assign(psz, length); }
    dcfDumbStringImp(const dcfDumbStringImp& other) { Assign(other.m_psz, ptrdiff_t(other.m_nLength)); }
    virtual ~dcfDumbStringImp() { Empty(); }

    dcfDumbStringImp& operator=(const C* psz) {
        Assign(psz, -1);
        return *this;
    }
    dcfDumbStringImp& operator=(const dcfDumbStringImp& other) {
        if (&other != this) Assign(other.m_psz, ptrdiff_t(other.m_nLength));
        return *this;
    }

    // A copy of exactly length units (length -1: up to the terminator); length 0 keeps no
    // buffer. The text may be this string's own.
    void Assign(const C* psz, ptrdiff_t length) {
        if (length < 0) length = psz != nullptr ? ptrdiff_t(std::char_traits<C>::length(psz)) : 0;
        if (length == 0 || psz == nullptr) {
            Empty();
            return;
        }
        C* p = new C[size_t(length) + 1];
        std::memcpy(p, psz, size_t(length) * sizeof(C));
        p[length] = 0;
        Empty();
        m_psz = p;
        m_nLength = m_nCapacity = uint32_t(length);
    }

    void Empty() {
        delete[] m_psz;
        m_psz = nullptr;
        m_nLength = m_nCapacity = 0;
    }

    // A writable buffer of at least n units before the terminator, holding the current text.
    C* GetBuffer(uint32_t n) {
        if (m_nCapacity < n || m_psz == nullptr) {
            C* p = new C[size_t(n) + 1];
            if (m_nLength != 0) std::memcpy(p, m_psz, size_t(m_nLength) * sizeof(C));
            p[m_nLength] = 0;
            delete[] m_psz;
            m_psz = p;
            m_nCapacity = n;
        }
        return m_psz;
    }

    // Ends a GetBuffer: the text is n units long (-1: up to the terminator).
    void ReleaseBuffer(ptrdiff_t n = -1) {
        if (m_psz == nullptr) {
            m_nLength = 0;
            return;
        }
        if (n < 0) n = ptrdiff_t(std::char_traits<C>::length(m_psz));
        dcfAssertRange(size_t(n) <= m_nCapacity);
        m_psz[n] = 0;
        m_nLength = uint32_t(n);
    }

    dcfDumbStringImp& operator+=(const C* psz) {
        if (psz == nullptr) return *this;
        const uintptr_t at = reinterpret_cast<uintptr_t>(psz), base = reinterpret_cast<uintptr_t>(m_psz);
        if (m_psz != nullptr && at >= base && at <= base + m_nLength * sizeof(C)) {
            // This string's own text, which GetBuffer may free: append a copy of it.
            const dcfDumbStringImp copy(*this);
            return *this += copy.GetString() + (at - base) / sizeof(C);
        }
        const size_t n = std::char_traits<C>::length(psz);
        const uint32_t length = m_nLength;
        C* p = GetBuffer(uint32_t(length + n));
        std::memcpy(p + length, psz, n * sizeof(C));
        ReleaseBuffer(ptrdiff_t(length + n));
        return *this;
    }

    uint32_t GetLength() const { return m_nLength; }
    const C* GetString() const { return m_psz != nullptr ? m_psz : kEmpty; }
    operator const C*() const { return GetString(); }

  private:
    static constexpr C kEmpty[1] = {0};

    C* m_psz = nullptr;
    uint32_t m_nLength = 0;
    uint32_t m_nCapacity = 0;
};
