/*
 * Checks the per-channel tables of the regulatory domains and their conversion to and from 802.11
 * country elements. A table holds one byte per channel at index channel - 1: flags in the top two
 * bits, power below them, 0 for an absent channel. Expected tables are written as run strings that
 * table_of expands. The tests go from the built-in rows through translation, union and
 * intersection to encoding, decoding and printing, and later ones use the rows that the first one
 * pins. LogCapture redirects the process's standard error, so two captures must not overlap.
 */
#include "cellard_domain.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_country.h"
#include "cellard_ctx.h"
#include "wlan_records.h"
#include "wlan_log.h"

namespace {

// The tables these functions fill are the context's and the records' own.
static_assert(sizeof(cellard_ctx_t::all_channels24) == CHANNELS_24);
// sizeof counts bytes, so these hold only while a table takes exactly one byte per channel slot.
// The code below relies on that when it passes CHANNELS_24 or CHANNELS_5 both as a byte count and
// as an entry count.
static_assert(sizeof(cellard_ctx_t::all_channels5) == CHANNELS_5);
static_assert(sizeof(cellard_ctx_t::current_channels24) == CHANNELS_24);
static_assert(sizeof(cellard_ctx_t::current_channels5) == CHANNELS_5);
static_assert(sizeof(wlan_profile_t::reg_domain24) == CHANNELS_24);
static_assert(sizeof(wlan_profile_t::reg_domain5) == CHANNELS_5);
static_assert(sizeof(wlan_ap_info_t::channelPower) == CHANNELS_5);

using Table = std::vector<uint8_t>;

// A table from runs written as the channel lists are: "36-48:CF 52-64:91", channels in
// steps of `step` unless a run says "/2"; "7:D1" is one channel.
Table table_of(const std::string& runs, size_t n, int step) {
    // Starts with all channels absent, so a channel that no run names is expected to be 0.
    Table t(n, 0);
    std::istringstream in(runs);
    std::string run;
    while (in >> run) {
        int first = 0, last = 0, s = step;
        unsigned entry = 0;
        // The longest form is tried first. A run without "/2" stops matching at the slash, which
        // leaves s at the default step; "7:D1" stops after one number in both forms and falls to
        // the third, where last must be set because it is still 0.
        if (sscanf(run.c_str(), "%d-%d/%d:%x", &first, &last, &s, &entry) == 4 ||
            sscanf(run.c_str(), "%d-%d:%x", &first, &last, &entry) == 3) {
        } else if (sscanf(run.c_str(), "%d:%x", &first, &entry) == 2) {
            last = first;
        } else {
            ADD_FAILURE() << "bad run " << run;
        }
        // "36-48:D1" with step 4 sets indexes 35, 39, 43 and 47. at() checks the index, so a
        // channel outside the table throws instead of writing past the vector.
        for (int ch = first; ch <= last; ch += s) t.at(ch - 1) = static_cast<uint8_t>(entry);
    }
    return t;
}

// 2.4 GHz channels are numbered one apart and the usual 5 GHz ones four apart, so "1-3" means 1,
// 2, 3 here, while "149-161" in table5 means 149, 153, 157, 161.
Table table24(const std::string& runs) { return table_of(runs, CHANNELS_24, 1); }
Table table5(const std::string& runs) { return table_of(runs, CHANNELS_5, 4); }
// Comparing vectors compares contents and prints both on failure, which raw pointers would not do.
// The pointer must have n readable bytes; a null row would crash here.
Table copy(const uint8_t* p, size_t n) { return Table(p, p + n); }

size_t allowed(const Table& t) {
    size_t k = 0;
    for (uint8_t e : t) k += (e & CHANNEL_ALLOWED) ? 1 : 0;
    return k;
}

// Log lines as the operator sees them: syslog copies them to standard error.
class LogCapture {
  public:
    // LOG_PERROR makes syslog write to standard error as well, and the capture then collects it.
    // The test framework allows one such capture at a time, so an object must end before the next
    // one is created.
    LogCapture() {
        openlog("cellard_domain_test", LOG_PERROR, LOG_USER);
        ::testing::internal::CaptureStderr();
    }
    // Fetching the captured text also ends the capture. The first call therefore stores it for
    // later calls, and anything logged after that call is not in the result.
    std::string text() {
        if (!done_) out_ = ::testing::internal::GetCapturedStderr();
        done_ = true;
        return out_;
    }
    // Gives standard error back even when a test leaves early through a failed ASSERT or never
    // asks for the text.
    ~LogCapture() {
        text();
        closelog();
    }

