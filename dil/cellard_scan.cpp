#include "cellard_scan.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "cellard_bssid.h"
#include "cellard_connect.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_dal_regulatory.h"
#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_services.h"
#include "cellard_sitesurvey.h"
#include "fd_server.h"
#include "wlan_log.h"
#include "wlan_records.h"

namespace {

constexpr uint32_t kScanGroup = 0x4;
constexpr uint32_t kScanLoopMask = 12;
constexpr int kScanLoopDescriptors = 4;

// CellardStateString indexes and WlanBarColorString colours sent from here.
constexpr int kStateNoProfiles = 0;
constexpr int kStateScanningProfiles = 1;
constexpr int kStateScanningToReconnect = 3;
constexpr int kColourWhite = 2;
constexpr int kColourRed = 3;
constexpr int kBarsNone = -1;

constexpr time_t kOutOfRangeSeconds = 90;
constexpr int kNoRssi = -100;
constexpr uint8_t kMark = 0x80;

// Sweep intervals, seconds.
constexpr int kSearchUiActive[] = {1, 1, 5, 10};
constexpr int kSearchIdle[] = {1, 1, 30, 40, 50, 60, 70, 80, 90, 100, 110, 115};
constexpr int kReconnectInCall[] = {0, 1, 2, 3};
constexpr int kReconnectIdle[] = {0, 1, 2, 5, 10};

// Signal-bar thresholds, dBm.
constexpr int kBarThresholds[] = {-85, -75, -60, -50};

// Tries the candidates of a list through the services' connector: 0 when an AP connected.
int connect_candidates(cellard_ctx_t* ctx, wlan_profile_t* profile, bssid_list_t* list) {
    const auto connector = cellard_services(ctx).connector;
    return connector != nullptr ? connector(ctx, profile, list) : 1;
}

template <size_t N>
int take_interval(const int (&table)[N], unsigned* position) {
    const int v = table[std::min<size_t>(*position, N - 1)];
    if (*position < N) ++*position;
    return v;
}

// --- Strategies --------------------------------------------------------------------------------

constexpr int kBand24 = 0;
constexpr int kBand5 = 1;

struct scan_pass {
    int band;
    bool passive;
    const uint8_t* a;
    const uint8_t* b;
    int kind;
};

bool band_wanted(int band, int band_setting) {
    return !((band == kBand5 && band_setting == kBand24) || (band == kBand24 && band_setting == kBand5));
}

// Channels of both bands, marked (kMark) or not, by channel index.
struct channel_marks {
    uint8_t ch24[CELLARD_CHANNELS_24] = {};
    uint8_t ch5[CELLARD_CHANNELS_5] = {};
};

// Marks the channels a pass selects. Only for kinds that do not look at the time stamps:
// the adapter selects them the same way when it scans.
void mark_selected(cellard_ctx_t* ctx, const scan_pass& p, channel_marks* marks) REQUIRES(ctx->ctx_mutex) {
    uint8_t* out = p.band == kBand5 ? marks->ch5 : marks->ch24;
    const int n = p.band == kBand5 ? CELLARD_CHANNELS_5 : CELLARD_CHANNELS_24;
    for (int i = 0; i < n; ++i)
        if (channel_in_scan_set(ctx, p.kind, i, p.a, p.b)) out[i] = kMark;
}

// Clears the site table and runs the passes the band setting asks for, in order. With
// `covered`, the channels of the passes that run are marked there.
int run_strategy(cellard_ctx_t* ctx, const char* name, int band_setting, const char* ssid,
                 std::initializer_list<scan_pass> passes, channel_marks* covered = nullptr)
    REQUIRES(ctx->ctx_mutex) {
    CellardDAL_ClearSiteTable(ctx);
    WLAN_DEBUG(kScanGroup, LOG_INFO, "%s", name);
    const scan_request_count_t before = CellardDAL_ScanRequestCount(ctx);
    int result = 0;
    for (const scan_pass& p : passes) {
        if (!band_wanted(p.band, band_setting)) continue;
        if (covered != nullptr) mark_selected(ctx, p, covered);
        const int rc =
            scan_channels_until_done(ctx, p.band, p.passive ? 1 : 0, p.passive ? "" : ssid, p.a, p.b, p.kind);
        if (rc < 0) result = rc;
    }
    if (result != 0) return result;
    // A strategy whose every request the driver refused scanned nothing: the site survey
    // then pauses instead of sweeping a dead driver without a break.
    const scan_request_count_t after = CellardDAL_ScanRequestCount(ctx);
    const unsigned made = after.made - before.made, refused = after.refused - before.refused;
    return made > 0 && refused == made ? after.last_refusal : 0;
}

// --- Sweeps in a crowd -----------------------------------------------------------------------

// Unmarks the channels heard (stamped) since `since`; how many stay marked, and in which
// bands (the band setting that scans them, or -1 for none).
int drop_heard(const cellard_ctx_t* ctx, const timespec& since, channel_marks* marks, int* band_setting)
    REQUIRES(ctx->ctx_mutex) {
    int left24 = 0, left5 = 0;
    for (int i = 0; i < CELLARD_CHANNELS_24; ++i) {
        if (marks->ch24[i] != 0 && compare_timespec(&ctx->last_seen24[i], &since) >= 0) marks->ch24[i] = 0;
        left24 += marks->ch24[i] != 0;
    }
    for (int i = 0; i < CELLARD_CHANNELS_5; ++i) {
        if (marks->ch5[i] != 0 && compare_timespec(&ctx->last_seen5[i], &since) >= 0) marks->ch5[i] = 0;
        left5 += marks->ch5[i] != 0;
    }
    *band_setting = left24 > 0 && left5 > 0 ? 4 : left5 > 0 ? kBand5 : left24 > 0 ? kBand24 : -1;
    return left24 + left5;
}

// What a passive sweep over the `covered` channels heard, as scan_results_summary gives
// it. In a crowd the largest list the driver hands out is full before every AP is in it:
// the channels of the APs past the cut go unstamped, and the active scans that follow
// probe only channels heard. So while the list comes cut, the covered channels not yet
// heard are swept again on their own, each time with a new site table, until a sweep
// hears no channel more. The count is that of every sweep together.
int summarize_sweep(cellard_ctx_t* ctx, channel_marks covered, int* best) REQUIRES(ctx->ctx_mutex) {
    const timespec since = ctx->last_scan_time;
    int strongest = kNoRssi;
    int found = scan_results_summary(ctx, &strongest);
    int band_setting = -1;
    int left = drop_heard(ctx, since, &covered, &band_setting);
    while (left > 0 && CellardDAL_ScanResultsCut(ctx)) {
        run_strategy(
            ctx, "passive_scan_unheard_channels", band_setting, "",
            {{kBand5, true, covered.ch5, covered.ch5, 51}, {kBand24, true, covered.ch24, covered.ch24, 49}});
        int more_best = kNoRssi;
        const int more = scan_results_summary(ctx, &more_best);
        found += more;
        strongest = std::max(strongest, more_best);
        const int still = drop_heard(ctx, since, &covered, &band_setting);
        if (still == left) break;
        left = still;
    }
    if (found > 0 && best != nullptr) *best = strongest;
    return found;
}

// The passive strategies of the profile search and of the reconnect scan; with `covered`,
// the channels they scan are marked there.
int sweep_all_channels(cellard_ctx_t* ctx, channel_marks* covered) REQUIRES(ctx->ctx_mutex) {
    return run_strategy(ctx, "passive_scan_all_channels", ctx->scan_band, "",
                        {{kBand5, true, ctx->all_channels5, ctx->profile_channels5, 51},
                         {kBand24, true, ctx->all_channels24, ctx->profile_channels24, 49}},
                        covered);
}

int sweep_DFS_channels(cellard_ctx_t* ctx, const wlan_profile_t* p, channel_marks* covered)
    REQUIRES(ctx->ctx_mutex) {
    if (p == nullptr) return -1;
    return run_strategy(ctx, "passive_scan_only_DFS_channels", p->band, "",
                        {{kBand5, true, ctx->current_channels5, p->reg_domain5, 19}}, covered);
}

// A profile's SSID, never longer than its field.
struct ssid_text {
    char text[WLAN_SSID_MAX + 1];
    explicit ssid_text(const wlan_profile_t* p) {
        const size_t n = strnlen(p->ssid, WLAN_SSID_MAX);
        memcpy(text, p->ssid, n);
        text[n] = '\0';
    }
};

// --- Candidate lists -------------------------------------------------------------------------

// Sort key of the grouped orders: the group that comes first gets 0.
int band_group(const bss_entry_t* e, int band) {
    const int five = CellardDAL_BSSID_Is5GHz(e);
    if (band == WLAN_BAND_AUTO_PREFER_24) return five;
    if (band == WLAN_BAND_AUTO_PREFER_5) return 1 - five;
    return 0;
}

void sort_candidates(bssid_list_t* list, int band) {
    std::stable_sort(list->entries, list->entries + list->count,
                     [band](const bss_entry_t* x, const bss_entry_t* y) {
                         const int gx = band_group(x, band), gy = band_group(y, band);
                         if (gx != gy) return gx < gy;
                         return CellardDAL_BSSID_RSSI(x) > CellardDAL_BSSID_RSSI(y);
                     });
}

// --- The thread ------------------------------------------------------------------------------

// The loop ends as soon as a request is set.
int scan_awake(fd_server_t* server) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    return ctx->wakeup_reason;
}

