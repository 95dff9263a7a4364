// The test PKI: keys, certificates, DH parameters and key containers made with OpenSSL's API,
// for the certificate, TLS and EAP tests and for the authentication servers they talk to.
//
// RSA 2048 keys take a while to make, so each key slot is made once per test process and
// shared. Everything here is test material: none of it is a secret worth wiping.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexa_test {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

enum class KeyKind { Rsa2048, Rsa1024, Rsa512, EcP256, Dsa1024 };  // DSA: 1024-bit p, 160-bit q

// Key number `slot` of the kind, made on first use and kept for the life of the process.
// The returned key stays owned by the cache (take a reference with EVP_PKEY_up_ref).
EVP_PKEY* cached_key(KeyKind kind, int slot);

// What a certificate holds. Extensions are given in OpenSSL's configuration syntax, e.g.
// {NID_ext_key_usage, "serverAuth"} or {NID_basic_constraints, "critical,CA:TRUE"}; they are
// only written into a version 3 certificate.
struct CertSpec {
    std::vector<std::pair<std::string, std::string>> subject;  // {"CN", "Unit 7"}, in order
    long serial = 1;
    int version = 3;  // 1 or 3
    int days = 3650;
    long not_before = -3600;  // seconds from now
    long not_after = 0;       // seconds from now; 0: `days` days
    std::vector<std::pair<int, std::string>> extensions;
    // Extensions OpenSSL has no NID for, by dotted OID: {"1.2.3.4", "ASN1:BMPSTRING:Name"}.
    std::vector<std::pair<std::string, std::string>> oid_extensions;
    // Entries added after `subject` with an ASN.1 string type of their own and the value's
    // raw bytes: {"CN", V_ASN1_BMPSTRING, std::string("\0U\0n", 4)}.
    struct TypedEntry {
        std::string field;
        int type;
        std::string bytes;
    };
    std::vector<TypedEntry> typed_subject;
};

// A certificate with its private key (the key is shared with the key cache).
struct TestCert {
    X509Ptr cert;
    PkeyPtr key;

    std::string cert_pem() const;
    std::vector<uint8_t> cert_der() const;
    std::string key_pem() const;           // unencrypted PKCS#8
    std::vector<uint8_t> key_der() const;  // unencrypted PKCS#8
};

// Makes a certificate for `key`, signed with SHA-256 by `issuer` (null: self-signed).
TestCert make_cert(const CertSpec& spec, EVP_PKEY* key, const TestCert* issuer);

// The standard set: a CA, a server certificate (serverAuth) and a client certificate
// (clientAuth), all RSA 2048, both issued by the CA. Made once per process.
struct TestPki {
    TestCert ca;
    TestCert server;
    TestCert client;
};
const TestPki& test_pki();

// The RFC 3526 2048-bit MODP group as PEM "DH PARAMETERS".
std::string dh2048_pem();

// Writes the standard set into dir (which must exist):
//   ca.pem ca.der server.pem server.der server.key client.pem client.der client.key dh2048.pem
// Keys are unencrypted PKCS#8 PEM.
void write_test_pki(const std::string& dir);

// A private key as encrypted PKCS#8 (AES-256-CBC with PBKDF2); an empty password gives the
// unencrypted form.
std::string pkcs8_pem(EVP_PKEY* key, const std::string& password);
std::vector<uint8_t> pkcs8_der(EVP_PKEY* key, const std::string& password);

enum class Pkcs12Form {
    Modern,  // AES-256-CBC with PBKDF2 for key and certificates, SHA-256 MAC
    Legacy,  // certificates under RC2-40, key under 3DES, SHA-1 MAC: what older stores hold
};

// A PKCS#12 file with the certificate, its key (when with_key) and the chain certificates.
std::vector<uint8_t> make_pkcs12(const TestCert& cert, const std::vector<const TestCert*>& chain,
                                 const std::string& password, Pkcs12Form form, bool with_key = true,
                                 const std::string& friendly_name = "");

// The test client's key and certificate with the CA as PKCS#12.
std::vector<uint8_t> client_pkcs12(const std::string& password, Pkcs12Form form);

// Writes bytes as the whole content of a file.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vexa_test
