// The toolkit's entries for the library, contexts, identities, certificate lists, the
// default callback and reference counting. A handle is the address of the object's counted
// base, so one pair of reference entries serves every kind of object.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/dcfSHA1.h"
#include "dcf/dcfException.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "tessarySuppCertList.h"
#include "tessarySuppContext.h"
#include "tessarySuppIdentity.h"
#include "vzlib.h"
#include "vzstk.h"
#include "vzstk_guard.h"
#include "wlan_platform.h"

namespace {

VZSTK_HANDLE HandleOf(dcfRefCount* object) { return object; }

// The outer type selects one of the identity's type sets.
bool KnownOuterType(int32_t outerType) {
    return outerType == tessarySuppIdentity::kOuterTypes || outerType == tessarySuppIdentity::kTtlsTypes ||
           outerType == tessarySuppIdentity::kPeapTypes || outerType == tessarySuppIdentity::kFastTypes;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct OpensslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

}  // namespace

extern "C" {

uint32_t VZSTK_Initialize(void) {
    return vzstkGuarded([] {
        if (vzlibInitialize() != 0) return VZSTK_STATUS_REFUSED;
        uint8_t seed[32];
        dcfGetRandomBytes(seed, sizeof seed);
        const int seeded = vzlibSeedRandom(seed, sizeof seed);
        dcfSecureZero(seed, sizeof seed);
        return seeded != 0 ? VZSTK_STATUS_REFUSED : VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_Cleanup(void) {
    return vzstkGuarded([] {
        vzlibCleanup();
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CONTEXT_Create(VZSTK_HANDLE* context) {
    *context = nullptr;
    return vzstkGuarded([&] {
        *context = HandleOf(tessarySuppContext::Create());
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CONTEXT_SetCipherSuites(VZSTK_HANDLE context, const int32_t* suites, uint32_t count) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppContext>(context)->SetCipherSuites(suites, suites != nullptr ? count : 0);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CONTEXT_SetSessionCacheMode(VZSTK_HANDLE context, int32_t mode) {
    vzstkObjectOf<tessarySuppContext>(context)->SetSessionCacheMode(mode);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_CONTEXT_InitializeCrypto(VZSTK_HANDLE context) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppContext>(context)->InitializeCrypto();
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_Create(VZSTK_HANDLE context, VZSTK_HANDLE* identity) {
    *identity = nullptr;
    return vzstkGuarded([&] {
        tessarySuppIdentity* created = nullptr;
        tessarySuppIdentity::Create(vzstkObjectOf<tessarySuppContext>(context), &created);
        *identity = HandleOf(created);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetUserName(VZSTK_HANDLE identity, const char* text) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetUserName(text);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetDomain(VZSTK_HANDLE identity, const char* text) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetDomain(text);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetPassword(VZSTK_HANDLE identity, const char* text) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetPassword(
            text != nullptr ? tessarySuppIdentity::kPassword : tessarySuppIdentity::kNoPassword, text);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetAnonymousIdentity(VZSTK_HANDLE identity, const char* text) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetAnonymousIdentity(text);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetOuterIdentity(VZSTK_HANDLE identity, const char* text) {
    return VZSTK_IDENTITY_SetAnonymousIdentity(identity, text);
}

uint32_t VZSTK_IDENTITY_SetTtlsInnerAuthentication(VZSTK_HANDLE identity, int32_t value) {
    vzstkObjectOf<tessarySuppIdentity>(identity)->SetTtlsInnerAuthentication(value);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_IDENTITY_SetEapTypes(VZSTK_HANDLE identity, int32_t outerType, const int32_t* types,
                                    uint32_t count) {
    if (!KnownOuterType(outerType)) return VZSTK_STATUS_REFUSED;
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetEapTypes(outerType, types,
                                                                  types != nullptr ? count : 0);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetOuterEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count) {
    return VZSTK_IDENTITY_SetEapTypes(identity, tessarySuppIdentity::kOuterTypes, types, count);
}

uint32_t VZSTK_IDENTITY_SetTtlsEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count) {
    return VZSTK_IDENTITY_SetEapTypes(identity, tessarySuppIdentity::kTtlsTypes, types, count);
}

uint32_t VZSTK_IDENTITY_SetPeapEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count) {
    return VZSTK_IDENTITY_SetEapTypes(identity, tessarySuppIdentity::kPeapTypes, types, count);
}

uint32_t VZSTK_IDENTITY_SetEapTypeFlag(VZSTK_HANDLE identity, int32_t outerType, int32_t flag) {
    if (!KnownOuterType(outerType)) return VZSTK_STATUS_REFUSED;
    vzstkObjectOf<tessarySuppIdentity>(identity)->SetEapTypeFlag(outerType, flag == 0);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_IDENTITY_SetPeapEapTypeFlag(VZSTK_HANDLE identity, int32_t flag) {
    // The byte (flag XOR 1) is what the set keeps: any nonzero value sets it.
    vzstkObjectOf<tessarySuppIdentity>(identity)->SetEapTypeFlag(tessarySuppIdentity::kPeapTypes,
                                                                 uint8_t(flag ^ 1) != 0);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_IDENTITY_SetClientCertificate(VZSTK_HANDLE identity, const char* certificateFile,
                                             const char* privateKeyFile) {
    if (certificateFile == nullptr) return VZSTK_STATUS_SUCCESS;
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->SetClientCertificate(
            tessarySuppContext::kCurrentUserStore, certificateFile, privateKeyFile);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_IDENTITY_SetCertificateList(VZSTK_HANDLE identity, VZSTK_HANDLE list) {
    vzstkObjectOf<tessarySuppIdentity>(identity)->SetCertificateList(
        list != nullptr ? vzstkObjectOf<tessarySuppCertList>(list) : nullptr);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_IDENTITY_Finalize(VZSTK_HANDLE identity) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppIdentity>(identity)->Finalize();
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CERTLIST_Create(VZSTK_HANDLE context, VZSTK_HANDLE* list) {
    *list = nullptr;
    return vzstkGuarded([&] {
        *list = HandleOf(tessarySuppCertList::Create(
            context != nullptr ? vzstkObjectOf<tessarySuppContext>(context) : nullptr));
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CERTLIST_AddCertificate(VZSTK_HANDLE list, const uint8_t* der, uint32_t length) {
    return vzstkGuarded([&] {
        vzstkObjectOf<tessarySuppCertList>(list)->AddCertBytes(der, der != nullptr ? length : 0);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CERTLIST_Evaluate(VZSTK_HANDLE list, VZSTK_HANDLE* chain, int32_t* result) {
    *chain = nullptr;
    return vzstkGuarded([&] {
        tessarySuppCertList* built = nullptr;
        *result = vzstkObjectOf<tessarySuppCertList>(list)->EvaluateChain(&built);
        *chain = built != nullptr ? HandleOf(built) : nullptr;
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_CERTLIST_GetCount(VZSTK_HANDLE list, uint32_t* count) {
    *count = vzstkObjectOf<tessarySuppCertList>(list)->GetNumCerts();
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_CERTLIST_GetCertificate(VZSTK_HANDLE list, uint32_t index, VZSTK_HANDLE* certificate) {
    tessarySuppCert* entry = nullptr;
    vzstkObjectOf<tessarySuppCertList>(list)->GetCert(index, &entry);
    *certificate = entry != nullptr ? HandleOf(entry) : nullptr;
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_CERT_GetEncoded(VZSTK_HANDLE certificate, VZSTK_BUFFER* encoded) {
    const auto& bytes = vzstkObjectOf<tessarySuppCert>(certificate)->GetBytes();
    return VZSTK_SetBuffer(encoded, bytes.GetData(), bytes.GetSize());
}

uint32_t VZSTK_CERT_GetThumbprint(VZSTK_HANDLE certificate, uint8_t thumbprint[20]) {
    const auto& bytes = vzstkObjectOf<tessarySuppCert>(certificate)->GetBytes();
    dcfSHA1::Digest(thumbprint, bytes.GetData(), bytes.GetSize());
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_GetCertificateCommonName(VZSTK_HANDLE, const char* fileName, char buffer[256]) {
    return vzstkGuarded([&]() -> uint32_t {
        const size_t n = std::strlen(fileName);
        if (n < 4 || std::strcmp(fileName + n - 4, ".cer") != 0) {
            std::printf("Invalid cert name %s\n", fileName);
            return 0;
        }
        bool not_regular = false;
        std::unique_ptr<FILE, FileCloser> file(wlan_fopen_regular(fileName, &not_regular));
        if (!file) {
            if (not_regular)
                std::printf("'%s' is not a regular file, skipped\n", fileName);
            else
                std::printf("failed to open '%s' with error '%s'\n", fileName, std::strerror(errno));
            return 0;
        }
        std::unique_ptr<X509, X509Free> cert(d2i_X509_fp(file.get(), nullptr));
        if (!cert) {
            std::printf("failed to get common name\n");
            return 0;
        }
        X509_NAME* subject = X509_get_subject_name(cert.get());
        const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
        if (index < 0) {
            std::printf("No common name\n");
            return 0;
        }
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
        if (entry == nullptr) {
            std::printf("failed to get entry for common name\n");
            return 0;
        }
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        if (data == nullptr) {
            std::printf("failed to get entry data for common name\n");
            return 0;
        }
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        std::unique_ptr<unsigned char, OpensslFree> owned(utf8);
        // A cut name would be a wrong user name: a name that does not fit is refused.
        if (length < 0 || length >= 256 || std::memchr(utf8, 0, size_t(length)) != nullptr) {
            std::printf("failed to get common name\n");
            return 0;
        }
        std::memcpy(buffer, utf8, size_t(length));
        buffer[length] = '\0';
        std::printf("Common name is %s\n", buffer);
        return 1;
    });
}

uint32_t VZSTK_DefaultCallback(VZSTK_CALLBACK* record) {
    if (record->Type != VZSTK_CB_VALIDATE_SERVER_CERTIFICATE &&
        record->Type != VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE)
        return VZSTK_STATUS_SUCCESS;
    auto* validation = reinterpret_cast<VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD*>(record);
    VZSTK_HANDLE chain = nullptr;
    int32_t result = 8;
    const uint32_t status = VZSTK_CERTLIST_Evaluate(validation->CertificateList, &chain, &result);
    if (chain != nullptr) VZSTK_Release(chain);
    if (status != VZSTK_STATUS_SUCCESS) return status;
    validation->Result = uint32_t(result);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_AddRef(VZSTK_HANDLE handle) {
    static_cast<dcfRefCount*>(handle)->AddRef();
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_Release(VZSTK_HANDLE handle) {
    return vzstkGuarded([&] {
        static_cast<dcfRefCount*>(handle)->Release();
        return VZSTK_STATUS_SUCCESS;
    });
}
}
