#include "vzlibFast.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "collections/dcfPrimitiveArray.h"
#include "vzlibPrf_OSSL.h"
#include "vzlibSslHooks.h"
#include "vzlibTlsConnection.h"
#include "wlan_bytes.h"

namespace {

struct FastState {
    bool mode = false;
    dcfSecureByteArray pacKey;
    dcfPrimitiveArray<byte> pacOpaque;
    uint8_t keyBlockExtra[kKeyBlockExtra] = {};
    vzlibPacOpaqueCallback pacOpaqueCallback = nullptr;
    void* pacOpaqueArg = nullptr;
    bool fullReplyToPac = false;  // the server sent a Certificate where the short path was due
    // The DH prime of the server's last ServerKeyExchange, as the message carried it: the
    // number OpenSSL parses from it loses leading zero bytes.
    dcfPrimitiveArray<byte> serverPrime;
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

// The key derivation inputs of the connection: server random, then client random.
void Randoms(const SSL* s, uint8_t seed[64]) {
    SSL_get_server_random(s, seed, 32);
    SSL_get_client_random(s, seed + 32, 32);
}

void ReplaceAlert(const SSL* s, uint8_t from, uint8_t to, int code) {
    if (vzlibTlsConnection* c = vzlibTlsConnection::Of(s)) {
        c->m_nAlertFrom = from;
        c->m_nAlertTo = to;
        if (code != 0) c->m_nForcedFailure = code;
    }
}

// Client: the master secret from the PAC-Key once the ServerHello is in.
int ClientSecret(SSL* s, void* secret, int* length, STACK_OF(SSL_CIPHER) *, const SSL_CIPHER**, void*) {
    if (*length < 48 || !ssl_pac_master_secret(s, static_cast<uint8_t*>(secret))) return 0;
    *length = 48;
    return 1;
}

// Server: the PAC-Opaque of the ClientHello; without a PAC-Key afterwards the handshake
// ends with bad_certificate (OpenSSL's internal_error replaced).
int ServerTicket(SSL* s, const unsigned char* data, int length, void*) {
    FastState* f = StateOf(s);
    if (f == nullptr || !f->mode || length <= 0) return 1;
    f->pacOpaque.Assign(data, uint32_t(length));
    if (f->pacOpaqueCallback != nullptr) f->pacOpaqueCallback(f->pacOpaqueArg, data, uint32_t(length));
    if (f->pacKey.GetSize() != 0) return 1;
    ReplaceAlert(s, SSL_AD_INTERNAL_ERROR, SSL_AD_BAD_CERTIFICATE, 0);
    return 0;
}

// Server: with a PAC the short path, on RC4-SHA when this build has it, else AES128-SHA.
int ServerSecret(SSL* s, void* secret, int* length, STACK_OF(SSL_CIPHER) * offered, const SSL_CIPHER** cipher,
                 void*) {
    FastState* f = StateOf(s);
    if (f == nullptr || !f->mode || f->pacOpaque.GetSize() == 0 || f->pacKey.GetSize() == 0 || *length < 48)
        return 0;
    if (!ssl_pac_master_secret(s, static_cast<uint8_t*>(secret))) return 0;
    *length = 48;
    *cipher = nullptr;
    for (uint16_t want : {uint16_t(0x0005), uint16_t(0x002F)}) {
        for (int i = 0; i < sk_SSL_CIPHER_num(offered) && *cipher == nullptr; ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(offered, i);
            if (SSL_CIPHER_get_protocol_id(c) == want) *cipher = c;
        }
        if (*cipher != nullptr) break;
    }
    // Nothing usable offered: OpenSSL's own choice finds nothing either, and refuses with
    // handshake_failure.
    if (*cipher == nullptr) SSL_set_cipher_list(s, "RC4-SHA:AES128-SHA");
    return 1;
}

// The connection's settings for its EAP-FAST mode, PAC-Opaque and role.
void Configure(SSL* s, const FastState& f) {
    if (!f.mode) return;
    // The extension block of an EAP-FAST ClientHello holds the PAC-Opaque only.
    SSL_set_options(s, SSL_OP_NO_ENCRYPT_THEN_MAC | SSL_OP_NO_EXTENDED_MASTER_SECRET);
    if (SSL_is_server(s)) {
        SSL_set_session_ticket_ext_cb(s, ServerTicket, nullptr);
        SSL_set_session_secret_cb(s, ServerSecret, nullptr);
        SSL_set_cipher_list(s, "RC4-SHA:AES128-SHA:ADH-AES128-SHA");
        return;
    }
    if (f.pacOpaque.GetSize() != 0) {
        SSL_clear_options(s, SSL_OP_NO_TICKET);
        SSL_set_session_ticket_ext(s, const_cast<byte*>(f.pacOpaque.GetData()), int(f.pacOpaque.GetSize()));
        SSL_set_session_secret_cb(s, ClientSecret, nullptr);
        // RC4-SHA is what the PAC handshake names; this build lacks it, so AES128-SHA follows.
        SSL_set_cipher_list(s, "RC4-SHA:AES128-SHA");
        // A PAC handshake carries no certificate: demanding verification turns a server's
        // full reply (its Certificate) into a failure even for a client that verifies nothing.
        SSL_set_verify(s, SSL_get_verify_mode(s) | SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_set_options(s, SSL_OP_NO_TICKET);
        SSL_set_session_ticket_ext(s, nullptr, 0);
        SSL_set_session_secret_cb(s, nullptr, nullptr);
        SSL_set_cipher_list(s, "ADH-AES128-SHA");
    }
}

struct Group {
    int number;
    BIGNUM* (*prime)(BIGNUM*);
    size_t length;
};
constexpr Group kGroups[] = {{1, BN_get_rfc2409_prime_768, 96},
                             {2, BN_get_rfc2409_prime_1024, 128},
                             {5, BN_get_rfc3526_prime_1536, 192},
                             {14, BN_get_rfc3526_prime_2048, 256}};

// The primes as big-endian bytes of exactly their length, made once.
const std::vector<uint8_t>& GroupPrime(size_t i) {
    static const std::vector<std::vector<uint8_t>> primes = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const Group& g : kGroups) {
            std::vector<uint8_t> p(g.length);
            BIGNUM* bn = g.prime(nullptr);
            BN_bn2binpad(bn, p.data(), int(p.size()));
            BN_free(bn);
            out.push_back(std::move(p));
        }
        return out;
    }();
    return primes[i];
}

}  // namespace

