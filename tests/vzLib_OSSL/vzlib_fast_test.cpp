// EAP-FAST handshakes between a client session and a server session of this library: the PAC
// short path, anonymous provisioning, the ClientHello bytes, the DH groups and the failures.
#include <openssl/bn.h>
#include <openssl/ssl.h>

#include <cstring>

#include "vzlibFast.h"
#include "vzlibPrf_OSSL.h"
#include "vzlibImp.h"
#include "vzlib_session_world.h"

namespace {

using vzlib_test::Bytes;
using vzlib_test::Conversation;
using vzlib_test::World;

const uint8_t kPacKey[32] = {0x0B, 0x97, 0x39, 0x0F, 0x37, 0x51, 0x78, 0x09, 0x81, 0x1E, 0xFD,
                             0x9C, 0x6E, 0x65, 0x94, 0x2B, 0x63, 0x2C, 0xE9, 0x53, 0x89, 0x38,
                             0x08, 0xBA, 0x36, 0x0B, 0x03, 0x7C, 0xD1, 0x85, 0xE4, 0x14};

// The server's PAC-Opaque callback: records what arrived and hands over the PAC-Key.
struct PacServer {
    Bytes seen;
    bool give_key = true;
    vzlibSession* session = nullptr;
    static int Take(void* arg, const uint8_t* bytes, uint32_t length) {
        auto* p = static_cast<PacServer*>(arg);
        p->seen.assign(bytes, bytes + length);
        if (p->give_key) vzlibSessionSetPacKey(p->session, kPacKey, sizeof kPacKey);
        return 0;
    }
};

Bytes PacOpaque(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0x30 + i);
    return b;
}

// A conversation in EAP-FAST; the client gets a PAC when one is given.
struct Fast {
    World world;
    Conversation c{world, "fast", 0, false};
    PacServer pac;

    explicit Fast(const Bytes& opaque = {}) {
        pac.session = c.server.get();
        vzlibSessionSetPacOpaqueCallback(c.server.get(), PacServer::Take, &pac);
        // The provisioning server is anonymous: it demands no client certificate.
        vzlibIdentitySetVerifyPeer(world.server.get(), 0);
        c.Start();
        if (!opaque.empty()) {
            vzlibSessionSetPacKey(c.client.get(), kPacKey, sizeof kPacKey);
            vzlibSessionSetPacOpaque(c.client.get(), opaque.data(), uint32_t(opaque.size()));
        }
    }
    SSL* ClientSsl() { return c.client->m_connection->m_pSsl; }
    SSL* ServerSsl() { return c.server->m_connection->m_pSsl; }
};

// The ClientHello of the client's first TLS packet: cipher suites and the extension block.
struct Hello {
    std::vector<uint16_t> suites;
    Bytes extensions;  // from the 2-byte total length on; empty when none
    bool parsed = false;
};

Hello ParseHello(const Bytes& packet) {
    Hello h;
    size_t at = 6 + ((packet[5] & 0x80) ? 4 : 0);  // EAP header, flags, L
    at += 5 + 4 + 2 + 32;                          // record, handshake header, version, random
    if (at >= packet.size()) return h;
    at += 1 + packet[at];  // session id
    const size_t suites = size_t(packet[at]) << 8 | packet[at + 1];
    at += 2;
    for (size_t i = 0; i < suites; i += 2)
        h.suites.push_back(uint16_t(packet[at + i] << 8 | packet[at + i + 1]));
    at += suites;
    at += 1 + packet[at];  // compression methods
    if (at > packet.size()) return h;
    h.extensions.assign(packet.begin() + long(at), packet.end());
    h.parsed = true;
    return h;
}

class VzlibFast : public vzlib_test::LibraryTest {};