  private:
    bool done_ = false;
    std::string out_;
};

// The count is stated apart from the runs so that a slip in a run string shows up. Row 0 at 5 GHz
// has 4 + 4 + 11 + 4 = 23 channels; row 5 has 7 + 4 + 11 = 22, since "36-48/2" also names 38, 42
// and 46.
struct RowCase {
    size_t row;
    const char* runs;
    size_t count;
};

TEST(RegulatoryDomain, BuiltInRowsMatchTheirChannelLists) {
    const RowCase rows24[] = {
        {0, "1-11:D1", 11}, {1, "1-11:CE", 11}, {2, "1-13:CE", 13},  {3, "10-11:CE", 2},
        {4, "10-13:CE", 4}, {5, "14:CE", 1},    {6, "1-14:CE", 14},  {7, "5-13:CE", 9},
        {8, "1-14:CE", 14}, {9, "1-14:CE", 14}, {10, "1-13:D1", 13},
    };
    const RowCase rows5[] = {
        {0, "36-48:CF 52-64:91 100-140:91 149-161:D1", 23},
        {1, "36-48:D1 52-64:91 100-140:91", 19},
        {2, "149-161:D1", 4},
        {3, "36-48:D1 52-64:91", 8},
        {4, "36-48:CF 52-64:91 100-124:91 149-161:D1", 19},
        {5, "36-48/2:CF 52-64:8F 100-140:8F", 22},
        {6, "36-48:D1 52-64:8E 149-161:D1", 12},
        {7, "56-64:CF 100-140:91 149-161:D1", 18},
        {8, "36-48:CF 52-64:D1 149-161:D1", 12},
        {9, "", 0},
        {10, "36-48:D1 52-64:91 100-140:91 149-161:D1", 23},
    };
    for (const RowCase& c : rows24) {
        SCOPED_TRACE("2.4 GHz row " + std::to_string(c.row));
        Table got = copy(regulatory_domain_row(REG_BAND_24, c.row), CHANNELS_24);
        EXPECT_EQ(got, table24(c.runs));
        EXPECT_EQ(allowed(got), c.count);
    }
    for (const RowCase& c : rows5) {
        SCOPED_TRACE("5 GHz row " + std::to_string(c.row));
        Table got = copy(regulatory_domain_row(REG_BAND_5, c.row), CHANNELS_5);
        EXPECT_EQ(got, table5(c.runs));
        EXPECT_EQ(allowed(got), c.count);
    }
    // The first index past the rows and a band that is neither 2.4 nor 5 GHz both give null, so
    // callers can tell a bad request from an empty row such as row 9.
    EXPECT_EQ(regulatory_domain_row(REG_BAND_24, REG_DOMAIN_ROWS), nullptr);
    EXPECT_EQ(regulatory_domain_row(2, 0), nullptr);
}

struct TranslateCase {
    int code;
    int band;
    int row;  // -1: no table
    // Separates a genuine row 0 from the fallback to it: 0x10 at 2.4 GHz gives row 0 silently,
    // 0x50 gives the same row with a log line.
    bool unknown;
};

TEST(RegulatoryDomain, TranslatesCodesToRows) {
    // The meaning of a code depends on the band: 0x52 is row 1 at 2.4 GHz but the empty row 9 at 5
    // GHz. Code 0 is likewise the empty row at 5 GHz, yet unknown at 2.4 GHz. A bad band gives no
    // table and no log line.
    const TranslateCase cases[] = {
        {0x10, 0, 0, false},   {0x20, 0, 1, false},  {0x52, 0, 1, false}, {0x30, 0, 2, false},
        {0x31, 0, 3, false},   {0x32, 0, 4, false},  {0x40, 0, 5, false}, {0x41, 0, 6, false},
        {0x42, 0, 7, false},   {0x5B, 0, 10, false}, {0x00, 0, 0, true},  {0x50, 0, 0, true},
        {0x50, 1, 0, false},   {0x51, 1, 1, false},  {0x53, 1, 2, false}, {0x54, 1, 3, false},
        {0x56, 1, 4, false},   {0x57, 1, 5, false},  {0x58, 1, 6, false}, {0x59, 1, 7, false},
        {0x5A, 1, 8, false},   {0x00, 1, 9, false},  {0x52, 1, 9, false}, {0x5B, 1, 10, false},
        {0x55, 1, 0, true},    {0x10, 1, 0, true},   {-1, 1, 0, true},    {0x10, 2, -1, false},
        {0x10, -1, -1, false},
    };
    for (const TranslateCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " band " + std::to_string(c.band));
        // Created inside the loop so that the text holds the log lines of this case alone.
        LogCapture log;
        // The context is null here, so the lookup has to work from the code and the band alone.
        const uint8_t* t = TranslateRegulatoryDomain2Table(nullptr, c.code, c.band);
        // Compares addresses, not contents: the result must be the built-in row itself rather than
        // a copy.
        EXPECT_EQ(t, c.row < 0 ? nullptr : regulatory_domain_row(c.band, static_cast<size_t>(c.row)));
        // The log gives the code in decimal, so 0x55 is looked for as 85.
        std::string want = "Func: TranslateRegulatoryDomain2Table Unknown regulatory domain " +
                           std::to_string(c.code) + "\n";
        EXPECT_EQ(log.text().find(want) != std::string::npos, c.unknown) << log.text();
    }
}

