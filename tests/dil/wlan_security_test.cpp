// Security set-up: the cipher word from an AP's RSN and WPA elements, the privacy check,
// the authentication status a profile's security mode gives, and the settings that reach
// the supplicant channel, in their order, for every security mode.
#include "wlan_security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cellard_dal_security.h"
#include "security_sim.h"
#include "wlan_records.h"

namespace {

using namespace sectest;

// --- Building elements as an AP sends them --------------------------------------------------

Bytes suite(uint32_t selector) {
    // Most significant byte first, the order in which a suite selector stands in an element:
    // 0x000FAC04 becomes 00 0F AC 04. Counts and versions go the other way round, through le16.
    return {uint8_t(selector >> 24), uint8_t(selector >> 16), uint8_t(selector >> 8), uint8_t(selector)};
}
// Least significant byte first: a version of 1 becomes 01 00.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// A suite list is a 16-bit count followed by that many selectors. An empty list still yields its
// two count bytes, 00 00, so whatever follows keeps its place.
Bytes suites(const std::vector<uint32_t>& list) {
    Bytes b = le16(uint16_t(list.size()));
    for (uint32_t s : list) b = Concat({b, suite(s)});
    return b;
}
// The length byte is taken from the real body, so it is right even in the malformed cases; those
// put the wrong count inside the body instead. It is one byte wide, so a body must stay within 255
// bytes.
Bytes element(uint8_t id, const Bytes& body) { return Concat({{id, uint8_t(body.size())}, body}); }

// Suite selectors.
constexpr uint32_t kRsnWep40 = 0x000FAC01, kRsnTkip = 0x000FAC02, kRsnCcmp = 0x000FAC04,
                   kRsnWep104 = 0x000FAC05;
// The numbers repeat those of the cipher suites above: 0x000FAC01 is WEP-40 in a cipher position
// and 802.1X in the key management list. The position decides, so a constant passed in the wrong
// argument of rsn() still compiles and gives another meaning.
constexpr uint32_t kRsn1x = 0x000FAC01, kRsnPsk = 0x000FAC02, kHvdp = 0x00409600;
constexpr uint32_t kWpaWep40 = 0x0050F201, kWpaTkip = 0x0050F202, kWpaCcmp = 0x0050F204,
                   kWpaWep104 = 0x0050F205;
// The case that lists kQuib and kDot1x2001 next to kWpa1x expects no bits beyond those of 802.1X,
// PSK and HVDP, so neither selector has a bit of its own in the cipher word.
constexpr uint32_t kWpa1x = 0x0050F201, kWpaPsk = 0x0050F202, kQuib = 0x004096FF, kDot1x2001 = 0x004096FE;

// Both lists are written even when empty. With one pairwise and one key management suite the body
// is 2 + 4 + 6 + 6 = 18 bytes, so the element starts with 48, 18.
Bytes rsn(uint32_t group, const std::vector<uint32_t>& pairwise, const std::vector<uint32_t>& akm) {
    return element(48, Concat({le16(1), suite(group), suites(pairwise), suites(akm)}));
}
// Element 221 is shared by all vendors, so the body opens with the selector 0x0050F201 that marks
// it as WPA; only then come the version and the suites. That makes the body 4 bytes longer than
// the same lists in an RSN element.
Bytes wpa(uint32_t group, const std::vector<uint32_t>& pairwise, const std::vector<uint32_t>& akm) {
    return element(221, Concat({suite(0x0050F201), le16(1), suite(group), suites(pairwise), suites(akm)}));
}

// An AP without the element is passed as a null pointer. That differs from element(48, {}), which
// is a real element of two bytes with length 0; the table holds both cases.
const uint8_t* ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }

struct CipherCase {
    const char* what;
    Bytes rsn;
    Bytes wpa;
    // The low part is the group cipher as a code, not a bit: 1 for WEP-40, 2 for WEP-104, 3 for
    // TKIP and 4 for CCMP. The pairwise and key management suites are single bits above it.
    uint32_t want;
};

