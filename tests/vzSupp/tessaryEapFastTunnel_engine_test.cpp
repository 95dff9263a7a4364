// EAP-FAST's tunnel side over real engine sessions in EAP-FAST mode: the server's Start
// payload reaches the Start handler, the stored PAC goes to the client session and the
// handshake takes the PAC short path, both sides agree on the key block extra, and an inner
// EAP exchange with its Intermediate-Result and Crypto-Binding runs through the tunnel.
#include <gtest/gtest.h>

#include "../vzLib_OSSL/vzlib_session_world.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "radEapFastDefs.h"
#include "radEapFastKeys.h"
#include "tessaryClientInfo.h"
#include "tessaryEapFastTunnel.h"
#include "tessarySuppIdentity.h"

namespace {

using eaptest::FromHex;
using eaptest::Text;
using eaptest::ToHex;
using Bytes = eaptest::Bytes;

const char kPacKey[] = "0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414";
const char kOpaque[] = "0002000C 303132333435363738393A3B";

// The server hands over the PAC-Key when the PAC-Opaque it issued comes back.
struct PacServer {
    Bytes seen;
    vzlibSession* session = nullptr;
    static int Take(void* arg, const uint8_t* bytes, uint32_t length) {
        auto* p = static_cast<PacServer*>(arg);
        p->seen.assign(bytes, bytes + length);
        const Bytes key = FromHex(kPacKey);
        vzlibSessionSetPacKey(p->session, key.data(), uint32_t(key.size()));
        return 0;
    }
};

int OnStart(void* arg, const uint8_t* bytes, uint32_t length) {
    static_cast<tessaryEapFastTunnel*>(arg)->OnStart(bytes, length);
    return 0;
}

Bytes Eap(byte code, byte id, byte type, const Bytes& data) {
    const size_t n = 5 + data.size();
    return Bytes{code, id, byte(n >> 8), byte(n), type} + data;
}
Bytes Payload(const Bytes& eap) { return Bytes{0x80, 0x09, byte(eap.size() >> 8), byte(eap.size())} + eap; }

class FastEngine : public vzlib_test::LibraryTest {};

TEST_F(FastEngine, PacShortPathAndBoundInnerExchange) {
    vzlib_test::World world;
    vzlib_test::Conversation c{world, "fast", 0, false};
    PacServer pac;
    pac.session = c.server.get();
    vzlibSessionSetPacOpaqueCallback(c.server.get(), PacServer::Take, &pac);
    const Bytes start = FromHex("00040004 41494431 00070006 617574686F72");
    vzlibSessionSetStartData(c.server.get(), start.data(), uint32_t(start.size()));

    eaptest::TestObserver host;
    host.pac = FromHex("800B0034 00010020") + FromHex(kPacKey) + FromHex("0002000C 303132333435363738393A3B");
    tessaryClientInfo info(&host);
    tessarySuppIdentity* id = tessarySuppIdentity::Create();
    id->SetUserName("alice");
    id->SetPassword(tessarySuppIdentity::kPassword, "secret");
    id->FastTypes().m_types.Add(6);
    id->FastTypes().m_bPasswordFlag = true;
    info.SetIdentity(id);
    id->Release();
    info.LoadCredentials();

    tessaryEapFastTunnel tunnel(&info, nullptr);
    tunnel.SetSession(c.client.get());
    vzlibSessionSetStartCallback(c.client.get(), &OnStart, &tunnel);
    c.Start();
    // Up to the server's tunnel: its next packet carries the first inner message.
    ASSERT_TRUE(c.Run(1400, [&] { return (c.State(c.server.get()) & 2) != 0; }));
    EXPECT_EQ(tunnel.GetFinalStatus(), 0u);
    ASSERT_TRUE(tunnel.IsPacHeld());
    EXPECT_EQ(ToHex(pac.seen), ToHex(FromHex(kOpaque))) << "the whole PAC-Opaque attribute";
    EXPECT_TRUE(c.Resumed()) << "the PAC short path";
    EXPECT_EQ(c.State(c.client.get()) & 1, 1) << "handshake complete";

    ASSERT_EQ(tunnel.OpenTunnel(), 0u);
    byte serverExtra[72];
    ASSERT_EQ(vzlibSessionGetKeyBlockExtra(c.server.get(), serverExtra, 72), 0);

    // The server's side of the inner exchange, through the tunnel both ways.
    // One request and its response, each a single EAP packet here.
    auto carry = [](vzlibSession* from, vzlibSession* to) {
        byte buf[1400];
        uint32_t n = 0;
        EXPECT_EQ(vzlibSessionBuildPacket(from, buf, sizeof buf, &n), 0);
        EXPECT_EQ(vzlibSessionProcessPacket(to, buf, n), 0);
    };
    auto exchange = [&](const Bytes& tlvs) {
        EXPECT_EQ(vzlibSessionWriteInner(c.server.get(), tlvs.data(), uint32_t(tlvs.size())), 0);
        carry(c.server.get(), c.client.get());
        byte in[4096];
        uint32_t n = 0;
        EXPECT_EQ(vzlibSessionReadInner(c.client.get(), in, sizeof in, &n), 0);
        tunnel.GetOutgoing().Reset();
        EXPECT_EQ(tunnel.ProcessTlvs(in, n), 0u);
        const radEapFastTlvWriter& out = tunnel.GetOutgoing();
        EXPECT_EQ(vzlibSessionWriteInner(c.client.get(), out.GetData(), out.GetSize()), 0);
        carry(c.client.get(), c.server.get());
        uint32_t m = 0;
        EXPECT_EQ(vzlibSessionReadInner(c.server.get(), in, sizeof in, &m), 0);
        return Bytes(in, in + m);
    };
    EXPECT_EQ(ToHex(exchange(Payload(Eap(1, 2, 1, {})))), ToHex(Payload(Eap(2, 2, 1, Text("alice")))));
    EXPECT_EQ(ToHex(exchange(Payload(Eap(1, 3, 6, Text("CHALLENGE=pw"))))),
              ToHex(Payload(Eap(2, 3, 6, Text("RESPONSE=alice") + Bytes{0} + Text("secret")))));

    // The server binds from its own copy of the key block extra.
    radEapFastCompoundKeys keys;
    keys.SetSessionKeySeed(serverExtra);
    keys.Update(nullptr, nullptr);
    Bytes binding = FromHex("800C0038 00010100") + Bytes(32, 0x44);
    binding.resize(60);
    radEapFastCryptoBinding::ComputeMac(keys.GetCmk(), binding.data(), binding.data() + 40);
    const Bytes answer = exchange(FromHex("800A0002 0001") + binding);
    ASSERT_EQ(answer.size(), 66u);
    EXPECT_EQ(ToHex(Bytes(answer.begin(), answer.begin() + 6)), "800A00020001");
    Bytes expected(60);
    radEapFastCryptoBinding::BuildResponse(keys.GetCmk(), binding.data(), expected.data());
    EXPECT_EQ(ToHex(Bytes(answer.begin() + 6, answer.end())), ToHex(expected));
    EXPECT_EQ(tunnel.GetState(), tessaryEapFastTunnel::kSucceeded);

    byte msk[64], serverMsk[64];
    ASSERT_TRUE(tunnel.GetMasterSessionKey(msk));
    keys.GetMasterSessionKey(nullptr, serverMsk);
    EXPECT_EQ(ToHex(msk, 64), ToHex(serverMsk, 64));
}

}  // namespace
