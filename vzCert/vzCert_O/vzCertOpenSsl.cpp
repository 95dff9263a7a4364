#include "vzCertOpenSsl.h"

#include <openssl/bio.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace {

OSSL_PROVIDER* g_default = nullptr;
OSSL_PROVIDER* g_legacy = nullptr;

// Unloaded before OpenSSL's own clean-up runs, while the legacy module is still mapped.
void UnloadProviders() {
    if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
    if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
    g_legacy = g_default = nullptr;
}

}  // namespace

void vzCertStartProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading the legacy provider by name leaves the default one unloaded: both go in.
        g_default = OSSL_PROVIDER_load(nullptr, "default");
        g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(UnloadProviders);
    });
}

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
