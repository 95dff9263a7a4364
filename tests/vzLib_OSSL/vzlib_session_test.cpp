// Sessions: EAP-TLS framing byte by byte, and whole conversations between a client session
// and a server session of this library, with fragments, resumption, failures and keys.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <functional>

#include <openssl/hmac.h>

#include "vzlibFast.h"
#include "vzlibImp.h"
#include "vzlibPrf_OSSL.h"
#include "vzlib_session_world.h"
#include "vzlib_test_util.h"

namespace {

using vzlib_test::Bytes;
using vzlib_test::CryptoPtr;
using vzlib_test::IdentityPtr;

using vzlib_test::Conversation;
using vzlib_test::make_session;
using vzlib_test::Rfc3526Prime;
using vzlib_test::ServerSetup;
using vzlib_test::SessionPtr;
using vzlib_test::Signer;
using vzlib_test::World;

class VzlibSession : public vzlib_test::LibraryTest {
  protected:
    void TearDown() override {
        vzlibTestReleaseTime();
        LibraryTest::TearDown();
    }
};

// ---- framing ----

// A started client session alone, fed by hand.
struct Lone {
    World& w;
    SessionPtr s;
    Lone(World& world, std::initializer_list<const char*> methods, int min = 0, int max = 1) : w(world) {
        s = make_session(w.client.get());
        for (const char* m : methods) vzlibSessionAllowEapType(s.get(), m);
        vzlibSessionSetVersionRange(s.get(), min, max);
        vzlibSessionSetMaxMessageSize(s.get(), 0x10000);
        EXPECT_EQ(vzlibSessionStart(s.get()), 0);
    }
    int Process(const Bytes& p) { return vzlibSessionProcessPacket(s.get(), p.data(), uint32_t(p.size())); }
    int Build(Bytes& out, uint32_t capacity = 1400) {
        out.assign(capacity, 0);
        uint32_t n = 0;
        const int rc = vzlibSessionBuildPacket(s.get(), out.data(), capacity, &n);
        out.resize(n);
        return rc;
    }
};

Bytes Packet(uint8_t code, uint8_t id, uint8_t type, uint8_t flags, const Bytes& body = {}) {
    Bytes p = {code, id, 0, 0, type, flags};
    p.insert(p.end(), body.begin(), body.end());
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    return p;
}

TEST_F(VzlibSession, NakProposesTheEnabledTypesThenGivesUp) {
    World w;
    Lone c(w, {"peap"});
    EXPECT_EQ(c.Process({1, 0, 0, 5, 4}), 0);  // EAP-MD5
    Bytes out;
    ASSERT_EQ(c.Build(out), 0);
    EXPECT_EQ(out, (Bytes{2, 0, 0, 6, 3, 0x19}));
    EXPECT_EQ(c.Build(out), vzlibFailure);
}

TEST_F(VzlibSession, PacketsThatDoNotHold) {
    World w;
    const struct {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"shorter than a header", {1, 1, 0}},
        {"shorter than its length", {1, 1, 0, 9, 13, 0x20}},
        {"a Response", {2, 1, 0, 6, 13, 0x20}},
        {"a Request without type", {1, 1, 0, 4}},
        {"length field below the header", {1, 1, 0, 2, 13, 0x20}},
        {"TLS data before a Start", Packet(1, 1, 13, 0, {0x16, 3, 1})},
        {"M without L", Packet(1, 1, 13, 0x40, {0x16})},
    };
    for (const auto& c : cases) {
        Lone l(w, {"tls"});
        EXPECT_EQ(l.Process(c.packet), vzlibFailure) << c.name;
    }
}

