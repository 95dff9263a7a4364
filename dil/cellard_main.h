// The daemon's entry point: the command line, start-up in its fixed order, the command
// loop until SIGTERM, and shut-down.
#pragma once

#include <signal.h>

#include "cellard_ctx.h"
#include "fd_server.h"

// Exit statuses.
constexpr int CELLARD_EXIT_USAGE = 0;                   // -q: the usage was asked for
constexpr int CELLARD_EXIT_NO_COUNTRY_TABLE = 1;        // the country table cannot be read
constexpr int CELLARD_EXIT_UNSAFE_RADIO_DIRECTORY = 1;  // TIWLAN_SIM names another's or a shared directory
constexpr int CELLARD_EXIT_START_FAILED = 1;            // the command loop or the scan thread cannot be made
constexpr int CELLARD_EXIT_BAD_OPTION = 2;   // an unknown option, a missing argument, a bad -p name
constexpr int CELLARD_EXIT_TERMINATED = -1;  // after SIGTERM (255)

// The daemon's whole life. Returns the exit status (the SIGTERM path exits by itself).
int cellard_main(int argc, char** argv);

// Reads the command line into the context record and the state above; prints the usage
// and exits for -q, for an unknown option and for a -p name that is not a power mode.
void parse_options(int argc, char** argv, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Shut-down, from the command loop with the context mutex held: stops the scan thread
// and waits for it; returns with the mutex released.
void cleanup(cellard_ctx_t* ctx) RELEASE(ctx->ctx_mutex);

// The command loop's signal callback, registered for SIGTERM: cleanup and exit status 255.
void cellard_signal_handler(fd_server_t* server, siginfo_t* info, void* ctx);
