// The daemon's only way to the WLAN driver: the record that ties the context record to
// the adapter of tiwlan0, its start and stop, the scan thread's bounded wait for a driver
// event, the connection state connState with the side effects of each state, the ten
// driver-event callbacks, and connecting and disassociating, which wait for the driver.
//
// Every operation takes the context record first and is called with ctx_mutex held, on
// the scan thread or the command thread; the callbacks run on the adapter's event thread
// and take ctx_mutex themselves. Without the record (CellardDAL_Init failed, or after
// CellardDAL_Destroy) every operation does nothing and reports an error, and every
// callback does nothing and returns -1.
//
// The callbacks report upwards only through the event hooks the connection manager puts
// in the context record at start-up (cellard_dal_hooks_t): client events, the first
// beacon of a new AP, and the scan thread's scan and out-of-range timers.
//
// The driver operations that only configure the driver live in units beside this one:
// regulatory set-up, scans and private commands (cellard_dal_regulatory), call-state
// policy, power and QoS (cellard_dal_power), security settings, statistics and queries
// (cellard_dal_security). Their declarations are gathered here.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "TI_IPC_Api.h"
#include "cellard_bssid.h"
#include "cellard_ctx.h"

struct wlan_profile_t;
struct wlan_auth_status_t;

// What the driver's events set going above the adapter, filled by the connection manager
// at start-up and read-only afterwards. Every hook is called with ctx_mutex held, on the
// adapter's event thread; a hook left null does nothing.
struct cellard_dal_hooks_t {
    // Client events: "Connection Failed", "Signal Strength", "State Changed", "Profile
    // Selected", "DPM Request" and "Call Admission".
    void (*conn_failed)(cellard_ctx_t* ctx, int reason);
    void (*signal_strength)(cellard_ctx_t* ctx, int bars, int colour);
    void (*state_changed)(cellard_ctx_t* ctx, int state);
    void (*profile_selected)(cellard_ctx_t* ctx, int profile, wlan_auth_status_t* auth);
    void (*dpm_request)(cellard_ctx_t* ctx, int value);
    void (*call_admission)(cellard_ctx_t* ctx, int admitted);
    // The first beacon of a new AP, with its description as the driver gave it.
    void (*first_beacon)(cellard_ctx_t* ctx, const bss_entry_t* entry);
    // The scan thread's timers: the link was lost (start both), or came up (stop the
    // out-of-range timer).
    void (*start_scan_timer)(cellard_ctx_t* ctx);
    void (*start_oor_timer)(cellard_ctx_t* ctx);
    void (*stop_oor_timer)(cellard_ctx_t* ctx);
};

// DAL event kinds: what the scan thread can wait for, and how a wait ended.
enum cellard_dal_event {
    DAL_EVENT_NONE = 0,
    DAL_EVENT_SCAN_COMPLETE = 1,
    DAL_EVENT_CONNECT = 2,
    DAL_EVENT_DISASSOCIATION_COMPLETE = 3,
    DAL_EVENT_TIMEOUT = 4,  // never posted: the end of a wait that ran out of time
};

// Texts of the kinds for the log lines; read through the accessors.
extern const char* const CellardDALEventStrings[5];
inline int RC_CellardDALEventStrings(int kind) { return kind >= 0 && kind < 5; }
inline const char* ES_CellardDALEventStrings(int kind) {
    return RC_CellardDALEventStrings(kind) ? CellardDALEventStrings[kind]
                                           : "ACCESS CellardDALEventStrings OUT-OF-RANGE";
}

struct cellard_dal_t {
    void* adapter;              // the adapter of "tiwlan0"; first argument of every WRAP_* call
    int awaited_event;          // cellard_dal_event; DAL_EVENT_NONE when nobody waits
    pthread_cond_t event_cond;  // waited on together with ctx_mutex (monotonic clock)
    int scan_failures;          // consecutive failed scan-result reads while out of range
    int cut_list_logged;        // 1 once a cut scan result is read (and logged); cleared with the site table
    int driver_associated;      // 1 from the driver's association event to its next disassociation
};