TEST_F(VzlibSession, PeapVersionNegotiation) {
    World w;
    int version = -5;
    {
        Lone c(w, {"peap"});
        EXPECT_EQ(vzlibSessionGetVersion(c.s.get(), &version), vzlibFailure);
        EXPECT_EQ(c.Process(Packet(1, 1, 25, 0x21)), 0);
        EXPECT_EQ(vzlibSessionGetVersion(c.s.get(), &version), 0);
        EXPECT_EQ(version, 1);
        Bytes out;
        ASSERT_EQ(c.Build(out), 0);
        EXPECT_EQ(out[5] & 3, 1);  // the answer carries version 1
        EXPECT_EQ(c.Process(Packet(1, 2, 25, 0x00)), vzlibFailure);
    }
    {
        Lone c(w, {"peap"}, 1, 1);
        EXPECT_EQ(c.Process(Packet(1, 1, 25, 0x20)), vzlibFailure);
    }
    {
        Lone c(w, {"peap"}, 0, 0);  // a server offering 1 gets the client's maximum
        EXPECT_EQ(c.Process(Packet(1, 1, 25, 0x21)), 0);
        EXPECT_EQ(vzlibSessionGetVersion(c.s.get(), &version), 0);
        EXPECT_EQ(version, 0);
    }
}

TEST_F(VzlibSession, FragmentsOfOneMessage) {
    World w;
    const Bytes k1000(1000, 0x16), k1001(1001, 0x16);
    auto first = [&] {
        Bytes body = {0, 0, 0x0B, 0xB8};
        body.insert(body.end(), k1000.begin(), k1000.end());
        return Packet(1, 2, 13, 0xC0, body);
    };
    for (bool too_long : {false, true}) {
        Lone c(w, {"tls"});
        ASSERT_EQ(c.Process(Packet(1, 1, 13, 0x20)), 0);
        Bytes out;
        ASSERT_EQ(c.Build(out), 0);  // the ClientHello
        EXPECT_EQ(c.Process(first()), 0);
        ASSERT_EQ(c.Build(out), 0);
        EXPECT_EQ(out, (Bytes{2, 2, 0, 6, 13, 0}));  // acknowledged
        EXPECT_EQ(c.Process(Packet(1, 3, 13, 0x40, k1000)), 0);
        ASSERT_EQ(c.Build(out), 0);
        EXPECT_EQ(out, (Bytes{2, 3, 0, 6, 13, 0}));
        EXPECT_EQ(c.Process(Packet(1, 4, 13, 0x00, too_long ? k1001 : k1000)), too_long ? vzlibFailure : 0);
    }
}

TEST_F(VzlibSession, FragmentCapacities) {
    World w;
    Lone c(w, {"tls"});
    ASSERT_EQ(c.Process(Packet(1, 7, 13, 0x20)), 0);
    Bytes out;
    EXPECT_EQ(c.Build(out, 10), vzlibFailure);  // no room for a fragment
    EXPECT_EQ(c.Build(out, 5), vzlibFailure);
    ASSERT_EQ(c.Build(out, 11), 0);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[5], 0xC0);  // L and M
    const uint32_t total = uint32_t(out[6]) << 24 | uint32_t(out[7]) << 16 | uint32_t(out[8]) << 8 | out[9];
    EXPECT_GT(total, 40u);
    EXPECT_EQ(out[10], 0x16);  // the first byte of the ClientHello record
    // Acknowledgements still fit into 6 bytes.
    Lone a(w, {"tls"});
    ASSERT_EQ(a.Process(Packet(1, 1, 13, 0x20)), 0);
    ASSERT_EQ(a.Build(out), 0);
    Bytes body = {0, 0, 0x0B, 0xB8};
    body.resize(504, 0x16);
    ASSERT_EQ(a.Process(Packet(1, 2, 13, 0xC0, body)), 0);
    ASSERT_EQ(a.Build(out, 6), 0);
    EXPECT_EQ(out, (Bytes{2, 2, 0, 6, 13, 0}));
}

TEST_F(VzlibSession, MessageSizeLimit) {
    // A server flight beyond 0x10000 bytes: refused with the methods' limit, taken without it.
    ServerSetup big;
    big.extra_chain = 90;
    World w(big);
    for (uint32_t limit : {0x10000u, 0x1000000u}) {
        Conversation c(w, "tls", 0, false);
        vzlibSessionSetMaxMessageSize(c.client.get(), limit);
        c.Start();
        EXPECT_EQ(c.Run(1400), limit == 0x1000000u) << limit;
    }
}

// ---- whole conversations ----

