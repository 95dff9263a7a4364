// The stand-in key works through OpenSSL's RSA and DSA method tables, which OpenSSL 3 keeps
// only as deprecated calls: this unit is the one place that uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vzlibSslHooks.h"

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "dcf/dcfPrimitiveTypes.h"
#include "vzlibFast.h"

namespace {

// What the library adds to every context.
struct ContextHooks {
    SSL_sign_callback shortForm = nullptr;
    void* shortArg = nullptr;
    SSL_sign_callback_ex longForm = nullptr;
    SSL* current = nullptr;  // the connection whose client handshake last wrote a message
    bool fastMode = false;
};

// What the library adds to every connection.
struct ConnectionHooks {
    SSL_verify_hook verify = nullptr;
    void* verifyArg = nullptr;
    SSL_verify_hook postVerify = nullptr;
    void* postVerifyArg = nullptr;
    vzlibSignCallback sign = nullptr;
    void* signArg = nullptr;
    BIO* log = nullptr;
    bool fastMode = false;
    ~ConnectionHooks() { BIO_free(log); }
};

template <class T>
void FreeHooks(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<T*>(ptr);
}

int ContextIndex() {
    static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeHooks<ContextHooks>);
    return idx;
}

int ConnectionIndex() {
    static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeHooks<ConnectionHooks>);
    return idx;
}

