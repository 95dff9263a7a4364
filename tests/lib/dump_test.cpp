// The record dumps against golden texts, the cipher-word lines, and the rule that a
// profile dump shows no secret unless asked to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "golden.h"
#include "wlan_dump.h"
#include "wlan_strings.h"

namespace {

// What a dump writes, as a string.
std::string capture(const std::function<void(FILE*)>& dump) {
    char* buf = nullptr;
    size_t len = 0;
    // buf and len are guaranteed to be up to date only after a flush or close, so the stream is
    // closed before either is used.
    FILE* f = open_memstream(&buf, &len);
    if (f == nullptr) return "open_memstream failed";
    dump(f);
    fclose(f);
    // open_memstream allocates the buffer with malloc and leaves it to the caller. The owner frees
    // it even if building the string throws.
    std::unique_ptr<char, decltype(&free)> owned(buf, &free);
    // Built from the length, so a stray zero byte in the output stays in the result and shows up
    // in the comparison.
    return std::string(buf, len);
}

using vexa_test::expect_golden;

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    // N is deduced from the array, so the size cannot disagree with the field. Clearing first
    // removes the rest of a longer earlier text; text beyond N bytes is cut.
    memset(field, 0, N);
    memcpy(field, text, strnlen(text, N));  // may fill the field without a terminator
}

wlan_profile_t factory(int n) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, n);
    return p;
}

// A profile whose every dumped field differs from the factory's.
wlan_profile_t custom_profile(int security_mode, int key_style) {
    wlan_profile_t p = factory(1);
    p.enabled = 1;
    set_text(p.ssid, "voice-net");
    p.band = WLAN_BAND_AUTO_RSSI;
    p.antennaSelectG = WLAN_ANTENNA_HORIZONTAL;
    p.ccaThresholdG = -72;
    p.antennaSelectA = WLAN_ANTENNA_DIVERSITY;
    p.ccaThresholdA = -65;
    p.scanMode = WLAN_SCAN_CONTINUOUS;
    p.voicePsp = WLAN_VOICE_PSP_ACTIVE;
    p.uMinimumPHYRate = 6000000;
    p.uSurplusBandwidthAllowance = 1.5f;
    p.exportCredentials = 1;
    p.security_mode = security_mode;
    p.staticKeyStyle = key_style;
    memset(p.reg_domain24, 0, sizeof p.reg_domain24);
    // Channel ch is stored at index ch - 1. Channels 1 to 11 get a power and the other entries of
    // the table stay 0.
    for (int ch = 1; ch <= 11; ++ch) p.reg_domain24[ch - 1] = 0xD4;  // 20 dBm
    memset(p.reg_domain5, 0, sizeof p.reg_domain5);
    p.reg_domain5[36 - 1] = 0xCF;   // 15 dBm
    p.reg_domain5[52 - 1] = 0x91;   // DFS, 17 dBm
    p.reg_domain5[180 - 1] = 0x81;  // the last index of the table
    return p;
}

void set_key(wlan_profile_t& p, int k, uint32_t bits, const char* material) {
    // The length is stored as given and not checked against the material, so tests can pair them
    // freely: 5 with ten hex digits, or 0 with "ignored".
    p.WEPKey[k].WEPKeyLength = bits;
    set_text(p.WEPKey[k].WEPKeyMaterial, material);
}

TEST(DumpProfile, FactoryProfile) {
    // The factory profile is dumped without secrets; the golden file fixes the wording and order
    // of the lines as well as the values.
    expect_golden("dump_profile_factory.txt", capture([](FILE* f) {
                      wlan_profile_t p = factory(0);
                      dump_wlan_profile(f, &p, 0);
                  }));
}