TEST_F(VzlibSession, FullHandshakeInSmallFragmentsWithExternalSigning) {
    World w;
    Conversation c(w);
    ASSERT_TRUE(c.Run(200));
    EXPECT_EQ(c.signer.calls, 1);
    EXPECT_EQ(c.State(c.client.get()) & 1, 1);
    EXPECT_EQ(c.State(c.server.get()) & 1, 1);
    EXPECT_GT(c.server_packets.size(), 10u);  // the flights went in many fragments
    for (const Bytes& p : c.client_packets) EXPECT_LE(p.size(), 200u);
    uint16_t suite = 0;
    EXPECT_EQ(vzlibSessionGetCipherSuite(c.client.get(), &suite), 0);
    EXPECT_EQ(suite, 0x0033);
    EXPECT_FALSE(c.Resumed());
    EXPECT_EQ(c.Error(c.client.get()), 0);
    EXPECT_EQ(c.Alert(c.client.get()), 0);

    // The EAP-TLS key equals OpenSSL's exporter, and TLS1-PRF over the captured secret and randoms.
    uint8_t key[64], expect[64], server_key[64];
    ASSERT_EQ(vzlibSessionExportKey(c.client.get(), "client EAP encryption", key, sizeof key), 0);
    ASSERT_EQ(vzlibSessionExportKey(c.server.get(), "client EAP encryption", server_key, sizeof server_key),
              0);
    SSL* ssl = c.client->m_connection->m_pSsl;
    ASSERT_EQ(
        SSL_export_keying_material(ssl, expect, sizeof expect, "client EAP encryption", 21, nullptr, 0, 0),
        1);
    EXPECT_EQ(Bytes(key, key + 64), Bytes(expect, expect + 64));
    EXPECT_EQ(Bytes(key, key + 64), Bytes(server_key, server_key + 64));
    uint8_t master[48], seed[64 + 21];
    SSL_SESSION_get_master_key(SSL_get_session(ssl), master, sizeof master);
    std::memcpy(seed, "client EAP encryption", 21);
    SSL_get_client_random(ssl, seed + 21, 32);
    SSL_get_server_random(ssl, seed + 53, 32);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    char md[] = "MD5-SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, master, 48),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed, sizeof seed),
                                 OSSL_PARAM_construct_end()};
    uint8_t independent[64];
    ASSERT_EQ(EVP_KDF_derive(kctx, independent, sizeof independent, params), 1);
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    EXPECT_EQ(Bytes(key, key + 64), Bytes(independent, independent + 64));

    const std::string label256(256, 'l'), label257(257, 'l');
    uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(vzlibSessionPrf(c.client.get(), label256.c_str(), out, sizeof out), 0);
    uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(vzlibSessionPrf(c.client.get(), label257.c_str(), untouched, sizeof untouched), vzlibFailure);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(vzlibSessionPrf(c.client.get(), "x", out, 0), 0);
}