// Runs the scan loop until a request arrives, or until an abandoned operation brings
// the thread back here.
void run_scan_loop(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    ctx->scan_restart_armed = 1;
    try {
        fd_server(ctx->scan_server);
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Returned from server, wakeup reason %d", ctx->wakeup_reason);
    } catch (const scan_restart& r) {
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Caught longjmp, wakeup reason %d", r.reason);
        free_all_bssid_lists(ctx);
    }
    ctx->scan_restart_armed = 0;
}

void* ScanServerThread(void* arg) {
    auto* ctx = static_cast<cellard_ctx_t*>(arg);
    vexa_mutex_lock(&ctx->ctx_mutex);
    fd_server_set_name(ctx->scan_server, "SCAN SERVER");
    fd_server_set_moduleMask(ctx->scan_server, kScanLoopMask);
    fd_server_set_server_data(ctx->scan_server, ctx);
    fd_server_set_awake_callback(ctx->scan_server, &scan_awake);
    for (;;) {
        run_scan_loop(ctx);
        StopOORTimer(ctx);
        StopScanTimer(ctx);
        fd_server_kill_all_timers(ctx->scan_server);
        const int reason = ctx->wakeup_reason;
        ctx->wakeup_reason = WAKEUP_NONE;
        if (!scan_thread_request(ctx, reason)) break;
    }
    CellardDAL_DisassociateAndWait(ctx);
    CellardDAL_Destroy(ctx);
    fd_server_close_userData(ctx->scan_server, ctx);
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Ending ScanServerThread");
    vexa_mutex_unlock(&ctx->ctx_mutex);
    return nullptr;
}

