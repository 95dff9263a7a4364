// A built chain: the verification context with its chain of certificates, the outcome as
// a trust-status word, and its members by position.
#pragma once

#include "dcf/dcfcom.h"
#include "vzCertInterfaces.h"
#include "vzOpenSslHolders.h"

// The trust word and printed line of one verification error number; *result is what
// get_Trust answers (0, 1 for an unknown number, DCF_E_FAIL for "out of memory").
struct vzCertTrustMapping {
    int error;
    const char* text;  // NULL: nothing printed
    VZ_CERT_TRUST trust;
    HRESULT result;
};
vzCertTrustMapping vzCertTrustOf(int error);

class vzCertChainImpl : public IUnknown, public vzOpenSslChainContext {
  public:
    virtual ~vzCertChainImpl();
    void SetFactory(IUnknown* validation) { m_pFactory = validation; }

  protected:
    // The built chain, NULL when none was built.
    STACK_OF(X509) * Chain() const;

    dcfComPtr<IUnknown> m_pFactory;
};

class CVzCertChain : public CComObjectRootEx<CComMultiThreadModel>,
                     public IVzCertChain,
                     public IVzCert_OChainPrivate,
                     public vzCertChainImpl {
  public:
    HRESULT get_NumCerts(int32_t* count) override;
    HRESULT get_Cert(int32_t position, IVzCert** cert) override;
    HRESULT get_CertHash(int32_t position, byte* buffer, uint32_t size, uint32_t* needed) override;
    HRESULT get_Factory(IUnknown** factory) override;
    HRESULT get_Trust(VZ_CERT_TRUST* trust) override;
    HRESULT get_Reserved(int32_t which, void** value) override;
    ~CVzCertChain() override = default;
    HRESULT View(void* first, void* second) override;
};
