// The private-key operations: signing, decryption, the key password and PKCS#12 export.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include "VzCertLib.h"
#include "pinc/pincUnicodeString.h"
#include "vzCertOpenSsl.h"
#include "vzCertTestSupport.h"

using namespace vzcert_test;
using vexa_test::CertSpec;
using vexa_test::KeyKind;
using vexa_test::Pkcs12Form;
using vexa_test::TestCert;

namespace {

// A host that answers the key password (or fails to).
class Provider : public CComObjectRootEx<CComMultiThreadModel>, public IVzCertSecurityProvider {
  public:
    std::u16string password = u"pw";
    HRESULT answer = VZ_CERT_S_OK;
    int asked = 0;
    HRESULT GetPrivateKeyPassword(IVzCert* cert, BSTR* out) override {
        ++asked;
        EXPECT_NE(cert, nullptr);
        *out = SysAllocString(reinterpret_cast<const OLECHAR*>(password.c_str()));
        return answer;
    }
    HRESULT WipeSecret(void*, uint32_t n, void* buffer) override {
        if (buffer == nullptr) return VZ_CERT_E_POINTER;
        memset(buffer, 0, n);
        return VZ_CERT_S_OK;
    }
};
using ProviderObject = CComObject<Provider>;

struct Keys {
    TestCert rsa, dsa;
};
const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        CertSpec s;
        s.subject = {{"CN", "signer"}};
        out.rsa = make_cert(s, vexa_test::cached_key(KeyKind::Rsa1024, 30), &vexa_test::test_pki().ca);
        s.subject = {{"CN", "dsa signer"}};
        out.dsa = make_cert(s, vexa_test::cached_key(KeyKind::Dsa1024, 0), &vexa_test::test_pki().ca);
        return out;
    }();
    return k;
}

// A certificate object with its legacy PKCS#12 key, as the store makes it.
dcfComPtr<CComObject<CVzCert>> WithKey(const TestCert& c, const std::string& password = "pw") {
    auto cert = MakeCert(c.cert.get());
    const std::vector<uint8_t> p12 = vexa_test::make_pkcs12(c, {}, password, Pkcs12Form::Legacy);
    const unsigned char* p = p12.data();
    cert->SetPrivateKeyContainer(d2i_PKCS12(nullptr, &p, long(p12.size())));
    return cert;
}

std::vector<byte> Input(size_t n) {
    std::vector<byte> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = byte(i * 7 + 1);
    return v;
}

