// cellard_ctx_t: the connection manager's one context record. Every unit of the daemon
// and of its driver adapter works on it. One mutex, ctx_mutex, guards it: each thread
// (command loop, scan loop, the adapter's event thread) holds it at all times except
// while it waits. The members say so (GUARDED_BY), and so does every function that runs
// with it held (REQUIRES): clang's thread-safety analysis checks both.
//
// The record never leaves the process, so it keeps the natural layout of the build.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "cellard_clients.h"
#include "fd_listener.h"
#include "fd_server.h"
#include "thread_annotations.h"
#include "wlan_records.h"

struct cellard_dal_t;
struct cellard_services_t;
struct country_table_t;
struct bssid_list_t;
struct site_survey_table_t;

// The site survey's own state between sweeps.
struct site_survey_state_t {
    site_survey_table_t* table;      // the attached table, null until a start or stop attaches it
    int dtim_needed;                 // an AP still needs its DTIM period: marked-channel pass due
    struct timespec next_full_scan;  // when the stale channels are swept again
    struct timespec sweep_time;      // start of the current sweep
};

// The files of the command line: options -r, -c and -s, or the built-in paths under
// WLAN_ROOT (platform_default_paths). A null path takes the built-in one.
struct cellard_paths_t {
    const char* country_table;      // -r
    const char* config_file;        // -c, the profile file
    const char* sitesurvey_report;  // -s
    const char* logo;               // the logo image's address in the report
};

// The driver abstraction's count of its channel-scan requests (the scan thread's alone).
struct scan_request_count_t {
    unsigned made;
    unsigned refused;
    int last_refusal;  // the driver's result
};

constexpr int CELLARD_NUM_PROFILES = WLAN_NUM_PROFILES;
constexpr int CELLARD_NUM_MULTICAST_FILTERS = 2;
constexpr int CELLARD_NUM_BANDWIDTH_SLOTS = 18;
constexpr int CELLARD_NUM_USER_PRIORITIES = 8;
constexpr int CELLARD_NUM_FAIL_REASONS = 6;  // ConnectionFailString indexes 0-5
constexpr int CELLARD_SCAN_STATUS_SIZE = 80;
constexpr int CELLARD_NUM_BSSID_LISTS = 8;  // candidate lists held at a time
constexpr int CELLARD_CHANNELS_24 = WLAN_NUM_CHANNELS_24;
constexpr int CELLARD_CHANNELS_5 = WLAN_NUM_CHANNELS_5;

// Requests to the scan thread (wakeup_reason).
enum cellard_wakeup_reason {
    WAKEUP_NONE = 0,
    WAKEUP_START_SITE_SURVEY = 1,
    WAKEUP_STOP_SITE_SURVEY = 2,
    WAKEUP_REEVALUATE = 3,
    WAKEUP_SHUT_DOWN = 4,
};

// connState.
enum cellard_conn_state {
    CONN_IDLE = 0,
    CONN_CONNECTING = 1,
    CONN_CONNECTED = 2,
    CONN_DISASSOCIATING = 3,
};

