// The writer of /etc/wlancfg: its text for each security mode against golden files, the
// encodings of single fields, the scrambled secrets, and how the file is replaced.
#include "write_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cellard_powerMonitor.h"
#include "cellard_xml.h"
#include "profile_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace profile_test;

// The document without the line breaks and indentation of the markup filter.
std::string flat(const std::string& text) {
    // Removes each line break with the blanks that follow it and nothing else, so the blanks
    // around a value stay: a break and two blanks between <a> and <b> 1 </b> give <a><b> 1 </b>.
    // The expected strings can then span several elements.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

std::string hex(const char* bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        // The cast to uint8_t comes first because char may be signed: 0xE9 would otherwise widen
        // to FFFFFFE9, and the three-byte buffer would keep FF. Upper case matches the digits the
        // writer uses.
        snprintf(two, sizeof(two), "%2.2X", unsigned(uint8_t(bytes[i])));
        s += two;
    }
    return s;
}

std::string profile_text(cellard_ctx_t* ctx, const wlan_profile_t& p) {
    MemFile f;
    xml_document_begin(f.get());
    // The result must be 0 for a profile that is skipped as well; the caller sees the difference
    // in the text, which is then empty.
    EXPECT_EQ(write_wlan_profile(f.get(), ctx, &p), 0);
    return f.text();
}

// The value of the first <tag> element of a flat text.
std::string element(const std::string& text, const std::string& tag) {
    // The blanks belong to the markers. An empty value therefore stands as two blanks between its
    // tags, one for each marker, and comes back as an empty string.
    const std::string open = "<" + tag + "> ", close = " </" + tag + ">";
    const size_t a = text.find(open);
    // A text no writer would produce, so a missing element cannot be taken for an empty one.
    if (a == std::string::npos) return "(none)";
    const size_t b = text.find(close, a);
    return text.substr(a + open.size(), b - a - open.size());
}

TEST(WlanCfgWriter, EachSecurityModeMatchesItsGolden) {
    // Scrambled secrets depend on the station's MAC address, so the golden files hold only while
    // this fixed source is in place, which is until the end of the test.
    MacSource mac;
    for (int mode = 0; mode < WLAN_NUM_SECURITY_MODES; ++mode) {
        Ctx ctx;
        // Spreads the modes over the profile slots, so mode 5 lands in slot 1 when there are four.
        // The slot also enters the scrambling; another number of slots changes the golden texts.
        const int slot = mode % CELLARD_NUM_PROFILES;
        const wlan_profile_t p = sample_profile(mode, slot);
        ctx->pending_profile[slot] = p;
        // The profile and its flag are set together, since the flag is what tells that the slot is
        // in use.
        ctx->profile_configured[slot] = 1;
        MemFile f;
        ASSERT_EQ(write_wlan_document(f.get(), ctx.get()), 0) << mode;
        const std::string text = f.text();
        expect_golden(std::string("wlancfg_") + kModeStems[mode] + ".txt", text);

        // No secret stands in the file, neither as it is nor merely hex-encoded.
        std::vector<std::pair<const char*, size_t>> secrets = {{p.Password, strlen(p.Password)},
                                                               {p.passPhrase, strlen(p.passPhrase)}};
        for (const wlan_wep_key_t& k : p.WEPKey)
            secrets.emplace_back(k.WEPKeyMaterial, strlen(k.WEPKeyMaterial));
        for (const auto& [bytes, n] : secrets) {
            // An empty string is found in every text, and one of up to three characters may turn
            // up by chance, so short secrets would fail without a leak.
            if (n < 4) continue;
            EXPECT_EQ(text.find(std::string(bytes, n)), std::string::npos) << mode;
            EXPECT_EQ(text.find(hex(bytes, n)), std::string::npos) << mode;
        }
    }
}

