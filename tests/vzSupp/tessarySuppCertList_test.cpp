// Certificate lists, the evaluator's priority rows and the evaluation of servers' chains
// against the stores of a working directory.
#include <gtest/gtest.h>

#include <cstring>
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
    std::vector<const vexa_test::TestCert*> certs;
    int32_t result;
    std::vector<const vexa_test::TestCert*> chain;  // the out list; empty: none expected
};

TEST(EvaluateServerChain, ResultsAgainstTheStores) {
    supptest::SuppPki pki;
    Ref<tessarySuppContext> ctx(tessarySuppContext::Create());
    const ChainCase cases[] = {
        {"end entity only", {&pki.server}, 0, {&pki.server, &pki.intermediate, &pki.rootCa}},
        {"issuer missing", {&pki.orphan}, 6, {}},
        {"self-signed", {&pki.selfSigned}, 4, {}},
        {"no serverAuth", {&pki.noServerAuth}, 5, {}},
        {"expired", {&pki.expired}, 2, {}},
        {"not yet valid", {&pki.notYetValid}, 1, {}},
        {"empty list", {}, 8, {}},
    };
    for (const ChainCase& c : cases) {
        Ref<tessarySuppCertList> list(tessarySuppCertList::Create(ctx.p));
        for (const vexa_test::TestCert* cert : c.certs) {
            const std::vector<uint8_t> der = cert->cert_der();
            list->AddCertBytes(der.data(), uint32_t(der.size()));
        }
        testing::internal::CaptureStdout();
        tessarySuppCertList* out = nullptr;
        const int32_t r = list->EvaluateChain(&out);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        Ref<tessarySuppCertList> built(out);
        EXPECT_EQ(r, c.result) << c.name << "\n" << printed;
        if (c.certs.empty()) {
            EXPECT_EQ(out, nullptr);
            EXPECT_NE(printed.find("vzCertChainEvaluator: no cert chain could be built\n"),
                      std::string::npos);
            continue;
        }
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(out->GetParent(), ctx.p);
        if (c.chain.empty()) continue;
        ASSERT_EQ(out->GetNumCerts(), c.chain.size()) << c.name;
        for (uint32_t i = 0; i < c.chain.size(); ++i) {
            const std::vector<uint8_t> want = c.chain[i]->cert_der();
            const dcfPrimitiveArray<byte>& got = out->At(i)->GetBytes();
            EXPECT_EQ(std::vector<uint8_t>(got.GetData(), got.GetData() + got.GetSize()), want)
                << c.name << i;
        }
    }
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
