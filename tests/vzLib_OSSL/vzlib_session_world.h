// A server identity and a client identity of this library, and one authentication between a
// client session and a server session over EAP-TLS packets, for the session tests.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "vzlibImp.h"
#include "vzlib_test_util.h"

namespace vzlib_test {

struct SessionRelease {
    void operator()(vzlibSession* s) const { vzlibSessionRelease(s); }
};
using SessionPtr = std::unique_ptr<vzlibSession, SessionRelease>;

inline SessionPtr make_session(vzlibIdentity* id) {
    vzlibSession* s = nullptr;
    EXPECT_EQ(vzlibIdentityCreateSession(id, &s), vzlibOk);
    return SessionPtr(s);
}

inline Bytes Rfc3526Prime() {
    BIGNUM* p = BN_get_rfc3526_prime_2048(nullptr);
    Bytes out(size_t(BN_num_bytes(p)));
    BN_bn2bin(p, out.data());
    BN_free(p);
    return out;
}

// Signs CertificateVerify with the client's real key, as the certificate library would.
struct Signer {
    int result = 0;
    int calls = 0;
    static int Sign(void* arg, int type, int, const uint8_t* digest, uint32_t digest_length, const uint8_t*,
                    uint32_t, uint8_t* out, uint32_t capacity, uint32_t* out_length) {
        auto* s = static_cast<Signer*>(arg);
        ++s->calls;
        if (s->result != 0) return s->result;
        if (type != NID_md5_sha1 || digest_length != 36) return 1;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(vexa_test::test_pki().client.key.get(), nullptr);
        size_t n = capacity;
        const bool ok = c && EVP_PKEY_sign_init(c) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(c, EVP_md5_sha1()) == 1 &&
                        EVP_PKEY_sign(c, out, &n, digest, 36) == 1;
        EVP_PKEY_CTX_free(c);
        *out_length = uint32_t(n);
        return ok ? 0 : 1;
    }
};

struct ServerSetup {
    const vexa_test::TestCert* cert = nullptr;  // null: the standard server certificate
    std::vector<uint16_t> suites;
    int extra_chain = 0;  // copies of the CA certificate sent along
};

// A server identity with its certificate, DH and a session cache, and a client identity
// whose key only the signer holds; both trust the test CA.
struct World {
    CryptoPtr server_crypto = vzlib_test::make_crypto(), client_crypto = vzlib_test::make_crypto();
    IdentityPtr server, client;

    explicit World(const ServerSetup& setup = {}, std::vector<uint16_t> client_suites = {}) {
        const auto& pki = vexa_test::test_pki();
        const Bytes ca = pki.ca.cert_der(), dh = Rfc3526Prime();
        const uint8_t two = 2;
        for (uint16_t s : setup.suites) vzlibCryptoAddCipherSuite(server_crypto.get(), s);
        for (uint16_t s : client_suites) vzlibCryptoAddCipherSuite(client_crypto.get(), s);
        vzlibCryptoAddCaCertificate(server_crypto.get(), 2, ca.data(), uint32_t(ca.size()));
        vzlibCryptoSetDhParameters(server_crypto.get(), dh.data(), uint32_t(dh.size()), &two, 1);
        server = vzlib_test::make_identity(server_crypto.get(), true);
        const vexa_test::TestCert& sc = setup.cert ? *setup.cert : pki.server;
        const Bytes cert = sc.cert_der(), key = sc.key_der();
        EXPECT_EQ(vzlibIdentitySetCertificate(server.get(), 2, cert.data(), uint32_t(cert.size())), 0);
        EXPECT_EQ(vzlibIdentitySetPrivateKey(server.get(), 2, key.data(), uint32_t(key.size()), nullptr, 0),
                  0);
        for (int i = 0; i < setup.extra_chain; ++i)
            EXPECT_EQ(vzlibIdentityAddChainCertificate(server.get(), 2, ca.data(), uint32_t(ca.size())), 0);
        vzlibIdentitySetVerifyPeer(server.get(), 1);
        vzlibIdentitySetSessionCache(server.get(), SSL_SESS_CACHE_SERVER, 300, 10);
        EXPECT_EQ(vzlibIdentityApplyServer(server.get()), 0);

        vzlibCryptoAddCaCertificate(client_crypto.get(), 2, ca.data(), uint32_t(ca.size()));
        client = vzlib_test::make_identity(client_crypto.get(), false);
        const Bytes cc = pki.client.cert_der();
        EXPECT_EQ(vzlibIdentitySetCertificate(client.get(), 2, cc.data(), uint32_t(cc.size())), 0);
        vzlibIdentitySetVerifyPeer(client.get(), 1);
        EXPECT_EQ(vzlibIdentityApply(client.get()), 0);
    }
};

// One authentication: the daemon's calling order on the client, a server session opposite.
struct Conversation {
    SessionPtr client, server;
    Signer signer;
    std::vector<Bytes> client_packets, server_packets;

    Conversation(World& w, const char* method = "tls", int lifetime = 0, bool start = true) {
        client = make_session(w.client.get());
        server = make_session(w.server.get());
        EXPECT_EQ(vzlibSessionAllowEapType(client.get(), method), 0);
        EXPECT_EQ(vzlibSessionAllowEapType(server.get(), method), 0);
        vzlibSessionSetVersionRange(client.get(), 0, 1);
        vzlibSessionSetMaxMessageSize(client.get(), 0x10000);
        vzlibSessionSetResumptionLifetime(client.get(), lifetime);
        vzlibSessionSetSignCallback(client.get(), Signer::Sign, &signer);
        if (start) Start();
    }
    void Start() {
        EXPECT_EQ(vzlibSessionStart(client.get()), 0);
        EXPECT_EQ(vzlibSessionStart(server.get()), 0);
    }
    // Runs request/response rounds until the server has nothing more to send (true), or a
    // side refuses a packet (false). stop() ends the run early before a server build.
    bool Run(uint32_t mtu = 1400, std::function<bool()> stop = nullptr) {
        std::vector<uint8_t> buf(mtu);
        for (int round = 0; round < 400; ++round) {
            if (stop && stop()) return true;
            uint32_t n = 0;
            if (vzlibSessionBuildPacket(server.get(), buf.data(), mtu, &n) != 0) return false;
            if (n == 0) return true;
            server_packets.emplace_back(buf.begin(), buf.begin() + n);
            if (vzlibSessionProcessPacket(client.get(), buf.data(), n) != 0) return false;
            if (vzlibSessionBuildPacket(client.get(), buf.data(), mtu, &n) != 0) return false;
            client_packets.emplace_back(buf.begin(), buf.begin() + n);
            if (vzlibSessionProcessPacket(server.get(), buf.data(), n) != 0) return false;
        }
        return false;
    }
    int State(vzlibSession* s) const {
        int st = -1;
        vzlibSessionGetState(s, &st);
        return st;
    }
    int Error(vzlibSession* s) const {
        int e = -1;
        vzlibSessionGetLastError(s, &e);
        return e;
    }
    int Alert(vzlibSession* s) const {
        int a = -1;
        vzlibSessionGetLastAlert(s, &a);
        return a;
    }
    bool Resumed() const {
        int r = 0;
        vzlibSessionIsResumed(client.get(), &r);
        return r == 1;
    }
};

inline bool OnWire(const std::vector<Bytes>& packets, const Bytes& pattern) {
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    return std::search(all.begin(), all.end(), pattern.begin(), pattern.end()) != all.end();
}

}  // namespace vzlib_test