bool Verify(EVP_PKEY* key, const EVP_MD* md, const std::vector<byte>& data, const byte* sig, size_t n) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1;
    if (md != nullptr)
        ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    ok = ok && EVP_PKEY_verify(ctx, sig, n, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

TEST(VzCertKey, RsaSignatureOverTheDigestPairVerifies) {
    auto cert = WithKey(keys().rsa);
    dcfComPtr<ProviderObject> provider;
    dcfCreateInstance(&provider);
    const std::vector<byte> in = Input(36);
    byte out[200];
    uint32_t length = 0;
    int16_t done = 0;
    ASSERT_EQ(cert->ApplyTransformEx(0, in.data(), 36, out, sizeof out, provider, &length, &done),
              VZ_CERT_S_OK);
    EXPECT_EQ(done, -1);
    EXPECT_EQ(length, 128u);
    EXPECT_TRUE(Verify(keys().rsa.key.get(), EVP_md5_sha1(), in, out, length));
    EXPECT_EQ(provider->asked, 1);
    EXPECT_EQ(provider->GetRefCount(), 1);  // the call's reference is gone again
}

TEST(VzCertKey, DsaSignatureVerifies) {
    auto cert = WithKey(keys().dsa);
    dcfComPtr<ProviderObject> provider;
    dcfCreateInstance(&provider);
    const std::vector<byte> digest = Input(20);
    byte out[64];
    uint32_t length = 0;
    int16_t done = 0;
    ASSERT_EQ(cert->ApplyTransformEx(1, digest.data(), 20, out, sizeof out, provider, &length, &done),
              VZ_CERT_S_OK);
    EXPECT_EQ(done, -1);
    EXPECT_LE(length, 48u);
    EXPECT_TRUE(Verify(keys().dsa.key.get(), nullptr, digest, out, length));
}

TEST(VzCertKey, TransformFailuresZeroTheOutput) {
    struct Case {
        const char* what;
        const TestCert* cert;
        int32_t transform;
        uint32_t outputSize;
        HRESULT providerAnswer;
        const char16_t* password;
        uint32_t length;
        const char* printed;
    };
    const Case cases[] = {
        {"small output", &keys().rsa, 0, 100, VZ_CERT_S_OK, u"pw", 128,
         "DoApplyRsaSign:  output buffer size must be 128 bytes\n"},
        {"provider fails", &keys().rsa, 0, 128, VZ_CERT_E_FAIL, u"pw", 128,
         "DoApplyRsaSign:  failed to get private key password\n"},
        {"wrong password", &keys().rsa, 0, 128, VZ_CERT_S_OK, u"nope", 128,
         "DoApplyRsaSign: failed to parse PKCS12 blob (bad password?)\n"},
        {"RSA sign on DSA", &keys().dsa, 0, 128, VZ_CERT_S_OK, u"pw", 128,
         "DoApplyRsaSign: attempt to apply RSA sign using a non-RSA certificate\n"},
        {"DSA sign on RSA", &keys().rsa, 1, 128, VZ_CERT_S_OK, u"pw", 47,
         "DoApplyDsaSign: attempt to apply RSA sign using a non-RSA certificate\n"},
        {"DSA small output", &keys().dsa, 1, 46, VZ_CERT_S_OK, u"pw", 47,
         "DoApplyDsaSign:  output buffer size must be 128 bytes\n"},
        {"DSA wrong password", &keys().dsa, 1, 64, VZ_CERT_S_OK, u"x", 47,
         "DoApplyRsaSign: failed to parse PKCS12 blob (bad password?)\n"},
        {"decrypt on DSA", &keys().dsa, 2, 128, VZ_CERT_S_OK, u"pw", 0,
         "DoApplyRsaDecrypt: attempt to apply RSA sign using a non-RSA certificate\n"},
        {"decrypt provider fails", &keys().rsa, 2, 128, 0x80070005u, u"pw", 0,
         "DoApplyRsaDecrypt:  failed to get private key password\n"},
    };
    const std::vector<byte> in = Input(36);
    for (const Case& c : cases) {
        auto cert = WithKey(*c.cert);
        dcfComPtr<ProviderObject> provider;
        dcfCreateInstance(&provider);
        provider->answer = c.providerAnswer;
        provider->password = c.password;
        std::vector<byte> out(c.outputSize, 0xAA);
        uint32_t length = 77;
        int16_t done = 5;
        HRESULT hr = 0;
        const std::string printed = Stdout([&] {
            hr = cert->ApplyTransformEx(c.transform, in.data(), 36, out.data(), c.outputSize, provider,
                                        &length, &done);
        });
        EXPECT_EQ(hr, VZ_CERT_S_FALSE) << c.what;
        EXPECT_EQ(done, 0) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
        EXPECT_EQ(out, std::vector<byte>(c.outputSize, 0)) << c.what;
    }
    // No key container at all.
    auto bare = MakeCert(keys().rsa.cert.get());
    byte out[128];
    uint32_t length = 0;
    int16_t done = 0;
    EXPECT_EQ(Stdout([&] { bare->ApplyTransform(0, in.data(), 36, out, 128, &length, &done); }),
              "DoApplyRsaSign:  certificate does not contain private key\n");
}

TEST(VzCertKey, UnknownTransformIsAHandledException) {
    auto cert = WithKey(keys().rsa);
    const std::vector<byte> in = Input(36);
    std::vector<byte> out(128, 0xAA);
    uint32_t length = 9;
    int16_t done = 9;
    HRESULT hr = 0;
    const std::string err =
        Stderr([&] { hr = cert->ApplyTransform(3, in.data(), 36, out.data(), 128, &length, &done); });
    EXPECT_EQ(hr, VZ_CERT_S_FALSE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(out, std::vector<byte>(128, 0xAA));
    EXPECT_NE(err.find("HANDLED "), std::string::npos);
    EXPECT_NE(err.find("Error: Only VZ_CERT_TRANSFORM_RSA_SIGN and VZ_CERT_TRANSFORM_SIGN_DSA are supported"),
              std::string::npos)
        << err;
    EXPECT_EQ(cert->ApplyTransform(0, in.data(), 36, out.data(), 128, nullptr, &done), VZ_CERT_E_POINTER);
    EXPECT_EQ(cert->ApplyTransform(0, in.data(), 36, out.data(), 128, &length, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(cert->ApplyTransform(0, in.data(), 36, nullptr, 128, &length, &done), VZ_CERT_E_POINTER);
}

TEST(VzCertKey, DecryptionNeedsRoomForTheLongestPlaintext) {
    auto cert = WithKey(keys().rsa);
    dcfComPtr<ProviderObject> provider;
    dcfCreateInstance(&provider);
    const std::vector<byte> secret = Input(117);  // the most a 1024-bit key carries
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(keys().rsa.key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    byte cipher[128];
    size_t n = sizeof cipher;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher, &n, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    std::vector<byte> out(117);
    uint32_t length = 0;
    int16_t done = 0;
    ASSERT_EQ(cert->ApplyTransformEx(2, cipher, uint32_t(n), out.data(), 117, provider, &length, &done),
              VZ_CERT_S_OK);
    EXPECT_EQ(length, 117u);
    EXPECT_EQ(out, secret);

    std::vector<byte> small(116, 0xAA);
    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(cert->ApplyTransformEx(2, cipher, uint32_t(n), small.data(), 116, provider,
                                                   &length, &done),
                            VZ_CERT_S_FALSE);
              }),
              "DoApplyRsaDecrypt:  output buffer size must be at least 117 bytes\n");
    EXPECT_EQ(length, 117u);
    EXPECT_EQ(small, std::vector<byte>(116, 0));

    byte bad[128] = {};
    EXPECT_EQ(Stdout([&] { cert->ApplyTransformEx(2, bad, 128, out.data(), 117, provider, &length, &done); }),
              "DoApplyRsaDecrypt:  RSA_private_decrypt failed\n");
}

TEST(VzCertKey, FallbackPasswordWithoutAProvider) {
    auto cert = WithKey(keys().rsa, "fallback");
    const std::vector<byte> in = Input(36);
    byte out[128];
    uint32_t length = 0;
    int16_t done = 0;
    vzCertClearFallbackKeyPassword();
    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(cert->ApplyTransform(0, in.data(), 36, out, 128, &length, &done),
                            VZ_CERT_S_FALSE);
              }),
              "DoApplyRsaSign:  failed to get private key password\n");
    vzCertSetFallbackKeyPassword(u"fallback");
    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(cert->ApplyTransform(0, in.data(), 36, out, 128, &length, &done), VZ_CERT_S_OK);
              }),
              "");
    EXPECT_TRUE(Verify(keys().rsa.key.get(), EVP_md5_sha1(), in, out, length));
    vzCertClearFallbackKeyPassword();
}

