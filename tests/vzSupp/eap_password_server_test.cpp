// EAP-MD5 and EAP-GTC as the outer method against hostapd's EAP server and FreeRADIUS,
// through the RADIUS driver: right and wrong passwords, the Nak that reaches GTC, the
// host's token answer, and no master session key from either method.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include <algorithm>

#include "eap_radius_driver.h"
#include "eap_test_util.h"

namespace {

using vexa_test::RadiusServerKind;

struct PasswordCase {
    const char* what;
    std::vector<int32_t> types;
    const char* password;     // the identity's password
    bool passwordFlag;        // of the outer list: GTC answers with the stored password
    const char* tokenAnswer;  // what the host types for a GTC prompt; NULL refuses
    tisim::RadiusCode verdict;
    bool nakProposing6;  // the server proposed something else first
};

class PasswordMethods : public ::testing::TestWithParam<RadiusServerKind> {};

bool SentNakFor6(const eaptest::EapRunResult& r) {
    const std::vector<byte> tail = {RAD_EAP_TYPE_NAK, RAD_EAP_TYPE_GTC};
    return std::any_of(r.responses.begin(), r.responses.end(), [&](const std::vector<byte>& p) {
        return p.size() == 6 && p[0] == RAD_EAP_CODE_RESPONSE && p[4] == tail[0] && p[5] == tail[1];
    });
}

TEST_P(PasswordMethods, AgainstTheServer) {
    vexa_test::RadiusServerOptions opt;
    // hostapd offers MD5 first, so a GTC-only peer answers it with a Nak; FreeRADIUS
    // proposes its default method, MD5, in every case.
    opt.users = {{"alice", "correct horse", {"MD5", "GTC"}}};
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    const PasswordCase cases[] = {
        {"MD5, right password", {4}, "correct horse", false, nullptr, tisim::RadiusCode::kAccept, false},
        {"MD5, wrong password", {4}, "correct horsf", false, nullptr, tisim::RadiusCode::kReject, false},
        {"GTC alone, stored password", {6}, "correct horse", true, nullptr, tisim::RadiusCode::kAccept, true},
        {"GTC alone, wrong stored password", {6}, "wrong", true, nullptr, tisim::RadiusCode::kReject, true},
        {"GTC, the host types the answer",
         {6},
         "ignored",
         false,
         "correct horse",
         tisim::RadiusCode::kAccept,
         true},
        // The list's order is only for Naks: a proposed type that is allowed is taken.
        {"GTC and MD5 allowed: MD5 as proposed",
         {6, 4},
         "correct horse",
         true,
         nullptr,
         tisim::RadiusCode::kAccept,
         false},
    };
    for (const PasswordCase& c : cases) {
        eaptest::EapRadiusDriver driver(server.port(), server.secret());
        driver.Configure("alice", c.password, c.types);
        driver.Identity().SetEapTypeFlag(tessarySuppIdentity::kOuterTypes, c.passwordFlag);
        if (c.tokenAnswer != nullptr) {
            driver.host.tokenAnswer = true;
            driver.host.token = eaptest::Text(c.tokenAnswer);
        }
        const eaptest::EapRunResult r = driver.Run();
        ASSERT_TRUE(r.completed) << c.what << ": " << r.error << "\nserver log: " << server.log_path();
        EXPECT_EQ(r.verdict, c.verdict) << c.what;
        EXPECT_EQ(r.finalEapCode, c.verdict == tisim::RadiusCode::kAccept ? 3 : 4) << c.what;
        if (c.verdict == tisim::RadiusCode::kAccept) {
            EXPECT_EQ(r.status, 0x1000u) << c.what;
        }
        EXPECT_EQ(SentNakFor6(r), c.nakProposing6) << c.what;
        EXPECT_FALSE(r.haveMsk) << c.what << ": password methods yield no master session key";
        EXPECT_TRUE(r.recvKey.empty() && r.sendKey.empty()) << c.what;
        if (c.tokenAnswer != nullptr) {
            EXPECT_EQ(driver.host.Count("QueryTokenResponse"), 1u) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PasswordMethods,
                         ::testing::Values(RadiusServerKind::kHostapd, RadiusServerKind::kFreeRadius),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(info.param));
                         });

}  // namespace

#endif  // VEXA_SERVER_TESTS
