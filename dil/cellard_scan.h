// The scan thread and its loop "SCAN SERVER": it takes the requests of the rest of the
// daemon (wakeup_reason: 1 start and 2 stop a site survey, 3 re-evaluate the profiles,
// 4 shut down) and runs the scan timer, which searches the profiles for a network to join
// or, after the AP was lost, scans to reconnect, and the 90-second out-of-range timer.
// Also here: the scan strategies (which channels, band, scan type and SSID each scan
// uses), the channel-selection rules with their time stamps, the sorted candidate lists
// built from the scan results, the copying of changed profiles into force and the signal
// bars.
//
// Everything here runs with ctx_mutex held; unless a function says otherwise, on the scan
// thread.
#pragma once

#include <stdint.h>

#include "cellard_channels.h"
#include "cellard_ctx.h"
#include "fd_server.h"

struct cellard_ctx_t;
struct wlan_profile_t;
struct ti_bssid_list_t;
struct bss_entry_t;

// Thrown when a wait of the driver adapter's was abandoned for a pending request: it
// abandons the operation under way and takes the scan thread back to the top of its loop,
// which then acts on the request. Thrown only while ctx->scan_restart_armed, and only by
// this layer (restart_if_abandoned): nothing is ever thrown through the adapter.
struct scan_restart {
    int reason;
};

// rc as it is, except CELLARD_DAL_WAIT_ABANDONED inside the scan loop, which throws
// scan_restart with the pending request.
int restart_if_abandoned(cellard_ctx_t* ctx, int rc) REQUIRES(ctx->ctx_mutex);

