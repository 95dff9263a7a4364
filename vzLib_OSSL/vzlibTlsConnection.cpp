#include "vzlibTlsConnection.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "vzlibFailureMap.h"
#include "vzlibFast.h"
#include "vzlibIdentity.h"
#include "vzlibImp.h"
#include "vzlibSslHooks.h"

namespace {

std::atomic<bool> g_testTimeSet{false};
std::atomic<time_t> g_testTime{0};

int ConnectionIndex() {
    static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

constexpr size_t kChunk = 1024;

// The verdicts of the application's verification callbacks and what OpenSSL is told.
struct VerdictRow {
    int verdict;
    int x509_error;
};
constexpr VerdictRow kVerdicts[] = {
    {0, X509_V_OK},
    {1, X509_V_ERR_CERT_NOT_YET_VALID},
    {2, X509_V_ERR_CERT_HAS_EXPIRED},
    {3, X509_V_ERR_CERT_REVOKED},
    {4, X509_V_ERR_CERT_SIGNATURE_FAILURE},
    {5, X509_V_ERR_INVALID_PURPOSE},
    {6, X509_V_ERR_CERT_UNTRUSTED},
    {7, X509_V_ERR_UNABLE_TO_GET_CRL},
    {9, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT},
};

int VerdictToX509(int verdict) {
    for (const VerdictRow& r : kVerdicts)
        if (r.verdict == verdict) return r.x509_error;
    return X509_V_ERR_APPLICATION_VERIFICATION;
}

// DER of every certificate in the chain, and the blobs pointing into them.
struct Chain {
    std::vector<std::vector<uint8_t>> der;
    std::vector<vzlibCertBlob> blobs;
    void Add(X509* x) {
        unsigned char* p = nullptr;
        const int n = i2d_X509(x, &p);
        if (n <= 0) return;
        der.emplace_back(p, p + n);
        OPENSSL_free(p);
    }
    const vzlibCertBlob* Finish() {
        for (const auto& d : der) blobs.push_back({d.data(), uint32_t(d.size())});
        return blobs.data();
    }
};

int Decide(X509_STORE_CTX* store, int verdict) {
    const int err = VerdictToX509(verdict);
    X509_STORE_CTX_set_error(store, err);
    return err == X509_V_OK ? 1 : 0;
}

// The chain as the peer sent it.
int VerifyAdapter(X509_STORE_CTX* store, void* arg) {
    auto* c = static_cast<vzlibTlsConnection*>(arg);
    Chain chain;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.Add(sk_X509_value(sent, i));
    const vzlibCertBlob* blobs = chain.Finish();
    return Decide(store, c->m_pfnVerify(c->m_pVerifyArg, blobs, uint32_t(chain.blobs.size())));
}

// The first issuer the trust store holds for a sent certificate, onto the chain.
void AddStoreIssuer(X509_STORE_CTX* store, STACK_OF(X509) * sent, Chain& chain) {
    X509_STORE_CTX* look = X509_STORE_CTX_new();
    if (look == nullptr ||
        X509_STORE_CTX_init(look, X509_STORE_CTX_get0_store(store), nullptr, nullptr) != 1) {
        X509_STORE_CTX_free(look);
        return;
    }
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* issuer = nullptr;
        if (X509_STORE_CTX_get1_issuer(&issuer, look, sk_X509_value(sent, i)) == 1) {
            chain.Add(issuer);
            X509_free(issuer);
            break;
        }
    }
    X509_STORE_CTX_free(look);
}

// The peer's chain, followed by the issuer the trust store finds when none of the sent
// certificates is self-issued.
int PostVerifyAdapter(X509_STORE_CTX* store, void* arg) {
    auto* c = static_cast<vzlibTlsConnection*>(arg);
    Chain chain;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    bool self_issued = false;
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* x = sk_X509_value(sent, i);
        chain.Add(x);
        self_issued = self_issued || X509_check_issued(x, x) == X509_V_OK;
    }
    if (!self_issued) AddStoreIssuer(store, sent, chain);
    const vzlibCertBlob* blobs = chain.Finish();
    return Decide(store, c->m_pfnPostVerify(c->m_pPostVerifyArg, blobs, uint32_t(chain.blobs.size())));
}

