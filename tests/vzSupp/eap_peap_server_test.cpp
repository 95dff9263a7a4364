// PEAP against hostapd's EAP server (version 0 and version 1) and FreeRADIUS (version 0
// only), through the RADIUS driver: inner EAP-MSCHAPv2 and EAP-GTC, the master session key
// against the servers' MS-MPPE keys, a wrong inner password, and a resumed session; each
// also with both sides cutting every TLS message, inner ones included, into small fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include "eap_radius_driver.h"
#include "eap_test_util.h"
#include "tls_method_world.h"

namespace {

using vexa_test::RadiusServerKind;

// Small fragments. hostapd and the client: 40 bytes, below the smallest tunnel message (the
// 11-byte Result TLV makes a 37-byte record), so every message of both sides is split.
// FreeRADIUS cuts no fragment below 90 bytes of TLS data (fragment_size 120), and it cannot
// take an inner method's message in fragments of version 0: it builds the inner header of an
// answer with the identifier of the outer packet that completed it, and misses the inner
// method's session when fragments moved that identifier on, whichever side sent them. Opposite
// FreeRADIUS only the handshake goes in fragments (the client's at 150 bytes, which keeps its
// inner answers whole: TLS 1.0 puts an empty record before each).
struct Fragments {
    int server;
    uint32_t client;
};
Fragments SmallFragments(RadiusServerKind kind) {
    return kind == RadiusServerKind::kHostapd ? Fragments{40, 40} : Fragments{120, 150};
}

struct PeapCase {
    const char* what;
    const char* user;  // hostapd: "peap0" is held to version 0, "peap1" to version 1
    int32_t innerType;
    const char* password;
    bool accepted;
    const char* name;
};

// The server, and whether both sides cut every TLS message into small fragments.
using PeapParam = std::tuple<RadiusServerKind, bool>;
class EapPeap : public ::testing::TestWithParam<PeapParam> {
  protected:
    RadiusServerKind Kind() const { return std::get<0>(GetParam()); }
    bool Small() const { return std::get<1>(GetParam()); }
};

vexa_test::RadiusServerOptions Options(RadiusServerKind kind, const std::string& dir, int lifetime,
                                       bool small) {
    vexa_test::write_test_pki(dir);
    vexa_test::RadiusServerOptions opt;
    opt.tls = vexa_test::RadiusServerTls{dir + "/ca.pem",
                                         dir + "/server.pem",
                                         dir + "/server.key",
                                         "",
                                         dir + "/dh2048.pem",
                                         lifetime,
                                         small ? SmallFragments(kind).server : 0};
    for (const char* user : {"peap0", "peap1"})
        opt.users.push_back({user, "peap pw", {"MSCHAPV2", "GTC"}, true});
    // hostapd's phase-1 lines hold each user to one version.
    if (kind == RadiusServerKind::kHostapd)
        opt.extra_users = "\"peap0\" PEAP [ver=0]\n\"peap1\" PEAP [ver=1]\n";
    return opt;
}

eaptest::EapRunResult RunPeap(vexa_test::RadiusServer& server, const PeapCase& c,
                              tlstest::StationCrypto& crypto, bool small, bool keep = false) {
    eaptest::EapRadiusDriver driver(server.port(), server.secret());
    if (small) driver.mtu = SmallFragments(server.kind()).client;
    driver.Configure(c.user, c.password, {25});
    const int32_t inner[] = {c.innerType};
    driver.Identity().SetEapTypes(tessarySuppIdentity::kPeapTypes, inner, 1);
    crypto.InstallPlain(driver.Identity());
    driver.keepSession = keep;
    driver.Info().SetResumptionLifetime(keep ? 300 : 0);
    return driver.Run(small ? 1000 : 64);
}

// With small fragments both sides sent fragments; with hostapd every tunnel message of both
// went in several packets.
void ExpectSmallFragments(const eaptest::EapRunResult& r, RadiusServerKind kind) {
    auto fragmented = [](const std::vector<std::vector<byte>>& packets) {
        return std::any_of(packets.begin(), packets.end(),
                           [](const auto& p) { return p.size() > 5 && p[4] == 25 && (p[5] & 0x40); });
    };
    EXPECT_TRUE(fragmented(r.requests)) << "from the server";
    EXPECT_TRUE(fragmented(r.responses)) << "from the client";
    if (kind != RadiusServerKind::kHostapd) return;
    const eaptest::TunnelMessages client = eaptest::CountTunnelMessages(r.responses, 25);
    const eaptest::TunnelMessages server = eaptest::CountTunnelMessages(r.requests, 25);
    EXPECT_EQ(client.whole, 0u) << "from the client";
    EXPECT_GT(client.split, 0u) << "from the client";
    EXPECT_EQ(server.whole, 0u) << "from the server";
    EXPECT_GT(server.split, 0u) << "from the server";
}

TEST_P(EapPeap, InnerMethods) {
    vexa_test::TempRoot files{"eappeap"};
    vexa_test::RadiusServer server(Kind(), Options(Kind(), files.dir, 0, Small()));
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    const bool hostapd = Kind() == RadiusServerKind::kHostapd;

    std::vector<PeapCase> cases = {
        {"v0, MSCHAPv2", "peap0", 26, "peap pw", true, "EAP-PEAP/v0 [EAP-MS-CHAP-V2]"},
        {"v0, GTC", "peap0", 6, "peap pw", true, "EAP-PEAP/v0 [EAP-TokenCard]"},
        {"v0, wrong MSCHAPv2 password", "peap0", 26, "wrong", false, nullptr},
    };
    if (hostapd) {
        cases.push_back({"v1, MSCHAPv2", "peap1", 26, "peap pw", true, "EAP-PEAP/v1 [EAP-MS-CHAP-V2]"});
        cases.push_back({"v1, GTC", "peap1", 6, "peap pw", true, "EAP-PEAP/v1 [EAP-TokenCard]"});
    } else {
        // FreeRADIUS speaks version 0 only: the range 0-1 negotiates 0.
        cases.push_back({"v0 from FreeRADIUS", "peap1", 26, "peap pw", true, "EAP-PEAP/v0 [EAP-MS-CHAP-V2]"});
    }
    tlstest::Library library;
    tlstest::StationCrypto crypto;
    for (const PeapCase& c : cases) {
        SCOPED_TRACE(c.what);
        const eaptest::EapRunResult r = RunPeap(server, c, crypto, Small());
        ASSERT_TRUE(r.completed || r.sequencerEnded) << r.error << "\nserver log: " << server.log_path();
        if (Small()) ExpectSmallFragments(r, Kind());
        if (c.accepted) {
            EXPECT_EQ(r.verdict, tisim::RadiusCode::kAccept) << "server log: " << server.log_path();
            EXPECT_EQ(r.status, 0x1000u) << std::hex << r.status;
            EXPECT_TRUE(r.mskMatchesMppe);
            EXPECT_EQ(r.methodName, c.name);
        } else {
            EXPECT_NE(r.verdict, tisim::RadiusCode::kAccept);
            // FreeRADIUS: the inner MSCHAPv2's reject (E=691). hostapd ends the tunnel after the
            // inner failure with its own EAP-Failure; the status says only "not authenticated".
            if (hostapd)
                EXPECT_NE(tessaryEapStatusClass(r.status), TESSARY_EAP_SUCCESS) << std::hex << r.status;
            else
                EXPECT_EQ(r.status, 0x0A00A000u) << std::hex << r.status;
        }
    }
}

TEST_P(EapPeap, ResumedSession) {
    vexa_test::TempRoot files{"eappeap"};
    vexa_test::RadiusServer server(Kind(), Options(Kind(), files.dir, 300, Small()));
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    tlstest::Library library;
    tlstest::StationCrypto crypto;
    const PeapCase c{"v0", "peap0", 26, "peap pw", true, nullptr};
    const eaptest::EapRunResult full = RunPeap(server, c, crypto, Small(), true);
    ASSERT_EQ(full.verdict, tisim::RadiusCode::kAccept)
        << full.error << std::hex << " 0x" << full.status << "\nserver log: " << server.log_path();
    // The same crypto identity keeps the session for the next run, within the lifetime.
    const eaptest::EapRunResult resumed = RunPeap(server, c, crypto, Small(), true);
    ASSERT_EQ(resumed.verdict, tisim::RadiusCode::kAccept) << "server log: " << server.log_path();
    EXPECT_TRUE(resumed.mskMatchesMppe);
    if (Small()) {
        ExpectSmallFragments(full, Kind());
        // FreeRADIUS's short handshake leaves the client nothing that needs fragments.
        if (Kind() == RadiusServerKind::kHostapd) ExpectSmallFragments(resumed, Kind());
    }
    // Either the server skipped the inner method, or it ran one again.
    EXPECT_TRUE(resumed.methodName == "EAP-PEAP/v0 [Resumed Session]" ||
                resumed.methodName == "EAP-PEAP/v0 [Resumed, EAP-MS-CHAP-V2]")
        << resumed.methodName;
}

INSTANTIATE_TEST_SUITE_P(Servers, EapPeap,
                         ::testing::Combine(::testing::Values(RadiusServerKind::kHostapd,
                                                              RadiusServerKind::kFreeRadius),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_small_fragments" : "");
                         });

}  // namespace

#endif  // VEXA_SERVER_TESTS
