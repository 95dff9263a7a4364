// The site-survey report: golden documents for an empty and a two-AP survey, the rows and
// tables that depend on what an AP advertises, the escaping of text from the air, an HTML
// checker's findings and a rendering by a headless browser.
#include "cellard_sitesurvey_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_country.h"
#include "cellard_ctx.h"
#include "cellard_powerMonitor.h"
#include "cellard_sitesurvey.h"
#include "golden.h"

namespace fs = std::filesystem;

namespace {

using vexa_test::expect_golden;

std::string report(const site_survey_table_t& t) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(write_site_survey_document(f, &t, "VH4410K", "/Images/Logo"), 0);
    fclose(f);
    std::unique_ptr<char, decltype(&free)> owned(buf, &free);
    return std::string(buf, len);
}

// The document without the line breaks and indentation that start every opening tag.
std::string flat(const std::string& html) { return std::regex_replace(html, std::regex("\n *"), ""); }

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::unique_ptr<site_survey_table_t> cleared(const char* ssid) {
    auto t = std::make_unique<site_survey_table_t>();
    clear_site_survey(t.get());
    std::strncpy(t->ssid, ssid, WLAN_SSID_MAX);
    return t;
}

site_survey_entry_t& add_ap(site_survey_table_t& t, const char* name, uint8_t channel) {
    site_survey_entry_t& e = t.entries[t.count];
    const uint8_t mac[WLAN_MAC_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, uint8_t(t.count + 1)};
    std::memcpy(e.ap.bssid, mac, sizeof mac);
    std::strncpy(e.ap.apName, name, sizeof e.ap.apName - 1);
    e.ap.channel = channel;
    e.ap.frequency = channel <= 14 ? 2407000 + 5000 * channel : 5000000 + 5000 * channel;
    e.ap.beaconInterval = 100;
    e.ap.dtimPeriod = 2;
    ++t.count;
    return e;
}

void set_neighbour(site_survey_entry_t& e, int k, uint16_t slot, uint32_t count, int low, int high) {
    e.neighbours[k] = {slot, int8_t(low), int8_t(high), count};
}