int SignBridge(void* arg, int type, int key_size, const uint8_t* digest, uint32_t digest_length,
               const uint8_t* log, uint32_t log_length, uint8_t* out, uint32_t capacity,
               uint32_t* out_length) {
    auto* c = static_cast<vzlibTlsConnection*>(arg);
    const int rc = c->m_pfnSign ? c->m_pfnSign(c->m_pSignArg, type, key_size, digest, digest_length, log,
                                               log_length, out, capacity, out_length)
                                : -1;
    // OpenSSL answers a failed signature with internal_error; this system sends
    // handshake_failure.
    if (rc != 0) {
        c->m_nAlertFrom = SSL_AD_INTERNAL_ERROR;
        c->m_nAlertTo = SSL_AD_HANDSHAKE_FAILURE;
    }
    return rc;
}

void InfoCallback(const SSL* s, int where, int value) {
    if (!(where & SSL_CB_ALERT)) return;
    if (vzlibTlsConnection* c = vzlibTlsConnection::Of(s)) c->RecordAlert((where & SSL_CB_WRITE) != 0, value);
}

// Replaces the description of a plaintext fatal alert record in out.
void SwapAlert(std::vector<uint8_t>& out, uint8_t from, uint8_t to) {
    for (size_t i = 0; i + 7 <= out.size(); ++i) {
        if (out[i] == SSL3_RT_ALERT && out[i + 1] == 3 && out[i + 3] == 0 && out[i + 4] == 2 &&
            out[i + 5] == SSL3_AL_FATAL && out[i + 6] == from) {
            out[i + 6] = to;
            return;
        }
    }
}

}  // namespace

time_t vzlibNow() { return g_testTimeSet ? g_testTime.load() : time(nullptr); }

void vzlibTestSetTime(time_t now) {
    g_testTime = now;
    g_testTimeSet = true;
}

void vzlibTestReleaseTime() { g_testTimeSet = false; }

vzlibTlsConnection::vzlibTlsConnection(vzlibTlsContext* context, vzlibTlsSessionObserver* observer)
    : m_bServer(context->m_bServer != 0), m_pContext(context), m_pObserver(observer) {
    m_keyMaterial.SetSize(kKeyMaterial);
    std::memset(m_keyMaterial.GetData(), 0, kKeyMaterial);
}

vzlibTlsConnection::~vzlibTlsConnection() {
    if (m_pSsl != nullptr) {
        SSL_set_ex_data(m_pSsl, ConnectionIndex(), nullptr);
        // Marked as shut down, so that OpenSSL keeps the TLS session resumable.
        SSL_set_shutdown(m_pSsl, SSL_SENT_SHUTDOWN);
        SSL_free(m_pSsl);
    }
    BIO_free(m_pNetwork);
    EVP_PKEY_free(m_pDh);
}

vzlibTlsConnection* vzlibTlsConnection::Of(const SSL* s) {
    return s ? static_cast<vzlibTlsConnection*>(SSL_get_ex_data(s, ConnectionIndex())) : nullptr;
}

void vzlibTlsConnection::SetDh(EVP_PKEY* dh) {
    EVP_PKEY_free(m_pDh);
    m_pDh = dh;
    if (m_pSsl != nullptr && m_bServer && m_pDh != nullptr && EVP_PKEY_up_ref(m_pDh) == 1 &&
        SSL_set0_tmp_dh_pkey(m_pSsl, m_pDh) != 1)
        EVP_PKEY_free(m_pDh);
}

