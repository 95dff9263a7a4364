// The client information: name splitting, password prompts, the lazy hash caches, the
// password change, the SIM/AKA holders and the factory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "radMschapUtility.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"

using eaptest::TestObserver;
using eaptest::ToHex;

namespace {

struct IdentityHolder {
    tessarySuppIdentity* p = tessarySuppIdentity::Create();
    ~IdentityHolder() { p->Release(); }
};

std::string NtHashOf(const char* password) {
    byte h[16];
    radMschapUtility::NtPasswordHash(password, h);
    return ToHex(h, 16);
}

TEST(tessaryClientInfo, NameSplitting) {
    struct Case {
        const char* name;
        const char* userName;
        const char* plainOverride;
        const char* domainOverride;
        bool host;
        const char* noRealm;
        const char* noDomain;
    };
    const Case cases[] = {
        {"domain, name and realm", "CORP\\alice@example.net", nullptr, nullptr, false, "CORP\\alice",
         "alice"},
        {"bare name", "alice", nullptr, nullptr, false, "alice", "alice"},
        {"two backslashes", "A\\B\\carol@x", nullptr, nullptr, false, "A\\B\\carol", "carol"},
        {"realm only", "bob@example.net", nullptr, nullptr, false, "bob", "bob"},
        {"realm-free override", "CORP\\alice@example.net", "OTHER\\al", nullptr, false, "OTHER\\al", "al"},
        {"domain-free override", "CORP\\alice@example.net", nullptr, "ally", false, "CORP\\alice", "ally"},
        {"host name keeps its domain", "CORP\\alice@example.net", nullptr, nullptr, true, "CORP\\alice",
         "CORP\\alice"},
    };
    for (const Case& c : cases) {
        TestObserver host;
        IdentityHolder id;
        if (c.host) {
            id.p->SetHostCredentials(true);
            host.userNameAnswer = true;
            host.userName = c.userName;
        } else {
            id.p->SetUserName(c.userName);
        }
        id.p->SetPlainUserName(c.plainOverride);
        id.p->SetDomain(c.domainOverride);
        tessaryClientInfo info(&host);
        EXPECT_FALSE(info.LoadCredentials()) << c.name;  // no identity yet
        info.SetIdentity(id.p);
        ASSERT_TRUE(info.LoadCredentials()) << c.name;
        EXPECT_STREQ(info.GetUserName(), c.userName) << c.name;
        EXPECT_STREQ(info.GetUserNameNoRealm(), c.noRealm) << c.name;
        EXPECT_STREQ(info.GetUserNameNoDomain(), c.noDomain) << c.name;
    }
}

TEST(tessaryClientInfo, HostThatRefusesTheUserNameLeavesItEmpty) {
    TestObserver host;
    IdentityHolder id;
    id.p->SetHostCredentials(true);
    id.p->SetUserName("configured");
    tessaryClientInfo info(&host);
    info.SetIdentity(id.p);
    ASSERT_TRUE(info.LoadCredentials());
    EXPECT_STREQ(info.GetUserName(), "");
    EXPECT_EQ(host.Count("QueryUserName"), 1u);
}

TEST(tessaryClientInfo, GetPasswordAsksAgainAfterARefusal) {
    TestObserver host;
    IdentityHolder id;
    tessaryClientInfo info(&host);
    info.SetIdentity(id.p);
    info.LoadCredentials();
    EXPECT_EQ(info.GetPassword(), nullptr);
    EXPECT_EQ(info.GetPassword(), nullptr);
    EXPECT_EQ(host.Count("QueryPassword"), 2u);
    host.passwordAnswer = true;
    host.password = "typed";
    EXPECT_STREQ(info.GetPassword(), "typed");
    EXPECT_EQ(host.Count("QueryPassword"), 3u);

    // A configured password is never asked for.
    id.p->SetPassword(tessarySuppIdentity::kPassword, "configured");
    info.LoadCredentials();
    EXPECT_STREQ(info.GetPassword(), "configured");
    EXPECT_EQ(host.Count("QueryPassword"), 3u);
}

TEST(tessaryClientInfo, HostBuffersWithoutTerminatorAreCut) {
    TestObserver host;
    host.fillWholeBuffer = true;
    host.passwordAnswer = true;
    host.passwordChangeAnswer = true;
    IdentityHolder id;
    id.p->SetPassword(tessarySuppIdentity::kNoPassword, nullptr);
    tessaryClientInfo info(&host);
    info.SetIdentity(id.p);
    info.LoadCredentials();
    const char* password = info.GetPassword();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::string(password), std::string(tessaryClientInfo::kPasswordBufferSize - 1, 'W'));
    dcfSecureStringHolder oldPassword, newPassword;
    ASSERT_TRUE(info.PromptPasswordChange("change", oldPassword, newPassword));
    EXPECT_EQ(oldPassword.GetLength(), tessaryClientInfo::kPasswordChangeBufferSize - 1);
    EXPECT_EQ(newPassword.GetLength(), tessaryClientInfo::kPasswordChangeBufferSize - 1);
}

