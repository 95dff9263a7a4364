// The client-side counted pointer of the certificate utility code and the toolkit.
#pragma once

#include "dcf/dcfAssert.h"

// Owns one counted reference to the held object when it is not NULL. Unlike dcfComPtr,
// operator& empties a holder instead of refusing it.
template <class T>
class dcfComClient {
  public:
    dcfComClient() : m_p(nullptr) {}
    dcfComClient(T* p) : m_p(p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    // A copy is one more holder: it owns a reference of its own.
    dcfComClient(const dcfComClient& other) : m_p(other.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    ~dcfComClient() {
        if (m_p != nullptr) m_p->Release();
    }

    // Takes the new reference before dropping the old one: when the old object is the
    // last owner of the new one, dropping first would destroy what is being assigned.
    dcfComClient& operator=(const dcfComClient& other) {
        if (other.m_p == m_p) return *this;
        T* old = m_p;
        m_p = other.m_p;
        if (m_p != nullptr) m_p->AddRef();
        if (old != nullptr) old->Release();
        return *this;
    }

    bool IsNull() const { return m_p == nullptr; }
    T* GetInterfacePtr() const { return m_p; }
    operator T*() const { return m_p; }
    T* operator->() const {
        dcfAssert(!IsNull());
        return m_p;
    }
    // For out-parameters: releases what is held (the pointer is cleared first) and
    // returns the emptied slot.
    T** operator&() {
        T* old = m_p;
        m_p = nullptr;
        if (old != nullptr) old->Release();
        return &m_p;
    }

  private:
    T* m_p;
};