TEST_F(VzlibFast, PacHandshakeTakesTheShortPath) {
    const Bytes opaque = PacOpaque(40);
    Fast f(opaque);
    ASSERT_TRUE(f.c.Run(400));
    EXPECT_EQ(f.pac.seen, opaque);  // the server saw the PAC-Opaque unchanged
    EXPECT_TRUE(f.c.Resumed());
    EXPECT_EQ(f.c.signer.calls, 0);
    uint16_t suite = 0;
    vzlibSessionGetCipherSuite(f.c.client.get(), &suite);
    EXPECT_EQ(suite, 0x002F);  // RC4-SHA is offered first, but this build lacks it
    // Both sides share the master secret from the PAC-Key and the key block extension.
    const auto& ck = f.c.client->m_connection->m_keyMaterial;
    const auto& sk = f.c.server->m_connection->m_keyMaterial;
    EXPECT_EQ(Bytes(ck.GetData(), ck.GetData() + 112), Bytes(sk.GetData(), sk.GetData() + 112));
    uint8_t expect[48];
    ASSERT_TRUE(ssl_pac_master_secret(f.ClientSsl(), expect));
    EXPECT_EQ(Bytes(ck.GetData(), ck.GetData() + 48), Bytes(expect, expect + 48));
    uint8_t ce[72], se[72], zero[72] = {};
    ASSERT_EQ(vzlibSessionGetKeyBlockExtra(f.c.client.get(), ce, sizeof ce), 0);
    ASSERT_EQ(vzlibSessionGetKeyBlockExtra(f.c.server.get(), se, sizeof se), 0);
    EXPECT_EQ(Bytes(ce, ce + 72), Bytes(se, se + 72));
    EXPECT_NE(Bytes(ce, ce + 72), Bytes(zero, zero + 72));
    // AES128-SHA's key block is 2 × (16 + 20 + 16) = 104 bytes; the extension follows it.
    uint8_t seed[64], expansion[104 + 72];
    std::memcpy(seed, ck.GetData() + 48, 32);
    std::memcpy(seed + 32, ck.GetData() + 80, 32);
    ASSERT_TRUE(vzlibTls1Prf(ck.GetData(), 48, reinterpret_cast<const uint8_t*>("key expansion"), 13, seed,
                             64, expansion, sizeof expansion));
    EXPECT_EQ(Bytes(ce, ce + 72), Bytes(expansion + 104, expansion + 176));
}

TEST_F(VzlibFast, HelloBytesWithAndWithoutPac) {
    for (size_t n : {size_t(0), size_t(5), size_t(300)}) {
        Fast f(PacOpaque(n));
        f.c.Run(1400, [&] { return !f.c.client_packets.empty(); });
        ASSERT_FALSE(f.c.client_packets.empty());
        const Hello h = ParseHello(f.c.client_packets[0]);
        ASSERT_TRUE(h.parsed) << n;
        if (n == 0) {
            // Provisioning: only the anonymous suite and the renegotiation signal, no extensions.
            EXPECT_EQ(h.suites, (std::vector<uint16_t>{0x0034, 0x00FF}));
            EXPECT_TRUE(h.extensions.empty());
            continue;
        }
        EXPECT_EQ(h.suites, (std::vector<uint16_t>{0x002F, 0x00FF})) << n;
        Bytes expect = {uint8_t((n + 4) >> 8), uint8_t(n + 4), 0x00, 0x23, uint8_t(n >> 8), uint8_t(n)};
        const Bytes opaque = PacOpaque(n);
        expect.insert(expect.end(), opaque.begin(), opaque.end());
        EXPECT_EQ(h.extensions, expect) << n;
    }
}

TEST_F(VzlibFast, ProvisioningAcceptsOnlyTheWellKnownGroups) {
    const struct {
        const char* name;
        int group;
        uint8_t generator;
        bool ok;
    } cases[] = {
        {"group 2", 2, 2, true},
        {"group 5", 5, 2, true},
        {"group 14", 14, 2, true},
        {"group 1 (768 bits)", 1, 2, false},
        {"group 14, generator 5", 14, 5, false},
    };
    for (const auto& row : cases) {
        Fast f;
        const uint8_t *p, *g;
        size_t pn, gn;
        ASSERT_EQ(ssl_modp_group(row.group, &p, &pn, &g, &gn), 0);
        // The test server takes any DH key; the client's check is what is tested.
        SSL_set_security_callback(f.ServerSsl(),
                                  [](const SSL*, const SSL_CTX*, int, int, int, void*, void*) { return 1; });
        ASSERT_EQ(SSL_set0_tmp_dh_pkey(f.ServerSsl(), vzlibDhFromBytes(p, uint32_t(pn), &row.generator, 1)),
                  1);
        EXPECT_EQ(f.c.Run(), row.ok) << row.name;
        if (row.ok) {
            uint16_t suite = 0;
            vzlibSessionGetCipherSuite(f.c.client.get(), &suite);
            EXPECT_EQ(suite, 0x0034) << row.name;
            EXPECT_FALSE(f.c.Resumed());
        } else {
            EXPECT_EQ(f.c.Error(f.c.client.get()), 52) << row.name;
            EXPECT_EQ(f.c.Alert(f.c.client.get()), 0x2147) << row.name;  // insufficient_security
            EXPECT_TRUE(vzlib_test::OnWire(f.c.client_packets, {0x15, 3, 1, 0, 2, 2, 71})) << row.name;
        }
    }
}

