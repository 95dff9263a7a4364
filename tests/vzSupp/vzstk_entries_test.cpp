// The toolkit's flat entries as a host calls them: identities, certificate lists, the
// common name of a certificate file, the default callback and reference counting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "supp_pki.h"
#include "tessarySuppContext.h"
#include "tessarySuppIdentity.h"
#include "vzCertInterfaces.h"
#include "vzstk.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Handle {
    VZSTK_HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr) VZSTK_Release(h);
    }
};
tessarySuppIdentity* Identity(VZSTK_HANDLE h) {
    return static_cast<tessarySuppIdentity*>(static_cast<dcfRefCount*>(h));
}
std::vector<int> Types(const tessaryEapTypeSet& set) {
    return std::vector<int>(set.m_types.GetData(), set.m_types.GetData() + set.m_types.GetSize());
}

TEST(VZSTK_Context, LibraryAndContextEntries) {
    ASSERT_EQ(VZSTK_Initialize(), 0u);
    Handle context;
    ASSERT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
    auto* ctx = static_cast<tessarySuppContext*>(static_cast<dcfRefCount*>(context.h));
    const int32_t suites[] = {0x002F, 0x0035};
    EXPECT_EQ(VZSTK_CONTEXT_SetCipherSuites(context.h, suites, 2), 0u);
    EXPECT_EQ(ctx->GetCipherSuites().GetSize(), 2u);
    EXPECT_EQ(VZSTK_CONTEXT_SetSessionCacheMode(context.h, 3), 0u);
    EXPECT_EQ(ctx->GetSessionCacheMode(), 3);
    EXPECT_EQ(VZSTK_CONTEXT_InitializeCrypto(context.h), 0u);
    EXPECT_NE(ctx->GetCrypto(), nullptr);
    EXPECT_EQ(VZSTK_AddRef(context.h), 0u);
    EXPECT_EQ(ctx->GetRefCount(), 2);
    EXPECT_EQ(VZSTK_Release(context.h), 0u);
    EXPECT_EQ(VZSTK_Cleanup(), 0u);
}