// Since the group codes of the two elements are ORed, CCMP and TKIP give 4 | 3 = 7, which is
// neither code, while TKIP twice stays 3. Anyone reading the group part of the word has to expect
// such mixed values.
TEST(CipherWord, ElementsBecomeOneWord) {
    // The malformed rows pin how far reading goes. A count of 5 with one suite present still
    // yields that suite, TKIP, and then stops; a suite with only 3 of its 4 bytes inside the
    // element yields nothing, leaving the group code 4 alone.
    const CipherCase cases[] = {
        {"nothing offered", {}, {}, 0},
        {"WPA2 enterprise", rsn(kRsnCcmp, {kRsnCcmp}, {kRsn1x}), {}, 4 | WLAN_CW_RSN_CCMP | WLAN_CW_RSN_1X},
        {"WPA personal", {}, wpa(kWpaTkip, {kWpaTkip}, {kWpaPsk}), 3 | WLAN_CW_WPA_TKIP | WLAN_CW_WPA_PSK},
        {"every RSN pairwise suite",
         rsn(kRsnWep104, {kRsnWep40, kRsnWep104, kRsnTkip, kRsnCcmp}, {kRsnPsk, kHvdp}),
         {},
         2 | 0xF000 | WLAN_CW_RSN_PSK | WLAN_CW_RSN_HVDP},
        {"every WPA pairwise suite and key management",
         {},
         wpa(kWpaWep40, {kWpaWep40, kWpaWep104, kWpaTkip, kWpaCcmp},
             {kWpa1x, kQuib, kDot1x2001, kWpaPsk, kHvdp}),
         1 | 0x1E0 | WLAN_CW_WPA_1X | WLAN_CW_WPA_PSK | WLAN_CW_WPA_HVDP},
        {"the group codes of both elements are ORed: TKIP and TKIP", rsn(kRsnTkip, {kRsnTkip}, {kRsn1x}),
         wpa(kWpaTkip, {kWpaTkip}, {kWpa1x}),
         3 | WLAN_CW_RSN_TKIP | WLAN_CW_WPA_TKIP | WLAN_CW_RSN_1X | WLAN_CW_WPA_1X},
        {"the group codes of both elements are ORed: CCMP and TKIP", rsn(kRsnCcmp, {kRsnCcmp}, {}),
         wpa(kWpaTkip, {kWpaTkip}, {}), 7 | WLAN_CW_RSN_CCMP | WLAN_CW_WPA_TKIP},
        {"vendor group ciphers", {}, wpa(0x00409601, {}, {}), WLAN_GROUP_GWOB_MMH},
        {"vendor group cipher, GWOB only", {}, wpa(0x00409600, {}, {}), WLAN_GROUP_GWOB},
        {"vendor group cipher, MMH only", {}, wpa(0x00409602, {}, {}), WLAN_GROUP_MMH},
        {"unknown suites are skipped",
         rsn(0x000FAC07, {0x000FAC03, kRsnCcmp}, {0x000FAC08, kRsnPsk}),
         {},
         WLAN_CW_RSN_CCMP | WLAN_CW_RSN_PSK},
        {"a count larger than the element stops at its end",
         element(48, Concat({le16(1), suite(kRsnCcmp), le16(5), suite(kRsnTkip)})),
         {},
         4 | WLAN_CW_RSN_TKIP},
        {"a suite cut by the element's end is not read",
         element(48, Concat({le16(1), suite(kRsnCcmp), le16(1), Bytes{0x00, 0x0F, 0xAC}})),
         {},
         4},
        {"a version alone", element(48, le16(1)), {}, 0},
        {"an empty element", element(48, {}), element(221, {}), 0},
        {"other element IDs change nothing", element(7, {'U', 'S', ' '}), element(50, {0x30}), 0},
    };
    for (const auto& c : cases) {
        // Only pointers are passed, so the function has nothing but the element's own length byte
        // to tell it where to stop.
        EXPECT_EQ(wlan_security_get_ie_ciphers(ptr(c.rsn), ptr(c.wpa)), c.want) << c.what;
    }
}

TEST(CipherWord, UnknownSuitesAreDebugLinesOfTheSecurityGroup) {
    // Each of the three positions holds a selector that none of the tables above knows, so all six
    // messages are due and the word stays 0.
    const Bytes r = rsn(0x000FAC07, {0x000FAC03}, {0x000FAC08});
    const Bytes w = wpa(0x0050F209, {0x0050F20A}, {0x0050F20B});
    std::string lines;
    {
        // The mask lets through the security group alone. The inner scope ends this capture before
        // the second one starts with the opposite mask.
        LogCapture log(0x20);
        EXPECT_EQ(wlan_security_get_ie_ciphers(r.data(), w.data()), 0u);
        lines = log.take();
    }
    // Selectors are printed in hex without leading zeros: 0x000FAC07 appears as FAC07 and
    // 0x0050F209 as 50F209. The line breaks at the start of the first three are part of the
    // expected text.
    for (const char* want :
         {"\nUnsupported multicast cipher suite in RSNIE FAC07",
          "\nUnsupported unicast cipher suite in RSNIE: FAC03",
          "\nUnsupported AKM suite (FAC08) in RSNIE for ", "Unknown multicast cipher suite in SSNIE: 50F209",
          "Unsupported unicast suite in SSNIE: 50F20A", "Unsupported AKM suite in SSNIE: 50F20B",
          "Cipher list found = 0"})
        EXPECT_NE(lines.find(want), std::string::npos) << want << "\nin:\n" << lines;
    // With every group but this one enabled the same call has to be silent, which shows that no
    // message is filed under another group.
    LogCapture quiet(~0x20u);
    wlan_security_get_ie_ciphers(r.data(), w.data());
    EXPECT_EQ(quiet.take(), "");
}