// The stand-in keys point at the context hooks of the context they were made for.
int RsaIndex() {
    static const int idx = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

int DsaIndex() {
    static const int idx = DSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

ContextHooks* HooksOf(const SSL_CTX* ctx) {
    return ctx ? static_cast<ContextHooks*>(SSL_CTX_get_ex_data(ctx, ContextIndex())) : nullptr;
}

ContextHooks* EnsureHooks(SSL_CTX* ctx) {
    ContextHooks* h = HooksOf(ctx);
    if (h == nullptr) {
        h = new ContextHooks;
        if (SSL_CTX_set_ex_data(ctx, ContextIndex(), h) != 1) {
            delete h;
            return nullptr;
        }
    }
    return h;
}

ConnectionHooks* HooksOf(const SSL* s) {
    return s ? static_cast<ConnectionHooks*>(SSL_get_ex_data(s, ConnectionIndex())) : nullptr;
}

ConnectionHooks* EnsureHooks(SSL* s) {
    ConnectionHooks* h = HooksOf(s);
    if (h == nullptr) {
        h = new ConnectionHooks;
        if (SSL_set_ex_data(s, ConnectionIndex(), h) != 1) {
            delete h;
            return nullptr;
        }
    }
    return h;
}

// ---- signing through the callbacks ----

// Asks the context's callbacks (the long form first) for the signature of digest. The log is
// the connection's handshake log up to and including ClientKeyExchange.
bool SignWithCallbacks(ContextHooks* h, int type, int key_size, const unsigned char* digest,
                       unsigned int length, unsigned char* out, unsigned int capacity,
                       unsigned int* out_length) {
    if (h == nullptr) return false;
    const uint8_t* log = nullptr;
    size_t log_length = 0;
    vzlibHandshakeLog(h->current, &log, &log_length);
    unsigned int produced = 0;
    int rc = -1;
    if (h->longForm != nullptr) {
        rc = h->longForm(h->current, type, key_size, digest, length, log, unsigned(log_length), out, capacity,
                         &produced);
    } else if (h->shortForm != nullptr) {
        std::vector<unsigned char> block(digest, digest + length);
        block.insert(block.end(), log, log + log_length);
        rc = h->shortForm(type, block.data(), unsigned(block.size()), out, capacity, &produced, h->shortArg);
        dcfSecureZero(block.data(), block.size());
    }
    if (rc != 0 || produced > capacity) return false;
    *out_length = produced;
    return true;
}

int StandInRsaSign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret,
                   unsigned int* siglen, const RSA* rsa) {
    auto* h = static_cast<ContextHooks*>(RSA_get_ex_data(rsa, RsaIndex()));
    const int size = RSA_size(rsa);
    if (!SignWithCallbacks(h, type, size, m, m_length, sigret, unsigned(size), siglen)) {
        ERR_raise(ERR_LIB_RSA, ERR_R_OPERATION_FAIL);
        return 0;
    }
    return 1;
}

DSA_SIG* StandInDsaSign(const unsigned char* dgst, int dlen, DSA* dsa) {
    auto* h = static_cast<ContextHooks*>(DSA_get_ex_data(dsa, DsaIndex()));
    std::vector<unsigned char> sig(size_t(DSA_size(dsa)));
    unsigned int produced = 0;
    if (!SignWithCallbacks(h, NID_sha1, 0, dgst, unsigned(dlen), sig.data(), unsigned(sig.size()),
                           &produced)) {
        ERR_raise(ERR_LIB_DSA, ERR_R_OPERATION_FAIL);
        return nullptr;
    }
    const unsigned char* p = sig.data();
    return d2i_DSA_SIG(nullptr, &p, long(produced));
}

const RSA_METHOD* StandInRsaMethod() {
    static RSA_METHOD* m = [] {
        RSA_METHOD* r = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (r != nullptr) {
            RSA_meth_set1_name(r, "vzlib stand-in key");
            RSA_meth_set_sign(r, StandInRsaSign);
            RSA_meth_set_flags(r, RSA_meth_get_flags(r) | RSA_METHOD_FLAG_NO_CHECK);
        }
        return r;
    }();
    return m;
}

const DSA_METHOD* StandInDsaMethod() {
    static DSA_METHOD* m = [] {
        DSA_METHOD* d = DSA_meth_dup(DSA_OpenSSL());
        if (d != nullptr) {
            DSA_meth_set1_name(d, "vzlib stand-in key");
            DSA_meth_set_sign(d, StandInDsaSign);
        }
        return d;
    }();
    return m;
}

bool IsStandIn(EVP_PKEY* key) {
    if (key == nullptr) return false;
    if (const RSA* r = EVP_PKEY_get0_RSA(key)) return RSA_get_method(r) == StandInRsaMethod();
    if (const DSA* d = EVP_PKEY_get0_DSA(key))
        return DSA_get_method(const_cast<DSA*>(d)) == StandInDsaMethod();
    return false;
}

EVP_PKEY* RsaStandIn(EVP_PKEY* pub, ContextHooks* h) {
    const RSA* src = EVP_PKEY_get0_RSA(pub);
    if (src == nullptr || StandInRsaMethod() == nullptr) return nullptr;
    RSA* r = RSA_new();
    if (r == nullptr) return nullptr;
    BIGNUM* n = BN_dup(RSA_get0_n(src));
    BIGNUM* e = BN_dup(RSA_get0_e(src));
    if (n == nullptr || e == nullptr || RSA_set0_key(r, n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        RSA_free(r);
        return nullptr;
    }
    RSA_set_method(r, StandInRsaMethod());
    RSA_set_ex_data(r, RsaIndex(), h);
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr || EVP_PKEY_assign_RSA(key, r) != 1) {
        EVP_PKEY_free(key);
        RSA_free(r);
        return nullptr;
    }
    return key;
}

EVP_PKEY* DsaStandIn(EVP_PKEY* pub, ContextHooks* h) {
    const DSA* src = EVP_PKEY_get0_DSA(pub);
    if (src == nullptr || StandInDsaMethod() == nullptr) return nullptr;
    DSA* d = DSA_new();
    if (d == nullptr) return nullptr;
    BIGNUM* p = BN_dup(DSA_get0_p(src));
    BIGNUM* q = BN_dup(DSA_get0_q(src));
    BIGNUM* g = BN_dup(DSA_get0_g(src));
    BIGNUM* y = BN_dup(DSA_get0_pub_key(src));
    const bool pqg = p && q && g && DSA_set0_pqg(d, p, q, g) == 1;
    if (!pqg) {
        BN_free(p);
        BN_free(q);
        BN_free(g);
    }
    if (!pqg || y == nullptr || DSA_set0_key(d, y, nullptr) != 1) {
        BN_free(y);
        DSA_free(d);
        return nullptr;
    }
    DSA_set_method(d, StandInDsaMethod());
    DSA_set_ex_data(d, DsaIndex(), h);
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr || EVP_PKEY_assign_DSA(key, d) != 1) {
        EVP_PKEY_free(key);
        DSA_free(d);
        return nullptr;
    }
    return key;
}

