// Tunnelled PAP and CHAP of the TLS library: the AVP bytes the server reads out of a TTLS
// tunnel, the sizes, the CHAP digest under the "eeap challenge" PRF, and the refusals.
#include <openssl/evp.h>

#include <cstring>

#include "radDiameterParser.h"
#include "vzlibEmbeddedAuth.h"
#include "vzlib_session_world.h"

namespace {

using vzlib_test::Bytes;
using vzlib_test::Conversation;
using vzlib_test::World;

class VzlibEmbeddedAuth : public vzlib_test::LibraryTest {};

// A TTLS conversation up to the open tunnel, with the client identity's credentials.
struct Tunnel {
    World w;
    std::unique_ptr<Conversation> c;
    Tunnel(const char* user, const char* password) {
        vzlibIdentitySetUserName(w.client.get(), user);
        vzlibIdentitySetPassword(w.client.get(), reinterpret_cast<const uint8_t*>(password),
                                 int(std::strlen(password)));
        c = std::make_unique<Conversation>(w, "ttls");
    }
    // Rounds until the client has taken the server's Finished (its tunnel is ready); the
    // client's answer to it is left for the inner data to ride on.
    bool Open() {
        vzlibSession* client = c->client.get();
        vzlibSession* server = c->server.get();
        uint8_t buf[1400];
        for (int round = 0; round < 50; ++round) {
            uint32_t n = 0;
            if (vzlibSessionBuildPacket(server, buf, sizeof buf, &n) != 0 || n == 0) return false;
            if (vzlibSessionProcessPacket(client, buf, n) != 0) return false;
            if ((c->State(client) & 2) != 0) return true;
            if (vzlibSessionBuildPacket(client, buf, sizeof buf, &n) != 0) return false;
            if (vzlibSessionProcessPacket(server, buf, n) != 0) return false;
        }
        return false;
    }
    // Sends what the client wrote; the server's plain data.
    Bytes ServerReads() {
        uint8_t buf[1400];
        uint32_t n = 0;
        EXPECT_EQ(vzlibSessionBuildPacket(c->client.get(), buf, sizeof buf, &n), 0);
        EXPECT_EQ(vzlibSessionProcessPacket(c->server.get(), buf, n), 0);
        Bytes inner(4096);
        uint32_t got = 0;
        EXPECT_EQ(vzlibSessionReadInner(c->server.get(), inner.data(), uint32_t(inner.size()), &got), 0);
        inner.resize(got);
        return inner;
    }
};

struct Avp {
    uint32_t code;
    Bytes data;
};
std::vector<Avp> Parse(const Bytes& b) {
    std::vector<Avp> out;
    radDiameterParser p(b.data(), uint32_t(b.size()));
    while (!p.AtEnd() && p.Next()) {
        EXPECT_EQ(p.GetFlags() & 0xFF000000u, radDiameterParser::kFlagMandatory);
        out.push_back({p.GetCode(), Bytes(p.GetData(), p.GetData() + p.GetDataLength())});
    }
    return out;
}

TEST_F(VzlibEmbeddedAuth, PapSendsUserNameAndPassword) {
    Tunnel t("bob", "12345");
    ASSERT_TRUE(t.Open());
    vzlibAuthPap pap;
    ASSERT_EQ(pap.Run(t.c->client.get()), 0);
    const Bytes inner = t.ServerReads();
    EXPECT_EQ(inner.size(), 28u);  // 8 + 3 + 1 padding, 8 + 5 + 3 padding
    const std::vector<Avp> avps = Parse(inner);
    ASSERT_EQ(avps.size(), 2u);
    EXPECT_EQ(avps[0].code, 1u);
    EXPECT_EQ(avps[0].data, vzlib_test::bytes_of("bob"));
    EXPECT_EQ(avps[1].code, 2u);
    EXPECT_EQ(avps[1].data, vzlib_test::bytes_of("12345"));
}

TEST_F(VzlibEmbeddedAuth, ChapDigestUnderTheTunnelChallenge) {
    Tunnel t("bob", "pw");
    ASSERT_TRUE(t.Open());
    uint8_t challenge[16];
    ASSERT_EQ(vzlibSessionPrf(t.c->server.get(), "eeap challenge", challenge, 16), 0);
    vzlibAuthChap chap;
    ASSERT_EQ(chap.Run(t.c->client.get()), 0);
    const Bytes inner = t.ServerReads();
    EXPECT_EQ(inner.size(), 12u + 28u);
    const std::vector<Avp> avps = Parse(inner);
    ASSERT_EQ(avps.size(), 2u);  // no CHAP-Challenge AVP
    EXPECT_EQ(avps[1].code, 3u);
    Bytes in = {7, 'p', 'w'};
    in.insert(in.end(), challenge, challenge + 16);
    Bytes digest(16);
    EVP_Digest(in.data(), in.size(), digest.data(), nullptr, EVP_md5(), nullptr);
    Bytes expected = {7};
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(avps[1].data, expected);
}

TEST_F(VzlibEmbeddedAuth, Refusals) {
    // An empty PAP password sends nothing.
    {
        Tunnel t("bob", "");
        ASSERT_TRUE(t.Open());
        vzlibAuthPap pap;
        EXPECT_EQ(pap.Run(t.c->client.get()), -1);
        vzlibAuthChap chap;  // CHAP allows it
        EXPECT_EQ(chap.Run(t.c->client.get()), 0);
    }
    // Before the handshake the writes fail.
    {
        Tunnel t("bob", "12345");
        vzlibAuthPap pap;
        vzlibAuthChap chap;
        EXPECT_EQ(pap.Run(t.c->client.get()), -1);
        EXPECT_EQ(chap.Run(t.c->client.get()), -1);
    }
    // A server session is no client.
    {
        Tunnel t("bob", "12345");
        ASSERT_TRUE(t.Open());
        vzlibAuthPap pap;
        EXPECT_EQ(pap.Run(t.c->server.get()), -1);
        EXPECT_EQ(pap.Run(nullptr), -1);
    }
}

}  // namespace
