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
#include "radMschapUtility.h"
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

// One EAP-FAST authentication between the tunnel on an engine client session and an engine
// server session, with the test as the server's inner side.
struct FastRun {
    vzlib_test::World world;
    vzlib_test::Conversation c{world, "fast", 0, false};
    PacServer pac;
    eaptest::TestObserver host;
    tessaryClientInfo info{&host};
    tessaryEapFastTunnel tunnel{&info, nullptr};
    bool opened = false;

    explicit FastRun(bool withPac, int innerType) {
        pac.session = c.server.get();
        vzlibSessionSetPacOpaqueCallback(c.server.get(), PacServer::Take, &pac);
        vzlibIdentitySetVerifyPeer(world.server.get(), 0);  // the provisioning server is anonymous
        const Bytes start = FromHex("00040004 41494431 00070006 617574686F72");
        vzlibSessionSetStartData(c.server.get(), start.data(), uint32_t(start.size()));
        if (withPac) host.pac = FromHex("800B0034 00010020") + FromHex(kPacKey) + FromHex(kOpaque);
        tessarySuppIdentity* id = tessarySuppIdentity::Create();
        id->SetUserName("alice");
        id->SetPassword(tessarySuppIdentity::kPassword, "secret");
        id->FastTypes().m_types.Add(innerType);
        id->FastTypes().m_bPasswordFlag = true;
        info.SetIdentity(id);
        id->Release();
        info.LoadCredentials();
        tunnel.SetSession(c.client.get());
        vzlibSessionSetStartCallback(c.client.get(), &OnStart, &tunnel);
        c.Start();
    }
    // Up to the server's tunnel: its next packet carries the first inner message.
    bool Handshake() {
        return c.Run(1400, [&] { return (c.State(c.server.get()) & 2) != 0; });
    }
    static void Carry(vzlibSession* from, vzlibSession* to) {
        byte buf[1400];
        uint32_t n = 0;
        EXPECT_EQ(vzlibSessionBuildPacket(from, buf, sizeof buf, &n), 0);
        EXPECT_EQ(vzlibSessionProcessPacket(to, buf, n), 0);
    }
    // One inner request from the server and the tunnel's answer, each in one EAP packet.
    Bytes Exchange(const Bytes& tlvs) {
        EXPECT_EQ(vzlibSessionWriteInner(c.server.get(), tlvs.data(), uint32_t(tlvs.size())), 0);
        Carry(c.server.get(), c.client.get());
        if (!opened) {  // the client's handshake completes with this packet
            EXPECT_EQ(tunnel.OpenTunnel(), 0u);
            opened = true;
        }
        byte in[4096];
        uint32_t n = 0;
        EXPECT_EQ(vzlibSessionReadInner(c.client.get(), in, sizeof in, &n), 0);
        tunnel.GetOutgoing().Reset();
        EXPECT_EQ(tunnel.ProcessTlvs(in, n), 0u);
        const radEapFastTlvWriter& out = tunnel.GetOutgoing();
        EXPECT_EQ(vzlibSessionWriteInner(c.client.get(), out.GetData(), out.GetSize()), 0);
        Carry(c.client.get(), c.server.get());
        uint32_t m = 0;
        EXPECT_EQ(vzlibSessionReadInner(c.server.get(), in, sizeof in, &m), 0);
        return Bytes(in, in + m);
    }
    // The server's Intermediate-Result with a Crypto-Binding under its own keys; checks the
    // answer and the master session key.
    void Bind(const byte* innerKey) {
        byte serverExtra[72];
        ASSERT_EQ(vzlibSessionGetKeyBlockExtra(c.server.get(), serverExtra, 72), 0);
        radEapFastCompoundKeys keys;
        keys.SetSessionKeySeed(serverExtra);
        keys.Update(nullptr, innerKey);
        Bytes binding = FromHex("800C0038 00010100") + Bytes(32, 0x44);
        binding.resize(60);
        radEapFastCryptoBinding::ComputeMac(keys.GetCmk(), binding.data(), binding.data() + 40);
        const Bytes answer = Exchange(FromHex("800A0002 0001") + binding);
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
};

class FastEngine : public vzlib_test::LibraryTest {};

TEST_F(FastEngine, PacShortPathAndBoundInnerExchange) {
    FastRun f(true, 6);
    ASSERT_TRUE(f.Handshake());
    EXPECT_EQ(f.tunnel.GetFinalStatus(), 0u);
    ASSERT_TRUE(f.tunnel.IsPacHeld());
    EXPECT_EQ(ToHex(f.pac.seen), ToHex(FromHex(kOpaque))) << "the whole PAC-Opaque attribute";
    EXPECT_TRUE(f.c.Resumed()) << "the PAC short path";
    EXPECT_EQ(f.c.State(f.c.client.get()) & 1, 1) << "handshake complete";

    EXPECT_EQ(ToHex(f.Exchange(Payload(Eap(1, 2, 1, {})))), ToHex(Payload(Eap(2, 2, 1, Text("alice")))));
    EXPECT_EQ(ToHex(f.Exchange(Payload(Eap(1, 3, 6, Text("CHALLENGE=pw"))))),
              ToHex(Payload(Eap(2, 3, 6, Text("RESPONSE=alice") + Bytes{0} + Text("secret")))));
    f.Bind(nullptr);  // EAP-GTC has no keys
}

// Anonymous provisioning: the DH handshake over the server's 2048-bit group, then
// EAP-MSCHAPv2 with the challenges of the server's own key block extra.
TEST_F(FastEngine, ProvisioningWithMsChapV2) {
    FastRun f(false, 6);
    ASSERT_TRUE(f.Handshake());
    EXPECT_FALSE(f.tunnel.IsPacHeld());
    EXPECT_EQ(ToHex(f.Exchange(Payload(Eap(1, 2, 1, {})))), ToHex(Payload(Eap(2, 2, 1, Text("alice")))));
    EXPECT_FALSE(f.c.Resumed());
    uint16_t suite = 0;
    vzlibSessionGetCipherSuite(f.c.client.get(), &suite);
    EXPECT_EQ(suite, 0x0034) << "ADH-AES128-SHA";
    byte extra[72];
    ASSERT_EQ(vzlibSessionGetKeyBlockExtra(f.c.server.get(), extra, 72), 0);
    const byte* auth = extra + 40;
    const byte* peer = extra + 56;
    const Bytes challenge = FromHex("01 05 0018 10") + Bytes(16, 0) + Text("srv");
    const Bytes response = f.Exchange(Payload(Eap(1, 3, 26, challenge)));
    ASSERT_GE(response.size(), 4u + 58u);
    byte ntHash[16], hashHash[16], nt[24];
    radMschapUtility::NtPasswordHash("secret", ntHash);
    radMschapUtility::HashNtPasswordHash(ntHash, hashHash);
    radMschapUtility::GenerateNTResponse(auth, peer, "alice", ntHash, nt);
    EXPECT_EQ(ToHex(Bytes(response.begin() + 4 + 34, response.begin() + 4 + 58)), ToHex(nt, 24));
    char text[kMsChapAuthResponseTextSize];
    radMschapUtility::FormatAuthenticatorResponse(hashHash, nt, peer, auth, "alice", text);
    const Bytes success = Bytes{3, 5, 0, byte(4 + sizeof text)} + Bytes(text, text + sizeof text);
    EXPECT_EQ(ToHex(f.Exchange(Payload(Eap(1, 4, 26, success)))), ToHex(Payload(Eap(2, 4, 26, {3}))));

    byte master[16];
    Bytes isk(64, 0);
    radMschapUtility::GetMasterKey(hashHash, nt, master);
    radMschapUtility::GetAsymmetricStartKey(master, isk.data(), 16, false, false);
    radMschapUtility::GetAsymmetricStartKey(master, isk.data() + 16, 16, true, false);
    f.Bind(isk.data());
}

}  // namespace
