// EAP-FAST's tunnel side in process, with a scripted server: the Start and the host's PAC
// calls, an inner EAP-GTC exchange under a PAC, the Intermediate-Result with Crypto-Binding,
// the final Result with a new PAC, and the ways a result or binding is refused. The key block
// is given directly; the TLS session is a client session of the engine that never starts.
#include <gtest/gtest.h>

#include <string>

#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "radEapFastDefs.h"
#include "radEapFastKeys.h"
#include "radMschapUtility.h"
#include "tessaryClientInfo.h"
#include "tessaryEapFastTunnel.h"
#include "tessarySuppIdentity.h"
#include "vzlib.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;
using eaptest::ToHex;

namespace {

// An engine client session that is never started: the tunnel only needs it to exist.
struct Session {
    vzlibCrypto* crypto = nullptr;
    vzlibIdentity* identity = nullptr;
    vzlibSession* session = nullptr;
    Session() {
        vzlibInitialize();
        EXPECT_EQ(vzlibCreateCrypto(&crypto), vzlibOk);
        EXPECT_EQ(vzlibCryptoCreateClientIdentity(crypto, &identity), vzlibOk);
        EXPECT_EQ(vzlibIdentityCreateSession(identity, &session), vzlibOk);
    }
    ~Session() {
        if (session) vzlibSessionRelease(session);
        if (identity) vzlibIdentityRelease(identity);
        if (crypto) vzlibCryptoRelease(crypto);
        vzlibCleanup();
    }
};

Bytes Extra() {
    Bytes b;
    for (int i = 0; i < 72; ++i) b.push_back(byte(0xA0 + i));
    return b;
}

Bytes Tlv(uint16_t type, const Bytes& value) {
    return Bytes{byte(type >> 8), byte(type), byte(value.size() >> 8), byte(value.size())} + value;
}
Bytes Payload(const Bytes& eap) { return Tlv(0x8009, eap); }
Bytes Eap(byte code, byte id, byte type, const Bytes& data) {
    const size_t n = 5 + data.size();
    return Bytes{code, id, byte(n >> 8), byte(n), type} + data;
}

// The server's Crypto-Binding request under the CMK that binds one keyless inner method to
// the key block's session_key_seed.
Bytes BindingRequest(byte subType = 0, byte lastNonce = 0x2E) {
    radEapFastCompoundKeys keys;
    keys.SetSessionKeySeed(Extra().data());
    keys.Update(nullptr, nullptr);
    Bytes tlv = FromHex("800C0038 00010100");
    for (int i = 0; i < 31; ++i) tlv.push_back(byte(0x10 + i));
    tlv.push_back(lastNonce);
    tlv.resize(60);
    tlv[7] = subType;
    radEapFastCryptoBinding::ComputeMac(keys.GetCmk(), tlv.data(), tlv.data() + 40);
    return tlv;
}

const char kPac[] =
    "800B0044"
    "00010020"
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "00020008"
    "AABBCCDDEEFF0011"
    "00090010"
    "00030004 5F5E1000"
    "00040004 41494431";
const char kStart[] = "00040004 41494431 00070006 617574686F72";

struct Fixture {
    Session s;
    TestObserver host;
    tessaryClientInfo info{&host};
    tessaryEapFastTunnel tunnel;

