#include "dcf/dcfOpenSslProviders.h"

#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace {

OSSL_PROVIDER* g_default = nullptr;
OSSL_PROVIDER* g_legacy = nullptr;

// At exit, before OpenSSL's own clean-up (registered earlier, so run later), the providers
// are handed back so that OpenSSL can free them.
void UnloadProviders() {
    if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
    if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
    g_legacy = g_default = nullptr;
}

}  // namespace

bool dcfLoadOpenSslProviders() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading one provider by hand stops OpenSSL from loading "default" by itself, so
        // both are named.
        g_default = OSSL_PROVIDER_load(nullptr, "default");
        g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        loaded = g_default != nullptr && g_legacy != nullptr;
        atexit(UnloadProviders);
    });
    return loaded;
}