bool timer_queued(const fd_timer_t* t) { return fd_server_timer_queued(t) != 0; }

void arm_scan_timer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    fd_server_get_time(&ctx->scan_timer.expiry);
    ctx->scan_timer.callback = &ScanTimerHandler;
    ctx->sweep_index = 0;
    ctx->short_sweep = 1;
}

}  // namespace

// A wait of the driver's abandoned for a pending request: inside the scan loop the
// operation under way ends here and the thread goes back to the top of its loop;
// elsewhere the result is handed back.
int restart_if_abandoned(cellard_ctx_t* ctx, int rc) {
    if (rc == CELLARD_DAL_WAIT_ABANDONED && ctx->scan_restart_armed) throw scan_restart{ctx->wakeup_reason};
    return rc;
}

int disassociate_and_wait(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    return restart_if_abandoned(ctx, CellardDAL_DisassociateAndWait(ctx));
}

// --- The thread -----------------------------------------------------------------------------

int start_scan_thread(cellard_ctx_t* ctx) {
    // The loop exists before the thread that runs it, so the thread never meets an empty one.
    int err = fd_server_init(&ctx->scan_server, kScanLoopDescriptors, &ctx->ctx_mutex);
    if (err != 0) return err;
    err = pthread_create(&ctx->scan_thread, nullptr, &ScanServerThread, ctx);
    if (err != 0) {
        fd_server_close(ctx->scan_server);
        ctx->scan_server = nullptr;
    }
    return err;
}

