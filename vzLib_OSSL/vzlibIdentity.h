// Identities: one side's TLS context (own certificate and chain, private key or the signing
// hook in its place, trust store, cipher list, DH parameters, the cached TLS session).
#pragma once

#include <openssl/ssl.h>

#include <ctime>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "strings/dcfDumbString.h"
#include "vzlib.h"
#include "vzlibCrypto.h"
#include "vzlibLoad.h"

class vzlibSession;

// The OpenSSL side of an identity.
class vzlibTlsContext {
  public:
    vzlibTlsContext() = default;
    ~vzlibTlsContext();
    vzlibTlsContext(const vzlibTlsContext&) = delete;
    vzlibTlsContext& operator=(const vzlibTlsContext&) = delete;

    // Makes the OpenSSL context; a result code.
    int Create(bool server, int cache_mode);
    // The session cache of the context from mode, timeout and size.
    void ApplySessionCache(bool with_dh_option);

    SSL_CTX* m_pCtx = nullptr;
    byte m_bServer = 0;
    EVP_PKEY* m_pDh = nullptr;  // DH parameters of a server identity
    int m_nCacheMode = 0;
    int m_nSessionTimeout = 0;
    int m_nCacheSize = 0;
    SSL_SESSION* m_pSession = nullptr;  // the one cached TLS session
    time_t m_tSession = 0;
    vzlibIdentitySignCallback m_pfnSign = nullptr;
    void* m_pSignArg = nullptr;
    dcfSecureByteArray m_password;  // private-key password
};

class vzlibIdentity : public dcfRefCount {
  public:
    explicit vzlibIdentity(vzlibCrypto* crypto) : m_crypto(crypto) {}
    ~vzlibIdentity() override;

    virtual int SetResumptionLifetime(int) { return vzlibFailure; }
    virtual int SetUserName(const char*) { return vzlibFailure; }
    virtual int Reserved6() { return vzlibFailure; }
    virtual int SetPassword(const uint8_t*, int) { return vzlibFailure; }
    virtual int Reserved8() { return vzlibFailure; }
    virtual int Apply() { return vzlibFailure; }
    virtual int ApplyServer() { return vzlibFailure; }
    virtual int CreateSession(vzlibSession** out) = 0;

    bool IsServer() const { return m_context.m_bServer != 0; }

    dcfComPtr<vzlibCrypto> m_crypto;
    vzlibTlsContext m_context;

  protected:
    // The steps of Apply shared by both kinds.
    int ApplyContext();
};

class vzlibIdentityClient : public vzlibIdentity {
  public:
    using vzlibIdentity::vzlibIdentity;
    ~vzlibIdentityClient() override;

    int SetResumptionLifetime(int seconds) override;
    int SetUserName(const char* name) override;
    int SetPassword(const uint8_t* bytes, int length) override;
    int Apply() override { return ApplyContext(); }
    int CreateSession(vzlibSession** out) override;

    dcfDumbStringImp<char> m_userName;
    dcfSecureByteArray m_password;
    int m_nResumptionLifetime = 0;
};

class vzlibIdentityServer : public vzlibIdentity {
  public:
    using vzlibIdentity::vzlibIdentity;

    int ApplyServer() override { return ApplyContext(); }
    int CreateSession(vzlibSession** out) override;
};

// The private-key password callback of the library: copies the context's stored password,
// at most size bytes.
int vzlibPasswordCallback(char* buf, int size, int rwflag, void* userdata);

// DH parameters from big-endian prime and generator; null when they cannot be built.
EVP_PKEY* vzlibDhFromBytes(const uint8_t* prime, uint32_t prime_length, const uint8_t* generator,
                           uint32_t generator_length);
