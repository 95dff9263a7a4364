// Identity creation, its TLS context and Apply.
#include "vzlibIdentity.h"

#include <openssl/err.h>

#include <cstring>
#include <new>
#include <string>

#include "vzlibImp.h"
#include "vzlibSslHooks.h"
#include "vzlibSuites.h"

namespace {

int IdentitySignAdapter(int type, const unsigned char* data, unsigned int length, unsigned char* out,
                        unsigned int capacity, unsigned int* out_length, void* arg) {
    auto* ctx = static_cast<vzlibTlsContext*>(arg);
    if (ctx == nullptr || ctx->m_pfnSign == nullptr) return -1;
    return ctx->m_pfnSign(type, data, length, out, capacity, out_length, ctx->m_pSignArg);
}

// The code for an OpenSSL context that could not be made.
int ContextFailure() {
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) return vzlibErrNoMemory;
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_LIBRARY_HAS_NO_CIPHERS)
        return vzlibErrContextNoCiphers;
    return vzlibErrContext;
}

template <class T>
int CreateIdentity(vzlibCrypto* crypto, vzlibIdentity** out, bool server) {
    *out = nullptr;
    T* identity = new (std::nothrow) T(crypto);
    if (identity == nullptr) return vzlibErrNoMemory;
    const int rc = identity->m_context.Create(server, crypto->m_nSessionCacheMode);
    if (rc != vzlibOk) {
        identity->Release();
        return rc;
    }
    *out = identity;
    return vzlibOk;
}

}  // namespace

// ---- TLS context ----

vzlibTlsContext::~vzlibTlsContext() {
    SSL_SESSION_free(m_pSession);
    if (m_pCtx != nullptr) {
        SSL_CTX_set_sign_callback(m_pCtx, nullptr, nullptr);
        SSL_CTX_free(m_pCtx);
    }
    EVP_PKEY_free(m_pDh);
}

int vzlibTlsContext::Create(bool server, int cache_mode) {
    m_bServer = server ? 1 : 0;
    m_nCacheMode = cache_mode;
    ERR_clear_error();
    m_pCtx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (m_pCtx == nullptr || !vzlibPrepareContext(m_pCtx)) return ContextFailure();
    SSL_CTX_set_sign_callback(m_pCtx, nullptr, this);
    SSL_CTX_set_mode(m_pCtx, SSL_MODE_AUTO_RETRY);
    ApplySessionCache(true);
    SSL_CTX_sess_set_get_cb(m_pCtx, vzlibServerSessionLookup);
    return vzlibOk;
}

void vzlibTlsContext::ApplySessionCache(bool with_dh_option) {
    if (!m_bServer) {
        SSL_CTX_set_session_cache_mode(m_pCtx, SSL_SESS_CACHE_CLIENT);
        return;
    }
    SSL_CTX_set_session_cache_mode(m_pCtx, m_nCacheMode);
    if (m_nCacheMode & SSL_SESS_CACHE_SERVER) {
        static const unsigned char kIdContext[1] = {0};
        SSL_CTX_set_session_id_context(m_pCtx, kIdContext, sizeof kIdContext);
        SSL_CTX_sess_set_cache_size(m_pCtx,
                                    (m_nCacheMode & SSL_SESS_CACHE_NO_INTERNAL_LOOKUP) ? 1 : m_nCacheSize);
        SSL_CTX_set_timeout(m_pCtx, m_nSessionTimeout);
    }
    if (with_dh_option) SSL_CTX_set_options(m_pCtx, SSL_OP_SINGLE_DH_USE);
}