TEST_F(VzlibSession, EntriesThatNeedTheConnection) {
    World w;
    Conversation c(w, "tls", 0, false);
    uint8_t buf[64];
    uint32_t n = 7;
    int v = 0;
    uint16_t suite = 1;
    EXPECT_EQ(vzlibSessionProcessPacket(c.client.get(), buf, 6), vzlibFailure);
    EXPECT_EQ(vzlibSessionBuildPacket(c.client.get(), buf, sizeof buf, &n), vzlibFailure);
    EXPECT_EQ(vzlibSessionPrf(c.client.get(), "l", buf, 8), vzlibFailure);
    EXPECT_EQ(vzlibSessionReadInner(c.client.get(), buf, sizeof buf, &n), vzlibFailure);
    EXPECT_EQ(vzlibSessionWriteInner(c.client.get(), buf, 4), vzlibFailure);
    EXPECT_EQ(vzlibSessionGetLastError(c.client.get(), &v), vzlibFailure);
    EXPECT_EQ(vzlibSessionPump(c.client.get()), vzlibFailure);
    c.Start();
    // Started, but the handshake has not finished.
    EXPECT_EQ(vzlibSessionIsResumed(c.client.get(), &v), vzlibFailure);
    EXPECT_EQ(vzlibSessionGetCipherSuite(c.client.get(), &suite), vzlibFailure);
    EXPECT_EQ(suite, 0);
    char text[64];
    EXPECT_EQ(vzlibSessionGetPeerSubject(c.client.get(), text, sizeof text, &n), vzlibFailure);
    EXPECT_EQ(vzlibSessionGetPeerThumbprint(c.client.get(), 64, buf, sizeof buf, &n), vzlibFailure);
    EXPECT_EQ(vzlibSessionWriteInner(c.client.get(), buf, 4), vzlibFailure);
    // Before the handshake the PRF runs over zeros.
    uint8_t zeros[48] = {}, seed[64] = {}, expect[16], got[16];
    ASSERT_TRUE(vzlibTls1Prf(zeros, 48, reinterpret_cast<const uint8_t*>("l"), 1, seed, 64, expect, 16));
    EXPECT_EQ(vzlibSessionPrf(c.client.get(), "l", got, 16), 0);
    EXPECT_EQ(Bytes(got, got + 16), Bytes(expect, expect + 16));
    // Kind-specific entries.
    EXPECT_EQ(vzlibSessionSetIdentifier(c.client.get(), 3), vzlibFailure);
    EXPECT_EQ(vzlibSessionSetSessionLookupCallback(c.client.get(), nullptr, nullptr), vzlibFailure);
    EXPECT_EQ(vzlibSessionAllowEapType(c.client.get(), "TLS"), vzlibErrEapTypeEnabled);
    EXPECT_EQ(vzlibSessionAllowEapType(c.client.get(), "md5"), vzlibErrUnknownEapType);
    EXPECT_EQ(vzlibSessionSetEapTypeNumber(c.client.get(), "nope", 4), vzlibErrUnknownEapType);
    // A server without an enabled method cannot start the conversation.
    auto bare = make_session(w.server.get());
    ASSERT_EQ(vzlibSessionStart(bare.get()), 0);
    EXPECT_EQ(vzlibSessionBuildPacket(bare.get(), buf, sizeof buf, &n), vzlibErrNoEapType);
}

struct VerdictCallback {
    int verdict = 0;
    int calls = 0;
    uint32_t count = 0;
    static int Call(void* arg, const vzlibCertBlob* chain, uint32_t count) {
        auto* v = static_cast<VerdictCallback*>(arg);
        ++v->calls;
        v->count = count;
        return chain != nullptr && count > 0 && chain[0].length > 0 ? v->verdict : 99;
    }
};

TEST_F(VzlibSession, VerifyVerdictsAndTheirCodes) {
    World w;
    const struct {
        int verdict;
        int code;
    } cases[] = {{0, 0},  {1, 64}, {2, 65}, {3, 63}, {4, 69}, {5, 69},
                 {6, 69}, {7, 67}, {9, 66}, {8, 68}, {42, 68}};
    for (const auto& row : cases) {
        Conversation c(w);
        VerdictCallback v{row.verdict};
        vzlibSessionSetVerifyCallback(c.client.get(), VerdictCallback::Call, &v);
        const bool done = c.Run();
        EXPECT_EQ(v.calls, 1) << row.verdict;
        EXPECT_EQ(v.count, 2u) << row.verdict;  // the server's certificate and its CA, as sent
        EXPECT_EQ(c.Error(c.client.get()), row.code) << row.verdict;
        EXPECT_EQ(done && (c.State(c.client.get()) & 1), row.verdict == 0) << row.verdict;
    }
}

TEST_F(VzlibSession, PostVerifyCallbackSeesTheChainWithItsIssuer) {
    World w;
    // The server sends its own certificate alone; the client's store supplies the issuer.
    SSL_CTX_set_mode(w.server->m_context.m_pCtx, SSL_MODE_NO_AUTO_CHAIN);
    Conversation c(w);
    VerdictCallback verify{0}, post{0};
    vzlibSessionSetVerifyCallback(c.client.get(), VerdictCallback::Call, &verify);
    vzlibSessionSetPostVerifyCallback(c.client.get(), VerdictCallback::Call, &post);
    ASSERT_TRUE(c.Run());
    EXPECT_EQ(verify.count, 1u);
    EXPECT_EQ(post.calls, 1);
    EXPECT_EQ(post.count, 2u);
    Conversation r(w);
    VerdictCallback reject{6};
    vzlibSessionSetPostVerifyCallback(r.client.get(), VerdictCallback::Call, &reject);
    EXPECT_FALSE(r.Run());
    EXPECT_EQ(r.Error(r.client.get()), 69);
}

