#include "cellard_services.h"

#include "cellard_cmd.h"
#include "cellard_connect.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_dal_regulatory.h"
#include "cellard_ipc.h"
#include "cellard_scan.h"
#include "cellard_sitesurvey.h"
#include "cellard_sitesurvey_report.h"
#include "write_profile.h"

namespace {

// What the driver adapter's events set going here: the client events, the first beacon's
// handling and the scan thread's timers.
const cellard_dal_hooks_t kDalHooks = {
    .conn_failed = [](cellard_ctx_t* ctx, int reason)
                       REQUIRES(ctx->ctx_mutex) { send_conn_failed_event(ctx, reason); },
    .signal_strength = [](cellard_ctx_t* ctx, int bars, int colour)
                           REQUIRES(ctx->ctx_mutex) { send_signal_strength_event(ctx, bars, colour); },
    .state_changed = [](cellard_ctx_t* ctx, int state)
                         REQUIRES(ctx->ctx_mutex) { send_state_changed_event(ctx, state); },
    .profile_selected = [](cellard_ctx_t* ctx, int profile, wlan_auth_status_t* auth)
                            REQUIRES(ctx->ctx_mutex) { send_profile_selected_event(ctx, profile, auth); },
    .dpm_request = [](cellard_ctx_t* ctx, int value)
                       REQUIRES(ctx->ctx_mutex) { send_dpm_request_event(ctx, value); },
    .call_admission = [](cellard_ctx_t* ctx, int admitted)
                          REQUIRES(ctx->ctx_mutex) { send_call_admission_event(ctx, admitted); },
    .first_beacon = [](cellard_ctx_t* ctx, const bss_entry_t* entry)
                        REQUIRES(ctx->ctx_mutex) { process_first_beacon(ctx, entry); },
    .start_scan_timer = &StartScanTimer,
    .start_oor_timer = &StartOORTimer,
    .stop_oor_timer = &StopOORTimer,
};

// What the site survey uses: the scan strategies, the sorted result lists, the conversion
// into an AP record, the channel marks, the regulatory set-up and the normal scan timer.
const site_survey_services_t kSiteSurvey = {
    .passive_scan_all_channels = &passive_scan_all_channels,
    .passive_scan_marked_channels = &passive_scan_marked_channels,
    .active_scan_all_channels_as_DFS =
        [](cellard_ctx_t* ctx, wlan_profile_t* p)
            REQUIRES(ctx->ctx_mutex) { return active_scan_all_channels_as_DFS(ctx, p); },
    .active_scan_recent_channels = [](cellard_ctx_t* ctx, wlan_profile_t* p) REQUIRES(
                                       ctx->ctx_mutex) { return active_scan_recent_channels(ctx, p); },
    .scan_stale_channels = [](cellard_ctx_t* ctx, wlan_profile_t* p)
                               REQUIRES(ctx->ctx_mutex) { return scan_stale_channels(ctx, p); },
    .scan_results_summary = &scan_results_summary,
    .get_bssid_list =
        [](cellard_ctx_t* ctx, wlan_profile_t* p, site_survey_list_t* out) REQUIRES(ctx->ctx_mutex) {
            bssid_list_t* list = GetBSSIDList(ctx, p);
            if (list == nullptr) return false;
            *out = {list->count, list->entries, list};
            return true;
        },
    .free_bssid_list =
        [](cellard_ctx_t* ctx, site_survey_list_t* list) REQUIRES(ctx->ctx_mutex) {
            free_bssid_list(ctx, static_cast<bssid_list_t*>(list->owner));
            *list = {0, nullptr, nullptr};
        },
    .bss_rssi = &CellardDAL_BSSID_RSSI,
    .bss_ssid = [](const bss_entry_t* bss, char* dst) { CellardDAL_BSSID_SSID(bss, dst, nullptr); },
    .bss_mac = [](const bss_entry_t* bss, uint8_t* dst) { CellardDAL_BSSID_MAC(bss, dst); },
    .bss_to_ap_info = [](const bss_entry_t* bss, wlan_ap_info_t* ap) { bssid_to_ap_info(bss, ap); },
    .mark_channel = &mark_channel,
    .set_regulatory = [](cellard_ctx_t* ctx, wlan_ap_info_t* ap) REQUIRES(
                          ctx->ctx_mutex) { return CellardDAL_DoThatRegulatoryDomainAndRadarStuff(ctx, ap); },
    .undo_regulatory = &CellardDAL_UndoThatRegulatoryDomainAndRadarStuff,
    .disassociate_and_wait = &disassociate_and_wait,
    .profile_selected = [](cellard_ctx_t* ctx, int profile)
                            REQUIRES(ctx->ctx_mutex) { send_profile_selected_event(ctx, profile, nullptr); },
    .state_changed = [](cellard_ctx_t* ctx, int state)
                         REQUIRES(ctx->ctx_mutex) { send_state_changed_event(ctx, state); },
    .start_scan_timer = &StartScanTimer,
    .write_report = &write_site_survey_report,
};

const cellard_services_t kServices = {
    .dal_hooks = &kDalHooks,
    .site_survey = &kSiteSurvey,
    .wait_ms = {},  // the driver abstraction's own
    .connector = &try_candidates,
    .profile_writer = &write_wlan_configuration,
    .station_mac = &CellardDAL_GetMacAddress,
    .statistics = &CellardDAL_GetStatistics,
    .command = &cellard_command,
};

}  // namespace

const cellard_services_t* cellard_default_services() { return &kServices; }

const cellard_services_t& cellard_services(const cellard_ctx_t* ctx) {
    return ctx != nullptr && ctx->services != nullptr ? *ctx->services : kServices;
}
