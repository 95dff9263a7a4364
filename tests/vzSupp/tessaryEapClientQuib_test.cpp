// `Quib` against a scripted access point written from the method's message table. The
// access point computes with OpenSSL's low-level MD4, MD5 and DES (no provider needed, so
// the cross build runs it too), not with the library's functions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <openssl/des.h>
#include <openssl/md4.h>
#include <openssl/md5.h>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientQuib.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::TestObserver;
using eaptest::Text;
using eaptest::ToHex;

namespace {

// The access point's side of the exchange.
struct AccessPoint {
    std::string password;
    Bytes challenge = FromHex("0123456789ABCDEF");
    Bytes clientResponse, clientChallenge, response;

    Bytes NtHash() const {
        Bytes le;
        for (char c : password) le.insert(le.end(), {byte(c), 0});
        Bytes h(16);
        MD4(le.data(), le.size(), h.data());
        return h;
    }
    Bytes HashHash() const {
        Bytes h(16);
        const Bytes nt = NtHash();
        MD4(nt.data(), 16, h.data());
        return h;
    }
    static Bytes Des(const byte* clear, const byte* key7) {
        DES_cblock key;
        key[0] = key7[0];
        for (int i = 1; i < 7; ++i) key[i] = byte((key7[i] >> i) | (key7[i - 1] << (8 - i)));
        key[7] = byte(key7[6] << 1);
        DES_key_schedule schedule;
        DES_set_key_unchecked(&key, &schedule);
        DES_cblock in, out;
        memcpy(in, clear, 8);
        DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
        return Bytes(out, out + 8);
    }
    static Bytes ChallengeResponse(const Bytes& challenge, Bytes hash) {
        hash.resize(21, 0);
        return Des(challenge.data(), hash.data()) + Des(challenge.data(), hash.data() + 7) +
               Des(challenge.data(), hash.data() + 14);
    }
    // A Quib packet: EAP header, type, version, reserved, count, data, name.
    static Bytes Message(byte code, byte id, const Bytes& data, byte version = 1, byte type = 17,
                         const std::string& name = "ap") {
        Bytes p = {code, id, 0, 0, type, version, 0, byte(data.size())};
        p = p + data + Text(name);
        p[3] = byte(p.size());
        return p;
    }
    Bytes Challenge(byte id) const { return Message(1, id, challenge); }
    // Checks the client's answer to the challenge.
    bool Accepts(const Bytes& r) {
        if (r.size() < 8 + 24 || r[0] != 2 || r[4] != 17 || r[5] != 1 || r[7] != 24) return false;
        clientResponse.assign(r.begin() + 8, r.begin() + 32);
        return clientResponse == ChallengeResponse(challenge, NtHash());
    }
    // Answers the client's challenge Request.
    Bytes Answer(const Bytes& request) {
        clientChallenge.assign(request.begin() + 8, request.begin() + 16);
        response = ChallengeResponse(clientChallenge, HashHash());
        return Message(2, request[1], response);
    }
    Bytes SessionKey() const {
        const Bytes material = HashHash() + clientChallenge + response + challenge + clientResponse;
        Bytes k(16);
        MD5(material.data(), material.size(), k.data());
        return k;
    }
};

struct Client {
    TestObserver host;
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    tessaryClientInfo info{&host};
    std::unique_ptr<tessaryEapClientQuib> m;

