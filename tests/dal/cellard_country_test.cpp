#include "cellard_country.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "temp_root.h"

namespace {

struct Row {
    std::string code;
    int reg24, reg5, dot11h;
};

std::vector<Row> table_rows(const country_table_t& table) {
    std::vector<Row> rows;
    for (size_t i = 0; i < table.count; ++i) {
        const country_entry_t& e = table.entries[i];
        rows.push_back({e.code, e.reg24, e.reg5, e.dot11h});
    }
    return rows;
}

void expect_rows(const country_table_t& table, const std::vector<Row>& want) {
    std::vector<Row> got = table_rows(table);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].reg24, want[i].reg24);
        EXPECT_EQ(got[i].reg5, want[i].reg5);
        EXPECT_EQ(got[i].dot11h, want[i].dot11h);
    }
}

std::string temp_file(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "cellard_country_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<Row> want;
};

const std::string kLongComment = "#" + std::string(5000, 'x') + "\n";

const ParseCase kParseCases[] = {
    {"plain lines", "US :10:5B:0\nDE :30:57:1\n", {{"US ", 0x10, 0x5B, 0}, {"DE ", 0x30, 0x57, 1}}},
    {"hex in either case, stored in 8 bits",
     "XX :5b:5B:01\nYY :1ff:0a:100\n",
     {{"XX ", 0x5B, 0x5B, 1}, {"YY ", 0xFF, 0x0A, 0}}},
    {"colons optional", "ABC10:5B:1\nDEF:20:51\n", {{"ABC", 0x10, 0x5B, 1}, {"DEF", 0x20, 0x51, 0}}},
    {"two- and three-character codes",
     "USI:20:51:1\nJPO:41:5A:0\nFRE:30:57:1\nus :10:5B:0\n",
     {{"USI", 0x20, 0x51, 1}, {"JPO", 0x41, 0x5A, 0}, {"FRE", 0x30, 0x57, 1}, {"us ", 0x10, 0x5B, 0}}},
    {"comments, indented comments, trailing comments",
     "# country table\n   \t# indented comment\nUS :10:5B:0   # trailing comment :99:99:1\n#\nCA "
     ":10:50:0#x\n",
     {{"US ", 0x10, 0x5B, 0}, {"CA ", 0x10, 0x50, 0}}},
    {"blank lines, leading white space, CRLF",
     "\n\n   \tUS :10:5B:0\r\n\r\n  DE :30:57:1\r\n",
     {{"US ", 0x10, 0x5B, 0}, {"DE ", 0x30, 0x57, 1}}},
    {"several entries on one line",
     "US :10:5B:0 CA :10:50:0\tMX :10:50:0\n",
     {{"US ", 0x10, 0x5B, 0}, {"CA ", 0x10, 0x50, 0}, {"MX ", 0x10, 0x50, 0}}},
    {"short line: missing fields read as 0",
     "JP :41\nFR :30:57:1\n",
     {{"JP ", 0x41, 0, 0}, {"FR ", 0x30, 0x57, 1}}},
    {"long lines",
     kLongComment + "US :10:5B:0 #" + std::string(5000, 'y') + "\nDE :30:57:1",
     {{"US ", 0x10, 0x5B, 0}, {"DE ", 0x30, 0x57, 1}}},
    {"no newline at the end", "US :10:5B:0", {{"US ", 0x10, 0x5B, 0}}},
    {"a comment without newline at the end", "US :10:5B:0\n# last", {{"US ", 0x10, 0x5B, 0}}},
    {"entry cut off inside its code is dropped", "US :10:5B:0\nDE", {{"US ", 0x10, 0x5B, 0}}},
    {"number cut off by the end of the file", "US :10:5", {{"US ", 0x10, 0x05, 0}}},
    {"empty file", "", {}},
    {"only comments and white space", "# a\n\n   # b\n\t\n", {}},
};

TEST(CountryTable, ParsesEntriesFromFileAndBuffer) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        country_table_t table{};
        ASSERT_EQ(parse_country_table_buffer(&table, c.text.data(), c.text.size()), 0);
        expect_rows(table, c.want);
        std::string path = temp_file("parse", c.text);
        ASSERT_EQ(parse_country_table_file(&table, path.c_str()), 0);
        expect_rows(table, c.want);
        unlink(path.c_str());
    }
}

TEST(CountryTable, UnreadableFiles) {
    const std::string text = "US :10:5B:0\n";
    country_table_t table{};
    parse_country_table_buffer(&table, text.data(), text.size());
    // A file that cannot be opened fails and leaves the table as it was.
    EXPECT_EQ(parse_country_table_file(&table, "/nonexistent/dir/country_table"), -1);
    EXPECT_EQ(lookup_country(&table, "US ", nullptr, nullptr, nullptr), 0);
    // Neither is a path that names no regular file (a directory, a FIFO nothing writes to,
    // which is never waited on).
    EXPECT_EQ(parse_country_table_file(&table, ::testing::TempDir().c_str()), -1);
    vexa_test::TempRoot dir("country", {});
    const std::string fifo = dir / "/country_table";
    EXPECT_TRUE(vexa_test::returns_despite_fifo(
        fifo, [&] { EXPECT_EQ(parse_country_table_file(&table, fifo.c_str()), -1); }));
    EXPECT_EQ(lookup_country(&table, "US ", nullptr, nullptr, nullptr), 0);
    // Without a table no country is known.
    EXPECT_EQ(lookup_country(nullptr, "US ", nullptr, nullptr, nullptr), -1);
}

