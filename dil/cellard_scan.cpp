#include "cellard_scan.h"

#include <errno.h>
#include <pthread.h>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_ipc.h"
#include "fd_server.h"
#include "wlan_log.h"

namespace {

constexpr uint32_t kScanGroup = 0x4;
constexpr uint32_t kScanLoopMask = 12;
constexpr int kScanLoopDescriptors = 4;

// The loop ends as soon as a request is set.
int scan_awake(fd_server_t* server) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    return ctx->wakeup_reason;
}

// Called with the context mutex held.
void StopScanTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Stop Scan Timer called");
    fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
}

// Called with the context mutex held.
void StopOORTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "OOR Timer Stopped");
    ctx->oor_active = 0;
    fd_server_remove_timer(ctx->scan_server, &ctx->oor_timer);
}

// Runs the scan loop until a request arrives, or until an abandoned operation brings
// the thread back here. Called with the context mutex held.
void run_scan_loop(cellard_ctx_t* ctx) {
    ctx->scan_restart_armed = 1;
    try {
        fd_server(ctx->scan_server);
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Returned from server, wakeup reason %d", ctx->wakeup_reason);
    } catch (const scan_restart& r) {
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Caught longjmp, wakeup reason %d", r.reason);
        // Freeing the candidate lists of the abandoned operation comes with the scan strategies.
    }
    ctx->scan_restart_armed = 0;
}

void* ScanServerThread(void* arg) {
    auto* ctx = static_cast<cellard_ctx_t*>(arg);
    pthread_mutex_lock(&ctx->ctx_mutex);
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
        if (reason == WAKEUP_SHUT_DOWN) break;
        // Site-survey start and stop and the re-evaluation of the profiles are still to come.
    }
    CellardDAL_DisassociateAndWait(ctx);
    CellardDAL_Destroy(ctx);
    fd_server_close_userData(ctx->scan_server, ctx);
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Ending ScanServerThread");
    pthread_mutex_unlock(&ctx->ctx_mutex);
    return nullptr;
}

}  // namespace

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

// Called with the context mutex held. The scan timer's run itself comes with the scan
// strategies; until then a restart only resets the sweep to its short intervals.
void RestartScanTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Restart Scan Timer called");
    ctx->sweep_index = 0;
    ctx->short_sweep = 1;
}

// Called with the context mutex held.
void report_no_profile(cellard_ctx_t* ctx) {
    if (ctx->connState == CONN_CONNECTED || ctx->oor_active) return;
    send_profile_selected_event(ctx, -1, nullptr);
}