    explicit Fixture(bool withPac = true) : tunnel(&info, nullptr) { Set(withPac); }
    void Set(bool withPac) {
        tessarySuppIdentity* id = tessarySuppIdentity::Create();
        id->SetUserName("alice");
        id->SetPassword(tessarySuppIdentity::kPassword, "secret");
        id->FastTypes().m_types.Add(6);
        id->FastTypes().m_bPasswordFlag = true;
        info.SetIdentity(id);
        id->Release();
        info.LoadCredentials();
        tunnel.SetSession(s.session);
        if (withPac) host.pac = FromHex(kPac);
        const Bytes start = FromHex(kStart);
        tunnel.OnStart(start.data(), uint32_t(start.size()));
        tunnel.SetVersion(1);
        tunnel.SetState(tessaryEapFastTunnel::kTunnel);
        tunnel.CreateInnerClient();
        tunnel.UseKeyBlockExtra(Extra().data());
    }
    // One inner message; the answer TLVs.
    Bytes Send(const Bytes& tlvs, tessaryEapStatus* status) {
        tunnel.GetOutgoing().Reset();
        *status = tunnel.ProcessTlvs(tlvs.data(), uint32_t(tlvs.size()));
        const radEapFastTlvWriter& w = tunnel.GetOutgoing();
        return Bytes(w.GetData(), w.GetData() + w.GetSize());
    }
    // Identity and one GTC challenge through the tunnel.
    void RunInnerGtc() {
        tessaryEapStatus st = 1;
        EXPECT_EQ(ToHex(Send(Payload(Eap(1, 7, 1, {})), &st)), ToHex(Payload(Eap(2, 7, 1, Text("alice")))));
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(ToHex(Send(Payload(Eap(1, 8, 6, Text("CHALLENGE=pw"))), &st)),
                  ToHex(Payload(Eap(2, 8, 6, Text("RESPONSE=alice") + Bytes{0} + Text("secret")))));
        EXPECT_EQ(st, 0u);
    }
};

TEST(tessaryEapFastTunnel, PacRunWithBindingAndNewPac) {
    Fixture f;
    EXPECT_TRUE(f.tunnel.IsPacHeld());
    EXPECT_EQ(f.host.Count("FindPac"), 1u);
    f.RunInnerGtc();

    tessaryEapStatus st = 1;
    const Bytes request = BindingRequest();
    const Bytes answer = f.Send(FromHex("800A0002 0001") + request, &st);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(answer.size(), 6u + 60u);
    EXPECT_EQ(ToHex(Bytes(answer.begin(), answer.begin() + 6)), "800A00020001");
    Bytes expected(60);
    radEapFastCompoundKeys keys;
    keys.SetSessionKeySeed(Extra().data());
    keys.Update(nullptr, nullptr);
    radEapFastCryptoBinding::BuildResponse(keys.GetCmk(), request.data(), expected.data());
    EXPECT_EQ(ToHex(Bytes(answer.begin() + 6, answer.end())), ToHex(expected));
    EXPECT_EQ(f.tunnel.GetState(), tessaryEapFastTunnel::kSucceeded);
    EXPECT_STREQ(f.tunnel.GetMethodName(), "EAP-FAST/v1 [EAP-GTC-FAST]");

    // The final Result needs no binding after an accepted Intermediate-Result; its PAC is
    // acknowledged and stored as received.
    const Bytes pac = FromHex(kPac);
    EXPECT_EQ(ToHex(f.Send(FromHex("80030002 0001") + pac, &st)),
              "800300020001"
              "800B0006000800020001");
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(f.host.Count("StorePac"), 1u);
    EXPECT_EQ(f.host.Last("StorePac")->bytes, pac);

    byte msk[64];
    ASSERT_TRUE(f.tunnel.GetMasterSessionKey(msk));
    Bytes expectedMsk(64);
    keys.GetMasterSessionKey(nullptr, expectedMsk.data());
    EXPECT_EQ(ToHex(msk, 64), ToHex(expectedMsk));

    // One inner exchange per authentication.
    EXPECT_EQ(f.Send(Payload(Eap(1, 9, 6, Text("CHALLENGE=x"))), &st).size(), 0u);
    EXPECT_EQ(st, TESSARY_EAP_ID_FAST | TESSARY_EAP_INTERNAL_FAILURE);
}

// Provisioning: EAP-MSCHAPv2 with both challenges from the key block (the server's Challenge
// field is zero), then the binding over its keys, receive key first.
TEST(tessaryEapFastTunnel, ProvisioningBindsMsChapV2Keys) {
    Fixture f(false);
    EXPECT_FALSE(f.tunnel.IsPacHeld());
    const Bytes extra = Extra();
    const byte* auth = extra.data() + 40;
    const byte* peer = extra.data() + 56;
    tessaryEapStatus st = 1;
    f.Send(Payload(Eap(1, 4, 1, {})), &st);
    ASSERT_EQ(st, 0u);

    const Bytes challenge = FromHex("01 05 0018 10") + Bytes(16, 0) + Text("srv");
    const Bytes response = f.Send(Payload(Eap(1, 5, 26, challenge)), &st);
    ASSERT_EQ(st, 0u);
    ASSERT_GE(response.size(), 4u + 34u + 24u);
    byte ntHash[16], hashHash[16], nt[24];
    radMschapUtility::NtPasswordHash("secret", ntHash);
    radMschapUtility::HashNtPasswordHash(ntHash, hashHash);
    radMschapUtility::GenerateNTResponse(auth, peer, "alice", ntHash, nt);
    EXPECT_EQ(ToHex(Bytes(response.begin() + 4 + 34, response.begin() + 4 + 58)), ToHex(nt, 24));

    char text[kMsChapAuthResponseTextSize];
    radMschapUtility::FormatAuthenticatorResponse(hashHash, nt, peer, auth, "alice", text);
    const Bytes success =
        Bytes{3, 5, 0, byte(4 + sizeof text + 5)} + Bytes(text, text + sizeof text) + Text(" M=ok");
    EXPECT_EQ(ToHex(f.Send(Payload(Eap(1, 6, 26, success)), &st)), ToHex(Payload(Eap(2, 6, 26, {3}))));
    ASSERT_EQ(st, 0u);

    // The server's side of the binding: ISK = the peer's receive key, then its send key.
    byte master[16];
    Bytes isk(64, 0);
    radMschapUtility::GetMasterKey(hashHash, nt, master);
    radMschapUtility::GetAsymmetricStartKey(master, isk.data(), 16, false, false);
    radMschapUtility::GetAsymmetricStartKey(master, isk.data() + 16, 16, true, false);
    radEapFastCompoundKeys keys;
    keys.SetSessionKeySeed(extra.data());
    keys.Update(nullptr, isk.data());
    Bytes request = BindingRequest();
    radEapFastCryptoBinding::ComputeMac(keys.GetCmk(), request.data(), request.data() + 40);
    const Bytes answer = f.Send(FromHex("800A0002 0001") + request, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(ToHex(Bytes(answer.begin(), answer.begin() + 6)), "800A00020001");
    EXPECT_EQ(f.tunnel.GetState(), tessaryEapFastTunnel::kSucceeded);
    EXPECT_STREQ(f.tunnel.GetMethodName(), "EAP-FAST/v1 [EAP-MS-CHAP-V2]");

    // The PAC comes with the final Result.
    const Bytes pac = FromHex(kPac);
    EXPECT_EQ(ToHex(f.Send(FromHex("80030002 0001") + pac, &st)),
              "800300020001"
              "800B0006000800020001");
    ASSERT_EQ(f.host.Count("StorePac"), 1u);
    EXPECT_EQ(f.host.Last("StorePac")->bytes, pac);
}

TEST(tessaryEapFastTunnel, RefusedResults) {
    struct Case {
        const char* name;
        bool innerFirst;  // the GTC exchange runs before the result
        Bytes message;
        tessaryEapStatus returned;  // what ProcessTlvs gives
        std::string answer;         // the answer TLVs
        tessaryEapStatus final;     // the final status afterwards (0: not finished)
    };
    const Case cases[] = {
        {"first Result without Crypto-Binding", true, FromHex("80030002 0001"), 0, "800300020002",
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE},
        {"Result Failure from the server", true, FromHex("80030002 0002") + BindingRequest(), 0,
         "800300020002", TESSARY_EAP_ID_FAST | TESSARY_EAP_SERVER_REJECT},
        {"Crypto-Binding with Sub-Type 1", true, FromHex("800A0002 0001") + BindingRequest(1),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE, "", 0},
        {"Crypto-Binding of 56 bytes in all", true,
         FromHex("800A0002 0001") +
             [] {
                 Bytes b = BindingRequest();
                 b.resize(56);
                 b[3] = 52;
                 return b;
             }(),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PARSE_FAILURE, "", 0},
        {"Crypto-Binding nonce with bit 0 set", true, FromHex("800A0002 0001") + BindingRequest(0, 0x2F),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE, "", 0},
        {"Compound MAC mismatch", true,
         FromHex("800A0002 0001") +
             [] {
                 Bytes b = BindingRequest();
                 b[59] ^= 1;
                 return b;
             }(),
         0, "800A00020002", TESSARY_EAP_ID_FAST | TESSARY_EAP_CLIENT_REJECT},
        {"a Result before any inner packet", false, FromHex("80030002 0001") + BindingRequest(), 0,
         "800300020002", TESSARY_EAP_ID_SEQUENCER | TESSARY_EAP_INCOMPLETE},
        {"type 13 with M is skipped", false, FromHex("800D0001 AA"), 0, "", 0},
        {"type 5 with M is refused", false, FromHex("80050004 00000001"),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE, "", 0},
        {"EAP-Payload that is a Response", false, Payload(Eap(2, 1, 1, {})),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE, "", 0},
        {"empty EAP-Payload", false, Payload({}), TESSARY_EAP_ID_FAST | TESSARY_EAP_PROTOCOL_FAILURE, "", 0},
        {"EAP-Payload with a cut header", false, Payload(FromHex("0101")),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_PARSE_FAILURE, "", 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.innerFirst) f.RunInnerGtc();
        tessaryEapStatus st = 1;
        EXPECT_EQ(ToHex(f.Send(c.message, &st)), c.answer) << c.name;
        EXPECT_EQ(st, c.returned) << c.name;
        EXPECT_EQ(f.tunnel.GetFinalStatus(), c.final) << c.name;
        EXPECT_EQ(f.tunnel.GetState() == tessaryEapFastTunnel::kFinished, c.final != 0) << c.name;
        EXPECT_EQ(f.host.Count("StorePac"), 0u) << c.name;
    }
}

TEST(tessaryEapFastTunnel, Start) {
    struct Case {
        const char* name;
        Bytes start;
        bool findPac;
        Bytes pac;
        tessaryEapStatus final;
        bool held;
        size_t reports;
    };
    const Case cases[] = {
        {"a PAC for the authority", FromHex(kStart), true, FromHex(kPac), 0, true, 0},
        {"no PAC: provisioning", FromHex(kStart), true, {}, 0, false, 0},
        {"an empty A-ID", FromHex("00040000 00070001 61"), true, FromHex(kPac),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_FAST_NO_AUTHORITY_ID, false, 0},
        {"the host refuses the lookup",
         FromHex(kStart),
         false,
         {},
         TESSARY_EAP_ID_FAST | TESSARY_EAP_NO_CREDENTIALS,
         false,
         0},
        {"a stored PAC without PAC-Opaque", FromHex(kStart), true, FromHex("800B0008 00010004 01020304"),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_FAST_PAC_REJECTED, false, 1},
        {"a stored PAC that is not a PAC TLV", FromHex(kStart), true, FromHex("0001000401020304"),
         TESSARY_EAP_ID_FAST | TESSARY_EAP_FAST_PAC_REJECTED, false, 1},
    };
    for (const Case& c : cases) {
        Session s;
        TestObserver host;
        host.findPacAnswer = c.findPac;
        host.pac = c.pac;
        tessaryClientInfo info(&host);
        tessaryEapFastTunnel tunnel(&info, nullptr);
        tunnel.SetSession(s.session);
        tunnel.OnStart(c.start.data(), uint32_t(c.start.size()));
        EXPECT_EQ(tunnel.GetFinalStatus(), c.final) << c.name;
        EXPECT_EQ(tunnel.IsPacHeld(), c.held) << c.name;
        EXPECT_EQ(host.Count("ReportPacResult"), c.reports) << c.name;
        EXPECT_EQ(host.Count("FindPac"), c.start[3] == 0 ? 0u : 1u) << c.name;
    }
}

TEST(tessaryEapFastTunnel, MethodNameAndNoSession) {
    TestObserver host;
    tessaryClientInfo info(&host);
    {
        tessaryEapFastTunnel tunnel(&info, nullptr);
        EXPECT_STREQ(tunnel.GetMethodName(), "EAP-FAST") << "before any request";
    }
    tessaryEapFastTunnel tunnel(&info, nullptr);
    EXPECT_EQ(tunnel.OpenTunnel(), TESSARY_EAP_ID_FAST | TESSARY_EAP_INTERNAL_FAILURE);
    byte msk[64];
    EXPECT_FALSE(tunnel.GetMasterSessionKey(msk));
    host.pac = FromHex(kPac);
    const Bytes start = FromHex(kStart);
    tunnel.OnStart(start.data(), uint32_t(start.size()));
    EXPECT_EQ(tunnel.GetFinalStatus(), TESSARY_EAP_ID_FAST | TESSARY_EAP_INTERNAL_FAILURE);
}

}  // namespace
