// The shared test PKI, checked with the openssl command: what the certificates are for,
// that the chain verifies, the DH group, and that the key containers open.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "temp_root.h"
#include "test_pki.h"

namespace {

using vexa_test::Pkcs12Form;

// Runs a host command; its exit status and output. A cross-built test process carries the
// emulated program's module path, which the host's openssl must not take for its own.
std::pair<int, std::string> run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(("env -u OPENSSL_MODULES " + cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {pclose(p), out};
}

class TestPkiFiles : public ::testing::Test {
  protected:
    vexa_test::TempRoot root{"vexa_pki", {}};
    void SetUp() override { vexa_test::write_test_pki(root.dir); }
    std::string at(const char* name) const { return root.dir + "/" + name; }
};

TEST_F(TestPkiFiles, ChainVerifiesForEachPurpose) {
    const struct {
        const char* cert;
        const char* purpose;
        bool ok;
    } cases[] = {
        {"server.pem", "sslserver", true},
        {"client.pem", "sslclient", true},
        {"server.pem", "sslclient", false},
        {"client.pem", "sslserver", false},
    };
    for (const auto& c : cases) {
        auto [rc, out] =
            run("openssl verify -CAfile " + at("ca.pem") + " -purpose " + c.purpose + " " + at(c.cert));
        EXPECT_EQ(rc == 0, c.ok) << c.cert << " " << c.purpose << ": " << out;
    }
}

TEST_F(TestPkiFiles, KeysAreRsa2048AndMatchTheirCertificates) {
    for (const char* name : {"server", "client"}) {
        auto [rc, text] =
            run("openssl pkey -in " + at((std::string(name) + ".key").c_str()) + " -noout -text");
        ASSERT_EQ(rc, 0) << text;
        EXPECT_NE(text.find("Private-Key: (2048 bit"), std::string::npos) << name;
        auto [rc1, from_key] =
            run("openssl pkey -in " + at((std::string(name) + ".key").c_str()) + " -pubout");
        auto [rc2, from_cert] =
            run("openssl x509 -in " + at((std::string(name) + ".pem").c_str()) + " -noout -pubkey");
        EXPECT_EQ(from_key, from_cert) << name;
    }
    auto [rc, der] = run("openssl x509 -inform DER -in " + at("ca.der") + " -noout -subject");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(der.find("Vexa Test CA"), std::string::npos) << der;
}

TEST_F(TestPkiFiles, DhFileIsTheStandardGroup) {
    auto [rc, standard] = run("openssl genpkey -genparam -algorithm DH -pkeyopt group:modp_2048");
    ASSERT_EQ(rc, 0) << standard;
    EXPECT_EQ(vexa_test::slurp(at("dh2048.pem")), standard);
}

TEST_F(TestPkiFiles, KeyContainersOpenWithTheirPassword) {
    const std::string pass = "pkcs pass";
    vexa_test::spit(at("client8.pem"), vexa_test::pkcs8_pem(vexa_test::test_pki().client.key.get(), pass));
    vexa_test::write_bytes(at("client8.der"),
                           vexa_test::pkcs8_der(vexa_test::test_pki().client.key.get(), pass));
    vexa_test::write_bytes(at("modern.pfx"), vexa_test::client_pkcs12(pass, Pkcs12Form::Modern));
    vexa_test::write_bytes(at("legacy.pfx"), vexa_test::client_pkcs12(pass, Pkcs12Form::Legacy));
    const struct {
        std::string cmd;
        const char* expect;  // in the output
    } cases[] = {
        {"openssl pkey -passin pass:'" + pass + "' -in " + at("client8.pem") + " -noout -text", "2048 bit"},
        {"openssl pkey -inform DER -passin pass:'" + pass + "' -in " + at("client8.der") + " -noout -text",
         "2048 bit"},
        {"openssl pkcs12 -info -noout -passin pass:'" + pass + "' -in " + at("modern.pfx"), "AES-256-CBC"},
        {"openssl pkcs12 -legacy -info -noout -passin pass:'" + pass + "' -in " + at("legacy.pfx"),
         "pbeWithSHA1And40BitRC2-CBC"},
        {"openssl pkcs12 -legacy -nodes -passin pass:'" + pass + "' -in " + at("legacy.pfx"), "Vexa Test CA"},
    };
    for (const auto& c : cases) {
        auto [rc, out] = run(c.cmd);
        EXPECT_EQ(rc, 0) << c.cmd << "\n" << out;
        EXPECT_NE(out.find(c.expect), std::string::npos) << c.cmd << "\n" << out;
    }
    // A wrong password does not open either.
    EXPECT_NE(run("openssl pkcs12 -legacy -info -noout -passin pass:wrong -in " + at("legacy.pfx")).first, 0);
    EXPECT_NE(run("openssl pkey -passin pass:wrong -in " + at("client8.pem") + " -noout").first, 0);
}

TEST(TestPkiKeys, KeySlotsAreMadeOnceAndDiffer) {
    EVP_PKEY* a = vexa_test::cached_key(vexa_test::KeyKind::Rsa2048, 0);
    EXPECT_EQ(a, vexa_test::cached_key(vexa_test::KeyKind::Rsa2048, 0));
    EXPECT_NE(a, vexa_test::cached_key(vexa_test::KeyKind::Rsa2048, 1));
    EXPECT_EQ(X509_check_purpose(vexa_test::test_pki().ca.cert.get(), -1, 0), 1);
    EXPECT_EQ(X509_check_ca(vexa_test::test_pki().ca.cert.get()), 1);
    EXPECT_EQ(X509_check_ca(vexa_test::test_pki().client.cert.get()), 0);
}

TEST(TestPkiKeys, VersionOneCertificateHasNoExtensions) {
    vexa_test::CertSpec spec;
    spec.subject = {{"CN", "v1"}};
    spec.version = 1;
    spec.serial = 0;
    spec.extensions = {{NID_ext_key_usage, "clientAuth"}};
    auto c = vexa_test::make_cert(spec, vexa_test::cached_key(vexa_test::KeyKind::EcP256, 0),
                                  &vexa_test::test_pki().ca);
    EXPECT_EQ(X509_get_version(c.cert.get()), X509_VERSION_1);
    EXPECT_EQ(X509_get_ext_count(c.cert.get()), 0);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(c.cert.get())), 0);
}

}  // namespace
