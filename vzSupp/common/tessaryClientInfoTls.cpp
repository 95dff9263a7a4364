// The client information's TLS side: the server-chain verdict and the signature the TLS
// engine asks for during a handshake, and the key password the certificate library asks for
// when it opens a stored private key.
#include <cstring>

#include "dcf/dcfException.h"
#include "encodings/dcfUtf.h"
#include "pinc/pincUnicodeString.h"
#include "tessaryClientInfo.h"
#include "vzCertUtility.h"

namespace {

// The handshake's signature algorithms and the certificate library's transform for each.
struct SignTransform {
    int algorithm;
    int32_t transform;
};
constexpr SignTransform kSignTransforms[] = {
    {114, 0},  // MD5+SHA-1 digest pair, RSA signature
    {116, 1},  // SHA-1 digest, DSA signature
};

const SignTransform* FindTransform(int algorithm) {
    for (const SignTransform& t : kSignTransforms)
        if (t.algorithm == algorithm) return &t;
    return nullptr;
}

// The engine's method name of each TLS-based EAP type.
struct TlsMethodName {
    uint32_t type;
    const char* name;
};
constexpr TlsMethodName kTlsMethodNames[] = {{13, "tls"}, {21, "ttls"}, {25, "peap"}, {43, "fast"}};

const char* TlsMethodNameOf(uint32_t type) {
    for (const TlsMethodName& m : kTlsMethodNames)
        if (m.type == type) return m.name;
    return nullptr;
}

// The fixed configuration of a client session, in order, each step required.
bool ConfigureSession(vzlibSession* session, uint32_t type, int32_t lifetime, tessaryClientInfo* info) {
    const char* name = TlsMethodNameOf(type);
    return name != nullptr && vzlibSessionAllowEapType(session, name) == vzlibOk &&
           vzlibSessionSetVersionRange(session, 0, 1) == vzlibOk &&
           vzlibSessionSetMaxMessageSize(session, 0x10000) == vzlibOk &&
           vzlibSessionSetResumptionLifetime(session, lifetime) == vzlibOk &&
           vzlibSessionSetSignCallback(session, &tessaryClientInfo::SignCallback, info) == vzlibOk &&
           vzlibSessionStart(session) == vzlibOk &&
           // The verdict callback goes on after the start, on the started connection.
           vzlibSessionSetVerifyCallback(session, &tessaryClientInfo::VerifyCallback, info) == vzlibOk;
}

// A fixed buffer that is zeroed when it goes.
template <class T, size_t N>
struct WipedBuffer {
    T data[N] = {};
    ~WipedBuffer() { dcfSecureZero(data, sizeof data); }
};

}  // namespace

tessaryEapStatus tessaryClientInfo::CreateTlsSession(uint32_t type, bool withCertificate,
                                                     vzlibSession** session) {
    *session = nullptr;
    if (m_identity == nullptr) return TESSARY_EAP_NO_CREDENTIALS;
    const int32_t status = m_identity->GetCryptoIdentityStatus(withCertificate);
    if (status != 0) return tessaryEapStatus(status);
    vzlibIdentity* identity = m_identity->GetTlsIdentity(withCertificate);
    if (identity == nullptr) return TESSARY_EAP_NO_CREDENTIALS;
    vzlibSession* created = nullptr;
    if (vzlibIdentityCreateSession(identity, &created) != vzlibOk || created == nullptr)
        return TESSARY_EAP_NO_CREDENTIALS;
    if (!ConfigureSession(created, type, m_nResumptionLifetime, this)) {
        vzlibSessionRelease(created);
        return TESSARY_EAP_NO_CREDENTIALS;
    }
    *session = created;
    return 0;
}

int tessaryClientInfo::VerifyCallback(void* arg, const vzlibCertBlob* chain, uint32_t count) {
    return static_cast<tessaryClientInfo*>(arg)->m_pObserver->VerifyServerCertificate(chain, count);
}

int tessaryClientInfo::SignCallback(void* arg, int algorithm, int keySize, const uint8_t* digest,
                                    uint32_t digestLength, const uint8_t* handshake, uint32_t handshakeLength,
                                    uint8_t* out, uint32_t capacity, uint32_t* outLength) {
    *outLength = 0;
    tessaryClientInfo* self = static_cast<tessaryClientInfo*>(arg);
    if (self->m_identity == nullptr) return -1;
    tessaryCryptoIdentity* crypto = self->m_identity->GetCryptoIdentity(true);
    if (crypto == nullptr || crypto->GetThumbprint() == nullptr) return -1;

    if (!self->m_pObserver->PrivateKeyOperation(algorithm, keySize, crypto->GetThumbprint(), digest,
                                                digestLength, handshake, handshakeLength, out, capacity,
                                                outLength))
        return -1;
    if (*outLength != 0) {
        // A host that claims more than the buffer holds has not signed anything usable.
        if (*outLength > capacity) {
            *outLength = 0;
            return -1;
        }
        return 0;
    }

    // The host left it to the certificate library, which gets the digest only.
    IVzCert* certificate = crypto->GetCertificate();
    const SignTransform* t = FindTransform(algorithm);
    if (certificate == nullptr || t == nullptr) return -1;
    try {
        const dcfComClient<IVzCert> cert(certificate);
        if (vzCertUtility::ApplyTransformEx(cert, t->transform, digest, digestLength, out, capacity, self,
                                            outLength))
            return 0;
    } catch (dcfException&) {
        // The library's refusal: the handshake fails below.
    }
    *outLength = 0;
    return -1;
}

HRESULT tessaryClientInfo::GetPrivateKeyPassword(IVzCert* cert, BSTR* password) {
    if (password == nullptr) return DCF_E_POINTER;
    if (cert == nullptr) return DCF_E_INVALIDARG;
    *password = nullptr;

    dcfPrimitiveArray<byte> thumbprint;
    vzCertUtility::get_Hash(dcfComClient<IVzCert>(cert), thumbprint);  // a failure throws to the library
    if (thumbprint.GetSize() != 20) return DCF_S_OK;

    WipedBuffer<char, kKeyPasswordBufferSize> text;
    if (!m_pObserver->QueryKeyPassword(thumbprint.GetData(), text.data, kKeyPasswordBufferSize))
        return DCF_S_OK;
    text.data[kKeyPasswordBufferSize - 1] = 0;  // the host need not terminate it
    WipedBuffer<wchar, kKeyPasswordBufferSize> wide;
    size_t written = 0, consumed = 0;
    dcfUtf8ToUtf16(wide.data, kKeyPasswordBufferSize, &written, text.data, -1, &consumed);
    *password = SysAllocStringLen(wide.data, written != 0 ? uint32_t(written - 1) : 0);
    return DCF_S_OK;
}

HRESULT tessaryClientInfo::WipeSecret(void*, uint32_t length, void* buffer) {
    if (buffer == nullptr) return DCF_E_POINTER;
    if (length != 0) dcfSecureZero(buffer, length);
    return DCF_S_OK;
}
