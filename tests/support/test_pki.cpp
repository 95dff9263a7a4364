#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vexa_test {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const std::string& what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("test PKI: " + what + ": " + buf);
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

std::string bio_text(BIO* b) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    return std::string(p, size_t(n));
}

std::vector<uint8_t> bio_bytes(BIO* b) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    return std::vector<uint8_t>(p, p + n);
}

BioPtr mem_bio() {
    BioPtr b(BIO_new(BIO_s_mem()));
    check(b != nullptr, "BIO_new");
    return b;
}

EVP_PKEY* generate_dsa() {
    using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    CtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr), &EVP_PKEY_CTX_free);
    check(pctx != nullptr && EVP_PKEY_paramgen_init(pctx.get()) == 1, "DSA paramgen init");
    check(EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) == 1, "DSA bits");
    check(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) == 1, "DSA q bits");
    EVP_PKEY* params = nullptr;
    check(EVP_PKEY_paramgen(pctx.get(), &params) == 1, "DSA paramgen");
    PkeyPtr held(params);
    CtxPtr kctx(EVP_PKEY_CTX_new(params, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* k = nullptr;
    check(kctx != nullptr && EVP_PKEY_keygen_init(kctx.get()) == 1 && EVP_PKEY_keygen(kctx.get(), &k) == 1,
          "DSA keygen");
    return k;
}

EVP_PKEY* generate(KeyKind kind) {
    EVP_PKEY* k = nullptr;
    switch (kind) {
        case KeyKind::Rsa2048:
            k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
            break;
        case KeyKind::Rsa1024:
            k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024));
            break;
        case KeyKind::Rsa512:
            k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(512));
            break;
        case KeyKind::EcP256:
            k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            break;
        case KeyKind::Dsa1024:
            k = generate_dsa();
            break;
    }
    check(k != nullptr, "key generation");
    return k;
}

void add_extension(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    const int ok = X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    check(ok == 1, "X509_add_ext");
}

// The library context holding the legacy provider, for the RC2-40 form of PKCS#12. The
// default context of the process is left as it is, so that tests of provider start-up see
// the process as the code under test would.
OSSL_LIB_CTX* legacy_libctx() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        check(c != nullptr, "OSSL_LIB_CTX_new");
        check(OSSL_PROVIDER_load(c, "default") != nullptr, "default provider");
        check(OSSL_PROVIDER_load(c, "legacy") != nullptr, "legacy provider");
        return c;
    }();
    return ctx;
}

}  // namespace

EVP_PKEY* cached_key(KeyKind kind, int slot) {
    static std::mutex mu;
    static std::map<std::pair<KeyKind, int>, PkeyPtr> cache;
    std::lock_guard<std::mutex> lock(mu);
    PkeyPtr& k = cache[{kind, slot}];
    if (!k) k.reset(generate(kind));
    return k.get();
}

std::string TestCert::cert_pem() const {
    BioPtr b = mem_bio();
    check(PEM_write_bio_X509(b.get(), cert.get()) == 1, "PEM_write_bio_X509");
    return bio_text(b.get());
}

std::vector<uint8_t> TestCert::cert_der() const {
    BioPtr b = mem_bio();
    check(i2d_X509_bio(b.get(), cert.get()) == 1, "i2d_X509_bio");
    return bio_bytes(b.get());
}

std::string TestCert::key_pem() const { return pkcs8_pem(key.get(), ""); }

std::vector<uint8_t> TestCert::key_der() const { return pkcs8_der(key.get(), ""); }

TestCert make_cert(const CertSpec& spec, EVP_PKEY* key, const TestCert* issuer) {
    TestCert out;
    out.cert.reset(X509_new());
    check(out.cert != nullptr, "X509_new");
    check(EVP_PKEY_up_ref(key) == 1, "EVP_PKEY_up_ref");
    out.key.reset(key);
    X509* x = out.cert.get();
    check(X509_set_version(x, spec.version == 1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(x), spec.not_before) != nullptr, "notBefore");
    const long not_after = spec.not_after != 0 ? spec.not_after : long(spec.days) * 86400;
    check(X509_gmtime_adj(X509_getm_notAfter(x), not_after) != nullptr, "notAfter");
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : spec.subject) {
        check(
            X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
            "subject entry");
    }
    for (const auto& e : spec.typed_subject) {
        check(X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type,
                                         reinterpret_cast<const unsigned char*>(e.bytes.data()),
                                         int(e.bytes.size()), -1, 0) == 1,
              "typed subject entry");
    }
    X509* signer = issuer ? issuer->cert.get() : x;
    check(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "issuer name");
    check(X509_set_pubkey(x, key) == 1, "X509_set_pubkey");
    if (spec.version != 1) {
        for (const auto& [nid, value] : spec.extensions) add_extension(x, signer, nid, value);
        for (const auto& [oid, value] : spec.oid_extensions) {
            X509V3_CTX ctx;
            X509V3_set_ctx_nodb(&ctx);
            X509V3_set_ctx(&ctx, signer, x, nullptr, nullptr, 0);
            X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, oid.c_str(), value.c_str());
            check(ext != nullptr && X509_add_ext(x, ext, -1) == 1, "OID extension");
            X509_EXTENSION_free(ext);
        }
    }
    EVP_PKEY* signing_key = issuer ? issuer->key.get() : key;
    check(X509_sign(x, signing_key, EVP_sha256()) > 0, "X509_sign");
    return out;
}