// Two APs after ten sweeps: the reference "Lobby" on 2.4 GHz with WMM and a late beacon,
// and an AP on 5 GHz without WMM whose name needs escaping.
std::unique_ptr<site_survey_table_t> two_ap_survey() {
    const char countries[] = "US :10:5B:0\nDE :30:57:1\n";
    static country_table_t table;
    parse_country_table_buffer(&table, countries, sizeof countries - 1);
    auto ctx = std::make_unique<cellard_ctx_t>();  // the warnings read only its country table
    ctx->countries = &table;
    auto t = cleared("voice & data");
    t->generation = 11;

    site_survey_entry_t& a = add_ap(*t, "Lobby", 6);
    wlan_ap_info_t& ap = a.ap;
    ap.presenceFlags =
        WLAN_AP_HAS_COUNTRY | WLAN_AP_HAS_QBSS_LOAD | WLAN_AP_HAS_YRT_TX_POWER | WLAN_AP_HAS_POWER_CONSTRAINT;
    std::memcpy(ap.country, "US ", 3);
    for (int c = 1; c <= 11; ++c) ap.channelPower[c - 1] = 0xD1;
    wlan_ap_info_set_tsf(&ap, 30 * 102400 + 12000);
    ap.capabilities = WLAN_CAP_PRIVACY;
    ap.basicRates = WLAN_RATE_1 | WLAN_RATE_2 | WLAN_RATE_11;
    ap.optionalRates = WLAN_RATE_24 | WLAN_RATE_54;
    ap.channelUtilization = 37;
    ap.stationCount = 5;
    ap.availableAdmissionCapacity = 31250;
    ap.wmmSupported = 1;
    ap.uapsdSupported = 1;
    ap.acParameters[0] = {0x03, 0xA4, 0};
    ap.acParameters[1] = {0x27, 0xA4, 0};
    ap.acParameters[2] = {0x42, 0x43, 94};
    ap.acParameters[3] = {0x62, 0x32, 47};  // voice without admission control, TXOP 47
    ap.proxyArp = 0;
    ap.cipherWord = WLAN_GROUP_CCMP | WLAN_CW_RSN_CCMP | WLAN_CW_WPA_TKIP | WLAN_CW_RSN_PSK;
    ap.yrtVersion = 4;
    ap.yrtTxPower = 17;
    ap.powerConstraint = 3;
    a.observations = 10;
    a.generation_seen = 10;
    a.rssi_avg = -52;
    a.rssi_low = -58;
    a.rssi_high = -50;
    set_neighbour(a, 0, 0, 6, -58, -50);
    set_neighbour(a, 1, 1, 4, -70, -66);

    site_survey_entry_t& b = add_ap(*t, "Cafe <2F>", 36);
    b.ap.presenceFlags = WLAN_AP_HAS_COUNTRY;
    std::memcpy(b.ap.country, "DE ", 3);
    for (int c = 36; c <= 48; c += 4) b.ap.channelPower[c - 1] = 0xCF;
    b.ap.beaconInterval = 200;
    b.ap.basicRates = WLAN_RATE_6 | WLAN_RATE_12 | WLAN_RATE_24;
    b.ap.optionalRates = WLAN_RATE_48 | WLAN_RATE_54;
    b.ap.cipherWord = WLAN_GROUP_TKIP | WLAN_CW_WPA_TKIP | WLAN_CW_WPA_1X;
    b.observations = 8;
    b.generation_seen = 9;
    b.bss_lost = 2;
    b.rssi_avg = -60;
    b.rssi_low = -62;
    b.rssi_high = -55;
    set_neighbour(b, 0, 1, 4, -62, -55);
    set_neighbour(b, 1, 0, 3, -60, -52);

    t->order[0] = 0;
    t->order[1] = 1;
    check_reference(ctx.get(), &a);
    compare_with_reference(&a, &b);
    return t;
}

TEST(SiteSurveyReport, GoldenDocuments) {
    expect_golden("sitesurvey_empty.html", report(*cleared("")));
    const auto t = two_ap_survey();
    ASSERT_EQ(t->entries[0].warnings, SS_WARN_PROXY_ARP | SS_WARN_LOW_RATES | SS_WARN_TSF_LATE);
    ASSERT_EQ(t->entries[0].ac_warnings, 0x9000u);
    expect_golden("sitesurvey_two_aps.html", report(*t));
}

// The report file: written whole (created or truncated), or skipped when it cannot be
// opened.
TEST(SiteSurveyReport, ReportFile) {
    char tmpl[] = "/tmp/report-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string path = (dir / "sitesurvey.html").string();
    const std::string missing = (dir / "no/such/dir.html").string();
    std::ofstream(path) << std::string(100000, 'x');  // an older, longer report
    auto ctx = std::make_unique<cellard_ctx_t>();     // only its paths are read
    ctx->paths.sitesurvey_report = path.c_str();
    ctx->paths.logo = "/Images/Logo";
    const auto t = two_ap_survey();
    write_site_survey_report(ctx.get(), t.get());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), report(*t));
    ctx->paths.sitesurvey_report = missing.c_str();
    write_site_survey_report(ctx.get(), t.get());
    EXPECT_FALSE(fs::exists(missing));
    fs::remove_all(dir);
}

struct ContentCase {
    const char* what;
    std::function<void(site_survey_table_t&)> build;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::function<void(const std::string&)> check;
};

