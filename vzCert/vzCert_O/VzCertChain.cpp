#include "VzCertChain.h"

#include <openssl/x509_vfy.h>

#include <cstring>

#include "VzCertRef.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertChain";
enum Line { kGetNumCerts = 52, kGetCert = 71, kGetCertHash = 101, kGetFactory = 130 };

constexpr HRESULT kOk = VZ_CERT_S_OK;
// A row per verification outcome, by OpenSSL's symbolic name: the numbers behind the names
// change between OpenSSL versions (X509_V_ERR_INVALID_CA was 24 before 3.0, where 24 is
// X509_V_ERR_NO_ISSUER_PUBLIC_KEY), so each row means what the linked OpenSSL means by it.
// A name the linked OpenSSL lacks has no row. Any number without a row is an unknown one.
#define VZ_CERT_TRUST_ROW(name, trust) \
    { name, "\nError: " #name "\n", trust, kOk }
constexpr vzCertTrustMapping kTrustTable[] = {
    {X509_V_OK, "\nResult: X509_V_OK\n", 0, kOk},
#ifdef X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, VZ_CERT_TRUST_UNTRUSTED_ROOT),
#endif
#ifdef X509_V_ERR_UNABLE_TO_GET_CRL
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_GET_CRL, VZ_CERT_TRUST_REVOCATION_UNKNOWN),
#endif
#ifdef X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_CERT_SIGNATURE_FAILURE
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_SIGNATURE_FAILURE, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_CRL_SIGNATURE_FAILURE
    VZ_CERT_TRUST_ROW(X509_V_ERR_CRL_SIGNATURE_FAILURE, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_CERT_NOT_YET_VALID
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_NOT_YET_VALID, VZ_CERT_TRUST_NOT_YET_VALID),
#endif
#ifdef X509_V_ERR_CERT_HAS_EXPIRED
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_HAS_EXPIRED, VZ_CERT_TRUST_EXPIRED),
#endif
#ifdef X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD
    VZ_CERT_TRUST_ROW(X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, VZ_CERT_TRUST_NOT_YET_VALID),
#endif
#ifdef X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD
    VZ_CERT_TRUST_ROW(X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, VZ_CERT_TRUST_EXPIRED),
#endif
#ifdef X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD
    VZ_CERT_TRUST_ROW(X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, VZ_CERT_TRUST_REVOCATION_UNKNOWN),
#endif
#ifdef X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD
    VZ_CERT_TRUST_ROW(X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, VZ_CERT_TRUST_REVOCATION_UNKNOWN),
#endif
#ifdef X509_V_ERR_OUT_OF_MEM
    {X509_V_ERR_OUT_OF_MEM, "\nError: X509_V_ERR_OUT_OF_MEM\n", 0, VZ_CERT_E_FAIL},
