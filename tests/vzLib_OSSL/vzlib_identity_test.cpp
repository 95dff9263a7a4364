// Identities: what each certificate, key and PKCS#12 input gives, and what Apply builds.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <functional>

#include "temp_root.h"
#include "vzlibCrypto.h"
#include "vzlibIdentity.h"
#include "vzlibLoad.h"
#include "vzlib_test_util.h"

namespace {

using vexa_test::Pkcs12Form;
using vzlib_test::Bytes;
using vzlib_test::bytes_of;

// Feeds generated certificates, keys and PKCS#12 blobs to the identity entry points, then checks
// the returned code and, in the later tests, the state left in the OpenSSL context. The inputs
// come from one shared read-only set built on first use, partly in memory and partly as files in a
// temporary directory. The table-driven tests run their cases in a loop, with a new crypto object
// and identity per case, so nothing stored by one case reaches the next. Settings go into the
// crypto object before an identity is made from it, and applying that identity turns them into a
// cipher list and CA store or into an error code.
const char* kPass = "key pass";

// Test material made once per process.
struct Material {
    // Declared first, so it is destroyed last and the directory outlives the other members.
    vexa_test::TempRoot root{"vzlib_id", {}};
    std::string client_pem, client_key_pem, ca_pem, server_key_pem, encrypted_pem;
    Bytes client_der, client_key_der, ca_der, p8_pem, p8_der, p12_modern, p12_legacy, p12_self_signed,
        p12_expired, p12_future, p12_cert_only;

    Material() {
        const auto& pki = vexa_test::test_pki();
        client_pem = pki.client.cert_pem();
        client_der = pki.client.cert_der();
        client_key_pem = pki.client.key_pem();
        client_key_der = pki.client.key_der();
        server_key_pem = pki.server.key_pem();
        ca_pem = pki.ca.cert_pem();
        ca_der = pki.ca.cert_der();
        p8_pem = bytes_of(vexa_test::pkcs8_pem(pki.client.key.get(), kPass));
        p8_der = vexa_test::pkcs8_der(pki.client.key.get(), kPass);
        p12_modern = vexa_test::client_pkcs12(kPass, Pkcs12Form::Modern);
        p12_legacy = vexa_test::client_pkcs12(kPass, Pkcs12Form::Legacy);
        // The CA's own certificate and key with no further certificates. The PKCS#12 entry is
        // expected to answer this with a key mismatch, because the self-signed certificate is not
        // taken as the identity's own.
        p12_self_signed = vexa_test::make_pkcs12(pki.ca, {}, kPass, Pkcs12Form::Modern);
        // The final false leaves the private key out, so the blob holds certificates alone.
        p12_cert_only = vexa_test::make_pkcs12(pki.client, {&pki.ca}, kPass, Pkcs12Form::Modern, false);
        // Offsets are seconds around now, with 86400 to a day: this one ran from ten days ago
        // until yesterday, and the next runs from tomorrow until ten days ahead.
        p12_expired = p12_with_validity(-10 * 86400, -86400);
        p12_future = p12_with_validity(86400, 10 * 86400);
        // A traditional encrypted PEM key, read through the password callback.
        BIO* b = BIO_new(BIO_s_mem());
        // With no callback given, OpenSSL takes the last argument as a NUL-terminated passphrase,
        // which is why kPass can be passed there directly.
        PEM_write_bio_PrivateKey(b, pki.client.key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                 const_cast<char*>(kPass));
        char* p = nullptr;
        // The pointer leads into the BIO's own buffer, which has no terminating NUL. The text must
        // therefore be copied by length, and before BIO_free releases it.
        const long n = BIO_get_mem_data(b, &p);
        encrypted_pem.assign(p, size_t(n));
        BIO_free(b);
        // Writes the files that the tests later open by name, such as client.pem, client.key and
        // ca.der. The two files after it are added to the same directory. The names "none" and
        // "pipe" must stay unused here, since tests rely on the first being absent and create the
        // second themselves.
        vexa_test::write_test_pki(root.dir);
        vexa_test::spit(root.dir + "/garbage", "not a certificate\n");
        vexa_test::spit(root.dir + "/chain.pem", client_pem + ca_pem);
    }

