// One X.509 certificate of a store with the private key the store found beside it, and
// the behaviour it shares with the certificate by reference (VzCertRef.h).
#pragma once

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfcom.h"
#include "pinc/pincUnicodeString.h"
#include "vzCertInterfaces.h"
#include "vzOpenSslHolders.h"

// The library-wide fallback key password: used when a store certificate must open its
// key and has no security provider. It has no built-in value; the host configures it.
// Stored in a wiping holder, never printed.
void vzCertSetFallbackKeyPassword(const OLECHAR* password);
void vzCertClearFallbackKeyPassword();

// Finds the first common name in a subject name text (;C=US;O=Example;CN=Host): the run
// after a "CN=" that starts an entry, up to the next ";" outside quotes or the end. False
// when there is none or it is empty.
bool vzCertCommonName(const char* text, uint32_t n, uint32_t* start, uint32_t* length);

class vzCertImpl : public IUnknown, public vzOpenSslCertContext {
  public:
    vzCertImpl();
    virtual ~vzCertImpl();
    // The password of the private-key container, asked of provider (or of the object's
    // fallback); true when one was obtained. *password may come back NULL (empty text).
    virtual bool GetKeyPassword(IVzCertSecurityProvider* provider, BSTR* password) = 0;

    // What the store fills in right after creating the object.
    void SetFactory(IVzCertStore* store) { m_pFactory = store; }
    void SetSecurityProvider(IVzCertSecurityProvider* provider) { m_pProvider = provider; }
    void SetPrivateKeyContainer(PKCS12* p12) { m_KeyContainer.Attach(p12); }
    bool HasKeyContainer() const { return m_KeyContainer.Get() != nullptr; }
    // Keeps the subject's first common name, else its first organisational unit.
    bool DeriveFriendlyName();
    BSTR FriendlyName() const { return m_FriendlyName; }

  protected:
    HRESULT DoGetHash(byte* buffer, uint32_t size, uint32_t* length);
    HRESULT DoCheckUsage(int32_t usage, int16_t* valid);
    // ExportCert after its pointer checks.
    HRESULT DoExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                         uint32_t size, uint32_t* needed);
    // ExportCertChain's format rule and PKCS#12 export with the CA stack, after the checks.
    HRESULT DoExportWithChain(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                              uint32_t size, uint32_t* needed);
    // The transforms after the pointer checks; self is the IVzCert handed to the provider.
    HRESULT DoApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                             uint32_t outputSize, IVzCertSecurityProvider* provider, uint32_t* outputLength,
                             int16_t* done);
    HRESULT DoGetPropertyString(int32_t id, BSTR* text);
    HRESULT DoGetPropertyLong(int32_t id, int32_t* value);
    // The subject's DER for property 7: S_OK when copied, else S_FALSE with the size.
    HRESULT DoGetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length);
    HRESULT DoGetFactory(IVzCertStore** store);

    // PKCS#12 of the certificate, its key when a password is given, and the CA stack
    // when withChain is set.
    bool ExportPkcs12(const char* password, uint32_t passwordLength, dcfPrimitiveArray<byte>& out,
                      bool withChain);

    dcfComPtr<IVzCertStore> m_pFactory;
    dcfComPtr<IVzCertSecurityProvider> m_pProvider;
    vzOpenSslPrivateKeyContainerContext m_KeyContainer;
    vzOpenSslCertStackContext m_CaCerts;
    pincUnicodeString m_FriendlyName;

  private:
    // The property's text as narrow bytes; false when there is none.
    bool PropertyText(int32_t id, dcfPrimitiveArray<char>& text);
    bool SignRsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                 IVzCertSecurityProvider* provider, uint32_t* outputLength);
    bool SignDsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                 IVzCertSecurityProvider* provider, uint32_t* outputLength);
    bool DecryptRsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                    IVzCertSecurityProvider* provider, uint32_t* outputLength);
    // The key of one transform, with its messages; the RSA-ness or DSA-ness is checked here.
    bool OpenTransformKey(const char* name, const char* parseMessage, int wantedType,
                          IVzCertSecurityProvider* provider, vzOpenSslKeyContext& key);
};

class CVzCert : public CComObjectRootEx<CComMultiThreadModel>, public IVzCert, public vzCertImpl {
  public:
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

    ~CVzCert() override = default;
    virtual BSTR get_FriendlyName() const { return FriendlyName(); }
    bool GetKeyPassword(IVzCertSecurityProvider* provider, BSTR* password) override;

    IVzCert* Interface() { return this; }

  private:
    // Fills the CA stack from a chain built by a "Local Machine" engine, once per object.
    bool CollectChain();

    bool m_bChainCollected = false;
    bool m_bChainCollectionResult = false;
};
