#include "VzCertChain.h"

#include <cstring>

#include "VzCertRef.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertChain";
enum Line { kGetNumCerts = 52, kGetCert = 71, kGetCertHash = 101, kGetFactory = 130 };

constexpr HRESULT kOk = VZ_CERT_S_OK;
// The verification outcomes this back end names; any other number is an unknown one.
constexpr vzCertTrustMapping kTrustTable[] = {
    {0, "\nResult: X509_V_OK\n", 0, kOk},
    {2, "\nError: X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT\n", VZ_CERT_TRUST_UNTRUSTED_ROOT, kOk},
    {3, "\nError: X509_V_ERR_UNABLE_TO_GET_CRL\n", VZ_CERT_TRUST_REVOCATION_UNKNOWN, kOk},
    {4, "\nError: X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {5, "\nError: X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {6, "\nError: X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {7, "\nError: X509_V_ERR_CERT_SIGNATURE_FAILURE\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {8, "\nError: X509_V_ERR_CRL_SIGNATURE_FAILURE\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {9, "\nError: X509_V_ERR_CERT_NOT_YET_VALID\n", VZ_CERT_TRUST_NOT_YET_VALID, kOk},
    {10, "\nError: X509_V_ERR_CERT_HAS_EXPIRED\n", VZ_CERT_TRUST_EXPIRED, kOk},
    {13, "\nError: X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD\n", VZ_CERT_TRUST_NOT_YET_VALID, kOk},
    {14, "\nError: X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD\n", VZ_CERT_TRUST_EXPIRED, kOk},
    {15, "\nError: X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD\n", VZ_CERT_TRUST_REVOCATION_UNKNOWN, kOk},
    {16, "\nError: X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD\n", VZ_CERT_TRUST_REVOCATION_UNKNOWN, kOk},
    {17, "\nError: X509_V_ERR_OUT_OF_MEM\n", 0, VZ_CERT_E_FAIL},
    {18, "\nError: X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {19, "\nError: X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {20, "\nError: X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY\n", VZ_CERT_TRUST_UNTRUSTED_ROOT, kOk},
    {21, "\nError: X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {22, "\nError: X509_V_ERR_CERT_CHAIN_TOO_LONG\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {23, "\nError: X509_V_ERR_CERT_REVOKED\n", VZ_CERT_TRUST_REVOKED, kOk},
    {24, "\nError: X509_V_ERR_INVALID_CA\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {25, "\nError: X509_V_ERR_PATH_LENGTH_EXCEEDED\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {26, "\nError: X509_V_ERR_INVALID_PURPOSE\n", VZ_CERT_TRUST_NOT_VALID_FOR_USAGE, kOk},
    {27, "\nError: X509_V_ERR_CERT_UNTRUSTED\n", VZ_CERT_TRUST_UNTRUSTED_ROOT, kOk},
    {28, "\nError: X509_V_ERR_CERT_REJECTED\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {29, "\nError: X509_V_ERR_SUBJECT_ISSUER_MISMATCH\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {30, "\nError: X509_V_ERR_AKID_SKID_MISMATCH\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {31, "\nError: X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH\n", VZ_CERT_TRUST_NOT_SIGNATURE_VALID, kOk},
    {32, "\nError: X509_V_ERR_KEYUSAGE_NO_CERTSIGN\n", VZ_CERT_TRUST_NOT_VALID_FOR_USAGE, kOk},
    {50, "\nError: X509_V_ERR_APPLICATION_VERIFICATION\n", VZ_CERT_TRUST_NOT_VALID_FOR_USAGE, kOk},
};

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