    // Builds a PKCS#12 whose certificate has the right key and a real issuer, so that its dates
    // are the one reason to refuse it.
    static Bytes p12_with_validity(long from, long until) {
        const auto& pki = vexa_test::test_pki();
        vexa_test::CertSpec spec;
        spec.subject = {{"CN", "dated"}};
        // The remainder keeps the sign of the dividend, so the two callers get different serials
        // from the same CA: -864000 % 7 is -4, giving 36, and 86400 % 7 is 6, giving 46.
        spec.serial = 40 + from % 7;
        spec.not_before = from;
        spec.not_after = until;
        spec.extensions = {{NID_ext_key_usage, "clientAuth"}};
        const auto cert = vexa_test::make_cert(spec, pki.client.key.get(), &pki.ca);
        return vexa_test::make_pkcs12(cert, {&pki.ca}, kPass, Pkcs12Form::Modern);
    }
    std::string at(const char* name) const { return root.dir + "/" + name; }
};

const Material& material() {
    // Built on the first call and kept until the process ends, so references to it may be held by
    // the case lambdas.
    static const Material m;
    return m;
}

class VzlibIdentity : public vzlib_test::LibraryTest {};

TEST_F(VzlibIdentity, EachInputGivesItsCode) {
    const Material& m = material();
    using Op = std::function<int(vzlibIdentity*)>;
    // These helpers return a closure that runs later, in the loop. It captures by value because
    // several cases pass a temporary buffer that is gone once the table has been built. The
    // password is captured as a bare pointer, so it has to be a literal or kPass.
    auto cert = [&](int format, const Bytes& b) {
        return [=](vzlibIdentity* id) {
            return vzlibIdentitySetCertificate(id, format, b.data(), uint32_t(b.size()));
        };
    };
    auto key = [&](int flags, const Bytes& b, const char* pass) {
        return [=, &m](vzlibIdentity* id) {
            // The key is checked against the certificate already in the identity, so the client
            // certificate goes in first. Without it the mismatched-key case would have nothing to
            // differ from.
            EXPECT_EQ(
                vzlibIdentitySetCertificate(id, 1, reinterpret_cast<const uint8_t*>(m.client_pem.data()),
                                            uint32_t(m.client_pem.size())),
                vzlibOk);
            return vzlibIdentitySetPrivateKey(id, flags, b.data(), uint32_t(b.size()), pass, -1);
        };
    };
    auto p12 = [&](const Bytes& b, const char* pass, int format = 8) {
        return [=](vzlibIdentity* id) {
            return vzlibIdentitySetPkcs12(id, format, b.data(), uint32_t(b.size()), pass, -1);
        };
    };
    // Unusable in both encodings: as PEM it has a BEGIN line but no body or END line, and as DER
    // its first byte is '-' (0x2D) where a certificate starts with a SEQUENCE tag (0x30).
    const Bytes garbage = bytes_of("-----BEGIN nothing-----\n");
    // In these calls 1 selects PEM, 2 DER and 8 PKCS#12, while 4 is a flag added to a key's
    // encoding for encrypted PKCS#8, so 2 | 4 is 6. Flag 4 alone names no encoding and is refused
    // as a format error even though its data is valid. Where parsing fails, the code tells both
    // the encoding and the kind of object expected.
    const struct {
        const char* name;
        Op op;
        int expect;
    } cases[] = {
        {"PEM certificate", cert(1, bytes_of(m.client_pem)), vzlibOk},
        {"DER certificate", cert(2, m.client_der), vzlibOk},
        {"certificate, format 3", cert(3, m.client_der), vzlibErrFormat},
        {"unparsable PEM certificate", cert(1, garbage), vzlibErrPemCert},
        {"unparsable DER certificate", cert(2, garbage), vzlibErrDerCert},
        {"DER given as PEM", cert(1, m.client_der), vzlibErrPemCert},
        {"certificate file",
         [&](vzlibIdentity* id) {
             return vzlibIdentitySetCertificateFile(id, 1, m.at("client.pem").c_str());
         },
         vzlibOk},
        {"missing certificate file",
         [&](vzlibIdentity* id) { return vzlibIdentitySetCertificateFile(id, 1, m.at("none").c_str()); },
         vzlibErrFile},
        {"chain certificate",
         [&](vzlibIdentity* id) {
             // Accepted although the identity has no certificate of its own yet, so chain
             // certificates may be added first.
             return vzlibIdentityAddChainCertificate(id, 2, m.ca_der.data(), uint32_t(m.ca_der.size()));
         },
         vzlibOk},
        {"chain certificate file",
         [&](vzlibIdentity* id) {
             return vzlibIdentityAddChainCertificateFile(id, 1, m.at("ca.pem").c_str());
         },
         vzlibOk},
        {"unparsable chain certificate",
         [&](vzlibIdentity* id) {
             return vzlibIdentityAddChainCertificate(id, 2, garbage.data(), uint32_t(garbage.size()));
         },
         vzlibErrDerCert},
        {"PEM chain buffer",
         [&](vzlibIdentity* id) {
             const Bytes b = bytes_of(m.client_pem + m.ca_pem);
             return vzlibIdentitySetCertificateChain(id, 1, b.data(), uint32_t(b.size()));
         },
         vzlibOk},
        {"PEM chain of one",
         [&](vzlibIdentity* id) {
             const Bytes b = bytes_of(m.client_pem);
             return vzlibIdentitySetCertificateChain(id, 1, b.data(), uint32_t(b.size()));
         },
         vzlibOk},
        {"chain buffer, format 2",
         [&](vzlibIdentity* id) {
             // The bytes are a valid DER certificate, so the refusal comes from the format number:
             // the chain entry does not take DER.
             return vzlibIdentitySetCertificateChain(id, 2, m.client_der.data(),
                                                     uint32_t(m.client_der.size()));
         },
         vzlibErrFormat},
        {"empty chain buffer",
         [&](vzlibIdentity* id) {
             // The buffer is not of zero length. It is the garbage text, in which no certificate
             // can be found, and that counts as a certificate error rather than as an empty chain
             // that succeeds.
             return vzlibIdentitySetCertificateChain(id, 1, garbage.data(), uint32_t(garbage.size()));
         },
         vzlibErrPemCert},
        {"chain file",
         [&](vzlibIdentity* id) {
             return vzlibIdentitySetCertificateChainFile(id, 1, m.at("chain.pem").c_str());
         },
         vzlibOk},
        {"missing chain file",
         [&](vzlibIdentity* id) { return vzlibIdentitySetCertificateChainFile(id, 1, m.at("none").c_str()); },
         vzlibErrFile},
        {"unparsable chain file",
         [&](vzlibIdentity* id) {
             return vzlibIdentitySetCertificateChainFile(id, 1, m.at("garbage").c_str());
         },
         vzlibErrPemCert},
        {"PEM key", key(1, bytes_of(m.client_key_pem), nullptr), vzlibOk},
        {"DER key", key(2, m.client_key_der, nullptr), vzlibOk},
        {"encrypted PEM key", key(1, bytes_of(m.encrypted_pem), kPass), vzlibOk},
        {"encrypted PEM key, wrong password", key(1, bytes_of(m.encrypted_pem), "wrong"), vzlibErrPassword},
        {"encrypted PKCS#8 PEM", key(1 | 4, m.p8_pem, kPass), vzlibOk},
        {"encrypted PKCS#8 DER", key(2 | 4, m.p8_der, kPass), vzlibOk},
        {"encrypted PKCS#8, wrong password", key(2 | 4, m.p8_der, "wrong"), vzlibErrPassword},
        {"unparsable PEM key", key(1, garbage, nullptr), vzlibErrPemKey},
        {"unparsable DER key", key(2, garbage, nullptr), vzlibErrDerKey},
        {"unparsable PKCS#8 PEM", key(1 | 4, garbage, kPass), vzlibErrPemPkcs8},
        {"unparsable PKCS#8 DER", key(2 | 4, garbage, kPass), vzlibErrDerPkcs8},
        {"key flags 4 alone", key(4, m.p8_der, kPass), vzlibErrFormat},
        {"key flags 0", key(0, m.client_key_der, nullptr), vzlibErrFormat},
        {"mismatched key", key(1, bytes_of(m.server_key_pem), nullptr), vzlibErrKeyMismatch},
        {"key file",
         [&](vzlibIdentity* id) {
             // Puts the matching certificate in place first, as the in-memory key cases do.
             vzlibIdentitySetCertificateFile(id, 1, m.at("client.pem").c_str());
             return vzlibIdentitySetPrivateKeyFile(id, 1, m.at("client.key").c_str(), nullptr, 0);
         },
         vzlibOk},
        {"PKCS#12", p12(m.p12_modern, kPass), vzlibOk},
        {"PKCS#12, RC2-40", p12(m.p12_legacy, kPass), vzlibOk},
        {"PKCS#12, wrong password", p12(m.p12_legacy, "wrong"), vzlibErrPassword},
        {"PKCS#12, format 2", p12(m.p12_modern, kPass, 2), vzlibErrFormat},
        {"unparsable PKCS#12", p12(garbage, kPass), vzlibErrPkcs12},
        {"PKCS#12 of a self-signed certificate only", p12(m.p12_self_signed, kPass), vzlibErrKeyMismatch},
        {"PKCS#12 without key", p12(m.p12_cert_only, kPass), vzlibErrKeyMismatch},
        {"PKCS#12, expired", p12(m.p12_expired, kPass), vzlibErrCertExpired},
        {"PKCS#12, not yet valid", p12(m.p12_future, kPass), vzlibErrCertNotYetValid},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case name
    // tells which one it was.
    for (const auto& c : cases) {
        auto crypto = vzlib_test::make_crypto();
        auto id = vzlib_test::make_identity(crypto.get(), false);
        EXPECT_EQ(c.op(id.get()), c.expect) << c.name;
    }
}

// Every file entry refuses a FIFO as it refuses a missing file, without waiting on it.
TEST_F(VzlibIdentity, FileEntriesRefuseAFifoUnread) {
    // Opening a FIFO for reading normally blocks until a writer appears, so an entry that simply
    // opened its path would hang here. The expected code is the one a missing file gives.
    const Material& m = material();
    using Op = std::function<int(vzlibIdentity*, const char*)>;
    const struct {
        const char* name;
        Op op;
    } cases[] = {
        {"certificate",
         [](vzlibIdentity* id, const char* f) { return vzlibIdentitySetCertificateFile(id, 1, f); }},
        {"chain certificate",
         [](vzlibIdentity* id, const char* f) { return vzlibIdentityAddChainCertificateFile(id, 1, f); }},
        {"certificate chain",
         [](vzlibIdentity* id, const char* f) { return vzlibIdentitySetCertificateChainFile(id, 1, f); }},
        {"private key", [](vzlibIdentity* id,
                           const char* f) { return vzlibIdentitySetPrivateKeyFile(id, 1, f, nullptr, 0); }},
        {"PKCS#12",
         [](vzlibIdentity* id, const char* f) { return vzlibIdentitySetPkcs12File(id, 8, f, kPass, -1); }},
        {"trusted certificate",
         [](vzlibIdentity*, const char* f) {
             // This entry takes a certificate store instead of an identity, so the identity
             // argument goes unused. The result is kept in a variable so that the store can be
             // freed before returning.
             X509_STORE* store = X509_STORE_new();
             const int rc = vzlibAddTrustedFile(store, 1, f);
             X509_STORE_free(store);
             return rc;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the pipe has to be removed at the end of each round before
        // the next can set up its own.
        const std::string fifo = m.at("pipe");
        auto crypto = vzlib_test::make_crypto();
        auto id = vzlib_test::make_identity(crypto.get(), false);
        EXPECT_TRUE(vexa_test::returns_despite_fifo(
            fifo, [&] { EXPECT_EQ(c.op(id.get(), fifo.c_str()), vzlibErrFile); }));
        ::unlink(fifo.c_str());
    }
}

TEST_F(VzlibIdentity, Pkcs12SetsCertificateKeyAndChain) {
    // Both encryption forms carry the same client identity and must leave the same state behind.
    for (const Bytes* p12 : {&material().p12_modern, &material().p12_legacy}) {
        auto crypto = vzlib_test::make_crypto();
        auto id = vzlib_test::make_identity(crypto.get(), false);
        ASSERT_EQ(vzlibIdentitySetPkcs12(id.get(), 8, p12->data(), uint32_t(p12->size()), kPass, -1),
                  vzlibOk);
        SSL_CTX* ctx = id->m_context.m_pCtx;
        // X509_cmp gives 0 for equal certificates, while the key check below gives 1 when the key
        // belongs to the certificate.
        EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), vexa_test::test_pki().client.cert.get()), 0);
        EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
        STACK_OF(X509)* chain = nullptr;
        // The stack still belongs to the context and must not be freed. It may be null when
        // nothing was added, and sk_X509_num answers -1 for null, so the check below maps that
        // case to 0.
        SSL_CTX_get_extra_chain_certs(ctx, &chain);
        // The CA certificate is self-signed, so it is dropped rather than sent.
        EXPECT_EQ(chain ? sk_X509_num(chain) : 0, 0);
    }
}

// An error from the PKCS#12 entry does not mean the context is untouched: the CA certificates from
// the blob stay in the extra chain, while the certificate and key are left unset. A caller that
// goes on using the identity after a date error has to allow for this.
TEST_F(VzlibIdentity, ExpiredPkcs12KeepsItsCaButSetsNoCertificate) {
    const auto& pki = vexa_test::test_pki();
    vexa_test::CertSpec inter;
    inter.subject = {{"CN", "Intermediate"}};
    inter.serial = 77;
    inter.extensions = {{NID_basic_constraints, "critical,CA:TRUE"}};
    // The intermediate is issued by the test CA and so is not self-signed. That is what keeps it
    // in the chain, where the self-signed CA of the previous test is dropped.
    const auto mid =
        vexa_test::make_cert(inter, vexa_test::cached_key(vexa_test::KeyKind::Rsa2048, 3), &pki.ca);
    vexa_test::CertSpec end;
    end.subject = {{"CN", "old"}};
    end.serial = 78;
    end.not_before = -10 * 86400;
    end.not_after = -86400;
    const auto old = vexa_test::make_cert(end, pki.client.key.get(), &mid);
    // Holds the expired certificate and the intermediate but not the root, hence the chain count
    // of 1 below.
    const Bytes p12 = vexa_test::make_pkcs12(old, {&mid}, kPass, Pkcs12Form::Modern);
    auto crypto = vzlib_test::make_crypto();
    auto id = vzlib_test::make_identity(crypto.get(), false);
    EXPECT_EQ(vzlibIdentitySetPkcs12(id.get(), 8, p12.data(), uint32_t(p12.size()), kPass, -1),
              vzlibErrCertExpired);
    SSL_CTX* ctx = id->m_context.m_pCtx;
    EXPECT_EQ(SSL_CTX_get0_certificate(ctx), nullptr);
    EXPECT_EQ(SSL_CTX_get0_privatekey(ctx), nullptr);
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get_extra_chain_certs(ctx, &chain);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(sk_X509_num(chain), 1);
}

TEST_F(VzlibIdentity, LongPasswordIsCutToOpenSslsBuffer) {
    // The callback receives the TLS context as its user data and reads the password from there.
    vzlibTlsContext ctx;
    const std::string long_pass(3000, 'p');
    ctx.m_password.Assign(reinterpret_cast<const byte*>(long_pass.data()), uint32_t(long_pass.size()));
    char buf[1024];
    // The return value is the number of password bytes copied, so it may not exceed the size
    // passed in. Of 3000 bytes, 1024 fit the whole buffer and 8 fit when the size is given as 8. A
    // full buffer leaves no room for a NUL, so the length is what marks the end.
    EXPECT_EQ(vzlibPasswordCallback(buf, sizeof buf, 0, &ctx), 1024);
    EXPECT_EQ(vzlibPasswordCallback(buf, 8, 0, &ctx), 8);
}

// Lists the context's ciphers in order of preference, under OpenSSL's names. The stack is owned by
// the context and is not freed here.
std::vector<std::string> CipherNames(SSL_CTX* ctx) {
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
        names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)));
    return names;
}

