// The inner clients of EAP-TTLS without a tunnel: the AVPs each writes, what each reads from
// the server's AVPs, the mandatory-AVP rule and the statuses, driven through the same walk
// the method uses.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "radDiameterParser.h"
#include "radMschapUtility.h"
#include "tessaryClientInfo.h"
#include "tessaryTtlsAuthClient.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;

namespace {

constexpr uint32_t M = radRadiusDefs::M;
constexpr uint32_t VM = radRadiusDefs::VM;
constexpr uint32_t MS = radRadiusDefs::kVendorMicrosoft;
constexpr uint32_t V = radDiameterFormatter::kFlagVendor;
constexpr tessaryEapStatus kOuter = TESSARY_EAP_ID_TTLS;

// A client information with a configured user and password.
struct Station {
    TestObserver host;
    tessaryClientInfo info{&host};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    explicit Station(const char* user = "alice", const char* password = "secret") {
        identity->SetUserName(user);
        if (password != nullptr) identity->SetPassword(tessarySuppIdentity::kPassword, password);
        info.SetIdentity(identity);
        info.LoadCredentials();
    }
    ~Station() { identity->Release(); }
};

struct Avp {
    uint32_t code, vendor, flags;
    Bytes data;
    bool operator==(const Avp&) const = default;
};

std::vector<Avp> Parse(const byte* p, uint32_t n) {
    std::vector<Avp> out;
    radDiameterParser parser(p, n);
    while (!parser.AtEnd()) {
        EXPECT_TRUE(parser.Next());
        if (::testing::Test::HasFailure()) break;
        out.push_back({parser.GetCode(), parser.GetVendorId(), parser.GetFlags() & 0xFF000000u,
                       Bytes(parser.GetData(), parser.GetData() + parser.GetDataLength())});
    }
    return out;
}

Bytes Format(const std::vector<Avp>& avps) {
    radDiameterFormatter f;
    for (const Avp& a : avps) f.AddAvp(a.code, a.flags, a.vendor, a.data.data(), uint32_t(a.data.size()));
    return Bytes(f.GetData(), f.GetData() + f.GetLength());
}

// One round: the server's AVPs in, the client's AVPs and status out.
struct Round {
    tessaryEapStatus status;
    std::vector<Avp> answer;
};
Round Exchange(tessaryTtlsAuthClient& client, const std::vector<Avp>& server = {}) {
    const Bytes data = Format(server);
    radDiameterFormatter answer;
    Round r;
    r.status = tessaryTtlsProcessInnerAvps(client, data.data(), uint32_t(data.size()), answer, kOuter);
    r.answer = Parse(answer.GetData(), uint32_t(answer.GetLength()));
    return r;
}

Bytes Md5(const Bytes& in) {
    Bytes out(16);
    EVP_Digest(in.data(), in.size(), out.data(), nullptr, EVP_md5(), nullptr);
    return out;
}

Bytes Challenge(size_t n) {
    Bytes c(n);
    for (size_t i = 0; i < n; ++i) c[i] = byte(0xC0 + i);
    return c;
}

std::string Stdout(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// ---- the walk -------------------------------------------------------------------------

TEST(tessaryTtlsInnerAvps, MandatoryAvpsMustBeConsumed) {
    struct Case {
        const char* name;
        std::vector<Avp> server;
        tessaryEapStatus status;
    } cases[] = {
        {"unknown AVP with M", {{80, 0, M, FromHex("01")}}, 0x01008000},
        {"unknown AVP without M is ignored", {{80, 0, 0, FromHex("01")}}, 0},
        {"unknown vendor AVP with M", {{5, 9, VM, FromHex("01")}}, 0x01008000},
        {"Reply-Message with M is consumed", {{18, 0, M, Text("again")}}, 0},
        {"consumed and unconsumed", {{18, 0, 0, Text("a")}, {80, 0, M, {}}}, 0x01008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        s.host.tokenAnswer = true;
        s.host.token = Text("123");
        tessaryTtlsAuthClientPap pap(&s.info);
        testing::internal::CaptureStdout();
        ASSERT_EQ(Exchange(pap).status, 0u);
        EXPECT_EQ(Exchange(pap, c.server).status, c.status);
        testing::internal::GetCapturedStdout();
    }
}

TEST(tessaryTtlsInnerAvps, MalformedTunnelDataIsAParseFailure) {
    const char* cases[] = {"00000001 40000007 00000000", "00000001 40000010 0000", "000000"};
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        Station s;
        tessaryTtlsAuthClientPap pap(&s.info);
        const Bytes data = FromHex(hex);
        radDiameterFormatter answer;
        EXPECT_EQ(tessaryTtlsProcessInnerAvps(pap, data.data(), uint32_t(data.size()), answer, kOuter),
                  0x01005000u);
        EXPECT_EQ(answer.GetLength(), 0);
    }
}

// ---- PAP ------------------------------------------------------------------------------

TEST(tessaryTtlsAuthClientPap, PasswordThenOnePromptPerReplyMessage) {
    Station s("bob", "pw1");
    s.host.tokenAnswer = true;
    s.host.token = Text("4711");
    tessaryTtlsAuthClientPap pap(&s.info);
    EXPECT_EQ(pap.GetChallengeLength(), 0u);
    std::vector<Round> rounds;
    const std::string out = Stdout([&] {
        rounds.push_back(Exchange(pap));
        rounds.push_back(Exchange(pap, {{18, 0, 0, Text("first")}, {18, 0, 0, Text("Enter code")}}));
        rounds.push_back(Exchange(pap, {}));
    });
    EXPECT_EQ(out, "PAP: step 0\nPAP: step 2\nPAP: step 3\n");  // step numbers only
    ASSERT_EQ(rounds[0].status, 0u);
    EXPECT_EQ(rounds[0].answer, (std::vector<Avp>{{1, 0, M, Text("bob")}, {2, 0, M, Text("pw1")}}));
    EXPECT_TRUE(pap.IsAuthenticated());
    EXPECT_EQ(pap.GetAuthResult(), TESSARY_EAP_SUCCESS);

    // Two Reply-Messages in one server message: one prompt, with the last one's text.
    EXPECT_EQ(rounds[1].status, 0u);
    EXPECT_EQ(rounds[1].answer, (std::vector<Avp>{{1, 0, M, Text("bob")}, {2, 0, M, Text("4711")}}));
    ASSERT_EQ(s.host.Count("QueryTokenResponse"), 1u);
    EXPECT_EQ(s.host.Last("QueryTokenResponse")->bytes, Text("Enter code"));
    // No Reply-Message: nothing to answer.
    EXPECT_EQ(rounds[2].status, 0u);
    EXPECT_TRUE(rounds[2].answer.empty());
}

TEST(tessaryTtlsAuthClientPap, MissingCredentials) {
    Station s("bob", nullptr);
    tessaryTtlsAuthClientPap pap(&s.info);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Exchange(pap).status, 0x03006000u);
    EXPECT_EQ(pap.CheckAuthenticated(), 0x03004000u);

    // The host refuses the response to a Reply-Message.
    Station t("bob", "pw");
    tessaryTtlsAuthClientPap pap2(&t.info);
    EXPECT_EQ(Exchange(pap2).status, 0u);
    EXPECT_EQ(Exchange(pap2, {{18, 0, 0, Text("?")}}).status, 0x03006000u);

    // PAP with token: the host refuses the token code.
    tessaryTtlsAuthClientPapToken token(&t.info);
    EXPECT_EQ(Exchange(token).status, 0x03006000u);
    testing::internal::GetCapturedStdout();
}

TEST(tessaryTtlsAuthClientPapToken, TokenCodeAndPrompt) {
    Station s("carol", "unused");
    s.host.tokenAnswer = true;
    s.host.token = Text("991122");
    tessaryTtlsAuthClientPapToken token(&s.info);
    EXPECT_STREQ(token.GetName(), "PAP");
    testing::internal::CaptureStdout();
    const Round first = Exchange(token);
    EXPECT_EQ(first.answer, (std::vector<Avp>{{1, 0, M, Text("carol")}, {2, 0, M, Text("991122")}}));
    EXPECT_TRUE(token.IsAuthenticated());
    // Prompt is consumed (even with M) and read; a short one ends the round without answer.
    const Round prompt = Exchange(token, {{76, 0, M, FromHex("00000001")}, {18, 0, 0, Text("next")}});
    EXPECT_EQ(prompt.status, 0u);
    EXPECT_EQ(prompt.answer.size(), 2u);
    const Round shortPrompt = Exchange(token, {{76, 0, 0, FromHex("0001")}, {18, 0, 0, Text("next")}});
    EXPECT_EQ(shortPrompt.status, 0u);
    EXPECT_TRUE(shortPrompt.answer.empty());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.host.Count("QueryTokenResponse"), 1u);
}

