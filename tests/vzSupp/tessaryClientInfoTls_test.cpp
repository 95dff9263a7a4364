// The client information's TLS side against the real certificate library: the key password
// the host gives for a stored key, the two signing paths (host first, the stored PKCS#12 key
// second) and the server-chain verdict.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "VzCert.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "pinc/pincUnicodeString.h"
#include "tessaryClientInfo.h"
#include "test_pki.h"

using eaptest::Bytes;
using eaptest::TestObserver;
using vexa_test::TestCert;

namespace {

struct Keys {
    TestCert rsa, dsa;
};
const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        vexa_test::CertSpec s;
        s.subject = {{"CN", "station"}};
        out.rsa =
            make_cert(s, vexa_test::cached_key(vexa_test::KeyKind::Rsa1024, 31), &vexa_test::test_pki().ca);
        s.subject = {{"CN", "dsa station"}};
        out.dsa =
            make_cert(s, vexa_test::cached_key(vexa_test::KeyKind::Dsa1024, 0), &vexa_test::test_pki().ca);
        return out;
    }();
    return k;
}

// A certificate object holding the certificate and its PKCS#12 key under password.
dcfComPtr<CComObject<CVzCert>> WithKey(const TestCert& c, const std::string& password) {
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    cert->Attach(X509_dup(c.cert.get()));
    const std::vector<uint8_t> p12 = vexa_test::make_pkcs12(c, {}, password, vexa_test::Pkcs12Form::Legacy);
    const unsigned char* p = p12.data();
    cert->SetPrivateKeyContainer(d2i_PKCS12(nullptr, &p, long(p12.size())));
    return cert;
}

Bytes Thumbprint(const TestCert& c) {
    const std::vector<uint8_t> der = c.cert_der();
    Bytes h(20);
    SHA1(der.data(), der.size(), h.data());
    return h;
}

std::u16string Text(BSTR s) { return s == nullptr ? u"" : std::u16string(s, SysStringLen(s)); }

// A client information with an identity whose certificate crypto identity holds cert.
struct Station {
    TestObserver host;
    tessaryClientInfo info{&host};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();

    Station(IVzCert* cert, const Bytes& thumbprint, bool withCrypto = true) {
        info.SetIdentity(identity);
        if (!withCrypto) return;
        tessaryCryptoIdentity* crypto = new tessaryCryptoIdentity();
        crypto->SetCertificate(cert);
        crypto->SetThumbprint(thumbprint.empty() ? nullptr : thumbprint.data());
        identity->SetCryptoIdentity(true, crypto);
        crypto->Release();
    }
    ~Station() { identity->Release(); }

    int Sign(int algorithm, const Bytes& digest, Bytes& signature, uint32_t capacity = 512) {
        signature.assign(capacity, 0);
        const Bytes handshake(100, 0x77);
        uint32_t length = 12345;
        const int rc = tessaryClientInfo::SignCallback(
            &info, algorithm, 128, digest.data(), uint32_t(digest.size()), handshake.data(),
            uint32_t(handshake.size()), signature.data(), capacity, &length);
        signature.resize(length);
        return rc;
    }
};

Bytes Digest(size_t n) {
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) d[i] = byte(i * 13 + 5);
    return d;
}

