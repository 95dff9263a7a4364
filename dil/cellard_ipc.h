// The daemon's side of the client protocol: the command-client and event-client tables,
// the two listening sockets on the command loop, the request reader and dispatcher, the
// reply writer, the subscriptions and the functions that send each kind of event to every
// subscribed client.
//
// Every function here runs with the context mutex held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_clients.h"
#include "cellard_ctx.h"
#include "fd_server.h"
#include "wlan_ipc.h"

// --- Framing ---------------------------------------------------------------------------

// Empties the reader (also zeroes its buffer).
void ipc_frame_reset(ipc_frame_reader_t* r);

// Where the next bytes of the stream go and how many the reader wants now (never 0).
uint8_t* ipc_frame_space(ipc_frame_reader_t* r, size_t* want);

// Takes n bytes written at ipc_frame_space(). True when a whole request is in buf: its
// header is the first word, `have` bytes are valid (of an oversized request only its
// header is kept) and the rest of buf is zero. Call ipc_frame_reset() after use.
bool ipc_frame_commit(ipc_frame_reader_t* r, size_t n);

// True when the request now in the reader carried a length that cannot be a request.
bool ipc_frame_bad_length(const ipc_frame_reader_t* r);

// --- Dispatch table ----------------------------------------------------------------------

// Result a handler returns when no 8-byte reply is to be sent (never on the wire).
constexpr int CELLARD_NO_REPLY = WLAN_ERR_RESERVED;

// One request as the dispatcher hands it to a command handler.
struct cellard_request_t {
    cellard_ctx_t* ctx;
    fd_server_t* server;            // the command loop
    int fd;                         // the client's connection
    cmd_client_t* client;           // the sender's slot; never null
    const wlan_ipc_message_t* msg;  // the request, zero past `length`; the name of command 0
                                    // and the country of command 17 are always terminated
    size_t length;                  // bytes of the request (header included), 4-1188
    wlan_ipc_reply_t* reply;        // cleared, command word set: handlers of the commands
                                    // with a data reply fill its payload
};

// A command handler: returns a WlanResultCodeString index, a driver-adapter result, -1,
// or CELLARD_NO_REPLY. For a command whose reply carries data (reply_len above 8) the
// result goes into the reply's result word and the whole reply_len bytes are sent.
using cellard_cmd_handler_t = int (*)(cellard_request_t* req);

// One row of the dispatch table.
struct cellard_command_t {
    int32_t code;
    uint16_t request_len;           // total, header included
    uint16_t reply_len;             // total; 0: never answered (commands 1 and 16)
    cellard_cmd_handler_t handler;  // null: answered with result 7 "Unsupported IPC Command"
};

// THE dispatch table, one row per command code 0-38 with row[code].code == code, defined
// with the handlers in cellard_cmd.cpp; the row of `code`, or null for a code above 38.
// The dispatcher itself answers command 1 (nothing), 5 (result 7 on the command socket),
// 38 (result 7) and a request whose length does not fit its row (result 7).
const cellard_command_t* cellard_command(int code);

// The handler of command 0 "Initialize IPC", for row 0 of the table.
int cellard_ipc_initialize(cellard_request_t* req);

// The dispatcher reads its rows through the services' command (cellard_command in the
// daemon). Replies are written without waiting: a client whose stream is full is dropped.

// CellardStateString index of "Connected": the current picture then includes the AP.
constexpr int CELLARD_STATE_CONNECTED = 4;

// --- Set-up ------------------------------------------------------------------------------