struct cellard_ctx_t {
    // Non-zero: the WLAN is off; profiles put in force are disabled
    uint32_t global_wlan_disable GUARDED_BY(ctx_mutex);
    uint32_t call_rtp_status GUARDED_BY(ctx_mutex);  // call-state bits
    uint32_t prevCallState GUARDED_BY(ctx_mutex);    // call state last acted upon
    int syslogLevel GUARDED_BY(ctx_mutex);           // highest syslog priority logged
    int driverSyslogLevel GUARDED_BY(ctx_mutex);     // level given to the driver
    uint32_t ipV4Address GUARDED_BY(ctx_mutex);      // network byte order
    int uiActive GUARDED_BY(ctx_mutex);
    int reg24 GUARDED_BY(ctx_mutex);  // 2.4 GHz regulatory-domain code
    int reg5 GUARDED_BY(ctx_mutex);   // 5 GHz regulatory-domain code
    // All-zero: free
    uint8_t multicast_filter[CELLARD_NUM_MULTICAST_FILTERS][WLAN_MAC_LEN] GUARDED_BY(ctx_mutex);
    rx_classifier_entry_t rx_classifier[CELLARD_NUM_CLASSIFIERS] GUARDED_BY(ctx_mutex);
    tx_classifier_entry_t tx_classifier[CELLARD_NUM_CLASSIFIERS] GUARDED_BY(ctx_mutex);
    wlan_bandwidth_params_t bandwidth_request[CELLARD_NUM_BANDWIDTH_SLOTS] GUARDED_BY(ctx_mutex);
    // As clients set them and the file holds them
    wlan_profile_t pending_profile[CELLARD_NUM_PROFILES] GUARDED_BY(ctx_mutex);
    cmd_client_t cmd_client[CELLARD_NUM_CMD_CLIENTS] GUARDED_BY(ctx_mutex);
    event_client_t event_client[CELLARD_NUM_EVENT_CLIENTS] GUARDED_BY(ctx_mutex);
    int last_profile GUARDED_BY(ctx_mutex);  // index last sent in "Profile Selected"
    // Record last sent in "Profile Selected", or none
    wlan_auth_status_t* last_auth_status GUARDED_BY(ctx_mutex);
    int last_bars GUARDED_BY(ctx_mutex);
    int last_bar_colour GUARDED_BY(ctx_mutex);   // WlanBarColorString index
    int last_fail_reason GUARDED_BY(ctx_mutex);  // ConnectionFailString index
    int last_state GUARDED_BY(ctx_mutex);        // CellardStateString index
    int last_call_admission GUARDED_BY(ctx_mutex);
    int last_dpm_request GUARDED_BY(ctx_mutex);
    char scan_status_text[CELLARD_SCAN_STATUS_SIZE] GUARDED_BY(ctx_mutex);  // what the scan thread waits for
    cellard_paths_t paths GUARDED_BY(ctx_mutex);                            // options -r, -c, -s
    int force_continuous_scan GUARDED_BY(ctx_mutex);                        // option -x
    int min_power_level GUARDED_BY(ctx_mutex);     // option -p: PowerModeString index, 1 ("VeryLongDoze")
    int read_wlancfg GUARDED_BY(ctx_mutex);        // 0 with option -z
    int power_monitor GUARDED_BY(ctx_mutex);       // 1 with option -P
    int write_wlancfg GUARDED_BY(ctx_mutex);       // the profile file is written
    int radio_measurements GUARDED_BY(ctx_mutex);  // radio measurements allowed
    int wakeup_reason GUARDED_BY(ctx_mutex);       // cellard_wakeup_reason
    // Where a jump buffer would sit: the scan loop unwinds an abandoned scan operation
    // with an exception of its own instead. Non-zero while the loop catches it, so that
    // a request met outside the loop (during shut-down) is never thrown into the void.
    int scan_restart_armed GUARDED_BY(ctx_mutex);
    pthread_t scan_thread GUARDED_BY(ctx_mutex);
    vexa_mutex_t ctx_mutex;
    fd_server_t* cmd_server GUARDED_BY(ctx_mutex);   // "CMD SERVER"
    fd_server_t* scan_server GUARDED_BY(ctx_mutex);  // "SCAN SERVER"
    fd_timer_t scan_timer GUARDED_BY(ctx_mutex);
    fd_timer_t oor_timer GUARDED_BY(ctx_mutex);
    fd_timer_t vad_timer GUARDED_BY(ctx_mutex);
    fd_timer_t power_monitor_timer GUARDED_BY(ctx_mutex);
    cmd_client_t* cli_client GUARDED_BY(ctx_mutex);  // the built-in client "CLI", slot 0
    // The built-in client "Call State Behavior", slot 1
    cmd_client_t* call_state_client GUARDED_BY(ctx_mutex);
    wlan_profile_t current_profile[CELLARD_NUM_PROFILES] GUARDED_BY(ctx_mutex);  // the profiles in force
    int profile_changed[CELLARD_NUM_PROFILES] GUARDED_BY(ctx_mutex);  // pending i must be put in force
    // Set by a client or the file: written back
    int profile_configured[CELLARD_NUM_PROFILES] GUARDED_BY(ctx_mutex);
    int activeProfileCount GUARDED_BY(ctx_mutex);
    int sweep_interval GUARDED_BY(ctx_mutex);  // seconds to the next scan-timer run; -1 stops it
    unsigned sweep_index GUARDED_BY(ctx_mutex);
    struct timespec last_scan_time GUARDED_BY(ctx_mutex);
    struct timespec recent_time GUARDED_BY(ctx_mutex);  // now - 9 s when a scan chooses its channels
    struct timespec stale_time GUARDED_BY(ctx_mutex);   // now - 8 s
    struct timespec last_seen24[CELLARD_CHANNELS_24] GUARDED_BY(ctx_mutex);
    struct timespec last_seen5[CELLARD_CHANNELS_5] GUARDED_BY(ctx_mutex);
    // Union of every built-in domain table
    uint8_t all_channels24[CELLARD_CHANNELS_24] GUARDED_BY(ctx_mutex);
    uint8_t all_channels5[CELLARD_CHANNELS_5] GUARDED_BY(ctx_mutex);
    // Union of the enabled profiles' tables
    uint8_t profile_channels24[CELLARD_CHANNELS_24] GUARDED_BY(ctx_mutex);
    uint8_t profile_channels5[CELLARD_CHANNELS_5] GUARDED_BY(ctx_mutex);
    // Channels in force for the connection
    uint8_t current_channels24[CELLARD_CHANNELS_24] GUARDED_BY(ctx_mutex);
    uint8_t current_channels5[CELLARD_CHANNELS_5] GUARDED_BY(ctx_mutex);
    // 0x80: in the next marked survey pass
    uint8_t marked_channels24[CELLARD_CHANNELS_24] GUARDED_BY(ctx_mutex);
    uint8_t marked_channels5[CELLARD_CHANNELS_5] GUARDED_BY(ctx_mutex);
    int scan_band GUARDED_BY(ctx_mutex);    // 0 2.4 GHz, 1 5 GHz, 4 both
    int short_sweep GUARDED_BY(ctx_mutex);  // 1 while the sweep interval is below 2 seconds
    wlan_bandwidth_params_t aggregate_bandwidth[CELLARD_NUM_USER_PRIORITIES] GUARDED_BY(ctx_mutex);
    unsigned failure_count[CELLARD_NUM_PROFILES][CELLARD_NUM_FAIL_REASONS] GUARDED_BY(ctx_mutex);
    wlan_ap_info_t ap_info[2] GUARDED_BY(ctx_mutex);
    wlan_ap_info_t* current_ap GUARDED_BY(ctx_mutex);
    wlan_ap_info_t* previous_ap GUARDED_BY(ctx_mutex);
    int uapsd_in_use GUARDED_BY(ctx_mutex);
    wlan_auth_status_t auth_status GUARDED_BY(ctx_mutex);
    int active_profile GUARDED_BY(ctx_mutex);  // index of the profile in use, -1 none
    int band_in_use GUARDED_BY(ctx_mutex);
    int connState GUARDED_BY(ctx_mutex);  // cellard_conn_state
    int oor_active GUARDED_BY(ctx_mutex);
    int power_mode GUARDED_BY(ctx_mutex);  // PowerModeString index in force
    cellard_dal_t* dal GUARDED_BY(ctx_mutex);
    scan_request_count_t scan_requests GUARDED_BY(ctx_mutex);  // channel-scan requests of the process so far
    // Registered, so an abandoned operation's are freed
    bssid_list_t* bssid_lists[CELLARD_NUM_BSSID_LISTS] GUARDED_BY(ctx_mutex);
    // Place in the user-interface-active sweep table, kept across searches
    unsigned ui_search_position GUARDED_BY(ctx_mutex);
    site_survey_state_t survey GUARDED_BY(ctx_mutex);
    fd_listener_t cmd_listener GUARDED_BY(ctx_mutex);    // the command socket
    fd_listener_t event_listener GUARDED_BY(ctx_mutex);  // the event socket
    // The event socket's descriptors as one epoll set, -1 until made
    int event_watch GUARDED_BY(ctx_mutex);
    const cellard_services_t* services;  // hooks and seams, read-only after start-up (cellard_services.h)
    const country_table_t* countries;    // the country table read at start-up (cellard_country.h), or none
};

// Fills the record: cleared, defaults, factory profiles, ctx_mutex initialised and locked
// by the calling thread (which keeps it through start-up), timers initialised, all-domain
// channel tables, built-in clients, default bandwidth. Sets __module_mask__ to 1023.
void init_cellard_ctx(cellard_ctx_t* ctx) ACQUIRE(ctx->ctx_mutex);

// For a function that finds the record itself where its caller holds ctx_mutex: a loop's
// callback (fd_server runs them with the loop's mutex, ctx_mutex, held) or a hook called
// through a pointer. Tells the analysis what the caller guarantees; checks nothing.
inline void assert_ctx_mutex_held(const cellard_ctx_t* ctx) ASSERT_CAPABILITY(ctx->ctx_mutex) {}

// aggregate_bandwidth[4]: the default aggregate of user priority 4.
void init_default_bandwidth(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// current_profile[active_profile], or null when no profile is active. Beside the record,
// so that the driver abstraction reads it without the layer above.
inline wlan_profile_t* get_active_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    if (ctx->active_profile < 0 || ctx->active_profile >= CELLARD_NUM_PROFILES) return nullptr;
    return &ctx->current_profile[ctx->active_profile];
}
