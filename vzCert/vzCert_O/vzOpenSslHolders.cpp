#include "vzOpenSslHolders.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "vzCertOutput.h"

void vzOpenSslFree::Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

bool vzOpenSslCertContext::LoadDer(const byte* data, uint32_t length) {
    Free();
    if (data == nullptr || length == 0 || length > INT32_MAX) return false;
    BIO* bio = BIO_new_mem_buf(data, int(length));
    if (bio == nullptr) return false;
    Attach(d2i_X509_bio(bio, nullptr));
    BIO_free(bio);
    return Get() != nullptr;
}

void vzOpenSslCertContext::Thumbprint(X509* cert, dcfPrimitiveArray<byte>& out) {
    if (cert == nullptr) return;
    // X509_digest answers SHA-1 from the certificate's cached hash once the extension cache
    // is filled, and computes it otherwise.
    byte digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &n) != 1 || n != 20) {
        vzCertPrint("X509_digest failed to create the certificate thumbprint\n");
        out.SetSize(0);
        return;
    }
    out.Assign(digest, n);
}

void vzOpenSslCertContext::GetThumbprint(dcfPrimitiveArray<byte>& out) const { Thumbprint(Get(), out); }

bool vzOpenSslChainContext::Create() {
    Attach(X509_STORE_CTX_new());
    return Get() != nullptr;
}

bool vzOpenSslCertStackContext::CreateEmpty() {
    Attach(sk_X509_new_null());
    return Get() != nullptr;
}

bool vzOpenSslStoreHandle::Create() {
    Attach(X509_STORE_new());
    return Get() != nullptr;
}