// --- The AP's privacy bit against the mode ---------------------------------------------------

TEST(PrivacyCheck, ModeZeroWantsNoPrivacyTheOthersWantIt) {
    wlan_ap_info_t open{}, private_ap{};
    // The extra bit 0x01 is set in both APs, so the check has to test the privacy bit itself and
    // not whether the capabilities are zero.
    private_ap.capabilities = WLAN_CAP_PRIVACY | 0x01;
    open.capabilities = 0x01;
    // The range goes one past the known modes at both ends. A result of 1 means a mismatch. The
    // unknown modes -1 and 8 give 0 with either AP, so this check lets them pass;
    // wlan_request_security refuses them at a later step, as RefusalsSendNothing shows.
    for (int mode = -1; mode <= 8; ++mode) {
        const bool known_secured = mode >= 1 && mode <= 7;
        EXPECT_EQ(checkSecurityModeValidity(&open, mode), known_secured ? 1 : 0) << mode;
        EXPECT_EQ(checkSecurityModeValidity(&private_ap, mode), mode == 0 ? 1 : 0) << mode;
    }
}

// --- Authentication mode and encryption from what the AP offers --------------------------------

struct AuthCase {
    const char* what;
    uint32_t cipher_word;
    int auth_mode;
    int encryption;
    // Becomes 1 as soon as either element offers HVDP, whether or not HVDP also decides the
    // authentication mode.
    int yrt;
};

// Key management is tried in the order RSN 802.1X, WPA 802.1X, RSN PSK, WPA PSK, and the cipher is
// then looked up in the element of the winner only. HVDP takes over when that leaves WEP: with WPA
// PSK, RSN HVDP and RSN CCMP, WPA has no cipher of its own, so the mode moves to WPA2 and the RSN
// CCMP bit gives AES.
TEST(AuthFromAp, PreferenceCiphersAndHvdp) {
    const AuthCase cases[] = {
        {"nothing offered: open with WEP", 0, WLAN_AUTH_OPEN, WLAN_ENC_WEP, 0},
        {"RSN 802.1X wins over WPA 802.1X",
         WLAN_CW_RSN_1X | WLAN_CW_WPA_1X | WLAN_CW_RSN_CCMP | WLAN_CW_WPA_TKIP, WLAN_AUTH_WPA2, WLAN_ENC_AES,
         0},
        {"WPA 802.1X wins over RSN PSK",
         WLAN_CW_RSN_PSK | WLAN_CW_WPA_1X | WLAN_CW_WPA_TKIP | WLAN_CW_RSN_CCMP, WLAN_AUTH_WPA, WLAN_ENC_TKIP,
         0},
        {"RSN PSK wins over WPA PSK", WLAN_CW_RSN_PSK | WLAN_CW_WPA_PSK | WLAN_CW_RSN_TKIP,
         WLAN_AUTH_WPA2_PSK, WLAN_ENC_TKIP, 0},
        {"WPA PSK with TKIP", WLAN_CW_WPA_PSK | WLAN_CW_WPA_TKIP, WLAN_AUTH_WPA_PSK, WLAN_ENC_TKIP, 0},
        {"CCMP wins over TKIP", WLAN_CW_WPA_PSK | WLAN_CW_WPA_TKIP | WLAN_CW_WPA_CCMP, WLAN_AUTH_WPA_PSK,
         WLAN_ENC_AES, 0},
        {"a mode's own element only: WPA2 with WPA's CCMP is WEP", WLAN_CW_RSN_1X | WLAN_CW_WPA_CCMP,
         WLAN_AUTH_WPA2, WLAN_ENC_WEP, 0},
        {"RSN HVDP alone with TKIP", WLAN_CW_RSN_HVDP | WLAN_CW_RSN_TKIP, WLAN_AUTH_WPA2, WLAN_ENC_TKIP, 1},
        {"RSN HVDP alone without pairwise", WLAN_CW_RSN_HVDP, WLAN_AUTH_WPA2, WLAN_ENC_WEP, 1},
        {"WPA HVDP alone with CCMP", WLAN_CW_WPA_HVDP | WLAN_CW_WPA_CCMP, WLAN_AUTH_WPA, WLAN_ENC_AES, 1},
        {"HVDP keeps a mode that found a cipher", WLAN_CW_RSN_HVDP | WLAN_CW_WPA_PSK | WLAN_CW_WPA_TKIP,
         WLAN_AUTH_WPA_PSK, WLAN_ENC_TKIP, 1},
        {"HVDP replaces a mode left with WEP", WLAN_CW_RSN_HVDP | WLAN_CW_WPA_PSK | WLAN_CW_RSN_CCMP,
         WLAN_AUTH_WPA2, WLAN_ENC_AES, 1},
        {"RSN HVDP before WPA HVDP", WLAN_CW_RSN_HVDP | WLAN_CW_WPA_HVDP | WLAN_CW_WPA_TKIP, WLAN_AUTH_WPA2,
         WLAN_ENC_WEP, 1},
    };
    for (const auto& c : cases) {
        wlan_auth_status_t s;
        // The fill makes a field that the function forgets to write show up as a wrong value.
        memset(&s, 0x5A, sizeof(s));
        // yrtConfig is the exception and starts at 0, so the rows expecting 0 hold whether the
        // function writes the field or leaves it alone.
        s.yrtConfig = 0;
        // The return value is the top byte of the cipher word, whatever mode was chosen.
        EXPECT_EQ(set_auth_from_ap(&s, c.cipher_word), c.cipher_word >> 24) << c.what;
        EXPECT_EQ(s.authMode, c.auth_mode) << c.what;
        EXPECT_EQ(s.encryption, c.encryption) << c.what;
        EXPECT_EQ(s.yrtConfig, c.yrt) << c.what;
    }
}

