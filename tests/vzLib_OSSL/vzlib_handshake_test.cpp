// TLS 1.0 handshakes in one process over a BIO pair: a client whose key only a test signer
// holds, the handshake log the signer sees, the verification hooks and the security policy.
#define OPENSSL_SUPPRESS_DEPRECATED  // EVP_PKEY_get0_RSA, to look at the stand-in key

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <functional>

#include "vzlibIdentity.h"
#include "vzlibSslHooks.h"
#include "vzlib_test_util.h"

namespace {

using vzlib_test::Bytes;
using vzlib_test::CryptoPtr;
using vzlib_test::IdentityPtr;

Bytes Md5Sha1(const Bytes& data) {
    Bytes out(36);
    MD5(data.data(), data.size(), out.data());
    SHA1(data.data(), data.size(), out.data() + 16);
    return out;
}

// What the test signer saw, and how it answers.
struct Signer {
    int result = 0;  // returned when not 0
    int calls = 0;
    int type = -1;
    int key_size = -1;
    Bytes digest, log, data;

    // Signs 36 bytes with the client's real key, as the certificate library would.
    static bool Sign(const uint8_t* digest, uint8_t* out, uint32_t capacity, uint32_t* out_length) {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(vexa_test::test_pki().client.key.get(), nullptr);
        size_t n = capacity;
        const bool ok = c && EVP_PKEY_sign_init(c) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(c, EVP_md5_sha1()) == 1 &&
                        EVP_PKEY_sign(c, out, &n, digest, 36) == 1;
        EVP_PKEY_CTX_free(c);
        *out_length = uint32_t(n);
        return ok;
    }
    static int Long(void* arg, int type, int key_size, const uint8_t* digest, uint32_t digest_length,
                    const uint8_t* log, uint32_t log_length, uint8_t* out, uint32_t capacity,
                    uint32_t* out_length) {
        auto* s = static_cast<Signer*>(arg);
        ++s->calls;
        s->type = type;
        s->key_size = key_size;
        s->digest.assign(digest, digest + digest_length);
        s->log.assign(log, log + log_length);
        if (s->result != 0) return s->result;
        return digest_length == 36 && Sign(digest, out, capacity, out_length) ? 0 : 1;
    }
    static int Short(int type, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
                     uint32_t* out_length, void* arg) {
        auto* s = static_cast<Signer*>(arg);
        ++s->calls;
        s->type = type;
        s->data.assign(data, data + length);
        if (s->result != 0) return s->result;
        return length >= 36 && Sign(data, out, capacity, out_length) ? 0 : 1;
    }
};

// Every handshake message the server sees, both ways, up to the client's ClientKeyExchange.
struct ServerRecord {
    Bytes messages;
    bool done = false;
    static void Take(int, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
        auto* r = static_cast<ServerRecord*>(arg);
        const auto* p = static_cast<const uint8_t*>(buf);
        if (content_type != SSL3_RT_HANDSHAKE || r->done || len < 4) return;
        r->messages.insert(r->messages.end(), p, p + len);
        if (p[0] == SSL3_MT_CLIENT_KEY_EXCHANGE) r->done = true;
    }
};

Bytes Rfc3526Prime() {
    BIGNUM* p = BN_get_rfc3526_prime_2048(nullptr);
    Bytes out(size_t(BN_num_bytes(p)));
    BN_bn2bin(p, out.data());
    BN_free(p);
    return out;
}

enum class SignMode { Session, Identity, RealKey };

struct Options {
    SignMode sign = SignMode::Session;
    bool client_trusts_ca = true;
    std::vector<uint16_t> suites;  // empty: defaults
    Bytes dh_prime = Rfc3526Prime();
};

// A server identity (RSA 2048, DH, demands a client certificate) and a client identity.
struct Peers {
    CryptoPtr server_crypto = vzlib_test::make_crypto(), client_crypto = vzlib_test::make_crypto();
    IdentityPtr server, client;
    Signer signer;