int vzlibTlsConnection::Open() {
    ERR_clear_error();
    m_pSsl = SSL_new(m_pContext->m_pCtx);
    if (m_pSsl == nullptr)
        return ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE ? vzlibErrNoMemory
                                                                             : vzlibErrConnection;
    SSL_set_ex_data(m_pSsl, ConnectionIndex(), this);
    BIO* inner = nullptr;
    if (BIO_new_bio_pair(&inner, 0, &m_pNetwork, 0) != 1) return vzlibErrNoMemory;
    SSL_set_bio(m_pSsl, inner, inner);
    // Resumption goes by session id, which is what the identity's cache keeps.
    SSL_set_options(m_pSsl, SSL_OP_NO_TICKET);
    SSL_set_info_callback(m_pSsl, InfoCallback);
    if (m_bServer) {
        SSL_set_accept_state(m_pSsl);
        EVP_PKEY* dh = m_pDh != nullptr ? m_pDh : m_pContext->m_pDh;
        if (dh != nullptr && EVP_PKEY_up_ref(dh) == 1 && SSL_set0_tmp_dh_pkey(m_pSsl, dh) != 1)
            EVP_PKEY_free(dh);
    } else {
        SSL_set_connect_state(m_pSsl);
        SSL_SESSION* cached = m_pContext->m_pSession;
        if (cached != nullptr &&
            uint64_t(vzlibNow() - m_pContext->m_tSession) < uint64_t(m_nResumptionLifetime))
            SSL_set_session(m_pSsl, cached);
    }
    InstallVerifyHooks();
    vzlibConnectionSetSignCallback(m_pSsl, SignBridge, this);
    if (m_pfnPacOpaque != nullptr) SSL_set_pac_opaque_callback(m_pSsl, m_pfnPacOpaque, m_pPacOpaqueArg);
    m_nState = kConnHandshake;
    return vzlibOk;
}

void vzlibTlsConnection::InstallVerifyHooks() {
    if (m_pSsl == nullptr) return;
    SSL_set_cert_verify_callback(m_pSsl, m_pfnVerify ? VerifyAdapter : nullptr, this);
    SSL_set_post_verify_callback(m_pSsl, m_pfnPostVerify ? PostVerifyAdapter : nullptr, this);
}

void vzlibTlsConnection::RecordAlert(bool written, int value) {
    if ((value >> 8) != SSL3_AL_FATAL || m_nFirstAlert != 0) return;
    int description = value & 0xFF;
    if (written && m_nAlertFrom != 0 && description == m_nAlertFrom) description = m_nAlertTo;
    // 0x2200: sent by the server side; 0x2100: sent by the client side.
    const bool by_server = written == m_bServer;
    m_nFirstAlert = (by_server ? 0x2200 : 0x2100) | description;
}

int vzlibTlsConnection::Classify(int rc) {
    m_nLastSslError = SSL_get_error(m_pSsl, rc);
    switch (m_nLastSslError) {
        case SSL_ERROR_SSL:
        case SSL_ERROR_SYSCALL:
            if (m_nFirstFailure == 0)
                m_nFirstFailure = m_nForcedFailure != 0
                                      ? m_nForcedFailure
                                      : vzlibMapFailure(ERR_peek_error(), SSL_get_verify_result(m_pSsl));
            ERR_clear_error();
            break;
        case SSL_ERROR_WANT_READ:
            return m_nLastSslError;
        case SSL_ERROR_WANT_WRITE:
            CollectOutput();
            return m_nLastSslError;
        default:
            ERR_clear_error();
            break;
    }
    return m_nLastSslError;
}

bool vzlibTlsConnection::CaptureKeys() {
    const SSL_SESSION* s = SSL_get_session(m_pSsl);
    uint8_t* k = m_keyMaterial.GetData();
    if (s == nullptr || SSL_SESSION_get_master_key(s, k, 48) != 48) return false;
    SSL_get_server_random(m_pSsl, k + 48, 32);
    SSL_get_client_random(m_pSsl, k + 80, 32);
    vzlibFastCaptureKeyBlockExtra(m_pSsl, k, k + 48, k + 80);
    return true;
}

int vzlibTlsConnection::Pump() {
    m_nLastSslError = 0;
    if (m_pSsl == nullptr) return vzlibFailure;
    for (;;) {
        if (m_nState == kConnHandshake) {
            const int rc = m_bServer ? SSL_accept(m_pSsl) : SSL_connect(m_pSsl);
            if (rc == 1) {
                m_nState = kConnData;
                if (!CaptureKeys()) return vzlibFailure;
                continue;
            }
            const int e = Classify(rc);
            if (e == SSL_ERROR_WANT_READ) return vzlibOk;
            if (e == SSL_ERROR_WANT_WRITE) continue;
            if (e == SSL_ERROR_SSL) {
                m_nState = kConnClosed;
                return vzlibOk;
            }
            return vzlibFailure;
        }
        if (m_nState == kConnData) {
            uint8_t buf[kChunk];
            int rc;
            while ((rc = SSL_read(m_pSsl, buf, sizeof buf)) > 0) m_pObserver->OnInnerData(buf, uint32_t(rc));
            dcfSecureZero(buf, sizeof buf);
            const int e = Classify(rc);
            if (e == SSL_ERROR_WANT_READ) return vzlibOk;
            if (e == SSL_ERROR_WANT_WRITE) continue;
            return vzlibFailure;
        }
        return vzlibFailure;
    }
}