// --- The whole set-up against the simulated radio --------------------------------------------

// Codes of the supplicant channel.
constexpr uint32_t kBssType = 0x222034, kAuthMode = 0x222040, kEapType = 0x223464, kEncryption = 0x223410,
                   kKeyType = 0x223488, kWepKey = 0x223404, kYrtConfig = 0x22348C, kNetworkEap = 0x223494,
                   kPsk = 0x223460, kUser = 0x223468, kPassword = 0x22346C, kCertificate = 0x22349C,
                   kKeyFile = 0x2234C0;

// The texts are distinct and unlikely to turn up by chance, because the set-up test searches the
// log for the pass phrase and the password.
const char kPassPhrase[] = "correct-horse-staple";
const char kUserName[] = "alice@example.org";
const char kPasswordText[] = "Xyzzy-pw-42";
const char kCertFile[] = "alice.der";
const char kKeyFileName[] = "alice.p12";

// The five settings every mode sends first; encryption goes as the driver's value.
std::vector<Datagram> common(uint32_t auth, uint32_t eap_method, uint32_t driver_encryption,
                             uint32_t key_type) {
    // The order matters as much as the values: the lists are compared element by element, and the
    // refusal test counts how many of these went out before a failure. The EAP method and the
    // encryption are the values sent, not those in the status record, where for example EAP type 2
    // stands for method 17.
    return {{kBssType, u32(1)},
            {kAuthMode, u32(auth)},
            {kEapType, u32(eap_method)},
            {kEncryption, u32(driver_encryption)},
            {kKeyType, u32(key_type)}};
}
// Lets a case be written as a sum of blocks in sending order. Both sides must be vectors, which is
// why single settings are spelled out as std::vector<Datagram>{...} in the table.
std::vector<Datagram> operator+(std::vector<Datagram> a, const std::vector<Datagram>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Follows the common five in every case of modes 3 to 7. The 7 is sent whether yrtConfig in the
// record is 0 or 1, as the HVDP-only case shows.
const std::vector<Datagram> kDynamic = {{kYrtConfig, u32(7)}, {kNetworkEap, u32(0)}};
const std::vector<Datagram> kCredentials = {{kUser, text(kUserName)}, {kPassword, text(kPasswordText)}};
// The user name is still sent here, as a datagram without payload, so the count and order of the
// settings stay the same as in kCredentials.
const std::vector<Datagram> kCredentialsWithoutUser = {{kUser, {}}, {kPassword, text(kPasswordText)}};
// The certificate carries a number in front of its name; the key file is the bare name.
const std::vector<Datagram> kCertificateSettings = {{kCertificate, Concat({u32(1), text(kCertFile)})},
                                                    {kKeyFile, text(kKeyFileName)}};

// A record has a fixed 44 bytes: its size, the index and the key length, 12 bytes together, then
// 32 bytes for the key, filled up with zeros. The top bit of the index marks the transmit key, so
// index 2 becomes 0x80000002 in that role.
Datagram wep(uint32_t index, const Bytes& key) {
    Bytes r = Concat({u32(44), u32(index), u32(uint32_t(key.size())), key});
    r.resize(44, 0);
    return {kWepKey, r};
}

// Fills the fields of all modes at once. A set-up that sends a setting belonging to another mode
// is then caught, since that setting would carry real data and appear in the datagrams.
wlan_profile_t profile_for(int mode) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 0);
    p.security_mode = mode;
    strcpy(p.UserName, kUserName);
    strcpy(p.Password, kPasswordText);
    strcpy(p.passPhrase, kPassPhrase);
    strcpy(p.userCertFile, kCertFile);
    strcpy(p.privateKeys, kKeyFileName);
    // Together with the next line this is the plain case: EAP-TLS withholds the user name, and
    // PEAP leaves the certificate out. The table's adjust functions switch each of them over.
    p.certType = WLAN_CERT_USER;
    p.checkPeapServerCert = 0;
    p.staticKeyStyle = WLAN_KEY_STYLE_HEX;
    p.wepKeyIndex = 2;
    // Two hex digits make a byte, so 40 bits take 10 digits for 5 bytes. 128 bits take 26 digits
    // for 13 bytes, not 16, because the 24 bits of the initialization vector are counted in the
    // name of the key size but are not part of the key.
    const char* keys[] = {"0a1B2c3D4e", "1122334455", "a0b0c0d0e0f0a1b1c1d1e1f1a2", "zz99zz99zz"};
    const uint32_t bits[] = {40, 40, 128, 40};
    for (int i = 0; i < 4; ++i) {
        // Clearing the whole record first also resets the key's own index and leaves zeros behind
        // the text that is copied in.
        memset(&p.WEPKey[i], 0, sizeof(p.WEPKey[i]));
        p.WEPKey[i].WEPKeyLength = bits[i];
        strcpy(p.WEPKey[i].WEPKeyMaterial, keys[i]);
    }
    return p;
}

