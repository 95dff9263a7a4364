// The root object of the certificate library: opens stores by name, creates chain engines
// and name objects, and maps certificate property names to ids.
#pragma once

#include "dcf/dcfcom.h"
#include "vzCertInterfaces.h"

// 16-bit text ended by a zero unit. NULL equals NULL and sorts before anything else.
int vzCertWideCompare(const OLECHAR* a, const OLECHAR* b);
// The same with 'A'-'Z' folded to 'a'-'z'.
int vzCertWideCompareNoCase(const OLECHAR* a, const OLECHAR* b);
// Units before the terminator; 0 for NULL.
uint32_t vzCertWideLength(const OLECHAR* s);

// The store locations and names the library knows.
inline constexpr OLECHAR kVzCertLocationLocalMachine[] = u"Local Machine";
inline constexpr OLECHAR kVzCertLocationCurrentUser[] = u"Current User";
inline constexpr OLECHAR kVzCertLocationRemoteStore[] = u"Remote Store";
inline constexpr OLECHAR kVzCertStoreRoot[] = u"Root";
inline constexpr OLECHAR kVzCertStoreCA[] = u"CA";
inline constexpr OLECHAR kVzCertStoreMy[] = u"My";

// The id of a property name (ASCII letters compared without case, the whole name); 0 for
// an unknown or NULL name.
int32_t vzCertPropertyId(const OLECHAR* name);

class vzCertLibImpl : public IVzCertLib {
  public:
    virtual ~vzCertLibImpl() = default;
};

class CVzCertLib : public CComObjectRootEx<CComMultiThreadModel>, public vzCertLibImpl, public IVzCertLib_V1 {
  public:
    HRESULT OpenCertStore(BSTR name, BSTR location, uint32_t flags, IVzCertStore** store) override;
    HRESULT CreateCertChainEngine(BSTR location, IVzCertChainEngine** engine) override;
    HRESULT CreateCertName(IVzCertName** name) override;
    HRESULT OpenRemoteStore(void* unused) override;

    HRESULT GetPropertyId(BSTR name, int32_t* id) override;
    HRESULT GetPropertyName(int32_t id, uint32_t flags, uint32_t size, BSTR* name) override;
    HRESULT GetLibraryVersion(uint32_t* version) override;
    HRESULT GetStoreLocation(int32_t which, BSTR* location) override;
    HRESULT GetStoreName(uint32_t* count) override;

    ~CVzCertLib() override = default;
    // An engine bound to this library, without stores.
    virtual HRESULT CreateEmptyCertChainEngine(IVzCertChainEngine** engine);

    IVzCertLib* Interface() { return this; }

  private:
    HRESULT NewEngine(IVzCertChainEngine** engine, bool withStores);
};