// The bags of a PKCS#12, opened with password (NULL: the empty one).
struct Bags {
    int certs = 0, keys = 0;
    std::vector<std::string> names;
};
Bags Open(const std::vector<byte>& der, const char* password) {
    Bags out;
    const unsigned char* p = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
    EXPECT_NE(p12, nullptr);
    if (p12 == nullptr) return out;
    EXPECT_EQ(PKCS12_verify_mac(p12, password, password ? -1 : 0), 1);
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted
                                             ? PKCS12_unpack_p7encdata(safe, password, password ? -1 : 0)
                                             : PKCS12_unpack_p7data(safe);
        EXPECT_NE(bags, nullptr);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            const int nid = PKCS12_SAFEBAG_get_nid(bag);
            out.certs += nid == NID_certBag;
            out.keys += nid == NID_pkcs8ShroudedKeyBag;
            char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
            out.names.push_back(name ? name : "");
            OPENSSL_free(name);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    return out;
}

TEST(VzCertKey, Pkcs12ExportWithoutPasswordHoldsTheCertificateOnly) {
    StoreRoot dir;
    auto cert = WithKey(keys().rsa);
    uint32_t needed = 0;
    byte probe[1];
    ASSERT_EQ(cert->ExportCert(0, nullptr, 0, probe, 0, &needed), VZ_CERT_S_OK);
    std::vector<byte> p12(needed);
    ASSERT_EQ(cert->ExportCert(0, nullptr, 0, p12.data(), needed, &needed), VZ_CERT_S_OK);
    vzCertStartProviders();
    const Bags bags = Open(p12, nullptr);
    EXPECT_EQ(bags.certs, 1);
    EXPECT_EQ(bags.keys, 0);
    EXPECT_EQ(bags.names, std::vector<std::string>{"certFriendlyNameXXX"});
    // The openssl command opens it with the empty password.
    vexa_test::write_bytes(dir.Path("out.p12"), p12);
    // The host's openssl, with its own provider modules (the test may run emulated).
    const std::string cmd = "env -u OPENSSL_MODULES openssl pkcs12 -legacy -in " + dir.Path("out.p12") +
                            " -passin pass: -nokeys -out " + dir.Path("out.pem") + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    EXPECT_NE(vexa_test::slurp(dir.Path("out.pem")).find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(VzCertKey, Pkcs12ExportWithPasswordAddsTheShroudedKey) {
    auto cert = WithKey(keys().rsa);
    dcfComPtr<ProviderObject> provider;
    dcfCreateInstance(&provider);
    cert->SetSecurityProvider(provider);
    std::vector<byte> p12(8192);
    uint32_t needed = 0;
    ASSERT_EQ(cert->ExportCert(0, "export", 6, p12.data(), uint32_t(p12.size()), &needed), VZ_CERT_S_OK);
    p12.resize(needed);
    vzCertStartProviders();
    const Bags bags = Open(p12, "export");
    EXPECT_EQ(bags.certs, 1);
    EXPECT_EQ(bags.keys, 1);
    // The key opens with the export password.
    const unsigned char* p = p12.data();
    PKCS12* parsed = d2i_PKCS12(nullptr, &p, long(p12.size()));
    EVP_PKEY* key = nullptr;
    X509* x = nullptr;
    ASSERT_EQ(PKCS12_parse(parsed, "export", &key, &x, nullptr), 1);
    EXPECT_EQ(EVP_PKEY_eq(key, keys().rsa.key.get()), 1);
    EVP_PKEY_free(key);
    X509_free(x);
    PKCS12_free(parsed);

    provider->password = u"wrong";
    std::vector<byte> buffer(64, 0xAA);
    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(cert->ExportCert(0, "export", 6, buffer.data(), 64, &needed), VZ_CERT_S_FALSE);
              }),
              "DoExportCertToPkcs12: failed to parse PKCS12 blob... bad password?\n");
    EXPECT_EQ(buffer, std::vector<byte>(64, 0));
    auto bare = MakeCert(keys().rsa.cert.get());
    EXPECT_EQ(Stdout([&] { bare->ExportCert(0, "export", 6, buffer.data(), 64, &needed); }),
              "certificate does not contain private key... aborting export\n");
}

}  // namespace