// ---- handshake log ----

void RecordMessage(int write_p, int, int content_type, const void* buf, size_t len, SSL* s, void*) {
    if (content_type != SSL3_RT_HANDSHAKE || len < 4) return;
    const auto* msg = static_cast<const unsigned char*>(buf);
    // A HelloRequest enters no handshake digest.
    if (msg[0] == SSL3_MT_HELLO_REQUEST) return;
    const bool server = SSL_is_server(s) == 1;
    ConnectionHooks* h = HooksOf(s);
    if (!server && write_p && msg[0] == SSL3_MT_CLIENT_HELLO) {
        // Every client handshake starts a new log.
        h = EnsureHooks(s);
        if (h == nullptr) return;
        BIO_free(h->log);
        h->log = BIO_new(BIO_s_mem());
    }
    if (!server && write_p) {
        if (ContextHooks* c = HooksOf(SSL_get_SSL_CTX(s))) c->current = s;
    }
    vzlibFastOnMessage(s, write_p, msg, len);
    // A server keeps no log of its own: appending to a missing log does nothing.
    if (h != nullptr && h->log != nullptr) BIO_write(h->log, msg, int(len));
}

// ---- verification ----

int VerifyDispatcher(X509_STORE_CTX* store, void*) {
    SSL* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    ConnectionHooks* h = HooksOf(s);
    if (vzlibFastRefusesCertificate(s)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    int verdict = h && h->verify ? h->verify(store, h->verifyArg) : X509_verify_cert(store);
    if (verdict > 0 && h && h->postVerify) verdict = h->postVerify(store, h->postVerifyArg);
    // A rejection must not read as success in the connection's verification result.
    if (verdict <= 0 && X509_STORE_CTX_get_error(store) == X509_V_OK)
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return verdict;
}

bool FastMode(const SSL* s, const SSL_CTX* ctx) {
    if (const ConnectionHooks* h = HooksOf(s); h && h->fastMode) return true;
    const ContextHooks* c = HooksOf(s ? SSL_get_SSL_CTX(s) : ctx);
    return c != nullptr && c->fastMode;
}

constexpr int kMinimumBits = 80;  // what OpenSSL reports for 1024-bit RSA, DSA and DH

}  // namespace

// ---- public hooks ----

int SSL_CTX_set_sign_callback(SSL_CTX* ctx, SSL_sign_callback callback, void* arg) {
    ContextHooks* h = EnsureHooks(ctx);
    if (h == nullptr) return -1;
    h->shortForm = callback;
    h->shortArg = arg;
    return callback ? ssl_install_public_only_key(ctx) : 1;
}

int SSL_CTX_set_sign_callback_ex(SSL_CTX* ctx, SSL_sign_callback_ex callback) {
    EVP_PKEY* own = SSL_CTX_get0_privatekey(ctx);
    if (SSL_CTX_get0_certificate(ctx) == nullptr || (own != nullptr && !IsStandIn(own))) return 1;
    ContextHooks* h = EnsureHooks(ctx);
    if (h == nullptr) return -1;
    h->longForm = callback;
    return callback ? ssl_install_public_only_key(ctx) : 1;
}

int ssl_install_public_only_key(SSL_CTX* ctx) {
    X509* cert = SSL_CTX_get0_certificate(ctx);
    EVP_PKEY* own = SSL_CTX_get0_privatekey(ctx);
    if (cert == nullptr) return -1;
    // Installing twice (an identity applied again) keeps the stand-in already there.
    if (own != nullptr) return IsStandIn(own) ? 1 : -1;
    ContextHooks* h = EnsureHooks(ctx);
    EVP_PKEY* pub = X509_get_pubkey(cert);
    if (h == nullptr || pub == nullptr) {
        EVP_PKEY_free(pub);
        return -1;
    }
    EVP_PKEY* key = nullptr;
    switch (EVP_PKEY_get_base_id(pub)) {
        case EVP_PKEY_RSA:
            key = RsaStandIn(pub, h);
            break;
        case EVP_PKEY_DSA:
            key = DsaStandIn(pub, h);
            break;
        default:
            break;
    }
    EVP_PKEY_free(pub);
    if (key == nullptr) return -1;
    const int ok = SSL_CTX_use_PrivateKey(ctx, key);
    EVP_PKEY_free(key);
    return ok == 1 ? 1 : -1;
}