TEST(VZSTK_Identity, SettersAndTypeSets) {
    Handle context, identity;
    ASSERT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
    ASSERT_EQ(VZSTK_IDENTITY_Create(context.h, &identity.h), 0u);
    tessarySuppIdentity* id = Identity(identity.h);

    EXPECT_EQ(VZSTK_IDENTITY_SetUserName(identity.h, "anna@example.org"), 0u);
    EXPECT_STREQ(id->GetUserName(), "anna@example.org");
    EXPECT_EQ(VZSTK_IDENTITY_SetPassword(identity.h, "secret"), 0u);
    EXPECT_EQ(id->GetCredentialKind(), 2);
    EXPECT_EQ(VZSTK_IDENTITY_SetPassword(identity.h, nullptr), 0u);
    EXPECT_EQ(id->GetCredentialKind(), 1);
    EXPECT_STREQ(id->GetPassword(), "");
    EXPECT_EQ(VZSTK_IDENTITY_SetOuterIdentity(identity.h, "anonymous"), 0u);
    EXPECT_STREQ(id->GetAnonymousIdentity(), "anonymous");

    const int32_t peap[] = {26, 6};
    const int32_t ttls[] = {26};
    EXPECT_EQ(VZSTK_IDENTITY_SetTtlsEapTypes(identity.h, ttls, 1), 0u);
    EXPECT_EQ(VZSTK_IDENTITY_SetPeapEapTypes(identity.h, peap, 2), 0u);
    // An unknown outer type changes no list; 21 with count 0 empties the TTLS list.
    EXPECT_EQ(VZSTK_IDENTITY_SetEapTypes(identity.h, 13, ttls, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Types(id->PeapTypes()), (std::vector<int>{26, 6}));
    EXPECT_EQ(Types(id->TtlsTypes()), (std::vector<int>{26}));
    EXPECT_EQ(VZSTK_IDENTITY_SetEapTypes(identity.h, 21, ttls, 0), 0u);
    EXPECT_TRUE(Types(id->TtlsTypes()).empty());

    // The flag entries store the negation.
    const struct {
        uint32_t (*set)(VZSTK_HANDLE, int32_t);
        int32_t flag;
        bool stored;
    } flags[] = {
        {[](VZSTK_HANDLE h, int32_t f) { return VZSTK_IDENTITY_SetEapTypeFlag(h, 43, f); }, 0, true},
        {[](VZSTK_HANDLE h, int32_t f) { return VZSTK_IDENTITY_SetEapTypeFlag(h, 43, f); }, 1, false},
        {[](VZSTK_HANDLE h, int32_t f) { return VZSTK_IDENTITY_SetPeapEapTypeFlag(h, f); }, 2, true},
        {[](VZSTK_HANDLE h, int32_t f) { return VZSTK_IDENTITY_SetPeapEapTypeFlag(h, f); }, 1, false},
    };
    for (const auto& f : flags) {
        EXPECT_EQ(f.set(identity.h, f.flag), 0u);
        EXPECT_EQ((&f == &flags[0] || &f == &flags[1] ? id->FastTypes() : id->PeapTypes()).m_bPasswordFlag,
                  f.stored);
    }
    EXPECT_EQ(VZSTK_IDENTITY_SetEapTypeFlag(identity.h, 13, 0), 0xFFFFFFFFu);

    // A NULL certificate file changes nothing.
    EXPECT_EQ(VZSTK_IDENTITY_SetClientCertificate(identity.h, nullptr, "key.pfx"), 0u);
    EXPECT_EQ(id->GetCertificateSource(), 0);
    EXPECT_EQ(VZSTK_IDENTITY_SetClientCertificate(identity.h, "my/client.cer", "my/client.pfx"), 0u);
    EXPECT_EQ(id->GetCertificateSource(), 1);
    EXPECT_STREQ(id->GetCertificateFile(), "my/client.cer");
}

TEST(VZSTK_CertList, EntriesCountsAndReferences) {
    supptest::SuppPki pki;
    Handle context, list;
    ASSERT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
    ASSERT_EQ(VZSTK_CERTLIST_Create(context.h, &list.h), 0u);
    const Bytes server = pki.server.cert_der(), intermediate = pki.intermediate.cert_der();
    EXPECT_EQ(VZSTK_CERTLIST_AddCertificate(list.h, server.data(), uint32_t(server.size())), 0u);
    EXPECT_EQ(VZSTK_CERTLIST_AddCertificate(list.h, intermediate.data(), uint32_t(intermediate.size())), 0u);
    uint32_t count = 0;
    EXPECT_EQ(VZSTK_CERTLIST_GetCount(list.h, &count), 0u);
    EXPECT_EQ(count, 2u);

    Handle cert;
    EXPECT_EQ(VZSTK_CERTLIST_GetCertificate(list.h, 1, &cert.h), 0u);
    ASSERT_NE(cert.h, nullptr);
    VZSTK_BUFFER encoded{};
    EXPECT_EQ(VZSTK_CERT_GetEncoded(cert.h, &encoded), 0u);
    EXPECT_EQ(Bytes(encoded.pData, encoded.pData + encoded.nLength), intermediate);
    VZSTK_Free(encoded.pData);
    uint8_t thumbprint[20];
    EXPECT_EQ(VZSTK_CERT_GetThumbprint(cert.h, thumbprint), 0u);
    uint8_t expected[20];
    dcfSHA1Digest(expected, intermediate.data(), intermediate.size());
    EXPECT_EQ(Bytes(thumbprint, thumbprint + 20), Bytes(expected, expected + 20));

    // At the count: NULL, and still 0.
    VZSTK_HANDLE none = reinterpret_cast<VZSTK_HANDLE>(1);
    EXPECT_EQ(VZSTK_CERTLIST_GetCertificate(list.h, 2, &none), 0u);
    EXPECT_EQ(none, nullptr);

    // The entry outlives the list while the host holds it.
    EXPECT_EQ(VZSTK_AddRef(list.h), 0u);
    EXPECT_EQ(VZSTK_Release(list.h), 0u);
    testing::internal::CaptureStdout();
    Handle chain;
    int32_t result = -5;
    EXPECT_EQ(VZSTK_CERTLIST_Evaluate(list.h, &chain.h, &result), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    ASSERT_NE(chain.h, nullptr);
    EXPECT_EQ(VZSTK_CERTLIST_GetCount(chain.h, &count), 0u);
    EXPECT_EQ(count, 3u);

    // A list without a context cannot be judged.
    Handle orphan, nothing;
    ASSERT_EQ(VZSTK_CERTLIST_Create(nullptr, &orphan.h), 0u);
    EXPECT_EQ(VZSTK_CERTLIST_Evaluate(orphan.h, &nothing.h, &result), 0u);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(nothing.h, nullptr);
}

// What a host that passes records on gets back.
TEST(VZSTK_DefaultCallback, AnswersOnlyTheValidationRecords) {
    supptest::SuppPki pki;
    Handle context, list;
    ASSERT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
    ASSERT_EQ(VZSTK_CERTLIST_Create(context.h, &list.h), 0u);
    const Bytes der = pki.expired.cert_der();
    VZSTK_CERTLIST_AddCertificate(list.h, der.data(), uint32_t(der.size()));

    for (uint32_t type : {uint32_t(VZSTK_CB_VALIDATE_SERVER_CERTIFICATE),
                          uint32_t(VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE)}) {
        VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD r{};
        r.Header = {sizeof r, type, nullptr, nullptr};
        r.CertificateList = list.h;
        r.Result = 8;
        testing::internal::CaptureStdout();
        EXPECT_EQ(VZSTK_DefaultCallback(&r.Header), 0u);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.Result, 2u);  // expired
    }

    VZSTK_CB_SEND_EAPOL_RECORD eapol{};
    eapol.Header = {sizeof eapol, VZSTK_CB_SEND_EAPOL, nullptr, nullptr};
    eapol.Length = 17;
    const VZSTK_CB_SEND_EAPOL_RECORD before = eapol;
    EXPECT_EQ(VZSTK_DefaultCallback(&eapol.Header), 0u);
    EXPECT_EQ(std::memcmp(&eapol, &before, sizeof eapol), 0);
}

// A chain engine whose every operation fails, as a broken certificate library would.
struct FailingEngine : IVzCertChainEngine {
    HRESULT QueryInterface(const IID&, void** ppv) override {
        *ppv = nullptr;
        return VZ_CERT_E_FAIL;
    }
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    HRESULT CreateValidation(IVzCertChainValidation** v) override {
        *v = nullptr;
        return VZ_CERT_E_FAIL;
    }
    HRESULT get_RootStore(IVzCertStore**) override { return VZ_CERT_E_FAIL; }
    HRESULT put_RootStore(IVzCertStore*) override { return VZ_CERT_E_FAIL; }
    HRESULT get_IntermediateStore(IVzCertStore**) override { return VZ_CERT_E_FAIL; }
    HRESULT put_IntermediateStore(IVzCertStore*) override { return VZ_CERT_E_FAIL; }
    HRESULT get_Factory(IUnknown**) override { return VZ_CERT_E_FAIL; }
};

TEST(VZSTK_DefaultCallback, CertificateLibraryFailureIsAnAnswer) {
    supptest::SuppPki pki;
    Handle context, list;
    ASSERT_EQ(VZSTK_CONTEXT_Create(&context.h), 0u);
    FailingEngine failing;
    static_cast<tessarySuppContext*>(static_cast<dcfRefCount*>(context.h))->SetChainEngineForTest(&failing);
    ASSERT_EQ(VZSTK_CERTLIST_Create(context.h, &list.h), 0u);
    const Bytes der = pki.server.cert_der();
    VZSTK_CERTLIST_AddCertificate(list.h, der.data(), uint32_t(der.size()));
    VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD r{};
    r.Header = {sizeof r, VZSTK_CB_VALIDATE_SERVER_CERTIFICATE, nullptr, nullptr};
    r.CertificateList = list.h;
    r.Result = 0;
    EXPECT_EQ(VZSTK_DefaultCallback(&r.Header), 0u);
    EXPECT_EQ(r.Result, 8u);
    static_cast<tessarySuppContext*>(static_cast<dcfRefCount*>(context.h))->SetChainEngineForTest(nullptr);
}

TEST(VZSTK_GetCertificateCommonName, Cases) {
    supptest::SuppPki pki;
    using vexa_test::CertSpec;
    EVP_PKEY* key = vexa_test::cached_key(vexa_test::KeyKind::Rsa1024, 3);
    const auto noName = vexa_test::make_cert({{{"O", "Nobody"}}, 40, 3, 365, -3600, 0, {}, {}}, key, nullptr);
    CertSpec longSpec{{{"O", "Long"}}, 41, 3, 365, -3600, 0, {}, {}};
    longSpec.typed_subject = {{"CN", V_ASN1_UTF8STRING, std::string(256, 'n')}};
    const auto longName = vexa_test::make_cert(longSpec, key, nullptr);
    CertSpec fitSpec{{{"O", "Fits"}}, 42, 3, 365, -3600, 0, {}, {}};
    fitSpec.typed_subject = {{"CN", V_ASN1_UTF8STRING, std::string(255, 'f')}};
    const auto fitName = vexa_test::make_cert(fitSpec, key, nullptr);
    const std::string dir = pki.root.dir;
    vexa_test::write_bytes(dir + "/noname.cer", noName.cert_der());
    vexa_test::write_bytes(dir + "/long.cer", longName.cert_der());
    vexa_test::write_bytes(dir + "/fits.cer", fitName.cert_der());
    vexa_test::write_bytes(dir + "/garbage.cer", {1, 2, 3});
    vexa_test::write_bytes(dir + "/client.pem", pki.client.cert_der());
    const struct {
        std::string file;
        uint32_t result;
        std::string printed;
        std::string name;
    } cases[] = {
        {dir + "/my/client.cer", 1, "Common name is handset\n", "handset"},
        {dir + "/client.pem", 0, "Invalid cert name " + dir + "/client.pem\n", ""},
        {"cer", 0, "Invalid cert name cer\n", ""},
        {dir + "/noname.cer", 0, "No common name\n", ""},
        {dir + "/garbage.cer", 0, "failed to get common name\n", ""},
        {dir + "/long.cer", 0, "failed to get common name\n", ""},
        {dir + "/fits.cer", 1, "Common name is " + std::string(255, 'f') + "\n", std::string(255, 'f')},
        {dir + "/missing.cer", 0,
         "failed to open '" + dir + "/missing.cer' with error 'No such file or directory'\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        char buffer[256] = "unchanged";
        testing::internal::CaptureStdout();
        EXPECT_EQ(VZSTK_GetCertificateCommonName(nullptr, c.file.c_str(), buffer), c.result);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(std::string(buffer), c.result ? c.name : "unchanged");
    }
    // A FIFO is not waited on.
    const std::string fifo = dir + "/pipe.cer";
    std::string printed;
    EXPECT_TRUE(vexa_test::returns_despite_fifo(fifo, [&] {
        char buffer[256] = "unchanged";
        testing::internal::CaptureStdout();
        EXPECT_EQ(VZSTK_GetCertificateCommonName(nullptr, fifo.c_str(), buffer), 0u);
        std::fflush(stdout);
        printed = testing::internal::GetCapturedStdout();
    }));
    EXPECT_EQ(printed, "'" + fifo + "' is not a regular file, skipped\n");
}

}  // namespace
