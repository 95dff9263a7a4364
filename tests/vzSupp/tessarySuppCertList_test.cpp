// Certificate lists, the evaluator's priority rows and the evaluation of servers' chains
// against the stores of a working directory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supp_pki.h"
#include "tessarySuppCertList.h"
#include "vzstk_trace.h"

namespace {

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    ~Ref() {
        if (p != nullptr) p->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p; }
};

TEST(vzCertChainEvaluator, PriorityRows) {
    struct Case {
        uint32_t bits;
        int32_t result;
        const char* message;  // what it prints; "" for nothing
    };
    const Case cases[] = {
        {0, 0, ""},
        {0x4 | 0x1, 3, "vzCertChainEvaluator: cert revoked\n"},
        {0x1 | 0x20, 2, "vzCertChainEvaluator: cert expired\n"},
        {0x10000000 | 0x8, 1, "vzCertChainEvaluator: cert not yet valid\n"},
        {0x8 | 0x20, 4, "vzCertChainEvaluator: cert chain not signature valid\n"},
        {0x20 | 0x10, 6, "vzCertChainEvaluator: cert chain includes untrusted root\n"},
        {0x10 | 0x40, 5, "vzCertChainEvaluator: cert not valid for given usage\n"},
        {0x40 | 0x80, 7, "vzCertChainEvaluator: cert revocation status unknown\n"},
        {0x80, 8, "vzCertChainEvaluator: cert chain has trust cycle\n"},
        {0x2, 8, "vzCertChainEvaluator: cert chain not validity time nested\n"},
        {0x100, 8, "vzCertChainEvaluator: unknown validity problem in cert chain\n"},
        {0x80000000u, 8, "vzCertChainEvaluator: unknown validity problem in cert chain\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const int32_t r = vzCertChainEvaluator(c.bits);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << std::hex << c.bits;
        EXPECT_EQ(r, c.result) << std::hex << c.bits;
    }
}

TEST(tessarySuppCertList, EntriesIndexingSharingAndThumbprints) {
    Ref<tessarySuppCertList> a(tessarySuppCertList::Create(nullptr));
    const byte der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    a->AddCertBytes(der, sizeof der);
    a->AddCertBytes(nullptr, 0);
    ASSERT_EQ(a->GetNumCerts(), 2u);

    tessarySuppCert* out = reinterpret_cast<tessarySuppCert*>(1);
    a->GetCert(2, &out);  // at the count
    EXPECT_EQ(out, nullptr);
    a->GetCert(1, &out);
    ASSERT_NE(out, nullptr);
    Ref<tessarySuppCert> empty(out);
    EXPECT_EQ(empty->GetBytes().GetSize(), 0u);
    byte thumb[20];
    empty->GetThumbprint(thumb);
    const byte kSha1Empty[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                 0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    EXPECT_EQ(std::memcmp(thumb, kSha1Empty, 20), 0);

    // An entry in two lists lives until both are gone.
    a->GetCert(0, &out);
    tessarySuppCert* shared = out;
    {
        Ref<tessarySuppCertList> b(tessarySuppCertList::Create(nullptr));
        b->AppendCert(shared);
        shared->Release();  // the lists' references only
        EXPECT_EQ(shared->GetRefCount(), 2);
        a->Release();
        a.p = nullptr;
        EXPECT_EQ(shared->GetRefCount(), 1);
        EXPECT_EQ(shared->GetBytes().GetSize(), sizeof der);
    }

    // Without a context there is nothing to evaluate with.
    Ref<tessarySuppCertList> orphan(tessarySuppCertList::Create(nullptr));
    tessarySuppCertList* chain = reinterpret_cast<tessarySuppCertList*>(1);
    EXPECT_EQ(orphan->EvaluateChain(&chain), -1);
    EXPECT_EQ(chain, reinterpret_cast<tessarySuppCertList*>(1));
}

struct ChainCase {
    const char* name;
    std::vector<const vexa_test::TestCert*> certs;  // the end certificate first
    int32_t result;                                 // the evaluator's verdict
    VZ_CERT_TRUST trust;                            // get_Trust of the chain built from the list
    const char* cause;  // what get_Trust prints: the verification outcome by OpenSSL's name
    std::vector<const vexa_test::TestCert*> chain;  // the out list; empty: not compared
};

// A copy of a certificate whose signature's last byte is changed.
vexa_test::TestCert BadSignature(const vexa_test::TestCert& good) {
    std::vector<uint8_t> der = good.cert_der();
    der.back() ^= 0x01;
    const unsigned char* p = der.data();
    vexa_test::TestCert bad;
    bad.cert.reset(d2i_X509(nullptr, &p, long(der.size())));
    return bad;
}

// Each cause a server's chain is refused for, by a real chain of its own: the trust word,
// the outcome get_Trust names, and the verdict the host is given.
TEST(EvaluateServerChain, ResultsAgainstTheStores) {
    supptest::SuppPki pki;
    using vexa_test::cached_key;
    using vexa_test::KeyKind;
    using vexa_test::make_cert;
    using Extensions = std::vector<std::pair<int, std::string>>;
    const Extensions server = {{NID_basic_constraints, "CA:FALSE"}, {NID_ext_key_usage, "serverAuth"}};
    const Extensions ca = {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"}};
    EVP_PKEY* key = cached_key(KeyKind::Rsa1024, 3);
    // An "intermediate" under the root that is no CA, and a server certificate it issued.
    const vexa_test::TestCert notCa = make_cert(
        {{{"CN", "Supp Not A CA"}}, 20, 3, 3650, -3600, 0, {{NID_basic_constraints, "CA:FALSE"}}, {}},
        cached_key(KeyKind::Rsa1024, 5), &pki.rootCa);
    const vexa_test::TestCert underNotCa =
        make_cert({{{"CN", "under-not-ca.example"}}, 21, 3, 365, -3600, 0, server, {}}, key, &notCa);
    // A CA that may have no CA below it, the CA below it anyway, and a server certificate.
    Extensions noSubCa = ca;
    noSubCa[0].second = "critical,CA:TRUE,pathlen:0";
    const vexa_test::TestCert limited =
        make_cert({{{"CN", "Supp Limited CA"}}, 22, 3, 3650, -3600, 0, noSubCa, {}},
                  cached_key(KeyKind::Rsa1024, 6), &pki.rootCa);
    const vexa_test::TestCert subCa = make_cert({{{"CN", "Supp Sub CA"}}, 23, 3, 3650, -3600, 0, ca, {}},
                                                cached_key(KeyKind::Rsa1024, 7), &limited);
    const vexa_test::TestCert tooDeep =
        make_cert({{{"CN", "too-deep.example"}}, 24, 3, 365, -3600, 0, server, {}}, key, &subCa);
    const vexa_test::TestCert badSignature = BadSignature(pki.server);

    Ref<tessarySuppContext> ctx(tessarySuppContext::Create());
    const ChainCase cases[] = {
        {"end entity only",
         {&pki.server},
         0,
         0,
         "\nResult: X509_V_OK\n",
         {&pki.server, &pki.intermediate, &pki.rootCa}},
        {"intermediate with CA:FALSE",
         {&underNotCa, &notCa},
         4,
         0x08,
         "\nError: X509_V_ERR_INVALID_CA\n",
         {}},
        {"expired leaf", {&pki.expired}, 2, 0x01, "\nError: X509_V_ERR_CERT_HAS_EXPIRED\n", {}},
        {"leaf not yet valid",
         {&pki.notYetValid},
         1,
         0x10000000,
         "\nError: X509_V_ERR_CERT_NOT_YET_VALID\n",
         {}},
        {"root in no store",
         {&pki.orphan},
         6,
         0x20,
         "\nError: X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY\n",
         {}},
        {"leaf without serverAuth",
         {&pki.noServerAuth},
         5,
         0x10,
         "\nError: X509_V_ERR_INVALID_PURPOSE\n",
         {}},
        {"bad signature", {&badSignature}, 4, 0x08, "\nError: X509_V_ERR_CERT_SIGNATURE_FAILURE\n", {}},
        {"path length exceeded",
         {&tooDeep, &subCa, &limited},
         4,
         0x08,
         "\nError: X509_V_ERR_PATH_LENGTH_EXCEEDED\n",
         {}},
        {"self-signed", {&pki.selfSigned}, 4, 0x08, "\nError: X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT\n", {}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> ders;
        std::vector<vzCertUtility::CertBuffer> buffers;
        for (const vexa_test::TestCert* cert : c.certs) ders.push_back(cert->cert_der());
        for (const auto& der : ders) buffers.push_back({der.data(), uint32_t(der.size())});
        Ref<tessarySuppCertList> list(tessarySuppCertList::Create(ctx.p));
        for (const auto& der : ders) list->AddCertBytes(der.data(), uint32_t(der.size()));

        // The trust word of the chain the toolkit builds from the list.
        testing::internal::CaptureStdout();
        dcfComClient<IVzCertChain> built;
        VZ_CERT_TRUST trust = 0xFFFF;
        const bool made = vzCertUtility::CreateChainFromBuffers(
            ctx->GetChainEngine(), buffers.data(), uint32_t(buffers.size()), std::addressof(built), 0);
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made);
        testing::internal::CaptureStdout();
        const bool judged = vzCertUtility::get_Trust(built, &trust);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.cause);
        EXPECT_TRUE(judged);
        EXPECT_EQ(trust, c.trust) << std::hex << trust;

        // The verdict.
        testing::internal::CaptureStdout();
        tessarySuppCertList* out = nullptr;
        const int32_t r = list->EvaluateChain(&out);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        Ref<tessarySuppCertList> evaluated(out);
        EXPECT_EQ(r, c.result) << printed;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetParent(), ctx.p);
        if (c.chain.empty()) continue;
        ASSERT_EQ(out->GetNumCerts(), c.chain.size());
        for (uint32_t i = 0; i < c.chain.size(); ++i) {
            const std::vector<uint8_t> want = c.chain[i]->cert_der();
            const dcfPrimitiveArray<byte>& got = out->At(i)->GetBytes();
            EXPECT_EQ(std::vector<uint8_t>(got.GetData(), got.GetData() + got.GetSize()), want) << i;
        }
    }
    // No certificate at all: no chain.
    Ref<tessarySuppCertList> empty(tessarySuppCertList::Create(ctx.p));
    testing::internal::CaptureStdout();
    tessarySuppCertList* out = nullptr;
    EXPECT_EQ(empty->EvaluateChain(&out), 8);
    std::fflush(stdout);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("vzCertChainEvaluator: no cert chain could be built\n"),
        std::string::npos);
    EXPECT_EQ(out, nullptr);
}

