#include "cellard_main.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>

#include "TI_IPC_Transport.h"
#include "cellard_cmd.h"
#include "cellard_country.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_ipc.h"
#include "cellard_powerMonitor.h"
#include "cellard_scan.h"
#include "cellard_services.h"
#include "fd_server.h"
#include "lib_sitesurvey.h"
#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_strings.h"
#include "wlan_util.h"
#include "write_profile.h"

namespace {

constexpr const char kOptions[] = "M:y:p:r:c:s:S:wzPqxm";
// Every client the protocol promises (20 command, 20 event) at once, with room for the
// loop's own descriptors: the two listening sockets and the signal pair among them.
constexpr int kCmdLoopDescriptors = CELLARD_NUM_CMD_CLIENTS + CELLARD_NUM_EVENT_CLIENTS + 8;
constexpr uint32_t kCmdLoopMask = 2;
// What the clean-up's driver requests may take in all.
constexpr int kShutdownDriverBudgetMs = 3000;
constexpr int kInitProcess = 1;

// What the daemon keeps for the life of the process: the one context record and the
// country table it points at.
struct daemon_state_t {
    cellard_ctx_t ctx;
    country_table_t countries;  // read once before any thread starts, read-only afterwards
};

const char* or_null(const char* s) { return s != nullptr ? s : "NULL"; }

void print_usage(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    printf("Usage:\n");
    printf("\t-c configuration file name: %s\n", or_null(ctx->paths.config_file));
    printf("\t-r country table file name: %s\n", or_null(ctx->paths.country_table));
    printf("\t-s site-survey report file name: %s\n", or_null(ctx->paths.sitesurvey_report));
    printf("\t-S Initial Syslog Level [1-7] default is %d\n", ctx->syslogLevel);
    printf("\t-z Disable reading of wlancfg, default is %d\n", ctx->read_wlancfg);
    printf("\t-w Disable writing of wlancfg, default is %d\n", ctx->write_wlancfg);
    printf("\t-P Generate PowerMonitor report, default is %d\n", ctx->power_monitor);
    printf("\t-y Sleep n seconds\n");
    printf("\t-m Radio Measurements disabled, default is enabled\n");
    printf("\t-x Force continuous scan mode\n");
    for (int i = 0; i < PowerModeString_COUNT; ++i)
        printf("%s%s", i == 0 ? "\t-p [" : " | ", ES_PowerModeString(i));
    printf("] - Set the minimum power save level\n");
    fflush(stdout);
}

// A start that failed ends the process with ctx_mutex still held, so that the adapter's
// event thread, which may run already, never acts on a half-started daemon.
[[noreturn]] void fail_start(int status) { exit(status); }

[[noreturn]] void usage_and_exit(const cellard_ctx_t* ctx, int status) REQUIRES(ctx->ctx_mutex) {
    print_usage(ctx);
    exit(status);
}

int power_mode_index(const char* name) {
    for (int i = 0; i < PowerModeString_COUNT; ++i)
        if (strcmp(ES_PowerModeString(i), name) == 0) return i;
    return -1;
}

// Option handlers; false means the command line is wrong.
using option_fn = bool (*)(cellard_ctx_t*, const char*);

bool opt_module_mask(cellard_ctx_t*, const char* a) {
    __module_mask__ = uint32_t(atoi(a));
    return true;
}
bool opt_sleep(cellard_ctx_t*, const char* a) {
    int seconds = atoi(a);
    if (seconds > 0) sleep(unsigned(seconds));
    return true;
}
bool opt_power_level(cellard_ctx_t* ctx, const char* a) REQUIRES(ctx->ctx_mutex) {
    int mode = power_mode_index(a);
    if (mode < 0) return false;
    ctx->min_power_level = mode;
    return true;
}
bool opt_country_table(cellard_ctx_t* ctx, const char* a) REQUIRES(ctx->ctx_mutex) {
    ctx->paths.country_table = a;
    return true;
}
bool opt_config_file(cellard_ctx_t* ctx, const char* a) REQUIRES(ctx->ctx_mutex) {
    ctx->paths.config_file = a;
    return true;
}
bool opt_report_file(cellard_ctx_t* ctx, const char* a) REQUIRES(ctx->ctx_mutex) {
    ctx->paths.sitesurvey_report = a;
    return true;
}
bool opt_syslog_level(cellard_ctx_t* ctx, const char* a) REQUIRES(ctx->ctx_mutex) {
    ctx->syslogLevel = atoi(a);
    return true;
}
bool opt_no_write(cellard_ctx_t* ctx, const char*) REQUIRES(ctx->ctx_mutex) {
    ctx->write_wlancfg = 0;
    return true;
}
bool opt_no_read(cellard_ctx_t* ctx, const char*) REQUIRES(ctx->ctx_mutex) {
    ctx->read_wlancfg = 0;
    return true;
}
bool opt_power_monitor(cellard_ctx_t* ctx, const char*) REQUIRES(ctx->ctx_mutex) {
    ctx->power_monitor = 1;
    return true;
}
bool opt_continuous_scan(cellard_ctx_t* ctx, const char*) REQUIRES(ctx->ctx_mutex) {
    ctx->force_continuous_scan = 1;
    return true;
}
bool opt_no_measurements(cellard_ctx_t* ctx, const char*) REQUIRES(ctx->ctx_mutex) {
    ctx->radio_measurements = 0;
    return true;
}

struct option_spec {
    int letter;
    option_fn apply;
};

constexpr option_spec kOptionTable[] = {
    {'M', &opt_module_mask},   {'y', &opt_sleep},           {'p', &opt_power_level},
    {'r', &opt_country_table}, {'c', &opt_config_file},     {'s', &opt_report_file},
    {'S', &opt_syslog_level},  {'w', &opt_no_write},        {'z', &opt_no_read},
    {'P', &opt_power_monitor}, {'x', &opt_continuous_scan}, {'m', &opt_no_measurements},
};

}  // namespace