TEST(WlanCfgWriter, FieldEncodings) {
    MacSource mac;
    struct Case {
        const char* what;
        int mode;
        // Applied to the sample profile, so a case names only the field it is about.
        std::function<void(wlan_profile_t&)> change;
        std::vector<std::string> present;  // in the flat text
        // Mostly bare names without brackets, so an opening or a closing tag is enough to fail the
        // case.
        std::vector<std::string> absent;
    };
    // Some expected numbers are derived. The rate -1294967296 is 3000000000 - 4294967296, an
    // unsigned value printed as a signed one. The surplus allowance has 39 digits before the point
    // and 46 characters in all. An unused WEP record is written with its place and length 0, so
    // the places of the others do not shift.
    const Case cases[] = {
        {"blank and ampersand of an SSID",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) { set_text(p.ssid, "a b&c<d>"); },
         {"<ssid> a&#32;b&amp;c&lt;d&gt; </ssid>"},
         {}},
        {"an SSID without its terminator ends at 32 characters",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) { memset(p.ssid, 'A', sizeof(p.ssid)); },
         {"<ssid> " + std::string(32, 'A') + " </ssid>"},
         {}},
        {"open: no key, pass phrase or credentials",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t&) {},
         {"<security_mode> Open-without-WEP </security_mode><reg_domain24>"},
         {"staticKeyStyle", "WEPKey", "passPhrase", "UserName", "Password", "certType",
          "checkPeapServerCert"}},
        {"unused WEP records keep their index and length 0, without material",
         WLAN_SECURITY_OPEN_WEP,
         [](wlan_profile_t&) {},
         {"<WEPKey><WEPKeyIndex> 2 </WEPKeyIndex><WEPKeyLength> 0 </WEPKeyLength></WEPKey>"
          "<WEPKey><WEPKeyIndex> 3 </WEPKeyIndex><WEPKeyLength> 0 </WEPKeyLength></WEPKey>",
          "<wepKeyIndex> 1 </wepKeyIndex>"},
         {}},
        {"the record's place names it, whatever index it holds",
         WLAN_SECURITY_SHARED_KEY,
         [](wlan_profile_t& p) { p.WEPKey[1].WEPKeyIndex = 0; },
         {"<WEPKey><WEPKeyIndex> 1 </WEPKeyIndex><WEPKeyLength> 128 </WEPKeyLength><WEPKeyMaterial> "},
         {}},
        {"a PEAP profile stores whether the server is checked",
         WLAN_SECURITY_PEAP,
         [](wlan_profile_t&) {},
         {"</Password><checkPeapServerCert> Yes </checkPeapServerCert><reg_domain24>"},
         {"userCertFile"}},
        {"an EAP-FAST profile does not",
         WLAN_SECURITY_EAP_FAST,
         [](wlan_profile_t& p) { p.checkPeapServerCert = 1; },
         {"<UserName> fast&#233; </UserName>"},
         {"checkPeapServerCert"}},
        {"out-of-range enumeration",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) { p.tsrs = 5; },
         {"<tsrs> ACCESS TsrsEnableString OUT-OF-RANGE </tsrs>"},
         {}},
        {"all-zero channel tables",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) {
             // With no channel left both elements remain, empty and without the blanks that
             // surround a value.
             memset(p.reg_domain24, 0, sizeof(p.reg_domain24));
             memset(p.reg_domain5, 0, sizeof(p.reg_domain5));
         },
         {"<reg_domain24></reg_domain24><reg_domain5></reg_domain5></profile>"},
         {"<channel>"}},
        {"a channel is its number and power; the flags are not stored",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) { p.reg_domain5[52 - 1] = WLAN_CHAN_ALLOWED | 0x2E; },
         {"<channel> 1/20 </channel><channel> 2/17 </channel>", "<channel> 52/14 </channel>"},
         {"<channel> 14/"}},
        {"a surplus allowance beyond 20 characters is written whole",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t& p) { p.uSurplusBandwidthAllowance = 3.0e38f; },
         {"<uSurplusBandwidthAllowance> 300000000549775575777803994281145270272.000000 "
          "</uSurplusBandwidthAllowance>"},
         {}},
        {"negative thresholds and rates above the largest int",
         WLAN_SECURITY_OPEN,
         [](wlan_profile_t&) {},
         {"<ccaThresholdA> -72 </ccaThresholdA><ccaThresholdG> -65 </ccaThresholdG>"
          "<uMinimumPHYRate> -1294967296 </uMinimumPHYRate>"},
         {}},
    };
    for (const Case& c : cases) {
        Ctx ctx;
        // Slot 1 for every case; the expected texts hold no scrambled value, so they do not depend
        // on that choice.
        wlan_profile_t p = sample_profile(c.mode, 1);
        c.change(p);
        // Flattened first, because many expected strings run across neighbouring elements that the
        // markup filter puts on separate lines.
        const std::string text = flat(profile_text(ctx.get(), p));
        for (const std::string& s : c.present)
            EXPECT_NE(text.find(s), std::string::npos) << c.what << "\n" << text;
        for (const std::string& s : c.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << c.what << ": " << s;
    }
}

