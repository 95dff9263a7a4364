// The driver's list of BSS descriptions after a scan, and the accessors through which the
// connection manager reads one description without knowing its byte layout.
//
// Everything in a description comes from the air through the driver, so nothing in it is
// trusted: a list handed out by CellardDAL_GetScanResults holds only entries that lie
// wholly inside the list, an SSID is never longer than 32 bytes, and an information
// element is returned only when it lies wholly inside its entry's element data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "TI_WLAN_AdapterAPI.h"
#include "cellard_ctx.h"

// One BSS description as the driver writes it: packed (read byte by byte), little-endian,
// of variable length. The element data follows the fixed head.
struct __attribute__((packed)) bss_entry_t {
    uint32_t length;  // bytes of the whole entry: the next entry starts this far on
    uint8_t bssid[6];
    uint16_t capabilities;  // 802.11 capability information
    uint8_t unused12[2];
    uint32_t ssid_length;
    uint8_t ssid[32];
    uint8_t unused50[4];
    int32_t rssi;  // dBm
    uint8_t unused58[8];
    uint32_t beacon_period;
    uint8_t unused70[4];
    uint32_t frequency;  // kHz; above 4,999,999 means 5 GHz
    uint8_t unused78[36];
    uint32_t ie_length;  // bytes of element data after the head
};
static_assert(sizeof(bss_entry_t) == 118);
static_assert(offsetof(bss_entry_t, bssid) == 4);
static_assert(offsetof(bss_entry_t, capabilities) == 10);
static_assert(offsetof(bss_entry_t, ssid_length) == 14);
static_assert(offsetof(bss_entry_t, ssid) == 18);
static_assert(offsetof(bss_entry_t, rssi) == 54);
static_assert(offsetof(bss_entry_t, beacon_period) == 66);
static_assert(offsetof(bss_entry_t, frequency) == 74);
static_assert(offsetof(bss_entry_t, ie_length) == 114);

constexpr size_t kBssEntryHeadSize = sizeof(bss_entry_t);
// The element data starts with an 8-byte time stamp, a 2-byte beacon interval and a
// 2-byte capability field; the information elements follow.
constexpr size_t kBssFirstElementOffset = kBssEntryHeadSize + 12;
constexpr size_t kBssSsidMax = 32;
// What the description of the AP in use may fill (TI_GetPrimaryBSSIDInfo).
constexpr size_t kPrimaryBssInfoSize = 1155;

// The list TI_GetFullBSSIDList returns: a 32-bit count, then that many entries back to
// back. Allocated by the adapter, freed with CellardDAL_FreeScanResults.
struct ti_bssid_list_t {
    uint32_t count;
};
static_assert(sizeof(ti_bssid_list_t) == 4);

// --- Scan results (called with ctx_mutex held) -------------------------------------------

// Results of CellardDAL_GetScanResults besides the driver's own errors.
constexpr int CELLARD_DAL_NO_LIST = -1;
constexpr int CELLARD_DAL_EMPTY_LIST = -2;

// The driver's current BSS list and its entry count. 0 on success; -1 when the driver gave
// no list (or there is no adapter), -2 when it gave an empty one (freed here), or the
// driver's error. On failure *list is none and *count 0. A failed read while out of range
// and idle is counted; the fifth in a row forces a recovery of the chip.
int CellardDAL_GetScanResults(cellard_ctx_t* ctx, ti_bssid_list_t** list, int* count)
    REQUIRES(ctx->ctx_mutex);

// Whether a list read since the site table was last cleared came cut: it held only the
// first of the entries the driver counted, and the channels of the others are unknown.
bool CellardDAL_ScanResultsCut(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Frees a list from CellardDAL_GetScanResults; none is allowed.
void CellardDAL_FreeScanResults(cellard_ctx_t* ctx, ti_bssid_list_t* list) REQUIRES(ctx->ctx_mutex);

// Forces the WLAN chip to recover; the driver's result.
int PerformTNETRecovery(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Keeps only the entries of a list that lie wholly inside its `size` bytes: the walk stops
// at the count, at an entry shorter than its head and at an entry longer than what is
// left. Rewrites the count to the entries kept and returns it. CellardDAL_GetScanResults
// does this to every list before handing it out, and logs a list it cut once for each
// clearing of the site table (a crowd of APs fills every list of a sweep alike).
uint32_t CellardDAL_TrimBSSIDList(ti_bssid_list_t* list, size_t size);

// Whether one entry read into a buffer of `size` bytes (TI_GetPrimaryBSSIDInfo) is whole:
// its length covers the head and fits the buffer.
bool CellardDAL_BSSIDFits(const bss_entry_t* entry, size_t size);

// --- One entry ----------------------------------------------------------------------------

// The first entry, right after the count.
const bss_entry_t* CellardDAL_FirstBSSID(const ti_bssid_list_t* list);
// The entry after `entry`, at entry + its length; the caller counts the entries.
const bss_entry_t* CellardDAL_NextBSSID(const ti_bssid_list_t* list, const bss_entry_t* entry);

// With dst: copies the 6-byte BSSID there and returns dst. Without: the BSSID inside the entry.
const uint8_t* CellardDAL_BSSID_MAC(const bss_entry_t* entry, uint8_t* dst);
// Copies the SSID (at most 32 bytes, whatever the entry claims) and a terminating 0 into
// dst, which holds 33 bytes; stores the length copied in *length when given.
void CellardDAL_BSSID_SSID(const bss_entry_t* entry, char* dst, uint32_t* length);
int32_t CellardDAL_BSSID_RSSI(const bss_entry_t* entry);
uint32_t CellardDAL_BSSID_Frequency(const bss_entry_t* entry);
// 1 when the frequency is above 4,999,999 kHz, else 0.
int CellardDAL_BSSID_Is5GHz(const bss_entry_t* entry);
// The channel of the frequency.
uint8_t CellardDAL_BSSID_Channel(const bss_entry_t* entry);
uint32_t CellardDAL_BSSID_BeaconInterval(const bss_entry_t* entry);
uint16_t CellardDAL_BSSID_Capabilities(const bss_entry_t* entry);

// The first information element when `element` is none, else the one after it; none at
// the end. An element (ID, length, body) is returned only when its whole body lies inside
// the element data (it may end exactly where the data ends), which itself ends at the
// latest with the entry.
const uint8_t* CellardDAL_BSSID_NextIE(const bss_entry_t* entry, const uint8_t* element);
