// Regulatory set-up, channel scans, the final scan and the private driver commands against
// the simulated radio: every case is judged by the exact requests the radio received.
#include "cellard_dal_regulatory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_country.h"
#include "cellard_domain.h"
#include "cellard_scan.h"
#include "radio_fixture.h"

namespace {

using namespace radiotest;

constexpr const char kCountryTable[] =
    "US :10:5B:0\n"
    "DE :30:57:1\n"
    "JP :41:5A:0\n";

// A Country element as the driver got it: its string and its channels as runs of equal
// power ("ETG 1-11@17"), 5 GHz runs in steps of 4. The length byte must count exactly the
// triplets it carries, within the 101 bytes the driver takes.
std::string describe_element(const Bytes& e, bool five) {
    std::ostringstream out;
    if (e.size() != 101 || e[0] != 7) return "not an element";
    const size_t length = e[1];
    if (length < 3 || 2 + length > 101) return "bad length";
    const size_t triplets = (length - 3) / 3;
    if (length != 3 + 3 * triplets + (triplets % 2 == 0 ? 1 : 0)) return "length does not fit its triplets";
    out << char(e[2]) << char(e[3]) << char(e[4]);
    std::vector<std::pair<int, int>> channels;  // channel, power
    for (size_t t = 0; t < triplets; ++t) {
        const uint8_t* p = &e[5 + 3 * t];
        for (int c = 0; c < p[1]; ++c) channels.push_back({p[0] + c, p[2]});
    }
    const int step = five ? 4 : 1;
    for (size_t i = 0; i < channels.size();) {
        size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1].first == channels[j].first + step &&
               channels[j + 1].second == channels[i].second)
            ++j;
        out << " " << channels[i].first;
        if (j > i) out << "-" << channels[j].first;
        out << "@" << channels[i].second;
        i = j + 1;
    }
    return out.str();
}

// One regulatory request in words: "11d 1", "c24 ETG 1-11@17", "dfs 52-140".
std::string describe(const SimLogEntry& e) {
    std::ostringstream out;
    switch (e.code) {
        case k80211d:
            out << "11d " << int(e.in.at(0));
            break;
        case k80211h:
            out << "11h " << int(e.in.at(0));
            break;
        case kCountry24:
            out << "c24 " << describe_element(e.in, false);
            break;
        case kCountry5:
            out << "c5 " << describe_element(e.in, true);
            break;
        case kDfsRange:
            out << "dfs " << (le32(e.in, 0) & 0xFFFF) << "-" << (le32(e.in, 0) >> 16);
            break;
        default:
            out << "code " << e.code;
    }
    return out.str();
}

// A channel table with `entry` on the listed runs (first, last, step).
struct Span {
    int first, last, step;
    uint8_t entry;
};
void fill(uint8_t* table, const std::vector<Span>& runs) {
    for (const Span& r : runs)
        for (int c = r.first; c <= r.last; c += r.step) table[c - 1] = r.entry;
}

class Regulatory : public RadioTest {
  protected:
    void SetUp() override {
        RadioTest::SetUp();
        parse_country_table_buffer(&countries_, kCountryTable, sizeof(kCountryTable) - 1);
        ctx->countries = &countries_;
        ctx->reg24 = 0x10;
        ctx->reg5 = 0x5B;
        ctx->active_profile = 0;
        ctx->current_profile[0].enabled = 1;
        std::strcpy(ctx->current_profile[0].ssid, "lobby");
    }

    std::vector<std::string> regulatory_requests() {
        std::vector<std::string> out;
        for (const SimLogEntry& e : requests({k80211d, k80211h, kCountry24, kCountry5, kDfsRange}))
            out.push_back(describe(e));
        return out;
    }

    country_table_t countries_{};
};

// --- regulatory set-up ----------------------------------------------------------------------