// On the scan thread.
bool scan_thread_request(cellard_ctx_t* ctx, int reason) {
    switch (reason) {
        case WAKEUP_START_SITE_SURVEY:
            start_site_survey(ctx);
            return true;
        case WAKEUP_STOP_SITE_SURVEY:
            stop_site_survey(ctx);
            return true;
        case WAKEUP_REEVALUATE:
            if (ctx->connState == CONN_CONNECTED) CellardDAL_DisassociateAndWait(ctx);
            send_profile_selected_event(ctx, -1, nullptr);
            send_signal_strength_event(ctx, kBarsNone, kColourRed);
            StartScanTimer(ctx);
            return true;
        case WAKEUP_SHUT_DOWN:
            return false;
        default:
            return true;
    }
}

// --- Timers -----------------------------------------------------------------------------------

void StartScanTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Start Scan Timer called");
    if (timer_queued(&ctx->scan_timer)) {
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Scan timer is already running");
        return;
    }
    arm_scan_timer(ctx);
    ctx->connState = CONN_IDLE;
    if (ctx->scan_server != nullptr) fd_server_add_timer(ctx->scan_server, &ctx->scan_timer);
}

// From the command loop too.
void RestartScanTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Restart Scan Timer called");
    if (ctx->scan_server == nullptr) return;
    // The site survey sweeps on the same timer record; a busy user interface must not
    // turn its sweeps into a profile search.
    if (timer_queued(&ctx->scan_timer) && ctx->scan_timer.callback == &SiteSurveyTimerHandler) return;
    fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
    arm_scan_timer(ctx);
    fd_server_add_timer(ctx->scan_server, &ctx->scan_timer);
}

void StopScanTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Stop Scan Timer called");
    if (ctx->scan_server != nullptr) fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
}

// Run by the scan loop with ctx_mutex held.
int ScanTimerHandler(fd_server_t* server, fd_timer_t* timer) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    if (ctx->connState != CONN_IDLE) {
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Scan timer is not being renewed");
        return 0;
    }
    if (ctx->oor_active == 1) {
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Scanning to reconnect to network");
        send_state_changed_event(ctx, kStateScanningToReconnect);
        scan_to_reconnect(ctx);
    } else {
        update_profiles_as_needed(ctx);
        if (ctx->activeProfileCount == 0) {
            WLAN_DEBUG(kScanGroup, LOG_INFO, "No profiles enabled");
            send_state_changed_event(ctx, kStateNoProfiles);
            return 0;
        }
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Scanning for profile");
        send_state_changed_event(ctx, kStateScanningProfiles);
        scan_for_profile(ctx);
    }
    if (ctx->sweep_interval < 0) {
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Scan timer is not being renewed");
        return 0;
    }
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Time between sweeps is %d seconds", ctx->sweep_interval);
    // Counted from the previous expiry, not from now.
    timer->expiry.tv_sec += ctx->sweep_interval;
    ctx->short_sweep = ctx->sweep_interval < 2 ? 1 : 0;
    return 1;
}

// Also on the adapter's event thread.
void StartOORTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "OOR Timer Started");
    ctx->oor_active = 1;
    if (ctx->scan_server == nullptr) return;
    // A period already running starts again: a timer is queued only once.
    fd_server_remove_timer(ctx->scan_server, &ctx->oor_timer);
    fd_server_get_time(&ctx->oor_timer.expiry);
    ctx->oor_timer.expiry.tv_sec += kOutOfRangeSeconds;
    ctx->oor_timer.callback = &OORTimerHandler;
    fd_server_add_timer(ctx->scan_server, &ctx->oor_timer);
}

// Also on the adapter's event thread.
void StopOORTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "OOR Timer Stopped");
    ctx->oor_active = 0;
    if (ctx->scan_server != nullptr) fd_server_remove_timer(ctx->scan_server, &ctx->oor_timer);
}

// Run by the scan loop with ctx_mutex held.
int OORTimerHandler(fd_server_t* server, fd_timer_t*) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "OOR Timer called");
    ctx->oor_active = 0;
    report_no_profile(ctx);
    return 0;
}