int vzlibPasswordCallback(char* buf, int size, int, void* userdata) {
    auto* ctx = static_cast<vzlibTlsContext*>(userdata);
    if (ctx == nullptr || buf == nullptr || size <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(ctx->m_password.GetSize(), uint32_t(size));
    if (n != 0) std::memcpy(buf, ctx->m_password.GetData(), n);
    return int(n);
}

// ---- identities ----

vzlibIdentity::~vzlibIdentity() = default;

vzlibIdentityClient::~vzlibIdentityClient() {
    m_password.Clear();
    m_userName.Empty();
}

int vzlibIdentityClient::SetResumptionLifetime(int seconds) {
    m_nResumptionLifetime = seconds;
    return vzlibOk;
}

int vzlibIdentityClient::SetUserName(const char* name) {
    m_userName = name;
    return vzlibOk;
}

int vzlibIdentityClient::SetPassword(const uint8_t* bytes, int length) {
    if (length < 0) length = bytes != nullptr ? int(std::strlen(reinterpret_cast<const char*>(bytes))) : 0;
    m_password.Assign(bytes, uint32_t(length));
    return vzlibOk;
}

int vzlibIdentity::ApplyContext() {
    vzlibCrypto* crypto = m_crypto;
    SSL_CTX* ctx = m_context.m_pCtx;
    const bool server = IsServer();
    // 1. An empty list takes the defaults of the first identity applied.
    if (crypto->m_suites.GetSize() == 0) vzlibDefaultSuites(server, crypto->m_suites);
    // 2. The cipher string.
    const std::string ciphers = vzlibCipherString(ctx, crypto->m_suites, server);
    if (ciphers.empty() || SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) return vzlibErrCipherList;
    // 3. The CA bundle.
    if (crypto->m_caPath.GetLength() != 0) {
        if (crypto->m_nCaFormat != vzlibFormatPem) return vzlibErrFormat;
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(ctx, crypto->m_caPath, nullptr) != 1) {
            const unsigned long e = ERR_peek_error();
            return ERR_SYSTEM_ERROR(e) || ERR_GET_REASON(e) == ERR_R_SYS_LIB ? vzlibErrFile : vzlibErrPemCert;
        }
    }
    // 4 and 5. Trusted certificate files, then certificates held in memory.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (vzlibCertFile* f = crypto->m_certFiles.GetHead(); f != nullptr; f = crypto->m_certFiles.GetNext(f)) {
        if (const int rc = vzlibAddTrustedFile(store, f->m_nFormat, f->m_path); rc != vzlibOk) return rc;
    }
    for (vzlibCert* c = crypto->m_certs.GetHead(); c != nullptr; c = crypto->m_certs.GetNext(c)) {
        if (const int rc =
                vzlibAddTrustedBytes(store, c->m_nFormat, c->m_data.GetData(), c->m_data.GetSize());
            rc != vzlibOk)
            return rc;
    }
    // 6. DH parameters of a server. With the empty-DH flag the server gets none: OpenSSL 3
    // refuses parameters with an empty prime.
    if (server &&
        (crypto->m_nEmptyDh || (crypto->m_dhPrime.GetSize() != 0 && crypto->m_dhGenerator.GetSize() != 0))) {
        EVP_PKEY_free(m_context.m_pDh);
        m_context.m_pDh = nullptr;
        if (!crypto->m_nEmptyDh) {
            m_context.m_pDh =
                vzlibDhFromBytes(crypto->m_dhPrime.GetData(), crypto->m_dhPrime.GetSize(),
                                 crypto->m_dhGenerator.GetData(), crypto->m_dhGenerator.GetSize());
            if (m_context.m_pDh == nullptr) return vzlibErrDhGenerate;
            EVP_PKEY_up_ref(m_context.m_pDh);
            if (SSL_CTX_set0_tmp_dh_pkey(ctx, m_context.m_pDh) != 1) {
                EVP_PKEY_free(m_context.m_pDh);
                return vzlibErrDhGenerate;
            }
        }
    }
    // 7. The signing hook.
    const int hooked = m_context.m_pfnSign != nullptr
                           ? SSL_CTX_set_sign_callback(ctx, IdentitySignAdapter, &m_context)
                           : SSL_CTX_set_sign_callback_ex(ctx, vzlibLongFormSignAdapter);
    return hooked == 1 ? vzlibOk : vzlibFailure;
}

// ---- flat entries ----

int vzlibCryptoCreateClientIdentity(vzlibCrypto* crypto, vzlibIdentity** out) {
    return CreateIdentity<vzlibIdentityClient>(crypto, out, false);
}

int vzlibCryptoCreateServerIdentity(vzlibCrypto* crypto, vzlibIdentity** out) {
    return CreateIdentity<vzlibIdentityServer>(crypto, out, true);
}

int vzlibIdentityAddRef(vzlibIdentity* identity) {
    identity->AddRef();
    return vzlibOk;
}

int vzlibIdentityRelease(vzlibIdentity* identity) {
    identity->Release();
    return vzlibOk;
}

int vzlibIdentitySetVerifyPeer(vzlibIdentity* identity, int flag) {
    int mode;
    if (identity->IsServer())
        mode = flag ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
    else
        mode = flag ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    SSL_CTX_set_verify(identity->m_context.m_pCtx, mode, nullptr);
    return vzlibOk;
}

int vzlibIdentitySetSignCallback(vzlibIdentity* identity, vzlibIdentitySignCallback callback, void* arg) {
    vzlibTlsContext& c = identity->m_context;
    c.m_pfnSign = callback;
    c.m_pSignArg = arg;
    if (c.m_pCtx == nullptr) return vzlibOk;
    const int rc = SSL_CTX_set_sign_callback(c.m_pCtx, callback ? IdentitySignAdapter : nullptr, &c);
    return rc == 1 ? vzlibOk : vzlibFailure;
}

int vzlibIdentitySetSessionCache(vzlibIdentity* identity, int mode, int timeout, int size) {
    vzlibTlsContext& c = identity->m_context;
    c.m_nCacheMode = mode;
    c.m_nSessionTimeout = timeout;
    c.m_nCacheSize = size;
    c.ApplySessionCache(false);
    return vzlibOk;
}

int vzlibIdentitySetUserName(vzlibIdentity* identity, const char* name) {
    return identity->SetUserName(name);
}

int vzlibIdentitySetPassword(vzlibIdentity* identity, const uint8_t* bytes, int length) {
    return identity->SetPassword(bytes, length);
}

int vzlibIdentitySetResumptionLifetime(vzlibIdentity* identity, int seconds) {
    return identity->SetResumptionLifetime(seconds);
}

int vzlibIdentityApply(vzlibIdentity* identity) { return identity->Apply(); }

int vzlibIdentityApplyServer(vzlibIdentity* identity) { return identity->ApplyServer(); }
