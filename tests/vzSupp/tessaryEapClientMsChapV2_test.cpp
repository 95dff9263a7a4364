// EAP-MSCHAPv2 in process: the RFC 2759 sample packed into Challenge, Response and Success,
// the session key, the Challenge/Success/Failure edge cases, and the password change checked
// byte by byte by a scripted authenticator (OpenSSL's RC4 and DES open what the method sealed).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/des.h>
#include <openssl/rc4.h>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "radMschapUtility.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientMsChapV2.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;
using eaptest::ToHex;

namespace {

const Bytes kAuthChallenge = FromHex("5B5D7C7D7B3F2F3E3C2C602132262628");
const Bytes kPeerChallenge = FromHex("21402324255E262A28295F2B3A337C7E");
const Bytes kNtResponse = FromHex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
const std::string kAuthResponse = "S=407A5589115FD0D6209F510FE9C04566932CDA56";

// An EAP-MSCHAPv2 Request: EAP header, type 26, opcode, MS-CHAPv2-ID, MS-Length, body.
Bytes Request(byte eapId, byte opcode, byte msId, const Bytes& body, int msLength = -1) {
    const uint32_t ms = msLength < 0 ? uint32_t(4 + body.size()) : uint32_t(msLength);
    Bytes p = {1, eapId, 0, 0, 26, opcode, msId, byte(ms >> 8), byte(ms)};
    p = p + body;
    p[2] = byte(p.size() >> 8);
    p[3] = byte(p.size());
    return p;
}
Bytes Challenge(byte eapId, byte msId, const Bytes& challenge = kAuthChallenge, byte valueSize = 16) {
    return Request(eapId, 1, msId, Bytes{valueSize} + challenge + Text("server"));
}

struct Peer {
    TestObserver host;
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    tessaryClientInfo info{&host};
    std::unique_ptr<tessaryEapClientMsChapV2> m;