void parse_options(int argc, char** argv, cellard_ctx_t* ctx) {
    int c;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        if (c == 'q') usage_and_exit(ctx, CELLARD_EXIT_USAGE);
        const option_spec* spec = nullptr;
        for (const option_spec& o : kOptionTable)
            if (o.letter == c) spec = &o;
        if (spec == nullptr || !spec->apply(ctx, optarg)) usage_and_exit(ctx, CELLARD_EXIT_BAD_OPTION);
    }
}

// Runs on the command loop with the context mutex held; returns with it released and
// the scan thread ended.
void cleanup(cellard_ctx_t* ctx) {
    WLAN_LOG(LOG_ALERT, "Cellard is about to shut down.");
    platform_shutdown(ctx);
    // A driver that no longer answers must not keep the daemon from ending.
    CellardDAL_LimitShutdown(kShutdownDriverBudgetMs);
    ctx->wakeup_reason = WAKEUP_SHUT_DOWN;
    wakeup_server(ctx->scan_server);
    fd_server_close_userData(ctx->cmd_server, ctx);
    const pthread_t scan_thread = ctx->scan_thread;
    vexa_mutex_unlock(&ctx->ctx_mutex);
    pthread_join(scan_thread, nullptr);
    // The site-survey table and its semaphore go with the daemon; the next run makes them anew.
    SS_Remove();
}

