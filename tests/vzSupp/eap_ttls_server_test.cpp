// EAP-TTLS against hostapd's EAP server and FreeRADIUS, through the RADIUS driver: every
// inner authentication the servers speak, with the master session key ("ttls keying
// material") against the servers' MS-MPPE keys, and a wrong password; each also with both
// sides sending small fragments.
#include <gtest/gtest.h>

#include <tuple>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include "eap_radius_driver.h"
#include "eap_test_util.h"
#include "tls_method_world.h"

namespace {

using vexa_test::RadiusServerKind;

struct TtlsCase {
    const char* what;
    int32_t innerProtocol;
    std::vector<int32_t> innerTypes;  // inner EAP only
    const char* password;
    bool accepted;
    const char* name;  // the method name at the end (accepted runs)
    // Rejected runs: the status with hostapd and with FreeRADIUS; 0 when the inner client had
    // finished its part (PAP, EAP-MD5) and only the server's EAP-Failure tells.
    tessaryEapStatus hostapdStatus = 0, freeradiusStatus = 0;
};

// The server, and whether both sides send small fragments: 40 bytes, FreeRADIUS its least
// (fragment_size 120, 90 bytes of TLS data).
using TtlsParam = std::tuple<RadiusServerKind, bool>;
class EapTtls : public ::testing::TestWithParam<TtlsParam> {
  protected:
    RadiusServerKind Kind() const { return std::get<0>(GetParam()); }
    bool Small() const { return std::get<1>(GetParam()); }
    int ServerFragment() const {
        if (!Small()) return 0;
        return Kind() == RadiusServerKind::kHostapd ? 40 : 120;
    }
};
constexpr uint32_t kSmallMtu = 40;

TEST_P(EapTtls, InnerAuthentications) {
    vexa_test::TempRoot files{"eapttls"};
    vexa_test::write_test_pki(files.dir);
    vexa_test::RadiusServerOptions opt;
    opt.tls = vexa_test::RadiusServerTls{files.dir + "/ca.pem",     files.dir + "/server.pem",
                                         files.dir + "/server.key", "",
                                         files.dir + "/dh2048.pem", 0,
                                         ServerFragment()};
    opt.users = {{"ttls user", "ttls pw", {"TTLS"}},
                 {"ttls user",
                  "ttls pw",
                  {"TTLS-PAP", "TTLS-CHAP", "TTLS-MSCHAP", "TTLS-MSCHAPV2", "MD5", "GTC", "MSCHAPV2"},
                  true}};
    vexa_test::RadiusServer server(Kind(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    const TtlsCase cases[] = {
        {"PAP", 1, {}, "ttls pw", true, "EAP-TTLS [PAP]"},
        {"CHAP", 2, {}, "ttls pw", true, "EAP-TTLS [CHAP]"},
        {"MS-CHAP", 3, {}, "ttls pw", true, "EAP-TTLS [MS-CHAP]"},
        {"MS-CHAP-V2", 4, {}, "ttls pw", true, "EAP-TTLS [MS-CHAP-V2]"},
        {"inner EAP-MD5", 6, {4}, "ttls pw", true, "EAP-TTLS [EAP-MD5Challenge]"},
        {"inner EAP-GTC", 6, {6}, "ttls pw", true, "EAP-TTLS [EAP-TokenCard]"},
        {"inner EAP-MSCHAPv2", 6, {26}, "ttls pw", true, "EAP-TTLS [EAP-MS-CHAP-V2]"},
        {"PAP, wrong password", 1, {}, "wrong", false, nullptr},
        // hostapd's MS-CHAP-Error carries "Failed" instead of the E=... text: a parse failure
        // of the inner client; FreeRADIUS rejects without an error AVP.
        {"MS-CHAP-V2, wrong password", 4, {}, "wrong", false, nullptr, 0x06005000, 0x06004000},
        {"inner EAP-MD5, wrong password", 6, {4}, "wrong", false, nullptr},
    };
    tlstest::Library library;
    for (const TtlsCase& c : cases) {
        SCOPED_TRACE(c.what);
        eaptest::EapRadiusDriver driver(server.port(), server.secret());
        if (Small()) driver.mtu = kSmallMtu;
        driver.Configure("ttls user", c.password, {21});
        driver.Identity().SetTtlsInnerAuthentication(c.innerProtocol);
        if (!c.innerTypes.empty())
            driver.Identity().SetEapTypes(tessarySuppIdentity::kTtlsTypes, c.innerTypes.data(),
                                          uint32_t(c.innerTypes.size()));
        driver.Identity().SetEapTypeFlag(tessarySuppIdentity::kTtlsTypes, true);
        tlstest::StationCrypto crypto;
        crypto.InstallPlain(driver.Identity());
        const eaptest::EapRunResult r = driver.Run(Small() ? 1000 : 64);
        ASSERT_TRUE(r.completed || r.sequencerEnded) << r.error << "\nserver log: " << server.log_path();
        if (Small()) {
            EXPECT_EQ(eaptest::CountTunnelMessages(r.responses, 21).whole, 0u) << "from the client";
            // FreeRADIUS sends up to 90 bytes of TLS data in one fragment.
            if (Kind() == RadiusServerKind::kHostapd) {
                EXPECT_EQ(eaptest::CountTunnelMessages(r.requests, 21).whole, 0u) << "from the server";
            }
        }
        if (c.accepted) {
            EXPECT_EQ(r.verdict, tisim::RadiusCode::kAccept) << "server log: " << server.log_path();
            EXPECT_EQ(r.status, 0x1000u) << std::hex << r.status;
            EXPECT_TRUE(r.mskMatchesMppe);
            EXPECT_EQ(r.methodName, c.name);
        } else {
            EXPECT_NE(r.verdict, tisim::RadiusCode::kAccept);
            const tessaryEapStatus expected =
                Kind() == RadiusServerKind::kHostapd ? c.hostapdStatus : c.freeradiusStatus;
            if (expected != 0)
                EXPECT_EQ(r.status, expected) << std::hex << r.status;
            else
                EXPECT_EQ(r.finalEapCode, RAD_EAP_CODE_FAILURE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EapTtls,
                         ::testing::Combine(::testing::Values(RadiusServerKind::kHostapd,
                                                              RadiusServerKind::kFreeRadius),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_small_fragments" : "");
                         });

}  // namespace

#endif  // VEXA_SERVER_TESTS
