// One holder per OpenSSL object the certificate library keeps. A holder frees its object
// when given another, when told to, and when it is destroyed; Detach hands the object over
// without freeing it. A holder lent an object it does not own (a certificate borrowed from
// a chain) must be emptied with Detach before it goes.
#pragma once

#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"

template <class T, void (*FREE)(T*)>
class vzOpenSslHolder {
  public:
    vzOpenSslHolder() = default;
    vzOpenSslHolder(const vzOpenSslHolder&) = delete;
    vzOpenSslHolder& operator=(const vzOpenSslHolder&) = delete;
    virtual ~vzOpenSslHolder() { Free(); }

    // Frees what was held and takes p over (NULL leaves the holder empty).
    void Attach(T* p) {
        if (m_p != nullptr && m_p != p) FREE(m_p);
        m_p = p;
    }
    // The caller becomes the owner.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* Get() const { return m_p; }
    void Free() {
        if (m_p != nullptr) FREE(m_p);
        m_p = nullptr;
    }

  protected:
    T* m_p = nullptr;
};

namespace vzOpenSslFree {
void Stack(STACK_OF(X509) * stack);
}

class vzOpenSslCertContext : public vzOpenSslHolder<X509, X509_free> {
  public:
    // Decodes one DER certificate. The held one is freed first, so a failure leaves the
    // holder empty; true when a certificate is held afterwards.
    bool LoadDer(const byte* data, uint32_t length);
    bool LoadDer(const dcfPrimitiveArray<byte>& der) { return LoadDer(der.GetData(), der.GetSize()); }
    // The 20-byte SHA-1 thumbprint over the DER encoding; the output is left as it was when
    // nothing is held, and emptied when the digest fails.
    void GetThumbprint(dcfPrimitiveArray<byte>& out) const;
    // The same for any certificate.
    static void Thumbprint(X509* cert, dcfPrimitiveArray<byte>& out);
};

class vzOpenSslChainContext : public vzOpenSslHolder<X509_STORE_CTX, X509_STORE_CTX_free> {
  public:
    bool Create();
};

class vzOpenSslCertStackContext : public vzOpenSslHolder<STACK_OF(X509), vzOpenSslFree::Stack> {
  public:
    bool CreateEmpty();
};

class vzOpenSslPrivateKeyContainerContext : public vzOpenSslHolder<PKCS12, PKCS12_free> {};

class vzOpenSslKeyContext : public vzOpenSslHolder<EVP_PKEY, EVP_PKEY_free> {};

class vzOpenSslStoreHandle : public vzOpenSslHolder<X509_STORE, X509_STORE_free> {
  public:
    bool Create();
};

// The OpenSSL back end has no engine object: the handle always holds none.
class vzOpenSslChainEngineHandle {
  public:
    vzOpenSslChainEngineHandle() { Reset(); }
    virtual ~vzOpenSslChainEngineHandle() { Reset(); }
    void Reset() { m_hEngine = nullptr; }

  private:
    void* m_hEngine = nullptr;
};