// Pads the DH prime of the ServerKeyExchange in a flight of TLS records with a leading zero
// byte, the lengths of the field, the message and the record following; false when the
// flight holds none.
bool PadServerPrime(Bytes& flight) {
    auto grow = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | flight[at + size_t(i)];
        ++v;
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) flight[at + size_t(i)] = uint8_t(v);
    };
    for (size_t record = 0; record + 5 <= flight.size();) {
        const size_t length = size_t(flight[record + 3]) << 8 | flight[record + 4];
        if (flight[record] == 0x16) {
            for (size_t m = record + 5; m + 6 <= record + 5 + length;) {
                const size_t body = size_t(flight[m + 1]) << 16 | size_t(flight[m + 2]) << 8 | flight[m + 3];
                if (flight[m] == SSL3_MT_SERVER_KEY_EXCHANGE) {
                    flight.insert(flight.begin() + long(m + 6), 0);
                    grow(m + 4, 2);
                    grow(m + 1, 3);
                    grow(record + 3, 2);
                    return true;
                }
                m += 4 + body;
            }
        }
        record += 5 + length;
    }
    return false;
}

// The wire carries the group 2 prime with a leading zero (129 bytes): the number is the well
// known prime, its length in the message is not.
TEST_F(VzlibFast, ProvisioningJudgesThePrimeAsTheMessageCarriesIt) {
    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "129-byte prime" : "128-byte prime");
        Fast f;
        const uint8_t *p, *g;
        size_t pn, gn;
        ASSERT_EQ(ssl_modp_group(2, &p, &pn, &g, &gn), 0);
        SSL_set_security_callback(f.ServerSsl(),
                                  [](const SSL*, const SSL_CTX*, int, int, int, void*, void*) { return 1; });
        ASSERT_EQ(SSL_set0_tmp_dh_pkey(f.ServerSsl(), vzlibDhFromBytes(p, uint32_t(pn), g, uint32_t(gn))), 1);
        // Up to the server's first flight, which is changed before it is framed.
        ASSERT_TRUE(f.c.Run(1400, [&] { return f.c.client_packets.size() == 1; }));
        vzlibSession& server = *f.c.server;
        server.m_connection->CollectOutput();
        Bytes flight(server.m_framer.m_out.GetData(),
                     server.m_framer.m_out.GetData() + server.m_framer.m_out.GetSize());
        if (padded) {
            ASSERT_TRUE(PadServerPrime(flight));
        }
        server.m_framer.m_out.Assign(flight.data(), uint32_t(flight.size()));
        if (!padded) {
            EXPECT_TRUE(f.c.Run());
            continue;
        }
        EXPECT_FALSE(f.c.Run());
        EXPECT_EQ(f.c.Error(f.c.client.get()), 52);
        EXPECT_EQ(f.c.Alert(f.c.client.get()), 0x2147);  // insufficient_security
    }
}

TEST_F(VzlibFast, GroupTableAndPrimeCheck) {
    const uint8_t *p, *g;
    size_t pn, gn;
    for (auto [group, length] :
         {std::pair{1, 96}, std::pair{2, 128}, std::pair{5, 192}, std::pair{14, 256}}) {
        ASSERT_EQ(ssl_modp_group(group, &p, &pn, &g, &gn), 0);
        EXPECT_EQ(pn, size_t(length));
        EXPECT_EQ(gn, 1u);
        EXPECT_EQ(g[0], 2);
        EXPECT_EQ(p[0], 0xFF);
        EXPECT_EQ(ssl_fast_dh_prime_ok(nullptr, p, pn), group == 1 ? -1 : 0) << group;
    }
    EXPECT_EQ(ssl_modp_group(3, &p, &pn, &g, &gn), -1);
    ASSERT_EQ(ssl_modp_group(2, &p, &pn, &g, &gn), 0);
    Bytes padded(1, 0);
    padded.insert(padded.end(), p, p + pn);
    EXPECT_EQ(ssl_fast_dh_prime_ok(nullptr, padded.data(), padded.size()), -1);  // 129 bytes
    Bytes changed(p, p + pn);
    changed[64] ^= 1;
    EXPECT_EQ(ssl_fast_dh_prime_ok(nullptr, changed.data(), changed.size()), -1);
}