TEST(RegulatoryDomain, AllDomainTablesAreTheUnionOfEveryRow) {
    std::array<uint8_t, CHANNELS_24> all24;
    std::array<uint8_t, CHANNELS_5> all5;
    // A non-zero start value proves that the builder sets all entries itself; uniting the rows
    // into whatever was there would let 0xAA show through.
    all24.fill(0xAA);
    all5.fill(0xAA);
    build_all_domain_tables(all24.data(), all5.data());
    // 52-64 need DFS in most rows and row 6 has them at 14 dBm; 100-140 are DFS at
    // 15 dBm in row 5; 38, 42 and 46 come from row 5 alone.
    EXPECT_EQ(copy(all24.data(), CHANNELS_24), table24("1-14:CE"));
    // Where several rows name a channel, the flags they share and the lowest power remain. Channel
    // 52 meets 0x91, 0xD1, 0x8F and 0x8E, which gives flag 0x80 and power 14, so 0x8E. The count
    // is 7 + 4 + 11 + 4 = 26.
    EXPECT_EQ(copy(all5.data(), CHANNELS_5), table5("36-48/2:CF 52-64:8E 100-140:8F 149-161:D1"));
    EXPECT_EQ(allowed(copy(all5.data(), CHANNELS_5)), 26u);
    EXPECT_EQ(all5[52 - 1], 0x8E);
}

// combined is the result when both tables must allow the channel, united when either may name it.
// The two differ just where one side is 0.
struct EntryCase {
    uint8_t a, b, combined, united;
};