// Takes command-client slots 0 and 1 for "CLI" (cli_client) and "Call State Behavior"
// (call_state_client), both without a descriptor and with power mode 0.
void create_builtin_clients(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Environment variable naming the group (name or number) that may use the two sockets;
// unset: the daemon's own group.
constexpr const char* CELLARD_IPC_GROUP_ENV = "WLAN_IPC_GROUP";
constexpr unsigned CELLARD_IPC_SOCKET_MODE = 0660;

// Ignores SIGPIPE, creates the command and event sockets on the command loop (any old
// file at the path is removed first) with mode 0660 and the group of WLAN_IPC_GROUP. A
// socket that cannot be created ends the daemon; a failing bind or listen is logged and
// start-up goes on. Returns 0.
int open_ipc_listeners(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Allocate callbacks of the two listeners (user data: the context): the first free slot,
// marked in use with the descriptor, or null when all 20 are taken. The two built-in
// clients hold two of the command slots, so 18 command connections are served at once;
// with all 18 taken, a new command connection gets the slot of the connection that has
// been silent longest (no command 0 yet), which is closed for it, and null only when
// every connection introduced itself.
void* AllocateClient(int fd, void* ctx);
void* AllocateEventClient(int fd, void* ctx);

// Release callbacks: give back a slot whose connection the loop could not take.
void ReleaseClient(void* client, void* ctx);
void ReleaseEventClient(void* client, void* ctx);

// Free a slot: close its descriptor through the loop, drop it from the power decision
// (command clients) and from the event fan-out (event clients).
void DeallocateClient(cellard_ctx_t* ctx, fd_server_t* server, cmd_client_t* client) REQUIRES(ctx->ctx_mutex);
void DeallocateEventClient(fd_server_t* server, event_client_t* client);

// Read callbacks of a command / event connection; `client` is the slot, or null for a
// connection that got none.
int CmdPending(fd_server_t* server, int fd, void* client);
int EventCmdPending(fd_server_t* server, int fd, void* client);

// Writes a reply within the send time-out; returns the errno value after the write (0
// when the whole reply went out). A client that is gone or does not take its reply in
// time is freed.
int wlan_server_write_cmd_reply(cellard_ctx_t* ctx, fd_server_t* server, int fd, cmd_client_t* client,
                                const wlan_ipc_reply_t* reply, size_t length) REQUIRES(ctx->ctx_mutex);

// Command 0: names the client from the request's payload; 4 without a client slot, else 0.
int wlan_server_init(fd_server_t* server, int fd, cmd_client_t* client, const wlan_ipc_message_t* message);

// --- Events ------------------------------------------------------------------------------

// Stores the mask and the name of a subscription (the payload of a 72-byte message).
void subscribe_event_client(event_client_t* client, const uint8_t* message, size_t length);

// The present state, to one new subscriber: State Changed, Profile Selected, Signal
// Strength, DPM request and, while connected, Roam and (during a call) Call Admission.
void send_current_picture(cellard_ctx_t* ctx, event_client_t* client) REQUIRES(ctx->ctx_mutex);

// Write one 296-byte event without blocking; return the errno value of the (last) write,
// 0 when it went out or the client does not want its type. A client that is gone or
// whose socket is full is freed.
int send_wlan_event_to_client(cellard_ctx_t* ctx, const wlan_ipc_event_t* event, size_t length,
                              event_client_t* client) REQUIRES(ctx->ctx_mutex);
int broadcast_wlan_event(cellard_ctx_t* ctx, const wlan_ipc_event_t* event, size_t length)
    REQUIRES(ctx->ctx_mutex);

// The event senders; each returns what the broadcast returned. Called from any thread of
// the daemon with the context mutex held.
int send_profile_selected_event(cellard_ctx_t* ctx, int index, wlan_auth_status_t* auth)
    REQUIRES(ctx->ctx_mutex);
int send_signal_strength_event(cellard_ctx_t* ctx, int bars, int colour) REQUIRES(ctx->ctx_mutex);
int send_state_changed_event(cellard_ctx_t* ctx, int state) REQUIRES(ctx->ctx_mutex);
int send_call_admission_event(cellard_ctx_t* ctx, int admitted) REQUIRES(ctx->ctx_mutex);
int send_conn_failed_event(cellard_ctx_t* ctx, int reason) REQUIRES(ctx->ctx_mutex);
int send_roam_event(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int send_dpm_request_event(cellard_ctx_t* ctx, int value) REQUIRES(ctx->ctx_mutex);

// "Excessive" thresholds of the connection-failure counters, by ConnectionFailString index.
constexpr unsigned CELLARD_FAIL_THRESHOLD[] = {5, 2, 1, 10, 10, 3};
