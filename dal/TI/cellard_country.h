// The country table: which regulatory domains a country uses.
//
// Read once at start-up from a text file of entries "CCC:reg24:reg5:dot11h" (three
// characters, then three hexadecimal numbers, each colon optional, '#' comments) and
// read-only afterwards. An access point names its country in the three characters of its
// 802.11d Country element; the daemon looks them up here for its 2.4 GHz and 5 GHz
// regulatory-domain codes and whether 802.11h is required in 5 GHz.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One row of the table in memory.
struct country_entry_t {
    char code[4];    // the three characters read from the file, then a NUL
    uint8_t reg24;   // 2.4 GHz regulatory-domain code (0: no 2.4 GHz channels)
    uint8_t reg5;    // 5 GHz regulatory-domain code (0: none)
    uint8_t dot11h;  // non-zero: spectrum management required in 5 GHz
};
static_assert(sizeof(country_entry_t) == 7);

// Room of the table; further entries of the file are read and dropped.
constexpr size_t MAX_COUNTRY_ENTRIES = 200;

// The table as read: its entries in file order and their number. The daemon reads it once
// at start-up and hands it to the context record read-only (ctx->countries).
struct country_table_t {
    country_entry_t entries[MAX_COUNTRY_ENTRIES];
    size_t count;  // at most MAX_COUNTRY_ENTRIES
};

// Reads the country table file into *table: 0 on success; -1 (logged at level 3) when the
// file cannot be opened. Replaces whatever the table held. A read error ends the table
// with the entries read so far.
int parse_country_table_file(country_table_t* table, const char* path);

// The same reader over a buffer (data need not be NUL-terminated). Always succeeds.
int parse_country_table_buffer(country_table_t* table, const char* data, size_t len);

// Looks a country up by its first three characters, then by its first two; the first
// matching entry in file order wins. Case-sensitive; stops at a NUL in either string, so
// a 3-byte unterminated country is fine. 0 and the three values, or -1 and nothing
// stored (also without a table). Any of the out pointers may be null.
int lookup_country(const country_table_t* table, const char* country, int* reg24, int* reg5, int* dot11h);
