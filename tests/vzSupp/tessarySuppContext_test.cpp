// The supplicant context: default suites and mode, and what crypto initialisation hands to
// the TLS engine, watched through a recording table in front of the engine's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarySuppContext.h"

namespace {

// Every crypto call in order; creation and release still reach the engine, so the handles
// are real objects.
struct Recorder {
    std::vector<std::string> calls;
    int failCreate = 0;
    vzlibCrypto* last = nullptr;
};
Recorder* g_rec = nullptr;

int RecCreate(vzlibCrypto** out) {
    g_rec->calls.push_back("create");
    if (g_rec->failCreate != 0) return g_rec->failCreate;
    const int r = vzlibCreateCrypto(out);
    g_rec->last = *out;
    return r;
}
int RecRelease(vzlibCrypto* c) {
    g_rec->calls.push_back(c == g_rec->last ? "release last" : "release other");
    return vzlibCryptoRelease(c);
}
int RecSuite(vzlibCrypto*, uint16_t suite) {
    char b[16];
    std::snprintf(b, sizeof b, "suite %04X", suite);
    g_rec->calls.push_back(b);
    return 0;
}
int RecMode(vzlibCrypto*, int mode) {
    g_rec->calls.push_back("mode " + std::to_string(mode));
    return 0;
}
int RecApply(vzlibCrypto*) {
    g_rec->calls.push_back("apply");
    return 0;
}

struct RecordingEngine {
    Recorder rec;
    tessarySuppTlsEngine table = tessarySuppTlsEngineDirect();
    const tessarySuppTlsEngine* old;
    RecordingEngine() {
        table.CreateCrypto = RecCreate;
        table.CryptoRelease = RecRelease;
        table.CryptoAddCipherSuite = RecSuite;
        table.CryptoSetSessionCacheMode = RecMode;
        table.CryptoApply = RecApply;
        g_rec = &rec;
        old = tessarySetTlsEngineForTest(&table);
    }
    ~RecordingEngine() {
        tessarySetTlsEngineForTest(old);
        g_rec = nullptr;
    }
};

struct ContextHolder {
    tessarySuppContext* p = tessarySuppContext::Create();
    ~ContextHolder() { p->Release(); }
};

const int kDefaults[] = {0x0039, 0x0038, 0x0037, 0x0036, 0x0033, 0x0032, 0x0031, 0x0030, 0x0016, 0x0013,
                         0x0066, 0x0035, 0x002F, 0x0015, 0x0012, 0x000A, 0x0005, 0x0004, 0x0009, 0x0063,
                         0x0065, 0x0060, 0x0062, 0x0061, 0x0064, 0x0014, 0x0011, 0x0003, 0x0006, 0x0008};

TEST(tessarySuppContext, NewContextHoldsDefaultsAndNoCrypto) {
    ContextHolder ctx;
    const dcfPrimitiveArray<int>& suites = ctx.p->GetCipherSuites();
    ASSERT_EQ(suites.GetSize(), 30u);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(*suites.ElementAt(i), kDefaults[i]) << i;
    EXPECT_EQ(ctx.p->GetSessionCacheMode(), 192);
    EXPECT_EQ(ctx.p->GetCrypto(), nullptr);
    EXPECT_FALSE(ctx.p->GetCertLib().IsNull());
    EXPECT_FALSE(ctx.p->GetChainEngine().IsNull());
}

TEST(tessarySuppContext, CryptoInitialisationHandsOverSuitesModeAndApplies) {
    RecordingEngine engine;
    ContextHolder ctx;
    ASSERT_TRUE(ctx.p->InitializeCrypto());
    std::vector<std::string> want = {"create"};
    for (int s : kDefaults) {
        char b[16];
        std::snprintf(b, sizeof b, "suite %04X", s);
        want.push_back(b);
    }
    want.push_back("mode 192");
    want.push_back("apply");
    EXPECT_EQ(engine.rec.calls, want);
    EXPECT_NE(ctx.p->GetCrypto(), nullptr);

    // Only the low 16 bits of a value count; an empty list adds nothing; a second
    // initialisation releases the first object before it makes the next.
    struct Case {
        std::vector<int32_t> suites;
        int32_t mode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{0x12340035, 0x2F}, 5, {"release last", "create", "suite 0035", "suite 002F", "mode 5", "apply"}},
        {{}, 192, {"release last", "create", "mode 192", "apply"}},
    };
    for (const Case& c : cases) {
        engine.rec.calls.clear();
        ctx.p->SetCipherSuites(c.suites.data(), uint32_t(c.suites.size()));
        ctx.p->SetSessionCacheMode(c.mode);
        EXPECT_TRUE(ctx.p->InitializeCrypto());
        EXPECT_EQ(engine.rec.calls, c.calls);
    }

    // A failed creation leaves no crypto object.
    engine.rec.calls.clear();
    engine.rec.failCreate = vzlibErrNoMemory;
    EXPECT_FALSE(ctx.p->InitializeCrypto());
    EXPECT_EQ(engine.rec.calls, (std::vector<std::string>{"release last", "create"}));
    EXPECT_EQ(ctx.p->GetCrypto(), nullptr);
}

}  // namespace
