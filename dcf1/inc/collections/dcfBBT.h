// The intrusive height-balanced tree: the certificate store's index by thumbprint and the
// PMKSA caches' indexes by PMKID, by authenticator address and by MKCID.
//
// Every element embeds one node per tree it can belong to, as a base class told apart by
// an empty tag (dcfBBTNull for an element in one tree only, dcfNull<N> otherwise). The
// tree never allocates, copies or frees an element; destroying an element takes it out of
// its tree, destroying the tree leaves its elements valid and in no tree.
//
// dcfBBT<T, KEY, I, GETKEY, COMPARE>:
//   T       the tag of the node base used;
//   KEY     the key type;
//   I       the element type, derived from dcfBBTNode<T>;
//   GETKEY  a type with  static const KEY* GetKey(const I*, T)  (the element type itself
//           in every use), the key being a member of the element;
//   COMPARE a function  int (const KEY*, const KEY*)  whose sign orders two keys.
#pragma once

#include <cstdint>
#include <cstring>

#include "collections/dcfBBTAlgorithm.h"
#include "collections/dcfNull.h"
#include "collections/dcfPrimitiveArray.h"

// The part of a node that the tree header has as well: {up, left}.
template <class T>
class dcfBBTHeader {
  public:
    dcfBBTHeader* m_pUp = nullptr;  // the parent (the header for the root); NULL: in no tree
    dcfBBTHeader* m_pLeft = nullptr;
};

template <class T>
class dcfBBTBase : public dcfBBTHeader<T> {
  public:
    dcfBBTHeader<T>* m_pRight = nullptr;
    uint8_t m_nSide = 0;    // 1: its parent's right child; 0: the left child (the root too)
    int8_t m_nBalance = 0;  // height of the right subtree minus that of the left

    bool InTree() const { return this->m_pUp != nullptr; }
};

template <class T>
class dcfBBTLink : public dcfBBTBase<T> {};

// The node algorithms; at may be a tree's header.
template <class T>
class dcfBBTImp {
    using Algorithm = dcfBBTAlgorithm<dcfBBTHeader<T>, dcfBBTBase<T>, false>;

  public:
    static void InsertAt(dcfBBTBase<T>* p, dcfBBTHeader<T>* pAt) {
        dcfBBTAssert(p != NULL);
        dcfBBTAssert(p->m_pUp == NULL);
        Algorithm::InsertAt(p, pAt);
    }
    static void Remove(dcfBBTBase<T>* pRemove) {
        dcfBBTAssert(pRemove != NULL);
        dcfBBTAssert(pRemove->m_pUp != NULL);
        Algorithm::Remove(pRemove);
    }
};

template <class T>
class dcfBBTNode : public dcfBBTLink<T>, public T {
  public:
    dcfBBTNode() = default;
    // A copy of an element is in no tree; assigning an element keeps its own membership.
    dcfBBTNode(const dcfBBTNode&) : dcfBBTNode() {}
    dcfBBTNode& operator=(const dcfBBTNode&) { return *this; }
    ~dcfBBTNode() {
        if (this->InTree()) dcfBBTImp<T>::Remove(this);
    }
};

// Byte-array order: lexicographic, a proper prefix before the longer key, the empty key
// first. -1, 0 or +1.
template <class KEY>
int dcfBBTCompare(const KEY* a, const KEY* b) {
    auto less = [](const KEY* x, const KEY* y) {
        if (y->GetSize() == 0) return false;
        if (x->GetSize() == 0) return true;
        if (x->GetSize() < y->GetSize()) return std::memcmp(x->GetData(), y->GetData(), x->GetSize()) <= 0;
        return std::memcmp(x->GetData(), y->GetData(), y->GetSize()) < 0;
    };
    if (less(a, b)) return -1;
    if (less(b, a)) return 1;
    return 0;
}

template <class T, class KEY, class I, class GETKEY = I, auto COMPARE = &dcfBBTCompare<KEY>>
class dcfBBT : private dcfBBTHeader<T> {
    using Header = dcfBBTHeader<T>;
    using Base = dcfBBTBase<T>;
    using Algorithm = dcfBBTAlgorithm<Header, Base, false>;

  public:
    dcfBBT() { this->m_pUp = this; }
    dcfBBT(const dcfBBT&) = delete;
    dcfBBT& operator=(const dcfBBT&) = delete;
    ~dcfBBT() { Algorithm::DetachAll(this); }

    // Inserts p before the first element whose key is not less than p's (last when none):
    // among equal keys the element inserted last comes first.
    void Insert(I* p) {
        dcfBBTAssert(p != NULL);
        dcfBBTImp<T>::InsertAt(ToBase(p), Search(KeyOf(p), nullptr));
    }
    // Inserts p immediately before pAt in the tree's order (last when pAt is NULL); keys are
    // not consulted.
    void InsertAt(I* p, I* pAt) {
        dcfBBTAssert(p != NULL);
        dcfBBTImp<T>::InsertAt(ToBase(p), pAt != nullptr ? static_cast<Header*>(ToBase(pAt)) : this);
    }
    void Remove(I* p) {
        dcfBBTAssert(p != NULL);
        dcfBBTImp<T>::Remove(ToBase(p));
    }

    // The first element in order whose key compares equal to *key, or NULL.
    I* Find(const KEY* key) {
        bool equal = false;
        Header* candidate = Search(key, &equal);
        return equal ? ToElement(candidate) : nullptr;
    }
    I* GetFirst() { return ToElement(Algorithm::First(this)); }
    // The element after p, NULL after the last; NULL gives the first.
    I* GetNext(I* p) { return p == nullptr ? GetFirst() : ToElement(Algorithm::Next(ToBase(p))); }
    bool IsEmpty() const { return this->m_pLeft == nullptr; }

  private:
    static Base* ToBase(I* p) { return static_cast<dcfBBTNode<T>*>(p); }
    static I* ToElement(Header* h) {
        if (h == nullptr || Algorithm::IsHeader(h)) return nullptr;
        return static_cast<I*>(static_cast<dcfBBTNode<T>*>(static_cast<Base*>(h)));
    }
    static const KEY* KeyOf(I* p) { return GETKEY::GetKey(p, T()); }

    // The first node in order whose key is not less than *key (the header when there is
    // none); *equal tells whether an equal key was met on the way.
    Header* Search(const KEY* key, bool* equal) {
        Header* candidate = this;
        bool seen = false;
        for (Header* n = this->m_pLeft; n != nullptr;) {
            const int c = COMPARE(KeyOf(ToElement(n)), key);
            if (c < 0) {
                n = static_cast<Base*>(n)->m_pRight;
            } else {
                candidate = n;
                if (c == 0) seen = true;
                n = n->m_pLeft;
            }
        }
        if (equal != nullptr) *equal = seen;
        return candidate;
    }
};

// Destroys and frees every element of one tree (a dcfBBT or a dcfBBTCounted) when it goes:
// each element's node destructor takes it out of the tree first.
template <class TREE>
class dcfBBTAutoDelete {
  public:
    explicit dcfBBTAutoDelete(TREE* tree) : m_pTree(tree) {}
    dcfBBTAutoDelete(const dcfBBTAutoDelete&) = delete;
    dcfBBTAutoDelete& operator=(const dcfBBTAutoDelete&) = delete;
    ~dcfBBTAutoDelete() { DeleteAll(); }

    void DeleteAll() {
        if (m_pTree == nullptr) return;
        while (auto* p = m_pTree->GetFirst()) delete p;
    }

  private:
    TREE* m_pTree;
};