// Hex keys read their material as digit pairs of either case; a character that is no
// hexadecimal digit counts as 0; a key of unknown length prints no bytes.
TEST(DumpProfile, HexWepKeysWithSecretsShown) {
    wlan_profile_t p = custom_profile(WLAN_SECURITY_OPEN_WEP, WLAN_KEY_STYLE_HEX);
    // Ten digits make five bytes, 40 bits. Upper and lower case are mixed within the key, so both
    // have to be read.
    set_key(p, 0, 40, "0a1B2c3D4e");
    // 26 digits make 13 bytes, 104 bits: a 128-bit WEP key counts the 24-bit initialization
    // vector, which is not part of the material.
    set_key(p, 1, 128, "000102030405060708090A0b0C");
    set_key(p, 2, 64, "ffffffffff");
    // The two letters that are not hex digits form the first pair, and the length 5 is not the bit
    // count of ten digits, which is 40.
    set_key(p, 3, 5, "zz12345678");
    expect_golden("dump_profile_wep_hex.txt", capture([&](FILE* f) { dump_wlan_profile(f, &p, 1); }));
}

TEST(DumpProfile, AsciiWepKeysWithSecretsShown) {
    wlan_profile_t p = custom_profile(WLAN_SECURITY_SHARED_KEY, WLAN_KEY_STYLE_ASCII);
    set_key(p, 0, 40, "hello");
    // In ASCII style each character is one key byte, so a 128-bit key takes 13 characters, against
    // 26 hex digits in the test above.
    set_key(p, 1, 128, "thirteen-char");
    set_key(p, 2, 0, "ignored");
    set_key(p, 3, 13, "ABCDEFGHIJKLM");
    expect_golden("dump_profile_wep_ascii.txt", capture([&](FILE* f) { dump_wlan_profile(f, &p, 1); }));
}

// Fills in every kind of credential whatever the mode, so it is the dump that has to choose what
// belongs to a mode. A field printed under the wrong mode then shows up as text.
wlan_profile_t with_credentials(int mode) {
    wlan_profile_t p = custom_profile(mode, WLAN_KEY_STYLE_HEX);
    // Without channel powers the output does not repeat the channel tables for each mode, which
    // keeps the golden text on the security section.
    memset(p.reg_domain24, 0, sizeof p.reg_domain24);
    memset(p.reg_domain5, 0, sizeof p.reg_domain5);
    set_text(p.UserName, "alice");
    set_text(p.Password, "Pw-s3cret!");
    set_text(p.passPhrase, "the passphrase 42");
    set_text(p.userCertFile, "/voice/certs/alice.pem");
    set_text(p.privateKeys, "/voice/certs/alice.key");
    p.certType = WLAN_CERT_MANUFACTURING;
    for (int k = 0; k < WLAN_NUM_WEP_KEYS; ++k) set_key(p, k, 40, "C0FFEE1234");
    return p;
}

// Every branch of the security section with secrets shown, and an unknown mode.
TEST(DumpProfile, SecuritySectionOfEachMode) {
    // The dumps are joined into one golden text, so the order of the modes in the list below is
    // part of what is compared. The two WEP modes are left to the tests above.
    std::string text;
    for (int mode : std::initializer_list<int>{WLAN_SECURITY_QUIB, WLAN_SECURITY_EAP_FAST, WLAN_SECURITY_AKM,
                                               WLAN_SECURITY_EAP_TLS, WLAN_SECURITY_PEAP, 9}) {
        wlan_profile_t p = with_credentials(mode);
        text += capture([&](FILE* f) { dump_wlan_profile(f, &p, 1); });
    }
    expect_golden("dump_profile_security_modes.txt", text);
}

