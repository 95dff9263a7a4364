// The handset end to end, as processes in one WLAN_ROOT: hostapd's EAP/RADIUS server, the
// simulated radio relaying its 802.1X APs to it, keysmith and cellard, and this process as the
// client that sets a profile and waits for the events. A connection counts when cellard says
// Connected and the keys keysmith installed through the driver are the ones the radio's AP
// computed.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "keysmith_world.h"
#include "sim_control.h"
#include "temp_root.h"
#include "wlan_ipc.h"

namespace {

using std::chrono::seconds;
using vexa_test::KeysmithWorld;
using vexa_test::KeysmithWorldOptions;

// The built-in air's secured networks and their APs.
constexpr char kVoice[] = "vexa-voice";  // WPA2-PSK
constexpr char kVoiceAp[] = "02:00:00:a1:00:03";
constexpr char kVoicePassPhrase[] = "vexa voice pass";
constexpr char kCorp[] = "vexa-corp";  // WPA2 with 802.1X
constexpr char kCorpAp[] = "02:00:00:a1:00:04";
constexpr char kCorpAp2[] = "02:00:00:a1:00:08";  // weaker: taken when the first one failed

constexpr int kFailAuthentication = 5;  // ConnectionFailString

// hostapd with the users of every 802.1X case below: the outer identity decides the method.
vexa_test::RadiusServerOptions corp_server() {
    vexa_test::RadiusServerOptions o;
    o.extra_users =
        "\"corp-user\" PEAP\n"
        "\"corp-user\" MSCHAPV2 \"corp pw\" [2]\n"
        "\"anonymous\" FAST\n"
        "\"fast-user\" MSCHAPV2,GTC \"fast pw\" [2]\n"
        "* TLS\n";
    o.extra_config =
        "pac_opaque_encr_key=000102030405060708090a0b0c0d0e0f\n"
        "eap_fast_a_id=101112131415161718191a1b1c1d1e1f\n"
        "eap_fast_a_id_info=vexa test authority\n"
        "eap_fast_prov=3\n"
        "pac_key_lifetime=604800\n"
        "pac_key_refresh_time=86400\n";
    return o;
}

KeysmithWorldOptions corp_world() {
    KeysmithWorldOptions o;
    o.radius = corp_server();
    o.pki = true;
    return o;
}

struct ConnectCase {
    const char* what;
    wlan_profile_t profile;
    const char* bssid;
    std::vector<std::string> secrets;  // what no log may show
};

// An open network needs nothing of the supplicant: keysmith takes the configuration and the
// link comes up on the driver's events alone, with no key installed.
TEST(KeysmithEndToEnd, AnOpenNetworkConnectsWithoutKeys) {
    KeysmithWorld world;
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    ASSERT_EQ(world.set_profile(vexa_test::world_profile("vexa-open", WLAN_SECURITY_OPEN)), 0);
    ASSERT_TRUE(world.wait_connected(seconds(20))) << world.log_tails();
    const nlohmann::json keys = world.keys();
    EXPECT_TRUE(keys.at("keys").empty()) << keys.dump();
}

TEST(KeysmithEndToEnd, SecuredNetworksConnectWithTheApsKeys) {
    const std::string key_password = KeysmithWorldOptions().client_key_password;
    const ConnectCase cases[] = {
        {"WPA2-PSK", vexa_test::psk_profile(kVoice, kVoicePassPhrase), kVoiceAp, {kVoicePassPhrase}},
        {"PEAP, inner EAP-MSCHAPv2",
         vexa_test::password_profile(kCorp, WLAN_SECURITY_PEAP, "corp-user", "corp pw"),
         kCorpAp,
         {"corp pw"}},
        {"EAP-TLS",
         vexa_test::tls_profile(kCorp, "handset", "my/client.cer", "my/client.pfx", key_password),
         kCorpAp,
         {key_password}},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeysmithWorld world(corp_world());
        std::string err;
        ASSERT_TRUE(world.start(&err)) << err;
        ASSERT_EQ(world.set_profile(c.profile), 0);
        const auto connected = world.wait_connected(seconds(20));
        ASSERT_TRUE(connected) << world.log_tails();
        EXPECT_EQ(world.keys_agree(c.bssid), "");
        for (const vexa_test::WorldEvent& e : world.events())
            EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << e.text();
        EXPECT_EQ(world.secrets_in_logs(c.secrets), "");
    }
}

wlan_profile_t checked_peap() {
    wlan_profile_t p = vexa_test::password_profile(kCorp, WLAN_SECURITY_PEAP, "corp-user", "corp pw");
    p.checkPeapServerCert = 1;
    return p;
}

// keysmith trusts a server only through its root/ store: with the CA gone from it, EAP-TLS and
// a PEAP profile that checks the server's certificate fail authentication and install no key.
TEST(KeysmithEndToEnd, AServerOutsideTheRootStoreIsRefused) {
    const std::string key_password = KeysmithWorldOptions().client_key_password;
    const ConnectCase cases[] = {
        {"EAP-TLS",
         vexa_test::tls_profile(kCorp, "handset", "my/client.cer", "my/client.pfx", key_password),
         kCorpAp,
         {}},
        {"PEAP, server certificate checked", checked_peap(), kCorpAp, {}},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeysmithWorldOptions options = corp_world();
        options.trust_ca = false;
        KeysmithWorld world(options);
        std::string err;
        ASSERT_TRUE(world.start(&err)) << err;
        ASSERT_FALSE(std::filesystem::exists(world.root() / "/root/ca.cer"));
        ASSERT_EQ(world.set_profile(c.profile), 0);
        const auto fail = world.wait_fail(seconds(20));
        ASSERT_TRUE(fail) << world.log_tails();
        EXPECT_EQ(fail->reason, kFailAuthentication) << fail->text();
        for (const vexa_test::WorldEvent& e : world.events())
            EXPECT_FALSE(e.type == WLAN_EVENT_STATE_CHANGED && e.value == 4) << world.events_text();
        EXPECT_TRUE(world.keys().at("keys").empty()) << world.keys().dump();
    }
}

TEST(KeysmithEndToEnd, AWrongPassPhraseFailsAuthentication) {
    KeysmithWorld world;
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    ASSERT_EQ(world.set_profile(vexa_test::psk_profile(kVoice, "not the pass phrase")), 0);
    const auto fail = world.wait_fail(seconds(20));
    ASSERT_TRUE(fail) << world.log_tails();
    EXPECT_EQ(fail->reason, kFailAuthentication) << fail->text();
    EXPECT_EQ(fail->bssid, kVoiceAp);
    for (const vexa_test::WorldEvent& e : world.events())
        EXPECT_FALSE(e.type == WLAN_EVENT_STATE_CHANGED && e.value == 4) << world.events_text();
    const nlohmann::json keys = world.keys();
    EXPECT_TRUE(keys.at("keys").empty()) << keys.dump();
    EXPECT_EQ(world.secrets_in_logs({"not the pass phrase"}), "");
}

// The AP the radio's link is on, "" without a link.
std::string link_bssid(KeysmithWorld& world) {
    const nlohmann::json link = world.sim().state().at("link");
    return link.is_object() ? link.at("bssid").get<std::string>() : "";
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The first connection provisions a PAC anonymously (the server ends that run with a reject,
// as the method's provisioning does) and joins with it on the next run; a new keysmith finds
// the PAC in its file and joins without provisioning again.
TEST(KeysmithEndToEnd, EapFastProvisionsAPacAndUsesItAfterARestart) {
    KeysmithWorld world(corp_world());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    const wlan_profile_t fast =
        vexa_test::password_profile(kCorp, WLAN_SECURITY_EAP_FAST, "fast-user", "fast pw");
    const std::string pacs = world.root() / "/voice/eap-fast-pacs";
    constexpr char kProvisioned[] = "PAC provisioning succeeded";
    constexpr char kPacUsed[] = "Identity from PAC-Opaque";

    // Provisioning ends with a reject, after which the connection manager may take the
    // network's other AP.
    ASSERT_EQ(world.set_profile(fast), 0);
    ASSERT_TRUE(world.wait_connected(seconds(30))) << world.log_tails();
    std::string ap = link_bssid(world);
    EXPECT_TRUE(ap == kCorpAp || ap == kCorpAp2) << ap;
    EXPECT_EQ(world.keys_agree(ap), "");
    struct stat st;
    ASSERT_EQ(stat(pacs.c_str(), &st), 0) << "no PAC stored\n" << world.log_tails();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = vexa_test::slurp(pacs);
    std::string server = world.radius()->log();
    EXPECT_EQ(count(server, kProvisioned), 1u) << world.radius()->log_path();
    const size_t used = count(server, kPacUsed);
    EXPECT_GE(used, 1u) << "the connection after provisioning runs on the PAC";

    ASSERT_TRUE(world.restart_keysmith(&err)) << err;
    const size_t restarted = world.events().size();
    ASSERT_EQ(world.set_profile(fast), 0);
    ASSERT_TRUE(world.wait_connected(seconds(30))) << world.log_tails();
    ap = link_bssid(world);
    EXPECT_TRUE(ap == kCorpAp || ap == kCorpAp2) << ap;
    EXPECT_EQ(world.keys_agree(ap), "");
    server = world.radius()->log();
    EXPECT_EQ(count(server, kProvisioned), 1u) << "provisioned again: " << world.radius()->log_path();
    EXPECT_GT(count(server, kPacUsed), used) << world.radius()->log_path();
    for (size_t i = restarted; i < world.events().size(); ++i)
        EXPECT_NE(world.events()[i].type, WLAN_EVENT_CONNECTION_FAIL) << world.events()[i].text();
    EXPECT_EQ(vexa_test::slurp(pacs).size(), stored.size()) << "still the one PAC";
    EXPECT_EQ(world.secrets_in_logs({"fast pw"}), "");
}

// Files of keysmith's stores that are FIFOs (the PAC file, a certificate of root/) are
// skipped, never waited on: keysmith connects to a WPA2-PSK network and still ends on its
// stop message at once.
TEST(KeysmithEndToEnd, FifosInItsStoresNeitherStopAConnectionNorTheEnd) {
    KeysmithWorld world;
    for (const char* fifo : {"/voice/eap-fast-pacs", "/root/pipe.cer"})
        ASSERT_EQ(::mkfifo((world.root() / fifo).c_str(), 0600), 0) << fifo;
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    ASSERT_EQ(world.set_profile(vexa_test::psk_profile(kVoice, kVoicePassPhrase)), 0);
    ASSERT_TRUE(world.wait_connected(seconds(20))) << world.log_tails();
    EXPECT_EQ(world.keys_agree(kVoiceAp), "");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(world.stop_keysmith(), 0) << world.log_tails();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(2)) << world.log_tails();
    EXPECT_NE(world.keysmith_log().find("'./root/pipe.cer' is not a regular file, skipped"),
              std::string::npos)
        << world.log_tails();
}

}  // namespace

#endif