namespace {

// The command loop's own SIGTERM handling, which the signal reaches after the daemon's
// first step. Process-wide by nature: the signal handler has nothing else to reach.
struct sigaction g_loop_sigterm;

// SIGTERM may come while a driver request holds the context mutex that the command loop
// needs before it can act on the signal: the request's time is cut to the clean-up's
// budget at once, then the loop is told as usual.
void on_sigterm(int signo, siginfo_t* info, void* context) {
    CellardDAL_LimitShutdownSoon(kShutdownDriverBudgetMs);
    if ((g_loop_sigterm.sa_flags & SA_SIGINFO) != 0 && g_loop_sigterm.sa_sigaction != nullptr)
        g_loop_sigterm.sa_sigaction(signo, info, context);
}

void limit_driver_time_on_sigterm() {
    if (sigaction(SIGTERM, nullptr, &g_loop_sigterm) != 0) return;
    struct sigaction sa = g_loop_sigterm;
    sa.sa_sigaction = &on_sigterm;
    sa.sa_flags |= SA_SIGINFO;
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

void cellard_signal_handler(fd_server_t*, siginfo_t* info, void* data) {
    auto* ctx = static_cast<cellard_ctx_t*>(data);
    assert_ctx_mutex_held(ctx);
    if (info->si_signo == SIGTERM) {
        cleanup(ctx);
        exit(CELLARD_EXIT_TERMINATED);
    }
    WLAN_LOG(LOG_WARNING, "Received signal(%d) that we don't handle", info->si_signo);
}

int cellard_main(int argc, char** argv) {
    // Not on this stack: the adapter's event thread reaches the record until the process
    // ends, also after this function has returned. Everything else is handed the record.
    static daemon_state_t state;
    cellard_ctx_t* ctx = &state.ctx;
    init_cellard_ctx(ctx);
    // The daemon's hooks and seams, handed to the context once; read-only from here on.
    ctx->services = cellard_default_services();
    platform_default_paths(ctx);
    parse_options(argc, argv, ctx);

    wlan_openlog("CELLARD", LOG_CONS | LOG_NDELAY, LOG_USER);
    setlogmask(wlan::log_mask_upto(ctx->syslogLevel));

    if (parse_country_table_file(&state.countries, country_table_path(ctx)) != 0) {
        WLAN_LOG(LOG_ERR, "country table not found\n");
        fail_start(CELLARD_EXIT_NO_COUNTRY_TABLE);
    }
    ctx->countries = &state.countries;
    // The adapter's transport refuses a simulated radio's directory that is not the
    // daemon's own (TI_IPC_Transport.h): the daemon stops before any socket is made.
    if (const char* why = ipc_TransportRefusal()) {
        WLAN_LOG(LOG_ERR, "%s", why);
        fail_start(CELLARD_EXIT_UNSAFE_RADIO_DIRECTORY);
    }

    if (fd_server_init(&ctx->cmd_server, kCmdLoopDescriptors, &ctx->ctx_mutex) != 0) {
        WLAN_LOG(LOG_CRIT, "Unable to create the command loop");
        fail_start(CELLARD_EXIT_START_FAILED);
    }
    fd_server_set_name(ctx->cmd_server, "CMD SERVER");
    fd_server_set_server_data(ctx->cmd_server, ctx);
    fd_server_set_moduleMask(ctx->cmd_server, kCmdLoopMask);
    fd_server_set_signal_handler(ctx->cmd_server, &cellard_signal_handler, SIGTERM);
    limit_driver_time_on_sigterm();

    platform_start(ctx);
    CellardDAL_Init(ctx);  // the daemon carries on without a driver
    open_ipc_listeners(ctx);
    if (int err = start_scan_thread(ctx); err != 0) {
        WLAN_LOG(LOG_CRIT, "Unable to start the scan thread: %s", strerror(err));
        fail_start(CELLARD_EXIT_START_FAILED);
    }
    if (ctx->power_monitor) InitPowerMonitor(ctx);
    remove_profile_temporaries(ctx);
    if (ctx->read_wlancfg) read_wlan_configuration(ctx);
    set_client_power_mode(ctx, ctx->cli_client, ctx->min_power_level);
    kill(kInitProcess, SIGCONT);  // tells the platform that the WLAN manager is up

    fd_server(ctx->cmd_server);
    cleanup(ctx);
    return 0;
}
