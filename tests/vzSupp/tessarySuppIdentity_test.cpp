// Identity records: type sets by selector, their starting flags, credentials, crypto
// identities, and the trace entries the EAP layer writes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarySuppIdentity.h"
#include "vzlib.h"
#include "vzlibIdentity.h"
#include "vzstk_trace.h"

namespace {

struct IdentityHolder {
    tessarySuppIdentity* p = tessarySuppIdentity::Create();
    ~IdentityHolder() { p->Release(); }
};

TEST(tessarySuppIdentity, TypeSetsBySelector) {
    IdentityHolder id;
    struct Case {
        int selector;
        bool exists;
        bool flag;  // the password flag it starts with
    };
    const Case cases[] = {{0, true, false},   {21, true, false}, {25, true, true},  {43, true, true},
                          {13, false, false}, {1, false, false}, {-1, false, false}};
    const int32_t types[] = {25, 13};
    for (const Case& c : cases) {
        tessaryEapTypeSet* set = id.p->GetEapTypeSet(c.selector);
        EXPECT_EQ(set != nullptr, c.exists) << c.selector;
        EXPECT_EQ(id.p->SetEapTypes(c.selector, types, 2), c.exists) << c.selector;
        if (set == nullptr) {
            EXPECT_FALSE(id.p->SetEapTypeFlag(c.selector, true));
            continue;
        }
        EXPECT_EQ(set->m_bPasswordFlag, c.flag) << c.selector;
        ASSERT_EQ(set->m_types.GetSize(), 2u);
        EXPECT_EQ(*set->m_types.ElementAt(0), 25);
        EXPECT_EQ(*set->m_types.ElementAt(1), 13);
        EXPECT_TRUE(id.p->SetEapTypes(c.selector, types + 1, 1));  // replaces, not appends
        EXPECT_EQ(set->m_types.GetSize(), 1u);
        EXPECT_TRUE(id.p->SetEapTypeFlag(c.selector, !c.flag));
        EXPECT_EQ(set->m_bPasswordFlag, !c.flag);
    }
    EXPECT_EQ(&id.p->OuterTypes(), id.p->GetEapTypeSet(0));
    EXPECT_EQ(&id.p->FastTypes(), id.p->GetEapTypeSet(43));
    EXPECT_EQ(id.p->GetTunnelledTypes().GetSize(), 3u);
}

TEST(tessarySuppIdentity, PasswordKindsAndCopy) {
    IdentityHolder id;
    char buffer[8];
    EXPECT_EQ(id.p->GetCredentialKind(), 0);
    EXPECT_FALSE(id.p->CopyPassword(buffer, sizeof buffer));
    id.p->SetPassword(tessarySuppIdentity::kNoPassword, nullptr);
    EXPECT_EQ(id.p->GetCredentialKind(), 1);
    EXPECT_STREQ(id.p->GetPassword(), "");
    EXPECT_FALSE(id.p->CopyPassword(buffer, sizeof buffer));
    id.p->SetPassword(tessarySuppIdentity::kPassword, "1234567");
    EXPECT_TRUE(id.p->CopyPassword(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "1234567");
    id.p->SetPassword(tessarySuppIdentity::kPassword, "12345678");  // the terminator would not fit
    EXPECT_FALSE(id.p->CopyPassword(buffer, sizeof buffer));
    id.p->SetAnonymousIdentity("anonymous@example.net");
    EXPECT_STREQ(id.p->GetAnonymousIdentity(), "anonymous@example.net");
    id.p->SetAnonymousIdentity("");
    EXPECT_STREQ(id.p->GetAnonymousIdentity(), "");
}

TEST(tessarySuppIdentity, CryptoIdentities) {
    IdentityHolder id;
    EXPECT_EQ(id.p->GetCryptoIdentity(true), nullptr);
    EXPECT_EQ(id.p->GetTlsIdentity(true), nullptr);
    EXPECT_EQ(id.p->GetCryptoIdentityStatus(true), 0);

    // A real engine identity; the test keeps a reference of its own to watch the count.
    ASSERT_EQ(vzlibInitialize(), vzlibOk);
    vzlibCrypto* engine = nullptr;
    ASSERT_EQ(vzlibCreateCrypto(&engine), vzlibOk);
    vzlibIdentity* tls = nullptr;
    ASSERT_EQ(vzlibCryptoCreateClientIdentity(engine, &tls), vzlibOk);
    vzlibIdentityAddRef(tls);
    tessaryCryptoIdentity* crypto = new tessaryCryptoIdentity();
    crypto->SetTlsIdentity(tls);
    const byte thumbprint[20] = {0xAB};
    EXPECT_EQ(crypto->GetThumbprint(), nullptr);
    crypto->SetThumbprint(thumbprint);
    ASSERT_NE(crypto->GetThumbprint(), nullptr);
    EXPECT_EQ(crypto->GetThumbprint()[0], 0xAB);
    id.p->SetCryptoIdentity(true, crypto);
    crypto->Release();  // the identity holds it now
    EXPECT_EQ(id.p->GetCryptoIdentity(true), crypto);
    EXPECT_EQ(id.p->GetTlsIdentity(true), tls);
    EXPECT_EQ(id.p->GetCryptoIdentity(false), nullptr);

    tessaryCryptoIdentity* failed = new tessaryCryptoIdentity();
    failed->SetStatus(tessaryCryptoIdentity::kCertificateNotFound);
    id.p->SetCryptoIdentity(false, failed);
    failed->Release();
    EXPECT_EQ(id.p->GetCryptoIdentityStatus(false), 0xC000);
    EXPECT_EQ(id.p->GetTlsIdentity(false), nullptr);

    EXPECT_EQ(tls->GetRefCount(), 2);
    id.p->SetCryptoIdentity(true, nullptr);  // last reference: the TLS identity's goes with it
    EXPECT_EQ(tls->GetRefCount(), 1);
    vzlibIdentityRelease(tls);
    vzlibCryptoRelease(engine);
    vzlibCleanup();
}

struct TraceLine {
    unsigned level;
    std::string text;
    int length;
};
std::vector<TraceLine>& Lines() {
    static std::vector<TraceLine> lines;
    return lines;
}
void Sink(unsigned level, int, const char* text, const void*, int length) {
    Lines().push_back({level, text, length});
}

TEST(VZSTK_Trace, EntriesFormatOnceAndCut) {
    Lines().clear();
    VZSTK_SetTraceCallback(nullptr);
    VZSTK_TraceDetail(0, nullptr, 0, "no sink: %d", 1);  // nothing anywhere
    VZSTK_SetTraceCallback(&Sink);
    VZSTK_SetTraceLevel(3);
    EXPECT_TRUE(VZSTK_TraceEnabled(VZSTK_TRACE_NORMAL));
    EXPECT_FALSE(VZSTK_TraceEnabled(VZSTK_TRACE_DETAIL));
    const std::string big(3000, 'x');
    VZSTK_TraceError(1, nullptr, 0, "%s", big.c_str());
    VZSTK_TraceWarning(1, nullptr, 0, "%s", "100%s");
    const byte frame[4] = {};
    VZSTK_TraceNormal(1, frame, 4, "frame");
    VZSTK_TraceDetail(1, nullptr, 0, "detail %u", 4u);
    VZSTK_SetTraceCallback(nullptr);
    VZSTK_SetTraceLevel(0);
    ASSERT_EQ(Lines().size(), 4u);
    EXPECT_EQ(Lines()[0].level, 1u);
    EXPECT_EQ(Lines()[0].text.size(), 2046u);
    EXPECT_EQ(Lines()[1].text, "100%s");  // never used as a format again
    EXPECT_EQ(Lines()[2].length, 4);
    EXPECT_EQ(Lines()[3].level, 4u);
    EXPECT_EQ(Lines()[3].text, "detail 4");
}

}  // namespace