TEST(SiteSurveyReport, RowsAndTablesFollowTheAp) {
    const ContentCase cases[] = {
        {"no WMM: no access-category table, no U-APSD row",
         [](site_survey_table_t& t) { add_ap(t, "a", 1).ap.uapsdSupported = 1; },
         {"<tr class=\"wmmSupported\">"},
         {"Admission Control Required", "uapsdSupported"}},
        {"WMM: four access categories and the U-APSD row",
         [](site_survey_table_t& t) { add_ap(t, "a", 1).ap.wmmSupported = 1; },
         {"uapsdSupported", " Best Effort AC(0)</th>"},
         {}},
        {"TSF 0: no time-stamp row",
         [](site_survey_table_t& t) { add_ap(t, "a", 1); },
         {},
         {"class=\"tsf\""}},
        {"no QBSS Load, YRT power or power constraint: no rows for them",
         [](site_survey_table_t& t) { add_ap(t, "a", 1); },
         {"yrtVerNum"},
         {"class=\"cu\"", "stationCount", "class=\"aac\"", "yrtPower", "dot11hPower"}},
        {"text from the air is escaped",
         [](site_survey_table_t& t) {
             std::strcpy(t.ssid, "<i>x</i>");
             auto& e = add_ap(t, "</td>\"&'", 1);
             e.ap.presenceFlags |= WLAN_AP_HAS_COUNTRY;
             std::memcpy(e.ap.country, "<&>", 3);
             e.warnings = SS_WARN_COUNTRY;
             e.neighbours[0] = {0, -50, -40, 1};
         },
         {"SSID:&lt;i&gt;x&lt;/i&gt; ", ">&lt;/td&gt;&quot;&amp;&#39;</td>", ">&lt;&amp;&gt;</td>",
          "The country code &lt;&amp;&gt; is not supported."},
         {"<i>", "\"&'"}},
        {"a name filling its field is cut there",
         [](site_survey_table_t& t) { std::memset(add_ap(t, "", 1).ap.apName, 'N', WLAN_AP_NAME_SIZE); },
         {">NNNNNNNNNNNNNNNNNN</td>"},
         {"NNNNNNNNNNNNNNNNNNN"}},
        {"nine APs: heading rows before rows 0 and 7, row headings at columns 0 and 7",
         [](site_survey_table_t& t) {
             for (int i = 0; i < 9; ++i)
                 add_ap(t, "ap", uint8_t(i + 1)).neighbours[0] = {uint16_t(i), -50, -40, 1};
         },
         {},
         {},
         [](const std::string& html) {
             EXPECT_EQ(occurrences(html, "Neighbor Table"), 4u);
             EXPECT_EQ(occurrences(html, "<th class=\"rowHeading\"><a href=\"#M020000000004\">"), 2u);
             EXPECT_EQ(occurrences(html, "<th class=\"columnHeading\"><a href=\"#M020000000009\">"), 2u);
         }},
        {"APs on one channel: the second's cell is an overlap; shares of sweeps",
         [](site_survey_table_t& t) {
             t.generation = 5;
             auto& a = add_ap(t, "a", 6);
             add_ap(t, "b", 6);
             add_ap(t, "c", 1);
             a.neighbours[0] = {0, -50, -40, 4};
             a.neighbours[1] = {1, -70, -60, 3};
         },
         {">80% -50/-40</td>", ">75% -70/-60</td>", "<td class=\"columnData\">*</td>"},
         {},
         [](const std::string& html) {
             const uint32_t own = site_survey_cell_id(0, 48, 0), second = site_survey_cell_id(0, 49, 0);
             EXPECT_NE(html.find("#I" + std::to_string(own) + ", #IdentityStyle"), std::string::npos);
             EXPECT_NE(html.find("#I" + std::to_string(second) + ", #ChannelOverlap"), std::string::npos);
         }},
        {"a table never swept gives 0%, not a crash",
         [](site_survey_table_t& t) {
             t.generation = 0;
             add_ap(t, "a", 1).neighbours[0] = {0, -50, -40, 2};
         },
         {">0% -50/-40</td>"},
         {}},
        {"entries in order of discovery, not by signal",
         [](site_survey_table_t& t) {
             add_ap(t, "first", 1).rssi_avg = -80;
             add_ap(t, "second", 1).rssi_avg = -40;
             t.order[0] = 1;
             t.order[1] = 0;
         },
         {},
         {},
         [](const std::string& html) {
             EXPECT_LT(html.find("id=\"M020000000001\""), html.find("id=\"M020000000002\""));
         }},
        {"a count past the table is cut to its 256 entries",
         [](site_survey_table_t& t) { t.count = 100000; },
         {},
         {},
         [](const std::string& html) { EXPECT_EQ(occurrences(html, "<br/>"), 256u); }},
    };
    for (const auto& c : cases) {
        auto t = cleared("voice");
        c.build(*t);
        const std::string html = flat(report(*t));
        for (const auto& p : c.present) EXPECT_NE(html.find(p), std::string::npos) << c.what << ": " << p;
        for (const auto& a : c.absent) EXPECT_EQ(html.find(a), std::string::npos) << c.what << ": " << a;
        if (c.check) {
            SCOPED_TRACE(c.what);
            c.check(html);
        }
    }
}

