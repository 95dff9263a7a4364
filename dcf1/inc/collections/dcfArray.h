// A growable array of small objects: the request ring of the asynchronous toolkit link and
// the certificate list (counted pointers) of a supplicant context.
//
// Elements are relocated by copying their bytes when the block grows, without running
// their constructors or destructors: a counted pointer keeps its one reference across a
// reservation. Elements are destroyed when the array shrinks or dies, the last one first.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "collections/dcfPrimitiveArray.h"

template <class T>
class dcfArray {
  public:
    dcfArray() = default;
    dcfArray(const dcfArray&) = delete;
    dcfArray& operator=(const dcfArray&) = delete;
    ~dcfArray() {
        if (m_pData == nullptr) return;
        while (m_nSize > 0) {
            --m_nSize;
            m_pData[m_nSize].~T();
        }
        ::operator delete(static_cast<void*>(m_pData));
    }

    uint32_t GetSize() const { return m_nSize; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    // No bounds check: the caller guarantees i is inside the array.
    T* ElementAt(uint32_t i) { return m_pData + i; }
    const T* ElementAt(uint32_t i) const { return m_pData + i; }

    void Reserve(uint32_t n) {
        if (m_nCapacity >= n) return;
        const uint32_t cap = dcfArrayDetail::GrowCapacity(m_nCapacity, n);
        if (size_t(cap) > SIZE_MAX / sizeof(T)) {
            dcfRangeException e("array capacity beyond the address space refused");
            DCF_THROW(e);
        }
        T* p = static_cast<T*>(::operator new(size_t(cap) * sizeof(T)));
        if (m_pData != nullptr) {
            if (m_nSize != 0)
                std::memcpy(static_cast<void*>(p), static_cast<const void*>(m_pData),
                            size_t(m_nSize) * sizeof(T));
            ::operator delete(static_cast<void*>(m_pData));
        }
        m_pData = p;
        m_nCapacity = cap;
    }

    // Grows by copies of the prototype, or destroys elements from the end.
    void SetSize(uint32_t n, const T& prototype) {
        if (n > m_nSize && dcfArrayDetail::Inside(&prototype, m_pData, m_nSize)) {
            // The prototype is one of our own elements, which growing may move.
            const T copy(prototype);
            SetSize(n, copy);
            return;
        }
        Reserve(n);
        while (m_nSize < n) {
            new (static_cast<void*>(m_pData + m_nSize)) T(prototype);
            ++m_nSize;
        }
        while (m_nSize > n) {
            --m_nSize;
            m_pData[m_nSize].~T();
        }
    }

    void Add(const T& element) {
        if (dcfArrayDetail::Inside(&element, m_pData, m_nSize)) {
            const T copy(element);
            Add(copy);
            return;
        }
        Reserve(dcfArrayDetail::GrownSize(m_nSize, 1));
        new (static_cast<void*>(m_pData + m_nSize)) T(element);
        ++m_nSize;
    }

  private:
    T* m_pData = nullptr;
    uint32_t m_nSize = 0;
    uint32_t m_nCapacity = 0;
};
