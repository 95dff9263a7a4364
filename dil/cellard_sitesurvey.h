// The site survey: while it runs the daemon does not connect; the scan thread sweeps the
// channels again and again and keeps one record per access point of the surveyed network
// in the shared site-survey table (lib_sitesurvey.h): its smoothed signal strength, how
// often it was strongest and which AP was second, and its settings checked against the
// recommended values (the first AP found, entry 0, is the reference) or against entry 0.
//
// Everything here runs on the scan thread with ctx_mutex held. The survey reaches the
// scan strategies, the scan results, the regulatory set-up and the client events only
// through site_survey_services, so that its logic runs (and is tested) without a driver.
#pragma once

#include <stdint.h>
#include <time.h>

#include "cellard_ctx.h"
#include "fd_server.h"
#include "lib_sitesurvey.h"

struct bss_entry_t;  // one BSS description of the driver's scan results

// A list of scan results as the survey walks it (the scan thread's sorted candidate
// list). owner is what free_bssid_list gets back.
struct site_survey_list_t {
    int count;
    const bss_entry_t* const* entries;
    void* owner;
};

// What the survey uses of the rest of the daemon; each hook is called with ctx_mutex held.
// A hook left null does nothing; a null scan counts as a scan that could not be made.
struct site_survey_services_t {
    // Scan strategies; non-zero: the driver could not scan.
    int (*passive_scan_all_channels)(cellard_ctx_t* ctx);
    int (*passive_scan_marked_channels)(cellard_ctx_t* ctx);
    int (*active_scan_all_channels_as_DFS)(cellard_ctx_t* ctx, wlan_profile_t* profile);
    int (*active_scan_recent_channels)(cellard_ctx_t* ctx, wlan_profile_t* profile);
    int (*scan_stale_channels)(cellard_ctx_t* ctx, wlan_profile_t* profile);
    // Reads the current scan results (stamping their channels); their number.
    int (*scan_results_summary)(cellard_ctx_t* ctx, int* best_rssi);
    // The current scan results sorted for a profile: true with *out filled, false when
    // there are none. Every list handed out is given back through free_bssid_list.
    bool (*get_bssid_list)(cellard_ctx_t* ctx, wlan_profile_t* profile, site_survey_list_t* out);
    void (*free_bssid_list)(cellard_ctx_t* ctx, site_survey_list_t* list);
    // One scan result: RSSI (dBm), SSID (terminated, 33 bytes), BSSID, and the AP record
    // rebuilt from it in place (fields whose element is absent keep their values).
    int (*bss_rssi)(const bss_entry_t* bss);
    void (*bss_ssid)(const bss_entry_t* bss, char* dst);
    void (*bss_mac)(const bss_entry_t* bss, uint8_t* dst);
    void (*bss_to_ap_info)(const bss_entry_t* bss, wlan_ap_info_t* ap);
    // Marks a channel (band 0: 2.4 GHz, 1: 5 GHz) for the next marked-channel scan.
    void (*mark_channel)(cellard_ctx_t* ctx, int band, int channel);
    // 802.11d/h set up for an AP's country, and back to the world-wide settings.
    int (*set_regulatory)(cellard_ctx_t* ctx, wlan_ap_info_t* ap);
    int (*undo_regulatory)(cellard_ctx_t* ctx);
    int (*disassociate_and_wait)(cellard_ctx_t* ctx);
    // "Profile Selected" (profile -1: none) and "State Changed" to every client.
    void (*profile_selected)(cellard_ctx_t* ctx, int profile);
    void (*state_changed)(cellard_ctx_t* ctx, int state);
    // The normal scan timer, given back when the survey stops.
    void (*start_scan_timer)(cellard_ctx_t* ctx);
    // The report written when the survey stops.
    void (*write_report)(const cellard_ctx_t* ctx, const site_survey_table_t* table);
};

// The daemon's own are in its services record (cellard_services_t::site_survey).

// The survey's own state between sweeps.
// (site_survey_state_t, held in the context record as `survey`.)

// State Changed value of a running survey ("Site Survey Mode").
constexpr int SITE_SURVEY_STATE = 5;
// A sweep that could not scan at all is followed by the next only after this pause.
constexpr long SITE_SURVEY_NO_SCAN_PAUSE_MS = 1000;
// Smoothed RSSI of an AP not seen yet, and the RSSI a scan result is reset to once used.
constexpr int8_t SITE_SURVEY_NO_RSSI = -100;