void report_no_profile(cellard_ctx_t* ctx) {
    if (ctx->connState == CONN_CONNECTED || ctx->oor_active) return;
    send_profile_selected_event(ctx, -1, nullptr);
}

// --- Profile selection --------------------------------------------------------------------------

int next_profile_search_interval(cellard_ctx_t* ctx) {
    if (ctx->uiActive) return take_interval(kSearchUiActive, &ctx->ui_search_position);
    ctx->ui_search_position = 0;
    return take_interval(kSearchIdle, &ctx->sweep_index);
}

int next_reconnect_interval(cellard_ctx_t* ctx) {
    if (ctx->call_rtp_status != 0) return take_interval(kReconnectInCall, &ctx->sweep_index);
    return take_interval(kReconnectIdle, &ctx->sweep_index);
}

void update_profiles_as_needed(cellard_ctx_t* ctx) {
    ctx->activeProfileCount = 0;
    memset(ctx->profile_channels24, 0, sizeof(ctx->profile_channels24));
    memset(ctx->profile_channels5, 0, sizeof(ctx->profile_channels5));
    bool band24 = false, band5 = false;
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        wlan_profile_t& p = ctx->current_profile[i];
        if (ctx->profile_changed[i]) {
            WLAN_DEBUG(kScanGroup, LOG_INFO, "Updating profile %d", i);
            p = ctx->pending_profile[i];
            ctx->profile_changed[i] = 0;
            if (ctx->global_wlan_disable) p.enabled = 0;
        }
        WLAN_DEBUG(kScanGroup, LOG_INFO, "Profile %d is %s\n", i, p.enabled ? "Enabled" : "Disabled");
        if (!p.enabled) continue;
        ++ctx->activeProfileCount;
        if (p.band != WLAN_BAND_5) {
            band24 = true;
            for (int c = 0; c < CELLARD_CHANNELS_24; ++c) ctx->profile_channels24[c] |= p.reg_domain24[c];
        }
        if (p.band != WLAN_BAND_24) {
            band5 = true;
            for (int c = 0; c < CELLARD_CHANNELS_5; ++c) ctx->profile_channels5[c] |= p.reg_domain5[c];
        }
    }
    if (band24 && band5)
        ctx->scan_band = 4;
    else if (band24)
        ctx->scan_band = kBand24;
    else if (band5)
        ctx->scan_band = kBand5;
}

// On the scan thread.
void scan_for_profile(cellard_ctx_t* ctx) {
    if (ctx->activeProfileCount == 0) {
        ctx->sweep_interval = 0;
        return;
    }
    CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(ctx);
    ctx->sweep_interval = next_profile_search_interval(ctx);
    channel_marks covered;
    sweep_all_channels(ctx, &covered);
    int best = kNoRssi;
    bssid_list_t* lists[CELLARD_NUM_PROFILES] = {};
    if (summarize_sweep(ctx, covered, &best) > 0) {
        send_signal_strength_event(ctx, rssi_to_bars(best), kColourWhite);
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
            wlan_profile_t* p = &ctx->current_profile[i];
            if (!p->enabled) continue;
            active_scan_all_channels_as_DFS(ctx, p);
            lists[i] = GetBSSIDList(ctx, p);
        }
        // Lower-numbered profiles first, each only on the APs its own scan found.
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
            ctx->active_profile = i;
            wlan_profile_t* p = &ctx->current_profile[i];
            if (!p->enabled || lists[i] == nullptr) continue;
            if (connect_candidates(ctx, p, lists[i]) == 0) {
                ctx->sweep_interval = -1;
                break;
            }
        }
    }
    for (bssid_list_t* list : lists) free_bssid_list(ctx, list);
}

// On the scan thread.
void scan_to_reconnect(cellard_ctx_t* ctx) {
    wlan_profile_t* p = get_active_profile(ctx);
    if (p == nullptr) return;
    channel_marks covered;
    sweep_DFS_channels(ctx, p, &covered);
    int best = kNoRssi;
    summarize_sweep(ctx, covered, &best);
    active_scan_non_DFS_and_recent_DFS_channels(ctx, p);
    bssid_list_t* list = GetBSSIDList(ctx, p);
    ctx->sweep_interval = next_reconnect_interval(ctx);
    if (list == nullptr) return;
    CellardDAL_PrepareScanForConnect(ctx);
    if (connect_candidates(ctx, p, list) == 0) ctx->sweep_interval = -1;
    free_bssid_list(ctx, list);
}

