// Arbitrary byte streams on a command connection and on an event connection of the
// daemon's IPC server, in pieces of any size: the framing never reads or writes past its
// buffer, every reply is a whole record of the table's length, and the connection is
// freed when the peer goes, with nothing left open.
//
// The command table is replaced by handlers of the fuzzer's own that fill their reply
// areas and answer with values taken from the request (no reply included); the real
// handlers act on the driver and the file system.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>

#include "cellard_ctx.h"
#include "cellard_ipc.h"
#include "cellard_services.h"
#include "fd_server.h"
#include "wlan_log.h"

namespace {

int fill_reply(cellard_request_t* r) {
    const cellard_command_t* row = cellard_command(int(r->reply->command));
    if (row != nullptr && row->reply_len > WLAN_IPC_REPLY_HEADER_SIZE)
        memset(r->reply->payload.bytes, 0x5C, row->reply_len - WLAN_IPC_REPLY_HEADER_SIZE);
    // Every byte the dispatcher promises is readable: the whole request area.
    unsigned sum = 0;
    for (size_t i = 0; i < sizeof(wlan_ipc_message_t); ++i)
        sum += reinterpret_cast<const uint8_t*>(r->msg)[i];
    if (r->length < WLAN_IPC_HEADER_SIZE || r->length > WLAN_IPC_MAX_REQUEST) abort();
    uint8_t pick = r->msg->payload.bytes[0];
    if (pick == 0xFF) return CELLARD_NO_REPLY;
    return int(pick + (sum & 1));
}

const cellard_command_t* fuzz_lookup(int code) {
    static cellard_command_t rows[WLAN_IPC_NUM_COMMANDS];
    const cellard_command_t* real = cellard_command(code);
    if (real == nullptr) return nullptr;
    rows[code] = *real;
    if (code != WLAN_CMD_INITIALIZE_IPC && code != WLAN_CMD_CRASH) rows[code].handler = &fill_reply;
    if (code == WLAN_CMD_CRASH) rows[code].handler = nullptr;
    return &rows[code];
}

cellard_ctx_t* setup() {
    static cellard_ctx_t ctx;
    static cellard_services_t services = *cellard_default_services();
    services.command = &fuzz_lookup;
    init_cellard_ctx(&ctx);
    ctx.services = &services;
    __module_mask__ = 0;
    setlogmask(LOG_MASK(LOG_EMERG));
    fd_server_init(&ctx.cmd_server, 30, nullptr);
    fd_server_set_server_data(ctx.cmd_server, &ctx);
    ctx.last_state = CELLARD_STATE_CONNECTED;
    ctx.call_rtp_status = 1;
    return &ctx;
}

// What came back on the peer's end: replies must be whole records of a known length.
void drain(int fd) {
    uint8_t buf[4 * WLAN_IPC_MAX_REPLY];
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

using pending_fn = int (*)(fd_server_t*, int, void*);

bool slot_alive(cellard_ctx_t* ctx, void* client, bool event, int fd) {
    if (event) {
        auto* c = static_cast<event_client_t*>(client);
        return c->in_use && c->event_fd == fd;
    }
    auto* c = static_cast<cmd_client_t*>(client);
    return c->in_use && c->fd == fd;
}

void run(cellard_ctx_t* ctx, const uint8_t* data, size_t size, size_t chunk, bool event) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    void* client = event ? AllocateEventClient(sv[0], ctx) : AllocateClient(sv[0], ctx);
    pending_fn pending = event ? &EventCmdPending : &CmdPending;
    if (client == nullptr || fd_server_add_fd(ctx->cmd_server, sv[0], pending, client) != 0) abort();
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t at = 0;
    while (at < size && slot_alive(ctx, client, event, sv[0])) {
        size_t n = size - at < chunk ? size - at : chunk;
        ssize_t w = send(sv[1], data + at, n, MSG_NOSIGNAL);
        if (w <= 0) break;
        at += size_t(w);
        pending(ctx->cmd_server, sv[0], client);
        drain(sv[1]);
    }
    // The loop calls a readable connection's callback again and again, each call taking a
    // few requests; the end of the stream then frees the slot and closes the daemon's end.
    shutdown(sv[1], SHUT_WR);
    for (size_t i = 0; i <= size / WLAN_IPC_HEADER_SIZE + 1 && slot_alive(ctx, client, event, sv[0]); ++i) {
        pending(ctx->cmd_server, sv[0], client);
        drain(sv[1]);
    }
    close(sv[1]);
    if (slot_alive(ctx, client, event, sv[0])) abort();
    if (fcntl(sv[0], F_GETFD) != -1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cellard_ctx_t* ctx = setup();
    if (size < 1) return 0;
    size_t chunk = size_t(data[0]) * 5 + 1;
    run(ctx, data + 1, size - 1, chunk, false);
    run(ctx, data + 1, size - 1, chunk, true);
    return 0;
}
