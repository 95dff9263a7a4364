// OpenSSL's providers, started by the foundation library for every library above it:
// both the default and the legacy algorithms are there afterwards, and a second start
// answers as the first.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "dcf/dcfOpenSslProviders.h"

namespace {

TEST(dcfOpenSslProviders, DefaultAndLegacyAlgorithmsAfterTheStart) {
    ASSERT_TRUE(dcfLoadOpenSslProviders());
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "default"));
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
    // What stored key files still use (RC2-40 PKCS#12 bags, MD4) and what TLS uses.
    for (const char* name : {"RC2-40-CBC", "DES-CBC"}) {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_NE(c, nullptr) << name;
        EVP_CIPHER_free(c);
    }
    for (const char* name : {"MD4", "SHA256"}) {
        EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
        EXPECT_NE(md, nullptr) << name;
        EVP_MD_free(md);
    }
    EXPECT_TRUE(dcfLoadOpenSslProviders());
}

}  // namespace