std::string selectors(std::initializer_list<std::array<uint32_t, 3>> cells) {
    std::string s;
    for (const auto& c : cells) s += "#I" + std::to_string(site_survey_cell_id(c[0], c[1], c[2])) + ", ";
    return s + "td.warning {color:red}";
}

struct HighlightCase {
    const char* what;
    std::function<std::unique_ptr<site_survey_table_t>()> build;
    std::string want;
};

// The warning cells of the style sheet: the fields that raised a warning, the rate cells
// and the access-category parameters, entry by entry.
TEST(SiteSurveyReport, WarningCellsAreHighlighted) {
    const HighlightCase cases[] = {
        {"two-AP survey", two_ap_survey,
         // Entry 0: TSF, proxy ARP, the 1 and 2 Mb/s basic rates, voice admission control
         // and TXOP limit. Entry 1: beacon interval, country, WMM and U-APSD (no rates:
         // 5 GHz against a 2.4 GHz reference).
         selectors({{0, SS_FIELD_TSF, 0},
                    {0, SS_FIELD_PROXY_ARP, 0},
                    {0, SS_FIELD_BASIC_RATES, 0},
                    {0, SS_FIELD_BASIC_RATES, 1},
                    {0, SS_FIELD_AC_RECORD0 + 9, 4},
                    {0, SS_FIELD_AC_RECORD0 + 11, 0},
                    {1, SS_FIELD_BEACON_INTERVAL, 0},
                    {1, SS_FIELD_COUNTRY, 0},
                    {1, SS_FIELD_WMM, 0},
                    {1, SS_FIELD_UAPSD, 0}})},
        {"rates that differ from the reference's, and low rates",
         [] {
             auto t = cleared("voice");
             add_ap(*t, "ref", 1).ap.basicRates = WLAN_RATE_11 | WLAN_RATE_24;
             auto& e = add_ap(*t, "other", 1);
             e.ap.basicRates = WLAN_RATE_2 | WLAN_RATE_11 | WLAN_RATE_12;
             e.ap.optionalRates = WLAN_RATE_54;
             e.warnings = SS_WARN_BASIC_RATES;
             e.ac_warnings = 1u << 6;  // ECWmax of the second record
             return t;
         },
         selectors({{1, SS_FIELD_BASIC_RATES, 1},
                    {1, SS_FIELD_BASIC_RATES, 6},
                    {1, SS_FIELD_OPTIONAL_RATES, 11},
                    {1, SS_FIELD_AC_RECORD0 + 4, 4}})},
        {"access-category warnings alone still show",
         [] {
             auto t = cleared("voice");
             add_ap(*t, "ref", 1).ac_warnings = 1u << 13;  // ECWmin of the voice record
             return t;
         },
         selectors({{0, SS_FIELD_AC_RECORD0 + 10, 0}})},
        {"no warnings", [] { return cleared("voice"); }, "color: purple}td.warning {color:red}"},
    };
    for (const auto& c : cases) {
        const std::string html = report(*c.build());
        const size_t style = html.find("sans-serif;font-size:18px}");
        ASSERT_NE(style, std::string::npos) << c.what;
        EXPECT_NE(html.find(c.want, style), std::string::npos) << c.what << "\n" << html.substr(style, 600);
    }
}