int ssl_modp_group(int group, const uint8_t** prime, size_t* prime_length, const uint8_t** generator,
                   size_t* generator_length) {
    static const uint8_t kTwo[1] = {2};
    for (size_t i = 0; i < std::size(kGroups); ++i) {
        if (kGroups[i].number != group) continue;
        *prime = GroupPrime(i).data();
        *prime_length = kGroups[i].length;
        *generator = kTwo;
        *generator_length = 1;
        return 0;
    }
    return -1;
}

int ssl_fast_dh_prime_ok(const SSL*, const uint8_t* prime, size_t length) {
    for (int group : {2, 5, 14}) {
        const uint8_t *p, *g;
        size_t n, gn;
        if (ssl_modp_group(group, &p, &n, &g, &gn) == 0 && n == length && std::memcmp(p, prime, n) == 0)
            return 0;
    }
    return -1;
}

bool ssl_pac_master_secret(const SSL* s, uint8_t master[48]) {
    const FastState* f = StateOf(s);
    if (f == nullptr || f->pacKey.GetSize() == 0) return false;
    uint8_t seed[64];
    Randoms(s, seed);
    return tls_t_prf(f->pacKey.GetData(), f->pacKey.GetSize(), "PAC to master secret label hash", seed,
                     sizeof seed, master, 48);
}

namespace {

// dh_p of a ServerKeyExchange (handshake header, then a 2-byte length and the prime); empty
// when the message is too short to hold it.
void KeepServerPrime(FastState& f, const uint8_t* msg, size_t length) {
    f.serverPrime.SetSize(0);
    wlan::ByteReader r(msg, length);
    uint16_t n = 0;
    const uint8_t* prime = nullptr;
    if (r.skip(4) && r.be16(n) && r.bytes(n, prime)) f.serverPrime.Assign(prime, n);
}

}  // namespace

