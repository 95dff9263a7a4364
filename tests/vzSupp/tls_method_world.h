// What the TLS-based method tests share: the station's crypto identity as the toolkit builds
// it (an engine identity holding the client certificate only, so that every signature goes
// through the client information's sign callback; the certificate object with the stored
// PKCS#12 key; the thumbprint), and an in-process server session of the TLS engine that a
// method client talks to packet by packet, with the server's tunnel ends for scripted inner
// sides.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VzCert.h"
#include "VzCertLib.h"
#include "clients/dcfComClient.h"
#include "pinc/pincUnicodeString.h"
#include "temp_root.h"
#include "eap_test_observer.h"
#include "eap_test_util.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"
#include "test_pki.h"
#include "vzlib.h"

namespace tlstest {

using eaptest::Bytes;

inline Bytes Rfc3526Prime() {
    BIGNUM* p = BN_get_rfc3526_prime_2048(nullptr);
    Bytes out(size_t(BN_num_bytes(p)));
    BN_bn2bin(p, out.data());
    BN_free(p);
    return out;
}

inline Bytes Sha1Of(const Bytes& b) {
    Bytes h(20);
    SHA1(b.data(), b.size(), h.data());
    return h;
}

// Signs the TLS 1.0 MD5+SHA-1 pair with a key, as a host holding it would.
inline uint32_t SignDigest(EVP_PKEY* key, const byte* digest, uint32_t n, byte* out, uint32_t capacity) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = capacity;
    const bool ok =
        c && EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(c, EVP_md5_sha1()) == 1 && EVP_PKEY_sign(c, out, &len, digest, n) == 1;
    EVP_PKEY_CTX_free(c);
    return ok ? uint32_t(len) : 0;
}

// The station's crypto identity with the client certificate of the test PKI.
struct StationCrypto {
    vzlibCrypto* crypto = nullptr;
    vzlibIdentity* tls = nullptr;
    static constexpr const char* kKeyPassword = "station key";

    StationCrypto() {
        const auto& pki = vexa_test::test_pki();
        EXPECT_EQ(vzlibCreateCrypto(&crypto), vzlibOk);
        const Bytes ca = pki.ca.cert_der();
        vzlibCryptoAddCaCertificate(crypto, vzlibFormatDer, ca.data(), uint32_t(ca.size()));
        EXPECT_EQ(vzlibCryptoCreateClientIdentity(crypto, &tls), vzlibOk);
        const Bytes cert = pki.client.cert_der();
        EXPECT_EQ(vzlibIdentitySetCertificate(tls, vzlibFormatDer, cert.data(), uint32_t(cert.size())),
                  vzlibOk);
        vzlibIdentitySetVerifyPeer(tls, 1);
        EXPECT_EQ(vzlibIdentityApply(tls), vzlibOk);
    }
    ~StationCrypto() {
        if (tls != nullptr) vzlibIdentityRelease(tls);
        if (crypto != nullptr) vzlibCryptoRelease(crypto);
    }
    StationCrypto(const StationCrypto&) = delete;
    StationCrypto& operator=(const StationCrypto&) = delete;

    // Gives the identity a crypto identity with the certificate (the engine identity, its
    // certificate object with the PKCS#12 key, the thumbprint).
    void Install(tessarySuppIdentity& identity) const {
        const auto& pki = vexa_test::test_pki();
        dcfComPtr<CComObject<CVzCert>> cert;
        dcfCreateInstance(&cert);
        cert->Attach(X509_dup(pki.client.cert.get()));
        const std::vector<uint8_t> p12 =
            vexa_test::make_pkcs12(pki.client, {}, kKeyPassword, vexa_test::Pkcs12Form::Legacy);
        const unsigned char* p = p12.data();
        cert->SetPrivateKeyContainer(d2i_PKCS12(nullptr, &p, long(p12.size())));

        tessaryCryptoIdentity* c = new tessaryCryptoIdentity();
        vzlibIdentityAddRef(tls);
        c->SetTlsIdentity(tls);
        c->SetCertificate(cert);
        const Bytes thumbprint = Sha1Of(pki.client.cert_der());
        c->SetThumbprint(thumbprint.data());
        identity.SetCryptoIdentity(true, c);
        c->Release();
    }
    // The same engine identity, without a certificate object (the plain crypto identity).
    void InstallPlain(tessarySuppIdentity& identity) const {
        tessaryCryptoIdentity* c = new tessaryCryptoIdentity();
        vzlibIdentityAddRef(tls);
        c->SetTlsIdentity(tls);
        identity.SetCryptoIdentity(false, c);
        c->Release();
    }
};

