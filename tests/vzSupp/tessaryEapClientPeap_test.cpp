// PEAP against an in-process server session of the TLS engine with a scripted inner side:
// the inner Identity, an inner method, the Result TLV and its 11-byte answer, unknown TLVs,
// a Result before the inner method is done, the names, and inner messages that need several
// EAP fragments in either direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcf/dcfEndian.h"
#include "tessaryEapClientPeap.h"
#include "tls_method_world.h"

using eaptest::Bytes;
using eaptest::FromHex;
using tlstest::ServerSession;
using tlstest::Station;
using tlstest::TlsServer;

namespace {

struct Peap {
    Station s;
    TlsServer server;
    ServerSession peer;
    tessaryEapClientPeap method{&s.info};
    ServerSession::Step step;
    uint32_t mtu;

    // mtu bounds the EAP packets of both sides.
    explicit Peap(int version = 1, uint32_t mtu_ = 1400, const char* userName = nullptr)
        : peer(server, "peap", version), mtu(mtu_) {
        const int32_t md5[] = {4};
        s.identity->SetEapTypes(tessarySuppIdentity::kPeapTypes, md5, 1);
        if (userName != nullptr) {
            s.identity->SetUserName(userName);
            s.info.LoadCredentials();
        }
        EXPECT_EQ(method.BeginAuthentication(), 0u);
        step = peer.Drive(
            method, [&] { return method.GetPhase() == tessaryEapClientPeap::kInnerRunning; }, mtu);
    }
    // The server sends one inner packet; the client's inner answer (or the method's status).
    tessaryEapStatus Send(const Bytes& inner, Bytes* answer) {
        EXPECT_TRUE(peer.WriteInner(inner));
        answer->clear();
        step = peer.Drive(
            method,
            [&] {
                *answer = peer.ReadInner();
                return !answer->empty();
            },
            mtu);
        return step.status;
    }
};

const Bytes kMd5Value = FromHex("0102030405060708090A0B0C0D0E0F10");

TEST(tessaryEapClientPeap, VersionOneResultTlv) {
    Peap p;
    ASSERT_EQ(p.method.GetPhase(), tessaryEapClientPeap::kInnerRunning);
    EXPECT_EQ(p.method.GetVersion(), 1);
    Bytes answer;
    ASSERT_EQ(p.Send(FromHex("01 05 0005 01"), &answer), 0u);
    EXPECT_EQ(answer, FromHex("02 05 000C 01") + eaptest::Text("station"));
    ASSERT_EQ(p.Send(FromHex("01 06 0016 04 10") + kMd5Value, &answer), 0u);
    EXPECT_EQ(answer.size(), 22u);
    // The Result TLV (mandatory bit set) is answered with type 0x0003 and value 1.
    ASSERT_EQ(p.Send(FromHex("01 07 000B 21 8003 0002 0001"), &answer), 0u);
    EXPECT_EQ(answer, FromHex("02 07 000B 21 0003 0002 0001"));
    EXPECT_EQ(p.method.GetPhase(), tessaryEapClientPeap::kSucceeded);
    EXPECT_EQ(p.method.CheckAuthenticated(), 0u);
    // The inner sequencer names its method once the result has been asked for.
    EXPECT_EQ(p.method.GetAuthResult(), 0x1000u);
    EXPECT_STREQ(p.method.GetMethodName(), "EAP-PEAP/v1 [EAP-MD5Challenge]");
    byte msk[64];
    ASSERT_TRUE(p.method.GetMasterSessionKey(msk));
    EXPECT_EQ(Bytes(msk, msk + 64), p.peer.ExportKey("client EAP encryption"));

    // A further inner request after the result: the read step refuses phase 2.
    EXPECT_EQ(p.Send(FromHex("01 08 0005 01"), &answer), 0x0B007000u);
}

TEST(tessaryEapClientPeap, TlvsAndEarlyResults) {
    struct Case {
        const char* name;
        bool md5First;  // the inner method has answered before the packet
        const char* packet;
        tessaryEapStatus status;
        bool resends;  // the inner client's last response is written again
    } cases[] = {
        {"unknown optional TLV", true, "01 07 000B 21 0007 0002 0000", 0, true},
        {"unknown mandatory TLV", true, "01 07 000B 21 8007 0002 0000", 0x0B008000, false},
        {"TLV running past the packet", true, "01 07 000B 21 8003 0009 0001", 0x0B008000, false},
        {"Result TLV shorter than 2", true, "01 07 000B 21 8003 0000 0000", 0x0B008000, false},
        {"Result value 3", true, "01 07 000B 21 8003 0002 0003", 0x0B008000, false},
        {"TLV payload shorter than 4", true, "01 07 0008 21 8003 00", 0x0B008000, false},
        {"Result 1 before the inner method authenticated", false, "01 07 000B 21 8003 0002 0001", 0x07004000,
         false},
        {"inner Failure without a Result TLV", true, "04 07 0004", 0x0B00A000, false},
        {"a truncated inner packet", true, "01 07 00", 0x0B005000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peap p;
        Bytes answer, last;
        ASSERT_EQ(p.Send(FromHex("01 05 0005 01"), &last), 0u);
        if (c.md5First) {
            ASSERT_EQ(p.Send(FromHex("01 06 0016 04 10") + kMd5Value, &last), 0u);
        }
        EXPECT_EQ(p.Send(FromHex(c.packet), &answer), c.status) << std::hex << p.step.status;
        if (c.resends) {
            EXPECT_EQ(answer, last);
        }
        if (c.status == 0x0B00A000) {
            EXPECT_EQ(p.method.GetPhase(), tessaryEapClientPeap::kFailed);
        }
    }
}

// Inner messages longer than one EAP packet: the server's request arrives in fragments that
// the client acknowledges, the client's answer leaves in fragments the server acknowledges.
// Neither round is a tunnel message of its own.
TEST(tessaryEapClientPeap, InnerMessagesInSeveralFragments) {
    const std::string longName(700, 'n');
    Bytes md5Request = FromHex("01 06 0000 04 10") + kMd5Value + eaptest::Text(std::string(600, 'a'));
    dcfStoreBigEndian16(md5Request.data() + 2, uint16_t(md5Request.size()));
    for (int version : {0, 1}) {
        for (uint32_t mtu : {1400u, 300u}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", MTU " + std::to_string(mtu));
            {
                SCOPED_TRACE("a 600-byte name in the inner request");
                Peap p(version, mtu);
                ASSERT_EQ(p.method.GetPhase(), tessaryEapClientPeap::kInnerRunning);
                Bytes answer;
                ASSERT_EQ(p.Send(FromHex("01 05 0005 01"), &answer), 0u);
                ASSERT_EQ(p.Send(md5Request, &answer), 0u) << std::hex << p.step.status;
                ASSERT_EQ(answer.size(), 22u);
                EXPECT_EQ(answer[0], 2);
                EXPECT_EQ(answer[1], 6);
                EXPECT_EQ(answer[4], 4);
            }
            {
                SCOPED_TRACE("a 705-byte inner Identity answer");
                Peap p(version, mtu, longName.c_str());
                ASSERT_EQ(p.method.GetPhase(), tessaryEapClientPeap::kInnerRunning);
                Bytes answer;
                ASSERT_EQ(p.Send(FromHex("01 05 0005 01"), &answer), 0u) << std::hex << p.step.status;
                EXPECT_EQ(answer, FromHex("02 05 02C1 01") + eaptest::Text(longName));
                // The method goes on after the fragmented rounds.
                ASSERT_EQ(p.Send(FromHex("01 06 0016 04 10") + kMd5Value, &answer), 0u);
                EXPECT_EQ(answer.size(), 22u);
            }
        }
    }
}

TEST(tessaryEapClientPeap, NamesAndFactoryRow) {
    Station s;
    tessaryEapClient* m = s.info.CreateEapClient(25, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetMethodName(), "EAP-PEAP");
    EXPECT_EQ(m->CheckAuthenticated(), 0x0B004000u);
    EXPECT_EQ(m->GetAuthResult(), 0x0B004000u);
    EXPECT_TRUE(m->GeneratesKeys());
    byte msk[64];
    EXPECT_FALSE(m->GetMasterSessionKey(msk));
    delete m;
}

}  // namespace