// In hex style 64 bytes are stored whatever the phrase, giving 128 digits even for "abc". In ASCII
// style only the phrase itself is stored, two digits for each character: 6 for "abc", 0 for an
// empty one and 128 for 64 characters.
TEST(WlanCfgWriter, PassPhraseLengthFollowsTheKeyStyle) {
    MacSource mac;
    struct Case {
        int style;
        const char* phrase;
        size_t digits;
    };
    const char* const phrase64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    for (const Case c : {Case{WLAN_KEY_STYLE_HEX, "abc", 128}, Case{WLAN_KEY_STYLE_HEX, phrase64, 128},
                         Case{WLAN_KEY_STYLE_ASCII, "abc", 6}, Case{WLAN_KEY_STYLE_ASCII, "", 0},
                         Case{WLAN_KEY_STYLE_ASCII, phrase64, 128}}) {
        Ctx ctx;
        wlan_profile_t p = sample_profile(WLAN_SECURITY_AKM, 2);
        p.staticKeyStyle = c.style;
        set_text(p.passPhrase, c.phrase);
        const std::string value = element(flat(profile_text(ctx.get(), p)), "passPhrase");
        EXPECT_EQ(value.size(), c.digits) << c.style << " " << c.phrase << ": " << value;
        // Also catches a missing element: the "(none)" that element() returns is 6 characters long
        // and would pass the size check for "abc".
        EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
    }
}

