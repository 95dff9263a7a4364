// The scan thread and its loop "SCAN SERVER": it takes the requests of the rest of the
// daemon (wakeup_reason) and, later, runs the scan and out-of-range timers, the scan
// strategies and the profile selection.
#pragma once

struct cellard_ctx_t;

// Thrown by the driver adapter's wait when a request is pending once its awaited event
// has arrived: it abandons the operation under way and takes the scan thread back to the
// top of its loop, which then acts on the request. Thrown only while ctx->scan_restart_armed.
struct scan_restart {
    int reason;
};

// Creates the scan loop (4 descriptors, ctx_mutex as its lock) and the scan thread that
// runs it. The thread first takes ctx_mutex, so it starts working only once start-up is
// complete and the command loop waits. 0, or an errno value when either cannot be made.
int start_scan_thread(cellard_ctx_t* ctx);

// Starts the profile search over with the short sweep intervals. Called with the context
// mutex held, also from the command loop (command 11 "User Interface is Active").
void RestartScanTimer(cellard_ctx_t* ctx);

// Unless connected or out of range, tells every client that no profile is selected
// ("Profile Selected" with -1 and no status). Called with the context mutex held.
void report_no_profile(cellard_ctx_t* ctx);
