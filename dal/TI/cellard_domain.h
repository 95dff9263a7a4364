// Regulatory domains: the built-in channel tables per regulatory-domain code, the
// operations that combine channel tables, the 802.11d Country element built from a
// table and read back from an AP, and the text of "Show regulatory information".
//
// A channel table is an array of channel entries, index = channel number - 1: 14 entries
// for 2.4 GHz, 180 for 5 GHz. One entry:
//   bit 7     channel allowed (an entry of 0: the channel does not exist in this table)
//   bit 6     set: no radar detection needed; clear: DFS channel
//   bits 0-4  maximum transmit power in dBm
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "wlan_records.h"

struct cellard_ctx_t;
struct country_table_t;

// One channel entry per channel number - 1, as the shared records count them.
constexpr size_t CHANNELS_24 = WLAN_NUM_CHANNELS_24;
constexpr size_t CHANNELS_5 = WLAN_NUM_CHANNELS_5;

constexpr uint8_t CHANNEL_ALLOWED = 0x80;
constexpr uint8_t CHANNEL_NO_DFS = 0x40;
constexpr uint8_t CHANNEL_FLAGS = 0xC0;
constexpr uint8_t CHANNEL_POWER = 0x1F;

// Regulatory bands of TranslateRegulatoryDomain2Table.
constexpr int REG_BAND_24 = 0;
constexpr int REG_BAND_5 = 1;

// Number of built-in rows per band.
constexpr size_t REG_DOMAIN_ROWS = 11;

// The built-in table of a regulatory-domain code: band 0 gives 14 entries, band 1 gives
// 180, any other band null (callers check). A code not in the band's list is logged at
// level 3 and answered with row 0 of the band. Points into constant tables: copy before
// changing. ctx is not used.
const uint8_t* TranslateRegulatoryDomain2Table(cellard_ctx_t* ctx, int code, int band);

// Built-in row `row` (< REG_DOMAIN_ROWS) of a band, as the union at start-up walks them;
// null for a row or band out of range.
const uint8_t* regulatory_domain_row(int band, size_t row);

// Two non-zero entries combined: flags = a & b & 0xC0; 0 when no flag is left, otherwise
// the flags with the smaller power.
uint8_t combine_channel_entry(uint8_t a, uint8_t b);

// a when b is 0, b when a is 0, otherwise combine_channel_entry(a, b).
uint8_t union_channel_entry(uint8_t a, uint8_t b);

// dst[i] = union_channel_entry(dst[i], src[i]) for i < n.
void union_channel_table(uint8_t* dst, const uint8_t* src, size_t n);

// The intersection: every non-zero dst[i] becomes combine_channel_entry(dst[i], src[i]),
// or 0 where src[i] is 0. Zero entries of dst stay 0.
void merge_channel_table(uint8_t* dst, const uint8_t* src, size_t n);

// The all-domain tables: the union of the eleven built-in rows of each band, 5 GHz first.
// all_channels24 has CHANNELS_24 entries, all_channels5 CHANNELS_5. Called once when the
// context record is initialised (with its all_channels24 / all_channels5).
void build_all_domain_tables(uint8_t* all_channels24, uint8_t* all_channels5);

// The 802.11d Country information element as it is built here.
constexpr size_t MAX_TRIPLET_CHANNEL = 85;

struct country_triplet_t {
    uint8_t firstChannelNumber;
    uint8_t numberOfChannels;
    uint8_t maxTxPowerLevel;
};
static_assert(sizeof(country_triplet_t) == 3);

struct country_element_t {
    uint8_t elementID;  // 7
    uint8_t length;     // 3 + 3 x triplets, plus 1 pad byte (0) when the count is even
    uint8_t countryString[3];
    country_triplet_t triplets[MAX_TRIPLET_CHANNEL];
};
static_assert(sizeof(country_element_t) == 260);
static_assert(offsetof(country_element_t, countryString) == 2);
static_assert(offsetof(country_element_t, triplets) == 5);

constexpr uint8_t COUNTRY_ELEMENT_ID = 7;

// The driver takes an element by its first 101 bytes (ID, length, country string and the
// room of 32 triplets). An element built for it never claims more than those bytes carry.
constexpr size_t COUNTRY_ELEMENT_DRIVER_BYTES = 101;

// Most triplets an element of at most max_bytes bytes (ID and length byte included) can
// carry with its pad byte; never more than the length byte can count (83).
size_t country_triplet_limit(size_t max_bytes);

// Builds the Country element of a channel table of n entries (14 or 180): one triplet per
// run of consecutive allowed channels of equal power. The record is zeroed first. When the
// table needs more triplets than max_bytes allows, a warning is logged at level 4 and the
// element holds the first ones. Returns the number of triplets.
size_t encode_country(country_element_t* element, const char* country, const uint8_t* table, size_t n,
                      size_t max_bytes = COUNTRY_ELEMENT_DRIVER_BYTES);

// Logs an element at level 7 when bit 0x10 of __module_mask__ is set.
void print_country(const country_element_t* element);

// Fills a channel table of n entries from a Country element received from an AP: `size`
// bytes at `element` (ID byte first). Only triplets lying wholly inside both the element's
// length and `size` are read. Each named channel (index = spacing x c + first - 1; spacing
// 4 for an AP in 5 GHz, 1 otherwise) becomes 0xC0 | (power & 0x3F); indices outside the
// table are skipped and unnamed entries keep their value. Returns the number of triplets
// read, or -1 when `size` does not hold the element's header and length (table untouched).
int decode_country(const uint8_t* element, size_t size, uint8_t* table, size_t n, int spacing);

// The same for a record built by encode_country.
int decode_country(const country_element_t* element, uint8_t* table, size_t n, int spacing);

// Writes the text of "Show regulatory information" for a country of the country table
// into an open file (no table: every country is unsupported).
void print_regulatory_info(FILE* file, const country_table_t* countries, const char* country);

// Writes "%d\t%d\t%s\n" (channel, power, DFS "Yes"/"No") for every allowed entry.
void print_channel_table(FILE* file, const uint8_t* table, size_t n);
