// cellard_ctx_t: the connection manager's one context record. Every unit of the daemon
// and of its driver adapter works on it. One mutex, ctx_mutex, guards it: each thread
// (command loop, scan loop, the adapter's event thread) holds it at all times except
// while it waits.
//
// The record never leaves the process, so it keeps the natural layout of the build.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "cellard_clients.h"
#include "fd_listener.h"
#include "fd_server.h"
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
    uint32_t global_wlan_disable;  // non-zero: the WLAN is off; profiles put in force are disabled
    uint32_t call_rtp_status;      // call-state bits
    uint32_t prevCallState;        // call state last acted upon
    int syslogLevel;               // highest syslog priority logged
    int driverSyslogLevel;         // level given to the driver
    uint32_t ipV4Address;          // network byte order
    int uiActive;
    int reg24;                                                              // 2.4 GHz regulatory-domain code
    int reg5;                                                               // 5 GHz regulatory-domain code
    uint8_t multicast_filter[CELLARD_NUM_MULTICAST_FILTERS][WLAN_MAC_LEN];  // all-zero: free
    rx_classifier_entry_t rx_classifier[CELLARD_NUM_CLASSIFIERS];
    tx_classifier_entry_t tx_classifier[CELLARD_NUM_CLASSIFIERS];
    wlan_bandwidth_params_t bandwidth_request[CELLARD_NUM_BANDWIDTH_SLOTS];
    wlan_profile_t pending_profile[CELLARD_NUM_PROFILES];  // as clients set them and the file holds them
    cmd_client_t cmd_client[CELLARD_NUM_CMD_CLIENTS];
    event_client_t event_client[CELLARD_NUM_EVENT_CLIENTS];
    int last_profile;                      // index last sent in "Profile Selected"
    wlan_auth_status_t* last_auth_status;  // record last sent in "Profile Selected", or none
    int last_bars;
    int last_bar_colour;   // WlanBarColorString index
    int last_fail_reason;  // ConnectionFailString index
    int last_state;        // CellardStateString index
    int last_call_admission;
    int last_dpm_request;
    char scan_status_text[CELLARD_SCAN_STATUS_SIZE];  // what the scan thread waits for
    cellard_paths_t paths;                            // options -r, -c, -s
    int force_continuous_scan;                        // option -x
    int min_power_level;                              // option -p: PowerModeString index, 1 ("VeryLongDoze")
    int read_wlancfg;                                 // 0 with option -z
    int power_monitor;                                // 1 with option -P
    int write_wlancfg;                                // the profile file is written
    int radio_measurements;                           // radio measurements allowed
    int wakeup_reason;                                // cellard_wakeup_reason
    // Where a jump buffer would sit: the scan loop unwinds an abandoned scan operation
    // with an exception of its own instead. Non-zero while the loop catches it, so that
    // a request met outside the loop (during shut-down) is never thrown into the void.
    int scan_restart_armed;
    pthread_t scan_thread;
    pthread_mutex_t ctx_mutex;
    fd_server_t* cmd_server;   // "CMD SERVER"
    fd_server_t* scan_server;  // "SCAN SERVER"
    fd_timer_t scan_timer;
    fd_timer_t oor_timer;
    fd_timer_t vad_timer;
    fd_timer_t power_monitor_timer;
    cmd_client_t* cli_client;         // the built-in client "CLI", slot 0
    cmd_client_t* call_state_client;  // the built-in client "Call State Behavior", slot 1
    wlan_profile_t current_profile[CELLARD_NUM_PROFILES];  // the profiles in force
    int profile_changed[CELLARD_NUM_PROFILES];             // pending i must be put in force
    int profile_configured[CELLARD_NUM_PROFILES];          // set by a client or the file: written back
    int activeProfileCount;
    int sweep_interval;  // seconds to the next scan-timer run; -1 stops it
    unsigned sweep_index;
    struct timespec last_scan_time;
    struct timespec recent_time;  // now - 9 s when a scan chooses its channels
    struct timespec stale_time;   // now - 8 s
    struct timespec last_seen24[CELLARD_CHANNELS_24];
    struct timespec last_seen5[CELLARD_CHANNELS_5];
    uint8_t all_channels24[CELLARD_CHANNELS_24];  // union of every built-in domain table
    uint8_t all_channels5[CELLARD_CHANNELS_5];
    uint8_t profile_channels24[CELLARD_CHANNELS_24];  // union of the enabled profiles' tables
    uint8_t profile_channels5[CELLARD_CHANNELS_5];
    uint8_t current_channels24[CELLARD_CHANNELS_24];  // channels in force for the connection
    uint8_t current_channels5[CELLARD_CHANNELS_5];
    uint8_t marked_channels24[CELLARD_CHANNELS_24];  // 0x80: in the next marked survey pass
    uint8_t marked_channels5[CELLARD_CHANNELS_5];
    int scan_band;    // 0 2.4 GHz, 1 5 GHz, 4 both
    int short_sweep;  // 1 while the sweep interval is below 2 seconds
    wlan_bandwidth_params_t aggregate_bandwidth[CELLARD_NUM_USER_PRIORITIES];
    unsigned failure_count[CELLARD_NUM_PROFILES][CELLARD_NUM_FAIL_REASONS];
    wlan_ap_info_t ap_info[2];
    wlan_ap_info_t* current_ap;
    wlan_ap_info_t* previous_ap;
    int uapsd_in_use;
    wlan_auth_status_t auth_status;
    int active_profile;  // index of the profile in use, -1 none
    int band_in_use;
    int connState;  // cellard_conn_state
    int oor_active;
    int power_mode;  // PowerModeString index in force
    cellard_dal_t* dal;
    scan_request_count_t scan_requests;                  // channel-scan requests of the process so far
    bssid_list_t* bssid_lists[CELLARD_NUM_BSSID_LISTS];  // registered, so an abandoned operation's are freed
    unsigned ui_search_position;  // place in the user-interface-active sweep table, kept across searches
    site_survey_state_t survey;
    fd_listener_t cmd_listener;          // the command socket
    fd_listener_t event_listener;        // the event socket
    int event_watch;                     // the event socket's descriptors as one epoll set, -1 until made
    const cellard_services_t* services;  // hooks and seams, read-only after start-up (cellard_services.h)
    const country_table_t* countries;    // the country table read at start-up (cellard_country.h), or none
};

// Fills the record: cleared, defaults, factory profiles, ctx_mutex initialised and locked
// by the calling thread (which keeps it through start-up), timers initialised, all-domain
// channel tables, built-in clients, default bandwidth. Sets __module_mask__ to 1023.
void init_cellard_ctx(cellard_ctx_t* ctx);

// aggregate_bandwidth[4]: the default aggregate of user priority 4.
void init_default_bandwidth(cellard_ctx_t* ctx);

// current_profile[active_profile], or null when no profile is active. Beside the record,
// so that the driver abstraction reads it without the layer above.
inline wlan_profile_t* get_active_profile(cellard_ctx_t* ctx) {
    if (ctx->active_profile < 0 || ctx->active_profile >= CELLARD_NUM_PROFILES) return nullptr;
    return &ctx->current_profile[ctx->active_profile];
}
