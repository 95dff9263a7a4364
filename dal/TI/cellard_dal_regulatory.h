// Which channels the radio may use and how it scans them: the regulatory set-up for one
// connection (802.11d country information and 802.11h radar handling, chosen from the
// AP's Country element, its spectrum-management bit and the country table) and its
// undoing; the driver's scan request; the channel scan of one band in batches of at most
// 16 channels; the final scan for the AP about to be joined; and the private driver
// commands, which all travel in the driver's scan-policy request.
//
// Every operation runs with ctx_mutex held: the regulatory set-up and the scans on the
// scan thread (a scan waits for the driver inside WaitForEvent), the private commands on
// whichever thread asks. Without a DAL record each does nothing and returns -2
// (CELLARD_DAL_NO_ADAPTER) unless it says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_bssid.h"
#include "cellard_ctx.h"

struct scan_request_count_t;  // cellard_ctx.h
struct wlan_ap_info_t;

// --- The driver's scan request (little-endian, as the driver reads it) ---------------------

constexpr size_t SCAN_MAX_CHANNELS = 16;

// One channel to scan, 24 bytes; bytes not named are 0.
struct scan_channel_entry_t {
    uint8_t bssid[6];  // FF-FF-FF-FF-FF-FF: any AP
    uint8_t pad6[2];
    uint32_t min_dwell;  // microseconds
    uint32_t max_dwell;
    uint32_t et_condition;  // early-termination condition
    uint8_t et_frames;      // early-termination frame count
    uint8_t one;            // always 1
    uint8_t channel;
    uint8_t pad23;
};
static_assert(sizeof(scan_channel_entry_t) == 24);
static_assert(offsetof(scan_channel_entry_t, min_dwell) == 8);
static_assert(offsetof(scan_channel_entry_t, et_condition) == 16);
static_assert(offsetof(scan_channel_entry_t, et_frames) == 20);
static_assert(offsetof(scan_channel_entry_t, channel) == 22);

// The request given to TI_StartScan, 460 bytes; bytes not named are 0.
struct scan_request_t {
    uint8_t ssid_length;  // 0: any SSID
    uint8_t ssid[32];
    uint8_t pad33[3];
    uint32_t scan_type;  // 1 active, 0 passive
    uint32_t band;       // 0 2.4 GHz, 1 5 GHz
    uint8_t probe_count;
    uint8_t pad45[3];
    uint32_t rate;  // 1 in 2.4 GHz, 32 in 5 GHz
    uint8_t zero52[16];
    uint8_t channel_count;  // 1-16
    uint8_t pad69[7];
    scan_channel_entry_t channels[SCAN_MAX_CHANNELS];
};
static_assert(sizeof(scan_request_t) == 460);
static_assert(offsetof(scan_request_t, scan_type) == 36);
static_assert(offsetof(scan_request_t, band) == 40);
static_assert(offsetof(scan_request_t, probe_count) == 44);
static_assert(offsetof(scan_request_t, rate) == 48);
static_assert(offsetof(scan_request_t, channel_count) == 68);
static_assert(offsetof(scan_request_t, channels) == 76);

// --- Private driver commands ----------------------------------------------------------------

// The carrier: 168 bytes handed to TI_SetScanPolicy, the command word first, then its
// payload; bytes not named are 0.
struct scan_policy_t {
    uint32_t command;
    uint8_t payload[164];  // payload[k] is byte 4 + k of the carrier
};
static_assert(sizeof(scan_policy_t) == 168);

enum scan_policy_command : uint32_t {
    SCAN_POLICY_CALL_STATE = 0,  // scan mode, scan type and band of the call state
    SCAN_POLICY_IPV4_ADDRESS = 2,
    SCAN_POLICY_CLEAR_SITE_TABLE = 3,
    SCAN_POLICY_SYSLOG_LEVEL = 4,
    SCAN_POLICY_ROAM_TRIGGER = 5,
    SCAN_POLICY_CHANNELS_OF_INTEREST = 6,
    SCAN_POLICY_TSPEC = 7,
    SCAN_POLICY_PREPARE_CONNECT = 8,
    SCAN_POLICY_POWER_PAIR = 9,
};

// Command 6: channel numbers from byte 4, a 0 after the last, the band word at byte 56.
constexpr size_t SCAN_POLICY_MAX_INTEREST_CHANNELS = 51;
constexpr size_t SCAN_POLICY_INTEREST_BAND_OFFSET = 56;

// Stores a 32-bit value at byte `offset` of the carrier (4 or more), little-endian.
void scan_policy_put32(scan_policy_t* policy, size_t offset, uint32_t value);

// Hands a private command to the driver (TI_SetScanPolicy with the length 168); its result.
int CellardDAL_SendPrivateCommand(cellard_ctx_t* ctx, const scan_policy_t* policy) REQUIRES(ctx->ctx_mutex);