// Warning bits of an entry.
enum site_survey_warning : uint32_t {
    SS_WARN_BEACON_INTERVAL = 0x1,
    SS_WARN_DTIM_PERIOD = 0x2,
    SS_WARN_BASIC_RATES = 0x8,
    SS_WARN_OPTIONAL_RATES = 0x10,
    SS_WARN_FH_PARAMS = 0x20,
    SS_WARN_CF_PARAMS = 0x40,
    SS_WARN_IBSS_PARAMS = 0x80,
    SS_WARN_COUNTRY = 0x100,
    SS_WARN_WMM = 0x400,
    SS_WARN_UAPSD = 0x800,
    SS_WARN_PROXY_ARP = 0x1000,
    SS_WARN_DOT11D = 0x4000,
    SS_WARN_SPECTRUM_MGMT = 0x8000,
    SS_WARN_CHANNEL = 0x10000,
    SS_WARN_QBSS = 0x40000,
    SS_WARN_PRIVACY = 0x80000,
    SS_WARN_LOW_RATES = 0x100000,
    SS_WARN_TSF_LATE = 0x200000,
};

// Access-category warning bit k of AC record i is bit 4i + k.
enum site_survey_ac_warning : uint32_t {
    SS_AC_WARN_ACM = 0,
    SS_AC_WARN_ECWMIN = 1,
    SS_AC_WARN_ECWMAX = 2,
    SS_AC_WARN_TXOP = 3,
};

// Request 1: attaches the table, leaves the network, tells the clients (no profile,
// "Site Survey Mode"), switches 802.11d/h off, clears the table and starts the survey
// timer. -1 when the table cannot be attached: nothing is touched and the normal scan
// timer runs again.
int start_site_survey(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Request 2: takes the survey timer off the scan loop, writes the report and gives the
// scan timer back to the normal scans. Without a table no report is written (-1).
int stop_site_survey(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Queues scan_timer as the survey timer (expiring now) unless it is already queued.
void StartSiteSurveyTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The survey timer: one sweep; always re-armed. Its expiry stays in the past, so sweeps
// follow each other; after a sweep that could not scan, the next waits a short pause.
int SiteSurveyTimerHandler(fd_server_t* server, fd_timer_t* timer);

// One sweep. 0 when at least one scan was made, -1 when none could be (no driver).
int SiteSurveySweep(cellard_ctx_t* ctx, site_survey_table_t* table) REQUIRES(ctx->ctx_mutex);

// Folds one list of scan results (null: the scan found nothing) into the table under
// its semaphore, and gives the list back. Unless update_only this completes a sweep:
// statistics, order, neighbours, warnings and the generation. When the semaphore is not
// free in time, the update is skipped.
void ProcessBSSIDList(cellard_ctx_t* ctx, site_survey_table_t* table, site_survey_list_t* list,
                      int update_only) REQUIRES(ctx->ctx_mutex);

// One scan result into the table (the semaphore held).
void AddBSSID(cellard_ctx_t* ctx, site_survey_table_t* table, const bss_entry_t* bss, int update_only)
    REQUIRES(ctx->ctx_mutex);
void ReplaceBSSIDContents(cellard_ctx_t* ctx, site_survey_table_t* table, site_survey_entry_t* entry,
                          const bss_entry_t* bss) REQUIRES(ctx->ctx_mutex);

// The cleared table: generation 1, order[i] = i, every entry i numbered i with RSSI -100,
// average -100, extremes -128 / 127 and all neighbour elements free.
void clear_site_survey(site_survey_table_t* table);

// Steps of a completed sweep, in the order ProcessBSSIDList runs them.
void update_rssi_statistics(site_survey_table_t* table);
void sort_site_survey(site_survey_table_t* table);
void update_neighbours(site_survey_table_t* table);
// Sets the warning words of the reference AP (entry 0) against the recommended values,
// and those of another entry against the reference.
void check_reference(cellard_ctx_t* ctx, site_survey_entry_t* ref) REQUIRES(ctx->ctx_mutex);
void compare_with_reference(const site_survey_entry_t* ref, site_survey_entry_t* entry);
