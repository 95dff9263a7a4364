// Finalising identities: the outer-list trim, and the two crypto identities built from the
// context's crypto object and the certificate stores of a working directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "supp_pki.h"
#include "tessarySuppIdentity.h"
#include "vzstk_trace.h"

namespace {

struct Fixture {
    supptest::SuppPki pki;
    tessarySuppContext* ctx = nullptr;
    Fixture() {
        vzlibInitialize();
        ctx = tessarySuppContext::Create();
        EXPECT_TRUE(ctx->InitializeCrypto());
    }
    ~Fixture() {
        ctx->Release();
        vzlibCleanup();
    }
    tessarySuppIdentity* NewIdentity() const {
        tessarySuppIdentity* id = nullptr;
        tessarySuppIdentity::Create(ctx, &id);
        return id;
    }
};

struct IdentityRef {
    tessarySuppIdentity* p;
    ~IdentityRef() { p->Release(); }
    tessarySuppIdentity* operator->() const { return p; }
};

std::vector<int> Types(tessaryEapTypeSet& set) {
    return std::vector<int>(set.m_types.GetData(), set.m_types.GetData() + set.m_types.GetSize());
}

TEST(tessarySuppIdentityFinalize, TrimsTheOuterListOnlyWithAnAnonymousIdentity) {
    Fixture f;
    struct Case {
        const char* anonymous;
        std::vector<int32_t> outer;
        std::vector<int> outerAfter;
        const char* anonymousAfter;
    };
    const Case cases[] = {
        {"guest", {13}, {13}, ""},
        {"guest", {13, 25}, {25}, "guest"},
        {"guest", {25, 13, 43, 4}, {25, 43}, "guest"},
        {"guest", {25, 43}, {25, 43}, "guest"},
        {"guest", {}, {}, "guest"},
        {nullptr, {13}, {13}, ""},
        {nullptr, {13, 25}, {13, 25}, ""},
    };
    for (const Case& c : cases) {
        IdentityRef id{f.NewIdentity()};
        id->SetAnonymousIdentity(c.anonymous);
        id->SetEapTypes(0, c.outer.data(), uint32_t(c.outer.size()));
        id->Finalize();
        EXPECT_EQ(Types(id->OuterTypes()), c.outerAfter) << (c.anonymous ? c.anonymous : "none");
        EXPECT_STREQ(id->GetAnonymousIdentity(), c.anonymousAfter);
    }
}

TEST(tessarySuppIdentityFinalize, CryptoIdentitiesBySource) {
    Fixture f;
    struct Case {
        const char* name;
        int32_t source;
        const char* certFile;
        const char* keyFile;
        bool certIdentity;  // whether a certificate crypto identity is built
        int32_t status;
        bool tls;
    };
    const Case cases[] = {
        {"files missing", 1, "missing.cer", "missing.pfx", true, 0xC000, false},
        {"no key file", 1, "my/client.cer", nullptr, true, 0xC000, false},
        {"files, source 0", 0, "my/client.cer", "my/client.pfx", false, 0, false},
        {"no source", 0, nullptr, nullptr, false, 0, false},
        {"fixture files", 1, "my/client.cer", "my/client.pfx", true, 0, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        IdentityRef id{f.NewIdentity()};
        id->SetClientCertificate(c.source, c.certFile, c.keyFile);
        id->Finalize();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(id->GetCryptoIdentityStatus(false), 0) << c.name;
        EXPECT_NE(id->GetTlsIdentity(false), nullptr) << c.name;
        EXPECT_EQ(id->GetCryptoIdentity(true) != nullptr, c.certIdentity) << c.name;
        EXPECT_EQ(id->GetCryptoIdentityStatus(true), c.status) << c.name << "\n" << printed;
        EXPECT_EQ(id->GetTlsIdentity(true) != nullptr, c.tls) << c.name << "\n" << printed;
        if (!c.tls) continue;
        tessaryCryptoIdentity* crypto = id->GetCryptoIdentity(true);
        const std::vector<uint8_t> der = f.pki.client.cert_der();
        byte want[20];
        dcfSHA1Digest(want, der.data(), der.size());
        ASSERT_NE(crypto->GetThumbprint(), nullptr);
        EXPECT_EQ(std::memcmp(crypto->GetThumbprint(), want, 20), 0);
        EXPECT_NE(crypto->GetCertificate(), nullptr);
    }
}

TEST(tessarySuppIdentityFinalize, CertificateListGivesItsChainAndAThumbprint) {
    Fixture f;
    IdentityRef id{f.NewIdentity()};
    tessarySuppCertList* list = tessarySuppCertList::Create(f.ctx);
    const std::vector<uint8_t> leaf = f.pki.client.cert_der();
    const std::vector<uint8_t> issuer = f.pki.intermediate.cert_der();
    list->AddCertBytes(leaf.data(), uint32_t(leaf.size()));
    list->AddCertBytes(issuer.data(), uint32_t(issuer.size()));
    id->SetCertificateList(list);
    list->Release();
    id->Finalize();
    tessaryCryptoIdentity* crypto = id->GetCryptoIdentity(true);
    ASSERT_NE(crypto, nullptr);
    EXPECT_EQ(crypto->GetStatus(), 0);
    EXPECT_NE(crypto->GetTlsIdentity(), nullptr);
    EXPECT_EQ(crypto->GetCertificate(), nullptr);
    byte want[20];
    dcfSHA1Digest(want, leaf.data(), leaf.size());
    ASSERT_NE(crypto->GetThumbprint(), nullptr);
    EXPECT_EQ(std::memcmp(crypto->GetThumbprint(), want, 20), 0);
}

std::vector<std::string> g_traces;
void Sink(unsigned, int, const char* text, const void*, int) { g_traces.push_back(text); }

TEST(tessarySuppIdentityFinalize, SecondCallIsRefusedAndKeepsTheIdentities) {
    Fixture f;
    IdentityRef id{f.NewIdentity()};
    id->Finalize();
    tessaryCryptoIdentity* plain = id->GetCryptoIdentity(false);
    ASSERT_NE(plain, nullptr);
    g_traces.clear();
    VZSTK_SetTraceCallback(Sink);
    const int32_t level = VZSTK_GetTraceLevel();
    VZSTK_SetTraceLevel(2);
    id->Finalize();
    VZSTK_SetTraceLevel(level);
    VZSTK_SetTraceCallback(nullptr);
    EXPECT_EQ(id->GetCryptoIdentity(false), plain);
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_NE(g_traces[0].find("already finalized"), std::string::npos);
}

TEST(tessarySuppIdentityFinalize, WithoutCryptoObjectTheTlsIdentityFails) {
    supptest::SuppPki pki;
    tessarySuppContext* ctx = tessarySuppContext::Create();
    tessarySuppIdentity* id = nullptr;
    tessarySuppIdentity::Create(ctx, &id);
    ctx->Release();  // the identity keeps its context
    id->Finalize();
    EXPECT_EQ(id->GetCryptoIdentityStatus(false), 0x7000);
    EXPECT_EQ(id->GetTlsIdentity(false), nullptr);
    EXPECT_NE(id->GetContext(), nullptr);
    id->Release();
}

}  // namespace
