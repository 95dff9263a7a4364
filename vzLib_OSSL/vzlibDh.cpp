// DH parameters: built from the configured bytes, and generated for a caller. Generation and
// its check go through OpenSSL's DH calls, which OpenSSL 3 keeps as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/evp.h>

#include <memory>

#include "vzlib.h"
#include "vzlibIdentity.h"

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct DhFree {
    void operator()(DH* d) const { DH_free(d); }
};
using DhPtr = std::unique_ptr<DH, DhFree>;

int ProgressAdapter(int p, int n, BN_GENCB* cb) {
    auto progress = reinterpret_cast<vzlibDhProgressCallback>(BN_GENCB_get_arg(cb));
    if (progress != nullptr) progress(p, n);
    return 1;
}

int CheckResult(int flags) {
    if (flags & DH_CHECK_P_NOT_PRIME) return vzlibErrDhNotPrime;
    if (flags & DH_CHECK_P_NOT_SAFE_PRIME) return vzlibErrDhNotSafePrime;
    if (flags & (DH_NOT_SUITABLE_GENERATOR | DH_UNABLE_TO_CHECK_GENERATOR)) return vzlibErrDhGenerator;
    return vzlibErrDhGenerate;
}

}  // namespace

EVP_PKEY* vzlibDhFromBytes(const uint8_t* prime, uint32_t prime_length, const uint8_t* generator,
                           uint32_t generator_length) {
    DhPtr dh(DH_new());
    BnPtr p(BN_bin2bn(prime, int(prime_length), nullptr));
    BnPtr g(BN_bin2bn(generator, int(generator_length), nullptr));
    if (!dh || !p || !g || DH_set0_pqg(dh.get(), p.get(), nullptr, g.get()) != 1) return nullptr;
    p.release();
    g.release();
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr || EVP_PKEY_assign_DH(key, dh.get()) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    dh.release();
    return key;
}

int vzlibGenerateDhPrime(int bits, const uint8_t* generator, uint32_t generator_length,
                         vzlibDhProgressCallback progress, uint8_t* buffer, uint32_t capacity,
                         uint32_t* out_length) {
    BnPtr g(BN_bin2bn(generator, int(generator_length), nullptr));
    if (!g || !(BN_is_word(g.get(), DH_GENERATOR_2) || BN_is_word(g.get(), DH_GENERATOR_5)))
        return vzlibErrDhGenerator;
    DhPtr dh(DH_new());
    BN_GENCB* cb = progress ? BN_GENCB_new() : nullptr;
    if (cb != nullptr) BN_GENCB_set(cb, ProgressAdapter, reinterpret_cast<void*>(progress));
    const bool made = dh && DH_generate_parameters_ex(dh.get(), bits, int(BN_get_word(g.get())), cb) == 1;
    BN_GENCB_free(cb);
    if (!made) return vzlibErrDhGenerate;
    int flags = 0;
    if (DH_check(dh.get(), &flags) != 1) return vzlibErrDhGenerate;
    if (flags != 0) return CheckResult(flags);
    const BIGNUM* p = DH_get0_p(dh.get());
    *out_length = uint32_t(BN_num_bytes(p));
    if (capacity < *out_length) return vzlibErrBufferTooSmall;
    BN_bn2bin(p, buffer);
    return vzlibOk;
}
