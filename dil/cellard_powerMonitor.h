// The platform constants (the handset's model string and the default path of every file
// the daemon reads or writes) and the power monitor of option -P, which keeps the power
// measurement file: at start-up the previous run's in-progress file becomes the result
// file, and once a minute the in-progress file is reopened on the command loop.
#pragma once

#include "cellard_ctx.h"
#include "fd_server.h"

// Built-in paths; every one is resolved under WLAN_ROOT before use.
constexpr const char kLogoPath[] = "/Images/Logo";
constexpr const char kCountryTablePath[] = "/voice/country_table";
constexpr const char kConfigFilePath[] = "/etc/wlancfg";
constexpr const char kSiteSurveyReportPath[] = "/var/log/sitesurvey.html";
constexpr const char kPowerInProgressPath[] = "/voice/pwr_test_in_progress";
constexpr const char kPowerResultPath[] = "/voice/power_consumption.csv";

// The paths in use (ctx->paths). platform_default_paths() sets them to the built-in paths
// (under WLAN_ROOT); options -r, -c and -s then replace the first three with their
// argument, used as given, before anything is opened.
void platform_default_paths(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The path in use, or the built-in one under WLAN_ROOT when the record holds none (a
// context a test built). The logo's built-in address is used as it stands.
const char* country_table_path(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
const char* config_file_path(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
const char* sitesurvey_report_path(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
const char* logo_path(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// "VH4410K".
const char* platform_model();

// Hooks that start-up runs after creating the command loop and that clean-up runs
// before stopping the threads. Nothing to do on this platform.
void platform_start(cellard_ctx_t* ctx);
void platform_shutdown(cellard_ctx_t* ctx);

// Starts the power monitor: the in-progress file of the previous run becomes the result
// file (a missing one leaves both as they are), and power_monitor_timer is queued on the
// command loop for a minute from now.
void InitPowerMonitor(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The minute tick (power_monitor_timer's callback, on the command loop): appends the
// driver's power report to the in-progress file (created when missing) and moves the
// expiry on by exactly one minute from the previous one, so the tick does not drift.
int PowerMonitorTimer(fd_server_t* server, fd_timer_t* timer);