struct Ap {
    const char* name;
    bool privacy;
    Bytes rsn;
    Bytes wpa;
    wlan_ap_info_t info() const {
        wlan_ap_info_t a{};
        a.capabilities = uint16_t(0x01 | (privacy ? WLAN_CAP_PRIVACY : 0));
        // The word comes from the same function that CipherWord tests, so the set-up cases run
        // from the raw elements through to the datagrams. An open AP and a static WEP AP both get
        // 0 here and differ in the privacy bit alone.
        a.cipherWord = wlan_security_get_ie_ciphers(ptr(rsn), ptr(wpa));
        return a;
    }
};

const Ap kOpenAp = {"open", false, {}, {}};
const Ap kWepAp = {"static WEP", true, {}, {}};
const Ap kWpa2Eap = {"WPA2 802.1X CCMP", true, rsn(kRsnCcmp, {kRsnCcmp}, {kRsn1x}), {}};
const Ap kWpaEapTkip = {"WPA 802.1X TKIP", true, {}, wpa(kWpaTkip, {kWpaTkip}, {kWpa1x})};
const Ap kWpaPskTkip = {"WPA PSK TKIP only", true, {}, wpa(kWpaTkip, {kWpaTkip}, {kWpaPsk})};
const Ap kWpa2Psk = {"WPA2 PSK CCMP", true, rsn(kRsnCcmp, {kRsnCcmp}, {kRsnPsk}), {}};
// Both elements offer 802.1X. RSN wins, so its CCMP gives AES although the WPA element and both
// group ciphers say TKIP.
const Ap kMixedEap = {"RSN CCMP 802.1X with WPA TKIP 802.1X", true, rsn(kRsnTkip, {kRsnCcmp}, {kRsn1x}),
                      wpa(kWpaTkip, {kWpaTkip}, {kWpa1x})};
// No 802.1X or PSK is offered, so HVDP alone has to lead to WPA2 with TKIP and set yrtConfig to 1.
const Ap kHvdpOnly = {"RSN HVDP only, TKIP", true, rsn(kRsnTkip, {kRsnTkip}, {kHvdp}), {}};
// CCMP is offered, but without key management no mode is chosen that would look at it; the
// expected record is open authentication with WEP.
const Ap kNoKeyMgmt = {"RSN without key management", true, rsn(kRsnCcmp, {kRsnCcmp}, {}), {}};

struct SetupCase {
    const char* what;
    int mode;
    const Ap* ap;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*adjust)(wlan_profile_t&);
    int result;
    wlan_auth_status_t
        status;  // securityMode, encryption, yrtConfig, authMode, eapType, keyType, eapOnOff, keyMgmt
    // The complete list for the case. When the set-up fails it holds what went out before the
    // failure.
    std::vector<Datagram> sent;
};