// The suite list lives in the crypto object and starts empty. The first identity applied fills it
// with the defaults of its own kind, 27 entries for a client or 16 for a server, and later
// identities reuse it. The order in which identities are applied therefore decides what a shared
// crypto object offers.
TEST_F(VzlibIdentity, ApplyStoresTheFirstKindsDefaultsForLaterIdentities) {
    auto crypto = vzlib_test::make_crypto();
    auto client = vzlib_test::make_identity(crypto.get(), false);
    ASSERT_EQ(vzlibIdentityApply(client.get()), vzlibOk);
    const uint16_t expect[] = {0x16, 0x13, 0x66, 0x15, 0x12, 0x0A, 0x05, 0x04, 0x07,
                               0x09, 0x63, 0x65, 0x60, 0x62, 0x61, 0x64, 0x14, 0x11,
                               0x03, 0x06, 0x08, 0x33, 0x32, 0x2F, 0x39, 0x38, 0x35};
    const auto& list = crypto->m_suites;
    // An ASSERT, so that the loop below does not index past a shorter list.
    ASSERT_EQ(list.GetSize(), std::size(expect));
    for (size_t i = 0; i < std::size(expect); ++i) EXPECT_EQ(*list.ElementAt(uint32_t(i)), expect[i]) << i;
    // This build has none of the historic ciphers: the AES suites are what is offered.
    const std::vector<std::string> offered = {"DHE-RSA-AES128-SHA", "DHE-DSS-AES128-SHA", "AES128-SHA",
                                              "DHE-RSA-AES256-SHA", "DHE-DSS-AES256-SHA", "AES256-SHA"};
    EXPECT_EQ(CipherNames(client->m_context.m_pCtx), offered);
    // A server applied later uses the stored list as it stands.
    auto server = vzlib_test::make_identity(crypto.get(), true);
    ASSERT_EQ(vzlibIdentityApplyServer(server.get()), vzlibOk);
    // Still the client's 27 entries, not the 16 a server would have stored by itself.
    EXPECT_EQ(crypto->m_suites.GetSize(), std::size(expect));
    EXPECT_EQ(CipherNames(server->m_context.m_pCtx), offered);

    // A second crypto object is needed to see the server's defaults, because the first already has
    // a list.
    auto fresh = vzlib_test::make_crypto();
    auto first_server = vzlib_test::make_identity(fresh.get(), true);
    ASSERT_EQ(vzlibIdentityApplyServer(first_server.get()), vzlibOk);
    EXPECT_EQ(fresh->m_suites.GetSize(), 16u);
}

