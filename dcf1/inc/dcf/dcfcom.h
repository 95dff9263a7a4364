// The COM-style object model of the certificate library and the counted-pointer holder
// dcfComPtr.
//
// There is no registry, no class factory by identifier and no interface discovery:
// objects are created by their concrete type with dcfCreateInstance, and a caller that
// needs another interface of an object casts to it. QueryInterface answers
// DCF_E_NOTIMPL for every identifier.
#pragma once

#include <cstdint>
#include <new>

#include "dcf/dcfAssert.h"
#include "dcf/dcfException.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfResult.h"

// An interface identifier. No code compares identifiers, so their values carry no
// behaviour.
struct dcfGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(dcfGUID) == 16);
using IID = dcfGUID;

// The root of every interface: no data, no virtual destructor (interfaces are never
// deleted; the counted object behind them is).
struct IUnknown {
    static constexpr IID kIID = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(const IID& iid, void** ppv) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

// The thread model every COM-style class names; not acted on, since every count moves
// under the process-wide lock anyway.
struct CComMultiThreadModel {};
template <class ThreadModel>
class CComObjectRootEx {};

inline bool dcfIsNull(const void* p) { return p == nullptr; }

// The concrete class of every COM-style object: T's part followed by the counter.
template <class T>
class CComObject : public T, public dcfRefCount {
  public:
    // These override the operations of every interface T implements and of the counter;
    // they carry no `override` because a T need not implement an interface at all.
    CComObject() = default;
    // The counter's part is destroyed first, then T's.
    ~CComObject() = default;

    // Not implemented for any identifier; ppv is left untouched.
    HRESULT QueryInterface(const IID& /*iid*/, void** /*ppv*/) { return DCF_E_NOTIMPL; }
    // Through any interface of T or through the counter: one count.
    int32_t AddRef() { return dcfRefCount::AddRef(); }
    int32_t Release() { return dcfRefCount::Release(); }

    // Makes one object with T's default constructor, count 0. When the constructor
    // throws, the memory is freed and the exception goes on.
    static HRESULT CreateInstance(CComObject<T>** pp) {
        if (pp == nullptr) return DCF_E_POINTER;
        *pp = new (std::nothrow) CComObject<T>();
        if (*pp == nullptr) return DCF_E_FAIL;
        (*pp)->count = 0;
        return DCF_S_OK;
    }
};

// The only way the program creates COM-style objects: the new object arrives in *pp
// with count 1, the reference of whoever holds *pp. What *pp held is not released; pass
// the address of an empty dcfComPtr (its operator& asserts emptiness).
template <class T>
void dcfCreateInstance(CComObject<T>** pp) {
    CComObject<T>* p = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&p);
    if (dcfFailed(hr)) {
        dcfRunTimeException e("dcfCreateInstance: Error on CreateInstance()");
        e.SetHResult(hr);
        DCF_THROW(e);
    }
    p->AddRef();
    *pp = p;
}

// Owns one counted reference to *_p when _p is not NULL.
template <class T>
class dcfComPtr {
  public:
    dcfComPtr() : _p(nullptr) {}
    dcfComPtr(T* p) : _p(p) {
        if (_p != nullptr) _p->AddRef();
    }
    dcfComPtr(const dcfComPtr& other) : _p(other._p) {
        if (_p != nullptr) _p->AddRef();
    }
    ~dcfComPtr() {
        if (_p != nullptr) _p->Release();
    }

    // The new reference is taken before the old one is dropped, so assigning what is
    // already held (or something only the old object keeps alive) is safe.
    T* operator=(T* p) {
        if (p != nullptr) p->AddRef();
        T* old = _p;
        _p = p;
        if (old != nullptr) old->Release();
        return p;
    }
    dcfComPtr& operator=(const dcfComPtr& other) {
        *this = other._p;
        return *this;
    }

    operator T*() const { return _p; }
    T* operator->() const {
        dcfAssert(_p != NULL);
        return _p;
    }
    // For out-parameters: only an empty holder may be filled.
    T** operator&() {
        dcfAssert(_p == NULL);
        return &_p;
    }

    // Takes over a reference the caller owns (no AddRef).
    void Attach(T* p) {
        T* old = _p;
        _p = p;
        if (old != nullptr) old->Release();
    }
    // Gives the held reference to the caller (no Release).
    T* Detach() {
        T* p = _p;
        _p = nullptr;
        return p;
    }
    HRESULT CopyTo(T** ppT) const {
        dcfAssert(ppT != NULL);
        *ppT = _p;
        if (_p != nullptr) _p->AddRef();
        return DCF_S_OK;
    }

    T* _p;
};