TEST_F(VzlibFast, ServerRefusals) {
    {
        // A PAC-Opaque the server cannot turn into a PAC-Key: bad_certificate.
        Fast f(PacOpaque(16));
        f.pac.give_key = false;
        EXPECT_FALSE(f.c.Run());
        EXPECT_EQ(f.c.Alert(f.c.client.get()), 0x222A);
        EXPECT_EQ(f.c.Alert(f.c.server.get()), 0x222A);
    }
    {
        // A PAC hello without a suite the short path can use: handshake_failure.
        Fast f(PacOpaque(16));
        // Changed once the client is set up for EAP-FAST, just before its hello is built.
        vzlibSessionSetStartCallback(
            f.c.client.get(),
            [](void* ssl, const uint8_t*, uint32_t) {
                return SSL_set_cipher_list(static_cast<SSL*>(ssl), "AES256-SHA") == 1 ? 0 : 1;
            },
            f.ClientSsl());
        EXPECT_FALSE(f.c.Run());
        EXPECT_EQ(f.c.Alert(f.c.client.get()), 0x2228);
    }
}

TEST_F(VzlibFast, FullReplyToAPacFailsTheClient) {
    Fast f(PacOpaque(16));
    // The server's Start sets up its EAP-FAST hooks; this server then ignores the PAC and
    // answers with a full handshake.
    uint8_t buf[1400];
    uint32_t n = 0;
    ASSERT_EQ(vzlibSessionBuildPacket(f.c.server.get(), buf, sizeof buf, &n), 0);
    SSL_set_session_ticket_ext_cb(f.ServerSsl(), nullptr, nullptr);
    SSL_set_session_secret_cb(f.ServerSsl(), nullptr, nullptr);
    SSL_set_cipher_list(f.ServerSsl(), "AES128-SHA");
    ASSERT_EQ(vzlibSessionProcessPacket(f.c.client.get(), buf, n), 0);
    ASSERT_EQ(vzlibSessionBuildPacket(f.c.client.get(), buf, sizeof buf, &n), 0);
    ASSERT_EQ(vzlibSessionProcessPacket(f.c.server.get(), buf, n), 0);
    EXPECT_FALSE(f.c.Run());
    EXPECT_EQ(f.c.Error(f.c.client.get()), 48);
    EXPECT_EQ(f.c.Alert(f.c.client.get()), 0x210A);  // unexpected_message
    EXPECT_EQ(f.pac.seen.size(), 0u);
}

}  // namespace

namespace {

Bytes Hex(const char* hex) {
    Bytes out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

TEST(VzlibFastVectors, PacKeyDerivations) {
    // RFC 4851, Appendix B: PAC-Key (kPacKey above), server and client random, master secret.
    const Bytes server_random = Hex("3FFB11C46CBFA57A5440DAE822D311D3F76DE41DD933E5937097EBA9B366F42A");
    const Bytes client_random = Hex("000000026A66432A8D14432CEC582D2FC79C3364BA04AD3A5254D6A579AD1E00");
    const Bytes master = Hex(
        "4A1A512C0160BC023CCFBC833F03BC6488C1312F0BA9A27716A8D8E8BDC9D229384B7A85BE164D2733D5247987B1C5A2");
    Bytes seed = server_random;
    seed.insert(seed.end(), client_random.begin(), client_random.end());
    uint8_t out[48];
    ASSERT_TRUE(tls_t_prf(kPacKey, sizeof kPacKey, "PAC to master secret label hash", seed.data(),
                          seed.size(), out, sizeof out));
    EXPECT_EQ(Bytes(out, out + 48), master);
    // Its suite is RC4-128-SHA: a key block of 2 × (16 + 20) = 72 bytes, then the extension
    // (session_key_seed, then the two MS-CHAPv2 challenges), as an independent TLS 1.0 PRF
    // computes them.
    const Bytes extra =
        Hex("D64B7D7217592805AFF9B7FF666DA1968F0B5E06467A448464C1C80C96440998FF92A8B4C642287199B851243D6BFB3E"
            "BA4419CAC39945CD1680E476459DECC22D6ECC50FB9A9346");
    uint8_t got[72];
    ASSERT_TRUE(vzlibFastKeyBlockExtra(master.data(), server_random.data(), client_random.data(), 72, got));
    EXPECT_EQ(Bytes(got, got + 72), extra);
}

}  // namespace