TEST_F(VzlibSession, ResumptionLifetimeSaveAndForget) {
    World w;
    vzlibTestSetTime(1000);
    {
        Conversation first(w);
        ASSERT_TRUE(first.Run());
        ASSERT_EQ(vzlibSessionSaveResumption(first.client.get()), 0);
        EXPECT_EQ(vzlibSessionSaveResumption(first.server.get()), vzlibFailure);
    }
    vzlibTlsContext& ctx = w.client->m_context;
    ASSERT_NE(ctx.m_pSession, nullptr);
    SSL_SESSION* cached = ctx.m_pSession;
    vzlibTestSetTime(1100);  // the cached session is 100 s old
    const struct {
        int lifetime;
        bool resumed;
    } cases[] = {{100, false}, {101, true}, {0, false}};
    for (const auto& row : cases) {
        Conversation c(w, "tls", row.lifetime);
        ASSERT_TRUE(c.Run()) << row.lifetime;
        EXPECT_EQ(c.Resumed(), row.resumed) << row.lifetime;
        if (row.resumed) {
            EXPECT_EQ(c.signer.calls, 0);  // no CertificateVerify in an abbreviated handshake
            // Saving after a resumed handshake keeps the old entry and its stamp.
            vzlibTestSetTime(1200);
            EXPECT_EQ(vzlibSessionSaveResumption(c.client.get()), 0);
            EXPECT_EQ(ctx.m_pSession, cached);
            EXPECT_EQ(ctx.m_tSession, 1000);
            vzlibTestSetTime(1100);
        } else {
            // Forgetting from a session that does not hold the cached one changes nothing.
            EXPECT_EQ(vzlibSessionForgetResumption(c.client.get()), 0);
            EXPECT_EQ(ctx.m_pSession, cached);
        }
    }
    Conversation again(w, "tls", 101);
    ASSERT_TRUE(again.Run());
    ASSERT_TRUE(again.Resumed());
    vzlibResumption* r = nullptr;
    ASSERT_EQ(vzlibSessionGetResumption(again.client.get(), &r), 0);
    ASSERT_NE(r, nullptr);
    uint8_t id[64];
    uint32_t n = 0;
    EXPECT_EQ(vzlibResumptionGetSessionId(r, id, 4, &n), vzlibErrBufferTooSmall);
    EXPECT_EQ(vzlibResumptionGetSessionId(r, id, sizeof id, &n), 0);
    EXPECT_EQ(n, 32u);
    vzlibResumptionRelease(r);
    EXPECT_EQ(vzlibSessionForgetResumption(again.client.get()), 0);
    EXPECT_EQ(ctx.m_pSession, nullptr);
}

struct Lookup {
    int calls = 0;
    static int NoSession(void* arg, const uint8_t*, uint32_t, vzlibResumption** out) {
        ++static_cast<Lookup*>(arg)->calls;
        *out = nullptr;
        return 0;
    }
};

TEST_F(VzlibSession, ServerLookupWithoutResumptionGivesAFullHandshake) {
    World w;
    vzlibTestSetTime(5000);
    {
        Conversation first(w);
        ASSERT_TRUE(first.Run());
        ASSERT_EQ(vzlibSessionSaveResumption(first.client.get()), 0);
    }
    // An external cache on the server that has nothing.
    SSL_CTX_set_session_cache_mode(w.server->m_context.m_pCtx,
                                   SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_LOOKUP);
    Conversation c(w, "tls", 60, false);
    Lookup lookup;
    vzlibSessionSetSessionLookupCallback(c.server.get(), Lookup::NoSession, &lookup);
    c.Start();
    ASSERT_TRUE(c.Run());
    EXPECT_EQ(lookup.calls, 1);
    EXPECT_FALSE(c.Resumed());
    EXPECT_EQ(c.signer.calls, 1);
}

using vzlib_test::OnWire;

