// The certificate object: thumbprint, usage, DER export, property texts and numbers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <map>
#include <regex>

#include "vzCertTestSupport.h"

using namespace vzcert_test;
using vexa_test::CertSpec;
using vexa_test::KeyKind;
using vexa_test::TestCert;

namespace {

// The certificates whose texts the tests read, made once.
struct Certs {
    TestCert both, clientOnly, codeSign, plain, v1, upn, bmp, t61, dsa, ec, bigSerial;
};

const Certs& certs() {
    static const Certs c = [] {
        const TestCert& ca = vexa_test::test_pki().ca;
        EVP_PKEY* rsa = vexa_test::cached_key(KeyKind::Rsa1024, 10);
        Certs out;
        CertSpec s;
        s.subject = {{"O", "Example"}, {"CN", "Unit 7"}, {"OU", "Sales"}};
        s.serial = 0;
        s.extensions = {{NID_key_usage, "digitalSignature,keyEncipherment"},
                        {NID_ext_key_usage, "serverAuth,clientAuth"}};
        out.both = make_cert(s, rsa, &ca);
        s.serial = 5;
        s.extensions = {{NID_key_usage, "digitalSignature"}, {NID_ext_key_usage, "clientAuth"}};
        out.clientOnly = make_cert(s, rsa, &ca);
        s.extensions = {{NID_ext_key_usage, "codeSigning"}};
        out.codeSign = make_cert(s, rsa, &ca);
        s.extensions = {};
        s.subject = {{"C", "US"}, {"O", "Example"}};
        out.plain = make_cert(s, rsa, &ca);
        s.version = 1;
        out.v1 = make_cert(s, rsa, &ca);
        s.version = 3;
        s.extensions = {{NID_subject_alt_name, "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:handset@example.com"}};
        out.upn = make_cert(s, rsa, &ca);
        s.extensions = {};
        s.subject = {{"C", "US"}};
        s.typed_subject = {{"CN", V_ASN1_BMPSTRING, std::string("\0U\0n\0i\0t", 8)}};
        out.bmp = make_cert(s, rsa, &ca);
        s.typed_subject = {{"CN", V_ASN1_T61STRING, "Unit"}};
        out.t61 = make_cert(s, rsa, &ca);
        s.typed_subject = {};
        out.dsa = make_cert(s, vexa_test::cached_key(KeyKind::Dsa1024, 0), &ca);
        out.ec = make_cert(s, vexa_test::cached_key(KeyKind::EcP256, 0), &ca);
        // A serial beyond 32 bits, set after signing (long is 32 bits on the handset; the
        // texts do not look at the signature).
        out.bigSerial = make_cert(s, rsa, &ca);
        ASN1_INTEGER_set_int64(X509_get_serialNumber(out.bigSerial.cert.get()), 0x9999999999LL);
        return out;
    }();
    return c;
}

std::pair<HRESULT, std::string> Text(const TestCert& c, int32_t id) {
    auto cert = MakeCert(c.cert.get());
    BSTR text = reinterpret_cast<BSTR>(0x1);
    const HRESULT hr = cert->GetPropertyString(id, &text);
    if (hr != VZ_CERT_S_OK) {
        EXPECT_EQ(text, nullptr);
        return {hr, "<none>"};
    }
    std::string s = Narrow(text);
    SysFreeString(text);
    return {hr, s};
}

TEST(VzCert, PropertyTexts) {
    const Certs& c = certs();
    struct Case {
        const TestCert* cert;
        int32_t id;
        const char* text;  // "<none>": S_FALSE with NULL
    };
    const Case cases[] = {
        {&c.both, 1, "Version 3"},
        {&c.v1, 1, "Version 1"},
        {&c.both, 2, "00"},
        {&c.clientOnly, 2, "05"},
        {&c.both, 3, "sha256WithRSAEncryption"},
        {&c.both, 4, "/C=US/O=Vexa Test/CN=Vexa Test CA"},
        {&c.both, 7, ";O=Example;CN=Unit 7;OU=Sales"},
        {&c.bmp, 7, ";C=US;CN=Unit"},
        {&c.t61, 7, ";C=US;CN=Unit"},
        {&c.both, 8, "RSA (1024 bit), XXX(more info to be added): "},
        {&c.dsa, 8, "DSA Public Key XXX(more info to be added)"},
        {&c.ec, 8, "<none>"},
        {&c.upn, 12, "handset@example.com"},
        {&c.both, 12, "<none>"},
        {&c.both, 14, "Unit 7"},
        {&c.both, 18, "Unit 7"},
        {&c.bmp, 14, "Unit"},
        {&c.plain, 14, "<none>"},
        {&c.both, 16, "1.3.6.1.5.5.7.3.11.3.6.1.5.5.7.3.2"},
        {&c.clientOnly, 16, "1.3.6.1.5.5.7.3.2"},
        {&c.codeSign, 16, "1.3.6.1.5.5.7.3.3"},
        {&c.plain, 16, "TESSARY_EKU_USAGE_ALL"},
        {&c.both, 0, "<none>"},
        {&c.both, 9, "<none>"},
        {&c.both, 10, "<none>"},
        {&c.both, 11, "<none>"},
        {&c.both, 13, "<none>"},
        {&c.both, 15, "<none>"},
        {&c.both, 17, "<none>"},
        {&c.both, 19, "<none>"},
    };
    for (const Case& k : cases) {
        const auto [hr, text] = Text(*k.cert, k.id);
        EXPECT_EQ(text, k.text) << "property " << k.id;
        EXPECT_EQ(hr, std::string(k.text) == "<none>" ? VZ_CERT_S_FALSE : VZ_CERT_S_OK)
            << "property " << k.id;
    }
    const std::regex time("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} GMT");
    EXPECT_TRUE(std::regex_match(Text(c.both, 5).second, time)) << Text(c.both, 5).second;
    EXPECT_TRUE(std::regex_match(Text(c.both, 6).second, time)) << Text(c.both, 6).second;
}

TEST(VzCert, CommonNameScanner) {
    struct Case {
        const char* text;
        const char* name;  // nullptr: none
    };
    const Case cases[] = {
        {";O=Example;CN=Unit 7;OU=Sales", "Unit 7"},
        {";CN=Host", "Host"},
        {";C=US;O=Example", nullptr},
        {";O=\"A;CN=x\";CN=Real", "Real"},
        {";O='it;s';CN=Q\"uo\"te;OU=x", "Q\"uo\"te"},
        {";OU=CN=x", nullptr},
        {";CN=", nullptr},
        {";CN=;O=x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        uint32_t start = 0, length = 0;
        const bool found = vzCertCommonName(c.text, uint32_t(strlen(c.text)), &start, &length);
        EXPECT_EQ(found, c.name != nullptr) << c.text;
        if (found && c.name) {
            EXPECT_EQ(std::string(c.text + start, length), c.name) << c.text;
        }
    }
}

TEST(VzCert, PropertyNumbers) {
    const Certs& c = certs();
    struct Case {
        const TestCert* cert;
        int32_t id;
        HRESULT hr;
        int32_t value;
    };
    const Case cases[] = {
        {&c.both, 1, VZ_CERT_S_FALSE, 0},       // "Version 3" starts with a letter
        {&c.both, 2, VZ_CERT_S_OK, 0},          // "00"
        {&c.clientOnly, 2, VZ_CERT_S_OK, 5},    // "05"
        {&c.bigSerial, 2, VZ_CERT_S_FALSE, 0},  // "9999999999" is beyond 32 signed bits
        {&c.both, 9, VZ_CERT_S_FALSE, 0},
    };
    for (const Case& k : cases) {
        auto cert = MakeCert(k.cert->cert.get());
        int32_t value = -7;
        EXPECT_EQ(cert->GetPropertyLong(k.id, &value), k.hr) << k.id;
        EXPECT_EQ(value, k.value) << k.id;
    }
}

TEST(VzCert, UsageRule) {
    const Certs& c = certs();
    struct Case {
        const TestCert* cert;
        int16_t expected[4];  // usages 0, 1, 2, 3
    };
    const Case cases[] = {
        {&c.plain, {-1, -1, -1, 0}},
        {&c.both, {-1, -1, -1, 0}},
        {&c.clientOnly, {0, -1, -1, 0}},
        {&c.codeSign, {0, 0, -1, 0}},
        {&vexa_test::test_pki().server, {-1, 0, -1, 0}},
    };
    for (const Case& k : cases) {
        auto cert = MakeCert(k.cert->cert.get());
        for (int32_t usage = 0; usage < 4; ++usage) {
            int16_t valid = 7;
            EXPECT_EQ(cert->CheckUsage(usage, &valid), VZ_CERT_S_OK);
            EXPECT_EQ(valid, k.expected[usage]) << "usage " << usage;
        }
    }
    auto empty = dcfComPtr<CComObject<CVzCert>>();
    dcfCreateInstance(&empty);
    int16_t valid = 7;
    EXPECT_EQ(empty->CheckUsage(2, &valid), VZ_CERT_S_OK);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(empty->CheckUsage(2, nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCert, HashNeedsTwentyBytes) {
    const std::vector<uint8_t> der = Der(certs().both.cert.get());
    byte expected[20];
    EVP_Digest(der.data(), der.size(), expected, nullptr, EVP_sha1(), nullptr);
    auto cert = MakeCert(certs().both.cert.get());
    struct Case {
        uint32_t size;
        HRESULT hr;
        uint32_t length;
    };
    for (const Case& c :
         {Case{19, VZ_CERT_S_FALSE, 0}, Case{20, VZ_CERT_S_OK, 20}, Case{64, VZ_CERT_S_OK, 20}}) {
        std::vector<byte> buffer(c.size, 0xAA);
        uint32_t length = 99;
        EXPECT_EQ(cert->get_Hash(buffer.data(), c.size, &length), c.hr);
        EXPECT_EQ(length, c.length);
        if (c.hr == VZ_CERT_S_OK) {
            EXPECT_EQ(memcmp(buffer.data(), expected, 20), 0);
            for (uint32_t i = 20; i < c.size; ++i) EXPECT_EQ(buffer[i], 0xAA);
        } else {
            EXPECT_EQ(std::vector<byte>(c.size, 0), buffer);
        }
    }
    uint32_t length = 0;
    EXPECT_EQ(cert->get_Hash(nullptr, 20, &length), VZ_CERT_E_POINTER);
    EXPECT_EQ(cert->get_Hash(expected, 20, nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCert, DerExportReportsItsSizeThenCopies) {
    const std::vector<uint8_t> der = Der(certs().both.cert.get());
    auto cert = MakeCert(certs().both.cert.get());
    byte probe[1] = {0x5A};
    uint32_t needed = 0;
    EXPECT_EQ(cert->ExportCert(1, nullptr, 0, probe, 0, &needed), VZ_CERT_S_OK);
    EXPECT_EQ(needed, der.size());
    EXPECT_EQ(probe[0], 0x5A);
    std::vector<byte> out(needed);
    EXPECT_EQ(cert->ExportCert(1, nullptr, 0, out.data(), needed, &needed), VZ_CERT_S_OK);
    EXPECT_EQ(out, der);

    std::vector<byte> buffer(16, 0xAA);
    std::string printed = Stdout(
        [&] { EXPECT_EQ(cert->ExportCert(2, nullptr, 0, buffer.data(), 16, &needed), VZ_CERT_S_FALSE); });
    EXPECT_EQ(printed, "only PKCS12 and DER formats are presently supported for cert export\n");
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(buffer, std::vector<byte>(16, 0));
    EXPECT_EQ(cert->ExportCert(1, nullptr, 0, nullptr, 0, &needed), VZ_CERT_E_POINTER);
    EXPECT_EQ(cert->ExportCert(1, nullptr, 0, probe, 1, nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCert, SubjectBytesAndFactory) {
    X509* x = certs().both.cert.get();
    const int n = i2d_X509_NAME(X509_get_subject_name(x), nullptr);
    auto cert = MakeCert(x);
    uint32_t length = 0;
    EXPECT_EQ(cert->GetPropertyBytes(7, nullptr, 0, &length), VZ_CERT_S_FALSE);
    EXPECT_EQ(length, uint32_t(n));
    std::vector<byte> buffer(n);
    EXPECT_EQ(cert->GetPropertyBytes(7, buffer.data(), uint32_t(n - 1), &length), VZ_CERT_S_FALSE);
    EXPECT_EQ(length, uint32_t(n));
    EXPECT_EQ(cert->GetPropertyBytes(7, buffer.data(), uint32_t(n), &length), VZ_CERT_S_OK);
    unsigned char* expected = nullptr;
    i2d_X509_NAME(X509_get_subject_name(x), &expected);
    EXPECT_EQ(memcmp(buffer.data(), expected, n), 0);
    OPENSSL_free(expected);
    EXPECT_EQ(cert->GetPropertyBytes(4, buffer.data(), uint32_t(n), &length), VZ_CERT_S_FALSE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cert->GetPropertyBytes(7, buffer.data(), 1, nullptr), VZ_CERT_E_POINTER);

    IVzCertStore* store = reinterpret_cast<IVzCertStore*>(0x1);
    EXPECT_EQ(cert->get_Factory(&store), VZ_CERT_S_OK);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(cert->get_Factory(nullptr), VZ_CERT_E_POINTER);
    int16_t has = 7;
    EXPECT_EQ(cert->get_HasPrivateKey(&has), VZ_CERT_S_OK);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(cert->GetPropertyDate(1, nullptr), VZ_CERT_E_NOTIMPL);
}

TEST(VzCert, EmptyObjectAnswersSFalse) {
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    byte buffer[32];
    uint32_t n = 5;
    EXPECT_EQ(cert->get_Hash(buffer, sizeof buffer, &n), VZ_CERT_S_FALSE);
    EXPECT_EQ(cert->ExportCert(1, nullptr, 0, buffer, sizeof buffer, &n), VZ_CERT_S_FALSE);
    BSTR text = nullptr;
    EXPECT_EQ(cert->GetPropertyString(1, &text), VZ_CERT_S_FALSE);
    EXPECT_EQ(cert->GetPropertyBytes(7, buffer, sizeof buffer, &n), VZ_CERT_S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(cert->DeriveFriendlyName());
}

TEST(VzCert, FriendlyNameIsTheCommonNameElseTheUnit) {
    auto withCn = MakeCert(certs().both.cert.get());
    ASSERT_TRUE(withCn->DeriveFriendlyName());
    EXPECT_EQ(Narrow(withCn->get_FriendlyName()), "Unit 7");
    auto without = MakeCert(certs().plain.cert.get());
    EXPECT_FALSE(without->DeriveFriendlyName());
}

}  // namespace