// ---- CHAP and MS-CHAP ------------------------------------------------------------------

TEST(tessaryTtlsAuthClientChap, ChallengeBytesAndIdentifierFromTheTunnelKeys) {
    Station s("dave", "chap pw");
    tessaryTtlsAuthClientChap chap(&s.info);
    EXPECT_EQ(chap.GetChallengeLength(), 17u);
    const Bytes challenge = Challenge(17);
    chap.SetChallenge(challenge.data(), 17);
    const Round r = Exchange(chap);
    ASSERT_EQ(r.status, 0u);
    const Bytes first16(challenge.begin(), challenge.begin() + 16);
    const Bytes digest = Md5(Bytes{challenge[16]} + Text("chap pw") + first16);
    EXPECT_EQ(r.answer, (std::vector<Avp>{
                            {1, 0, M, Text("dave")}, {60, 0, M, first16}, {3, 0, M, Bytes{0xD0} + digest}}));
    EXPECT_TRUE(chap.IsAuthenticated());
    EXPECT_TRUE(Exchange(chap).answer.empty());  // later rounds send nothing

    tessaryTtlsAuthClientChap shortChallenge(&s.info);
    shortChallenge.SetChallenge(challenge.data(), 16);
    EXPECT_EQ(Exchange(shortChallenge).status, 0x04007000u);
    Station none("dave", nullptr);
    tessaryTtlsAuthClientChap noPassword(&none.info);
    noPassword.SetChallenge(challenge.data(), 17);
    EXPECT_EQ(Exchange(noPassword).status, 0x04006000u);
}