    explicit Peer(const char* password = "clientPass", const char* user = "User") {
        identity->SetUserName(user);
        identity->SetPassword(tessarySuppIdentity::kPassword, password);
        info.SetIdentity(identity);
        info.LoadCredentials();
        m = std::make_unique<tessaryEapClientMsChapV2>(&info);
        m->BeginAuthentication();
    }
    ~Peer() {
        m.reset();
        identity->Release();
    }
    tessaryEapStatus Feed(const Bytes& request, Bytes* response = nullptr) {
        const tessaryEapStatus s = m->ProcessRequest(request.data(), uint32_t(request.size()));
        if (s == 0 && response != nullptr) {
            byte out[1500];
            uint32_t n = 0;
            EXPECT_EQ(m->GetResponse(out, sizeof out, &n), 0u);
            response->assign(out, out + n);
        }
        return s;
    }
    // Challenge with the sample's peer challenge injected.
    Bytes Answer(byte eapId = 7, byte msId = 0x42) {
        dcfQueueRandomBytesForTest(kPeerChallenge.data(), 16);
        Bytes r;
        EXPECT_EQ(Feed(Challenge(eapId, msId), &r), 0u);
        return r;
    }
};

TEST(tessaryEapClientMsChapV2, Rfc2759SampleInEap) {
    Peer p;
    const Bytes response = p.Answer(7, 0x42);
    const Bytes want = FromHex("0207003F 1A 02 42 003A 31") + kPeerChallenge + Bytes(8) + kNtResponse +
                       Bytes{0} + Text("User");
    EXPECT_EQ(ToHex(response), ToHex(want));
    EXPECT_EQ(p.m->CheckAuthenticated(), 0x0A004000u);

    Bytes ack;
    ASSERT_EQ(p.Feed(Request(8, 3, 0x42, Text(kAuthResponse + " M=Welcome")), &ack), 0u);
    EXPECT_EQ(ack, FromHex("02080006 1A 03"));
    EXPECT_EQ(p.m->CheckAuthenticated(), 0u);
    EXPECT_EQ(p.m->GetAuthResult(), 0x1000u);

    // RFC 3079 3.5.3: the client's receive key is the sample's SendStartKey128; the outer
    // key puts the client's send key first, as both servers hand them to the access point.
    byte msk[64];
    EXPECT_TRUE(p.m->GetMasterSessionKey(msk));
    EXPECT_EQ(ToHex(msk + 16, 16), "8B7CDC149B993A1BA118CB153F56DCCB");
    EXPECT_EQ(ToHex(msk + 32, 32), std::string(64, '0'));
    byte send[16];
    byte master[16];
    radMschapUtility::GetMasterKey(FromHex("41C00C584BD2D91C4017A2A12FA59F3F").data(), kNtResponse.data(),
                                   master);
    radMschapUtility::GetAsymmetricStartKey(master, send, 16, true, false);
    EXPECT_EQ(ToHex(msk, 16), ToHex(send, 16));
    byte inner[64];
    p.m->GetReceiveFirstSessionKey(inner);
    EXPECT_EQ(ToHex(inner, 32), ToHex(msk + 16, 16) + ToHex(msk, 16));
}

TEST(tessaryEapClientMsChapV2, RequestEdgeCases) {
    const Bytes success = Text(kAuthResponse);
    struct Case {
        const char* name;
        bool answerFirst;  // a Challenge was answered before
        Bytes request;
        tessaryEapStatus status;
    };
    const Case cases[] = {
        {"Value-Size 8", false,
         Request(1, 1, 1, Bytes{8} + FromHex("0102030405060708") + Text("a long name")), 0x0A008000},
        {"MS-Length 20", false, Request(1, 1, 1, Bytes{16} + kAuthChallenge, 20), 0x0A005000},
        {"MS-Length below its own header", false, Request(1, 1, 1, Bytes{16} + kAuthChallenge, 3),
         0x0A005000},
        {"MS-Length beyond the packet", false, Request(1, 1, 1, Bytes{16} + kAuthChallenge, 40), 0x0A005000},
        {"short type data", false, FromHex("01010008 1A 0101 00"), 0x0A005000},
        {"a Response", false, FromHex("0201000A 1A 01 01 0005 10"), 0x0A005000},
        {"unknown opcode", false, Request(1, 9, 1, {}), 0x0A008000},
        {"Success before the Response", false, Request(1, 3, 1, success), 0x0A008000},
        {"Failure before the Response", false, Request(1, 4, 1, Text("E=691 R=0")), 0x0A008000},
        {"second Challenge", true, Challenge(2, 2), 0x0A008000},
        {"foreign authenticator response", true,
         Request(2, 3, 0x42, Text("S=0000000000000000000000000000000000000000")), 0x0A009000},
        {"malformed success text", true, Request(2, 3, 0x42, Text("S=407A")), 0x0A008000},
        {"malformed failure text", true, Request(2, 4, 0x42, Text("E=691 Q=1")), 0x0A005000},
        {"691 with retry", true,
         Request(2, 4, 0x42, Text("E=691 R=1 C=00112233445566778899AABBCCDDEEFF V=3")), 0x0A00A000},
        {"648 with version 2", true,
         Request(2, 4, 0x42, Text("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=2")), 0x0A008000},
        {"648 with an 8-byte challenge", true, Request(2, 4, 0x42, Text("E=648 R=0 C=0011223344556677 V=3")),
         0x0A008000},
    };
    for (const Case& c : cases) {
        Peer p;
        Bytes first;
        if (c.answerFirst) first = p.Answer();
        Bytes none;
        EXPECT_EQ(p.Feed(c.request, &none), c.status) << c.name;
        // After an error the pending Response is the last one built.
        byte out[1500];
        uint32_t n = 0;
        EXPECT_EQ(p.m->GetResponse(out, sizeof out, &n), 0u) << c.name;
        EXPECT_EQ(Bytes(out, out + n), first) << c.name;
        EXPECT_NE(p.m->CheckAuthenticated(), 0u) << c.name;
    }
}

TEST(tessaryEapClientMsChapV2, AcknowledgedFailures) {
    struct Case {
        const char* text;
        bool alwaysAcknowledge;
        tessaryEapStatus result;
    };
    const Case cases[] = {
        {"E=691 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=denied", false, 0x0A00A000},
        {"E=691 R=1", true, 0x0A00A000},
        {"E=646 R=0", false, 0x0A010000},
        {"E=647 R=0", false, 0x0A012000},
        {"E=649 R=0", false, 0x0A011000},
        {"E=709 R=0", false, 0x0A00F000},
        {"E=1234 R=0", false, 0x0A00A000},
    };
    for (const Case& c : cases) {
        Peer p;
        p.m->SetAlwaysAcknowledgeFailure(c.alwaysAcknowledge);
        p.Answer();
        Bytes ack;
        ASSERT_EQ(p.Feed(Request(9, 4, 0x42, Text(c.text)), &ack), 0u) << c.text;
        EXPECT_EQ(ack, FromHex("02090006 1A 04")) << c.text;
        EXPECT_EQ(p.m->GetState(), tessaryEapClientMsChapV2::kFailureAcknowledged) << c.text;
        EXPECT_EQ(p.m->GetAuthResult(), c.result) << c.text;
    }
}

TEST(tessaryEapClientMsChapV2, NoCredentials) {
    {
        Peer p("clientPass", "");  // empty user name
        EXPECT_EQ(p.Feed(Challenge(1, 1)), 0x0A006000u);
    }
    {
        TestObserver host;  // refuses the password
        tessaryClientInfo info(&host);
        tessaryEapClientMsChapV2 m(&info);
        m.BeginAuthentication();
        const Bytes c = Challenge(1, 1);
        EXPECT_EQ(m.ProcessRequest(c.data(), uint32_t(c.size())), 0x0A006000u);
    }
}

TEST(tessaryEapClientMsChapV2, GivenChallengesSendZeroPeerChallenge) {
    Peer p;
    p.m->SetChallenges(kAuthChallenge.data(), kPeerChallenge.data());
    Bytes r;
    ASSERT_EQ(p.Feed(Challenge(3, 5, FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), &r), 0u);
    ASSERT_EQ(r.size(), 63u);
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 26), Bytes(16));
    EXPECT_EQ(Bytes(r.begin() + 34, r.begin() + 58), kNtResponse);  // with the given peer challenge
    Bytes ack;
    EXPECT_EQ(p.Feed(Request(4, 3, 5, Text(kAuthResponse)), &ack), 0u);
}

