#include "VzCertChainValidation.h"

#include <openssl/x509v3.h>

#include <ctime>

#include "VzCertChain.h"
#include "VzCertChainEngine.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertChainValidation";
enum Line { kSetEndCert = 47, kAddCert = 68, kCreateChain = 92, kGetFactory = 111 };

struct UsagePurpose {
    int32_t usage;
    int purpose;
};
constexpr UsagePurpose kPurposes[] = {
    {VZ_CERT_USAGE_SERVER, X509_PURPOSE_SSL_SERVER},
    {VZ_CERT_USAGE_CLIENT, X509_PURPOSE_SSL_CLIENT},
    {VZ_CERT_USAGE_ANY, X509_PURPOSE_ANY},
};

}  // namespace

// Extra stack, engine, end certificate: the members' reverse order.
vzCertChainValidationImpl::~vzCertChainValidationImpl() {
    FreeExtraCertStack();
    m_pEngine = nullptr;
}

void vzCertChainValidationImpl::SetEngine(vzCertChainEngineImpl* engine) {
    m_pEngine = static_cast<IUnknown*>(engine);
    m_pEngineImpl = engine;
}

bool vzCertChainValidationImpl::CreateExtraCertStack() {
    FreeExtraCertStack();
    m_pExtraCerts = sk_X509_new_null();
    return m_pExtraCerts != nullptr;
}

void vzCertChainValidationImpl::FreeExtraCertStack() {
    if (m_pExtraCerts != nullptr) sk_X509_pop_free(m_pExtraCerts, X509_free);
    m_pExtraCerts = nullptr;
}

bool vzCertChainValidationImpl::AddCert(const byte* der, uint32_t length) {
    if (m_pExtraCerts == nullptr) return false;
    vzOpenSslCertContext cert;
    if (!cert.LoadDer(der, length)) return false;
    if (sk_X509_push(m_pExtraCerts, cert.Get()) <= 0) return false;
    cert.Detach();
    return true;
}

bool vzCertChainValidationImpl::CullSelfSignedCerts(vzOpenSslCertStackContext& culled) {
    if (culled.Get() == nullptr && !culled.CreateEmpty()) {
        vzCertPrint("failed to create certificate stack\n");
        return false;
    }
    const int n = m_pExtraCerts != nullptr ? sk_X509_num(m_pExtraCerts) : 0;
    for (int i = 0; i < n; ++i) {
        X509* x = sk_X509_value(m_pExtraCerts, i);
        if (x == nullptr) {
            vzCertPrint("error retrieving certificate from stack\n");
            return false;
        }
        if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0) {
            vzCertPrint("skipping self-signed cert in chain\n");
            continue;
        }
        X509* copy = X509_dup(x);
        const int before = sk_X509_num(culled.Get());
        if (copy == nullptr || sk_X509_push(culled.Get(), copy) != before + 1) {
            vzCertPrint("failed to add certificate to new stack\n");
            X509_free(copy);
            return false;
        }
    }
    return true;
}

bool vzCertChainValidationImpl::DoCreateChain(int32_t usage, IVzCertChain** out) {
    int purpose = -1;
    for (const UsagePurpose& p : kPurposes)
        if (p.usage == usage) purpose = p.purpose;
    if (purpose < 0) return false;
    vzOpenSslChainContext context;
    if (!context.Create()) return false;
    const time_t now = time(nullptr);
    X509_STORE* trust = m_pEngineImpl != nullptr ? m_pEngineImpl->TrustSet() : nullptr;
    if (trust == nullptr) return false;
    vzOpenSslCertStackContext culled;
    if (!CullSelfSignedCerts(culled)) {
        vzCertPrint("failed to cull self signed certs from extra cert stack during certificate validation\n");
        return false;
    }
    X509_STORE_CTX_init(context.Get(), trust, m_EndCert.Get(), culled.Get());
    X509_STORE_CTX_set_time(context.Get(), 0, now);
    if (X509_STORE_CTX_purpose_inherit(context.Get(), purpose, 0, 0) == 0) {
        vzCertPrint("X509_STORE_CTX_purpose_inherit failed to set chain validation purpose\n");
        return false;
    }
    const int verified = X509_verify_cert(context.Get());
    dcfComPtr<CComObject<CVzCertChain>> chain;
    dcfCreateInstance(&chain);
    chain->SetFactory(this);
    vzCertPrint("vzCertChainValidationImpl::DoCreateChain: return from X509_verify_cert is %d\n", verified);
    chain->Attach(context.Detach());
    *out = static_cast<IVzCertChain*>(chain.Detach());
    return true;
}

HRESULT CVzCertChainValidation::SetEndCert(const byte* der, uint32_t length, int16_t* accepted) {
    if (accepted == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kSetEndCert, [&] {
        const bool ok = vzCertChainValidationImpl::SetEndCert(der, length);
        *accepted = ok ? VZ_CERT_TRUE : VZ_CERT_FALSE;
        return ok ? VZ_CERT_S_OK : VZ_CERT_S_FALSE;
    });
}

HRESULT CVzCertChainValidation::AddCert(const byte* der, uint32_t length, int16_t* accepted) {
    if (accepted == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kAddCert, [&] {
        const bool ok = vzCertChainValidationImpl::AddCert(der, length);
        *accepted = ok ? VZ_CERT_TRUE : VZ_CERT_FALSE;
        return ok ? VZ_CERT_S_OK : VZ_CERT_S_FALSE;
    });
}

HRESULT CVzCertChainValidation::CreateChain(int32_t usage, IVzCertChain** chain) {
    if (chain == nullptr) return VZ_CERT_E_POINTER;
    *chain = nullptr;
    return vzCertBoundary(kFile, kCreateChain,
                          [&] { return DoCreateChain(usage, chain) ? VZ_CERT_S_OK : VZ_CERT_S_FALSE; });
}

HRESULT CVzCertChainValidation::get_Factory(IUnknown** engine) {
    if (engine == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetFactory, [&] {
        IUnknown* e = m_pEngine;
        if (e != nullptr) e->AddRef();
        *engine = e;
        return VZ_CERT_S_OK;
    });
}
