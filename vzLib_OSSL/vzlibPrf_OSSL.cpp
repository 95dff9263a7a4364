#include "vzlibPrf_OSSL.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

namespace {

// P_hash(secret, label ‖ seed) XORed into (or written to) out.
bool PHash(const EVP_MD* md, const uint8_t* secret, size_t secret_length, const std::vector<uint8_t>& seed,
           uint8_t* out, size_t length, bool xor_into) {
    const size_t block = size_t(EVP_MD_get_size(md));
    uint8_t a[EVP_MAX_MD_SIZE], chunk[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A(1) = HMAC(secret, seed)
    if (HMAC(md, secret, int(secret_length), seed.data(), seed.size(), a, &n) == nullptr) return false;
    std::vector<uint8_t> input(block + seed.size());
    bool ok = true;
    for (size_t done = 0; done < length && ok;) {
        std::copy(a, a + block, input.begin());
        std::copy(seed.begin(), seed.end(), input.begin() + ptrdiff_t(block));
        ok = HMAC(md, secret, int(secret_length), input.data(), input.size(), chunk, &n) != nullptr;
        const size_t take = std::min(block, length - done);
        for (size_t i = 0; ok && i < take; ++i)
            out[done + i] = xor_into ? out[done + i] ^ chunk[i] : chunk[i];
        done += take;
        // A(i+1) = HMAC(secret, A(i))
        ok = ok && HMAC(md, secret, int(secret_length), a, block, chunk, &n) != nullptr;
        if (ok) std::copy(chunk, chunk + block, a);
    }
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(chunk, sizeof chunk);
    OPENSSL_cleanse(input.data(), input.size());
    return ok;
}

}  // namespace

bool vzlibTls1Prf(const uint8_t* secret, size_t secret_length, const uint8_t* label, size_t label_length,
                  const uint8_t* seed, size_t seed_length, uint8_t* out, size_t length) {
    if (length == 0) return true;
    std::vector<uint8_t> s(label, label + label_length);
    s.insert(s.end(), seed, seed + seed_length);
    const size_t half = (secret_length + 1) / 2;
    return PHash(EVP_md5(), secret, half, s, out, length, false) &&
           PHash(EVP_sha1(), secret + (secret_length - half), half, s, out, length, true);
}