// DES decryption under a 7-byte key spread as MS-CHAP does, with OpenSSL's own DES.
Bytes DesDecrypt(const byte* cipher, const byte* key7) {
    DES_cblock key;
    key[0] = key7[0];
    for (int i = 1; i < 7; ++i) key[i] = byte((key7[i] >> i) | (key7[i - 1] << (8 - i)));
    key[7] = byte(key7[6] << 1);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock in, out;
    memcpy(in, cipher, 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    return Bytes(out, out + 8);
}

TEST(tessaryEapClientMsChapV2, PasswordChangeOpensAtTheAuthenticator) {
    struct Case {
        byte failureId;
        byte wantId;
    };
    for (const Case& c : {Case{0x42, 0x43}, Case{0x50, 0x50}}) {
        Peer p("clientPass");
        p.host.passwordChangeAnswer = true;
        p.host.oldPassword = "clientPass";
        p.host.newPassword = "N3wP\xC3\xA4ss";  // UTF-8 with a two-byte character
        p.Answer(7, 0x42);
        const Bytes changeChallenge = FromHex("0F0E0D0C0B0A09080706050403020100");
        const Bytes newPeer = FromHex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
        Bytes filler(512 - 2 * 7);
        for (size_t i = 0; i < filler.size(); ++i) filler[i] = byte(i);
        dcfQueueRandomBytesForTest(newPeer.data(), 16);
        dcfQueueRandomBytesForTest(filler.data(), filler.size());
        Bytes cpw;
        ASSERT_EQ(p.Feed(Request(8, 4, c.failureId,
                                 Text("E=648 R=0 C=" + ToHex(changeChallenge) + " V=3 M=Password expired")),
                         &cpw),
                  0u);
        EXPECT_EQ(p.host.Last("QueryPasswordChange")->bytes, Text("Password expired"));
        ASSERT_EQ(cpw.size(), 5u + 586u);
        EXPECT_EQ(Bytes(cpw.begin(), cpw.begin() + 9),
                  (Bytes{2, 8, 0x02, 0x4F, 26, 7, c.wantId, 0x02, 0x4A}));
        const byte* body = cpw.data() + 9;

        byte oldHash[16], newHash[16];
        radMschapUtility::NtPasswordHash("clientPass", oldHash);
        radMschapUtility::NtPasswordHash("N3wP\xC3\xA4ss", newHash);
        // Encrypted-Password: RC4 under the old hash opens to the new password block.
        RC4_KEY rc4;
        RC4_set_key(&rc4, 16, oldHash);
        Bytes block(516);
        RC4(&rc4, 516, body, block.data());
        EXPECT_EQ(Bytes(block.begin(), block.begin() + filler.size()), filler);
        const std::u16string want = u"N3wP\u00E4ss";
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(block[filler.size() + 2 * i], byte(want[i]));
            EXPECT_EQ(block[filler.size() + 2 * i + 1], byte(want[i] >> 8));
        }
        EXPECT_EQ(ToHex(block.data() + 512, 4), "0E000000");
        // Encrypted-Hash: DES under the new hash opens to the old hash.
        EXPECT_EQ(DesDecrypt(body + 516, newHash) + DesDecrypt(body + 524, newHash + 7),
                  Bytes(oldHash, oldHash + 16));
        EXPECT_EQ(Bytes(body + 532, body + 548), newPeer);
        EXPECT_EQ(Bytes(body + 548, body + 556), Bytes(8));
        byte nt[24];
        radMschapUtility::GenerateNTResponse(changeChallenge.data(), newPeer.data(), "User", newHash, nt);
        EXPECT_EQ(Bytes(body + 556, body + 580), Bytes(nt, nt + 24));
        EXPECT_EQ(Bytes(body + 580, body + 582), Bytes(2));

        // The Success that follows is checked with the new hash.
        byte hashHash[16];
        radMschapUtility::HashNtPasswordHash(newHash, hashHash);
        char text[42];
        radMschapUtility::FormatAuthenticatorResponse(hashHash, nt, newPeer.data(), changeChallenge.data(),
                                                      "User", text);
        Bytes ack;
        EXPECT_EQ(p.Feed(Request(9, 3, c.wantId, Text(std::string(text, 42))), &ack), 0u);
        EXPECT_EQ(ack, FromHex("02090006 1A 03"));
        EXPECT_EQ(p.m->GetAuthResult(), 0x1000u);
    }
}

TEST(tessaryEapClientMsChapV2, RefusedOrRepeatedPasswordChange) {
    {
        Peer p;
        p.Answer();
        EXPECT_EQ(p.Feed(Request(8, 4, 0x42, Text("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3"))),
                  0x0A00F000u);
    }
    {
        Peer p;
        p.host.passwordChangeAnswer = true;
        p.host.oldPassword = "clientPass";
        p.host.newPassword = "other";
        p.Answer();
        ASSERT_EQ(p.Feed(Request(8, 4, 0x42, Text("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3"))), 0u);
        // A second 648 after the change is acknowledged: password expired.
        Bytes ack;
        ASSERT_EQ(p.Feed(Request(9, 4, 0x43, Text("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3")), &ack),
                  0u);
        EXPECT_EQ(ack, FromHex("02090006 1A 04"));
        EXPECT_EQ(p.m->GetAuthResult(), 0x0A017000u);
    }
}

}  // namespace
