/*
 * Supplies the platform's file paths and model string, and keeps a periodic power log. The path
 * getters read ctx->paths on each call, so a replaced entry takes effect at the next lookup.
 * InitPowerMonitor sets the earlier log aside before queuing the timer; PowerMonitorTimer then
 * appends reports and re-arms itself through its return value.
 */
#include "cellard_powerMonitor.h"

#include <stdio.h>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "wlan_log.h"
#include "wlan_platform.h"

namespace {

constexpr uint32_t kPowerGroup = 0x40;
constexpr struct timespec kOneMinute = {60, 0};

}  // namespace

void platform_default_paths(cellard_ctx_t* ctx) {
    ctx->paths.country_table = wlan_path_c(kCountryTablePath);
    ctx->paths.config_file = wlan_path_c(kConfigFilePath);
    ctx->paths.sitesurvey_report = wlan_path_c(kSiteSurveyReportPath);
    ctx->paths.logo = wlan_path_c(kLogoPath);
}

const char* country_table_path(const cellard_ctx_t* ctx) {
    return ctx->paths.country_table != nullptr ? ctx->paths.country_table : wlan_path_c(kCountryTablePath);
}
const char* config_file_path(const cellard_ctx_t* ctx) {
    return ctx->paths.config_file != nullptr ? ctx->paths.config_file : wlan_path_c(kConfigFilePath);
}
const char* sitesurvey_report_path(const cellard_ctx_t* ctx) {
    return ctx->paths.sitesurvey_report != nullptr ? ctx->paths.sitesurvey_report
                                                   : wlan_path_c(kSiteSurveyReportPath);
}
const char* logo_path(const cellard_ctx_t* ctx) {
    return ctx->paths.logo != nullptr ? ctx->paths.logo : kLogoPath;
}

const char* platform_model() { return "VH4410K"; }

void platform_start(cellard_ctx_t*) {}
void platform_shutdown(cellard_ctx_t*) {}

void InitPowerMonitor(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kPowerGroup, LOG_NOTICE, "Power Monitor Started");
    fd_timer_t* t = &ctx->power_monitor_timer;
    fd_server_remove_timer(ctx->cmd_server, t);  // started once; a second start only re-arms
    fd_server_get_time(&t->expiry);
    advance_timespec(&t->expiry, &kOneMinute);
    t->callback = &PowerMonitorTimer;
    // rename() replaces an older result; without an in-progress file it changes nothing.
    rename(wlan_path(kPowerInProgressPath).c_str(), wlan_path(kPowerResultPath).c_str());
    fd_server_add_timer(ctx->cmd_server, t);
}

int PowerMonitorTimer(fd_server_t* server, fd_timer_t* timer) {
    WLAN_DEBUG(kPowerGroup, LOG_DEBUG, "Power Monitor Timer called");
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    // Append mode keeps the earlier reports of this run. If the open fails, this minute's report
    // is skipped but the timer carries on.
    if (FILE* f = fopen(wlan_path(kPowerInProgressPath).c_str(), "a+")) {
        CellardDAL_WritePowerReport(ctx, f);
        // Closing on every tick flushes the report instead of leaving it in the stdio buffer until
        // the next one.
        fclose(f);
    }
    // A tick due at 100.0 s but run at 100.4 s is next due at 160.0 s.
    advance_timespec(&timer->expiry, &kOneMinute);
    // Nonzero keeps the timer queued with the new expiry; 0 would end the monitor.
    return 1;
}
