#include "vzlibFast.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "collections/dcfPrimitiveArray.h"
#include "vzlibSslHooks.h"

namespace {

struct FastState {
    bool mode = false;
    dcfSecureByteArray pacKey;
    dcfPrimitiveArray<byte> pacOpaque;
    uint8_t keyBlockExtra[kKeyBlockExtra] = {};
    vzlibPacOpaqueCallback pacOpaqueCallback = nullptr;
    void* pacOpaqueArg = nullptr;
    ~FastState() { dcfSecureZero(keyBlockExtra, sizeof keyBlockExtra); }
};

void FreeState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<FastState*>(ptr); }

int Index() {
    static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeState);
    return idx;
}

FastState* StateOf(const SSL* s) {
    return s ? static_cast<FastState*>(SSL_get_ex_data(s, Index())) : nullptr;
}

FastState* Ensure(SSL* s) {
    FastState* f = StateOf(s);
    if (f == nullptr && s != nullptr) {
        f = new FastState;
        if (SSL_set_ex_data(s, Index(), f) != 1) {
            delete f;
            return nullptr;
        }
    }
    return f;
}

}  // namespace

void SSL_set_eap_fast_mode(SSL* s, int on) {
    if (FastState* f = Ensure(s)) f->mode = on != 0;
    // Anonymous suites are the provisioning handshake's; only this mode allows them.
    vzlibSetFastMode(s, on != 0);
}

int SSL_get_eap_fast_mode(const SSL* s) {
    const FastState* f = StateOf(s);
    return f && f->mode ? 1 : 0;
}

void SSL_set_pac_key(SSL* s, const uint8_t* bytes, size_t length) {
    if (FastState* f = Ensure(s)) f->pacKey.Assign(bytes, uint32_t(length));
}

void SSL_set_pac_opaque(SSL* s, const uint8_t* bytes, size_t length) {
    if (FastState* f = Ensure(s)) f->pacOpaque.Assign(bytes, uint32_t(length));
}

void SSL_set_pac_opaque_callback(SSL* s, vzlibPacOpaqueCallback callback, void* arg) {
    if (FastState* f = Ensure(s)) {
        f->pacOpaqueCallback = callback;
        f->pacOpaqueArg = arg;
    }
}

size_t SSL_get_key_block_extra(const SSL* s, uint8_t* out, size_t length) {
    const size_t n = std::min(length, kKeyBlockExtra);
    const FastState* f = StateOf(s);
    if (f != nullptr)
        std::memcpy(out, f->keyBlockExtra, n);
    else
        std::memset(out, 0, n);
    return n;
}

bool tls_t_prf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed,
               size_t seed_length, uint8_t* out, size_t length) {
    constexpr size_t kBlock = 20;
    std::vector<uint8_t> s;
    if (label != nullptr) {
        s.assign(label, label + std::strlen(label));
        s.push_back(0);
    }
    s.insert(s.end(), seed, seed + seed_length);
    // Working buffer: room for the previous block, S, the output length and the counter.
    std::vector<uint8_t> work(kBlock + s.size() + 3);
    std::copy(s.begin(), s.end(), work.begin() + kBlock);
    work[kBlock + s.size()] = uint8_t(length >> 8);
    work[kBlock + s.size() + 1] = uint8_t(length);
    uint8_t t[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = true;
    for (size_t done = 0, i = 1; done < length && ok; ++i) {
        work[work.size() - 1] = uint8_t(i);
        const uint8_t* from = i == 1 ? work.data() + kBlock : work.data();
        const size_t size = i == 1 ? work.size() - kBlock : work.size();
        ok = HMAC(EVP_sha1(), key, int(key_length), from, size, t, &n) != nullptr;
        const size_t take = std::min(kBlock, length - done);
        if (ok) std::memcpy(out + done, t, take);
        std::memcpy(work.data(), t, kBlock);
        done += take;
    }
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(work.data(), work.size());
    return ok;
}