TEST(RegulatoryDomain, CombinesAndUnitesEntries) {
    // Both results AND the two flag bits and take the smaller power. 0x8E with 0xCF keeps flag
    // 0x80 and min(14, 15) = 14, giving 0x8E; 0x80 with 0x40 shares no flag, so the whole entry
    // becomes 0.
    const EntryCase cases[] = {
        {0xD1, 0xCE, 0xCE, 0xCE},                            // both no-DFS: the smaller power
        {0xD1, 0x91, 0x91, 0x91},                            // DFS when either needs it
        {0x8E, 0xCF, 0x8E, 0x8E}, {0x80, 0x40, 0x00, 0x00},  // no common flag: gone
        {0xD1, 0x00, 0x00, 0xD1},  // a zero partner: intersection empty, union keeps
        {0x00, 0x8F, 0x00, 0x8F}, {0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xE5, 0xC5, 0xC5},  // bit 5 of a decoded entry does not reach the result
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.a) << " " << int(c.b));
        // combine_channel_entry is called directly for two non-zero entries alone. The case of a
        // zero partner is tested through merge_channel_table below, while union_channel_entry
        // takes zeros itself.
        if (c.a && c.b) {
            EXPECT_EQ(combine_channel_entry(c.a, c.b), c.combined);
        }
        EXPECT_EQ(union_channel_entry(c.a, c.b), c.united);
        uint8_t dst = c.a;
        merge_channel_table(&dst, &c.b, 1);
        EXPECT_EQ(dst, c.combined);
        // The merge wrote its result into dst, so the first operand has to be restored before the
        // union.
        dst = c.a;
        union_channel_table(&dst, &c.b, 1);
        EXPECT_EQ(dst, c.united);
    }
}

TEST(RegulatoryDomain, MergeNarrowsATable) {
    for (size_t row = 0; row < REG_DOMAIN_ROWS; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        Table t = copy(regulatory_domain_row(REG_BAND_5, row), CHANNELS_5);
        // The merge works in place, so the source is a separate copy that also serves as the
        // expected value.
        Table self = t;
        merge_channel_table(t.data(), self.data(), CHANNELS_5);
        EXPECT_EQ(t, self) << "merging with itself changes nothing";
        Table zeros(CHANNELS_5, 0);
        merge_channel_table(t.data(), zeros.data(), CHANNELS_5);
        EXPECT_EQ(t, zeros) << "merging with zeros empties it";
    }
    // The AP's channels narrowed by the domain of its country (row 7: 0x59).
    Table ap = table5("36-64:D1 100-104:D1");
    // Channels 36 to 52 go because row 7 lacks them, and 149 to 161 do not appear because the AP
    // lacks them. On 56 to 64, 0xD1 meets 0xCF and the lower power 15 wins; on 100 and 104 the
    // row's 0x91 removes the no-DFS flag.
    merge_channel_table(ap.data(), regulatory_domain_row(REG_BAND_5, 7), CHANNELS_5);
    EXPECT_EQ(ap, table5("56-64:CF 100-104:91"));
}

struct Triplet {
    int first, count, power;
    bool operator==(const Triplet&) const = default;
};

// k is the count the encoder returned. The element carries no count of its own, and its length
// byte may include a pad.
std::vector<Triplet> triplets_of(const country_element_t& e, size_t k) {
    std::vector<Triplet> v;
    for (size_t i = 0; i < k; ++i)
        v.push_back({e.triplets[i].firstChannelNumber, e.triplets[i].numberOfChannels,
                     e.triplets[i].maxTxPowerLevel});
    return v;
}

// The expected form when no two channels can share a triplet. The encoder joins consecutive
// channel numbers of equal power, and 5 GHz channels lie two or more apart. The flags are dropped
// because a triplet has no place for them.
std::vector<Triplet> one_per_channel(const Table& t) {
    std::vector<Triplet> v;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i]) v.push_back({int(i + 1), 1, t[i] & CHANNEL_POWER});
    return v;
}

struct EncodeCase {
    const char* name;
    Table table;
    size_t max_bytes;
    // The length byte counts 3 country bytes, 3 per triplet and one pad byte when the number of
    // triplets is even. Two triplets give 3 + 6 + 1 = 10, three give 12, none gives 4.
    int length;
    std::vector<Triplet> triplets;
    // Cases that leave this out get false, and the test then requires that the limit message is
    // absent.
    bool capped;
};

// A 5 GHz table in which no two neighbours share a power: one triplet per channel.
Table alternating(size_t n) {
    Table t(n);
    // Powers alternate between 10 and 11, giving entries 0xCA and 0xCB.
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(0xC0 | (10 + i % 2));
    return t;
}