// The table holds MAX_COUNTRY_ENTRIES; the entries after it are read (so that the file
// stays in step) and dropped, and nothing is written past the table.
TEST(CountryTable, FullTableDropsFurtherEntries) {
    std::string text;
    const size_t total = MAX_COUNTRY_ENTRIES + 25;
    // The dropped entries start with a letter no kept entry has, so that neither lookup
    // pass can find them through a kept one.
    auto code = [](size_t i) {
        std::string s;
        s += i < MAX_COUNTRY_ENTRIES ? static_cast<char>('A' + i / 26) : 'Z';
        s += static_cast<char>('A' + i % 26);
        s += '_';
        return s;
    };
    for (size_t i = 0; i < total; ++i) text += code(i) + ":" + std::to_string(i % 90 + 10) + ":5B:0\n";
    country_table_t table{};
    ASSERT_EQ(parse_country_table_buffer(&table, text.data(), text.size()), 0);
    ASSERT_EQ(table.count, MAX_COUNTRY_ENTRIES);
    EXPECT_EQ(std::string(table.entries[table.count - 1].code), code(MAX_COUNTRY_ENTRIES - 1));
    int reg24 = -1;
    EXPECT_EQ(lookup_country(&table, code(MAX_COUNTRY_ENTRIES - 1).c_str(), &reg24, nullptr, nullptr), 0);
    for (size_t i = MAX_COUNTRY_ENTRIES; i < total; ++i)
        EXPECT_EQ(lookup_country(&table, code(i).c_str(), nullptr, nullptr, nullptr), -1) << code(i);
}

struct LookupCase {
    const char* country;
    int result;
    int reg24, reg5, dot11h;
};

void ExpectLookups(const country_table_t& table, std::span<const LookupCase> cases) {
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(std::string("country '") + c.country + "'");
        int reg24 = -1, reg5 = -1, dot11h = -1;
        EXPECT_EQ(lookup_country(&table, c.country, &reg24, &reg5, &dot11h), c.result);
        EXPECT_EQ(reg24, c.reg24);
        EXPECT_EQ(reg5, c.reg5);
        EXPECT_EQ(dot11h, c.dot11h);
    }
}

TEST(CountryTable, LookupThreeThenTwoCharacters) {
    const std::string text =
        "US :10:5B:0\n"
        "DE :30:57:1\n"
        "JP :41:5A:0\n"
        "JPO:42:59:1\n"  // after its two-character match, reached only by the first pass
        "DEI:32:56:0\n"
        "USI:20:51:1\n"  // wins for USI wherever it stands
        "fr :30:57:1\n";
    country_table_t table{};
    ASSERT_EQ(parse_country_table_buffer(&table, text.data(), text.size()), 0);
    const LookupCase cases[] = {
        {"US ", 0, 0x10, 0x5B, 0}, {"USI", 0, 0x20, 0x51, 1}, {"USO", 0, 0x10, 0x5B, 0},
        {"US", 0, 0x10, 0x5B, 0},  {"JPO", 0, 0x42, 0x59, 1}, {"JPI", 0, 0x41, 0x5A, 0},
        {"DEX", 0, 0x30, 0x57, 1}, {"DEI", 0, 0x32, 0x56, 0}, {"FR ", -1, -1, -1, -1},
        {"fr ", 0, 0x30, 0x57, 1}, {"us ", -1, -1, -1, -1},   {"U", -1, -1, -1, -1},
        {"", -1, -1, -1, -1},      {"ZZ ", -1, -1, -1, -1},
    };
    ExpectLookups(table, cases);
    // An AP's country is three bytes without a terminator.
    const char ap_country[3] = {'U', 'S', 'I'};
    int reg24 = -1;
    EXPECT_EQ(lookup_country(&table, ap_country, &reg24, nullptr, nullptr), 0);
    EXPECT_EQ(reg24, 0x20);
}

// The sample table shipped with the tests reads as its comments say.
TEST(CountryTable, ReadsTheSampleTable) {
    const std::string path = std::string(VEXA_SOURCE_DIR) + "/tests/golden/country_table.sample";
    country_table_t table{};
    ASSERT_EQ(parse_country_table_file(&table, path.c_str()), 0);
    const LookupCase cases[] = {
        {"US ", 0, 0x10, 0x5B, 0},                             // a two-letter country with a blank
        {"USI", 0, 0x10, 0x51, 0},                             // its three-character entry
        {"USO", 0, 0x10, 0x5B, 0},                             // through the two-character pass
        {"DE ", 0, 0x30, 0x57, 1}, {"ES ", 0, 0x30, 0x57, 1},  // several on one line
        {"NL ", 0, 0x30, 0x57, 1}, {"JP ", 0, 0x41, 0x5A, 0}, {"IL ", 0, 0x30, 0x00, 0},  // a short line
        {"ZA ", 0, 0x30, 0x57, 1},  // written without its blank: found by two characters
        {"XX ", -1, -1, -1, -1},    // commented out
    };
    ExpectLookups(table, cases);
}

}  // namespace