    explicit Client(const char* password) {
        identity->SetUserName("quibuser");
        identity->SetPassword(tessarySuppIdentity::kPassword, password);
        info.SetIdentity(identity);
        info.LoadCredentials();
        m = std::make_unique<tessaryEapClientQuib>(&info);
        EXPECT_TRUE(m->HandlesNonRequestPackets());
        m->BeginAuthentication();
    }
    ~Client() {
        m.reset();
        identity->Release();
    }
    tessaryEapStatus Feed(const Bytes& packet, Bytes* pending) {
        const tessaryEapStatus s = m->ProcessRequest(packet.data(), uint32_t(packet.size()));
        byte out[256];
        uint32_t n = 0;
        EXPECT_EQ(m->GetResponse(out, sizeof out, &n), 0u);
        pending->assign(out, out + n);
        return s;
    }
};

TEST(tessaryEapClientQuib, FourMessagesAndTheSessionKey) {
    AccessPoint ap{"quibPass"};
    Client c("quibPass");
    Bytes pending;
    ASSERT_EQ(c.Feed(ap.Challenge(5), &pending), 0u);
    EXPECT_TRUE(ap.Accepts(pending));
    EXPECT_EQ(Bytes(pending.begin(), pending.begin() + 2), (Bytes{2, 5}));
    EXPECT_EQ(std::string(pending.begin() + 32, pending.end()), "quibuser");
    byte msk[64];
    EXPECT_FALSE(c.m->GetMasterSessionKey(msk));

    const Bytes clientChallenge = FromHex("1122334455667788");
    dcfQueueRandomBytesForTest(clientChallenge.data(), 8);
    ASSERT_EQ(c.Feed(FromHex("03060004"), &pending), 0u);
    EXPECT_EQ(pending, AccessPoint::Message(1, 6, clientChallenge, 1, 17,
                                            "quibuser"));  // a Request, id of the Success

    // A Response of another EAP type is ignored; the method keeps waiting.
    ASSERT_EQ(c.Feed(FromHex("02060005 19"), &pending), 0u);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(c.m->GetState(), tessaryEapClientQuib::kWaitingForResponse);

    ASSERT_EQ(c.Feed(ap.Answer(AccessPoint::Message(1, 6, clientChallenge)), &pending), 0u);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(c.m->CheckAuthenticated(), 0u);
    EXPECT_EQ(c.host.Count("OnMethodSuccess"), 1u);
    std::memset(msk, 0xEE, sizeof msk);
    ASSERT_TRUE(c.m->GetMasterSessionKey(msk));
    EXPECT_EQ(ToHex(msk, 16), ToHex(ap.SessionKey()));
    EXPECT_EQ(msk[16], 0xEE);                                   // only the 16 key bytes are written
    EXPECT_EQ(c.Feed(ap.Challenge(7), &pending), 0x0C008000u);  // after the end
}

TEST(tessaryEapClientQuib, Failures) {
    AccessPoint ap{"quibPass"};
    struct Case {
        const char* name;
        std::vector<Bytes> packets;  // the last one fails
        tessaryEapStatus status;
    };
    const Bytes response = AccessPoint::Message(1, 6, FromHex("0000000000000000"));
    const Case cases[] = {
        {"count 16", {AccessPoint::Message(1, 5, Bytes(16))}, 0x0C008000},
        {"version 2", {AccessPoint::Message(1, 5, Bytes(8), 2)}, 0x0C008000},
        {"count beyond the data", {FromHex("0105000A 11 01 00 08 0102")}, 0x0C005000},
        {"short type data", {FromHex("01050007 11 0100")}, 0x0C005000},
        {"a Success first", {FromHex("03050004")}, 0x0C008000},
        {"EAP-Failure after the response", {ap.Challenge(5), FromHex("04060004")}, 0x0C00A000},
        {"a Request where Success is due", {ap.Challenge(5), ap.Challenge(6)}, 0x0C008000},
        {"wrong access point response",
         {ap.Challenge(5), FromHex("03060004"), AccessPoint::Message(2, 6, Bytes(24))},
         0x0C009000},
        {"access point response of 8 bytes",
         {ap.Challenge(5), FromHex("03060004"), AccessPoint::Message(2, 6, Bytes(8))},
         0x0C008000},
    };
    for (const Case& c : cases) {
        Client client("quibPass");
        Bytes pending;
        for (size_t i = 0; i + 1 < c.packets.size(); ++i)
            ASSERT_EQ(client.Feed(c.packets[i], &pending), 0u) << c.name;
        EXPECT_EQ(client.Feed(c.packets.back(), &pending), c.status) << c.name;
        EXPECT_TRUE(pending.empty()) << c.name;  // nothing pending after an error
        EXPECT_EQ(client.m->GetState(), tessaryEapClientQuib::kFinished) << c.name;
        byte msk[64];
        EXPECT_FALSE(client.m->GetMasterSessionKey(msk)) << c.name;
        EXPECT_EQ(client.host.Count("OnMethodSuccess"), 0u) << c.name;
    }
}

TEST(tessaryEapClientQuib, WithoutAPassword) {
    TestObserver host;
    tessaryClientInfo info(&host);
    tessaryEapClientQuib m(&info);
    m.BeginAuthentication();
    const Bytes challenge = AccessPoint::Message(1, 1, Bytes(8));
    EXPECT_EQ(m.ProcessRequest(challenge.data(), uint32_t(challenge.size())), 0x0C006000u);
}

}  // namespace