#endif
#ifdef X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    VZ_CERT_TRUST_ROW(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    VZ_CERT_TRUST_ROW(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, VZ_CERT_TRUST_UNTRUSTED_ROOT),
#endif
#ifdef X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    VZ_CERT_TRUST_ROW(X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_CERT_CHAIN_TOO_LONG
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_CHAIN_TOO_LONG, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_CERT_REVOKED
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_REVOKED, VZ_CERT_TRUST_REVOKED),
#endif
#ifdef X509_V_ERR_INVALID_CA
    VZ_CERT_TRUST_ROW(X509_V_ERR_INVALID_CA, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_PATH_LENGTH_EXCEEDED
    VZ_CERT_TRUST_ROW(X509_V_ERR_PATH_LENGTH_EXCEEDED, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_INVALID_PURPOSE
    VZ_CERT_TRUST_ROW(X509_V_ERR_INVALID_PURPOSE, VZ_CERT_TRUST_NOT_VALID_FOR_USAGE),
#endif
#ifdef X509_V_ERR_CERT_UNTRUSTED
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_UNTRUSTED, VZ_CERT_TRUST_UNTRUSTED_ROOT),
#endif
#ifdef X509_V_ERR_CERT_REJECTED
    VZ_CERT_TRUST_ROW(X509_V_ERR_CERT_REJECTED, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_SUBJECT_ISSUER_MISMATCH
    VZ_CERT_TRUST_ROW(X509_V_ERR_SUBJECT_ISSUER_MISMATCH, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_AKID_SKID_MISMATCH
    VZ_CERT_TRUST_ROW(X509_V_ERR_AKID_SKID_MISMATCH, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH
    VZ_CERT_TRUST_ROW(X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH, VZ_CERT_TRUST_NOT_SIGNATURE_VALID),
#endif
#ifdef X509_V_ERR_KEYUSAGE_NO_CERTSIGN
    VZ_CERT_TRUST_ROW(X509_V_ERR_KEYUSAGE_NO_CERTSIGN, VZ_CERT_TRUST_NOT_VALID_FOR_USAGE),
#endif
#ifdef X509_V_ERR_APPLICATION_VERIFICATION
    VZ_CERT_TRUST_ROW(X509_V_ERR_APPLICATION_VERIFICATION, VZ_CERT_TRUST_NOT_VALID_FOR_USAGE),
#endif
};
#undef VZ_CERT_TRUST_ROW

}  // namespace

vzCertTrustMapping vzCertTrustOf(int error) {
    for (const vzCertTrustMapping& m : kTrustTable)
        if (m.error == error) return m;
    return {error, nullptr, VZ_CERT_TRUST_REVOCATION_UNKNOWN, VZ_CERT_S_FALSE};
}

// The factory goes first, then the verification context with its chain (the base).
vzCertChainImpl::~vzCertChainImpl() { m_pFactory = nullptr; }

STACK_OF(X509) * vzCertChainImpl::Chain() const {
    return Get() != nullptr ? X509_STORE_CTX_get0_chain(Get()) : nullptr;
}

HRESULT CVzCertChain::get_NumCerts(int32_t* count) {
    if (count == nullptr || Get() == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetNumCerts, [&] {
        STACK_OF(X509)* chain = Chain();
        *count = chain != nullptr ? sk_X509_num(chain) : 0;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertChain::get_Cert(int32_t position, IVzCert** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kFile, kGetCert, [&]() -> HRESULT {
        STACK_OF(X509)* chain = Chain();
        if (chain == nullptr || position < 0 || position >= sk_X509_num(chain)) return VZ_CERT_S_FALSE;
        dcfComPtr<CComObject<CVzCertRef>> cert;
        dcfCreateInstance(&cert);
        cert->SetOwner(static_cast<vzCertChainImpl*>(this));
        cert->Borrow(sk_X509_value(chain, position));
        *out = cert->Interface();
        cert.Detach();
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertChain::get_CertHash(int32_t position, byte* buffer, uint32_t size, uint32_t* needed) {
    if (buffer == nullptr || needed == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    return vzCertBoundary(kFile, kGetCertHash, [&] {
        STACK_OF(X509)* chain = Chain();
        if (chain == nullptr || position < 0 || position >= sk_X509_num(chain)) {
            std::memset(buffer, 0, size);
            return VZ_CERT_S_FALSE;
        }
        dcfPrimitiveArray<byte> hash;
        vzOpenSslCertContext::Thumbprint(sk_X509_value(chain, position), hash);
        if (hash.GetSize() <= size && hash.GetSize() != 0)
            std::memcpy(buffer, hash.GetData(), hash.GetSize());
        *needed = hash.GetSize();
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertChain::get_Factory(IUnknown** factory) {
    if (factory == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetFactory, [&] {
        IUnknown* f = m_pFactory;
        if (f != nullptr) f->AddRef();
        *factory = f;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertChain::get_Trust(VZ_CERT_TRUST* trust) {
    if (trust == nullptr) return VZ_CERT_E_POINTER;
    if (Get() == nullptr || Chain() == nullptr) {
        *trust = VZ_CERT_TRUST_UNTRUSTED_ROOT;
        return VZ_CERT_S_OK;
    }
    const vzCertTrustMapping m = vzCertTrustOf(X509_STORE_CTX_get_error(Get()));
    if (m.text != nullptr) vzCertPrint("%s", m.text);
    if (m.result != VZ_CERT_E_FAIL) *trust = m.trust;
    return m.result;
}

HRESULT CVzCertChain::get_Reserved(int32_t, void** value) {
    return value == nullptr ? VZ_CERT_E_POINTER : VZ_CERT_E_NOTIMPL;
}

HRESULT CVzCertChain::View(void*, void*) {
    if (m_pFactory == nullptr) {
        vzCertPrint("Error: invoked on IVzCertChain::View() on chain without factory pointer\n");
        return VZ_CERT_S_FALSE;
    }
    return VZ_CERT_E_NOTIMPL;
}
