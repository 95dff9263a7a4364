// The intrusive doubly linked list: the entries of the PMKSA caches, the TLS engine's
// certificate lists and the parts of a distinguished name.
//
// Every element embeds one dcfListNode<T> per list it can belong to (T an empty tag). The
// list object is a sentinel link of its own: head, first, ..., last, head. The list never
// allocates, copies or frees an element; an element unlinks itself when destroyed.
#pragma once

#include "collections/dcfNull.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfException.h"

template <class T>
class dcfListBase {
  public:
    dcfListBase* m_pNext = nullptr;  // NULL: in no list
    dcfListBase* m_pPrev = nullptr;  // kept stale after unlinking; only next tells membership

    bool InList() const { return m_pNext != nullptr; }
    void Unlink() {
        dcfAssert(InList());
        m_pPrev->m_pNext = m_pNext;
        m_pNext->m_pPrev = m_pPrev;
        m_pNext = nullptr;
    }
};

template <class T>
class dcfListNode : public dcfListBase<T>, public T {
  public:
    dcfListNode() = default;
    // A copy of an element is in no list; assigning an element keeps its own membership.
    dcfListNode(const dcfListNode&) : dcfListNode() {}
    dcfListNode& operator=(const dcfListNode&) { return *this; }
    ~dcfListNode() {
        if (this->InList()) this->Unlink();
    }
};

template <class T, class I>
class dcfList : public dcfListBase<T> {
    using Link = dcfListBase<T>;

  public:
    dcfList() { this->m_pNext = this->m_pPrev = this; }
    dcfList(const dcfList&) = delete;
    dcfList& operator=(const dcfList&) = delete;
    // Elements still linked stay in a ring of their own and unlink themselves later.
    ~dcfList() {
        if (this->InList()) this->Unlink();
    }

    bool IsEmpty() const { return this->m_pNext == this; }
    I* GetHead() { return ToElement(this->m_pNext); }
    I* GetTail() { return ToElement(this->m_pPrev); }
    // The element after p, NULL after the last; NULL gives the first.
    I* GetNext(I* p) { return p == nullptr ? GetHead() : ToElement(ToLink(p)->m_pNext); }
    I* GetPrev(I* p) { return p == nullptr ? GetTail() : ToElement(ToLink(p)->m_pPrev); }

    // Links p immediately before pos, or last when pos is NULL.
    void InsertBefore(I* pos, I* p) { LinkBefore(pos != nullptr ? ToLink(pos) : this, p); }
    // The newest element comes first.
    void AddHead(I* p) { LinkBefore(this->m_pNext, p); }
    void AddTail(I* p) { LinkBefore(this, p); }

    // Unlinks p and returns it. The list's own head (or NULL) is refused with a
    // dcfRangeException and the list is left as it was.
    I* Remove(I* p) { return Remove(static_cast<Link*>(ToLink(p))); }
    I* Remove(Link* link) {
        if (link == this || link == nullptr) {
            dcfRangeException e;
            DCF_THROW(e);
        }
        link->Unlink();
        return ToElement(link);
    }
    I* RemoveHead() { return IsEmpty() ? nullptr : Remove(this->m_pNext); }
    I* RemoveTail() { return IsEmpty() ? nullptr : Remove(this->m_pPrev); }

  private:
    static Link* ToLink(I* p) { return static_cast<dcfListNode<T>*>(p); }
    I* ToElement(Link* link) {
        if (link == nullptr || link == this) return nullptr;
        return static_cast<I*>(static_cast<dcfListNode<T>*>(link));
    }
    void LinkBefore(Link* pos, I* p) {
        dcfAssertExists(p != NULL);
        Link* l = ToLink(p);
        dcfAssert(!(l->InList()));
        l->m_pNext = pos;
        l->m_pPrev = pos->m_pPrev;
        pos->m_pPrev->m_pNext = l;
        pos->m_pPrev = l;
    }
};