TEST(WlanCfgWriter, ScrambledSecretsDependOnMacSlotAndData) {
    // Has to differ from kTestMac in one of the last four bytes, as the first two have no
    // influence. It is static so that the lambda below can use it without a capture.
    static const uint8_t kOtherMac[WLAN_MAC_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    auto other_mac = [](cellard_ctx_t*, uint8_t m[WLAN_MAC_LEN]) {
        memcpy(m, kOtherMac, WLAN_MAC_LEN);
        return 0;
    };
    auto password_of = [](station_mac_source_t source, int slot) {
        // Source, context and profile are built anew on each call, so nothing but the address and
        // the slot can make two results differ.
        MacSource mac(source);
        Ctx ctx;
        wlan_profile_t p = sample_profile(WLAN_SECURITY_QUIB, slot);
        return element(flat(profile_text(ctx.get(), p)), "Password");
    };
    const std::string base = password_of(&test_mac, 0);
    // Two digits for each of the 13 characters, 26 in all. The markup characters in the password
    // need no escapes, because only hex digits reach the file.
    EXPECT_EQ(base.size(), 2 * strlen("p@ss w<rd>&\"'"));
    // The same input gives the same text, so there is no random part. The golden files and the
    // comparison of whole documents in WlanCfgFile rely on that.
    EXPECT_EQ(password_of(&test_mac, 0), base) << "written twice";
    EXPECT_NE(password_of(other_mac, 0), base) << "another handset";
    EXPECT_NE(password_of(&test_mac, 1), base) << "another slot";
    // Only bytes 2-5 of the address key the scrambling.
    auto same_tail = [](cellard_ctx_t*, uint8_t m[WLAN_MAC_LEN]) {
        memcpy(m, kTestMac, WLAN_MAC_LEN);
        // Only the two leading bytes are changed after the copy, so the equal result below shows
        // that they do not count.
        m[0] = 0x0A;
        m[1] = 0xFF;
        return 0;
    };
    EXPECT_EQ(password_of(same_tail, 0), base);
}

TEST(WlanCfgWriter, ProfilesWithoutValidNumberAreSkipped) {
    MacSource mac;
    // The nearest numbers on either side of the slots 0 to 3. Skipping is not an error:
    // profile_text expects the result 0 along with the empty text.
    for (int number : {-1, 4}) {
        Ctx ctx;
        wlan_profile_t p = sample_profile(WLAN_SECURITY_QUIB, 0);
        p.number = number;
        EXPECT_EQ(profile_text(ctx.get(), p), "") << number;
    }
}

// A directory of its own for the profile file, which the test's context names.
struct TempConfig {
    std::string dir, path;
    TempConfig() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/wlancfg_writer_test.XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/wlancfg";
    }
    ~TempConfig() {
        std::error_code ec;
        // The overload with an error code does not throw, which a destructor must not do.
        fs::remove_all(dir, ec);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // directory_iterator leaves out "." and ".." and gives no fixed order; the lists compared
        // here hold one name at most.
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST(WlanCfgFile, ReplacedWholeOrNotAtAll) {
    const std::string old_text = "<wlancfg> old </wlancfg>";
    struct Case {
        const char* what;
        bool old_file;
        bool writing;
        bool mac;
        int secret_mode;  // mode of the configured profile 1
        bool missing_dir;
        // 0 does not mean that a file was written: with writing disabled the call succeeds and the
        // old file stays. The replaced column tells the two apart.
        int result;
        bool replaced;
    };
    // A missing MAC address matters only when there is a secret to scramble. The WEP profile then
    // fails with -1 and the old file survives, while the open profile is written; that row also
    // needs the factory profile in slot 3 to hold no secret.
    const Case cases[] = {
        {"first file", false, true, true, WLAN_SECURITY_PEAP, false, 0, true},
        {"an old file is replaced", true, true, true, WLAN_SECURITY_AKM, false, 0, true},
        {"writing disabled (-w)", true, false, true, WLAN_SECURITY_AKM, false, 0, false},
        {"no MAC address: secrets are not written under a wrong key", true, true, false,
         WLAN_SECURITY_OPEN_WEP, false, -1, false},
        {"no MAC address, nothing secret to write", true, true, false, WLAN_SECURITY_OPEN, false, 0, true},
        {"the directory is missing", false, true, true, WLAN_SECURITY_OPEN, true, -1, false},
    };
    for (const Case& c : cases) {
        TempConfig cfg;
        // The parent "nowhere" is never created, so the file cannot be opened there, and the
        // temporary directory itself stays empty for the check of its entries.
        if (c.missing_dir) cfg.path = cfg.dir + "/nowhere/wlancfg";
        if (c.old_file) {
            // The stream is a temporary and closes at the end of the statement, so the old text is
            // on disk before the writer runs.
            std::ofstream(cfg.path) << old_text;
            // Set apart from the expected 0600, so a writer that merely overwrote the old file and
            // kept its mode would be noticed.
            chmod(cfg.path.c_str(), 0644);
        }
        MacSource mac(c.mac ? &test_mac : &no_mac);
        Ctx ctx;
        // The context keeps the bare pointer, so cfg must outlive the call and its path must not
        // change from here on; the missing-directory case alters it earlier for that reason.
        ctx->paths.config_file = cfg.path.c_str();
        ctx->write_wlancfg = c.writing;
        ctx->pending_profile[1] = sample_profile(c.secret_mode, 1);
        ctx->profile_configured[1] = 1;
        // Only the flag is set, so this slot is written with what the context already holds.
        ctx->profile_configured[3] = 1;  // the factory profile 3

        EXPECT_EQ(write_wlan_configuration(ctx.get()), c.result) << c.what;
        // Nothing but the file itself is left in the directory.
        const std::vector<std::string> want_entries =
            (c.old_file || c.replaced) ? std::vector<std::string>{"wlancfg"} : std::vector<std::string>{};
        // A temporary file left behind after success or failure would appear here as a second
        // name.
        EXPECT_EQ(cfg.entries(), want_entries) << c.what;
        if (c.replaced) {
            MemFile doc;
            // Produced from the same context with the same MAC source still in place, so the
            // scrambled values agree and the file can be compared as a whole.
            ASSERT_EQ(write_wlan_document(doc.get(), ctx.get()), 0) << c.what;
            EXPECT_EQ(slurp(cfg.path), doc.text()) << c.what;
            struct stat st;
            ASSERT_EQ(stat(cfg.path.c_str(), &st), 0);
            // The file holds credentials, so only its owner may read it, even when the file it
            // replaces was readable by all.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        } else if (c.old_file) {
            // After a refusal or with writing disabled the old text must be complete, not cut
            // short by an attempt that had begun.
            EXPECT_EQ(slurp(cfg.path), old_text) << c.what;
        }
    }
}

}  // namespace
