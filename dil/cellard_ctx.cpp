/*
 * Zeroes a whole context record and then fills in the non-zero defaults, so a field not set
 * afterwards starts as 0.
 */
#include "cellard_ctx.h"

#include <string.h>

#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_services.h"
#include "wlan_log.h"

namespace {

constexpr uint32_t kDefaultModuleMask = 1023;
constexpr int kDefaultSyslogLevel = 6;
constexpr int kDefaultDriverSyslogLevel = 3;
constexpr int kDefaultRegulatoryDomain = 0x52;
constexpr int kDefaultAggregatePriority = 4;
constexpr int kDefaultMinPowerLevel = 1;  // "VeryLongDoze"

}  // namespace

// Only the entry for priority 4 is filled; the other priorities keep what the caller left there.
void init_default_bandwidth(cellard_ctx_t* ctx) {
    wlan_bandwidth_params_t& b = ctx->aggregate_bandwidth[kDefaultAggregatePriority];
    memset(&b, 0, sizeof(b));
    b.userPriority = kDefaultAggregatePriority;
    b.trafficType = WLAN_TRAFFIC_VARIABLE;
    b.direction = WLAN_DIR_BIDIR;
    b.nominalMsduFixed = 0;
    b.aggregation = 1;
    b.nominalMsduSize = 150;
    b.maxMsduSize = 1500;
    b.minDataRate = 160;
    b.meanDataRate = 160;
    b.peakDataRate = 160;
}

void init_cellard_ctx(cellard_ctx_t* ctx) {
    memset(ctx, 0, sizeof(*ctx));
    pthread_mutex_init(&ctx->ctx_mutex, nullptr);
    // Not released here: the context is returned with its mutex held.
    vexa_mutex_lock(&ctx->ctx_mutex);
    ctx->syslogLevel = kDefaultSyslogLevel;
    ctx->driverSyslogLevel = kDefaultDriverSyslogLevel;
    __module_mask__ = kDefaultModuleMask;
    ctx->reg24 = ctx->reg5 = kDefaultRegulatoryDomain;
    // Both point into the record itself, so a byte copy of it would still refer to the original.
    ctx->current_ap = &ctx->ap_info[0];
    ctx->previous_ap = &ctx->ap_info[1];
    ctx->global_wlan_disable = 1;
    ctx->last_profile = -1;
    ctx->write_wlancfg = 1;
    ctx->min_power_level = kDefaultMinPowerLevel;
    ctx->read_wlancfg = 1;
    ctx->radio_measurements = 1;
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        wlanAPI_default_profile(&ctx->pending_profile[i], i);
        wlanAPI_default_profile(&ctx->current_profile[i], i);
    }
    fd_server_init_timer(&ctx->scan_timer);
    fd_server_init_timer(&ctx->oor_timer);
    fd_server_init_timer(&ctx->vad_timer);
    fd_server_init_timer(&ctx->power_monitor_timer);
    // No profile yet: count_failure skips negative indexes, whereas 0 would charge failures to the
    // first profile.
    ctx->active_profile = -1;
    build_all_domain_tables(ctx->all_channels24, ctx->all_channels5);
    // Takes command slots 0 and 1, leaving AllocateClient the rest.
    create_builtin_clients(ctx);
    // Must be negative, since event_watch would take 0 for an existing epoll set and never create
    // one.
    ctx->event_watch = -1;
    init_default_bandwidth(ctx);
    ctx->services = cellard_default_services();
}