// --- Scan strategies ------------------------------------------------------------------------------

int scan_channels_until_done(cellard_ctx_t* ctx, int band, int passive, const char* ssid, const uint8_t* a,
                             const uint8_t* b, int kind) REQUIRES(ctx->ctx_mutex) {
    int first = 0;
    for (;;) {
        const int next =
            restart_if_abandoned(ctx, CellardDAL_ScanChannels(ctx, band, passive, ssid, first, a, b, kind));
        if (next == CELLARD_DAL_WAIT_ABANDONED) return 0;  // outside the loop: the pass ends here
        if (next <= 0) return next;
        if (next <= first) return 0;  // no progress: never scan the same channels for ever
        first = next;
    }
}

int passive_scan_all_channels(cellard_ctx_t* ctx) { return sweep_all_channels(ctx, nullptr); }

int passive_scan_marked_channels(cellard_ctx_t* ctx) {
    const int rc = run_strategy(ctx, "passive_scan_marked_channels", ctx->scan_band, "",
                                {{kBand5, true, ctx->all_channels5, ctx->marked_channels5, 63},
                                 {kBand24, true, ctx->all_channels24, ctx->marked_channels24, 61}});
    clear_marked_channels(ctx);
    return rc;
}

int active_scan_all_channels_as_DFS(cellard_ctx_t* ctx, const wlan_profile_t* p) {
    if (p == nullptr) return -1;
    const ssid_text ssid(p);
    return run_strategy(ctx, "active_scan_all_channels_as_DFS", p->band, ssid.text,
                        {{kBand5, false, ctx->all_channels5, p->reg_domain5, 54},
                         {kBand24, false, ctx->all_channels24, p->reg_domain24, 52}});
}

int active_scan_recent_channels(cellard_ctx_t* ctx, const wlan_profile_t* p) {
    if (p == nullptr) return -1;
    const ssid_text ssid(p);
    return run_strategy(ctx, "active_scan_recent_channels", p->band, ssid.text,
                        {{kBand5, false, ctx->all_channels5, p->reg_domain5, 54},
                         {kBand24, false, ctx->all_channels24, p->reg_domain24, 52}});
}

int passive_scan_only_DFS_channels(cellard_ctx_t* ctx, const wlan_profile_t* p) {
    return sweep_DFS_channels(ctx, p, nullptr);
}

int scan_stale_channels(cellard_ctx_t* ctx, const wlan_profile_t* p) {
    if (p == nullptr) return -1;
    const ssid_text ssid(p);
    return run_strategy(ctx, "scan_stale_channels", p->band, ssid.text,
                        {{kBand5, true, ctx->current_channels5, p->reg_domain5, 27},
                         {kBand5, false, ctx->all_channels5, p->reg_domain5, 42},
                         {kBand24, false, ctx->all_channels24, p->reg_domain24, 56}});
}

int active_scan_non_DFS_and_recent_DFS_channels(cellard_ctx_t* ctx, const wlan_profile_t* p) {
    if (p == nullptr) return -1;
    const ssid_text ssid(p);
    return run_strategy(ctx, "active_scan_non_DFS_and_recent_DFS_channels", p->band, ssid.text,
                        {{kBand5, false, ctx->current_channels5, p->reg_domain5, 50},
                         {kBand24, false, ctx->current_channels24, p->reg_domain24, 48}});
}

// --- Channel selection ------------------------------------------------------------------------------

void mark_channel(cellard_ctx_t* ctx, int band, int channel) {
    if (band == kBand24 && channel >= 1 && channel <= CELLARD_CHANNELS_24)
        ctx->marked_channels24[channel - 1] = kMark;
    if (band == kBand5 && channel >= 1 && channel <= CELLARD_CHANNELS_5)
        ctx->marked_channels5[channel - 1] = kMark;
}