// A server of the TLS engine with the test PKI's server certificate, DH and a session cache.
struct TlsServer {
    vzlibCrypto* crypto = nullptr;
    vzlibIdentity* identity = nullptr;

    explicit TlsServer(const vexa_test::TestCert* trusted = nullptr) {
        const auto& pki = vexa_test::test_pki();
        EXPECT_EQ(vzlibCreateCrypto(&crypto), vzlibOk);
        const Bytes ca = (trusted != nullptr ? *trusted : pki.ca).cert_der(), dh = Rfc3526Prime();
        const uint8_t two = 2;
        vzlibCryptoAddCaCertificate(crypto, vzlibFormatDer, ca.data(), uint32_t(ca.size()));
        vzlibCryptoSetDhParameters(crypto, dh.data(), uint32_t(dh.size()), &two, 1);
        EXPECT_EQ(vzlibCryptoCreateServerIdentity(crypto, &identity), vzlibOk);
        const Bytes cert = pki.server.cert_der(), key = pki.server.key_der();
        EXPECT_EQ(vzlibIdentitySetCertificate(identity, vzlibFormatDer, cert.data(), uint32_t(cert.size())),
                  0);
        EXPECT_EQ(
            vzlibIdentitySetPrivateKey(identity, vzlibKeyDer, key.data(), uint32_t(key.size()), nullptr, 0),
            0);
        vzlibIdentitySetVerifyPeer(identity, 1);
        vzlibIdentitySetSessionCache(identity, SSL_SESS_CACHE_SERVER, 300, 10);
        EXPECT_EQ(vzlibIdentityApplyServer(identity), 0);
    }
    ~TlsServer() {
        if (identity != nullptr) vzlibIdentityRelease(identity);
        if (crypto != nullptr) vzlibCryptoRelease(crypto);
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
};

// One server session opposite a method client.
class ServerSession {
  public:
    ServerSession(TlsServer& server, const char* method, int version = -1) {
        EXPECT_EQ(vzlibIdentityCreateSession(server.identity, &m_session), vzlibOk);
        EXPECT_EQ(vzlibSessionAllowEapType(m_session, method), vzlibOk);
        if (version >= 0) vzlibSessionSetVersionRange(m_session, version, version);
        EXPECT_EQ(vzlibSessionStart(m_session), vzlibOk);
    }
    ~ServerSession() {
        if (m_session != nullptr) vzlibSessionRelease(m_session);
    }
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    vzlibSession* get() const { return m_session; }
    int State() const {
        int s = 0;
        vzlibSessionGetState(m_session, &s);
        return s;
    }
    bool TunnelReady() const { return (State() & 2) != 0; }
    // Plain data the client wrote into the tunnel.
    Bytes ReadInner() {
        Bytes b(8192);
        uint32_t n = 0;
        if (vzlibSessionReadInner(m_session, b.data(), uint32_t(b.size()), &n) != vzlibOk) n = 0;
        b.resize(n);
        return b;
    }
    bool WriteInner(const Bytes& b) {
        return vzlibSessionWriteInner(m_session, b.data(), uint32_t(b.size())) == vzlibOk;
    }

    struct Step {
        bool serverFailed = false;    // the server session refused a packet
        bool serverDone = false;      // the server had nothing more to send
        tessaryEapStatus status = 0;  // the method's status for the last request
    };
    // Rounds of server packet -> method -> response -> server, until the server has nothing
    // to send, the method fails, or stop() says so (asked before each server packet).
    Step Drive(tessaryEapClient& method, const std::function<bool()>& stop = nullptr, uint32_t mtu = 1400) {
        Step r;
        Bytes buf(mtu);
        for (int round = 0; round < 200; ++round) {
            if (stop && stop()) return r;
            uint32_t n = 0;
            if (vzlibSessionBuildPacket(m_session, buf.data(), mtu, &n) != vzlibOk) {
                r.serverFailed = true;
                return r;
            }
            if (n == 0) {
                r.serverDone = true;
                return r;
            }
            r.status = method.ProcessRequest(buf.data(), n);
            if (r.status != 0) return r;
            uint32_t out = 0;
            r.status = method.GetResponse(buf.data(), mtu, &out);
            if (r.status != 0) return r;
            if (out == 0) continue;
            if (vzlibSessionProcessPacket(m_session, buf.data(), out) != vzlibOk) {
                r.serverFailed = true;
                return r;
            }
        }
        return r;
    }
    // The key the server exports under the label.
    Bytes ExportKey(const char* label, uint32_t n = 64) {
        Bytes k(n);
        EXPECT_EQ(vzlibSessionExportKey(m_session, label, k.data(), n), vzlibOk);
        return k;
    }
    Bytes Prf(const char* label, uint32_t n) {
        Bytes k(n);
        EXPECT_EQ(vzlibSessionPrf(m_session, label, k.data(), n), vzlibOk);
        return k;
    }