// Bad settings show up as the result of the apply call. The setup lambdas drop the return values
// of the setters, so the code compared is the one from building the context.
TEST_F(VzlibIdentity, ApplyFailures) {
    const Material& m = material();
    using Setup = std::function<void(vzlibCrypto*)>;
    const struct {
        const char* name;
        Setup setup;
        bool server;
        int expect;
    } cases[] = {
        {"only unknown suites",
         [](vzlibCrypto* c) {
             vzlibCryptoAddCipherSuite(c, 0x1234);
             vzlibCryptoAddCipherSuite(c, 0x0001);
         },
         false, vzlibErrCipherList},
        {"only suites this build lacks",
         [](vzlibCrypto* c) {
             // Both numbers are in the default client list, yet this build has no cipher for them.
             // The resulting list is as empty as with unknown numbers and gives the same code.
             vzlibCryptoAddCipherSuite(c, 0x0004);
             vzlibCryptoAddCipherSuite(c, 0x000A);
         },
         false, vzlibErrCipherList},
        {"one known suite",
         [](vzlibCrypto* c) {
             // The unknown number is skipped rather than failing the call: 0x002F, which is
             // AES128-SHA, is enough for a usable list.
             vzlibCryptoAddCipherSuite(c, 0x1234);
             vzlibCryptoAddCipherSuite(c, 0x002F);
         },
         false, vzlibOk},
        {"CA bundle", [&](vzlibCrypto* c) { vzlibCryptoSetCaFile(c, 1, m.at("ca.pem").c_str()); }, false,
         vzlibOk},
        {"CA bundle in DER", [&](vzlibCrypto* c) { vzlibCryptoSetCaFile(c, 2, m.at("ca.der").c_str()); },
         false, vzlibErrFormat},
        {"missing CA bundle", [&](vzlibCrypto* c) { vzlibCryptoSetCaFile(c, 1, m.at("none").c_str()); },
         false, vzlibErrFile},
        {"unparsable CA bundle", [&](vzlibCrypto* c) { vzlibCryptoSetCaFile(c, 1, m.at("garbage").c_str()); },
         false, vzlibErrPemCert},
        {"CA file", [&](vzlibCrypto* c) { vzlibCryptoAddCaCertificateFile(c, 2, m.at("ca.der").c_str()); },
         false, vzlibOk},
        {"missing CA file",
         [&](vzlibCrypto* c) { vzlibCryptoAddCaCertificateFile(c, 2, m.at("none").c_str()); }, false,
         vzlibErrFile},
        {"CA file, format 5",
         [&](vzlibCrypto* c) { vzlibCryptoAddCaCertificateFile(c, 5, m.at("ca.der").c_str()); }, false,
         vzlibErrFormat},
        {"CA bytes",
         [&](vzlibCrypto* c) {
             vzlibCryptoAddCaCertificate(c, 1, reinterpret_cast<const uint8_t*>(m.ca_pem.data()),
                                         uint32_t(m.ca_pem.size()));
         },
         false, vzlibOk},
        {"unparsable CA bytes",
         [&](vzlibCrypto* c) {
             // PEM text announced as DER (format 2), so the parser for the stated format rejects
             // it. The encoding is not detected from the content.
             vzlibCryptoAddCaCertificate(c, 2, reinterpret_cast<const uint8_t*>(m.ca_pem.data()),
                                         uint32_t(m.ca_pem.size()));
         },
         false, vzlibErrDerCert},
        {"the same CA twice",
         [&](vzlibCrypto* c) {
             // Adding a certificate that is already present must not make the apply call fail.
             for (int i = 0; i < 2; ++i)
                 vzlibCryptoAddCaCertificate(c, 2, m.ca_der.data(), uint32_t(m.ca_der.size()));
         },
         false, vzlibOk},
        {"empty-DH flag on a server", [](vzlibCrypto* c) { vzlibCryptoResetDhParameters(c, 1); }, true,
         vzlibOk},
    };
    for (const auto& c : cases) {
        auto crypto = vzlib_test::make_crypto();
        // Setup comes before the identity is made, so the settings are in the crypto object from
        // the start. The apply variant must also match the identity's kind, since the wrong one
        // gives vzlibFailure whatever the setup was.
        c.setup(crypto.get());
        auto id = vzlib_test::make_identity(crypto.get(), c.server);
        EXPECT_EQ(c.server ? vzlibIdentityApplyServer(id.get()) : vzlibIdentityApply(id.get()), c.expect)
            << c.name;
    }
}

