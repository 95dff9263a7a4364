// cellard_services_t: what the daemon's units reach of each other and of the driver
// through a pointer rather than a direct call: the hooks the driver abstraction reports
// through, the site survey's operations, and the few points a test replaces (candidate
// connector, profile writer, station MAC and statistics sources, command table, the
// driver waits). One record is built at start-up and handed to the context
// record; it is read-only afterwards. A test builds a context with a record of its own.
#pragma once

#include <stdint.h>

struct cellard_ctx_t;
struct cellard_dal_hooks_t;
struct cellard_command_t;
struct site_survey_services_t;
struct wlan_profile_t;
struct wlan_statistics_t;
struct bssid_list_t;

// Waits of the driver abstraction, indexed by cellard_dal_event (scan complete, connect,
// disassociation complete; the other places are unused).
constexpr int CELLARD_NUM_WAIT_KINDS = 5;

struct cellard_services_t {
    // What the driver's events report upwards.
    const cellard_dal_hooks_t* dal_hooks;
    // What the site survey uses of the rest of the daemon.
    const site_survey_services_t* site_survey;
    // How long each driver wait may last (ms); 0 takes the built-in time.
    int wait_ms[CELLARD_NUM_WAIT_KINDS];
    // How candidate lists are tried; 0 when an AP connected.
    int (*connector)(cellard_ctx_t* ctx, wlan_profile_t* profile, bssid_list_t* list);
    // Writes the profiles back after a change.
    int (*profile_writer)(cellard_ctx_t* ctx);
    // The station's MAC address (0 with the six bytes filled) and the driver's statistics.
    int (*station_mac)(cellard_ctx_t* ctx, uint8_t* mac);
    int (*statistics)(cellard_ctx_t* ctx, wlan_statistics_t* stats);
    // The row of a command code, or none.
    const cellard_command_t* (*command)(int code);
};

// The record of this daemon: every hook and seam filled with the real thing.
const cellard_services_t* cellard_default_services();

// The record the context holds, or the daemon's own when it holds none.
const cellard_services_t& cellard_services(const cellard_ctx_t* ctx);