void vzlibFastOnMessage(SSL* s, int write_p, const uint8_t* msg, size_t length) {
    FastState* f = StateOf(s);
    if (f == nullptr || !f->mode || write_p || SSL_is_server(s)) return;
    if (msg[0] == SSL3_MT_SERVER_KEY_EXCHANGE) KeepServerPrime(*f, msg, length);
    if (msg[0] == SSL3_MT_CERTIFICATE && f->pacOpaque.GetSize() != 0) {
        f->fullReplyToPac = true;
        ReplaceAlert(s, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_UNEXPECTED_MESSAGE, 48);
    }
}

bool vzlibFastRefusesCertificate(const SSL* s) {
    const FastState* f = StateOf(s);
    return f != nullptr && f->fullReplyToPac;
}

bool vzlibFastDhAllowed(const SSL* s, const EVP_PKEY* dh) {
    const FastState* f = StateOf(s);
    if (f == nullptr || !f->mode || SSL_is_server(s)) return true;
    // The prime is judged as the message carried it, length included; the key is the one
    // OpenSSL made from that message.
    BIGNUM* g = nullptr;
    const bool ok = EVP_PKEY_get_bn_param(dh, OSSL_PKEY_PARAM_FFC_G, &g) == 1 && BN_is_word(g, 2) &&
                    ssl_fast_dh_prime_ok(s, f->serverPrime.GetData(), f->serverPrime.GetSize()) == 0;
    BN_free(g);
    // OpenSSL refuses the key with handshake_failure; this system sends insufficient_security.
    if (!ok) ReplaceAlert(s, SSL_AD_HANDSHAKE_FAILURE, SSL_AD_INSUFFICIENT_SECURITY, 52);
    return ok;
}

void vzlibFastCaptureKeyBlockExtra(SSL* s, const uint8_t* master, const uint8_t* server_random,
                                   const uint8_t* client_random) {
    FastState* f = StateOf(s);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(s);
    if (f == nullptr || !f->mode || cipher == nullptr) return;
    const EVP_CIPHER* c = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
    const EVP_MD* md = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    if (c == nullptr || md == nullptr) return;
    // TLS 1.0 counts the IVs of a block cipher in the key block.
    const size_t block =
        2 * size_t(EVP_CIPHER_get_key_length(c) + EVP_MD_get_size(md) + EVP_CIPHER_get_iv_length(c));
    vzlibFastKeyBlockExtra(master, server_random, client_random, block, f->keyBlockExtra);
}

bool vzlibFastKeyBlockExtra(const uint8_t* master, const uint8_t* server_random, const uint8_t* client_random,
                            size_t block_length, uint8_t out[72]) {
    uint8_t seed[64];
    std::memcpy(seed, server_random, 32);
    std::memcpy(seed + 32, client_random, 32);
    std::vector<uint8_t> expansion(block_length + kKeyBlockExtra);
    const char* label = "key expansion";
    const bool ok = vzlibTls1Prf(master, 48, reinterpret_cast<const uint8_t*>(label), std::strlen(label),
                                 seed, sizeof seed, expansion.data(), expansion.size());
    if (ok) std::memcpy(out, expansion.data() + block_length, kKeyBlockExtra);
    OPENSSL_cleanse(expansion.data(), expansion.size());
    return ok;
}

void SSL_set_eap_fast_mode(SSL* s, int on) {
    FastState* f = Ensure(s);
    if (f == nullptr) return;
    f->mode = on != 0;
    // Anonymous suites are the provisioning handshake's; only this mode allows them.
    vzlibSetFastMode(s, f->mode);
    Configure(s, *f);
}

int SSL_get_eap_fast_mode(const SSL* s) {
    const FastState* f = StateOf(s);
    return f && f->mode ? 1 : 0;
}

void SSL_set_pac_key(SSL* s, const uint8_t* bytes, size_t length) {
    if (FastState* f = Ensure(s)) f->pacKey.Assign(bytes, uint32_t(length));
}

void SSL_set_pac_opaque(SSL* s, const uint8_t* bytes, size_t length) {
    FastState* f = Ensure(s);
    if (f == nullptr) return;
    f->pacOpaque.Assign(bytes, uint32_t(length));
    Configure(s, *f);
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
