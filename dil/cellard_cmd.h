// What each client command does to the daemon: profiles with their pending copies and the
// rewrite of the profile file, the global switch, syslog levels, site-survey and profile
// requests to the scan thread, bandwidth requests and their aggregates per user priority,
// multicast filters, Tx and Rx classifiers, the power mode per client with the WLAN active
// timer, the "show" files and the orderly stop. The dispatch table of the IPC server
// (cellard_command) is defined here with these handlers.
//
// Every function here runs on the command loop with the context mutex held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_clients.h"
#include "cellard_ctx.h"
#include "wlan_ipc.h"

struct cmd_client_t;

// --- Profiles ---------------------------------------------------------------------------

// Command 2: a new value clears or sets the global switch and has the scan thread copy
// every profile again. 0.
int set_global_wlan_disable(cellard_ctx_t* ctx, uint32_t value) REQUIRES(ctx->ctx_mutex);

// Command 3: pending_profile[number] into *area; 10 and *area zero for a number outside 0-3.
int get_profile_copy(cellard_ctx_t* ctx, int32_t number, wlan_profile_t* area) REQUIRES(ctx->ctx_mutex);

// Command 4: stores a changed profile as pending, rewrites the profile file and, when the
// change applies at once, asks the scan thread to re-evaluate. 10 for a number outside
// 0-3, else 0. The record's strings are cut at their fields' last bytes first.
int cellardCmd_profile_changed(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);

// 1 when a changed profile is to be put in force now, 0 when it stays pending.
int ImmediateProfileUpdateRequired(cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);

// Asks the scan thread to re-evaluate the profiles. 0.
int InitiateProfileUpdate(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);

// When a call ends: the first pending profile that now applies is put in force; when none
// does, the clients learn that no profile is selected.
void apply_pending_after_call(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The first pending profile that now applies is put in force: 1, or 0 when none does.
int apply_first_pending_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The handlers write the profiles back through the services' profile_writer after
// storing one (write_wlan_configuration in the daemon).

// --- Settings and requests --------------------------------------------------------------

// Command 6: the regulatory-domain codes used from the next connection on. 0.
int set_regulatory_domain(cellard_ctx_t* ctx, int32_t code24, int32_t code5) REQUIRES(ctx->ctx_mutex);

// Command 8: the daemon's syslog level (clamped to 0-7, priorities 0 to it are logged)
// and the driver's. 0.
int set_syslog_levels(cellard_ctx_t* ctx, int32_t level, int32_t driver_level) REQUIRES(ctx->ctx_mutex);

// Commands 9 and 10: site-survey start and stop, handed to the scan thread. 0.
int start_site_survey_request(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int stop_site_survey_request(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Command 11: while not connected, an active user interface restarts the profile search
// with the short sweep intervals. 0.
int set_ui_active(cellard_ctx_t* ctx, int32_t value) REQUIRES(ctx->ctx_mutex);

// Command 34: the station's IPv4 address (network order), passed on to the driver.
int set_ipv4_address(cellard_ctx_t* ctx, uint32_t address) REQUIRES(ctx->ctx_mutex);

// Command 36: 13 unless connected and the driver takes the roam trigger, else 0.
int force_roam_request(cellard_ctx_t* ctx, int32_t value) REQUIRES(ctx->ctx_mutex);

// --- Show files -------------------------------------------------------------------------

// Commands 15 and 17: a new private text file, handed to the client on the other end of
// client_fd, named in name (zero-terminated, fits WLAN_IPC_SHOW_NAME_SIZE), holding the
// show text of the section bits or the regulatory information of a country. 0, or -1
// with name empty when the file cannot be created.
int cellardCmd_show(cellard_ctx_t* ctx, int client_fd, uint32_t sections, char* name)
    REQUIRES(ctx->ctx_mutex);
int cellardCmd_showRegulatory(cellard_ctx_t* ctx, int client_fd, const char* country, char* name)
    REQUIRES(ctx->ctx_mutex);

// Command 16: stops the daemon in order, as SIGTERM does, with exit status 255.
[[noreturn]] void cellard_crash(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Bandwidth, multicast filters and classifiers --------------------------------------

// Command 24: 10 unless connected or out of range, 10 for a slot outside 0-17, 16 for a
// user priority outside 0-7; otherwise stores the request, aggregates its user priority
// and returns the driver's result for the new TSPEC.
int set_call_bandwidth(cellard_ctx_t* ctx, int32_t slot, const wlan_bandwidth_params_t* params)
    REQUIRES(ctx->ctx_mutex);

// aggregate_bandwidth[up] from every bandwidth request of user priority up (0-7).
void aggregate_bandwidth_for_up(cellard_ctx_t* ctx, int up) REQUIRES(ctx->ctx_mutex);

// Commands 25 and 26: 5 when both places are used, 6 when the address is not registered.
int add_multicast_filter(cellard_ctx_t* ctx, const uint8_t* mac) REQUIRES(ctx->ctx_mutex);
int remove_multicast_filter(cellard_ctx_t* ctx, const uint8_t* mac) REQUIRES(ctx->ctx_mutex);

// Commands 27 and 28: 11 for an ID outside 0-17, 16 for a user priority outside 0-7,
// else the driver's result (0 for removing an entry the driver never accepted).
int add_tx_classifier(cellard_ctx_t* ctx, uint32_t address, uint16_t port, uint8_t protocol, int32_t up,
                      int32_t id) REQUIRES(ctx->ctx_mutex);
int remove_tx_classifier(cellard_ctx_t* ctx, int32_t id) REQUIRES(ctx->ctx_mutex);

// Commands 29 and 30: 11 for an ID outside 0-17, 16 for a user priority outside 0-7, else 0.
int cellardCmd_add_rx_classifier(cellard_ctx_t* ctx, uint32_t our_address, uint32_t their_address,
                                 uint16_t our_port, uint16_t their_port, uint8_t protocol, int32_t up,
                                 int32_t id) REQUIRES(ctx->ctx_mutex);
int cellardCmd_remove_rx_classifier(cellard_ctx_t* ctx, int32_t id) REQUIRES(ctx->ctx_mutex);

// --- Power modes ------------------------------------------------------------------------

// The power mode a client asks for: 12 ("Invalid power mode") outside 0-6, else 0 after
// storing it and putting the highest mode of all clients in use in force.
int set_client_power_mode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) REQUIRES(ctx->ctx_mutex);

// Command 31: the client is "Active" until the absolute time (CLOCK_REALTIME, the command
// loop's clock), then "Auto" again. 0.
int set_wlan_active_timer(cellard_ctx_t* ctx, cmd_client_t* client, wlan_timespec_t expiry)
    REQUIRES(ctx->ctx_mutex);