TEST(tessaryClientInfo, NtHashIsCachedUntilAPasswordChange) {
    TestObserver host;
    host.passwordAnswer = true;
    host.password = "clientPass";
    IdentityHolder id;
    tessaryClientInfo info(&host);
    info.SetIdentity(id.p);
    info.LoadCredentials();
    const byte* h = info.GetNtPasswordHash();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ToHex(h, 16), "44EBBA8D5312B8D611474411F56989AE");
    info.GetNtPasswordHash();
    EXPECT_EQ(host.Count("QueryPassword"), 1u);
    const byte* lm = info.GetLmPasswordHash();
    ASSERT_NE(lm, nullptr);
    byte want[16];
    radMschapUtility::LmPasswordHash("clientPass", want);
    EXPECT_EQ(ToHex(lm, 16), ToHex(want, 16));
    EXPECT_EQ(host.Count("QueryPassword"), 2u);  // a password from the host is asked for each time

    host.passwordChangeAnswer = true;
    host.oldPassword = "clientPass";
    host.newPassword = "MyPw";
    dcfSecureStringHolder oldPassword, newPassword;
    ASSERT_TRUE(info.PromptPasswordChange("Password expired", oldPassword, newPassword));
    EXPECT_STREQ(oldPassword.c_str(), "clientPass");
    EXPECT_STREQ(newPassword.c_str(), "MyPw");
    ASSERT_EQ(host.Last("QueryPasswordChange")->bytes, eaptest::Text("Password expired"));
    EXPECT_EQ(ToHex(info.GetNtPasswordHash(), 16), NtHashOf("MyPw"));
    EXPECT_STREQ(info.GetPassword(), "MyPw");
    EXPECT_EQ(host.Count("QueryPassword"), 2u);  // the new password is the configured one now

    host.passwordChangeAnswer = false;
    newPassword = "stale";
    EXPECT_FALSE(info.PromptPasswordChange("again", oldPassword, newPassword));
    EXPECT_EQ(newPassword.Get(), nullptr);
    EXPECT_EQ(ToHex(info.GetNtPasswordHash(), 16), NtHashOf("MyPw"));  // caches kept on refusal
}

TEST(tessaryClientInfo, HostSuppliedWidePassword) {
    TestObserver host;
    IdentityHolder id;
    id.p->SetHostCredentials(true);
    id.p->SetPassword(tessarySuppIdentity::kPassword, "ignored");
    tessaryClientInfo info(&host);
    info.SetIdentity(id.p);
    info.LoadCredentials();
    EXPECT_EQ(info.GetNtPasswordHash(), nullptr);  // refused
    host.widePasswordAnswer = true;
    EXPECT_EQ(info.GetNtPasswordHash(), nullptr);  // empty
    host.widePassword = L"MyPw";
    ASSERT_NE(info.GetNtPasswordHash(), nullptr);
    EXPECT_EQ(ToHex(info.GetNtPasswordHash(), 16), "FC156AF7EDCD6C0EDDE3337D427F4EAC");
    EXPECT_EQ(host.Count("QueryWidePassword"), 3u);
    EXPECT_EQ(host.Count("QueryPassword"), 0u);
    dcfSecureStringHolder o, n;
    EXPECT_FALSE(info.PromptPasswordChange("x", o, n));  // no change with host credentials
    EXPECT_EQ(host.Count("QueryPasswordChange"), 0u);
}

