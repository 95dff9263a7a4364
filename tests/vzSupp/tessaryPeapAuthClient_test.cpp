// The inner clients of PEAP without a tunnel: the inner Identity answered directly, other
// requests through the inner sequencer, bad packets, and the resumed-session client.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryPeapAuthClient.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;

namespace {

struct Station {
    TestObserver host;
    tessaryClientInfo info{&host};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    Station() {
        identity->SetUserName("ivy");
        identity->SetPassword(tessarySuppIdentity::kPassword, "peap pw");
        const int32_t md5[] = {4};
        identity->SetEapTypes(tessarySuppIdentity::kPeapTypes, md5, 1);
        info.SetIdentity(identity);
        info.LoadCredentials();
    }
    ~Station() { identity->Release(); }
};

Bytes Response(const tessaryPeapAuthClient& c) {
    return Bytes(c.GetResponse().GetData(), c.GetResponse().GetData() + c.GetResponse().GetSize());
}

TEST(tessaryPeapAuthClientEap, IdentityHereOtherRequestsThroughTheSequencer) {
    Station s;
    tessaryPeapAuthClientEap eap(&s.info);
    const Bytes identity = FromHex("01 2A 0005 01");
    ASSERT_EQ(eap.ProcessPacket(identity.data(), uint32_t(identity.size())), 0u);
    EXPECT_EQ(Response(eap), FromHex("02 2A 0008 01") + Text("ivy"));
    EXPECT_EQ(eap.CheckAuthenticated(), 0x07004000u);

    const Bytes value = FromHex("0102030405060708090A0B0C0D0E0F10");
    const Bytes request = FromHex("01 2B 0016 04 10") + value;
    ASSERT_EQ(eap.ProcessPacket(request.data(), uint32_t(request.size())), 0u);
    Bytes digest(16);
    const Bytes input = Bytes{0x2B} + Text("peap pw") + value;
    EVP_Digest(input.data(), input.size(), digest.data(), nullptr, EVP_md5(), nullptr);
    EXPECT_EQ(Response(eap), FromHex("02 2B 0016 04 10") + digest);
}

TEST(tessaryPeapAuthClientEap, BadPacketsEndTheInnerSequencer) {
    struct Case {
        const char* name;
        const char* packet;
        tessaryEapStatus status;
    } cases[] = {
        {"truncated header", "01 2A 00", 0x07005000},
        {"length field beyond the bytes", "01 2A 0009 01", 0x07005000},
        {"request without a type", "01 2A 0004", 0x07005000},
        {"a response", "02 2A 0005 01", 0x07008000},
        {"a success", "03 2A 0004", 0x07008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        tessaryPeapAuthClientEap eap(&s.info);
        const Bytes p = FromHex(c.packet);
        EXPECT_EQ(eap.ProcessPacket(p.data(), uint32_t(p.size())), c.status);
        EXPECT_EQ(eap.GetResponse().GetSize(), 0u);
    }
}

TEST(tessaryPeapAuthClientResumed, AuthenticatedAndExpectsNoPacket) {
    Station s;
    tessaryPeapAuthClientResumed resumed(&s.info);
    EXPECT_STREQ(resumed.GetMethodName(), "Resumed Session");
    EXPECT_EQ(resumed.CheckAuthenticated(), 0u);
    EXPECT_EQ(resumed.GetAuthResult(), 0x1000u);
    const Bytes p = FromHex("01 2A 0005 01");
    EXPECT_EQ(resumed.ProcessPacket(p.data(), uint32_t(p.size())), 0x8000u);
    EXPECT_TRUE(s.host.calls.empty());
}

}  // namespace
