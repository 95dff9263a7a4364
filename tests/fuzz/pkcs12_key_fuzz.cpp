// Arbitrary bytes as a PKCS#12 key file, as keysmith reads one beside a certificate of its
// store (the certificate library opens the key for each signature or decryption) and as
// the TLS identity's key and chain: each use fails cleanly or works on what OpenSSL
// decoded, whatever the file's structure, algorithms and iteration counts claim.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VzCert.h"
#include "dcf/dcfcom.h"
#include "vzlib.h"

void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = uint8_t(0x3C + i);
}

namespace {

// The password the seeds were made with; a file that needs another fails as a wrong
// password would.
constexpr char kPassword[] = "pw";

// A self-signed certificate the key container is put beside.
X509* Certificate() {
    static X509* cert = [] {
        EVP_PKEY* key = EVP_RSA_gen(1024);
        X509* x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_set_pubkey(x, key);
        X509_sign(x, key, EVP_sha256());
        EVP_PKEY_free(key);
        return x;
    }();
    return cert;
}

vzlibCrypto* Crypto() {
    static vzlibCrypto* crypto = [] {
        vzlibInitialize();
        vzlibCrypto* c = nullptr;
        vzlibCreateCrypto(&c);
        return c;
    }();
    return crypto;
}

// The certificate library's uses of a key container: the three transforms and the export
// with the key.
void StoreKey(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(size));
    if (p12 == nullptr) return;
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    cert->Attach(X509_dup(Certificate()));
    cert->SetPrivateKeyContainer(p12);
    const std::vector<byte> digest(36, 0x5A);
    for (int32_t transform = 0; transform < 3; ++transform) {
        std::vector<byte> out(512);
        uint32_t length = 0;
        int16_t done = 7;
        const std::vector<byte> input = transform == 2 ? std::vector<byte>(128, 0x11) : digest;
        cert->ApplyTransform(transform, input.data(), uint32_t(input.size()), out.data(),
                             uint32_t(out.size()), &length, &done);
        if (done != VZ_CERT_TRUE && done != VZ_CERT_FALSE) abort();
        if (done == VZ_CERT_TRUE && length > out.size()) abort();
    }
    std::vector<byte> exported(8192);
    uint32_t needed = 0;
    cert->ExportCert(VZ_CERT_EXPORT_FORMAT_PKCS12, kPassword, uint32_t(std::strlen(kPassword)),
                     exported.data(), uint32_t(exported.size()), &needed);
}

// The TLS identity's use: certificate, key and chain from the file.
void IdentityKey(const uint8_t* data, size_t size) {
    vzlibIdentity* id = nullptr;
    if (vzlibCryptoCreateClientIdentity(Crypto(), &id) != 0) return;
    vzlibIdentitySetPkcs12(id, 8, data, uint32_t(size), kPassword, -1);
    vzlibIdentityRelease(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's diagnostics would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    vzCertSetFallbackKeyPassword(u"pw");
    return 0;
}

namespace {

// The file with its MAC made again over whatever its contents became (with one iteration),
// so that a changed file reaches the bags behind the MAC; empty when it does not decode.
std::vector<uint8_t> MacAgain(const std::vector<uint8_t>& file) {
    const unsigned char* p = file.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(file.size()));
    std::vector<uint8_t> out;
    if (p12 != nullptr && PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 1, nullptr) == 1) {
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    PKCS12_free(p12);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact copies, so that a read past the file is a read past the heap block.
    for (const std::vector<uint8_t>& file :
         {std::vector<uint8_t>(data, data + size), MacAgain(std::vector<uint8_t>(data, data + size))}) {
        StoreKey(file.data(), file.size());
        IdentityKey(file.data(), file.size());
    }
    return 0;
}
