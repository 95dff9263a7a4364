// One chain validation: an end certificate and further untrusted certificates, verified
// against the engine's trust set for a usage into a chain object.
#pragma once

#include "dcf/dcfcom.h"
#include "vzCertInterfaces.h"
#include "vzOpenSslHolders.h"

class vzCertChainEngineImpl;

class vzCertChainValidationImpl : public IUnknown {
  public:
    virtual ~vzCertChainValidationImpl();
    void SetEngine(vzCertChainEngineImpl* engine);
    bool CreateExtraCertStack();
    void FreeExtraCertStack();

  protected:
    bool SetEndCert(const byte* der, uint32_t length) { return m_EndCert.LoadDer(der, length); }
    bool AddCert(const byte* der, uint32_t length);
    // Copies of the extra certificates that are not self-issued.
    bool CullSelfSignedCerts(vzOpenSslCertStackContext& culled);
    bool DoCreateChain(int32_t usage, IVzCertChain** chain);

    vzOpenSslCertContext m_EndCert;
    STACK_OF(X509) * m_pExtraCerts = nullptr;
    dcfComPtr<IUnknown> m_pEngine;
    vzCertChainEngineImpl* m_pEngineImpl = nullptr;
};

class CVzCertChainValidation : public CComObjectRootEx<CComMultiThreadModel>,
                               public IVzCertChainValidation,
                               public vzCertChainValidationImpl {
  public:
    HRESULT SetEndCert(const byte* der, uint32_t length, int16_t* accepted) override;
    HRESULT AddCert(const byte* der, uint32_t length, int16_t* accepted) override;
    HRESULT CreateChain(int32_t usage, IVzCertChain** chain) override;
    HRESULT get_Factory(IUnknown** engine) override;
    ~CVzCertChainValidation() override = default;
};
