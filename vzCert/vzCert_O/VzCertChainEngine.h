// The chain engine: the trust set that chains are judged against, filled from a root and
// an intermediate store, and the factory of chain validations.
#pragma once

#include "dcf/dcfcom.h"
#include "dcf/os.h"
#include "vzCertInterfaces.h"
#include "vzOpenSslHolders.h"

class vzCertChainEngineImpl : public IUnknown, public vzOpenSslChainEngineHandle {
  public:
    virtual ~vzCertChainEngineImpl();
    void SetFactory(IVzCertLib* lib) { m_pFactory = lib; }
    // The engine's trust set; NULL when no store was put.
    X509_STORE* TrustSet() const { return m_TrustSet.Get(); }

  protected:
    // Builds the engine once; the stores are fixed from then on.
    bool EnsureEngine();
    bool CreateEngine();
    // Copies the store's certificates into the trust set; false when one could not be
    // read (the rest are then left out).
    bool AddStoreCertificates(IVzCertStore* store);
    HRESULT PutStore(IVzCertStore* store, dcfComPtr<IVzCert_OStorePrivate>& member, bool dropTrustSet,
                     const char* handleMessage);

    dcfComPtr<IVzCertLib> m_pFactory;
    os_mutex m_EngineLock;
    bool _bConfigured = false;
    dcfComPtr<IVzCert_OStorePrivate> m_pRootStore;
    dcfComPtr<IVzCert_OStorePrivate> m_pIntermediateStore;
    vzOpenSslStoreHandle m_TrustSet;
};

class CVzCertChainEngine : public CComObjectRootEx<CComMultiThreadModel>,
                           public IVzCertChainEngine,
                           public vzCertChainEngineImpl {
  public:
    HRESULT CreateValidation(IVzCertChainValidation** validation) override;
    HRESULT get_RootStore(IVzCertStore** store) override;
    HRESULT put_RootStore(IVzCertStore* store) override;
    HRESULT get_IntermediateStore(IVzCertStore** store) override;
    HRESULT put_IntermediateStore(IVzCertStore* store) override;
    HRESULT get_Factory(IUnknown** library) override;
    ~CVzCertChainEngine() override = default;

    IVzCertChainEngine* Interface() { return this; }
};