// Runs a command line, returns its exit status and what it wrote to standard error.
int run(const std::string& command, std::string* err) {
    const std::string err_file = fs::temp_directory_path() / ("report-test-err-" + std::to_string(getpid()));
    const int status = std::system((command + " 2>" + err_file).c_str());
    std::ifstream in(err_file);
    std::stringstream s;
    s << in.rdbuf();
    if (err != nullptr) *err = s.str();
    fs::remove(err_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char* program) {
    return run(std::string("command -v ") + program + " >/dev/null", nullptr) == 0;
}

// The checker finds only what the report's own markup carries: the closing </p> after
// the logo (no <p> was opened), the cells placed straight into the embedded rate and
// cipher tables without a row, and tables without a summary attribute. Nothing else.
TEST(SiteSurveyReport, HtmlCheckerFindsOnlyTheReportsOwnMarkup) {
    if (!have("tidy")) GTEST_SKIP() << "tidy is not installed";
    const std::regex finding(R"(line \d+ column \d+ - (Warning|Error): (.*))");
    const std::vector<std::regex> known = {
        std::regex(R"(discarding unexpected </p>)"),
        std::regex(R"(inserting implicit <p>)"),
        std::regex(R"(trimming empty <p>)"),
        std::regex(R"(missing <tr>)"),
        std::regex(R"re(<table> lacks "summary" attribute)re"),
        std::regex(R"(trimming empty <table>)"),
    };
    for (const auto& t : {cleared(""), two_ap_survey()}) {
        const std::string path =
            fs::temp_directory_path() / ("report-tidy-" + std::to_string(getpid()) + ".html");
        std::ofstream(path) << report(*t);
        std::string err;
        run("tidy -q -e --gnu-emacs no " + path, &err);
        fs::remove(path);
        std::istringstream lines(err);
        int findings = 0;
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, finding)) continue;
            ++findings;
            bool ok = false;
            for (const auto& k : known) ok = ok || std::regex_search(m[2].str(), k);
            EXPECT_TRUE(ok) << "unexpected finding: " << line;
        }
        EXPECT_GT(findings, 0) << "the checker ran: " << err;
    }
}

// A headless browser draws the report: its screenshot is far from a blank page's.
TEST(SiteSurveyReport, BrowserDrawsTheTables) {
    const char* browser = have("chromium")           ? "chromium"
                          : have("chromium-browser") ? "chromium-browser"
                                                     : nullptr;
    if (browser == nullptr) GTEST_SKIP() << "chromium is not installed";
    char tmpl[] = "/tmp/report-shot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    std::ofstream(dir / "report.html") << report(*two_ap_survey());
    std::ofstream(dir / "blank.html")
        << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<title>b</title>\n";

    auto shoot = [&](const char* page) -> uintmax_t {
        const fs::path png = dir / (std::string(page) + ".png");
        const fs::path profile = dir / (std::string(page) + "-profile");
        std::string cmd = std::string("timeout -k 5 90 ") + browser +
                          " --headless --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir=" +
                          profile.string() + " --window-size=800,1400 --screenshot=" + png.string();
        if (geteuid() == 0) cmd += " --no-sandbox";
        cmd += " file://" + (dir / (std::string(page) + ".html")).string() + " >/dev/null";
        std::string err;
        const int status = run(cmd, &err);
        EXPECT_EQ(status, 0) << err;
        return fs::exists(png) ? fs::file_size(png) : 0;
    };
    const uintmax_t blank = shoot("blank");
    const uintmax_t drawn = shoot("report");
    fs::remove_all(dir);
    ASSERT_GT(blank, 0u);
    // A blank page compresses to almost nothing; tables, borders and text do not.
    EXPECT_GT(drawn, blank * 8) << "blank " << blank << " bytes, report " << drawn << " bytes";
}

}  // namespace