    explicit Peers(const Options& o = Options()) {
        const auto& pki = vexa_test::test_pki();
        const uint8_t two = 2;
        const Bytes ca = pki.ca.cert_der();
        for (uint16_t s : o.suites) {
            vzlibCryptoAddCipherSuite(server_crypto.get(), s);
            vzlibCryptoAddCipherSuite(client_crypto.get(), s);
        }
        vzlibCryptoAddCaCertificate(server_crypto.get(), 2, ca.data(), uint32_t(ca.size()));
        vzlibCryptoSetDhParameters(server_crypto.get(), o.dh_prime.data(), uint32_t(o.dh_prime.size()), &two,
                                   1);
        server = vzlib_test::make_identity(server_crypto.get(), true);
        const Bytes server_cert = pki.server.cert_der(), server_key = pki.server.key_der();
        EXPECT_EQ(
            vzlibIdentitySetCertificate(server.get(), 2, server_cert.data(), uint32_t(server_cert.size())),
            0);
        EXPECT_EQ(vzlibIdentitySetPrivateKey(server.get(), 2, server_key.data(), uint32_t(server_key.size()),
                                             nullptr, 0),
                  0);
        vzlibIdentitySetVerifyPeer(server.get(), 1);
        server_apply = vzlibIdentityApplyServer(server.get());

        if (o.client_trusts_ca)
            vzlibCryptoAddCaCertificate(client_crypto.get(), 2, ca.data(), uint32_t(ca.size()));
        client = vzlib_test::make_identity(client_crypto.get(), false);
        const Bytes client_cert = pki.client.cert_der();
        EXPECT_EQ(
            vzlibIdentitySetCertificate(client.get(), 2, client_cert.data(), uint32_t(client_cert.size())),
            0);
        if (o.sign == SignMode::RealKey) {
            const Bytes key = pki.client.key_der();
            EXPECT_EQ(
                vzlibIdentitySetPrivateKey(client.get(), 2, key.data(), uint32_t(key.size()), nullptr, 0), 0);
        }
        if (o.sign == SignMode::Identity) vzlibIdentitySetSignCallback(client.get(), Signer::Short, &signer);
        vzlibIdentitySetVerifyPeer(client.get(), 1);
        client_apply = vzlibIdentityApply(client.get());
    }
    int server_apply = -1, client_apply = -1;
};

// One client and one server connection joined by a BIO pair.
struct Connection {
    SSL* client;
    SSL* server;
    ServerRecord record;

    Connection(Peers& p, bool session_signer = true) {
        client = SSL_new(p.client->m_context.m_pCtx);
        server = SSL_new(p.server->m_context.m_pCtx);
        BIO *bc = nullptr, *bs = nullptr;
        BIO_new_bio_pair(&bc, 0, &bs, 0);
        SSL_set_bio(client, bc, bc);
        SSL_set_bio(server, bs, bs);
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        SSL_set_msg_callback(server, ServerRecord::Take);
        SSL_set_msg_callback_arg(server, &record);
        if (session_signer) vzlibConnectionSetSignCallback(client, Signer::Long, &p.signer);
    }
    ~Connection() {
        SSL_free(client);
        SSL_free(server);
    }
    // Drives both sides until both are done (true) or one of them fails (false).
    bool Run() {
        for (int round = 0; round < 50; ++round) {
            const int c = SSL_do_handshake(client);
            const int s = SSL_do_handshake(server);
            if (c == 1 && s == 1) return true;
            for (auto [ssl, rc] : {std::pair{client, c}, std::pair{server, s}}) {
                const int e = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
                if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                    return false;
            }
        }
        return false;
    }
};

class VzlibHandshake : public vzlib_test::LibraryTest {};

TEST_F(VzlibHandshake, SessionSignerGetsTheDigestOfTheLoggedMessages) {
    Peers peers;
    ASSERT_EQ(peers.server_apply, 0);
    ASSERT_EQ(peers.client_apply, 0);
    Connection conn(peers);
    ASSERT_TRUE(conn.Run());
    EXPECT_EQ(peers.signer.calls, 1);
    EXPECT_EQ(peers.signer.type, NID_md5_sha1);
    EXPECT_EQ(peers.signer.type, 114);
    EXPECT_EQ(peers.signer.key_size, 256);
    // The log holds every handshake message up to ClientKeyExchange, as the server saw them.
    EXPECT_EQ(peers.signer.log, conn.record.messages);
    EXPECT_EQ(peers.signer.digest, Md5Sha1(peers.signer.log));
    // The server accepted the signature, so it verified; and DHE-RSA was agreed in TLS 1.0.
    EXPECT_EQ(SSL_version(conn.client), TLS1_VERSION);
    EXPECT_EQ(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(conn.client)), 0x0033);
    X509* peer = SSL_get0_peer_certificate(conn.server);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(X509_cmp(peer, vexa_test::test_pki().client.cert.get()), 0);
}