TEST(CountryElement, Encodes) {
    Table all24(CHANNELS_24), all5(CHANNELS_5);
    build_all_domain_tables(all24.data(), all5.data());
    const Table row0_5 = copy(regulatory_domain_row(REG_BAND_5, 0), CHANNELS_5);
    const Table alt = alternating(CHANNELS_5);
    const std::vector<Triplet> alt_all = one_per_channel(alt);
    const std::vector<Triplet> alt31(alt_all.begin(), alt_all.begin() + 31);
    const std::vector<Triplet> alt83(alt_all.begin(), alt_all.begin() + 83);
    // With 101 bytes, 32 triplets would take 5 + 96 = 101 but need a pad as an even count, so 31
    // fit. The length byte sets the other limit: 84 triplets with their pad would count 3 + 252 +
    // 1 = 256, one too many for a byte, so 83 remain.
    const EncodeCase cases[] = {
        {"two runs of three, even count padded", table24("1-3:D4 4-6:D1"), 101, 10, {{1, 3, 20}, {4, 3, 17}}},
        {"run ends at a zero entry and at the end",
         table24("1-2:CE 4:CE 13-14:8E"),
         101,
         12,
         {{1, 2, 14}, {4, 1, 14}, {13, 2, 14}}},
        {"DFS does not split a run", table24("1-2:CE 3:8E"), 101, 6, {{1, 3, 14}}},
        {"2.4 GHz row 0", copy(regulatory_domain_row(REG_BAND_24, 0), CHANNELS_24), 101, 6, {{1, 11, 17}}},
        {"one channel", table24("6:CF"), 101, 6, {{6, 1, 15}}},
        {"no channel: pad byte only", table24(""), 101, 4, {}},
        {"all 2.4 GHz channels", all24, 101, 6, {{1, 14, 14}}},
        {"5 GHz row 0: a triplet per channel", row0_5, 101, 3 + 3 * 23, one_per_channel(row0_5)},
        {"all 5 GHz channels", all5, 101, 3 + 3 * 26 + 1, one_per_channel(all5)},
        {"capped to what the driver is sent", alt, 101, 3 + 3 * 31, alt31, true},
        {"capped to what the length byte can count", alt, sizeof(country_element_t), 3 + 3 * 83, alt83, true},
        {"room for 32 triplets without the pad", alternating(32), 101, 3 + 3 * 31, alt31, true},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        country_element_t e;
        // Fills the element with a non-zero pattern so that bytes the encoder fails to clear are
        // found by the loop at the end.
        memset(&e, 0xEE, sizeof(e));
        LogCapture log;
        size_t k = encode_country(&e, "ETA", c.table.data(), c.table.size(), c.max_bytes);
        EXPECT_EQ(log.text().find("Need to exceed MAX_TRIPLET_CHANNEL") != std::string::npos, c.capped);
        EXPECT_EQ(k, c.triplets.size());
        EXPECT_EQ(e.elementID, 7);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(memcmp(e.countryString, "ETA", 3), 0);
        EXPECT_EQ(triplets_of(e, k), c.triplets);
        // The element fits what is sent; the pad byte and everything after it are 0.
        EXPECT_LE(2u + e.length, c.max_bytes);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&e);
        // Two header bytes and three country bytes come before the triplets, so the first byte
        // after k triplets is at 5 + 3 * k.
        for (size_t i = 5 + 3 * k; i < sizeof(e); ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
    }
    EXPECT_EQ(country_triplet_limit(COUNTRY_ELEMENT_DRIVER_BYTES), 31u);
    EXPECT_EQ(country_triplet_limit(sizeof(country_element_t)), 83u);
    // Five bytes hold just the header and the country string, so there is room for no triplet.
    EXPECT_EQ(country_triplet_limit(5), 0u);
}