// Command 2: the station's IPv4 address as stored (network order).
int CellardDAL_SendOurIPAddressToDriver(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Command 3, then last_scan_time = now (the loops' clock, CLOCK_REALTIME). Every scan
// strategy, the connection set-up and the final scan start with it.
void CellardDAL_ClearSiteTable(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Command 4: the low byte of driverSyslogLevel.
int CellardDAL_send_driver_syslog_level(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Command 5 with the client's value.
int CellardDAL_ForceRoam(cellard_ctx_t* ctx, int value) REQUIRES(ctx->ctx_mutex);
// Command 6: the channel of each of the `count` entries of a sorted candidate list, in
// list order. The record holds 51; the channels of later entries are left out (logged).
int CellardDAL_TellDriverChannelsOfInterest(cellard_ctx_t* ctx, const bss_entry_t* const* entries, int count)
    REQUIRES(ctx->ctx_mutex);
// Command 8, before a reconnection attempt.
int CellardDAL_PrepareScanForConnect(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Regulatory set-up -------------------------------------------------------------------------

// Results besides the driver's own and -1 (no active profile).
constexpr int CELLARD_REG_AP_REJECTED = 12806;      // the AP's country is not in the country table
constexpr int CELLARD_REG_OUTSIDE_DOMAIN = 21705;   // no Country element, channel outside the phone's domain
constexpr int CELLARD_REG_CHANNEL_REFUSED = 22306;  // Country element, channel not allowed by configuration

// Sets the driver's 802.11d/802.11h state and country elements for a connection to `ap`.
// 0, the first failing driver result, -1 without an active profile, or one of the three
// results above. Writes current_channels24 / current_channels5 as far as it got.
int CellardDAL_DoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t* ctx, const wlan_ap_info_t* ap)
    REQUIRES(ctx->ctx_mutex);

// Back to the world-wide settings: 802.11h off, 802.11d off and on, the all-domain tables
// as country elements ("EMT"). The result of the last driver call.
int CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The three handlers, by regulatory case (bit 0: 802.11h applies, bit 1: the AP sent a
// Country element, bit 2: its country is in the country table): 0-1 RegulatoryDomain,
// 2-5 Reject, 6-7 WorldMode. code24 / code5 are the domain codes in force for the AP.
int RegulatoryDomain(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int code24, int code5, int reg_case)
    REQUIRES(ctx->ctx_mutex);
int WorldMode(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int code24, int code5, int reg_case)
    REQUIRES(ctx->ctx_mutex);
int Reject(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int code24, int code5, int reg_case)
    REQUIRES(ctx->ctx_mutex);

// Tells the driver the lowest and highest DFS channel (allowed, radar detection needed)
// of a 180-entry 5 GHz table as low + 65536 x high; nothing (logged) without one.
void SetDFSRange(cellard_ctx_t* ctx, const uint8_t* table5) REQUIRES(ctx->ctx_mutex);

// --- Scanning ----------------------------------------------------------------------------------

// Scans up to 16 channels of one band (0 2.4 GHz, 1 5 GHz) from index `first` on: those
// for which channel_in_scan_set(ctx, kind, index, a, b) holds. passive 1: any SSID;
// passive 0: an active scan for `ssid`. Waits for the scan to complete. Returns the index
// at which to continue, 0 when the band is done, -1 for another band,
// CELLARD_DAL_WAIT_ABANDONED when the wait for the scan was abandoned. A refused scan is
// logged and counts as scanned.
int CellardDAL_ScanChannels(cellard_ctx_t* ctx, int band, int passive, const char* ssid, int first,
                            const uint8_t* a, const uint8_t* b, int kind) REQUIRES(ctx->ctx_mutex);

// What became of the scan requests of CellardDAL_ScanChannels so far (scan thread only,
// kept in ctx->scan_requests): a strategy whose every request the driver refused did not
// scan, whatever the channel scan itself reports.
scan_request_count_t CellardDAL_ScanRequestCount(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Antenna and clear-channel-assessment settings of the active profile, or of the first
// enabled one; nothing without either. SetAntenna also stores the band in band_in_use.
void CellardDAL_SetAntenna(cellard_ctx_t* ctx, int band) REQUIRES(ctx->ctx_mutex);
void CellardDAL_SetCCAThreshold(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// A CCA threshold in dBm as the driver's level: 4 for (-100, -80], 3 for (-80, -70],
// 2 for (-70, -60], 1 for (-60, -50]; anything else is logged and gives 3 (-70 dBm).
int ConvertThreshold(int dbm);

// One pass of the final scan (declared with scan_bssid in cellard_dal.h): the AP's own
// channel and BSSID, active 1 or passive 0, up to three attempts. 0 once a scan result
// carries the AP's BSSID, 14 when none did, or the last driver error.
int scan_bssid_internal(cellard_ctx_t* ctx, const bss_entry_t* entry, int active) REQUIRES(ctx->ctx_mutex);