TEST(tessaryTtlsAuthClientMschap, ResponseBlockFromTheFirstNineBytes) {
    Station s("erin", "ms pw");
    tessaryTtlsAuthClientMschap mschap(&s.info);
    EXPECT_EQ(mschap.GetChallengeLength(), 9u);
    const Bytes challenge = Challenge(9);
    mschap.SetChallenge(challenge.data(), 9);
    const Round r = Exchange(mschap);
    ASSERT_EQ(r.status, 0u);
    byte block[kMsChapResponseSize];
    radMschapUtility::BuildMsChapResponse(challenge.data(), challenge[8], 1, s.info.GetLmPasswordHash(),
                                          s.info.GetNtPasswordHash(), block);
    EXPECT_EQ(r.answer, (std::vector<Avp>{{1, 0, M, Text("erin")},
                                          {11, MS, VM, Bytes(challenge.begin(), challenge.begin() + 8)},
                                          {1, MS, VM, Bytes(block, block + 50)}}));
    EXPECT_EQ(block[0], challenge[8]);
    EXPECT_EQ(block[1], 1);

    tessaryTtlsAuthClientMschap shortChallenge(&s.info);
    shortChallenge.SetChallenge(challenge.data(), 8);
    EXPECT_EQ(Exchange(shortChallenge).status, 0x05007000u);
}

// ---- MS-CHAP-V2 -----------------------------------------------------------------------

struct Mschap2 {
    Station s{"CORP\\frank", "old pw"};
    tessaryTtlsAuthClientMschap2 client{&s.info};
    Bytes challenge = Challenge(17);
    Bytes response;  // the 50-byte MS-CHAP2-Response sent

    Mschap2() {
        client.SetChallenge(challenge.data(), 17);
        const Round r = Exchange(client);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.answer.size(), 3u);
        if (r.answer.size() == 3) response = r.answer[2].data;
    }
    // The server's MS-CHAP2-Success for the response held, under the given password.
    Avp Success(const Bytes& authChallenge, const Bytes& sent, const char* password) {
        byte nt[16], hh[16];
        radMschapUtility::NtPasswordHash(password, nt);
        radMschapUtility::HashNtPasswordHash(nt, hh);
        char text[kMsChapAuthResponseTextSize];
        radMschapUtility::FormatAuthenticatorResponse(hh, sent.data() + 26, sent.data() + 2,
                                                      authChallenge.data(), "frank", text);
        return {26, MS, V, Bytes{sent[0]} + Bytes(text, text + sizeof text)};
    }
    static Avp Error(const std::string& text, byte ident = 0x21) {
        return {2, MS, V, Bytes{ident} + Text(text)};
    }
};