// CellardDAL_DisassociateAndWait through restart_if_abandoned.
int disassociate_and_wait(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- The thread -----------------------------------------------------------------------------

// Creates the scan loop (4 descriptors, ctx_mutex as its lock) and the scan thread that
// runs it, and gives the site survey the scan operations it uses. The thread first takes
// ctx_mutex, so it starts working only once start-up is complete and the command loop
// waits. 0, or an errno value when either cannot be made.
int start_scan_thread(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Acts on one request taken from wakeup_reason, after the thread stopped its timers.
// false for request 4 (shut down), true otherwise.
bool scan_thread_request(cellard_ctx_t* ctx, int reason) REQUIRES(ctx->ctx_mutex);

// --- Timers -----------------------------------------------------------------------------------

// Queues the scan timer to run at once with the short sweep and connState 0; a timer
// already queued (the scan timer or the site survey's) is left alone. Also called by the
// driver adapter's event thread when the AP is lost.
void StartScanTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Starts the profile search over with the short sweep intervals. Called with the context
// mutex held, also from the command loop (command 11 "User Interface is Active"). While
// a site survey holds the timer, the survey goes on.
void RestartScanTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
void StopScanTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The scan timer: a profile search, or a reconnect scan while out of range; then re-armed
// sweep_interval seconds after its previous expiry, or not at all (-1, no profile enabled,
// connState not 0). The scan loop's server data is the context.
int ScanTimerHandler(fd_server_t* server, fd_timer_t* timer);

// The out-of-range grace period: oor_active for 90 seconds after the AP was lost, then a
// full profile search instead of reconnecting. Start restarts a running period. Called by
// the driver adapter's event thread too.
void StartOORTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
void StopOORTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int OORTimerHandler(fd_server_t* server, fd_timer_t* timer);

// Unless connected or out of range, tells every client that no profile is selected
// ("Profile Selected" with -1 and no status).
void report_no_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Profile selection --------------------------------------------------------------------------

// Puts changed pending profiles in force (disabled while the WLAN is switched off), counts
// the enabled ones and notes their channels and bands (profile_channels24/5, scan_band).
void update_profiles_as_needed(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// One profile search: passive sweep, then an active scan and the candidates of each
// enabled profile, profile 0 first. sweep_interval: the next interval, -1 once connected.
// When the sweep's list comes cut (a crowd of APs), the channels it did not hear are swept
// again on their own before the active scans, which probe only channels heard.
void scan_for_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// One reconnect scan with the active profile: radar channels passively (swept again as in
// the profile search when their list comes cut), the others and the recently heard radar
// channels actively.
void scan_to_reconnect(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The sweep intervals (seconds) in force: each call takes the value at its position and
// moves on; past the end of its table the last value repeats.
int next_profile_search_interval(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int next_reconnect_interval(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Candidate lists are tried through the services' connector (try_candidates of the
// connection set-up in the daemon).
struct bssid_list_t;

// --- Scan strategies ------------------------------------------------------------------------------
// Each clears the driver's site table, then scans the 5 GHz band and after it the 2.4 GHz
// band, as far as the band setting asks for (scan_band for the first two, the profile's
// band for the others). 0 once scanned (also when no channel was eligible); -1 without a
// profile; -2 without a driver; the driver's error when it refused every scan request.

int passive_scan_all_channels(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int passive_scan_marked_channels(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);  // clears the marks afterwards
int active_scan_all_channels_as_DFS(cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);
int active_scan_recent_channels(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
int passive_scan_only_DFS_channels(cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);
int scan_stale_channels(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
int active_scan_non_DFS_and_recent_DFS_channels(cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);

// CellardDAL_ScanChannels from index 0 on until it reports the band done (0), an error
// (below 0, returned) or no progress.
int scan_channels_until_done(cellard_ctx_t* ctx, int band, int passive, const char* ssid, const uint8_t* a,
                             const uint8_t* b, int kind) REQUIRES(ctx->ctx_mutex);

// --- Channel selection ------------------------------------------------------------------------------

// Marks (0x80) a channel of band 0 (2.4 GHz) or 1 (5 GHz) for the next marked-channel
// pass; a channel outside the band is ignored.
void mark_channel(cellard_ctx_t* ctx, int band, int channel) REQUIRES(ctx->ctx_mutex);
void clear_marked_channels(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Candidate lists -----------------------------------------------------------------------------------

// The driver's scan results sorted for a profile, in one allocation: the count, the
// driver's list the entries lie in, then the entries.
struct bssid_list_t {
    int count;
    ti_bssid_list_t* list;
    const bss_entry_t** entries;  // count pointers, right after this record
};

// Lists registered at a time, so that an abandoned operation's lists can be freed.
constexpr int BSSID_LIST_SLOTS = CELLARD_NUM_BSSID_LISTS;

// The current scan results sorted by the profile's band (0, 1, 4 and any other: strongest
// first; 2: 2.4 GHz first, 3: 5 GHz first, each group strongest first; equal keys keep
// the driver's order), their channels stamped, the list registered. None when there are
// no results, no memory or no free place in the registry (logged; nothing is kept).
bssid_list_t* GetBSSIDList(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
void free_bssid_list(cellard_ctx_t* ctx, bssid_list_t* list) REQUIRES(ctx->ctx_mutex);  // none is allowed
// Registers a list; false (logged) when the registry already holds BSSID_LIST_SLOTS.
bool GC_BSSIDListAdd(cellard_ctx_t* ctx, bssid_list_t* list) REQUIRES(ctx->ctx_mutex);
void GC_BSSIDListRemove(cellard_ctx_t* ctx, bssid_list_t* list) REQUIRES(ctx->ctx_mutex);
void free_all_bssid_lists(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Lists registered now.
int registered_bssid_lists(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The number of current scan results (0 when none or when reading them fails), their
// channels stamped; *best gets the strongest RSSI (at least -100) when there are any.
int scan_results_summary(cellard_ctx_t* ctx, int* best) REQUIRES(ctx->ctx_mutex);

// Signal bars of an RSSI: how many of -85, -75, -60 and -50 dBm it reaches.
int rssi_to_bars(int rssi);
