// The EAP peer sequencer with scripted methods behind the factory: negotiation, Nak,
// Notification, method replacement, buffer limits, results and names, and a detail trace
// that carries no credential.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eap_scripted_method.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientSequencer.h"
#include "vzstk_trace.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::ScriptedFactory;
using eaptest::ScriptLog;
using eaptest::TestObserver;

namespace {

struct Fixture {
    TestObserver host;
    tessaryClientInfo info{&host};
    tessaryEapTypeSet allowed{true};
    tessaryEapClientSequencer seq{&allowed, &info};
    ScriptedFactory factory;

    explicit Fixture(std::initializer_list<int> types) {
        for (int t : types) allowed.m_types.Add(t);
    }

    struct Result {
        tessaryEapStatus status;
        Bytes response;
    };
    Result Feed(const std::string& hex, uint32_t size = 1500) {
        const Bytes packet = FromHex(hex);
        Bytes out(size + 1, 0xEE);
        uint32_t n = 0xFFFF;
        const tessaryEapStatus s =
            seq.ProcessEapPacket(packet.data(), uint32_t(packet.size()), out.data(), size, &n);
        EXPECT_LE(n, size);
        EXPECT_EQ(out[size], 0xEE);  // nothing written past the buffer
        return {s, Bytes(out.begin(), out.begin() + std::min<uint32_t>(n, size))};
    }
};

bool Logged(const std::string& line) {
    return std::find(ScriptLog().begin(), ScriptLog().end(), line) != ScriptLog().end();
}

TEST(tessaryEapClientSequencer, NakProposalsThenNoAgreedMethod) {
    Fixture f{25, 13};
    EXPECT_EQ(f.Feed("01010005 04").response, FromHex("02010006 03 19"));
    EXPECT_EQ(f.Feed("01020005 04").response, FromHex("02020006 03 0D"));
    const auto last = f.Feed("01030005 04");
    EXPECT_EQ(last.status, 0x0700D000u);
    EXPECT_TRUE(last.response.empty());
    EXPECT_EQ(f.seq.GetState(), tessaryEapClientSequencer::kFinished);
    EXPECT_EQ(f.Feed("01040005 19").status, 0x0700D000u);  // finished: the stored result again
    EXPECT_TRUE(f.factory.created.empty());
}

TEST(tessaryEapClientSequencer, IdentityReachingTheSequencerIsNaked) {
    Fixture f{4};
    EXPECT_EQ(f.Feed("01010009 01 75736572").response, FromHex("02010006 03 04"));
}

TEST(tessaryEapClientSequencer, NotificationsAreAnsweredWithoutTouchingTheMethod) {
    Fixture f{4};
    f.factory.script[4].authenticateAfterRequest = false;
    EXPECT_EQ(f.Feed("01010006 04 00").response, FromHex("02010006 04 5A"));
    EXPECT_EQ(f.Feed("01020005 02").response, FromHex("02020005 02"));
    EXPECT_EQ(f.host.Count("OnNotification"), 0u);
    EXPECT_EQ(f.Feed("01030008 02 486921").response, FromHex("02030005 02"));
    ASSERT_EQ(f.host.Count("OnNotification"), 1u);
    EXPECT_EQ(f.host.Last("OnNotification")->bytes, eaptest::Text("Hi!"));
    EXPECT_EQ(f.seq.GetState(), tessaryEapClientSequencer::kRunning);
    EXPECT_EQ(f.factory.created.size(), 1u);
    EXPECT_FALSE(Logged("4:deleted"));
}

TEST(tessaryEapClientSequencer, ExtensionsGoToTheRunningMethodAndANewTypeReplacesIt) {
    Fixture f{25, 13};
    f.factory.script[25].name = "PEAP";
    f.factory.script[25].authenticateAfterRequest = false;
    f.factory.script[13].name = "EAP-TLS";
    EXPECT_EQ(f.Feed("01010006 19 20").status, 0u);
    EXPECT_EQ(f.Feed("01020005 21").response, FromHex("02020006 19 5A"));  // type 33: to PEAP
    EXPECT_TRUE(Logged("25:process code 1 type 33"));
    EXPECT_EQ(f.factory.created.size(), 1u);
    EXPECT_EQ(f.Feed("01030006 0D 20").response, FromHex("02030006 0D 5A"));
    EXPECT_TRUE(Logged("25:deleted"));
    EXPECT_TRUE(Logged("13:begin"));
    ASSERT_EQ(f.factory.created.size(), 2u);
    EXPECT_TRUE(f.factory.created[1].second);  // the list's password flag
    EXPECT_EQ(f.seq.GetAuthResult(), 0x0C001000u);
    EXPECT_STREQ(f.seq.GetMethodNames(), "EAP-TLS");  // the dropped method's name is not kept
}

TEST(tessaryEapClientSequencer, NonRequestPackets) {
    {
        Fixture f{13};
        f.factory.script[13].authenticateAfterRequest = false;
        f.Feed("01010006 0D 20");
        EXPECT_EQ(f.Feed("03020004").status, 0x07008000u);
    }
    {
        Fixture f{17};
        f.factory.script[17].nonRequests = true;
        f.factory.script[17].responseData = 0;
        f.Feed("01010006 11 20");
        EXPECT_EQ(f.Feed("03020004").status, 0u);
        EXPECT_TRUE(Logged("17:process code 3 type 0"));
    }
    {
        Fixture f{17};
        EXPECT_EQ(f.Feed("03020004").status, 0x07008000u);  // no method at all
    }
}

TEST(tessaryEapClientSequencer, ResponsesThatDoNotFit) {
    struct Case {
        const char* name;
        std::string packet;
        uint32_t size;
        tessaryEapStatus want;
    };
    const Case cases[] = {
        {"Notification into 4 bytes", "01010005 02", 4, 0x07007000},
        {"Nak into 5 bytes", "01010005 04", 5, 0x07007000},
        {"method response into 5 bytes", "01010005 11", 5, 0x0C007000},
        {"method response fits exactly", "01010005 11", 6, 0},
    };
    for (const Case& c : cases) {
        Fixture f{17};
        f.factory.script[17];
        const auto r = f.Feed(c.packet, c.size);
        EXPECT_EQ(r.status, c.want) << c.name;
        EXPECT_EQ(r.response.empty(), c.want != 0) << c.name;
    }
}

TEST(tessaryEapClientSequencer, EndsOfTheExchange) {
    struct Case {
        const char* name;
        eaptest::MethodScript script;
        std::string packet;
        tessaryEapStatus status;  // of ProcessEapPacket
        tessaryEapStatus result;  // of GetAuthResult afterwards
        const char* names;
    };
    eaptest::MethodScript ok, beginFails, processFails, rejected;
    ok.name = "EAP-MD5";
    beginFails.begin = 0x0C006000;
    processFails.process = 0x0C005000;
    processFails.name = "broken";
    rejected.result = TESSARY_EAP_SERVER_REJECT;
    rejected.name = "rejected";
    const Case cases[] = {
        {"success", ok, "01010005 04", 0, 0x0C001000, "EAP-MD5"},
        {"BeginAuthentication fails", beginFails, "01010005 04", 0x0C006000, 0x0C006000, ""},
        {"ProcessRequest fails", processFails, "01010005 04", 0x0C005000, 0x0C005000, ""},
        {"method rejected", rejected, "01010005 04", 0, 0x0C00A000, "rejected"},
        {"malformed packet", ok, "0101000A 04", 0x07005000, 0x07005000, ""},
    };
    for (const Case& c : cases) {
        Fixture f{4};
        f.factory.script[4] = c.script;
        EXPECT_EQ(f.Feed(c.packet).status, c.status) << c.name;
        EXPECT_EQ(f.seq.GetAuthResult(), c.result) << c.name;
        EXPECT_EQ(f.seq.GetAuthResult(), c.result) << c.name;  // stable
        EXPECT_STREQ(f.seq.GetMethodNames(), c.names) << c.name;
        EXPECT_NE(f.Feed("01090005 04").status, 0u) << c.name;  // no packet is accepted any more
    }
}

TEST(tessaryEapClientSequencer, AfterSuccess) {
    Fixture f{4};
    f.factory.script[4].cipherSuite = 0x002F;
    f.Feed("01010005 04");
    EXPECT_EQ(f.seq.CheckAuthenticated(), 0u);
    EXPECT_EQ(f.seq.Finish(), 0u);
    EXPECT_EQ(f.seq.GetState(), tessaryEapClientSequencer::kSucceeded);
    byte msk[64] = {};
    EXPECT_TRUE(f.seq.GetMasterSessionKey(msk));
    EXPECT_EQ(msk[1], 5);
    EXPECT_EQ(f.seq.GetCipherSuite(), 0x002F);
    EXPECT_EQ(f.Feed("01020005 04").status, 0x07008000u);  // a retransmission after success
    EXPECT_EQ(f.seq.GetAuthResult(), 0x07008000u);
    f.seq.EndAuthentication(true);
    EXPECT_TRUE(Logged("4:end keep"));
    const Bytes none;
    uint32_t n = 7;
    EXPECT_EQ(f.seq.ProcessEapPacket(nullptr, 0, nullptr, 0, &n), 0x07008000u);  // NULL: Finish
    EXPECT_EQ(n, 0u);
}

TEST(tessaryEapClientSequencer, BeforeAnyPacket) {
    Fixture f{4};
    EXPECT_EQ(f.seq.CheckAuthenticated(), 0x07004000u);
    EXPECT_EQ(f.seq.GetState(), tessaryEapClientSequencer::kNoMethod);
    byte msk[64];
    EXPECT_FALSE(f.seq.GetMasterSessionKey(msk));
    EXPECT_FALSE(f.seq.HandlesNonRequestPackets());
    EXPECT_FALSE(f.seq.RestartAfterFailure());
    EXPECT_EQ(f.seq.GetCipherSuite(), -1);
    f.seq.EndAuthentication(false);
    f.seq.AbortAuthentication();
    EXPECT_EQ(f.seq.GetAuthResult(), 0x07004000u);
    EXPECT_EQ(f.seq.GetState(), tessaryEapClientSequencer::kFinished);
}

TEST(tessaryEapClientSequencer, AllowedTypeWithoutAMethodClient) {
    Fixture f{5};  // no factory row and no script for type 5
    EXPECT_EQ(f.Feed("01010005 05").status, 0x07007000u);
}

// Trace sink that keeps every text and data buffer.
std::vector<std::string>& Traced() {
    static std::vector<std::string> t;
    return t;
}
void KeepTrace(unsigned, int, const char* text, const void* data, int length) {
    Traced().push_back(text);
    if (data != nullptr && length > 0) Traced().emplace_back(static_cast<const char*>(data), size_t(length));
}

TEST(tessaryEapClientSequencer, DetailTraceCarriesNoCredential) {
    Traced().clear();
    VZSTK_SetTraceCallback(&KeepTrace);
    VZSTK_SetTraceLevel(4);
    {
        Fixture f{25, 4};
        tessarySuppIdentity* id = tessarySuppIdentity::Create();
        id->SetUserName("traceuser@realm.example");
        id->SetPassword(tessarySuppIdentity::kPassword, "Tr4ceSecret");
        f.info.SetIdentity(id);
        id->Release();
        f.host.simIdentityAnswer = true;
        f.host.simIdentity = "1999999999999999@sim.example";
        ASSERT_TRUE(f.info.LoadCredentials());
        uint32_t status = 0;
        f.info.GetSimPermanentIdentity(&status);
        f.info.GetNtPasswordHash();
        f.Feed("01010005 11");
        f.Feed("01020005 04");
        f.Feed("01030009 02 54726163");
        f.Feed("0104000A 04 0102030405");
        f.seq.GetAuthResult();
    }
    VZSTK_SetTraceCallback(nullptr);
    VZSTK_SetTraceLevel(0);
    ASSERT_FALSE(Traced().empty());
    for (const std::string& line : Traced())
        for (const char* secret : {"traceuser", "realm.example", "Tr4ceSecret", "1999999999999999"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