TEST_F(VzlibHandshake, IdentitySignerGetsDigestFollowedByLog) {
    Options o;
    o.sign = SignMode::Identity;
    Peers peers(o);
    ASSERT_EQ(peers.client_apply, 0);
    Connection conn(peers, false);
    ASSERT_TRUE(conn.Run());
    ASSERT_EQ(peers.signer.calls, 1);
    EXPECT_EQ(peers.signer.type, 114);
    const Bytes& data = peers.signer.data;
    ASSERT_EQ(data.size(), 36 + conn.record.messages.size());
    const Bytes log(data.begin() + 36, data.end());
    EXPECT_EQ(log, conn.record.messages);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 36), Md5Sha1(log));
}

TEST_F(VzlibHandshake, EachHandshakeStartsANewLog) {
    Peers peers;
    Connection first(peers);
    ASSERT_TRUE(first.Run());
    const size_t length = peers.signer.log.size();
    Connection second(peers);
    ASSERT_TRUE(second.Run());
    EXPECT_EQ(peers.signer.log, second.record.messages);
    EXPECT_NEAR(double(peers.signer.log.size()), double(length), 64.0);
    // The server keeps no log of its own.
    const uint8_t* data = nullptr;
    size_t n = 1;
    vzlibHandshakeLog(second.server, &data, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(VzlibHandshake, RefusingSignerFailsTheHandshake) {
    const struct {
        const char* name;
        SignMode mode;
        bool session_signer;
        int result;
    } cases[] = {
        {"session signer returns 1", SignMode::Session, true, 1},
        {"identity signer returns 1", SignMode::Identity, false, 1},
        {"no session signer set", SignMode::Session, false, 0},
    };
    for (const auto& c : cases) {
        Options o;
        o.sign = c.mode;
        Peers peers(o);
        peers.signer.result = c.result;
        Connection conn(peers, c.session_signer);
        EXPECT_FALSE(conn.Run()) << c.name;
        EXPECT_EQ(peers.signer.calls, c.session_signer || c.mode == SignMode::Identity ? 1 : 0) << c.name;
        EXPECT_EQ(SSL_get0_peer_certificate(conn.server) == nullptr || !SSL_is_init_finished(conn.server),
                  true)
            << c.name;
    }
}

struct VerifyCount {
    int calls = 0;
    int verdict = 1;
    static int Hook(X509_STORE_CTX*, void* arg) {
        auto* v = static_cast<VerifyCount*>(arg);
        ++v->calls;
        return v->verdict;
    }
};

TEST_F(VzlibHandshake, VerificationHooks) {
    const struct {
        const char* name;
        bool trusts_ca;
        bool replace;  // a verification callback in place of the built-in check
        int replace_verdict;
        int post_verdict;
        bool completes;
        int post_calls;
    } cases[] = {
        {"accepted chain, post accepts", true, false, 0, 1, true, 1},
        {"accepted chain, post rejects", true, false, 0, 0, false, 1},
        {"rejected chain: post not asked", false, false, 0, 1, false, 0},
        {"callback accepts an untrusted chain", false, true, 1, 1, true, 1},
        {"callback rejects a trusted chain", true, true, 0, 1, false, 0},
    };
    for (const auto& c : cases) {
        Options o;
        o.client_trusts_ca = c.trusts_ca;
        Peers peers(o);
        Connection conn(peers);
        VerifyCount replace{0, c.replace_verdict}, post{0, c.post_verdict};
        if (c.replace) SSL_set_cert_verify_callback(conn.client, VerifyCount::Hook, &replace);
        SSL_set_post_verify_callback(conn.client, VerifyCount::Hook, &post);
        EXPECT_EQ(conn.Run(), c.completes) << c.name;
        EXPECT_EQ(post.calls, c.post_calls) << c.name;
        if (c.replace) {
            EXPECT_EQ(replace.calls, 1) << c.name;
        }
        if (!c.completes) {
            EXPECT_NE(SSL_get_verify_result(conn.client), X509_V_OK) << c.name;
        }
    }
}

TEST_F(VzlibHandshake, PublicOnlyKeyStandsInForTheMissingKey) {
    Peers peers;
    SSL_CTX* ctx = peers.client->m_context.m_pCtx;
    EVP_PKEY* stand_in = SSL_CTX_get0_privatekey(ctx);
    ASSERT_NE(stand_in, nullptr);
    const RSA* rsa = EVP_PKEY_get0_RSA(stand_in);
    ASSERT_NE(rsa, nullptr);
    const RSA* real = EVP_PKEY_get0_RSA(vexa_test::test_pki().client.key.get());
    EXPECT_EQ(BN_cmp(RSA_get0_n(rsa), RSA_get0_n(real)), 0);
    EXPECT_EQ(RSA_get0_d(rsa), nullptr);  // no private part
    // Applying again keeps the stand-in.
    EXPECT_EQ(vzlibIdentityApply(peers.client.get()), vzlibOk);
    EXPECT_EQ(SSL_CTX_get0_privatekey(ctx), stand_in);

    // A context with its own key keeps it, and takes no long-form callback.
    Options o;
    o.sign = SignMode::RealKey;
    Peers keyed(o);
    ASSERT_EQ(keyed.client_apply, 0);
    SSL_CTX* keyed_ctx = keyed.client->m_context.m_pCtx;
    EVP_PKEY* own = SSL_CTX_get0_privatekey(keyed_ctx);
    EXPECT_EQ(SSL_CTX_set_sign_callback_ex(keyed_ctx, vzlibLongFormSignAdapter), 1);
    EXPECT_EQ(SSL_CTX_get0_privatekey(keyed_ctx), own);
    EXPECT_EQ(ssl_install_public_only_key(keyed_ctx), -1);
    Connection conn(keyed);
    EXPECT_TRUE(conn.Run());
    EXPECT_EQ(keyed.signer.calls, 0);

    // A short-form callback on an identity without certificate is kept, but refused now.
    auto crypto = vzlib_test::make_crypto();
    auto bare = vzlib_test::make_identity(crypto.get(), false);
    Signer s;
    EXPECT_EQ(vzlibIdentitySetSignCallback(bare.get(), Signer::Short, &s), vzlibFailure);
    EXPECT_EQ(bare->m_context.m_pfnSign, &Signer::Short);
    // Without certificate a client needs no stand-in: Apply installs nothing and succeeds.
    auto plain = vzlib_test::make_identity(crypto.get(), false);
    EXPECT_EQ(vzlibIdentityApply(plain.get()), vzlibOk);
}

TEST_F(VzlibHandshake, SecurityPolicyOnKeysAndDh) {
    const auto& pki = vexa_test::test_pki();
    for (auto [kind, expect] : {std::pair{vexa_test::KeyKind::Rsa512, vzlibErrUseCert},
                                std::pair{vexa_test::KeyKind::Rsa1024, vzlibOk}}) {
        vexa_test::CertSpec spec;
        spec.subject = {{"CN", "small"}};
        const auto cert = vexa_test::make_cert(spec, vexa_test::cached_key(kind, 0), &pki.ca);
        const Bytes der = cert.cert_der();
        for (bool server : {false, true}) {
            auto crypto = vzlib_test::make_crypto();
            auto id = vzlib_test::make_identity(crypto.get(), server);
            EXPECT_EQ(vzlibIdentitySetCertificate(id.get(), 2, der.data(), uint32_t(der.size())), expect)
                << (server ? "server " : "client ") << int(kind);
        }
    }
    const uint8_t two = 2;
    uint8_t small[64];
    uint32_t n = 0;
    ASSERT_EQ(vzlibGenerateDhPrime(512, &two, 1, nullptr, small, sizeof small, &n), vzlibOk);
    BIGNUM* p1024 = BN_get_rfc2409_prime_1024(nullptr);
    Bytes oakley(size_t(BN_num_bytes(p1024)));
    BN_bn2bin(p1024, oakley.data());
    BN_free(p1024);
    for (auto [prime, expect] :
         {std::pair{Bytes(small, small + n), vzlibErrDhGenerate}, std::pair{oakley, vzlibOk}}) {
        Options o;
        o.dh_prime = prime;
        Peers peers(o);
        EXPECT_EQ(peers.server_apply, expect) << prime.size() * 8 << " bits";
        if (expect == vzlibOk) {
            Connection conn(peers);
            EXPECT_TRUE(conn.Run());
        }
    }
}

TEST_F(VzlibHandshake, AnonymousSuitesOnlyInFastMode) {
    Options o;
    o.suites = {0x0034};  // ADH-AES128-SHA
    for (bool fast : {false, true}) {
        Peers peers(o);
        if (peers.client_apply != vzlibOk || peers.server_apply != vzlibOk) {
            EXPECT_FALSE(fast) << "anonymous suite refused in EAP-FAST mode";
            continue;
        }
        Connection conn(peers);
        vzlibSetFastMode(conn.client, fast);
        vzlibSetFastMode(conn.server, fast);
        // An anonymous server cannot ask for the client's certificate, so it demands none.
        SSL_set_verify(conn.server, SSL_VERIFY_NONE, nullptr);
        const bool done = conn.Run();
        EXPECT_EQ(done, fast);
        if (fast && done) {
            EXPECT_EQ(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(conn.client)), 0x0034);
        }
    }
}

TEST(VzlibSecurityPolicy, Decisions) {
    const struct {
        const char* name;
        int op, bits, nid;
        int expect;
    } cases[] = {
        {"TLS 1.0", SSL_SECOP_VERSION, 0, TLS1_VERSION, 1},
        {"SSL 3", SSL_SECOP_VERSION, 0, SSL3_VERSION, 0},
        {"MD5-SHA1 handshake signature", SSL_SECOP_SIGALG_SUPPORTED, 39, NID_md5_sha1, 1},
        {"SHA-1 handshake signature", SSL_SECOP_SIGALG_CHECK, 64, NID_sha1, 1},
        {"MD5 handshake signature", SSL_SECOP_SIGALG_SUPPORTED, 39, NID_md5, 0},
        {"SHA-256 handshake signature", SSL_SECOP_SIGALG_SHARED, 128, NID_sha256, 1},
        {"SHA-1 certificate signature", SSL_SECOP_PEER_CA_MD, 64, NID_sha1, 0},
        {"512-bit peer key", SSL_SECOP_PEER_EE_KEY, 56, 0, 0},
        {"1024-bit own key", SSL_SECOP_EE_KEY, 80, 0, 1},
        {"512-bit DH", SSL_SECOP_TMP_DH, 56, 0, 0},
        {"1024-bit DH", SSL_SECOP_TMP_DH, 80, 0, 1},
        {"compression", SSL_SECOP_COMPRESSION, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vzlibSecurityCallback(nullptr, nullptr, c.op, c.bits, c.nid, nullptr, nullptr), c.expect)
            << c.name;
}

}  // namespace

namespace {

// A DSA client certificate whose key only the test signer holds: the stand-in carries p, q, g
// and the public value, and the signer gets the 20-byte SHA-1 digest.
struct DsaSigner {
    int calls = 0;
    int type = 0;
    int key_size = -1;
    size_t digest_length = 0;
    EVP_PKEY* key = nullptr;
    static int Sign(void* arg, int type, int key_size, const uint8_t* digest, uint32_t digest_length,
                    const uint8_t*, uint32_t, uint8_t* out, uint32_t capacity, uint32_t* out_length) {
        auto* s = static_cast<DsaSigner*>(arg);
        ++s->calls;
        s->type = type;
        s->key_size = key_size;
        s->digest_length = digest_length;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(s->key, nullptr);
        size_t n = capacity;
        const bool ok =
            c && EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_sign(c, out, &n, digest, digest_length) == 1;
        EVP_PKEY_CTX_free(c);
        *out_length = uint32_t(n);
        return ok ? 0 : 1;
    }
};

TEST_F(VzlibHandshake, DsaClientKeySignsThroughTheStandIn) {
    const auto& pki = vexa_test::test_pki();
    vexa_test::CertSpec spec;
    spec.subject = {{"CN", "dsa handset"}};
    spec.serial = 90;
    spec.extensions = {{NID_ext_key_usage, "clientAuth"}, {NID_key_usage, "digitalSignature"}};
    EVP_PKEY* dsa = vexa_test::cached_key(vexa_test::KeyKind::Dsa1024, 0);
    const auto cert = vexa_test::make_cert(spec, dsa, &pki.ca);
    Peers peers;
    // The client identity again, with the DSA certificate in place of the RSA one.
    auto crypto = vzlib_test::make_crypto();
    const Bytes ca = pki.ca.cert_der(), der = cert.cert_der();
    vzlibCryptoAddCaCertificate(crypto.get(), 2, ca.data(), uint32_t(ca.size()));
    auto client = vzlib_test::make_identity(crypto.get(), false);
    ASSERT_EQ(vzlibIdentitySetCertificate(client.get(), 2, der.data(), uint32_t(der.size())), 0);
    ASSERT_EQ(vzlibIdentityApply(client.get()), 0);
    EVP_PKEY* stand_in = SSL_CTX_get0_privatekey(client->m_context.m_pCtx);
    ASSERT_NE(stand_in, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(stand_in), EVP_PKEY_DSA);
    peers.client = std::move(client);
    Connection conn(peers, false);
    DsaSigner signer;
    signer.key = dsa;
    vzlibConnectionSetSignCallback(conn.client, DsaSigner::Sign, &signer);
    ASSERT_TRUE(conn.Run());
    EXPECT_EQ(signer.calls, 1);
    EXPECT_EQ(signer.type, NID_sha1);
    EXPECT_EQ(signer.key_size, 0);
    EXPECT_EQ(signer.digest_length, 20u);
    X509* peer = SSL_get0_peer_certificate(conn.server);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(X509_cmp(peer, cert.cert.get()), 0);
}

}  // namespace
