#include "vzlibPrf_OSSL.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <vector>

namespace {

// OpenSSL's TLS1-PRF, fetched once: with the MD5-SHA1 digest it is RFC 2246's PRF.
EVP_KDF* Tls1Prf() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    return kdf;
}

}  // namespace

bool vzlibTls1Prf(const uint8_t* secret, size_t secret_length, const uint8_t* label, size_t label_length,
                  const uint8_t* seed, size_t seed_length, uint8_t* out, size_t length) {
    if (length == 0) return true;
    EVP_KDF_CTX* ctx = Tls1Prf() ? EVP_KDF_CTX_new(Tls1Prf()) : nullptr;
    if (ctx == nullptr) return false;
    std::vector<uint8_t> s(label, label + label_length);
    s.insert(s.end(), seed, seed + seed_length);
    char md[] = "MD5-SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret), secret_length),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, s.data(), s.size()),
        OSSL_PARAM_construct_end()};
    const bool ok = EVP_KDF_derive(ctx, out, length, params) == 1;
    EVP_KDF_CTX_free(ctx);  // clears the secret it copied
    OPENSSL_cleanse(s.data(), s.size());
    return ok;
}
