// EAP-MSCHAPv2 as the outer method against hostapd's EAP server and FreeRADIUS: the
// authenticator response is proved, the master session key equals the server's MS-MPPE
// keys, and a wrong password ends with a server reject.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include "eap_radius_driver.h"
#include "eap_test_util.h"

namespace {

using vexa_test::RadiusServerKind;

class MsChapV2 : public ::testing::TestWithParam<RadiusServerKind> {};

TEST_P(MsChapV2, AgainstTheServer) {
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"bob", "clientPass", {"MSCHAPV2"}}};
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    struct Case {
        const char* what;
        const char* password;
        tisim::RadiusCode verdict;
        tessaryEapStatus status;
    };
    const Case cases[] = {
        {"right password", "clientPass", tisim::RadiusCode::kAccept, 0x1000},
        {"wrong password", "clientPasS", tisim::RadiusCode::kReject, 0x0A00A000},
    };
    for (const Case& c : cases) {
        eaptest::EapRadiusDriver driver(server.port(), server.secret());
        driver.Configure("bob", c.password, {26});
        const eaptest::EapRunResult r = driver.Run();
        EXPECT_EQ(r.status, c.status) << c.what;
        // A Failure that offers a retry ends the method at once, before the server's verdict.
        if (c.verdict == tisim::RadiusCode::kReject && r.sequencerEnded) continue;
        ASSERT_TRUE(r.completed) << c.what << ": " << r.error << "\nserver log: " << server.log_path();
        EXPECT_EQ(r.verdict, c.verdict) << c.what;
        if (c.verdict != tisim::RadiusCode::kAccept) continue;
        ASSERT_TRUE(r.haveMsk) << c.what;
        EXPECT_EQ(r.recvKey.size(), 16u) << c.what;
        EXPECT_EQ(r.sendKey.size(), 16u) << c.what;
        EXPECT_TRUE(r.mskMatchesMppe) << c.what << ": MSK " << eaptest::ToHex(r.msk, 32) << " recv "
                                      << eaptest::ToHex(r.recvKey.data(), r.recvKey.size()) << " send "
                                      << eaptest::ToHex(r.sendKey.data(), r.sendKey.size());
        EXPECT_EQ(eaptest::ToHex(r.msk + 32, 32), std::string(64, '0')) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MsChapV2,
                         ::testing::Values(RadiusServerKind::kHostapd, RadiusServerKind::kFreeRadius),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(info.param));
                         });

}  // namespace

#endif  // VEXA_SERVER_TESTS