const TestPki& test_pki() {
    static const TestPki pki = [] {
        TestPki p;
        CertSpec ca;
        ca.subject = {{"C", "US"}, {"O", "Vexa Test"}, {"CN", "Vexa Test CA"}};
        ca.serial = 1;
        ca.extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}};
        p.ca = make_cert(ca, cached_key(KeyKind::Rsa2048, 0), nullptr);

        CertSpec server;
        server.subject = {{"C", "US"}, {"O", "Vexa Test"}, {"CN", "radius.vexa.test"}};
        server.serial = 2;
        server.extensions = {{NID_basic_constraints, "CA:FALSE"},
                             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                             {NID_ext_key_usage, "serverAuth"},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid"},
                             {NID_subject_alt_name, "DNS:radius.vexa.test"}};
        p.server = make_cert(server, cached_key(KeyKind::Rsa2048, 1), &p.ca);

        CertSpec client;
        client.subject = {{"C", "US"}, {"O", "Vexa Test"}, {"CN", "handset@vexa.test"}};
        client.serial = 3;
        client.extensions = {{NID_basic_constraints, "CA:FALSE"},
                             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                             {NID_ext_key_usage, "clientAuth"},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid"}};
        p.client = make_cert(client, cached_key(KeyKind::Rsa2048, 2), &p.ca);
        return p;
    }();
    return pki;
}

std::string dh2048_pem() {
    using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), &EVP_PKEY_CTX_free);
    check(ctx != nullptr, "DH context");
    check(EVP_PKEY_paramgen_init(ctx.get()) == 1, "EVP_PKEY_paramgen_init");
    char group[] = "modp_2048";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    check(EVP_PKEY_CTX_set_params(ctx.get(), params) == 1, "DH group");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_paramgen(ctx.get(), &raw) == 1, "EVP_PKEY_paramgen");
    PkeyPtr dh(raw);
    BioPtr b = mem_bio();
    check(PEM_write_bio_Parameters(b.get(), dh.get()) == 1, "PEM_write_bio_Parameters");
    return bio_text(b.get());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("test PKI: cannot write " + path);
}

namespace {
void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}
}  // namespace

void write_test_pki(const std::string& dir) {
    const TestPki& p = test_pki();
    const std::pair<const char*, const TestCert*> certs[] = {
        {"ca", &p.ca}, {"server", &p.server}, {"client", &p.client}};
    for (const auto& [name, c] : certs) {
        const std::string base = dir + "/" + name;
        write_text(base + ".pem", c->cert_pem());
        write_bytes(base + ".der", c->cert_der());
        if (c != &p.ca) write_text(base + ".key", c->key_pem());
    }
    write_text(dir + "/dh2048.pem", dh2048_pem());
}

std::string pkcs8_pem(EVP_PKEY* key, const std::string& password) {
    BioPtr b = mem_bio();
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    check(PEM_write_bio_PKCS8PrivateKey(b.get(), key, cipher, password.c_str(), int(password.size()), nullptr,
                                        nullptr) == 1,
          "PEM_write_bio_PKCS8PrivateKey");
    return bio_text(b.get());
}

std::vector<uint8_t> pkcs8_der(EVP_PKEY* key, const std::string& password) {
    BioPtr b = mem_bio();
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    check(i2d_PKCS8PrivateKey_bio(b.get(), key, cipher, password.c_str(), int(password.size()), nullptr,
                                  nullptr) == 1,
          "i2d_PKCS8PrivateKey_bio");
    return bio_bytes(b.get());
}

std::vector<uint8_t> make_pkcs12(const TestCert& cert, const std::vector<const TestCert*>& chain,
                                 const std::string& password, Pkcs12Form form, bool with_key,
                                 const std::string& friendly_name) {
    using P12Ptr = std::unique_ptr<PKCS12, decltype(&PKCS12_free)>;
    struct StackFree {
        void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
    };
    std::unique_ptr<STACK_OF(X509), StackFree> ca(sk_X509_new_null());
    check(ca != nullptr, "sk_X509_new_null");
    for (const TestCert* c : chain) check(sk_X509_push(ca.get(), c->cert.get()) > 0, "sk_X509_push");
    const bool legacy = form == Pkcs12Form::Legacy;
    const int key_pbe = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int cert_pbe = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    OSSL_LIB_CTX* libctx = legacy ? legacy_libctx() : nullptr;
    const char* pass = password.empty() ? nullptr : password.c_str();
    P12Ptr p12(PKCS12_create_ex(pass, friendly_name.empty() ? nullptr : friendly_name.c_str(),
                                with_key ? cert.key.get() : nullptr, cert.cert.get(), ca.get(), key_pbe,
                                cert_pbe, PKCS12_DEFAULT_ITER, -1, 0, libctx, nullptr),
               &PKCS12_free);
    check(p12 != nullptr, "PKCS12_create_ex");
    const EVP_MD* mac = legacy ? EVP_sha1() : EVP_sha256();
    check(PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, PKCS12_DEFAULT_ITER, mac) == 1, "PKCS12_set_mac");
    BioPtr b = mem_bio();
    check(i2d_PKCS12_bio(b.get(), p12.get()) == 1, "i2d_PKCS12_bio");
    return bio_bytes(b.get());
}

std::vector<uint8_t> client_pkcs12(const std::string& password, Pkcs12Form form) {
    const TestPki& p = test_pki();
    return make_pkcs12(p.client, {&p.ca}, password, form, true, "handset");
}

}  // namespace vexa_test
