// Connection set-up: a candidate AP of a scan becomes a connection, and the driver's
// description of an AP (its BSS entry with the beacon's information elements) becomes the
// wlan_ap_info_t record that clients see in events, in "Get Current Access Point
// Information" and in the site-survey table. try_candidates walks a sorted candidate list
// and calls wlan_connect for each AP until one connects; wlan_connect sets the radio up
// for the AP through the driver adapter (QoS, security, regulatory domain, then the final
// scan and the association) and reports the step that failed.
//
// Everything in a BSS entry came from the air, so an element is read only when its
// length covers every byte taken from it; a shorter one is treated as absent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_bssid.h"
#include "cellard_ctx.h"

struct wlan_profile_t;
struct wlan_ap_info_t;
struct bssid_list_t;

// wlan_connect: the connection did not come up.
constexpr int CELLARD_CONNECT_NOT_UP = 1962;

// ConnectionFailString reasons raised here.
constexpr int CELLARD_FAIL_QOS = 0;
constexpr int CELLARD_FAIL_SECURITY = 1;
constexpr int CELLARD_FAIL_REGULATORY = 2;

// WlanBarColorString index of an AP about to be tried.
constexpr int CELLARD_BARS_YELLOW = 1;

// A beacon more than this (microseconds) past its target transmission time is logged.
constexpr uint64_t CELLARD_TSF_TOLERANCE_US = 10000;

// --- BSS description -----------------------------------------------------------------------

// The elements of one BSS by kind: each slot points at the element's ID byte, or is null.
// When a kind occurs twice the later one wins; an element too short for what is read
// from it is not indexed at all.
enum ie_slot {
    IE_COUNTRY = 0,
    IE_TIM,
    IE_AP_NAME,
    IE_WMM_PARAMETER,
    IE_POWER_CONSTRAINT,
    IE_TX_POWER,
    IE_QBSS_LOAD,
    IE_RSN,
    IE_WPA,
    IE_IBSS_PARAMS,
    IE_FH_PARAMS,
    IE_CF_PARAMS,
    IE_SUPPORTED_RATES,
    IE_EXT_SUPPORTED_RATES,
    IE_YRT_VERSION,
    IE_SLOT_COUNT,
};

struct ie_index_t {
    const uint8_t* element[IE_SLOT_COUNT];
};

void index_beacon_elements(const bss_entry_t* entry, ie_index_t* index);

// The rate-set bit of one rate byte (its top bit, the basic flag, left out): 2 -> bit 0,
// 4 -> 1, 11 -> 2, 12 -> 3, 18 -> 4, 22 -> 5, 24 -> 6, 36 -> 7, 48 -> 8, 72 -> 9,
// 96 -> 10, 108 -> 11; any other code -> bit 12.
uint16_t rate_bit(uint8_t rate);

// Adds every rate byte of a Supported Rates or Extended Supported Rates element (ID byte
// first, body wholly in memory) to the basic set (top bit set) or the optional set.
void add_rates(const uint8_t* element, uint16_t* basic, uint16_t* optional);

// Fills `ap` from a BSS entry and returns its cipher word. The record is not cleared
// first: a field whose element is absent keeps its value and presence bits are only ever
// added (the site survey refills its entries in place). bssid and tsf are not set here.
uint32_t bssid_to_ap_info(const bss_entry_t* entry, wlan_ap_info_t* ap);

// "Get current AP": the driver's description of the AP in use as a record, cleared
// first. 0, or the failed read's result (the record then stays zero).
int cellard_get_current_ap(cellard_ctx_t* ctx, wlan_ap_info_t* ap) REQUIRES(ctx->ctx_mutex);

// The beacon time stamp of the entry's fixed fields (microseconds), 0 without one.
uint64_t bssid_timestamp(const bss_entry_t* entry);

// How far (microseconds) the AP's beacon time stamp lies past its target transmission
// time; logged at level 4 above CELLARD_TSF_TOLERANCE_US. 0 without a time stamp.
uint64_t CheckTSFHealth(const wlan_ap_info_t* ap);

// --- Connection ----------------------------------------------------------------------------
// The following run with ctx_mutex held: wlan_connect and try_candidates on the scan
// thread, process_first_beacon on the adapter's event thread.

// Makes the previous AP record current, clears it and fills it from the entry: BSSID,
// beacon time stamp, then bssid_to_ap_info.
void refresh_current_ap(cellard_ctx_t* ctx, const bss_entry_t* entry) REQUIRES(ctx->ctx_mutex);

// Sets the radio up for one AP in a fixed order (site table, antenna, CCA, QoS, security,
// regulatory domain, TSRS) and joins it. 0 when connected (also when the link came up
// and was lost again before this thread noticed: the out-of-range handling then has it),
// and when a connection is already under way (nothing is touched then); the failing
// step's result after a "Connection Fail" with its reason; CELLARD_CONNECT_NOT_UP when
// the driver did not bring the connection up (the attempt is torn down first).
int wlan_connect(cellard_ctx_t* ctx, wlan_profile_t* profile, const bss_entry_t* entry)
    REQUIRES(ctx->ctx_mutex);

// wlan_connect for each AP of a sorted candidate list in order, each announced with its
// bars (rssi_to_bars of the scan thread) in yellow; once one connects the driver learns
// the list's channels. 0 when an AP of the list connected, 1 when none did. The scan
// thread's scan_connector_t.
int try_candidates(cellard_ctx_t* ctx, wlan_profile_t* profile, bssid_list_t* list) REQUIRES(ctx->ctx_mutex);

// The driver's first beacon of a new AP: the current record is refreshed, power and
// multicast settings follow what changed, the TSF is checked and "Roam/Connected to new
// AP" goes out. Returns what that broadcast returned.
int process_first_beacon(cellard_ctx_t* ctx, const bss_entry_t* entry) REQUIRES(ctx->ctx_mutex);

// Power mode again when beacon interval, DTIM period or proxy ARP differ from the
// previous AP's; the multicast filter again when proxy ARP differs.
void update_beacon_parameters(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