TEST(tessaryTtlsAuthClientMschap2, ResponseAndSuccess) {
    Mschap2 m;
    const Bytes authChallenge(m.challenge.begin(), m.challenge.begin() + 16);
    ASSERT_EQ(m.response.size(), 50u);
    EXPECT_EQ(m.response[0], m.challenge[16]);
    EXPECT_EQ(m.client.GetState(), tessaryTtlsAuthClientMschap2::kWaitResult);
    // The server's domain AVP is consumed and skipped; a wrong authenticator is a reject.
    Avp bad = m.Success(authChallenge, m.response, "other");
    EXPECT_EQ(Exchange(m.client, {{10, MS, VM, Text("CORP")}, bad}).status, 0x06009000u);
    EXPECT_EQ(Exchange(m.client, {{10, MS, VM, Text("CORP")}, m.Success(authChallenge, m.response, "old pw")})
                  .status,
              0u);
    EXPECT_TRUE(m.client.IsAuthenticated());
    EXPECT_EQ(m.client.GetState(), tessaryTtlsAuthClientMschap2::kDone);
    EXPECT_TRUE(Exchange(m.client).answer.empty());
}

TEST(tessaryTtlsAuthClientMschap2, ResultAvps) {
    struct Case {
        const char* name;
        std::vector<Avp> server;
        tessaryEapStatus status;
    } cases[] = {
        {"E=691 R=0 V=3",
         {Mschap2::Error("E=691 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=bad")},
         0x0600A000},
        {"E=646", {Mschap2::Error("E=646 R=0 V=3")}, 0x06010000},
        {"E=647", {Mschap2::Error("E=647 R=0 V=3")}, 0x06012000},
        {"E=648 without retry",
         {Mschap2::Error("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3")},
         0x06017000},
        {"E=648 version 2", {Mschap2::Error("E=648 R=1 C=00112233445566778899AABBCCDDEEFF V=2")}, 0x06017000},
        {"E=649", {Mschap2::Error("E=649 R=0 V=3")}, 0x06011000},
        {"E=709", {Mschap2::Error("E=709 R=0 V=3")}, 0x0600F000},
        {"empty error", {{2, MS, V, {}}}, 0x06005000},
        {"success too short", {{26, MS, V, Bytes(42, 'S')}}, 0x06005000},
        {"no result AVP", {{10, MS, V, Text("CORP")}}, 0x06008000},
        {"E=648 with an 8-byte challenge", {Mschap2::Error("E=648 R=1 C=0011223344556677 V=3")}, 0x06008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mschap2 m;
        m.s.host.passwordChangeAnswer = true;
        m.s.host.oldPassword = "old pw";
        m.s.host.newPassword = "new pw";
        EXPECT_EQ(Exchange(m.client, c.server).status, c.status);
        EXPECT_EQ(m.s.host.Count("QueryPasswordChange"), 0u);
    }
}

TEST(tessaryTtlsAuthClientMschap2, PasswordChangeOnce) {
    Mschap2 m;
    m.s.host.passwordChangeAnswer = true;
    m.s.host.oldPassword = "old pw";
    m.s.host.newPassword = "new pw";
    const Bytes newChallenge = FromHex("00112233445566778899AABBCCDDEEFF");
    const Avp expired = Mschap2::Error("E=648 R=1 C=00112233445566778899AABBCCDDEEFF V=3 M=expired", 0x33);
    const Round change = Exchange(m.client, {expired});
    ASSERT_EQ(change.status, 0u);
    ASSERT_EQ(change.answer.size(), 3u);
    EXPECT_EQ(m.s.host.Count("QueryPasswordChange"), 1u);
    EXPECT_EQ(m.s.host.Last("QueryPasswordChange")->bytes, Text("expired"));
    EXPECT_EQ(change.answer[0].code, 6u);
    EXPECT_EQ(change.answer[0].data.size(), 520u);
    EXPECT_EQ(change.answer[0].data[1], 0x33);
    EXPECT_EQ(change.answer[1].code, 27u);
    const Bytes cpw = change.answer[1].data;
    ASSERT_EQ(cpw.size(), 68u);
    EXPECT_EQ(change.answer[2], (Avp{11, MS, VM, newChallenge}));

    // The server's Success answers the response inside the CPW block, under the new password.
    const Bytes sent = Bytes{0x33, 0} + Bytes(cpw.begin() + 18, cpw.begin() + 66);
    EXPECT_EQ(Exchange(m.client, {m.Success(newChallenge, sent, "new pw")}).status, 0u);
    EXPECT_TRUE(m.client.IsAuthenticated());

    // A second expiry in the same client is refused.
    Mschap2 again;
    again.s.host.passwordChangeAnswer = true;
    again.s.host.oldPassword = "old pw";
    again.s.host.newPassword = "new pw";
    EXPECT_EQ(Exchange(again.client, {expired}).status, 0u);
    EXPECT_EQ(Exchange(again.client, {expired}).status, 0x0600F000u);
    EXPECT_EQ(again.s.host.Count("QueryPasswordChange"), 1u);

    // The host declines the change.
    Mschap2 declined;
    EXPECT_EQ(Exchange(declined.client, {expired}).status, 0x0600F000u);
}

TEST(tessaryTtlsAuthClientMschap2, MissingInputs) {
    Station s("grace", nullptr);
    tessaryTtlsAuthClientMschap2 noHash(&s.info);
    const Bytes challenge = Challenge(17);
    noHash.SetChallenge(challenge.data(), 17);
    EXPECT_EQ(Exchange(noHash).status, 0x06006000u);
    Station t("grace", "pw");
    tessaryTtlsAuthClientMschap2 shortChallenge(&t.info);
    shortChallenge.SetChallenge(challenge.data(), 16);
    EXPECT_EQ(Exchange(shortChallenge).status, 0x06007000u);
}

// ---- EAP ------------------------------------------------------------------------------

TEST(tessaryTtlsAuthClientEap, IdentityThenInnerMethodThenResult) {
    Station s("henry", "md5 pw");
    const int32_t md5[] = {4};
    s.identity->SetEapTypes(tessarySuppIdentity::kTtlsTypes, md5, 1);
    tessaryTtlsAuthClientEap eap(&s.info);
    std::vector<Round> r;
    const Bytes request = FromHex("01 07 0016 04 10 0102030405060708090A0B0C0D0E0F10");
    const std::string out = Stdout([&] {
        r.push_back(Exchange(eap));
        r.push_back(Exchange(
            eap,
            {{79, 0, M, FromHex("01 06 0005 01")}, {79, 0, M, request}, {76, 0, 0, FromHex("00000000")}}));
        r.push_back(Exchange(eap, {{79, 0, M, FromHex("03 07 0004")}}));
    });
    EXPECT_EQ(out, "EAP: step 0\nEAP: step 2\nEAP: step 3\n");
    EXPECT_EQ(r[0].answer, (std::vector<Avp>{{79, 0, M, FromHex("02 00 000A 01") + Text("henry")}}));
    // Only the last EAP-Message counts: the MD5 challenge is answered.
    ASSERT_EQ(r[1].status, 0u);
    ASSERT_EQ(r[1].answer.size(), 1u);
    const Bytes digest = Md5(Bytes{0x07} + Text("md5 pw") + FromHex("0102030405060708090A0B0C0D0E0F10"));
    EXPECT_EQ(r[1].answer[0].data, FromHex("02 07 0016 04 10") + digest);
    EXPECT_EQ(r[2].status, 0u);
    EXPECT_TRUE(r[2].answer.empty());
    EXPECT_TRUE(tessaryEapIsSuccess(eap.GetAuthResult()));
    EXPECT_STREQ(eap.GetName(), "EAP-MD5Challenge");
}

TEST(tessaryTtlsAuthClientEap, InnerFailuresAndBadPackets) {
    struct Case {
        const char* name;
        std::vector<Avp> server;
        tessaryEapStatus status;
    } cases[] = {
        {"inner EAP-Failure", {{79, 0, M, FromHex("04 07 0004")}}, 0x0700A000},
        {"EAP-Message shorter than its header", {{79, 0, M, FromHex("01 07 00")}}, 0x07005000},
        {"EAP length field beyond the AVP", {{79, 0, M, FromHex("01 07 0010 04")}}, 0x07005000},
        {"Prompt shorter than 4 bytes", {{76, 0, 0, FromHex("0000")}}, 0x01005000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s("henry", "md5 pw");
        const int32_t md5[] = {4};
        s.identity->SetEapTypes(tessarySuppIdentity::kTtlsTypes, md5, 1);
        tessaryTtlsAuthClientEap eap(&s.info);
        testing::internal::CaptureStdout();
        Exchange(eap);
        EXPECT_EQ(Exchange(eap, c.server).status, c.status);
        testing::internal::GetCapturedStdout();
    }
}

// ---- resumed --------------------------------------------------------------------------

TEST(tessaryTtlsAuthClientResumed, AuthenticatedWithoutExchange) {
    Station s;
    tessaryTtlsAuthClientResumed resumed(&s.info);
    EXPECT_STREQ(resumed.GetName(), "Resumed Session");
    EXPECT_EQ(resumed.CheckAuthenticated(), 0u);
    EXPECT_EQ(resumed.GetAuthResult(), 0x1000u);
    const Round r = Exchange(resumed);
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_TRUE(s.host.calls.empty());
}

}  // namespace
