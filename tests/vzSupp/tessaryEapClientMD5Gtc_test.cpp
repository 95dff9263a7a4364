// EAP-MD5 and EAP-GTC in process: the response bytes (MD5 checked with OpenSSL's MD5), the
// bounds of the type data, credentials from the client information and the host, and the
// factory rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientGenericTokenCard.h"
#include "tessaryEapClientMD5Challenge.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;

namespace {

// A client information whose password may be the empty text (the real one reports an empty
// password as none).
class PasswordContext : public tessaryClientInfo {
  public:
    explicit PasswordContext(tessaryClientInfoObserver* o) : tessaryClientInfo(o) {}
    const char* password = nullptr;
    bool hasPassword = false;
    const char* GetPassword() override { return password; }
    bool HasPassword() override { return hasPassword; }
};

Bytes Md5(const Bytes& in) {
    Bytes out(16);
    EVP_Digest(in.data(), in.size(), out.data(), nullptr, EVP_md5(), nullptr);
    return out;
}

Bytes Respond(tessaryEapClient& m, const Bytes& request, tessaryEapStatus* status, uint32_t size = 1500) {
    *status = m.ProcessRequest(request.data(), uint32_t(request.size()));
    if (*status != 0) return {};
    Bytes out(size);
    uint32_t n = 0;
    *status = m.GetResponse(out.data(), size, &n);
    out.resize(*status == 0 ? n : 0);
    return out;
}

TEST(tessaryEapClientMD5Challenge, Requests) {
    const Bytes value = FromHex("0102030405060708090A0B0C0D0E0F10");
    struct Case {
        const char* name;
        const char* password;
        Bytes request;
        tessaryEapStatus status;
        Bytes digestInput;  // identifier, password, value
    };
    const Case cases[] = {
        {"16-byte value with a Name field", "secret",
         FromHex("01110019 04 10 0102030405060708090A0B0C0D0E0F10 414243"), 0,
         FromHex("11") + Text("secret") + value},
        {"Value-Size 0", "secret", FromHex("01110006 04 00"), 0, FromHex("11") + Text("secret")},
        {"empty password", "", FromHex("01120007 04 01 AA"), 0, FromHex("12 AA")},
        {"type data shorter than Value-Size + 1", "secret", FromHex("01110008 04 05 AABB"), 0x08005000, {}},
        {"no type data", "secret", FromHex("01110005 04"), 0x08005000, {}},
        {"length field beyond the packet", "secret", FromHex("01110010 04 00"), 0x08005000, {}},
        {"a Response", "secret", FromHex("02110006 04 00"), 0x08008000, {}},
        {"no password", nullptr, FromHex("01110006 04 00"), 0x08006000, {}},
    };
    for (const Case& c : cases) {
        TestObserver host;
        PasswordContext context(&host);
        context.password = c.password;
        tessaryEapClientMD5Challenge m(&context);
        EXPECT_EQ(m.BeginAuthentication(), 0u);
        tessaryEapStatus status = 0;
        const Bytes response = Respond(m, c.request, &status);
        EXPECT_EQ(status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(m.CheckAuthenticated(), 0x08004000u) << c.name;
            continue;
        }
        Bytes want = FromHex("02") + Bytes{c.request[1]} + FromHex("0016 04 10") + Md5(c.digestInput);
        EXPECT_EQ(response, want) << c.name;
        EXPECT_EQ(m.CheckAuthenticated(), 0u) << c.name;
        EXPECT_EQ(m.GetAuthResult(), 0x1000u) << c.name;
    }
}

TEST(tessaryEapClientMD5Challenge, ResponseBufferAndKeys) {
    TestObserver host;
    PasswordContext context(&host);
    context.password = "pw";
    tessaryEapClientMD5Challenge m(&context);
    const Bytes request = FromHex("01050006 04 00");
    ASSERT_EQ(m.ProcessRequest(request.data(), uint32_t(request.size())), 0u);
    byte out[22];
    uint32_t n = 0;
    EXPECT_EQ(m.GetResponse(out, 21, &n), 0x08007000u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m.GetResponse(out, 22, &n), 0u);
    EXPECT_EQ(n, 22u);
    byte msk[64] = {0x77};
    EXPECT_FALSE(m.GetMasterSessionKey(msk));
    EXPECT_EQ(msk[0], 0x77);
    EXPECT_FALSE(m.GeneratesKeys());
    EXPECT_STREQ(m.GetMethodName(), "EAP-MD5Challenge");
}

TEST(tessaryEapClientGenericTokenCard, Requests) {
    struct Step {
        Bytes request;
        tessaryEapStatus status;
        Bytes response;
        size_t tokenQueries;  // QueryTokenResponse calls so far
        Bytes prompt;         // of the last query
    };
    struct Case {
        const char* name;
        bool flag;
        bool hasPassword;
        const char* password;
        bool tokenAnswer;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"stored password first, then the user",
         true,
         true,
         "pw",
         true,
         {{FromHex("01010008 06 50773A"), 0, FromHex("02010007 06 7077"), 0, {}},
          {FromHex("01020008 06 50773A"), 0, FromHex("02020008 06 313233"), 1, Text("Pw:")}}},
        {"flag off: the user answers",
         false,
         true,
         "pw",
         true,
         {{FromHex("01010005 06"), 0, FromHex("02010008 06 313233"), 1, {}}}},
        {"empty prompt still asks",
         true,
         false,
         nullptr,
         true,
         {{FromHex("01010005 06"), 0, FromHex("02010008 06 313233"), 1, {}}}},
        {"user refuses",
         false,
         false,
         nullptr,
         false,
         {{FromHex("01010006 06 3F"), 0x09006000, {}, 1, Text("?")}}},
        {"password kind set but no password",
         true,
         true,
         nullptr,
         true,
         {{FromHex("01010005 06"), 0x09006000, {}, 0, {}}}},
        {"a Failure", true, true, "pw", true, {{FromHex("04010004"), 0x09008000, {}, 0, {}}}},
    };
    for (const Case& c : cases) {
        TestObserver host;
        host.tokenAnswer = c.tokenAnswer;
        host.token = Text("123");
        PasswordContext context(&host);
        context.password = c.password;
        context.hasPassword = c.hasPassword;
        tessaryEapClientGenericTokenCard m(&context, c.flag);
        for (const Step& s : c.steps) {
            tessaryEapStatus status = 0;
            const Bytes response = Respond(m, s.request, &status);
            EXPECT_EQ(status, s.status) << c.name;
            EXPECT_EQ(response, s.response) << c.name;
            EXPECT_EQ(host.Count("QueryTokenResponse"), s.tokenQueries) << c.name;
            if (s.tokenQueries != 0) {
                EXPECT_EQ(host.Last("QueryTokenResponse")->bytes, s.prompt) << c.name;
            }
        }
    }
}

TEST(tessaryEapClientGenericTokenCard, NoKeys) {
    TestObserver host;
    PasswordContext context(&host);
    tessaryEapClientGenericTokenCard m(&context, false);
    byte msk[64];
    EXPECT_FALSE(m.GetMasterSessionKey(msk));
    EXPECT_FALSE(m.GeneratesKeys());
    EXPECT_STREQ(m.GetMethodName(), "EAP-TokenCard");
}

TEST(tessaryEapMethodTable, PasswordMethodRows) {
    TestObserver host;
    tessaryClientInfo info(&host);
    const bool on = true;
    std::unique_ptr<tessaryEapClient> md5(info.CreateEapClient(4, &on));
    std::unique_ptr<tessaryEapClient> gtc(info.CreateEapClient(6, nullptr));
    ASSERT_NE(md5, nullptr);
    ASSERT_NE(gtc, nullptr);
    EXPECT_STREQ(md5->GetMethodName(), "EAP-MD5Challenge");
    EXPECT_STREQ(gtc->GetMethodName(), "EAP-TokenCard");
}

}  // namespace
