// EAP-GTC inside EAP-FAST in process: challenges answered with the stored password or the
// host's token, the failure texts and their statuses, the password change and its check of
// the password last sent, and the bounds of the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientGenericTokenCard_FAST.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;

namespace {

class FastGtcContext : public tessaryClientInfo {
  public:
    explicit FastGtcContext(tessaryClientInfoObserver* o) : tessaryClientInfo(o) {}
    const char* password = nullptr;
    bool hasPassword = false;
    const char* GetUserName() override { return "alice"; }
    const char* GetPassword() override { return password; }
    bool HasPassword() override { return hasPassword; }
};

// An EAP-Request/GTC with identifier 0x21 and the given data.
Bytes Request(const std::string& data, byte code = 1) {
    const uint32_t n = 5 + uint32_t(data.size());
    return Bytes{code, 0x21, byte(n >> 8), byte(n), 6} + Text(data);
}
// The Response the client is expected to build: identifier 0x21, type 6, the data.
Bytes Response(const Bytes& data) {
    const uint32_t n = 5 + uint32_t(data.size());
    return Bytes{2, 0x21, byte(n >> 8), byte(n), 6} + data;
}
Bytes Answer(const std::string& secret) { return Text("RESPONSE=alice") + Bytes{0} + Text(secret); }

struct Step {
    Bytes request;
    tessaryEapStatus status;
    Bytes response;  // checked when status is 0
};

struct Case {
    const char* name;
    bool usePassword;
    const char* password;  // stored; NULL for none
    bool hasPassword;
    bool tokenAnswer;   // the host's token prompt answers "4711"
    bool changeAnswer;  // the host's password change answers
    std::string oldPassword;
    std::vector<Step> steps;
    tessaryEapStatus result;  // GetAuthResult after the steps
    size_t tokenPrompts;
};

const tessaryEapStatus kGtc = TESSARY_EAP_ID_GTC;

TEST(tessaryEapClientGenericTokenCard_FAST, Requests) {
    const Case cases[] = {
        {"first challenge with the stored password",
         true,
         "secret",
         true,
         false,
         false,
         "",
         {{Request("CHALLENGE=Password:"), 0, Response(Answer("secret"))}},
         TESSARY_EAP_SUCCESS,
         0},
        {"second challenge goes to the token prompt although a password is stored",
         true,
         "secret",
         true,
         true,
         false,
         "",
         {{Request("CHALLENGE=Password:"), 0, Response(Answer("secret"))},
          {Request("CHALLENGE=Next token:"), 0, Response(Answer("4711"))}},
         TESSARY_EAP_SUCCESS,
         1},
        {"without the password flag the token prompt answers",
         false,
         "secret",
         true,
         true,
         false,
         "",
         {{Request("CHALLENGE=Token:"), 0, Response(Answer("4711"))}},
         TESSARY_EAP_SUCCESS,
         1},
        {"exactly CHALLENGE= gives an empty challenge to the prompt",
         false,
         nullptr,
         false,
         true,
         false,
         "",
         {{Request("CHALLENGE="), 0, Response(Answer("4711"))}},
         TESSARY_EAP_SUCCESS,
         1},
        {"token prompt refused",
         false,
         nullptr,
         false,
         false,
         false,
         "",
         {{Request("CHALLENGE=Token:"), kGtc | TESSARY_EAP_NO_CREDENTIALS, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         1},
        {"password flag, a password said to exist but none given",
         true,
         nullptr,
         true,
         false,
         false,
         "",
         {{Request("CHALLENGE=Password:"), kGtc | TESSARY_EAP_NO_CREDENTIALS, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         0},
        {"E=648 R=0 finishes with password expired and an empty answer",
         true,
         "secret",
         true,
         false,
         false,
         "",
         {{Request("E=648 R=0 V=3 M=expired"), 0, Response({})},
          {Request("CHALLENGE=again"), kGtc | TESSARY_EAP_PASSWORD_EXPIRED, {}}},
         kGtc | TESSARY_EAP_PASSWORD_EXPIRED,
         0},
        {"E=648 R=1 with the old password matching the one sent",
         true,
         "secret",
         true,
         false,
         true,
         "secret",
         {{Request("CHALLENGE=Password:"), 0, Response(Answer("secret"))},
          {Request("E=648 R=1 V=3 M=change it"), 0, Response(Answer("n3w"))}},
         TESSARY_EAP_SUCCESS,
         0},
        {"E=648 R=1 with an empty old password when none was sent",
         false,
         nullptr,
         false,
         false,
         true,
         "",
         {{Request("E=648 R=1 M=change it"), 0, Response(Answer("n3w"))}},
         TESSARY_EAP_SUCCESS,
         0},
        {"E=648 R=1 with an old password that was never sent",
         false,
         nullptr,
         false,
         false,
         true,
         "guess",
         {{Request("E=648 R=1 M=change it"), 0, Response({})}},
         kGtc | TESSARY_EAP_PASSWORD_CHANGE_ERROR,
         0},
        {"E=648 R=1 with an empty old password after one was sent",
         true,
         "secret",
         true,
         false,
         true,
         "",
         {{Request("CHALLENGE=Password:"), 0, Response(Answer("secret"))},
          {Request("E=648 R=1 M=change it"), 0, Response({})}},
         kGtc | TESSARY_EAP_PASSWORD_CHANGE_ERROR,
         0},
        {"E=648 R=1 with the change refused",
         true,
         "secret",
         true,
         false,
         false,
         "",
         {{Request("E=648 R=1 M=change it"), 0, Response({})}},
         kGtc | TESSARY_EAP_PASSWORD_CHANGE_ERROR,
         0},
        {"failure text that does not parse",
         false,
         nullptr,
         false,
         false,
         false,
         "",
         {{Request("X=1"), kGtc | TESSARY_EAP_PARSE_FAILURE, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         0},
        {"CHALLENGE cut short is a failure text, which does not parse",
         false,
         nullptr,
         false,
         true,
         false,
         "",
         {{Request("CHALLENGE"), kGtc | TESSARY_EAP_PARSE_FAILURE, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         0},
        {"a Response packet",
         false,
         nullptr,
         false,
         true,
         false,
         "",
         {{Request("CHALLENGE=x", 2), kGtc | TESSARY_EAP_PROTOCOL_FAILURE, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         0},
        {"a length field beyond the packet",
         false,
         nullptr,
         false,
         true,
         false,
         "",
         {{FromHex("01210020 06 41"), kGtc | TESSARY_EAP_PARSE_FAILURE, {}}},
         kGtc | TESSARY_EAP_INCOMPLETE,
         0},
    };
    for (const Case& c : cases) {
        TestObserver host;
        host.tokenAnswer = c.tokenAnswer;
        host.token = Text("4711");
        host.passwordChangeAnswer = c.changeAnswer;
        host.oldPassword = c.oldPassword;
        host.newPassword = "n3w";
        FastGtcContext context(&host);
        context.password = c.password;
        context.hasPassword = c.hasPassword;
        tessaryEapClientGenericTokenCard_FAST m(&context, c.usePassword);
        EXPECT_EQ(m.BeginAuthentication(), 0u);
        EXPECT_EQ(m.GetAuthResult(), kGtc | TESSARY_EAP_INCOMPLETE) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(m.ProcessRequest(s.request.data(), uint32_t(s.request.size())), s.status)
                << c.name << " step " << i;
            if (s.status != 0) continue;
            Bytes out(1500);
            uint32_t n = 0;
            ASSERT_EQ(m.GetResponse(out.data(), uint32_t(out.size()), &n), 0u) << c.name;
            out.resize(n);
            EXPECT_EQ(out, s.response) << c.name << " step " << i;
        }
        EXPECT_EQ(m.GetAuthResult(), c.result) << c.name;
        EXPECT_EQ(host.Count("QueryTokenResponse"), c.tokenPrompts) << c.name;
    }
}

TEST(tessaryEapClientGenericTokenCard_FAST, ErrorCodes) {
    const struct {
        const char* text;
        tessaryEapStatus status;
    } rows[] = {
        {"E=646 R=0", TESSARY_EAP_RESTRICTED_LOGON_HOURS}, {"E=647 R=0", TESSARY_EAP_ACCOUNT_DISABLED},
        {"E=648 R=0", TESSARY_EAP_PASSWORD_EXPIRED},       {"E=649 R=1", TESSARY_EAP_NO_PERMISSION},
        {"E=709 R=1", TESSARY_EAP_PASSWORD_CHANGE_ERROR},  {"E=691 R=1 M=bad", TESSARY_EAP_SERVER_REJECT},
        {"M=no code", TESSARY_EAP_SERVER_REJECT},
    };
    for (const auto& r : rows) {
        TestObserver host;
        FastGtcContext context(&host);
        tessaryEapClientGenericTokenCard_FAST m(&context, false);
        m.BeginAuthentication();
        const Bytes request = Request(r.text);
        EXPECT_EQ(m.ProcessRequest(request.data(), uint32_t(request.size())), 0u) << r.text;
        EXPECT_EQ(m.GetAuthResult(), kGtc | r.status) << r.text;
        EXPECT_EQ(m.GetState(), tessaryEapClientGenericTokenCard_FAST::kFinished) << r.text;
        EXPECT_EQ(host.Count("QueryPasswordChange"), 0u) << r.text;
    }
}

TEST(tessaryEapClientGenericTokenCard_FAST, SmallBufferAndNames) {
    TestObserver host;
    FastGtcContext context(&host);
    context.password = "secret";
    context.hasPassword = true;
    tessaryEapClientGenericTokenCard_FAST m(&context, true);
    EXPECT_STREQ(m.GetMethodName(), "EAP-GTC-FAST");
    EXPECT_FALSE(m.GeneratesKeys());
    byte msk[64];
    EXPECT_FALSE(m.GetMasterSessionKey(msk));
    m.BeginAuthentication();
    const Bytes request = Request("CHALLENGE=");
    ASSERT_EQ(m.ProcessRequest(request.data(), uint32_t(request.size())), 0u);
    const Bytes expected = Response(Answer("secret"));
    Bytes out(expected.size());
    uint32_t n = 0;
    EXPECT_EQ(m.GetResponse(out.data(), uint32_t(out.size() - 1), &n), kGtc | TESSARY_EAP_INTERNAL_FAILURE);
    ASSERT_EQ(m.GetResponse(out.data(), uint32_t(out.size()), &n), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), expected);
    EXPECT_EQ(m.CheckAuthenticated(), 0u);
}

}  // namespace