  private:
    vzlibSession* m_session = nullptr;
};

// Judges a server chain with the certificate library's chain engine, as the toolkit does:
// the test CA is the one root (a root/ store in a temporary working directory), the first
// certificate is the end certificate, the rest are intermediates; trust word 0 accepts
// (verdict 0), anything else is untrusted (verdict 6).
class ChainVerifier {
  public:
    ChainVerifier() : m_root("chain", {"my", "ca", "root"}) {
        const Bytes ca = vexa_test::test_pki().ca.cert_der();
        std::string hex;
        static const char* d = "0123456789abcdef";
        for (byte b : Sha1Of(ca)) hex += std::string{d[b >> 4], d[b & 15]};
        vexa_test::write_bytes(m_root.dir + "/root/" + hex + ".cer", ca);
        char buf[4096];
        m_old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(m_root.dir.c_str()), 0);
        dcfCreateInstance(&m_lib);
        pincUnicodeString location(static_cast<const OLECHAR*>(u"Current User"));
        EXPECT_EQ(m_lib->CreateCertChainEngine(location, &m_engine), VZ_CERT_S_OK);
    }
    ~ChainVerifier() { EXPECT_EQ(chdir(m_old.c_str()), 0); }
    ChainVerifier(const ChainVerifier&) = delete;
    ChainVerifier& operator=(const ChainVerifier&) = delete;

    int32_t operator()(const vzlibCertBlob* chain, uint32_t count) {
        if (count == 0) return 6;
        dcfComClient<IVzCertChainValidation> v;
        if (m_engine->CreateValidation(&v) != VZ_CERT_S_OK) return 6;
        int16_t ok = 0;
        v->SetEndCert(chain[0].data, chain[0].length, &ok);
        for (uint32_t i = 1; i < count; ++i) v->AddCert(chain[i].data, chain[i].length, &ok);
        dcfComClient<IVzCertChain> built;
        if (v->CreateChain(VZ_CERT_USAGE_SERVER, &built) != VZ_CERT_S_OK) return 6;
        VZ_CERT_TRUST trust = 0xFFFF;
        if (built->get_Trust(&trust) != VZ_CERT_S_OK) return 6;
        ++judged;
        return trust == 0 ? 0 : 6;
    }
    int judged = 0;

  private:
    vexa_test::TempRoot m_root;
    std::string m_old;
    dcfComPtr<CComObject<CVzCertLib>> m_lib;
    dcfComClient<IVzCertChainEngine> m_engine;
};

// The library started for the test's life.
struct Library {
    Library() { EXPECT_EQ(vzlibInitialize(), vzlibOk); }
    ~Library() { vzlibCleanup(); }
};

// A station: the host, the client information and an identity with the crypto identities.
struct Station {
    Library library;
    StationCrypto crypto;
    eaptest::TestObserver host;
    tessaryClientInfo info{&host};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();

    explicit Station(bool withCertificate = true) {
        identity->SetUserName("station");
        identity->SetPassword(tessarySuppIdentity::kPassword, "station pw");
        if (withCertificate) crypto.Install(*identity);
        crypto.InstallPlain(*identity);
        info.SetIdentity(identity);
        info.LoadCredentials();
        // By default the host signs with the client key.
        host.hostSigner = [](int32_t, const byte* d, uint32_t n, byte* out, uint32_t cap) {
            return SignDigest(vexa_test::test_pki().client.key.get(), d, n, out, cap);
        };
    }
    ~Station() {
        info.SetIdentity(nullptr);
        identity->Release();
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
};

}  // namespace tlstest
