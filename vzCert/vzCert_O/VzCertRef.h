// A member of a built chain as a certificate: the X509 is borrowed from the chain, which
// the object keeps alive. No store, no provider of its own, no private key.
#pragma once

#include "VzCert.h"

class CVzCertRef : public CComObjectRootEx<CComMultiThreadModel>, public IVzCert, public vzCertImpl {
  public:
    ~CVzCertRef() override;

    HRESULT get_Hash(byte* buffer, uint32_t size, uint32_t* length) override;
    HRESULT CheckUsage(int32_t usage, int16_t* valid) override;
    HRESULT ExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                       uint32_t size, uint32_t* needed) override;
    HRESULT ExportCertChain(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                            uint32_t size, uint32_t* needed) override;
    HRESULT ApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                           uint32_t outputSize, uint32_t* outputLength, int16_t* done) override;
    HRESULT ApplyTransformEx(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                             uint32_t outputSize, IVzCertSecurityProvider* provider, uint32_t* outputLength,
                             int16_t* done) override;
    HRESULT get_HasPrivateKey(int16_t* has) override;
    HRESULT GetPropertyString(int32_t id, BSTR* text) override;
    HRESULT GetPropertyLong(int32_t id, int32_t* value) override;
    HRESULT GetPropertyDate(int32_t id, void* value) override;
    HRESULT GetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length) override;
    HRESULT get_Factory(IVzCertStore** store) override;

    virtual BSTR get_FriendlyName() const { return FriendlyName(); }
    // Without a provider there is no password: chain members have no fallback.
    bool GetKeyPassword(IVzCertSecurityProvider* provider, BSTR* password) override;

    // The chain that owns the certificate, then the certificate itself (not owned).
    void SetOwner(IUnknown* chain) { m_pOwner = chain; }
    void Borrow(X509* cert) { Attach(cert); }
    IVzCert* Interface() { return this; }

  private:
    dcfComPtr<IUnknown> m_pOwner;
};