TEST(DumpProfile, NoSecretWithoutShowSecrets) {
    // The key is listed in both cases because the field holds "C0FFEE1234" while a hex dump prints
    // it in lower case. "Wep Key" is a label and not a secret: without show-secrets even the
    // heading of the key lines must be absent.
    const char* secrets[] = {"Pw-s3cret!", "the passphrase 42", "C0FFEE1234", "c0ffee1234", "Wep Key"};
    for (int mode = 0; mode < WLAN_NUM_SECURITY_MODES; ++mode) {
        // The key style decides how the material is printed, so a leak could exist in one style
        // only. Both are tried for every mode, including those that use no WEP key.
        for (int style : std::initializer_list<int>{WLAN_KEY_STYLE_HEX, WLAN_KEY_STYLE_ASCII}) {
            wlan_profile_t p = with_credentials(mode);
            p.staticKeyStyle = style;
            const std::string hidden = capture([&](FILE* f) { dump_wlan_profile(f, &p, 0); });
            for (const char* s : secrets)
                EXPECT_EQ(hidden.find(s), std::string::npos) << "mode " << mode << " shows " << s << "\n"
                                                             << hidden;
        }
    }
    // The same profiles do show them when asked, so the check above sees real text.
    wlan_profile_t akm = with_credentials(WLAN_SECURITY_AKM);
    EXPECT_NE(capture([&](FILE* f) { dump_wlan_profile(f, &akm, 1); }).find("the passphrase 42"),
              std::string::npos);
    // with_credentials sets the hex style, so the key is printed from its parsed bytes and the
    // search uses lower case.
    wlan_profile_t wep = with_credentials(WLAN_SECURITY_OPEN_WEP);
    EXPECT_NE(capture([&](FILE* f) { dump_wlan_profile(f, &wep, 1); }).find("c0ffee1234"), std::string::npos);
}