TEST_F(VzlibIdentity, KindSpecificEntries) {
    auto crypto = vzlib_test::make_crypto();
    auto client = vzlib_test::make_identity(crypto.get(), false);
    auto server = vzlib_test::make_identity(crypto.get(), true);
    // The kind is checked before any work is done: the empty suite list below shows that a refused
    // apply did not store defaults.
    EXPECT_EQ(vzlibIdentityApply(server.get()), vzlibFailure);
    EXPECT_EQ(vzlibIdentityApplyServer(client.get()), vzlibFailure);
    EXPECT_EQ(crypto->m_suites.GetSize(), 0u);  // neither changed anything
    EXPECT_EQ(vzlibIdentitySetUserName(server.get(), "u"), vzlibFailure);
    EXPECT_EQ(vzlibIdentitySetPassword(server.get(), reinterpret_cast<const uint8_t*>("p"), -1),
              vzlibFailure);
    EXPECT_EQ(vzlibIdentitySetResumptionLifetime(server.get(), 5), vzlibFailure);
    EXPECT_EQ(vzlibIdentitySetUserName(client.get(), "user"), vzlibOk);
    // A length of -1 means the password is NUL-terminated and gets measured. "secret" is stored as
    // 6 bytes, without its terminator.
    EXPECT_EQ(vzlibIdentitySetPassword(client.get(), reinterpret_cast<const uint8_t*>("secret"), -1),
              vzlibOk);
    EXPECT_EQ(vzlibIdentitySetResumptionLifetime(client.get(), 5), vzlibOk);
    // The cast is unchecked and valid because this identity was made as a client. On the server
    // identity it would be undefined behaviour.
    auto* c = static_cast<vzlibIdentityClient*>(client.get());
    EXPECT_STREQ(c->m_userName, "user");
    EXPECT_EQ(c->m_password.GetSize(), 6u);
    EXPECT_EQ(c->m_nResumptionLifetime, 5);

    // For a server, 1 makes a client certificate mandatory, while 0 still asks for one but lets a
    // client without one continue. For a client, 0 turns verification of the peer off.
    EXPECT_EQ(vzlibIdentitySetVerifyPeer(server.get(), 1), vzlibOk);
    EXPECT_EQ(SSL_CTX_get_verify_mode(server->m_context.m_pCtx),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(vzlibIdentitySetVerifyPeer(server.get(), 0), vzlibOk);
    EXPECT_EQ(SSL_CTX_get_verify_mode(server->m_context.m_pCtx), SSL_VERIFY_PEER);
    EXPECT_EQ(vzlibIdentitySetVerifyPeer(client.get(), 0), vzlibOk);
    EXPECT_EQ(SSL_CTX_get_verify_mode(client->m_context.m_pCtx), SSL_VERIFY_NONE);
    // Identities hold their crypto object.
    EXPECT_EQ(crypto->GetRefCount(), 3);
}

TEST_F(VzlibIdentity, ServerSessionCacheSettings) {
    auto crypto = vzlib_test::make_crypto();
    // Set before the server identity is made, whose context is then expected to carry this mode
    // without a further call.
    vzlibCryptoSetSessionCacheMode(crypto.get(), SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_LOOKUP);
    auto server = vzlib_test::make_identity(crypto.get(), true);
    SSL_CTX* ctx = server->m_context.m_pCtx;
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(ctx), SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_LOOKUP);
    // OpenSSL's own default is 20480 sessions, so the 1 was set when the identity was made.
    EXPECT_EQ(SSL_CTX_sess_get_cache_size(ctx), 1);
    // The arguments after the mode are the timeout in seconds and then the cache size, as the two
    // checks below confirm.
    EXPECT_EQ(vzlibIdentitySetSessionCache(server.get(), SSL_SESS_CACHE_SERVER, 300, 20), vzlibOk);
    EXPECT_EQ(SSL_CTX_sess_get_cache_size(ctx), 20);
    EXPECT_EQ(SSL_CTX_get_timeout(ctx), 300);
    // The mode stored in the crypto object applies to servers. A client made from the same object
    // gets the client cache mode instead.
    auto client = vzlib_test::make_identity(crypto.get(), false);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(client->m_context.m_pCtx), SSL_SESS_CACHE_CLIENT);
}

}  // namespace
