// The toolkit's root object. A host makes one context before anything that needs
// certificates or TLS: identities, certificate lists and EAP-method plug-ins are created for
// a context and keep a counted reference to it. The context owns the certificate library,
// the chain engine that judges servers' chains, the list of TLS cipher suites and the TLS
// engine's crypto object from which the identities' TLS identities are made.
#pragma once

#include <cstdint>

#include "clients/dcfComClient.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "vzCertInterfaces.h"
#include "vzlib.h"

class tessaryCryptoIdentity;
class tessarySuppCertList;

// The TLS engine's entries that the context and its identities call. The engine's own
// functions answer unless a test has put a table of its own in their place.
struct tessarySuppTlsEngine {
    int (*CreateCrypto)(vzlibCrypto** out);
    int (*CryptoRelease)(vzlibCrypto* crypto);
    int (*CryptoAddCipherSuite)(vzlibCrypto* crypto, uint16_t suite);
    int (*CryptoSetSessionCacheMode)(vzlibCrypto* crypto, int mode);
    int (*CryptoApply)(vzlibCrypto* crypto);
    int (*CryptoCreateClientIdentity)(vzlibCrypto* crypto, vzlibIdentity** out);
    int (*IdentitySetVerifyPeer)(vzlibIdentity* identity, int flag);
    int (*IdentitySetCertificate)(vzlibIdentity* identity, int format, const uint8_t* bytes, uint32_t length);
    int (*IdentityAddChainCertificate)(vzlibIdentity* identity, int format, const uint8_t* bytes,
                                       uint32_t length);
    int (*IdentityApply)(vzlibIdentity* identity);
    int (*IdentityRelease)(vzlibIdentity* identity);
};

// The engine's own entries.
const tessarySuppTlsEngine& tessarySuppTlsEngineDirect();
// The table in use.
const tessarySuppTlsEngine& tessarySuppTls();
// Test seam: puts a table in place of the engine's entries (NULL restores them) and answers
// the one it replaces.
const tessarySuppTlsEngine* tessarySetTlsEngineForTest(const tessarySuppTlsEngine* engine);

class tessarySuppContext : public dcfRefCount {
  public:
    // Default session-cache mode handed to the TLS engine.
    static constexpr int32_t kDefaultSessionCacheMode = 192;
    // Certificate sources of an identity.
    enum : int32_t { kNoCertificate = 0, kCurrentUserStore = 1, kLocalMachineStore = 2 };

    // A context with the default suites, its certificate library and chain engine, and the
    // caller's one reference. A failure of the certificate library raises its exception;
    // no half-built context is returned.
    static tessarySuppContext* Create();

    // Replaces the suite list (only the low 16 bits of each value are used).
    void SetCipherSuites(const int32_t* suites, uint32_t count);
    void SetSessionCacheMode(int32_t mode) { m_nSessionCacheMode = mode; }
    // Rebuilds the crypto object from the suites and the mode; false at the first failing
    // step (a crypto object with part of the configuration then stays).
    bool InitializeCrypto();

    const dcfPrimitiveArray<int>& GetCipherSuites() const { return m_suites; }
    int32_t GetSessionCacheMode() const { return m_nSessionCacheMode; }
    vzlibCrypto* GetCrypto() const { return m_pCrypto; }
    const dcfComClient<IVzCertLib>& GetCertLib() const { return m_lib; }
    const dcfComClient<IVzCertChainEngine>& GetChainEngine() const { return m_engine; }
    // Test seam: the engine that judges servers' chains.
    void SetChainEngineForTest(IVzCertChainEngine* engine) { m_engine = engine; }

    // TLS identities from the crypto object and the certificate library. The out crypto
    // identity is produced in every case, with its status telling a failure; the answer
    // tells success. Without a certificate:
    bool CreateCryptoIdentity(tessaryCryptoIdentity** out);
    // With the certificate of that thumbprint from the personal store of the source:
    bool CreateCryptoIdentity(int32_t source, const byte* thumbprint, tessaryCryptoIdentity** out);
    // With the chain of a list, end entity first:
    bool CreateCryptoIdentity(tessarySuppCertList* list, tessaryCryptoIdentity** out);
    // With a DER certificate file and the PKCS#12 file of its private key:
    bool CreateCryptoIdentityFromFiles(const char* certificateFile, const char* privateKeyFile,
                                       tessaryCryptoIdentity** out);

    bool FindCertificateByThumbprint(int32_t source, const byte* thumbprint, dcfComClient<IVzCert>& cert);
    bool FindCertificateByFiles(const char* certificateFile, const char* privateKeyFile,
                                dcfComClient<IVzCert>& cert);
    // The client certificate's chain for TLS client use, built with a fresh engine on the
    // "root" and "ca" stores.
    bool BuildClientChain(const dcfComClient<IVzCert>& cert, dcfComClient<IVzCertChain>& chain);

  private:
    tessarySuppContext();
    ~tessarySuppContext() override;

    enum class Source { None, Store, List, Files };
    bool BuildCryptoIdentity(Source how, int32_t source, const byte* thumbprint, tessarySuppCertList* list,
                             const char* certificateFile, const char* privateKeyFile,
                             tessaryCryptoIdentity** out);
    bool LoadCertificate(Source how, int32_t source, const byte* thumbprint, tessarySuppCertList* list,
                         const char* certificateFile, const char* privateKeyFile, vzlibIdentity* tls,
                         tessaryCryptoIdentity* crypto);
    bool LoadChain(const dcfComClient<IVzCert>& cert, vzlibIdentity* tls, tessaryCryptoIdentity* crypto);

    dcfPrimitiveArray<int> m_suites;
    int32_t m_nSessionCacheMode = kDefaultSessionCacheMode;
    dcfComClient<IVzCertLib> m_lib;
    dcfComClient<IVzCertChainEngine> m_engine;
    vzlibCrypto* m_pCrypto = nullptr;  // owned reference
};