// Results.
constexpr int CELLARD_DAL_NO_MEMORY = -1;            // CellardDAL_Init: no record
constexpr int CELLARD_DAL_NO_ADAPTER = -2;           // no adapter, or no record at all
constexpr int CELLARD_DAL_WAIT_ABANDONED = -3;       // a request ended a wait outside the scan loop
constexpr int CELLARD_DAL_BAD_ARGUMENT = -4;         // a missing argument or an unknown kind
constexpr int CELLARD_DAL_AP_NOT_SEEN = 14;          // the final scan did not find the AP
constexpr int CELLARD_DAL_NOT_CONNECTED = 20080422;  // the wait ended without connState 2

// --- Start and stop ------------------------------------------------------------------------

// 0 with ctx->dal set, the driver started, the supplicant channel started and the ten
// driver events registered; -1 when the record cannot be allocated, -2 when the adapter
// of tiwlan0 cannot be opened (ctx->dal stays empty in both cases). Called once by the
// start-up with ctx_mutex held.
int CellardDAL_Init(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Stops any scan, unregisters the ten events in table order, releases the adapter, frees
// the record and empties ctx->dal; nothing when there is none. A driver that answers too
// slowly is given up on after a short while: the process is ending. Called by the scan
// thread as its last act.
void CellardDAL_Destroy(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The process is ending: every later driver request shares one deadline `ms` from now, so
// that a driver that no longer answers holds up the clean-up that long at most.
void CellardDAL_LimitShutdown(int ms);
// The same from a signal handler (async-signal-safe): a request already waiting for the
// driver is held to the deadline too, within a tenth of a second.
void CellardDAL_LimitShutdownSoon(int ms);

// --- Waiting for a driver event (scan thread only) -------------------------------------------

// Blocks until `kind` (scan complete, connect, disassociation complete) is posted, its
// time-out passes, or a request to the scan thread is pending (wakeup_reason). ctx_mutex
// is released while the thread sleeps and held again when the function returns.
// 0: posted. DAL_EVENT_TIMEOUT: not posted in time. CELLARD_DAL_WAIT_ABANDONED: a pending
// request abandons the operation under way; every operation that waits hands this result
// straight back, and the scan loop turns it into its restart. -2 without a record, -4 for
// a kind that cannot be waited for.
int WaitForEvent(cellard_ctx_t* ctx, int kind) REQUIRES(ctx->ctx_mutex);

// Ends the wait for `kind` if the scan thread waits for exactly that kind; an event that
// nobody awaits is dropped. Called by the callbacks with ctx_mutex held.
void PostEvent(cellard_ctx_t* ctx, int kind) REQUIRES(ctx->ctx_mutex);

// Makes a waiting scan thread look at wakeup_reason at once instead of at its next check
// (a tenth of a second at most). Called with ctx_mutex held by whoever stored the request.
void CellardDAL_WakeWaiter(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// How long each wait lasts: the services' wait_ms of its kind, else 10 s for a scan,
// 60 s for a connection and 3 s for a disassociation, each above what the driver and the
// supplicant's own timers (30 s for authentication, 10 s for keys) need.

// --- Connection state ----------------------------------------------------------------------

// Applies the side effects of the value just stored in connState: connected sends the
// driver syslog level and applies the call-state policy (its result); idle switches radio
// measurements back on (its result) and undoes the AP's regulatory settings; connecting
// and disassociating do nothing (0).
int CellardDAL_enter_new_state(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Final scan for the chosen AP, association with `profile`'s SSID, and the wait for the
// outcome. 0 when connected; the first non-zero result of the final scan or of a driver
// call; 20080422 when the wait ended without connState 2 (the state is left as the
// callbacks set it); CELLARD_DAL_WAIT_ABANDONED as soon as a wait is abandoned. Caller:
// wlan_connect.
// An association the driver holds while the daemon is idle (the supplicant joined on its
// own) is left first, its confirmation awaited: the supplicant would leave it for this
// attempt's, and its end must not be taken for this attempt's failure. The wait also ends,
// with "Connection Fail" (security parameters), when the supplicant daemon that took the
// commit was replaced by a new one, and at the time-out while the supplicant channel still
// holds settings the daemon has not taken.
int CellardDAL_Connect(cellard_ctx_t* ctx, const wlan_profile_t* profile, const bss_entry_t* entry)
    REQUIRES(ctx->ctx_mutex);

// Leaves the network and waits for the driver to confirm it. While idle the driver is
// told but nothing is awaited; a refused request or a confirmation that does not come in
// time leaves connState idle all the same. Returns 0, or CELLARD_DAL_WAIT_ABANDONED when
// the wait for the confirmation was abandoned.
int CellardDAL_DisassociateAndWait(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The first enabled current profile in index order, or none.
wlan_profile_t* get_first_enabled_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Reads the description of the AP in use into a zeroed buffer of kPrimaryBssInfoSize bytes
// whose length word offers that capacity to the driver. 0 when the driver answered with a
// whole entry that carries more than 2 bytes of element data; otherwise the failure is
// logged and the result is the driver's error, or -1 for an unusable entry.
int CellardDAL_ReadPrimaryBSS(cellard_ctx_t* ctx, uint8_t* buffer) REQUIRES(ctx->ctx_mutex);

// Writes the power measurements into an open report file: nothing in this system.
void CellardDAL_WritePowerReport(cellard_ctx_t* ctx, FILE* file) REQUIRES(ctx->ctx_mutex);

// --- Driver-event callbacks (event thread; each takes ctx_mutex) --------------------------

int wlan_receive_assoc_complete_event_callback(const ipc_event_message_t* event, int length);
int wlan_disassociated_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_auth_fail_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_auth_succ_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_scan_results_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_new_rssi_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_roam_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_tspec_accept_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_tspec_reject_event_callback(const ipc_event_message_t* event, int length);
int wlan_receive_first_beacon_event_callback(const ipc_event_message_t* event, int length);

// --- Regulatory set-up, scans and private driver commands ---------------------------------

int CellardDAL_send_driver_syslog_level(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_SendOurIPAddressToDriver(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Back to the all-channel regulatory settings; the last driver result.
int CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// The final scan for one AP: 0 when its channel answered, 14 when it was not seen, or a
// driver error. Waits for the scan to complete.
int scan_bssid(cellard_ctx_t* ctx, const bss_entry_t* entry) REQUIRES(ctx->ctx_mutex);

// --- Call-state policy, power and QoS --------------------------------------------------------

struct tx_classifier_entry_t;

int CellardDAL_NewCallState(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_SetMulticastFilter(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_setup_power_mode(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_EnableMeasurements(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_DisableMeasurements(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_AddTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) REQUIRES(ctx->ctx_mutex);
int CellardDAL_RemoveTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) REQUIRES(ctx->ctx_mutex);
int CellardDAL_UpdateQOS(cellard_ctx_t* ctx, int up) REQUIRES(ctx->ctx_mutex);
int CellardDAL_ForceRoam(cellard_ctx_t* ctx, int value) REQUIRES(ctx->ctx_mutex);

// --- Security settings, statistics and driver queries ----------------------------------------

struct wlan_statistics_t;
struct wlan_ap_info_t;

// Derives the key management of auth_status from the driver's authentication mode.
int CellardDAL_security_get_status(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_GetStatistics(cellard_ctx_t* ctx, wlan_statistics_t* stats) REQUIRES(ctx->ctx_mutex);
int CellardDAL_GetMacAddress(cellard_ctx_t* ctx, uint8_t* mac) REQUIRES(ctx->ctx_mutex);   // 6 bytes
int CellardDAL_GetVersion(cellard_ctx_t* ctx, uint8_t* version) REQUIRES(ctx->ctx_mutex);  // 8 bytes
int CellardDAL_GetTxPower(cellard_ctx_t* ctx, float* power) REQUIRES(ctx->ctx_mutex);
int CellardDAL_Reconnect(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
