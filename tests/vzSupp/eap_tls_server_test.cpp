// EAP-TLS (TLS 1.0) as the outer method against hostapd's EAP server and FreeRADIUS, through
// the RADIUS driver: the client certificate of the test PKI, the server chain judged by the
// certificate library's chain engine, the master session key against the servers' MS-MPPE
// keys, and resumption with session caching on in the server.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include "eap_radius_driver.h"
#include "eap_test_util.h"
#include "tls_method_world.h"

namespace {

using vexa_test::RadiusServerKind;

// The test PKI's files in a temporary root, as the servers read them.
struct ServerFiles {
    vexa_test::TempRoot root{"eaptls"};
    vexa_test::RadiusServerTls tls;
    explicit ServerFiles(int lifetime) {
        vexa_test::write_test_pki(root.dir);
        tls.ca_cert = root.dir + "/ca.pem";
        tls.server_cert = root.dir + "/server.pem";
        tls.server_key = root.dir + "/server.key";
        tls.dh_file = root.dir + "/dh2048.pem";
        tls.session_lifetime = lifetime;
    }
};

// One station whose runs share the crypto identity (and with it the cached TLS session).
struct TlsStation {
    tlstest::Library library;
    tlstest::StationCrypto crypto;
    tlstest::ChainVerifier chain;
    eaptest::EapRadiusDriver driver;

    TlsStation(const vexa_test::RadiusServer& server) : driver(server.port(), server.secret()) {
        driver.Configure("station", nullptr, {13});
        crypto.Install(driver.Identity());
        driver.host.hostSigner = [](int32_t, const byte* d, uint32_t n, byte* out, uint32_t cap) {
            return tlstest::SignDigest(vexa_test::test_pki().client.key.get(), d, n, out, cap);
        };
        driver.host.verifier = [this](const vzlibCertBlob* c, uint32_t n) { return chain(c, n); };
        driver.keepSession = true;
    }
};

class EapTls : public ::testing::TestWithParam<RadiusServerKind> {};

void ExpectAccepted(const eaptest::EapRunResult& r, const vexa_test::RadiusServer& server, const char* what) {
    ASSERT_TRUE(r.completed) << what << ": " << r.error << "\nserver log: " << server.log_path();
    EXPECT_EQ(r.verdict, tisim::RadiusCode::kAccept) << what << "\nserver log: " << server.log_path();
    EXPECT_EQ(r.status, 0x1000u) << what << std::hex << " 0x" << r.status;
    ASSERT_TRUE(r.haveMsk) << what;
    EXPECT_EQ(r.recvKey.size() + r.sendKey.size(), 64u) << what;
    EXPECT_TRUE(r.mskMatchesMppe) << what;
}

TEST_P(EapTls, AuthenticatesAndResumes) {
    ServerFiles files(300);
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"station", "", {"TLS"}}};
    opt.tls = files.tls;
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    TlsStation s(server);
    s.driver.Info().SetResumptionLifetime(300);
    const eaptest::EapRunResult full = s.driver.Run();
    ExpectAccepted(full, server, "full handshake");
    EXPECT_EQ(full.methodName, "EAP-TLS");
    EXPECT_EQ(s.chain.judged, 1);
    EXPECT_EQ(s.driver.host.Count("PrivateKeyOperation"), 1u);

    const eaptest::EapRunResult resumed = s.driver.Run();
    ExpectAccepted(resumed, server, "resumed handshake");
    EXPECT_EQ(resumed.methodName, "EAP-TLS (resumed)");
    EXPECT_EQ(s.driver.host.Count("PrivateKeyOperation"), 1u);
    EXPECT_NE(std::vector<byte>(full.msk, full.msk + 64), std::vector<byte>(resumed.msk, resumed.msk + 64));

    // A run that ends without keeping forgets the session: the next one is full.
    s.driver.keepSession = false;
    ExpectAccepted(s.driver.Run(), server, "resumed, not kept");
    s.driver.keepSession = true;
    const eaptest::EapRunResult again = s.driver.Run();
    ExpectAccepted(again, server, "after forgetting");
    EXPECT_EQ(again.methodName, "EAP-TLS");
    EXPECT_EQ(s.driver.host.Count("PrivateKeyOperation"), 2u);
}

TEST_P(EapTls, CertificateLibrarySignsWhenTheHostDeclines) {
    ServerFiles files(0);
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"station", "", {"TLS"}}};
    opt.tls = files.tls;
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    TlsStation s(server);
    s.driver.host.hostSigner = nullptr;
    s.driver.host.keyPasswordAnswer = true;
    s.driver.host.keyPassword = tlstest::StationCrypto::kKeyPassword;
    const eaptest::EapRunResult r = s.driver.Run();
    ExpectAccepted(r, server, "signed by the stored key");
    EXPECT_EQ(s.driver.host.Count("QueryKeyPassword"), 1u);
}

TEST_P(EapTls, UntrustedServerChainIsRefused) {
    ServerFiles files(0);
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"station", "", {"TLS"}}};
    opt.tls = files.tls;
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    TlsStation s(server);
    s.driver.host.verifier = nullptr;
    s.driver.host.verdict = 6;
    const eaptest::EapRunResult r = s.driver.Run();
    EXPECT_NE(r.verdict, tisim::RadiusCode::kAccept);
    EXPECT_EQ(r.status & 0xFFFFFF00u, 0x0200B200u) << std::hex << r.status;
    EXPECT_EQ(s.driver.host.Count("PrivateKeyOperation"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, EapTls,
                         ::testing::Values(RadiusServerKind::kHostapd, RadiusServerKind::kFreeRadius),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(info.param));
                         });

}  // namespace

#endif  // VEXA_SERVER_TESTS
