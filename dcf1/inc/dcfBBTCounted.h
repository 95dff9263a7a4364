// The counted balanced tree: every node also counts the nodes of its left subtree, so an
// element is found by its position. The certificate store enumerates itself through one.
//
// T is the element type and derives from dcfBBTCountedBase<T>. Elements are appended with
// InsertAt and leave the tree when they are destroyed (or through Remove).
#pragma once

#include <cstdint>

#include "collections/dcfBBTAlgorithm.h"

// The part of a node that the tree header has as well: {count, up, left}. In the header
// the count is the number of elements.
template <class T>
class dcfBBTCountedHeader {
  public:
    uint32_t m_nCount = 0;  // nodes in the left subtree
    dcfBBTCountedHeader* m_pUp = nullptr;
    dcfBBTCountedHeader* m_pLeft = nullptr;
};

template <class T>
class dcfBBTCountedImp;

template <class T>
class dcfBBTCountedBase : public dcfBBTCountedHeader<T> {
  public:
    dcfBBTCountedHeader<T>* m_pRight = nullptr;
    uint8_t m_nSide = 0;
    int8_t m_nBalance = 0;

    dcfBBTCountedBase() = default;
    // A copy of an element is in no tree; assigning an element keeps its own membership.
    dcfBBTCountedBase(const dcfBBTCountedBase&) : dcfBBTCountedBase() {}
    dcfBBTCountedBase& operator=(const dcfBBTCountedBase&) { return *this; }
    ~dcfBBTCountedBase() {
        if (InTree()) dcfBBTCountedImp<T>::Remove(this);
    }

    bool InTree() const { return this->m_pUp != nullptr; }
};

template <class T>
class dcfBBTCountedImp {
    using Algorithm = dcfBBTAlgorithm<dcfBBTCountedHeader<T>, dcfBBTCountedBase<T>, true>;

  public:
    static void InsertAt(dcfBBTCountedBase<T>* p, dcfBBTCountedHeader<T>* pAt) {
        dcfBBTAssert(p != NULL);
        dcfBBTAssert(p->m_pUp == NULL);
        Algorithm::InsertAt(p, pAt);
    }
    static void Remove(dcfBBTCountedBase<T>* pRemove) {
        dcfBBTAssert(pRemove != NULL);
        dcfBBTAssert(pRemove->m_pUp != NULL);
        Algorithm::Remove(pRemove);
    }
};

template <class T>
class dcfBBTCounted : private dcfBBTCountedHeader<T> {
    using Header = dcfBBTCountedHeader<T>;
    using Base = dcfBBTCountedBase<T>;
    using Algorithm = dcfBBTAlgorithm<Header, Base, true>;

  public:
    dcfBBTCounted() { this->m_pUp = this; }
    dcfBBTCounted(const dcfBBTCounted&) = delete;
    dcfBBTCounted& operator=(const dcfBBTCounted&) = delete;
    ~dcfBBTCounted() { Algorithm::DetachAll(this); }

    // Appends p as the last element.
    void InsertAt(T* p) { dcfBBTCountedImp<T>::InsertAt(p, this); }
    void Remove(T* p) { dcfBBTCountedImp<T>::Remove(p); }

    T* GetFirst() { return ToElement(Algorithm::First(this)); }
    T* GetNext(T* p) { return p == nullptr ? GetFirst() : ToElement(Algorithm::Next(p)); }
    uint32_t GetCount() const { return this->m_nCount; }

    // The element at the zero-based position, NULL when index is not less than the count.
    T* GetAt(uint32_t index) {
        if (index >= this->m_nCount) return nullptr;
        Header* n = this->m_pLeft;
        for (;;) {
            if (index < n->m_nCount) {
                n = n->m_pLeft;
            } else if (index == n->m_nCount) {
                return ToElement(n);
            } else {
                index -= n->m_nCount + 1;
                n = static_cast<Base*>(n)->m_pRight;
            }
        }
    }

  private:
    static T* ToElement(Header* h) {
        if (h == nullptr || Algorithm::IsHeader(h)) return nullptr;
        return static_cast<T*>(static_cast<Base*>(h));
    }
};
