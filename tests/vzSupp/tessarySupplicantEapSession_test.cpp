// The EAP session on its own: the outer identity it answers with, and one request at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eap_scripted_method.h"
#include "eap_test_observer.h"
#include "tessarySupplicantEapSession.h"

namespace {

struct IdentityRef {
    tessarySuppIdentity* p = tessarySuppIdentity::Create();
    ~IdentityRef() { p->Release(); }
};

struct SessionRef {
    tessarySupplicantEapSession* p;
    ~SessionRef() { p->Release(); }
    tessarySupplicantEapSession* operator->() const { return p; }
};

TEST(tessarySupplicantEapSession, IdentityResponses) {
    struct Case {
        const char* anonymous;
        const char* user;
        std::vector<int32_t> outer;
        std::string sent;
    };
    const Case cases[] = {
        {"guest", "alice", {13}, "guest"},     {"guest", "alice", {21}, "guest"},
        {nullptr, "alice", {21}, "anonymous"}, {nullptr, "alice", {21, 25}, "alice"},
        {nullptr, "alice", {25}, "alice"},     {nullptr, nullptr, {4}, ""},
    };
    for (const Case& c : cases) {
        eaptest::TestObserver obs;
        IdentityRef id;
        id.p->SetAnonymousIdentity(c.anonymous);
        id.p->SetUserName(c.user);
        id.p->SetEapTypes(0, c.outer.data(), uint32_t(c.outer.size()));
        SessionRef s{new tessarySupplicantEapSession(&obs, 0, id.p)};
        s->RespondToIdentity(9);
        ASSERT_EQ(obs.sent.size(), 1u) << c.sent;
        std::vector<byte> want = {2, 9, 0, byte(5 + c.sent.size()), 1};
        want.insert(want.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(obs.sent[0], want) << c.sent;
        EXPECT_STREQ(s->GetSentIdentity() ? s->GetSentIdentity() : "", c.sent.c_str());
    }
}

// A method that answers every request with nothing.
struct SilentMethod : eaptest::ScriptedMethod {
    using ScriptedMethod::ScriptedMethod;
    tessaryEapStatus GetResponse(byte*, uint32_t, uint32_t* length) override {
        *length = 0;
        return 0;
    }
};
tessaryEapClient* SilentHook(tessaryClientInfo& info, uint32_t type, bool) {
    return new SilentMethod(info, type, eaptest::MethodScript{});
}

TEST(tessarySupplicantEapSession, RequestsOneAtATime) {
    const byte request[] = {1, 3, 0, 6, 4, 0x10};
    {
        // Zero response bytes: nothing sent, the request remembered.
        eaptest::TestObserver obs;
        IdentityRef id;
        const int32_t outer[] = {4};
        id.p->SetEapTypes(0, outer, 1);
        tessarySetEapClientFactoryForTest(SilentHook);
        SessionRef s{new tessarySupplicantEapSession(&obs, 0, id.p)};
        EXPECT_EQ(s->ProcessRequest(request, sizeof request), 0u);
        tessarySetEapClientFactoryForTest(nullptr);
        EXPECT_TRUE(obs.sent.empty());
        EXPECT_TRUE(s->IsSameRequest(request, sizeof request));
        const byte other[] = {1, 3, 0, 6, 4, 0x11};
        EXPECT_FALSE(s->IsSameRequest(other, sizeof other));
        EXPECT_FALSE(s->IsSameRequest(request, 5));
    }
    {
        // After the exchange finished: the same final status, nothing sent, nothing kept.
        eaptest::ScriptedFactory factory;
        factory.script[4].process = 0x0C00A000;
        eaptest::TestObserver obs;
        IdentityRef id;
        const int32_t outer[] = {4};
        id.p->SetEapTypes(0, outer, 1);
        SessionRef s{new tessarySupplicantEapSession(&obs, 0, id.p)};
        const uint32_t first = s->ProcessRequest(request, sizeof request);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(s->ProcessRequest(request, sizeof request), first);
        EXPECT_TRUE(obs.sent.empty());
        EXPECT_FALSE(s->IsSameRequest(request, sizeof request));
        EXPECT_TRUE(s->IsSameRequest(nullptr, 0));
    }
}

}  // namespace