TEST_F(Regulatory, EachCaseSendsItsDriverCommands) {
    const std::vector<std::string> off = {"11h 0", "11d 0"};
    auto seq = [&](std::initializer_list<std::string> rest) {
        std::vector<std::string> v = off;
        v.insert(v.end(), rest);
        return v;
    };
    const std::string us5 = "36-64@17 100-140@17 149-161@17";
    struct Case {
        const char* what;
        uint32_t frequency;
        uint8_t channel;
        uint16_t capabilities;
        const char* country;  // null: no Country element
        std::vector<Span> channel_power;
        int profile_band;
        int reg5;
        std::function<void()> arrange;
        int result;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"no Country element and no spectrum bit: the phone's domain, 802.11h all the same",
         2437000,
         6,
         0,
         nullptr,
         {},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         0,
         seq({"11d 1", "11h 1", "11d 1", "c24 ETG 1-11@17", "c5 ETA " + us5})},
        {"country missing from the table, spectrum bit: rejected before any element",
         2437000,
         6,
         0x100,
         "XX ",
         {{1, 11, 1, 0xD4}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         CELLARD_REG_AP_REJECTED,
         seq({"11d 1", "11h 1"})},
        {"country missing from the table, no spectrum bit",
         2437000,
         6,
         0,
         "XX ",
         {{1, 11, 1, 0xD4}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         CELLARD_REG_AP_REJECTED,
         seq({"11d 1"})},
        {"5 GHz AP outside the phone's 5 GHz domain: the 2.4 GHz element goes first",
         5500000,
         100,
         0,
         nullptr,
         {},
         WLAN_BAND_AUTO_PREFER_5,
         0x53,
         [] {},
         CELLARD_REG_OUTSIDE_DOMAIN,
         seq({"11d 1", "11h 1", "11d 1", "c24 ETG 1-11@17"})},
        {"2.4 GHz AP outside the phone's domain: no element at all",
         2472000,
         13,
         0,
         nullptr,
         {},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         CELLARD_REG_OUTSIDE_DOMAIN,
         seq({"11d 1", "11h 1", "11d 1"})},
        {"2.4 GHz-only profile: no 5 GHz element",
         2437000,
         6,
         0,
         nullptr,
         {},
         WLAN_BAND_24,
         0x5B,
         [] {},
         0,
         seq({"11d 1", "11h 1", "11d 1", "c24 ETG 1-11@17"})},
        {"known country with 802.11h, 5 GHz AP: its own country, then the DFS range",
         5500000,
         100,
         0,
         "DE ",
         {{36, 64, 4, 0xD4}, {100, 140, 4, 0xDB}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         0,
         seq({"11d 1", "11h 1", "c5 DE  36-64@15 100-140@15", "c24 DE  1-13@14", "dfs 52-140"})},
        {"known country without 802.11h, 2.4 GHz AP",
         2437000,
         6,
         0,
         "US ",
         {{1, 11, 1, 0xD4}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         0,
         seq({"11d 1", "c24 US  1-11@17", "c5 US  " + us5})},
        {"known country, the AP's channel not allowed: the element is given, then refused",
         2472000,
         13,
         0,
         "US ",
         {{1, 13, 1, 0xD4}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         CELLARD_REG_CHANNEL_REFUSED,
         seq({"11d 1", "c24 US  1-11@17"})},
        {"spectrum bit with a known country, no DFS channel left: no range",
         5745000,
         149,
         0x100,
         "US ",
         {{149, 161, 4, 0xD4}},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] {},
         0,
         seq({"11d 1", "11h 1", "c5 US  149-161@17", "c24 US  1-11@17"})},
        {"the driver refuses 802.11d",
         2437000,
         6,
         0,
         nullptr,
         {},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] { sim().fail(k80211d, -5, 2); },
         -5,
         seq({"11d 1"})},
        {"the driver refuses the 2.4 GHz element",
         2437000,
         6,
         0,
         nullptr,
         {},
         WLAN_BAND_AUTO_PREFER_5,
         0x5B,
         [] { sim().fail(kCountry24, -7, 1); },
         -7,
         seq({"11d 1", "11h 1", "11d 1", "c24 ETG 1-11@17"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wlan_ap_info_t ap{};
        ap.frequency = c.frequency;
        ap.channel = c.channel;
        ap.capabilities = c.capabilities;
        if (c.country != nullptr) {
            ap.presenceFlags |= WLAN_AP_HAS_COUNTRY;
            std::memcpy(ap.country, c.country, 3);
        }
        fill(ap.channelPower, c.channel_power);
        ctx->current_profile[0].band = c.profile_band;
        ctx->reg5 = c.reg5;
        std::memset(ctx->current_channels5, 0xAA, sizeof(ctx->current_channels5));
        c.arrange();
        mark();
        EXPECT_EQ(CellardDAL_DoThatRegulatoryDomainAndRadarStuff(ctx, &ap), c.result);
        EXPECT_EQ(regulatory_requests(), c.sent);
        sim().call({{"cmd", "clear_failures"}});
        if (c.profile_band == WLAN_BAND_24) {
            EXPECT_EQ(ctx->current_channels5[99], 0xAA) << "5 GHz table touched";
        }
    }
}

TEST_F(Regulatory, WithoutAnActiveProfileNoElementIsSent) {
    ctx->active_profile = -1;
    wlan_ap_info_t ap{};
    ap.frequency = 2437000;
    ap.channel = 6;
    EXPECT_EQ(CellardDAL_DoThatRegulatoryDomainAndRadarStuff(ctx, &ap), -1);
    EXPECT_EQ(regulatory_requests(), (std::vector<std::string>{"11h 0", "11d 0", "11d 1", "11h 1", "11d 1"}));
}

TEST_F(Regulatory, UndoGivesTheAllDomainTables) {
    // The expected channels come from the built-in rows themselves, not from the tables
    // the context holds.
    std::map<int, int> power24, power5;  // channel -> lowest power any row gives it
    auto note = [](std::map<int, int>& m, const uint8_t* t, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (t[i] == 0) continue;
            const int ch = int(i) + 1, power = t[i] & 0x1F;
            m[ch] = m.count(ch) ? std::min(m[ch], power) : power;
        }
    };
    for (size_t row = 0; row < REG_DOMAIN_ROWS; ++row) {
        note(power24, regulatory_domain_row(REG_BAND_24, row), CHANNELS_24);
        note(power5, regulatory_domain_row(REG_BAND_5, row), CHANNELS_5);
    }
    EXPECT_EQ(CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(ctx), 0);
    const std::vector<SimLogEntry> log = requests({k80211d, k80211h, kCountry24, kCountry5});
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(describe(log[0]), "11h 0");
    EXPECT_EQ(describe(log[1]), "11d 0");
    EXPECT_EQ(describe(log[2]), "11d 1");
    EXPECT_EQ(describe(log[3]), "c24 EMT 1-14@14");
    ASSERT_EQ(log[4].code, kCountry5);
    // Every 5 GHz channel of every row, each at the lowest power any row gives it.
    std::map<int, int> sent5;
    const Bytes& e = log[4].in;
    for (size_t t = 0; t < (e[1] - 3u) / 3u; ++t)
        for (int c = 0; c < e[6 + 3 * t]; ++c) sent5[e[5 + 3 * t] + c] = e[7 + 3 * t];
    EXPECT_EQ(sent5, power5);
    EXPECT_EQ(power5.size(), 26u);
    EXPECT_EQ(power24.size(), 14u);

    // The result is that of the last element; an earlier refusal is not reported.
    for (auto [code, result] : {std::pair{kCountry24, 0}, std::pair{kCountry5, -9}}) {
        sim().fail(code, -9, 1);
        EXPECT_EQ(CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(ctx), result);
    }
}

TEST_F(Regulatory, DfsRangeSpansTheRadarChannels) {
    struct Case {
        const char* what;
        std::vector<Span> table;
        std::optional<uint32_t> sent;
    };
    const Case cases[] = {
        {"only 52-64 need radar detection",
         {{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}, {149, 161, 4, 0xD1}},
         52 + 65536 * 64},
        {"no DFS channel", {{36, 48, 4, 0xD1}, {149, 161, 4, 0xD1}}, std::nullopt},
        {"one DFS channel", {{100, 100, 4, 0x8F}}, 100 + 65536 * 100},
        {"entries without the allowed bit are not DFS channels",
         {{60, 60, 4, 0x11}, {120, 140, 4, 0x91}},
         120 + 65536 * 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t table[CHANNELS_5] = {};
        fill(table, c.table);
        mark();
        SetDFSRange(ctx, table);
        const std::vector<SimLogEntry> log = requests({kDfsRange});
        if (!c.sent) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(le32(log[0].in, 0), *c.sent);
    }
}

// --- channel scans ------------------------------------------------------------------------------

TEST_F(Regulatory, ChannelScansGoInBatchesOfSixteen) {
    struct Case {
        const char* what;
        int band;
        int passive;
        const char* ssid;
        int kind;
        int short_sweep;
        std::vector<int> eligible;               // channels
        std::vector<int> results;                // of each call, from the previous result on
        std::vector<std::vector<int>> requests;  // channels of each scan request
    };
    auto range = [](int first, int last) {
        std::vector<int> v;
        for (int c = first; c <= last; ++c) v.push_back(c);
        return v;
    };
    const Case cases[] = {
        {"30 channels take two calls", 1, 1, "", 51, 0, range(1, 30), {16, 0}, {range(1, 16), range(17, 30)}},
        {"16 channels ending at the band's last index: done at once",
         1,
         0,
         "lobby",
         63,
         1,
         range(165, 180),
         {0},
         {range(165, 180)}},
        {"the whole 2.4 GHz band", 0, 0, "lobby", 48, 1, range(1, 14), {0}, {range(1, 14)}},
        {"nothing eligible: no request", 0, 1, "", 49, 0, {}, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.band == 0 ? CHANNELS_24 : CHANNELS_5;
        std::vector<uint8_t> a(n, 0), b(n, 0xFF);
        for (int ch : c.eligible) a[ch - 1] = 0xD1;
        ctx->short_sweep = c.short_sweep;
        mark();
        int first = 0;
        for (int expected : c.results) {
            first =
                CellardDAL_ScanChannels(ctx, c.band, c.passive, c.ssid, first, a.data(), b.data(), c.kind);
            EXPECT_EQ(first, expected);
        }
        const std::vector<SimLogEntry> log = requests({kStartScan});
        ASSERT_EQ(log.size(), c.requests.size());
        for (size_t r = 0; r < log.size(); ++r) {
            const Bytes& q = log[r].in;
            ASSERT_EQ(q.size(), 460u);
            const size_t ssid_len = c.passive ? 0 : std::strlen(c.ssid);
            EXPECT_EQ(q[0], ssid_len);
            EXPECT_EQ(std::string(q.begin() + 1, q.begin() + 1 + long(ssid_len)), c.passive ? "" : c.ssid);
            EXPECT_EQ(le32(q, 36), c.passive ? 0u : 1u) << "scan type";
            EXPECT_EQ(le32(q, 40), uint32_t(c.band));
            EXPECT_EQ(q[44], c.short_sweep ? 3 : 1) << "probes";
            EXPECT_EQ(le32(q, 48), c.band == 0 ? 1u : 32u) << "rate";
            ASSERT_EQ(q[68], c.requests[r].size());
            const bool full_dwell = (c.kind & 4) != 0;
            for (size_t k = 0; k < c.requests[r].size(); ++k) {
                const uint8_t* e = &q[76 + 24 * k];
                EXPECT_EQ(Bytes(e, e + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
                const Bytes entry(e, e + 24);
                EXPECT_EQ(le32(entry, 8), 105000u);
                EXPECT_EQ(le32(entry, 12), 105000u);
                EXPECT_EQ(le32(entry, 16), full_dwell ? 0u : 48u);
                EXPECT_EQ(e[20], full_dwell ? 0 : 1);
                EXPECT_EQ(e[21], 1);
                EXPECT_EQ(e[22], c.requests[r][k]);
            }
            EXPECT_TRUE(std::all_of(q.begin() + 76 + 24 * long(c.requests[r].size()), q.end(),
                                    [](uint8_t x) { return x == 0; }));
        }
    }
    mark();
    std::vector<uint8_t> a(CHANNELS_5, 0xD1);
    EXPECT_EQ(CellardDAL_ScanChannels(ctx, 2, 1, "", 0, a.data(), a.data(), 51), -1);
    EXPECT_TRUE(requests({kStartScan}).empty());
}

TEST_F(Regulatory, RefusedScanCountsAsScanned) {
    std::vector<uint8_t> a(CHANNELS_5, 0xD1);
    sim().fail(kStartScan, -5, 1);
    EXPECT_EQ(CellardDAL_ScanChannels(ctx, 1, 1, "", 0, a.data(), a.data(), 51), 16);
    EXPECT_EQ(requests({kStartScan}).size(), 1u);
}

TEST_F(Regulatory, AntennaAndClearChannelAssessment) {
    const std::pair<int, int> thresholds[] = {{-100, 3}, {-99, 4}, {-80, 4}, {-79, 3}, {-70, 3},
                                              {-61, 2},  {-60, 2}, {-50, 1}, {-49, 3}, {0, 3}};
    for (auto [dbm, level] : thresholds) EXPECT_EQ(ConvertThreshold(dbm), level) << dbm << " dBm";

    struct Case {
        int band;
        int antenna_g, antenna_a;
        int8_t cca_g, cca_a;
        Bytes antenna;
        uint32_t cca;
    };
    const Case cases[] = {
        {0, WLAN_ANTENNA_VERTICAL, WLAN_ANTENNA_DIVERSITY, -85, -65, {0, 2, 0, 2, 1}, 4 + 65536 * 2},
        {0, WLAN_ANTENNA_HORIZONTAL, WLAN_ANTENNA_VERTICAL, -55, -75, {0, 1, 0, 1, 1}, 1 + 65536 * 3},
        {1, WLAN_ANTENNA_VERTICAL, WLAN_ANTENNA_DIVERSITY, -120, -50, {1, 2, 1, 2, 1}, 3 + 65536 * 1},
    };
    for (const Case& c : cases) {
        wlan_profile_t& p = ctx->current_profile[0];
        p.antennaSelectG = c.antenna_g;
        p.antennaSelectA = c.antenna_a;
        p.ccaThresholdG = c.cca_g;
        p.ccaThresholdA = c.cca_a;
        mark();
        CellardDAL_SetAntenna(ctx, c.band);
        CellardDAL_SetCCAThreshold(ctx);
        const std::vector<SimLogEntry> log = requests({kAntenna, kCca});
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].in, c.antenna);
        EXPECT_EQ(le32(log[1].in, 0), c.cca);
        EXPECT_EQ(ctx->band_in_use, c.band);
    }
    // An antenna choice the record should not hold leaves the antenna alone.
    ctx->current_profile[0].antennaSelectG = 3;
    mark();
    CellardDAL_SetAntenna(ctx, 0);
    EXPECT_TRUE(requests({kAntenna}).empty());
    // Without an active profile the first enabled one decides; without either nothing is sent.
    ctx->active_profile = -1;
    ctx->current_profile[0].enabled = 0;
    mark();
    CellardDAL_SetAntenna(ctx, 0);
    CellardDAL_SetCCAThreshold(ctx);
    EXPECT_TRUE(requests({kAntenna, kCca}).empty());
    ctx->current_profile[2].enabled = 1;
    ctx->current_profile[2].antennaSelectA = WLAN_ANTENNA_HORIZONTAL;
    CellardDAL_SetAntenna(ctx, 1);
    const std::vector<SimLogEntry> log = requests({kAntenna});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].in, (Bytes{0, 1, 0, 1, 1}));
}

// --- the final scan --------------------------------------------------------------------------------

TEST_F(Regulatory, FinalScanLooksForTheApItself) {
    struct Case {
        const char* what;
        ApEntry ap;
        std::function<void()> arrange;
        int result;
        std::vector<std::string> passes;  // "passive"/"active" scans, "clear" for the site table
    };
    const ApEntry lobby24 = {"02:00:00:00:7a:01", "lobby", 2437000, -55};
    const ApEntry lobby5 = {"02:00:00:00:7a:02", "lobby", 5500000, -60};
    const ApEntry stranger = {"02:00:00:00:7a:77", "lobby", 2437000, -55};
    std::vector<uint8_t> all24(CHANNELS_24, 0xD1);
    const Case cases[] = {
        {"radar channel 100: passive look, site table cleared, then active",
         lobby5,
         [] {},
         0,
         {"passive", "clear", "active"}},
        {"channel 6: active only", lobby24, [] {}, 0, {"active"}},
        {"another AP on the channel is no sign of this one",
         stranger,
         [&] { CellardDAL_ScanChannels(ctx, 0, 1, "", 0, all24.data(), all24.data(), 49); },
         CELLARD_DAL_AP_NOT_SEEN,
         {"active", "active", "active"}},
        {"the driver refuses every scan: its error",
         lobby24,
         [] { sim().fail(kStartScan, -5, 3); },
         -5,
         {"active", "active", "active"}},
        {"the passive look fails: no active pass",
         lobby5,
         [] { sim().fail(kStartScan, -6, 3); },
         -6,
         {"passive", "passive", "passive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CellardDAL_ClearSiteTable(ctx);
        c.arrange();
        const Bytes entry = bss_entry_bytes(c.ap);
        mark();
        EXPECT_EQ(scan_bssid(ctx, as_entry(entry)), c.result);
        std::vector<std::string> passes;
        const uint8_t channel = uint8_t(c.ap.frequency > 4999999 ? (c.ap.frequency - 5000000) / 5000
                                                                 : (c.ap.frequency - 2407000) / 5000);
        for (const SimLogEntry& e : requests({kStartScan, kScanPolicy})) {
            if (e.code == kScanPolicy) {
                passes.push_back(le32(e.in, 0) == 3 ? "clear" : "other command");
                continue;
            }
            const Bytes& q = e.in;
            const bool active = le32(q, 36) == 1;
            passes.push_back(active ? "active" : "passive");
            EXPECT_EQ(q[0], active ? 5 : 0);
            EXPECT_EQ(std::string(q.begin() + 1, q.begin() + 6), "lobby");
            EXPECT_EQ(le32(q, 40), c.ap.frequency > 4999999 ? 1u : 0u);
            EXPECT_EQ(q[44], 3);
            EXPECT_EQ(le32(q, 48), c.ap.frequency > 4999999 ? 32u : 1u);
            EXPECT_EQ(q[68], 1);
            const Bytes ce(q.begin() + 76, q.begin() + 100);
            EXPECT_EQ(Bytes(ce.begin(), ce.begin() + 6), Bytes(entry.begin() + 4, entry.begin() + 10));
            EXPECT_EQ(le32(ce, 8), active ? 10000u : 105000u);
            EXPECT_EQ(le32(ce, 12), active ? 10000u : 105000u);
            EXPECT_EQ(le32(ce, 16), active ? 0u : 48u);
            EXPECT_EQ(ce[20], active ? 0 : 1);
            EXPECT_EQ(ce[21], 1);
            EXPECT_EQ(ce[22], channel);
        }
        EXPECT_EQ(passes, c.passes);
        sim().call({{"cmd", "clear_failures"}});
    }
}

// --- private commands ---------------------------------------------------------------------------

TEST_F(Regulatory, PrivateCommandsCarryTheirPayloads) {
    FakeClock clock;
    std::vector<Bytes> entries;
    for (const char* mac : {"02:00:00:00:01:01", "02:00:00:00:01:02", "02:00:00:00:01:03"})
        entries.push_back(bss_entry_bytes({mac, "lobby", 2412000, -50}));
    entries[1] = bss_entry_bytes({"02:00:00:00:01:02", "lobby", 2437000, -50});
    entries[2] = bss_entry_bytes({"02:00:00:00:01:03", "lobby", 2437000, -50});
    std::vector<const bss_entry_t*> three = {as_entry(entries[0]), as_entry(entries[1]),
                                             as_entry(entries[2])};
    std::vector<const bss_entry_t*> sixty(60, as_entry(entries[1]));

    Bytes sixty_channels(51, 6);
    sixty_channels.push_back(0);
    struct Case {
        const char* what;
        std::function<int()> send;
        uint32_t command;
        std::vector<std::pair<size_t, Bytes>> bytes;  // offset, expected bytes; the rest is 0
    };
    const Case cases[] = {
        {"IPv4 address in memory order",
         [&] {
             const uint8_t a[4] = {10, 1, 2, 3};
             std::memcpy(&ctx->ipV4Address, a, 4);
             return CellardDAL_SendOurIPAddressToDriver(ctx);
         },
         2,
         {{4, {10, 1, 2, 3}}}},
        {"driver syslog level: its low byte",
         [&] {
             ctx->driverSyslogLevel = 0x1234;
             return CellardDAL_send_driver_syslog_level(ctx);
         },
         4,
         {{4, {0x34}}}},
        {"roam trigger", [&] { return CellardDAL_ForceRoam(ctx, 0x01020304); }, 5, {{4, {4, 3, 2, 1}}}},
        {"about to connect", [&] { return CellardDAL_PrepareScanForConnect(ctx); }, 8, {}},
        {"clear the site table",
         [&] {
             CellardDAL_ClearSiteTable(ctx);
             return 0;
         },
         3,
         {}},
        {"channels of interest: one byte per AP, then 0, band at 56",
         [&] { return CellardDAL_TellDriverChannelsOfInterest(ctx, three.data(), 3); },
         6,
         {{4, {1, 6, 6, 0}}, {56, {3, 0, 0, 0}}}},
        {"channels of interest of 60 APs: the 51 that fit",
         [&] { return CellardDAL_TellDriverChannelsOfInterest(ctx, sixty.data(), 60); },
         6,
         {{4, sixty_channels}, {56, {3, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mark();
        EXPECT_EQ(c.send(), 0);
        const std::vector<SimLogEntry> log = requests({kScanPolicy});
        ASSERT_EQ(log.size(), 1u);
        Bytes expected(168, 0);
        for (int i = 0; i < 4; ++i) expected[i] = uint8_t(c.command >> (8 * i));
        for (const auto& [at, b] : c.bytes) std::copy(b.begin(), b.end(), expected.begin() + long(at));
        EXPECT_EQ(log[0].in, expected);
    }
    EXPECT_EQ(ctx->last_scan_time.tv_sec, FakeClock::now.tv_sec);

    // The driver's refusal is the result.
    sim().fail(kScanPolicy, -5, 1);
    EXPECT_EQ(CellardDAL_ForceRoam(ctx, 1), -5);
}

TEST_F(Regulatory, NothingReachesAnAbsentDriver) {
    cellard_dal_t* dal = ctx->dal;
    ctx->dal = nullptr;
    wlan_ap_info_t ap{};
    const Bytes entry = bss_entry_bytes({"02:00:00:00:7a:01", "lobby", 2437000, -55});
    std::vector<uint8_t> a(CHANNELS_5, 0xD1);
    mark();
    EXPECT_EQ(CellardDAL_DoThatRegulatoryDomainAndRadarStuff(ctx, &ap), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(ctx), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(CellardDAL_ScanChannels(ctx, 1, 1, "", 0, a.data(), a.data(), 51), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(scan_bssid(ctx, as_entry(entry)), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(CellardDAL_ForceRoam(ctx, 1), CELLARD_DAL_NO_ADAPTER);
    ctx->dal = dal;
    EXPECT_TRUE(requests().empty());
}

}  // namespace