void clear_marked_channels(cellard_ctx_t* ctx) {
    memset(ctx->marked_channels24, 0, sizeof(ctx->marked_channels24));
    memset(ctx->marked_channels5, 0, sizeof(ctx->marked_channels5));
}

// --- Candidate lists -----------------------------------------------------------------------------------

bssid_list_t* GetBSSIDList(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    ti_bssid_list_t* driver_list = nullptr;
    int count = 0;
    if (CellardDAL_GetScanResults(ctx, &driver_list, &count) != 0 || driver_list == nullptr || count <= 0)
        return nullptr;
    void* block = malloc(sizeof(bssid_list_t) + size_t(count) * sizeof(const bss_entry_t*));
    if (block == nullptr) {
        CellardDAL_FreeScanResults(ctx, driver_list);
        WLAN_LOG(LOG_ERR, "Unable to allocate bssidList");
        return nullptr;
    }
    auto* list = static_cast<bssid_list_t*>(block);
    list->count = count;
    list->list = driver_list;
    list->entries = reinterpret_cast<const bss_entry_t**>(list + 1);
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "We have received %d bssids", count);
    const bss_entry_t* e = CellardDAL_FirstBSSID(driver_list);
    for (int i = 0; i < count; ++i, e = CellardDAL_NextBSSID(driver_list, e)) {
        list->entries[i] = e;
        stamp_channel_seen(ctx, e);
    }
    sort_candidates(list, profile != nullptr ? profile->band : WLAN_BAND_AUTO_RSSI);
    if (GC_BSSIDListAdd(ctx, list)) return list;
    // A list the registry cannot hold would be lost when its operation is abandoned.
    CellardDAL_FreeScanResults(ctx, driver_list);
    free(block);
    return nullptr;
}

bool GC_BSSIDListAdd(cellard_ctx_t* ctx, bssid_list_t* list) {
    for (bssid_list_t*& slot : ctx->bssid_lists) {
        if (slot != nullptr) continue;
        slot = list;
        return true;
    }
    WLAN_LOG(LOG_ERR, "Too many active bssid lists");
    return false;
}

void GC_BSSIDListRemove(cellard_ctx_t* ctx, bssid_list_t* list) {
    for (bssid_list_t*& slot : ctx->bssid_lists) {
        if (slot != list) continue;
        slot = nullptr;
        return;
    }
    WLAN_LOG(LOG_ERR, "Unable to find bssid list");
}

void free_bssid_list(cellard_ctx_t* ctx, bssid_list_t* list) {
    if (list == nullptr) return;
    GC_BSSIDListRemove(ctx, list);
    CellardDAL_FreeScanResults(ctx, list->list);
    free(list);
}

void free_all_bssid_lists(cellard_ctx_t* ctx) {
    for (bssid_list_t*& slot : ctx->bssid_lists) {
        if (slot == nullptr) continue;
        bssid_list_t* list = slot;
        slot = nullptr;
        CellardDAL_FreeScanResults(ctx, list->list);
        free(list);
    }
}

int registered_bssid_lists(const cellard_ctx_t* ctx) {
    return int(std::count_if(std::begin(ctx->bssid_lists), std::end(ctx->bssid_lists),
                             [](const bssid_list_t* l) { return l != nullptr; }));
}

int scan_results_summary(cellard_ctx_t* ctx, int* best) REQUIRES(ctx->ctx_mutex) {
    ti_bssid_list_t* list = nullptr;
    int count = 0;
    if (CellardDAL_GetScanResults(ctx, &list, &count) != 0 || list == nullptr) return 0;
    int strongest = kNoRssi;
    const bss_entry_t* e = CellardDAL_FirstBSSID(list);
    for (int i = 0; i < count; ++i, e = CellardDAL_NextBSSID(list, e)) {
        stamp_channel_seen(ctx, e);
        strongest = std::max<int>(strongest, CellardDAL_BSSID_RSSI(e));
    }
    if (count > 0 && best != nullptr) *best = strongest;
    CellardDAL_FreeScanResults(ctx, list);
    return count;
}

int rssi_to_bars(int rssi) {
    return int(std::count_if(std::begin(kBarThresholds), std::end(kBarThresholds),
                             [rssi](int t) { return rssi >= t; }));
}