// Verifies a raw signature over the digest with the certificate's public key: PKCS#1 v1.5
// without a DigestInfo for RSA (the TLS 1.0 MD5+SHA-1 pair), DER-encoded for DSA.
bool Verifies(const TestCert& c, const Bytes& digest, const Bytes& sig) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(c.key.get(), nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1;
    if (EVP_PKEY_get_base_id(c.key.get()) == EVP_PKEY_RSA)
        ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    ok = ok && EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

TEST(tessaryClientInfoTls, KeyPasswordComesFromTheHost) {
    struct Case {
        const char* name;
        bool answer;
        bool wholeBuffer;
        std::string password;
        std::u16string expected;  // empty: NULL string
    } cases[] = {
        {"host refuses: S_OK, no string", false, false, "", u""},
        {"ASCII", true, false, "pw", u"pw"},
        {"UTF-8 becomes UTF-16", true, false, "p\xC3\xA4ss\xE2\x82\xAC", u"p\u00E4ss\u20AC"},
        {"a host that fills all 256 bytes is cut at the last byte", true, true, "",
         std::u16string(255, u'W')},
    };
    auto cert = WithKey(keys().rsa, "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(cert, Thumbprint(keys().rsa));
        s.host.keyPasswordAnswer = c.answer;
        s.host.keyPassword = c.password;
        s.host.fillWholeBuffer = c.wholeBuffer;
        BSTR password = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(s.info.GetPrivateKeyPassword(cert, &password), DCF_S_OK);
        EXPECT_EQ(password == nullptr, c.expected.empty());
        EXPECT_EQ(Text(password), c.expected);
        SysFreeString(password);
        ASSERT_EQ(s.host.Count("QueryKeyPassword"), 1u);
        EXPECT_EQ(s.host.Last("QueryKeyPassword")->bytes, Thumbprint(keys().rsa));
        EXPECT_EQ(s.host.keyPasswordBufferSize, 256u);
    }
}

TEST(tessaryClientInfoTls, KeyPasswordAndWipeRefuseMissingArguments) {
    auto cert = WithKey(keys().rsa, "pw");
    Station s(cert, Thumbprint(keys().rsa));
    BSTR password = nullptr;
    EXPECT_EQ(s.info.GetPrivateKeyPassword(cert, nullptr), DCF_E_POINTER);
    EXPECT_EQ(s.info.GetPrivateKeyPassword(nullptr, &password), DCF_E_INVALIDARG);
    EXPECT_EQ(s.host.Count("QueryKeyPassword"), 0u);

    byte secret[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(s.info.WipeSecret(nullptr, 8, nullptr), DCF_E_POINTER);
    EXPECT_EQ(s.info.WipeSecret(nullptr, 0, secret), DCF_S_OK);
    EXPECT_EQ(secret[0], 1);
    EXPECT_EQ(s.info.WipeSecret(nullptr, 5, secret), DCF_S_OK);
    EXPECT_EQ(Bytes(secret, secret + 8), (Bytes{0, 0, 0, 0, 0, 6, 7, 8}));
}

// The certificate library's face counts on the client information's own counter.
TEST(tessaryClientInfoTls, ProviderFaceSharesTheCounter) {
    TestObserver host;
    tessaryClientInfo* info = new tessaryClientInfo(&host);
    IVzCertSecurityProvider* provider = info;
    EXPECT_EQ(provider->AddRef(), 2);
    EXPECT_EQ(info->GetRefCount(), 2);
    void* out = nullptr;
    EXPECT_EQ(provider->QueryInterface(IUnknown::kIID, &out), DCF_E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(provider->Release(), 1);
    info->Release();
}

TEST(tessaryClientInfoTls, HostSignsFirst) {
    // The certificate object holds a usable key, yet the host's signature is the one used.
    auto cert = WithKey(keys().rsa, "pw");
    Station s(cert, Thumbprint(keys().rsa));
    s.host.hostSignature = Bytes(128, 0xA5);
    Bytes sig;
    EXPECT_EQ(s.Sign(114, Digest(36), sig), 0);
    EXPECT_EQ(sig, Bytes(128, 0xA5));
    EXPECT_EQ(s.host.Last("PrivateKeyOperation")->bytes, Digest(36));
    EXPECT_EQ(s.host.lastThumbprint, Thumbprint(keys().rsa));
    EXPECT_EQ(s.host.Count("QueryKeyPassword"), 0u);
}

// The host declines (true, length 0): the certificate library signs the digest with the
// stored key, asking the host for the key's password.
TEST(tessaryClientInfoTls, CertificateLibrarySignsWhenTheHostDeclines) {
    struct Case {
        const char* name;
        const TestCert* key;
        int algorithm;
        size_t digest;
    } cases[] = {
        {"RSA over the MD5+SHA-1 pair", &keys().rsa, 114, 36},
        {"DSA over SHA-1", &keys().dsa, 116, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cert = WithKey(*c.key, "key pw");
        Station s(cert, Thumbprint(*c.key));
        s.host.keyPasswordAnswer = true;
        s.host.keyPassword = "key pw";
        Bytes sig;
        ASSERT_EQ(s.Sign(c.algorithm, Digest(c.digest), sig), 0);
        EXPECT_TRUE(Verifies(*c.key, Digest(c.digest), sig));
        EXPECT_EQ(s.host.Count("PrivateKeyOperation"), 1u);
        EXPECT_EQ(s.host.Count("QueryKeyPassword"), 1u);
    }
}

TEST(tessaryClientInfoTls, SignFailures) {
    struct Case {
        const char* name;
        bool crypto;          // the identity has a certificate crypto identity
        bool thumbprint;      // ... with a thumbprint
        bool certificate;     // ... and a certificate object
        bool hostAnswer;      // PrivateKeyOperation's answer
        uint32_t hostLength;  // the length the host claims (0: declines)
        int algorithm;
        const char* keyPassword;
        bool asksLibrary;  // the key password was asked for
    } cases[] = {
        {"no crypto identity", false, false, false, true, 0, 114, "pw", false},
        {"no thumbprint", true, false, true, true, 0, 114, "pw", false},
        {"host refuses", true, true, true, false, 0, 114, "pw", false},
        {"host claims more than the buffer", true, true, true, true, 513, 114, "pw", false},
        {"host declines, no certificate object", true, true, false, true, 0, 114, "pw", false},
        {"host declines, algorithm 6", true, true, true, true, 0, 6, "pw", false},
        {"host declines, wrong key password", true, true, true, true, 0, 114, "wrong", true},
    };
    auto cert = WithKey(keys().rsa, "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.certificate ? static_cast<IVzCert*>(cert) : nullptr,
                  c.thumbprint ? Thumbprint(keys().rsa) : Bytes{}, c.crypto);
        s.host.privateKeyAnswer = c.hostAnswer;
        s.host.hostSignatureLength = c.hostLength;
        s.host.keyPasswordAnswer = true;
        s.host.keyPassword = c.keyPassword;
        Bytes sig;
        EXPECT_EQ(s.Sign(c.algorithm, Digest(36), sig), -1);
        EXPECT_TRUE(sig.empty());
        EXPECT_EQ(s.host.Count("QueryKeyPassword") != 0, c.asksLibrary);
    }

    // Without an identity nothing is asked.
    TestObserver host;
    tessaryClientInfo info(&host);
    uint32_t length = 7;
    byte out[16];
    EXPECT_EQ(tessaryClientInfo::SignCallback(&info, 114, 128, out, 16, nullptr, 0, out, 16, &length), -1);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(host.calls.empty());
}

TEST(tessaryClientInfoTls, VerifyCallbackPassesTheHostsVerdict) {
    for (int32_t verdict : {0, 2, 6, 9, 42}) {
        TestObserver host;
        host.verdict = verdict;
        tessaryClientInfo info(&host);
        const Bytes der = vexa_test::test_pki().server.cert_der();
        const vzlibCertBlob chain[1] = {{der.data(), uint32_t(der.size())}};
        EXPECT_EQ(tessaryClientInfo::VerifyCallback(&info, chain, 1), verdict);
        EXPECT_EQ(host.Count("VerifyServerCertificate"), 1u);
    }
}

}  // namespace