// An engine whose every operation fails as a broken certificate library would.
struct FailingEngine : IVzCertChainEngine {
    int32_t refs = 1;
    HRESULT QueryInterface(const IID&, void** ppv) override {
        *ppv = nullptr;
        return VZ_CERT_E_FAIL;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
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

std::vector<std::string> g_traces;
void Sink(unsigned, int, const char* text, const void*, int) { g_traces.push_back(text); }

TEST(EvaluateServerChain, CertificateLibraryFailureAnswersEight) {
    supptest::SuppPki pki;
    Ref<tessarySuppContext> ctx(tessarySuppContext::Create());
    FailingEngine failing;
    ctx->SetChainEngineForTest(&failing);
    Ref<tessarySuppCertList> list(tessarySuppCertList::Create(ctx.p));
    const std::vector<uint8_t> der = pki.server.cert_der();
    list->AddCertBytes(der.data(), uint32_t(der.size()));
    g_traces.clear();
    VZSTK_SetTraceCallback(Sink);
    const int32_t level = VZSTK_GetTraceLevel();
    VZSTK_SetTraceLevel(1);
    tessarySuppCertList* out = reinterpret_cast<tessarySuppCertList*>(1);
    EXPECT_EQ(EvaluateServerChain(ctx.p, list.p, &out), 8);
    VZSTK_SetTraceCallback(nullptr);
    VZSTK_SetTraceLevel(level);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(g_traces.size(), 1u);
    EXPECT_NE(g_traces[0].find("error return from CreateValidation in vzCertChainEngine"), std::string::npos);
    ctx->SetChainEngineForTest(nullptr);
    EXPECT_EQ(failing.refs, 1);
}

}  // namespace
