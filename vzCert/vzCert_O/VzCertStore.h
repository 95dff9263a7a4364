// A certificate store: a directory of DER certificates named by thumbprint with their
// PKCS#12 keys beside them (a named store), or a set in memory only (an unnamed store),
// and the enumeration of its certificates by position.
#pragma once

#include <cstdio>

#include "collections/dcfBBT.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfcom.h"
#include "dcfBBTCounted.h"
#include "pinc/pincUnicodeString.h"
#include "vzCertInterfaces.h"
#include "vzOpenSslHolders.h"

class CVzCert;

// One thumbprint of the store's index; the node is its own key accessor.
class vzCertHashBbtNode : public dcfBBTNode<dcfBBTNull> {
  public:
    explicit vzCertHashBbtNode(const dcfPrimitiveArray<byte>& hash) : m_Hash(hash) {}
    static const dcfPrimitiveArray<byte>* GetKey(const vzCertHashBbtNode* p, dcfBBTNull) {
        return &p->m_Hash;
    }
    dcfPrimitiveArray<byte> m_Hash;
};

// One thumbprint of an enumeration, at its position.
class vzCertHashBase : public dcfBBTCountedBase<vzCertHashBase> {
  public:
    explicit vzCertHashBase(const dcfPrimitiveArray<byte>& hash) : m_Hash(hash) {}
    dcfPrimitiveArray<byte> m_Hash;
};

using vzCertHashIndex = dcfBBT<dcfBBTNull, dcfPrimitiveArray<byte>, vzCertHashBbtNode>;
using vzCertPositionIndex = dcfBBTCounted<vzCertHashBase>;

class vzCertStoreImpl : public IUnknown, public vzOpenSslStoreHandle {
  public:
    vzCertStoreImpl();
    virtual ~vzCertStoreImpl();

    void SetFactory(IVzCertLib* lib) { m_pFactory = lib; }
    bool CreateStoreHandle() { return Create(); }
    // Names the store (lower-cased) and indexes the ".cer" files of ./<name>/.
    bool LoadFromDirectory(BSTR name);
    bool FindCertByHash(const byte* hash, uint32_t count, CVzCert** cert);
    bool LoadCertFromFiles(const char* certFile, const char* keyFile, CVzCert** cert);
    bool CheckCertFile(const char* file);
    bool AddCertBlob(const byte* blob, uint32_t count);
    bool BuildPositionIndex(vzCertPositionIndex& positions);
    bool IsNamed() const { return m_Name.Length() != 0; }

  protected:
    // The path ./<name>/<entry> as the system takes it.
    void EntryPath(const char* entry, dcfPrimitiveArray<char>& path) const;
    // Reads each certificate file of the store's directory and hands visit the certificate
    // (owned, null when unreadable) and its path, until visit returns true. A file that
    // cannot be opened is reported and skipped. False when the directory cannot be read.
    template <class Visit>
    bool ForEachCertFile(Visit&& visit) const;
    bool FindInDirectory(const dcfPrimitiveArray<byte>& wanted, CVzCert** cert);
    bool FindInMemory(const dcfPrimitiveArray<byte>& wanted, CVzCert** cert);
    // A certificate object of this store holding x (taken over).
    void MakeCert(X509* x, CVzCert** cert);
    void AttachKeyFile(const char* path, CVzCert* cert);

    dcfComPtr<IVzCertLib> m_pFactory;
    pincUnicodeString m_Name;
    vzCertHashIndex m_Index;
    dcfBBTAutoDelete<vzCertHashIndex> m_IndexDelete{&m_Index};
    dcfComPtr<IVzCertSecurityProvider> m_pProvider;
};

class CVzCertStore : public CComObjectRootEx<CComMultiThreadModel>,
                     public vzCertStoreImpl,
                     public IVzCert_OStorePrivate,
                     public IVzCertSecurityInstrumentation {
  public:
    ~CVzCertStore() override = default;
    HRESULT GetStoreHandle(X509_STORE** handle) override;
    HRESULT GetCertByHash(const byte* hash, int32_t count, IVzCert** cert) override;
    HRESULT GetCertByName(const char* certFile, const char* keyFile, IVzCert** cert) override;
    HRESULT CheckCertFile(const char* file, int32_t unused) override;
    HRESULT AddCertBlob(const byte* blob, int32_t count, int32_t format, int16_t* added) override;
    HRESULT get_Enumeration(IVzCertArray** enumeration) override;
    HRESULT get_Factory(IUnknown** library) override;
    HRESULT SetSecurityProvider(IVzCertSecurityProvider* provider) override;

    IVzCert_OStorePrivate* Interface() { return this; }
};

class vzCertArrayImpl : public IUnknown {
  public:
    virtual ~vzCertArrayImpl() = default;
    bool Associate(CVzCertStore* store);

  protected:
    dcfComPtr<IVzCert_OStorePrivate> m_pStore;
    CVzCertStore* m_pImpl = nullptr;
    vzCertPositionIndex m_Positions;
    dcfBBTAutoDelete<vzCertPositionIndex> m_PositionsDelete{&m_Positions};
};

class CVzCertStoreEnumeration : public CComObjectRootEx<CComMultiThreadModel>,
                                public IVzCertArray,
                                public vzCertArrayImpl {
  public:
    HRESULT get_NumCerts(int32_t* count) override;
    HRESULT get_Cert(int32_t position, IVzCert** cert) override;
    HRESULT get_CertHash(int32_t position, byte* buffer, uint32_t size, uint32_t* needed) override;
    HRESULT get_Factory(IUnknown** factory) override;
    ~CVzCertStoreEnumeration() override = default;
};
