// EAP-FAST against hostapd's EAP server: anonymous provisioning (the DH handshake, inner
// EAP-MSCHAPv2 with the key block's challenges, the Intermediate-Result and Crypto-Binding
// answered, the PAC acknowledged and stored, then Access-Reject and a restart), and runs
// with that PAC (the short handshake, inner EAP-MSCHAPv2 and inner EAP-GTC, the PAC reported
// good, the master session key equal to the server's MS-MPPE keys); all of it also with both
// sides sending 40-byte fragments.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include "eap_radius_driver.h"
#include "eap_test_util.h"
#include "tls_method_world.h"

namespace {

constexpr int kSmallFragment = 40;

vexa_test::RadiusServerOptions Options(const std::string& dir, bool small) {
    vexa_test::write_test_pki(dir);
    vexa_test::RadiusServerOptions opt;
    opt.tls = vexa_test::RadiusServerTls{
        dir + "/ca.pem",           dir + "/server.pem", dir + "/server.key", "", dir + "/dh2048.pem", 0,
        small ? kSmallFragment : 0};
    opt.users = {{"fastuser", "", {"FAST"}}, {"fastuser", "fast pw", {"MSCHAPV2", "GTC"}, true}};
    opt.extra_config =
        "pac_opaque_encr_key=000102030405060708090a0b0c0d0e0f\n"
        "eap_fast_a_id=101112131415161718191a1b1c1d1e1f\n"
        "eap_fast_a_id_info=vexa test authority\n"
        "eap_fast_prov=3\n";
    return opt;
}

eaptest::EapRunResult RunFast(vexa_test::RadiusServer& server, int32_t innerType,
                              const std::vector<byte>& pac, tlstest::StationCrypto& crypto,
                              eaptest::TestObserver* seen, bool small) {
    eaptest::EapRadiusDriver driver(server.port(), server.secret());
    if (small) driver.mtu = kSmallFragment;
    driver.Configure("fastuser", "fast pw", {43});
    driver.Identity().SetEapTypes(tessarySuppIdentity::kFastTypes, &innerType, 1);
    driver.Identity().FastTypes().m_bPasswordFlag = true;
    crypto.InstallPlain(driver.Identity());
    driver.host.pac = pac;
    eaptest::EapRunResult r = driver.Run(small ? 1000 : 64);
    *seen = driver.host;
    if (small) {
        EXPECT_EQ(eaptest::CountTunnelMessages(r.responses, 43).whole, 0u) << "from the client";
        EXPECT_EQ(eaptest::CountTunnelMessages(r.requests, 43).whole, 0u) << "from the server";
    }
    return r;
}

class EapFast : public ::testing::TestWithParam<bool> {};

TEST_P(EapFast, ProvisioningThenPacRuns) {
    const bool small = GetParam();
    vexa_test::TempRoot files{"eapfast"};
    vexa_test::RadiusServer server(vexa_test::RadiusServerKind::kHostapd, Options(files.dir, small));
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    tlstest::Library library;
    tlstest::StationCrypto crypto;

    eaptest::TestObserver host;
    const eaptest::EapRunResult prov = RunFast(server, 26, {}, crypto, &host, small);
    ASSERT_TRUE(prov.completed) << prov.error << std::hex << " 0x" << prov.status
                                << "\nserver log: " << server.log_path();
    EXPECT_EQ(prov.verdict, tisim::RadiusCode::kReject) << "provisioning ends with a reject";
    EXPECT_EQ(prov.finalEapCode, RAD_EAP_CODE_FAILURE);
    EXPECT_TRUE(prov.restartAfterFailure);
    EXPECT_EQ(prov.methodName, "EAP-FAST/v1 [EAP-MS-CHAP-V2]");
    EXPECT_EQ(host.Count("ReportPacResult"), 0u);
    ASSERT_EQ(host.Count("StorePac"), 1u) << "server log: " << server.log_path();
    const std::vector<byte> pac = host.Last("StorePac")->bytes;
    ASSERT_GE(pac.size(), 4u);
    EXPECT_EQ(pac[1], 0x0B) << "a whole PAC TLV";

    const struct {
        int32_t innerType;
        const char* name;
    } runs[] = {{26, "EAP-FAST/v1 [EAP-MS-CHAP-V2]"}, {6, "EAP-FAST/v1 [EAP-GTC-FAST]"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const eaptest::EapRunResult r = RunFast(server, run.innerType, pac, crypto, &host, small);
        ASSERT_TRUE(r.completed) << r.error << std::hex << " 0x" << r.status
                                 << "\nserver log: " << server.log_path();
        EXPECT_EQ(r.verdict, tisim::RadiusCode::kAccept) << "server log: " << server.log_path();
        EXPECT_EQ(r.status, 0x1000u) << std::hex << r.status;
        EXPECT_FALSE(r.restartAfterFailure);
        EXPECT_EQ(r.methodName, run.name);
        ASSERT_TRUE(r.haveMsk);
        EXPECT_EQ(r.recvKey.size() + r.sendKey.size(), 64u);
        EXPECT_TRUE(r.mskMatchesMppe) << "MSK " << eaptest::ToHex(r.msk, 64);
        ASSERT_GE(host.Count("ReportPacResult"), 1u);
        EXPECT_EQ(host.Last("ReportPacResult")->bytes, pac);
    }
}

INSTANTIATE_TEST_SUITE_P(Fragments, EapFast, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "small" : "default"; });

}  // namespace

#endif  // VEXA_SERVER_TESTS
