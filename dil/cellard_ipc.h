// The daemon's side of the client protocol: the command-client and event-client tables,
// the two listening sockets on the command loop and, later, the reader, dispatcher and
// event senders.
#pragma once

#include <stdint.h>

#include "fd_server.h"

struct cellard_ctx_t;

constexpr int CELLARD_NUM_CMD_CLIENTS = 20;
constexpr int CELLARD_NUM_EVENT_CLIENTS = 20;
constexpr int CELLARD_CLIENT_NAME_SIZE = 64;  // at most 63 characters, always terminated

// One command-client slot. The two built-in clients ("CLI", "Call State Behavior") have
// no descriptor and are never freed.
struct cmd_client_t {
    int in_use;
    int fd;  // -1 for the built-in clients and after closing
    char name[CELLARD_CLIENT_NAME_SIZE];
    int power_mode;           // PowerModeString index this client asks for; 0 when free
    fd_timer_t active_timer;  // "WLAN Active timer", on the command loop
};

// One event-client slot.
struct event_client_t {
    int in_use;
    int event_fd;   // -1 after closing
    uint32_t mask;  // bit (1 << event type) for every type wanted; 0 until subscribed
    char name[CELLARD_CLIENT_NAME_SIZE];
};

// Takes command-client slots 0 and 1 for "CLI" (cli_client) and "Call State Behavior"
// (call_state_client), both without a descriptor and with power mode 0.
void create_builtin_clients(cellard_ctx_t* ctx);

// Ignores SIGPIPE, creates the command and event sockets on the command loop (any old
// file at the path is removed first) and makes both files mode 0777. A socket that
// cannot be created ends the daemon; a failing bind or listen is logged and start-up
// goes on. Returns 0.
int open_ipc_listeners(cellard_ctx_t* ctx);