void SSL_set_cert_verify_callback(SSL* s, SSL_verify_hook callback, void* arg) {
    if (ConnectionHooks* h = EnsureHooks(s)) {
        h->verify = callback;
        h->verifyArg = arg;
    }
}

void SSL_set_post_verify_callback(SSL* s, SSL_verify_hook callback, void* arg) {
    if (ConnectionHooks* h = EnsureHooks(s)) {
        h->postVerify = callback;
        h->postVerifyArg = arg;
    }
}

bool vzlibPrepareContext(SSL_CTX* ctx) {
    if (EnsureHooks(ctx) == nullptr) return false;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION) != 1)
        return false;
    // TLS 1.3 is never spoken, so its suites are not offered either.
    if (SSL_CTX_set_ciphersuites(ctx, "") != 1) return false;
    SSL_CTX_set_security_callback(ctx, vzlibSecurityCallback);
    // OpenSSL also checks the peer's chain at the security level's strength (an 80-bit key
    // fails at level 2): level 1 matches the 1024-bit keys the policy allows.
    SSL_CTX_set_security_level(ctx, 1);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyDispatcher, nullptr);
    SSL_CTX_set_msg_callback(ctx, RecordMessage);
    return true;
}

void vzlibHandshakeLog(SSL* s, const uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    ConnectionHooks* h = HooksOf(s);
    if (h == nullptr || h->log == nullptr) return;
    char* p = nullptr;
    const long n = BIO_get_mem_data(h->log, &p);
    *data = reinterpret_cast<const uint8_t*>(p);
    *length = n > 0 ? size_t(n) : 0;
}

void vzlibConnectionSetSignCallback(SSL* s, vzlibSignCallback callback, void* arg) {
    if (ConnectionHooks* h = EnsureHooks(s)) {
        h->sign = callback;
        h->signArg = arg;
    }
}

int vzlibLongFormSignAdapter(SSL* s, int type, int key_size, const unsigned char* digest,
                             unsigned int digest_length, const unsigned char* log, unsigned int log_length,
                             unsigned char* out, unsigned int capacity, unsigned int* out_length) {
    ConnectionHooks* h = HooksOf(s);
    if (h == nullptr || h->sign == nullptr) return -1;
    uint32_t produced = 0;
    const int rc =
        h->sign(h->signArg, type, key_size, digest, digest_length, log, log_length, out, capacity, &produced);
    *out_length = produced;
    return rc;
}

void vzlibSetFastMode(SSL_CTX* ctx, bool on) {
    if (ContextHooks* h = EnsureHooks(ctx)) h->fastMode = on;
}

void vzlibSetFastMode(SSL* s, bool on) {
    if (ConnectionHooks* h = EnsureHooks(s)) h->fastMode = on;
}

int vzlibSecurityCallback(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid, void* other, void*) {
    switch (op & ~SSL_SECOP_PEER) {
        case SSL_SECOP_VERSION:
            return nid >= TLS1_VERSION ? 1 : 0;
        case SSL_SECOP_TICKET:
            return 1;
        case SSL_SECOP_COMPRESSION:
            return 0;
        default:
            break;
    }
    // The DH key of an EAP-FAST server must be a well-known group with generator 2.
    if (op == SSL_SECOP_TMP_DH && s != nullptr && !vzlibFastDhAllowed(s, static_cast<const EVP_PKEY*>(other)))
        return 0;
    switch (op & SSL_SECOP_OTHER_TYPE) {
        case SSL_SECOP_OTHER_SIGALG:
            // TLS 1.0 signs its handshake over MD5-SHA1 (RSA) or SHA-1 (DSA).
            if (nid == NID_md5_sha1 || nid == NID_sha1) return 1;
            break;
        case SSL_SECOP_OTHER_CIPHER: {
            const auto* cipher = static_cast<const SSL_CIPHER*>(other);
            if (cipher != nullptr && SSL_CIPHER_get_auth_nid(cipher) == NID_auth_null && !FastMode(s, ctx))
                return 0;
            break;
        }
        default:
            break;
    }
    return bits >= kMinimumBits ? 1 : 0;
}