void vzlibTlsConnection::CollectOutput() {
    if (m_pNetwork == nullptr) return;
    std::vector<uint8_t> out;
    uint8_t buf[kChunk];
    int n;
    while ((n = BIO_read(m_pNetwork, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    if (out.empty()) return;
    if (m_nAlertFrom != 0) SwapAlert(out, m_nAlertFrom, m_nAlertTo);
    m_pObserver->OnTlsOutput(out.data(), uint32_t(out.size()));
}

int vzlibTlsConnection::Input(const uint8_t* bytes, uint32_t length) {
    while (length != 0) {
        const int n = BIO_write(m_pNetwork, bytes, int(length));
        if (n > 0) {
            bytes += n;
            length -= uint32_t(n);
            continue;
        }
        // The pair is full: let the SSL read what is there, then go on.
        if (const int rc = Pump(); rc != vzlibOk) return rc;
        if (BIO_ctrl_get_write_guarantee(m_pNetwork) == 0) return vzlibFailure;
    }
    return vzlibOk;
}

int vzlibTlsConnection::WriteInner(const uint8_t* bytes, uint32_t length) {
    if (m_nState != kConnData) return vzlibFailure;
    if (length == 0) return vzlibOk;
    for (;;) {
        const int rc = SSL_write(m_pSsl, bytes, int(length));
        if (rc > 0) return vzlibOk;
        if (Classify(rc) != SSL_ERROR_WANT_WRITE) return vzlibFailure;
    }
}

// ---- resumption cache ----

int vzlibConnectionSave(vzlibTlsConnection* c, vzlibTlsContext* ctx) {
    if (c->m_nState != kConnData || ctx->m_bServer) return vzlibFailure;
    if (SSL_session_reused(c->m_pSsl)) return vzlibOk;
    SSL_SESSION* s = SSL_get1_session(c->m_pSsl);
    unsigned int id_length = 0;
    if (s != nullptr) SSL_SESSION_get_id(s, &id_length);
    if (s == nullptr || id_length == 0) {
        SSL_SESSION_free(s);
        return vzlibOk;
    }
    SSL_SESSION_free(ctx->m_pSession);
    ctx->m_pSession = s;
    ctx->m_tSession = vzlibNow();
    return vzlibOk;
}

int vzlibConnectionForget(vzlibTlsConnection* c, vzlibTlsContext* ctx) {
    if (ctx->m_bServer) return vzlibFailure;
    if (c->m_pSsl != nullptr && ctx->m_pSession != nullptr && SSL_get_session(c->m_pSsl) == ctx->m_pSession) {
        SSL_SESSION_free(ctx->m_pSession);
        ctx->m_pSession = nullptr;
    }
    return vzlibOk;
}

// The get-session callback of every server context.
SSL_SESSION* vzlibServerSessionLookup(SSL* s, const unsigned char* id, int length, int* copy) {
    *copy = 0;
    vzlibTlsConnection* c = vzlibTlsConnection::Of(s);
    vzlibSession* session = c ? c->m_pLookupSession : nullptr;
    if (session == nullptr || session->m_pfnLookup == nullptr) return nullptr;
    vzlibResumption* r = nullptr;
    const int rc = session->m_pfnLookup(session->m_pLookupArg, id, uint32_t(length), &r);
    SSL_SESSION* out = nullptr;
    if (rc == 0 && r != nullptr && r->m_bHolds && r->m_pSession != nullptr &&
        SSL_SESSION_up_ref(r->m_pSession) == 1)
        out = r->m_pSession;
    if (r != nullptr) r->Release();
    return out;
}