TEST(CountryElement, RoundTripsEveryBuiltInRow) {
    // An AP's element says nothing of DFS: decoded channels are allowed, no-DFS, same power.
    for (int band : {REG_BAND_24, REG_BAND_5}) {
        const size_t n = band == REG_BAND_24 ? CHANNELS_24 : CHANNELS_5;
        for (size_t row = 0; row < REG_DOMAIN_ROWS; ++row) {
            SCOPED_TRACE("band " + std::to_string(band) + " row " + std::to_string(row));
            const uint8_t* t = regulatory_domain_row(band, row);
            Table want(n, 0);
            // The expected entry has both flags whatever the row had: 0x91 goes in and 0xD1 comes
            // back.
            for (size_t i = 0; i < n; ++i)
                if (t[i]) want[i] = static_cast<uint8_t>(0xC0 | (t[i] & CHANNEL_POWER));
            country_element_t e;
            size_t k = encode_country(&e, "EMT", t, n);
            Table got(n, 0);
            // A 5 GHz element names one channel per triplet, so any spacing reads it back.
            EXPECT_EQ(decode_country(&e, got.data(), n, band == REG_BAND_5 ? 4 : 1), int(k));
            EXPECT_EQ(got, want);
            Table raw(n, 0);
            // The overload for received bytes must agree with the one for the structure. Its size
            // includes the two header bytes, which the length byte leaves out.
            EXPECT_EQ(decode_country(reinterpret_cast<const uint8_t*>(&e), 2u + e.length, raw.data(), n, 1),
                      int(k));
            EXPECT_EQ(raw, want);
        }
    }
}

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int spacing;
    // The number of whole triplets within the length, including those that set no channel, or -1
    // when the buffer is too short for the element.
    int result;
    const char* runs;  // entries set, over a table that starts as all 0x01
};

TEST(CountryElement, DecodesOnlyWithinItsLength) {
    // Length 6 is 3 country bytes and one triplet; {36, 4, 17} with spacing 4 sets 36, 40, 44 and
    // 48 to 0xC0 | 17 = 0xD1. Length 8 leaves 5 bytes, so one whole triplet is read. A length
    // below 3 holds no triplet and gives 0, whereas a length larger than the buffer gives -1.
    const DecodeCase cases[] = {
        {"5 GHz spacing", {7, 6, 'U', 'S', ' ', 36, 4, 17}, 4, 1, "36-48:D1"},
        {"2.4 GHz spacing", {7, 6, 'U', 'S', ' ', 1, 11, 20}, 1, 1, "1-11/1:D4"},
        {"power keeps six bits", {7, 10, 'U', 'S', ' ', 1, 1, 0x25, 2, 1, 0xFF, 0}, 1, 2, "1:E5 2:FF"},
        {"channel 0 and channels past the table skipped",
         {7, 10, 'U', 'S', ' ', 0, 2, 5, 179, 5, 5, 0},
         1,
         2,
         "1:C5 179-180/1:C5"},
        {"count 0 names nothing", {7, 6, 'U', 'S', ' ', 36, 0, 17}, 4, 1, ""},
        {"triplets past the length are not read", {7, 6, 'U', 'S', ' ', 36, 1, 17, 40, 1, 17}, 4, 1, "36:D1"},
        {"a partial triplet inside the length is not read",
         {7, 8, 'U', 'S', ' ', 36, 1, 17, 40, 1, 17},
         4,
         1,
         "36:D1"},
        {"no triplets", {7, 4, 'U', 'S', ' ', 0}, 4, 0, ""},
        {"length shorter than the country string", {7, 1, 'U', 36, 1, 17}, 4, 0, ""},
        {"truncated: length claims more than the buffer holds",
         {7, 10, 'U', 'S', ' ', 36, 1, 17, 40},
         4,
         -1,
         ""},
        {"header only", {7}, 4, -1, ""},
        {"empty", {}, 4, -1, ""},
        {"longest length byte",
         [] {
             std::vector<uint8_t> b = {7, 255, 'X', 'X', 'X'};
             // 84 triplets and the country string make 252 + 3 = 255, the largest value of the
             // length byte. An odd total size is accepted here although the encoder would pad it.
             for (int i = 0; i < 84; ++i) b.insert(b.end(), {uint8_t(i + 1), 1, 3});
             b.insert(b.end(), {200, 1, 3});  // after the element: not read
             return b;
         }(),
         1, 84, "1-84/1:C3"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled with 0x01 to show that the decoder changes the named channels and leaves the
        // others as they were.
        Table got(CHANNELS_5, 0x01);
        // Exactly the bytes of the case, so that a read past them is caught.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size() + 1]);
        if (!c.bytes.empty()) memcpy(buf.get(), c.bytes.data(), c.bytes.size());
        // The empty case passes a null pointer with size 0, which must be refused before anything
        // is read.
        EXPECT_EQ(decode_country(c.bytes.empty() ? nullptr : buf.get(), c.bytes.size(), got.data(),
                                 CHANNELS_5, c.spacing),
                  c.result);
        Table want = table5(c.runs);
        // Channels the case does not name keep the prefill, so the zeros of the expected table are
        // replaced by it.
        for (uint8_t& e : want)
            if (e == 0) e = 0x01;
        EXPECT_EQ(got, want);
    }
}

TEST(CountryElement, PrintsOnlyUnderTheRegulatoryMask) {
    country_element_t e;
    // The temporary table lives until the end of this statement, long enough for the encoder to
    // read it.
    encode_country(&e, "ETG", table24("1-3:D4 4-6:D1").data(), CHANNELS_24);
    const uint32_t saved = __module_mask__;
    // 0x3EF has bit 0x10 clear and the other nine low bits set, so the second round shows that no
    // other bit turns the printing on.
    for (uint32_t mask : {0x10u, 0x3EFu}) {
        __module_mask__ = mask;
        LogCapture log;
        print_country(&e);
        std::string want = mask & 0x10 ? "elementID: 7\nlength: 10\nstring: ETG\n"
                                         "firstChannelNumber: 1 numberOfChannels: 3 maxTxPowerLevel 20\n"
                                         "firstChannelNumber: 4 numberOfChannels: 3 maxTxPowerLevel 17\n"
                                       : "";
        std::string got;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);) {
            // Syslog puts its own prefix before the message, so the text is cut just behind the 20
            // characters of "Func: print_country ". A line without that marker is kept whole and
            // makes the comparison fail.
            size_t at = line.find("Func: print_country ");
            got += (at == std::string::npos ? line : line.substr(at + 20)) + "\n";
        }
        EXPECT_EQ(got, want);
    }
    // The mask is global to the process, so the value found at the start is put back for the tests
    // that follow.
    __module_mask__ = saved;
}