TEST_F(VzlibSession, ForcedFailuresGiveTheirCodesAndAlerts) {
    {
        // A refused signature: handshake_failure on the wire, not OpenSSL's internal_error.
        World w;
        Conversation c(w);
        c.signer.result = 1;
        EXPECT_FALSE(c.Run());
        EXPECT_TRUE(OnWire(c.client_packets, {0x15, 3, 1, 0, 2, 2, 40}));
        EXPECT_FALSE(OnWire(c.client_packets, {0x15, 3, 1, 0, 2, 2, 80}));
        EXPECT_EQ(c.Alert(c.client.get()), 0x2128);
        EXPECT_EQ(c.Alert(c.server.get()), 0x2128);
        EXPECT_EQ(c.State(c.client.get()), 0);
    }
    {
        // The server rejects the client certificate: unknown_ca from the server side.
        World w;
        Conversation c(w);
        VerdictCallback v{9};
        vzlibSessionSetVerifyCallback(c.server.get(), VerdictCallback::Call, &v);
        EXPECT_FALSE(c.Run());
        EXPECT_EQ(c.Alert(c.client.get()), 0x2230);
        EXPECT_EQ(c.Alert(c.server.get()), 0x2230);
        EXPECT_EQ(c.Error(c.server.get()), 66);
        EXPECT_NE(c.Error(c.client.get()), 0);
    }
    {
        // No shared cipher.
        ServerSetup s;
        s.suites = {0x0035};
        World w(s, {0x002F});
        Conversation c(w);
        EXPECT_FALSE(c.Run());
        EXPECT_EQ(c.Error(c.server.get()), 57);
        EXPECT_EQ(c.Alert(c.client.get()), 0x2228);
    }
}

// ---- tunnelled data ----

TEST_F(VzlibSession, PeapVersionZeroInnerPackets) {
    World w;
    Conversation c(w, "peap");
    vzlibSessionSetVersionRange(c.client.get(), 0, 0);
    vzlibSessionSetVersionRange(c.server.get(), 0, 0);
    vzlibTlsConnection* server_conn = c.server->m_connection.get();
    ASSERT_TRUE(
        c.Run(1400, [&] { return server_conn->m_nState == kConnData && (c.State(c.client.get()) & 1); }));
    // What the server wrote into the tunnel goes to the client.
    auto deliver = [&] {
        uint8_t buf[1400];
        uint32_t n = 0;
        ASSERT_EQ(vzlibSessionBuildPacket(c.server.get(), buf, sizeof buf, &n), 0);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(vzlibSessionProcessPacket(c.client.get(), buf, n), 0);
    };
    auto server_sends = [&](const Bytes& inner) {
        ASSERT_EQ(vzlibSessionWriteInner(c.server.get(), inner.data(), uint32_t(inner.size())), 0);
        deliver();
    };
    // The client's answer to what it read: an acknowledgement, nothing to send.
    auto client_answers = [&] {
        uint8_t buf[1400];
        uint32_t n = 0;
        ASSERT_EQ(vzlibSessionBuildPacket(c.client.get(), buf, sizeof buf, &n), 0);
        ASSERT_EQ(vzlibSessionProcessPacket(c.server.get(), buf, n), 0);
    };
    auto client_reads = [&](uint32_t capacity, Bytes& out) {
        out.assign(capacity, 0);
        uint32_t n = 0;
        const int rc = vzlibSessionReadInner(c.client.get(), out.data(), capacity, &n);
        out.resize(std::min(n, capacity));
        return std::pair{rc, n};
    };
    // An identity request in: the client reads it with a header it numbers itself.
    server_sends({1, 9, 0, 5, 1});
    EXPECT_EQ(c.State(c.client.get()), 7);  // complete, tunnel ready, flushed
    Bytes got;
    auto [rc, n] = client_reads(2, got);
    EXPECT_EQ(rc, vzlibErrBufferTooSmall);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(client_reads(64, got).second, 0u);  // dropped by the refused read
    client_answers();
    server_sends({1, 9, 0, 5, 1});
    ASSERT_EQ(client_reads(64, got).first, 0);
    // The refused read had numbered its packet already: this is the client's second.
    EXPECT_EQ(got, (Bytes{1, 2, 0, 5, 1}));

    // EAP Success out: the tunnel carries an EAP-TLV Result.
    const Bytes success = {3, 5, 0, 4};
    ASSERT_EQ(vzlibSessionWriteInner(c.client.get(), success.data(), uint32_t(success.size())), 0);
    uint8_t buf[1400];
    uint32_t len = 0;
    ASSERT_EQ(vzlibSessionBuildPacket(c.client.get(), buf, sizeof buf, &len), 0);
    ASSERT_EQ(vzlibSessionProcessPacket(c.server.get(), buf, len), 0);
    EXPECT_EQ(Bytes(c.server->m_inner.GetData(), c.server->m_inner.GetData() + c.server->m_inner.GetSize()),
              (Bytes{2, 5, 0, 0x0B, 0x21, 0x80, 0x03, 0, 2, 0, 1}));
    c.server->m_inner.Clear();

    // A Failure result in, sent by the server as 01 07 00 0B 21 80 03 00 02 00 02.
    server_sends({4, 7, 0, 4});
    ASSERT_EQ(client_reads(64, got).first, 0);
    EXPECT_EQ(got, (Bytes{4, 7, 0, 4}));

    // The Result's status is its 16-bit value: 1 alone is success.
    const struct {
        uint16_t status;
        uint8_t code;
    } results[] = {{0x0001, 3}, {0x0101, 4}, {0x0201, 4}, {0x0002, 4}};
    for (const auto& r : results) {
        SCOPED_TRACE(r.status);
        client_answers();
        const Bytes tlv = {1, 8, 0, 11, 0x21, 0x80, 0x03, 0, 2, uint8_t(r.status >> 8), uint8_t(r.status)};
        ASSERT_EQ(server_conn->WriteInner(tlv.data(), uint32_t(tlv.size())), 0);
        deliver();
        ASSERT_EQ(client_reads(64, got).first, 0);
        EXPECT_EQ(got, (Bytes{r.code, 8, 0, 4}));
    }
}