void no_change(wlan_profile_t&) {}

class SecuritySetup : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the first use of the simulator, which the following line and every test
        // body rely on.
        SECURITY_SIM_OR_SKIP();
        // The simulator is shared by all tests, so datagrams left by an earlier one would
        // otherwise be counted in the first comparison of this one.
        sim().drain();
    }
    static SecuritySim& sim() { return SecuritySim::get(); }
};

TEST_F(SecuritySetup, EveryModeSendsItsSettingsInOrder) {
    // Keys 1 to 4 of the profile go out with indexes 0 to 3, all four in each WEP mode.
    // wepKeyIndex is 2, so the third carries the transmit bit.
    const std::vector<Datagram> wep_keys = {
        wep(0, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}), wep(1, {0x11, 0x22, 0x33, 0x44, 0x55}),
        wep(0x80000002u, {0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xA1, 0xB1, 0xC1, 0xD1, 0xE1, 0xF1, 0xA2}),
        wep(3, {0x00, 0x99, 0x00, 0x99, 0x00}),  // characters that are no hex digits count as 0
    };
    // In ASCII style the characters are the key bytes and the length in bits decides how many are
    // used: 13 of the 17 letters for 128 bits, 5 of the 10 digits for 40 bits.
    const std::vector<Datagram> ascii_keys = {
        wep(0x80000000u, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'}),
        wep(1, {'0', '1', '2', '3', '4'}),
        wep(2, {'x', 'y', 0, 0, 0}),  // the text ends before the key does
        wep(3, {'W', 'X', 'Y', 'Z', '!'}),
    };
    // Driver encryption values: None 1, WEP 0, TKIP 4, AES 6. EAP methods: none -1.
    const uint32_t kNoEap = 0xFFFFFFFFu;
    // The status record and the channel use different numbers. Encryption 0, 1, 2, 3 in the record
    // is sent as 1, 0, 4, 6, and EAP types 1, 2, 4, 6 as methods 13, 17, 25, 43. AKM picks by the
    // AP: with PSK it drops EAP and uses key type 0, otherwise it acts as QUIB. PEAP with a PSK AP
    // keeps its EAP method and key type and only swaps the credentials for the pass phrase.
    const SetupCase cases[] = {
        {"open without WEP", 0, &kOpenAp, no_change, 0, {0, 0, 0, 0, 0, 0, 0, 0}, common(0, kNoEap, 1, 0)},
        {"open with WEP, hex keys, third key transmits",
         1,
         &kWepAp,
         no_change,
         0,
         {1, 1, 0, 0, 0, 0, 0, 0},
         common(0, kNoEap, 0, 0) + wep_keys},
        {"shared key, ASCII keys, first key transmits",
         2,
         &kWepAp,
         [](wlan_profile_t& p) {
             p.staticKeyStyle = WLAN_KEY_STYLE_ASCII;
             p.wepKeyIndex = 0;
             const char* keys[] = {"abcdefghijklmnopq", "0123456789", "xy", "WXYZ!"};
             const uint32_t bits[] = {128, 40, 40, 40};
             for (int i = 0; i < 4; ++i) {
                 // The old hex digits have to go first. Copying "xy" over "a0b0c0..." would leave
                 // '0' and 'c' as the fourth and fifth characters, where the expected key has
                 // zeros.
                 memset(p.WEPKey[i].WEPKeyMaterial, 0, sizeof(p.WEPKey[i].WEPKeyMaterial));
                 strcpy(p.WEPKey[i].WEPKeyMaterial, keys[i]);
                 p.WEPKey[i].WEPKeyLength = bits[i];
             }
         },
         0,
         {2, 1, 0, 1, 0, 0, 0, 0},
         common(1, kNoEap, 0, 0) + ascii_keys},
        {"QUIB against WPA2 802.1X",
         3,
         &kWpa2Eap,
         no_change,
         0,
         {3, 3, 0, 6, 2, 1, 0, 0},
         common(6, 17, 6, 1) + kDynamic + kCredentials},
        {"EAP-FAST against WPA 802.1X TKIP",
         4,
         &kWpaEapTkip,
         no_change,
         0,
         {4, 2, 0, 3, 6, 1, 0, 0},
         common(3, 43, 4, 1) + kDynamic + kCredentials},
        {"AKM against a PSK-only AP: no EAP, static key type, pass phrase",
         5,
         &kWpa2Psk,
         no_change,
         0,
         {5, 3, 0, 7, 0, 0, 0, 0},
         common(7, kNoEap, 6, 0) + kDynamic + std::vector<Datagram>{{kPsk, text(kPassPhrase)}}},
        {"AKM against an 802.1X AP: QUIB",
         5,
         &kMixedEap,
         no_change,
         0,
         {5, 3, 0, 6, 2, 1, 0, 0},
         common(6, 17, 6, 1) + kDynamic + kCredentials},
        {"AKM against an AP without PSK or 802.1X: QUIB",
         5,
         &kNoKeyMgmt,
         no_change,
         0,
         {5, 1, 0, 0, 2, 1, 0, 0},
         common(0, 17, 0, 1) + kDynamic + kCredentials},
        {"EAP-TLS with a user certificate: no user name, then the certificate",
         6,
         &kWpa2Eap,
         no_change,
         0,
         {6, 3, 0, 6, 1, 1, 0, 0},
         common(6, 13, 6, 1) + kDynamic + kCredentialsWithoutUser + kCertificateSettings},
        {"EAP-TLS with the unit-test certificate sends the user name",
         6,
         &kWpa2Eap,
         [](wlan_profile_t& p) { p.certType = WLAN_CERT_UNITTEST; },
         0,
         {6, 3, 0, 6, 1, 1, 0, 0},
         common(6, 13, 6, 1) + kDynamic + kCredentials + kCertificateSettings},
        {"PEAP against a WPA PSK TKIP AP uses the pass phrase",
         7,
         &kWpaPskTkip,
         no_change,
         0,
         {7, 2, 0, 4, 4, 1, 0, 0},
         common(4, 25, 4, 1) + kDynamic + std::vector<Datagram>{{kPsk, text(kPassPhrase)}}},
        {"PEAP checking the server certificate",
         7,
         &kWpa2Eap,
         [](wlan_profile_t& p) { p.checkPeapServerCert = 1; },
         0,
         {7, 3, 0, 6, 4, 1, 0, 0},
         common(6, 25, 6, 1) + kDynamic + kCredentials + kCertificateSettings},
        {"PEAP without the server certificate",
         7,
         &kWpa2Eap,
         no_change,
         0,
         {7, 3, 0, 6, 4, 1, 0, 0},
         common(6, 25, 6, 1) + kDynamic + kCredentials},
        {"QUIB against an HVDP-only AP",
         3,
         &kHvdpOnly,
         no_change,
         0,
         {3, 2, 1, 6, 2, 1, 0, 0},
         common(6, 17, 4, 1) + kDynamic + kCredentials},
        {"an empty pass phrase is refused by the adapter and ends the set-up",
         7,
         &kWpaPskTkip,
         [](wlan_profile_t& p) { memset(p.passPhrase, 0, sizeof(p.passPhrase)); },
         -1,
         {7, 2, 0, 4, 4, 1, 0, 0},
         common(4, 25, 4, 1) + kDynamic},
        {"a user name alone without a password",
         3,
         &kWpa2Eap,
         [](wlan_profile_t& p) { memset(p.Password, 0, sizeof(p.Password)); },
         0,
         {3, 3, 0, 6, 2, 1, 0, 0},
         common(6, 17, 6, 1) + kDynamic + std::vector<Datagram>{{kUser, text(kUserName)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DalContext ctx(sim().adapter());
        // The record is compared as a whole below, so any field the set-up does not write itself
        // stays at the fill pattern and fails the case.
        memset(&ctx->auth_status, 0x5A, sizeof(ctx->auth_status));
        wlan_profile_t p = profile_for(c.mode);
        // Runs after the full profile is built, so a case states only what differs from it.
        c.adjust(p);
        const wlan_ap_info_t ap = c.ap->info();
        std::string lines;
        {
            LogCapture log;
            EXPECT_EQ(wlan_request_security(ctx.get(), &p, &ap), c.result);
            lines = log.take();
        }
        // All eight values are compared, in the failing case too: the record is complete before
        // the first setting is sent.
        EXPECT_EQ(memcmp(&ctx->auth_status, &c.status, sizeof(c.status)), 0)
            << "mode " << ctx->auth_status.securityMode << " enc " << ctx->auth_status.encryption << " yrt "
            << ctx->auth_status.yrtConfig << " auth " << ctx->auth_status.authMode << " eap "
            << ctx->auth_status.eapType << " key " << ctx->auth_status.keyType;
        // Each list is read before the next case starts, as the expected one covers a single
        // set-up.
        EXPECT_EQ(sim().datagrams(), c.sent);
        // The result line is due on failure as well, there with -1.
        EXPECT_NE(lines.find("WLAN security request result = " + std::to_string(c.result)),
                  std::string::npos);
        // The WEP key is checked in every mode, since each profile holds it even where it is not
        // sent.
        for (const char* secret : {kPassPhrase, kPasswordText, "0a1B2c3D4e"})
            EXPECT_EQ(lines.find(secret), std::string::npos) << "a secret in the log:\n" << lines;
    }
}

// There are two kinds of refusal. A mismatch of the privacy bit returns 1 and happens before the
// record is touched; an unknown mode passes that check, clears the record and then returns -1.
TEST_F(SecuritySetup, RefusalsSendNothing) {
    struct Case {
        const char* what;
        int mode;
        const Ap* ap;
        int result;
        const char* line;
        bool record_kept;
    } cases[] = {
        {"open profile, AP with privacy", 0, &kWepAp, 1, "AP has encryption enabled unexpectedly !", true},
        {"EAP-TLS profile, AP without privacy", 6, &kOpenAp, 1,
         "AP does not have encryption enabled as expected !", true},
        {"unknown security mode", 8, &kWpa2Eap, -1, "Unexpected WLAN security mode = 8", false},
        {"negative security mode", -1, &kOpenAp, -1, "Unexpected WLAN security mode = -1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DalContext ctx(sim().adapter());
        memset(&ctx->auth_status, 0x5A, sizeof(ctx->auth_status));
        // Taken after the fill, so an unchanged record is recognized by its pattern rather than by
        // zeros, which a cleared record would show too.
        wlan_auth_status_t before = ctx->auth_status;
        wlan_profile_t p = profile_for(c.mode);
        const wlan_ap_info_t ap = c.ap->info();
        std::string lines;
        {
            LogCapture log;
            EXPECT_EQ(wlan_request_security(ctx.get(), &p, &ap), c.result);
            lines = log.take();
        }
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        EXPECT_EQ(sim().datagrams(), std::vector<Datagram>{});
        if (c.record_kept) {
            EXPECT_EQ(memcmp(&ctx->auth_status, &before, sizeof(before)), 0);
        } else {
            // The refused mode itself is kept in the first field and everything else is 0.
            const wlan_auth_status_t cleared = {c.mode, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(memcmp(&ctx->auth_status, &cleared, sizeof(cleared)), 0);
        }
    }
}

TEST_F(SecuritySetup, TheFirstFailingSetterEndsTheSequence) {
    // Values outside a setter's table, as a damaged record would hold them.
    struct Case {
        const char* what;
        wlan_auth_status_t status;
        // Follows from the order in common() and kDynamic. A bad encryption value is met at the
        // fourth setting, so 3 are out; EAP on/off is the seventh, after the five common ones and
        // kYrtConfig, so 6 are out.
        size_t sent;  // settings that went out before the refusal
    } cases[] = {
        {"authentication mode 8", {3, 3, 0, 8, 2, 1, 0, 0}, 1}, {"EAP type 7", {3, 3, 0, 6, 7, 1, 0, 0}, 2},
        {"encryption 4", {3, 4, 0, 6, 2, 1, 0, 0}, 3},          {"key type 2", {3, 3, 0, 6, 2, 2, 0, 0}, 4},
        {"EAP on/off 2", {3, 3, 0, 6, 2, 1, 2, 0}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DalContext ctx(sim().adapter());
        // The record is put in place directly and Wlan_security_set_config is called on its own,
        // because wlan_request_security would derive a fresh record and overwrite the damaged
        // values.
        ctx->auth_status = c.status;
        wlan_profile_t p = profile_for(3);
        std::string lines;
        {
            LogCapture log;
            EXPECT_EQ(Wlan_security_set_config(ctx.get(), &p), -1);
            lines = log.take();
        }
        EXPECT_NE(lines.find("Setting WLAN config failed"), std::string::npos) << lines;
        // The count is enough here: the order and content of the settings are covered by the
        // set-up cases.
        EXPECT_EQ(sim().datagrams().size(), c.sent);
    }
}

TEST_F(SecuritySetup, WithoutAnAdapterNothingIsSent) {
    // The fixture still needs the simulator, although the context has no adapter, to show that no
    // datagram reached it.
    DalContext ctx(nullptr);
    wlan_profile_t p = profile_for(7);
    const wlan_ap_info_t ap = kWpa2Eap.info();
    // The missing adapter is noticed only when sending starts, after the record has been worked
    // out from the profile and the AP.
    EXPECT_EQ(wlan_request_security(ctx.get(), &p, &ap), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(ctx->auth_status.authMode, WLAN_AUTH_WPA2) << "the record is filled all the same";
    EXPECT_EQ(sim().datagrams(), std::vector<Datagram>{});
}

}  // namespace