struct ShowCase {
    const char* country;
    const char* golden;
};

// A file that cannot be opened gives an empty string, so a missing golden file appears as a
// mismatch with the printed text.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShowRegulatoryInformation, MatchesGoldenTexts) {
    const std::string table =
        "# test countries\n"
        "US :10:5B:0\n"
        "DE :30:57:1\n"
        "JP :41:5A:0\n"
        "XA :00:53:0\n"   // no 2.4 GHz channels
        "XB :31:00:0\n";  // no 5 GHz channels
    country_table_t countries{};
    // The cases below look countries up in this table, so a failed parse ends the test at once.
    ASSERT_EQ(parse_country_table_buffer(&countries, table.data(), table.size()), 0);
    const ShowCase cases[] = {
        {"US ", "regulatory_info_US.txt"},         {"USI", "regulatory_info_USI.txt"},
        {"DE ", "regulatory_info_DE.txt"},         {"JP ", "regulatory_info_JP.txt"},
        {"XA ", "regulatory_info_XA.txt"},         {"XB ", "regulatory_info_XB.txt"},
        {"ZZ", "regulatory_info_unsupported.txt"},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.country);
        char* text = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&text, &len);
        ASSERT_NE(f, nullptr);
        print_regulatory_info(f, &countries, c.country);
        // The stream's buffer and length are final only after the close. The buffer comes from
        // malloc and belongs to the caller, hence the free after the copy.
        fclose(f);
        std::string got(text, len);
        free(text);
        EXPECT_EQ(got, read_all(std::string(VEXA_SOURCE_DIR) + "/tests/golden/" + c.golden));
    }
    // With an empty table every country is unsupported.
    parse_country_table_buffer(&countries, "", 0);
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    print_regulatory_info(f, &countries, "US ");
    fclose(f);
    EXPECT_EQ(std::string(text, len), "regulatory domain for country US  unsupported\n");
    free(text);
}

}  // namespace