// ---- peer certificate ----

TEST_F(VzlibSession, PeerCertificateQueries) {
    const auto& pki = vexa_test::test_pki();
    vexa_test::CertSpec spec;
    spec.subject = {{"C", "US"}};
    spec.typed_subject = {{"O", V_ASN1_UTF8STRING, std::string("a\0b", 3)}};
    spec.serial = 0x1234AB;
    spec.extensions = {{NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name,
                        "DNS:radius.example.net, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:host@example.net"}};
    spec.oid_extensions = {{"1.3.6.1.4.1.311.20.2", "ASN1:BMPSTRING:Machine"}};
    const auto cert = vexa_test::make_cert(spec, pki.server.key.get(), &pki.ca);
    ServerSetup s;
    s.cert = &cert;
    World w(s);
    Conversation c(w);
    ASSERT_TRUE(c.Run());
    using Query = int (*)(vzlibSession*, char*, uint32_t, uint32_t*);
    const struct {
        const char* name;
        Query query;
        std::string expect;
    } cases[] = {
        {"subject", vzlibSessionGetPeerSubject, ";C=US;O=ab"},
        {"issuer", vzlibSessionGetPeerIssuer, ";C=US;O=Vexa Test;CN=Vexa Test CA"},
        {"UPN", vzlibSessionGetPeerUpn, "host@example.net"},
        {"DNS name", vzlibSessionGetPeerDnsName, "radius.example.net"},
        {"template name", vzlibSessionGetPeerCertTypeName, "Machine"},
        {"serial", vzlibSessionGetPeerSerialNumber, "1234AB"},
    };
    for (const auto& q : cases) {
        char buf[128];
        uint32_t n = 0;
        ASSERT_EQ(q.query(c.client.get(), buf, sizeof buf, &n), 0) << q.name;
        EXPECT_EQ(n, q.expect.size() + 1) << q.name;
        EXPECT_EQ(std::string(buf, n ? n - 1 : 0), q.expect) << q.name;
        EXPECT_EQ(q.query(c.client.get(), buf, 3, &n), vzlibErrBufferTooSmall) << q.name;
        EXPECT_EQ(n, q.expect.size() + 1) << q.name;
    }
    // The standard server certificate has no UPN and no template name.
    World plain_world;
    Conversation plain(plain_world);
    ASSERT_TRUE(plain.Run());
    char buf[64];
    uint32_t n = 9;
    EXPECT_EQ(vzlibSessionGetPeerUpn(plain.client.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(vzlibSessionGetPeerCertTypeName(plain.client.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);

    const Bytes der = cert.cert_der();
    for (auto [id, md] : {std::pair{4, EVP_md5()}, std::pair{64, EVP_sha1()}}) {
        uint8_t print[20], expect[20];
        unsigned int m = 0;
        EVP_Digest(der.data(), der.size(), expect, &m, md, nullptr);
        ASSERT_EQ(vzlibSessionGetPeerThumbprint(c.client.get(), id, print, sizeof print, &n), 0);
        EXPECT_EQ(n, m);
        EXPECT_EQ(Bytes(print, print + n), Bytes(expect, expect + m));
    }
    uint8_t print[32];
    EXPECT_EQ(vzlibSessionGetPeerThumbprint(c.client.get(), 672, print, sizeof print, &n), vzlibErrDigest);
    vzlibCert* peer = nullptr;
    ASSERT_EQ(vzlibSessionGetPeerCertificate(c.client.get(), &peer), 0);
    EXPECT_EQ(Bytes(vzlibCertGetData(peer), vzlibCertGetData(peer) + vzlibCertGetLength(peer)), der);
    vzlibCertRelease(peer);
}

}  // namespace

namespace {

// ---- EAP-FAST entries ----

TEST_F(VzlibSession, TPrfRunsCountedBlocks) {
    uint8_t key[32], seed[64];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i);
    for (int i = 0; i < 64; ++i) seed[i] = uint8_t(0x80 + i);
    const char* label = "PAC to master secret label hash";
    // T1 = HMAC(key, S ‖ 00 30 ‖ 01), Ti = HMAC(key, Ti-1 ‖ S ‖ 00 30 ‖ i), S = label ‖ 0 ‖ seed.
    Bytes s(label, label + std::strlen(label));
    s.push_back(0);
    s.insert(s.end(), seed, seed + 64);
    Bytes expect, prev;
    for (uint8_t i = 1; i <= 3; ++i) {
        Bytes in = prev;
        in.insert(in.end(), s.begin(), s.end());
        in.insert(in.end(), {0x00, 0x30, i});
        uint8_t t[20];
        unsigned int n = 0;
        HMAC(EVP_sha1(), key, sizeof key, in.data(), in.size(), t, &n);
        prev.assign(t, t + 20);
        expect.insert(expect.end(), t, t + 20);
    }
    expect.resize(48);  // 20 + 20 + 8
    uint8_t out[48];
    EXPECT_EQ(vzlibSessionTPrf(nullptr, key, sizeof key, label, seed, sizeof seed, out, sizeof out), 0);
    EXPECT_EQ(Bytes(out, out + 48), expect);
}

TEST_F(VzlibSession, FastEntriesStoreTheirState) {
    World w;
    Conversation c(w, "fast");
    const uint8_t pac_key[32] = {1, 2, 3}, opaque[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(vzlibSessionSetPacKey(c.client.get(), pac_key, sizeof pac_key), 0);
    EXPECT_EQ(vzlibSessionSetPacOpaque(c.client.get(), opaque, sizeof opaque), 0);
    uint8_t extra[100];
    std::memset(extra, 0xEE, sizeof extra);
    EXPECT_EQ(vzlibSessionGetKeyBlockExtra(c.client.get(), extra, 40), 0);
    EXPECT_EQ(extra[39], 0);
    EXPECT_EQ(extra[40], 0xEE);
    EXPECT_EQ(vzlibSessionGetKeyBlockExtra(c.client.get(), extra, 100), 0);
    EXPECT_EQ(extra[71], 0);
    EXPECT_EQ(extra[72], 0xEE);  // 72 bytes at most
    uint8_t r[32] = {}, m[48] = {};
    EXPECT_EQ(vzlibSessionSetMasterSecret(c.client.get(), r, r, m), vzlibErrNotImplemented);
}

}  // namespace
