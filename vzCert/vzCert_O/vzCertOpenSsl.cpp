#include "vzCertOpenSsl.h"

#include <openssl/bio.h>

#include "dcf/dcfOpenSslProviders.h"

// The providers are the process's, started once for every library that uses OpenSSL.
void vzCertStartProviders() { dcfLoadOpenSslProviders(); }

bool vzCertEncodePkcs12(PKCS12* p12, dcfPrimitiveArray<byte>& out) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return false;
    bool ok = i2d_PKCS12_bio(bio, p12) == 1;
    if (ok) {
        const uint64_t n = BIO_number_written(bio);
        out.SetSize(uint32_t(n));
        ok = n != 0 && BIO_read(bio, out.GetData(), int(n)) == int(n);
    }
    BIO_free(bio);
    if (!ok) out.SetSize(0);
    return ok;
}