// A record from another process need not be terminated: the dump stops at the field's end.
TEST(DumpProfile, UnterminatedTextFieldsStopAtTheFieldEnd) {
    wlan_profile_t p = with_credentials(WLAN_SECURITY_PEAP);
    // Fills the field to its last byte, so a dump that looked for a terminator would run on into
    // the next member.
    memset(p.ssid, 'S', sizeof p.ssid);
    memset(p.UserName, 'U', sizeof p.UserName);
    memset(p.Password, 'P', sizeof p.Password);  // followed by the pass phrase in memory
    const std::string text = capture([&](FILE* f) { dump_wlan_profile(f, &p, 1); });
    // The newline in the expected text is what proves the stop: one character too many or too few
    // would push it away from the last S.
    EXPECT_NE(text.find("SSID: " + std::string(sizeof p.ssid, 'S') + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User Name: " + std::string(sizeof p.UserName, 'U') + "\n"), std::string::npos);
    EXPECT_NE(text.find("Password: " + std::string(sizeof p.Password, 'P') + "\n"), std::string::npos);
}

wlan_ap_info_t sample_ap() {
    wlan_ap_info_t ap{};
    // In kHz: channel 36 lies at 5000 + 5 * 36 = 5180 MHz.
    ap.frequency = 5180000;
    ap.rssi = -58;
    ap.presenceFlags =
        WLAN_AP_HAS_QBSS_LOAD | WLAN_AP_HAS_CF_PARAMS | WLAN_AP_HAS_FH_PARAMS | WLAN_AP_HAS_COUNTRY;
    const uint8_t bssid[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xFE};
    memcpy(ap.bssid, bssid, sizeof bssid);
    ap.beaconInterval = 100;
    ap.dtimPeriod = 3;
    ap.channel = 36;
    // An 802.11 country string has three characters: the country code and one for the environment,
    // where a space means any environment. The trailing space is therefore data.
    set_text(ap.country, "US ");
    // Basic and optional rates do not overlap and together make up the eight OFDM rates from 6 to
    // 54.
    ap.basicRates = WLAN_RATE_6 | WLAN_RATE_12 | WLAN_RATE_24;
    ap.optionalRates = WLAN_RATE_9 | WLAN_RATE_18 | WLAN_RATE_36 | WLAN_RATE_48 | WLAN_RATE_54;
    // Channels in these ranges are 4 apart, so the entries between them stay 0. The three ranges
    // have different values, and mixing them up would change the dump.
    for (int ch = 36; ch <= 48; ch += 4) ap.channelPower[ch - 1] = 0xD1;
    for (int ch = 52; ch <= 64; ch += 4) ap.channelPower[ch - 1] = 0x97;
    for (int ch = 100; ch <= 140; ch += 4) ap.channelPower[ch - 1] = 0x9E;
    ap.channelUtilization = 42;
    ap.stationCount = 7;
    // The unit in the QBSS Load element is 32 microseconds per second, so 31250 stands for the
    // full second: 31250 * 32 = 1,000,000.
    ap.availableAdmissionCapacity = 31250;
    ap.wmmSupported = 1;
    ap.uapsdSupported = 1;
    // ACI 0-3 in the element's order: BE, BK, VI, VO (VI and VO with admission control).
    ap.acParameters[0] = {0x03, 0xA4, 0};
    // In the first byte, bits 5 and 6 hold the ACI and bit 4 asks for admission control. 0x27 is
    // ACI 1 without it; 0x52 below is ACI 2 with it.
    ap.acParameters[1] = {0x27, 0xA4, 0};
    ap.acParameters[2] = {0x52, 0x43, 94};
    ap.acParameters[3] = {0x72, 0x32, 47};
    set_text(ap.apName, "lobby-ap-3");
    ap.apNameFlags = WLAN_AP_NAME_PROXY_ARP;
    ap.proxyArp = 1;
    // Sets ciphers for both WPA and RSN, so the dump has to print several unicast and
    // key-management lines for one access point.
    ap.cipherWord = WLAN_GROUP_TKIP | WLAN_CW_WPA_TKIP | WLAN_CW_RSN_CCMP | WLAN_CW_RSN_TKIP |
                    WLAN_CW_WPA_PSK | WLAN_CW_RSN_PSK;
    return ap;
}

TEST(DumpAccessPoint, FullRecord) {
    wlan_ap_info_t ap = sample_ap();
    expect_golden("dump_ap.txt", capture([&](FILE* f) { DumpAccessPoint(f, &ap); }));
}

// Without a QBSS Load element, WMM or any channel powers, those lines are left out.
TEST(DumpAccessPoint, BareRecord) {
    // Everything not set below is zero, including the WMM flag, the channel powers and the cipher
    // word.
    wlan_ap_info_t ap{};
    const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 0x01};
    memcpy(ap.bssid, bssid, sizeof bssid);
    // The name repeats the BSSID as text.
    set_text(ap.apName, "02:00:00:00:00:01");
    ap.channel = 1;
    ap.beaconInterval = 102;
    ap.presenceFlags = WLAN_AP_HAS_IBSS_PARAMS;
    ap.basicRates = WLAN_RATE_1 | WLAN_RATE_2 | WLAN_RATE_5_5 | WLAN_RATE_11;
    expect_golden("dump_ap_bare.txt", capture([&](FILE* f) { DumpAccessPoint(f, &ap); }));
}

// The security lines for one cipher word.
std::string security_lines(uint32_t cipherWord) {
    wlan_ap_info_t ap{};
    ap.cipherWord = cipherWord;
    // Runs the complete dump of an otherwise zero record and keeps only the lines wanted, so these
    // cases do not depend on the rest of the format.
    std::istringstream all(capture([&](FILE* f) { DumpAccessPoint(f, &ap); }));
    std::string line, out;
    // rfind with position 0 can match only at the start of the line, so it is a prefix test.
    // getline removes the newline and it is put back for the comparison.
    while (std::getline(all, line))
        if (line.rfind("Multicast", 0) == 0 || line.rfind("Unicast", 0) == 0 || line.rfind("AKM", 0) == 0)
            out += line + "\n";
    return out;
}

TEST(DumpAccessPoint, CipherWordLines) {
    // Expected lines come in a fixed order: one multicast line, then the unicast ciphers, then the
    // AKM entries. In the case with bits outside the defined ones, 0x10, 0x200 and 0x40000 are
    // bits 4, 9 and 18, and each gives one unicast line. The names are the dump's literal output,
    // such as WEP_CCMP for the RSN form of CCMP, so a change of wording there has to be made here
    // too.
    const struct {
        uint32_t word;
        const char* lines;
    } cases[] = {
        {0, "Multicast Cipher:None\n"},
        {WLAN_GROUP_CCMP | WLAN_CW_RSN_CCMP, "Multicast Cipher:CCMP\nUnicast Cipher:WEP_CCMP\n"},
        {WLAN_GROUP_TKIP | WLAN_CW_WPA_TKIP, "Multicast Cipher:TKIP\nUnicast Cipher:TKIP\n"},
        {WLAN_GROUP_WEP40 | WLAN_CW_WPA_WEP40 | WLAN_CW_WPA_WEP104 | WLAN_CW_WPA_CCMP,
         "Multicast Cipher:WEP40\nUnicast Cipher:WEP40\nUnicast Cipher:WEP104\nUnicast Cipher:CCMP\n"},
        {WLAN_GROUP_WEP104 | WLAN_CW_RSN_WEP40 | WLAN_CW_RSN_WEP104 | WLAN_CW_RSN_TKIP,
         "Multicast Cipher:WEP104\nUnicast Cipher:WEP_WEP40\nUnicast Cipher:WEP_WEP104\nUnicast "
         "Cipher:WEP_TKIP\n"},
        {WLAN_GROUP_GWOB_MMH, "Multicast Cipher:GWOB_TPEL\n"},
        {WLAN_GROUP_GWOB, "Multicast Cipher:GWOB\n"},
        {WLAN_GROUP_MMH, "Multicast Cipher:TPEL\n"},
        {WLAN_CW_WPA_1X | WLAN_CW_WPA_PSK | WLAN_CW_RSN_1X | WLAN_CW_RSN_PSK | WLAN_CW_WPA_HVDP |
             WLAN_CW_RSN_HVDP,
         "Multicast "
         "Cipher:None\nAKM:WPA1_1X\nAKM:WPA_PSK\nAKM:WPA2_1X\nAKM:WPA2_PSK\nAKM:WPA1_HVDP\nAKM:WPA2_HVDP\n"},
        // Bits outside the defined ones within the printed ranges still name their slot.
        {0x00000010u | 0x00000200u | 0x00040000u,
         "Multicast Cipher:None\nUnicast Cipher:None\nUnicast Cipher:GWOB_TPEL\nUnicast Cipher:WEP_TPEL\n"},
        // A group code above 7 has no name; bits 19-23 and 30-31 print nothing.
        {0x0000000Fu | 0x00F80000u | 0xC0000000u, "Multicast Cipher:Unknown\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(security_lines(c.word), c.lines) << std::hex << c.word;
}

TEST(DumpStats, CountersInOrder) {
    wlan_statistics_t s;
    int32_t v[sizeof s / 4];
    // Each word gets a value derived from its position: word 2 holds 2001, word 10 holds 10001. A
    // counter printed from the wrong offset therefore shows which word it came from. The array
    // covers the struct word for word, so no field names are needed to fill it.
    for (size_t i = 0; i < std::size(v); ++i) v[i] = static_cast<int32_t>(i * 1000 + 1);  // offset-distinct
    // A negative value and, below, the largest 32-bit value show that the counters are printed
    // signed and at full width.
    v[3] = -5;
    v[89] = 2147483647;
    memcpy(&s, v, sizeof s);
    expect_golden("dump_stats.txt", capture([&](FILE* f) { dump_wlan_stats(f, &s); }));
}

TEST(DumpAuthStatus, KnownAndOutOfRangeFields) {
    const wlan_auth_status_t known = {WLAN_SECURITY_AKM, WLAN_ENC_AES,     1, WLAN_AUTH_WPA2_PSK,
                                      WLAN_EAP_NONE,     WLAN_KEY_DYNAMIC, 1, 8};
    // Holds values outside the named ranges, among them -1 at the low end. The dump must still
    // print a line for them without reading beyond its name tables.
    const wlan_auth_status_t bad = {8, 4, 0, -1, 7, 2, 2, 10};
    expect_golden("dump_auth_status.txt", capture([&](FILE* f) {
                      dump_auth_status(f, &known);
                      dump_auth_status(f, &bad);
                  }));
}

TEST(Dumps, NullArgumentsPrintNothing) {
    wlan_profile_t p = factory(0);
    // capture supplies a valid stream here, so the empty string shows that a null record prints
    // nothing at all, not even a heading.
    EXPECT_EQ(capture([](FILE* f) {
                  dump_wlan_profile(f, nullptr, 1);
                  DumpAccessPoint(f, nullptr);
                  dump_wlan_stats(f, nullptr);
                  dump_auth_status(f, nullptr);
              }),
              "");
    // The reverse case, a valid record with a null stream. There is no output to compare, so the
    // test passes if the call returns.
    dump_wlan_profile(nullptr, &p, 0);  // no stream: nothing happens
}

}  // namespace