TEST(tessaryClientInfo, HasPasswordByKind) {
    struct Case {
        int32_t kind;
        bool set;
        bool want;
    };
    const Case cases[] = {{0, false, false}, {1, true, true}, {2, true, true}};
    TestObserver host;
    tessaryClientInfo none(&host);
    EXPECT_FALSE(none.HasPassword());  // no identity
    for (const Case& c : cases) {
        IdentityHolder id;
        if (c.set) id.p->SetPassword(c.kind, c.kind == 2 ? "pw" : nullptr);
        tessaryClientInfo info(&host);
        info.SetIdentity(id.p);
        EXPECT_EQ(info.HasPassword(), c.want) << c.kind;
    }
}

TEST(tessaryClientInfo, SimAndAkaIdentitiesAndForwarding) {
    TestObserver host;
    tessaryClientInfo info(&host);
    uint32_t status = 0;
    EXPECT_EQ(info.GetSimPseudonym(&status), nullptr);
    host.simIdentityAnswer = true;
    host.simIdentity = "1244070100000001@eapsim.foo";
    EXPECT_STREQ(info.GetSimPermanentIdentity(&status), "1244070100000001@eapsim.foo");
    EXPECT_EQ(host.Last("QuerySimIdentity")->bytes, (eaptest::Bytes{18, 1}));
    EXPECT_STREQ(info.GetAkaReauthIdentity(&status), "1244070100000001@eapsim.foo");
    EXPECT_EQ(host.Last("QuerySimIdentity")->bytes, (eaptest::Bytes{23, 3}));
    host.simIdentityAnswer = false;
    EXPECT_EQ(info.GetSimPermanentIdentity(&status), nullptr);  // emptied before asking

    const byte rand[3] = {1, 2, 3};
    dcfSecureByteArray result;
    host.simAlgorithmAnswer = true;
    host.simResult = {9, 9};
    EXPECT_TRUE(info.RunAkaAlgorithm(rand, 3, result, &status));
    EXPECT_EQ(host.Last("RunSimAlgorithmRequest")->bytes, (eaptest::Bytes{23, 1, 2, 3}));
    EXPECT_EQ(result.GetSize(), 2u);
    info.StoreSimPseudonym("pseudo");
    EXPECT_EQ(host.Last("StoreSimIdentity")->bytes, (eaptest::Bytes{18, 2, 'p', 's', 'e', 'u', 'd', 'o'}));
    info.StoreAkaReauthIdentity(nullptr);
    EXPECT_EQ(host.Last("StoreSimIdentity")->bytes, (eaptest::Bytes{23, 3}));
    info.SaveSimReauthState(rand, 2);
    EXPECT_EQ(host.Last("StoreSimReauthState")->bytes, (eaptest::Bytes{18, 1, 2}));
    info.ReportSimNotification(0x4000);
    EXPECT_EQ(host.Last("OnSimNotification")->bytes, (eaptest::Bytes{0x40, 0x00}));
    info.SignalMethodSuccess();
    EXPECT_EQ(host.Count("OnMethodSuccess"), 1u);
}

TEST(tessaryClientInfo, FactoryHasNoMethodForTheNonMethodTypes) {
    TestObserver host;
    tessaryClientInfo info(&host);
    const bool flag = true;
    for (uint32_t type : {0u, 1u, 2u, 3u, 5u, 7u, 99u, 254u, 255u}) {
        std::unique_ptr<tessaryEapClient> m(info.CreateEapClient(type, &flag));
        EXPECT_EQ(m, nullptr) << type;
    }
}

}  // namespace
