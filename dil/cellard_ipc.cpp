#include "cellard_ipc.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "fd_listener.h"
#include "cellard_services.h"
#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_strings.h"
#include "wlan_util.h"

namespace {

constexpr const char* kBuiltinClientNames[] = {"CLI", "Call State Behavior"};
constexpr uint32_t kIpcDebug = 0x2;
// Requests taken from one connection per wake-up of the loop: one, so that a client
// that streams requests cannot keep the others waiting, and the usual exchange (one
// request, then its reply) costs no read beyond the request's own. The loop comes back
// at once for a connection that has more.
constexpr int kRequestsPerWakeup = 1;
constexpr size_t kGroupBufferSize = 4096;

cellard_ctx_t* ctx_of(fd_server_t* server) {
    return static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
}

uint32_t header_of(const uint8_t* buf) {
    uint32_t h;
    memcpy(&h, buf, sizeof(h));
    return h;
}

// Copies a name field of the peer's into a 64-byte slot: at most 63 characters, stopping
// at the field's end (`avail` bytes) or its terminator, always terminated.
void copy_name(char (&dst)[CELLARD_CLIENT_NAME_SIZE], const uint8_t* src, size_t avail) {
    wlan::copy_name(dst, sizeof(dst), src, avail);
}

// --- socket I/O --------------------------------------------------------------------------

enum class ReadResult { kRequest, kWait, kClosed, kError };

// Reads what the connection has for its reader without blocking: kRequest when a whole
// request is in it, kWait when the rest has not come yet, kClosed at the end of the
// stream, kError (logged) on another failure.
ReadResult read_request(int fd, ipc_frame_reader_t* rx, const char* who, const char* func) {
    for (;;) {
        size_t want = 0;
        uint8_t* at = ipc_frame_space(rx, &want);
        ssize_t n = recv(fd, at, want, MSG_DONTWAIT);
        if (n > 0) {
            if (ipc_frame_commit(rx, size_t(n))) return ReadResult::kRequest;
            continue;
        }
        if (n == 0) return ReadResult::kClosed;
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return ReadResult::kWait;
        WLAN_LOG(LOG_ERR, "%s: %s: %d = %s -- %d) %s", func, who, int(n),
                 "read(fd,&msg,sizeof(wlan_ipc_message_t))", err, strerror(err));
        return ReadResult::kError;
    }
}

// One whole write within the reply time-out (or at once when dontwait); 0 or the errno.
int write_all(int fd, const void* data, size_t length, bool dontwait, const char* who, const char* what) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(fd, p + done, length - done, MSG_NOSIGNAL | (dontwait ? MSG_DONTWAIT : 0));
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        int err = n == 0 ? EIO : errno;
        if (err == EINTR) {
            WLAN_DEBUG(kIpcDebug, LOG_NOTICE, "%s: %d = %s -- %d) %s", who, int(n), what, err, strerror(err));
            continue;
        }
        WLAN_LOG(LOG_ERR, "%s: %d = %s -- %d) %s", who, int(n), what, err, strerror(err));
        return err;
    }
    return 0;
}

// The peer is gone or stopped reading: its stream can carry nothing more.
bool peer_lost(int err) {
    return err == EPIPE || err == ECONNRESET || err == ECONNREFUSED || err == EAGAIN || err == EWOULDBLOCK;
}

void close_through_loop(fd_server_t* server, int fd) {
    if (fd_server_close_fd(server, fd) != 0) close(fd);
}

// A command connection that did not introduce itself in time: closed, its slot freed.
int hello_timer_expired(fd_server_t* server, fd_timer_t* timer) {
    auto* client =
        reinterpret_cast<cmd_client_t*>(reinterpret_cast<char*>(timer) - offsetof(cmd_client_t, hello_timer));
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    if (ctx == nullptr || !client->in_use || client->introduced) return 0;
    WLAN_LOG(LOG_WARNING, "Command connection on fd %d sent no Initialize IPC within %d s: closed",
             client->fd, CELLARD_HELLO_SECONDS);
    DeallocateClient(ctx, server, client);
    return 0;
}

// A connection that holds a slot without having introduced itself: the built-in clients
// have no connection, and a client that sent command 0 is served however long it idles.
bool silent(const cmd_client_t& c) { return c.in_use && c.fd >= 0 && !c.introduced; }

// One line a second at most, with the number closed since the last line: an attacker who
// keeps reopening silent connections would otherwise write the log full. Command loop only.
void log_gave_way(int fd) {
    static struct timespec next_line = {0, 0};
    static unsigned unlogged = 0;
    ++unlogged;
    struct timespec now;
    fd_server_get_time(&now);
    if (compare_timespec(&now, &next_line) < 0) return;
    WLAN_LOG(LOG_WARNING,
             "Command connection on fd %d sent no Initialize IPC and a new client waits: closed (%u such "
             "since the last line)",
             fd, unlogged);
    unlogged = 0;
    next_line = now;
    next_line.tv_sec += 1;
}

// With every slot taken, a new connection is not turned away while a silent one holds a
// slot: the one that has been silent longest (its deadline comes first) is closed at once
// instead of when its time runs out, and its slot serves the newcomer. A client sends
// command 0 as soon as it connects, so an attacker who keeps reopening silent connections
// only ever closes his own, and a client that connects among them is served. None when
// every slot belongs to a client that introduced itself.
cmd_client_t* slot_of_oldest_silent(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    if (ctx->cmd_server == nullptr) return nullptr;
    cmd_client_t* oldest = nullptr;
    for (cmd_client_t& c : ctx->cmd_client) {
        if (!silent(c)) continue;
        if (oldest == nullptr || compare_timespec(&c.hello_timer.expiry, &oldest->hello_timer.expiry) < 0)
            oldest = &c;
    }
    if (oldest == nullptr) return nullptr;
    log_gave_way(oldest->fd);
    DeallocateClient(ctx, ctx->cmd_server, oldest);
    return oldest;
}

// --- the command dispatcher --------------------------------------------------------------

// Strings of the requests the dispatcher knows end inside their field.
void terminate_strings(wlan_ipc_message_t* msg, int code) {
    if (code == WLAN_CMD_INITIALIZE_IPC) msg->payload.name[WLAN_IPC_NAME_SIZE - 1] = 0;
    if (code == WLAN_CMD_SHOW_REGULATORY) msg->payload.country[sizeof(msg->payload.country) - 1] = 0;
}

void report_result(cellard_request_t* req, int result) REQUIRES(req->ctx->ctx_mutex) {
    if (result == CELLARD_NO_REPLY) return;
    if (result != 0)
        WLAN_LOG(LOG_ERR, "client: %s command: %d completed with error: %d\n",
                 wlan::LogText(req->client->name).c_str(), req->reply->command, result);
    req->reply->result = result;
    wlan_server_write_cmd_reply(req->ctx, req->server, req->fd, req->client, req->reply,
                                WLAN_IPC_REPLY_HEADER_SIZE);
}

// Whether the request has the length of its row (and so can be handed to its handler).
bool length_fits(const cellard_command_t* row, const ipc_frame_reader_t* rx) {
    return !ipc_frame_bad_length(rx) && rx->have == row->request_len;
}

// One whole request of a client with a slot.
void dispatch_request(cellard_ctx_t* ctx, fd_server_t* server, int fd, cmd_client_t* client)
    REQUIRES(ctx->ctx_mutex) {
    ipc_frame_reader_t* rx = &client->rx;
    wlan_ipc_message_t* msg = &rx->msg;
    const int code = int(wlan_ipc_header_command(header_of(rx->buf)));
    wlan_ipc_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    reply.command = code;
    cellard_request_t req = {ctx, server, fd, client, msg, rx->have, &reply};
    assert_ctx_mutex_held(req.ctx);  // the same record as ctx

    const auto lookup = cellard_services(ctx).command;
    const cellard_command_t* row = lookup != nullptr ? lookup(code) : nullptr;
    if (row == nullptr || row->code != code) {
        WLAN_LOG(LOG_ERR, "Client %s sent unrecognized command %d", wlan::LogText(client->name).c_str(),
                 code);
        report_result(&req, WLAN_ERR_UNSUPPORTED_COMMAND);
        return;
    }
    WLAN_DEBUG(kIpcDebug, LOG_NOTICE, "Received command %s from client %s", ES_WlanMessageStrings(code),
               wlan::LogText(client->name).c_str());
    if (code == WLAN_CMD_DEINITIALIZE_IPC) return;
    if (!length_fits(row, rx)) {
        WLAN_LOG(LOG_ERR, "Client %s sent command %s of length %u, not %u",
                 wlan::LogText(client->name).c_str(), ES_WlanMessageStrings(code),
                 unsigned(wlan_ipc_header_length(header_of(rx->buf))), unsigned(row->request_len));
        report_result(&req, WLAN_ERR_UNSUPPORTED_COMMAND);
        return;
    }
    // Subscriptions belong on the event socket.
    if (code == WLAN_CMD_SUBSCRIBE_EVENTS || code == WLAN_CMD_ILLEGAL_COMMAND || row->handler == nullptr) {
        if (row->reply_len != 0) report_result(&req, WLAN_ERR_UNSUPPORTED_COMMAND);
        return;
    }
    terminate_strings(msg, code);
    int result = row->handler(&req);
    if (row->reply_len == 0) return;
    if (row->reply_len > WLAN_IPC_REPLY_HEADER_SIZE && result != CELLARD_NO_REPLY) {
        // A reply with data always has its full length, also when its result is not 0.
        reply.result = result;
        size_t len = row->reply_len < sizeof(reply) ? row->reply_len : sizeof(reply);
        wlan_server_write_cmd_reply(ctx, server, fd, client, &reply, len);
        return;
    }
    report_result(&req, result);
}

bool still_served(const cmd_client_t* client, int fd) { return client->in_use && client->fd == fd; }

// A connection that got no slot: its first request is answered "Cellard has too many
// clients" and the connection is closed. Nothing else is read or kept for it.
void refuse_connection(fd_server_t* server, int fd) {
    uint8_t buf[WLAN_IPC_MAX_REQUEST];
    ssize_t n;
    do n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n > 0) {
        int32_t reply[2] = {0, WLAN_ERR_TOO_MANY_CLIENTS};
        if (n >= WLAN_IPC_HEADER_SIZE) reply[0] = int32_t(wlan_ipc_header_command(header_of(buf)));
        WLAN_LOG(LOG_ERR, "Connection fd %d has no client slot: answered %d and closed", fd, reply[1]);
        write_all(fd, reply, sizeof(reply), true, "no client", "write(fd,wlan_result,len)");
    }
    close_through_loop(server, fd);
}

// --- the event socket's requests ---------------------------------------------------------

// One whole request of an event connection: a subscription is taken and answered with the
// current picture; anything else is dropped.
void take_event_request(cellard_ctx_t* ctx, int fd, event_client_t* client) REQUIRES(ctx->ctx_mutex) {
    const uint32_t header = header_of(client->rx.buf);
    const bool subscription = wlan_ipc_header_command(header) == WLAN_CMD_SUBSCRIBE_EVENTS;
    if (subscription && client->rx.have == sizeof(wlan_subscribe_message_t) &&
        !ipc_frame_bad_length(&client->rx)) {
        subscribe_event_client(client, client->rx.buf, client->rx.have);
        ipc_frame_reset(&client->rx);
        send_current_picture(ctx, client);
        return;
    }
    if (subscription)
        WLAN_LOG(LOG_ERR, "Event client fd %d sent a subscription of length %u", fd,
                 unsigned(wlan_ipc_header_length(header)));
    ipc_frame_reset(&client->rx);
}

// Takes at most `limit` requests of an event connection. Only subscriptions are acted on;
// nothing is ever answered here.
void serve_event_requests(fd_server_t* server, int fd, event_client_t* client, int limit) {
    cellard_ctx_t* ctx = ctx_of(server);
    assert_ctx_mutex_held(ctx);
    for (int i = 0; i < limit && client->in_use && client->event_fd == fd; ++i) {
        switch (read_request(fd, &client->rx, wlan::LogText(client->name).c_str(), "EventCmdPending")) {
            case ReadResult::kRequest:
                take_event_request(ctx, fd, client);
                continue;
            case ReadResult::kClosed:
                DeallocateEventClient(server, client);
                return;
            case ReadResult::kWait:
            case ReadResult::kError:
                return;
        }
    }
}

bool is_event_listener(const fd_slot_t& slot) {
    return slot.callback == &cmdHand_newConnection && slot.userData != nullptr &&
           static_cast<const fd_listener_t*>(slot.userData)->read == &EventCmdPending;
}

bool readable_now(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

// --- the event side as one set -----------------------------------------------------------
//
// Before a command is acted on, the event side must be asked whether anything waits on it
// (take_queued_subscriptions). Asking each connection costs a call per subscriber on every
// command; so the event socket's listener and connections are also watched together in one
// epoll set, which answers in one call and finds nothing when nothing waits. The loop
// still serves them one by one. The set is gathered from the loop's slots on first use;
// from then on the event slots' allocate and free functions keep it.

// The tag of a descriptor in the set: the descriptor, with this bit for the listener.
constexpr uint64_t kWatchedListener = uint64_t(1) << 32;
constexpr int kWatchCapacity = CELLARD_NUM_EVENT_CLIENTS + 1;

void watch(int set, int fd, uint64_t tag) {
    struct epoll_event e;
    memset(&e, 0, sizeof(e));
    e.events = EPOLLIN;
    e.data.u64 = tag | uint32_t(fd);
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) != 0)
        WLAN_LOG(LOG_ERR, "Event descriptor %d cannot be watched: %s", fd, strerror(errno));
}

void unwatch(const cellard_ctx_t* ctx, int fd) REQUIRES(ctx->ctx_mutex) {
    if (ctx->event_watch >= 0 && fd >= 0) epoll_ctl(ctx->event_watch, EPOLL_CTL_DEL, fd, nullptr);
}

// The set, made now from the loop's slots when there is none yet; -1 when it cannot be made.
int event_watch(cellard_ctx_t* ctx, fd_server_t* server) REQUIRES(ctx->ctx_mutex) {
    if (ctx->event_watch >= 0) return ctx->event_watch;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
        WLAN_LOG(LOG_ERR, "No watch of the event socket: %s", strerror(errno));
        return -1;
    }
    ctx->event_watch = set;
    for (int i = 0; i < server->slot_count; ++i) {
        const fd_slot_t& slot = server->slots[i];
        if (is_event_listener(slot))
            watch(set, slot.fd, kWatchedListener);
        else if (slot.callback == &EventCmdPending && slot.userData != nullptr)
            watch(set, slot.fd, 0);
    }
    return set;
}

event_client_t* event_client_of(cellard_ctx_t* ctx, int fd) {
    for (event_client_t& c : ctx->event_client)
        if (c.in_use && c.event_fd == fd) return &c;
    return nullptr;
}

// Accepts the connections waiting on the event listener `fd` now (those without a slot
// too), through the loop's own listener callback.
void accept_waiting(fd_server_t* server, int fd) {
    void* listener = nullptr;
    for (int i = 0; i < server->slot_count && listener == nullptr; ++i)
        if (server->slots[i].fd == fd && is_event_listener(server->slots[i]))
            listener = server->slots[i].userData;
    if (listener == nullptr) return;
    for (int n = 0; n < CELLARD_NUM_EVENT_CLIENTS && readable_now(fd); ++n)
        cmdHand_newConnection(server, fd, listener);
}

// One ready descriptor of the watch: a listener's waiting connection is accepted on the first
// look (true then); the queued requests of an event client are served.
bool take_ready(fd_server_t* server, const struct epoll_event& ready, int look) {
    const int fd = int(uint32_t(ready.data.u64));
    if ((ready.data.u64 & kWatchedListener) != 0) {
        // Connections made after the first look came after the command.
        if (look != 0) return false;
        accept_waiting(server, fd);
        return true;
    }
    event_client_t* client = event_client_of(ctx_of(server), fd);
    if (client == nullptr) return false;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    // Every request holds at least a header; one more read sees the end of the stream.
    serve_event_requests(server, fd, client, queued / int(WLAN_IPC_HEADER_SIZE) + 1);
    return false;
}

// A client subscribes on the event socket and then sends its commands on the command
// socket; the loop serves the two in no fixed order. So before a command is acted on,
// what the event side already holds is taken: waiting event connections are accepted
// and their queued requests read. Otherwise the events the command causes (an answer the
// radio gives at once) could go out before the subscription that asks for them is read.
// Only what is queued now is taken, so a client that keeps writing cannot hold up the
// command. A connection accepted here may hold its subscription already: a second look
// takes it.
void take_queued_subscriptions(fd_server_t* server) {
    cellard_ctx_t* ctx = ctx_of(server);
    assert_ctx_mutex_held(ctx);
    const int set = event_watch(ctx, server);
    if (set < 0) return;
    for (int look = 0; look < 2; ++look) {
        struct epoll_event ready[kWatchCapacity];
        int n;
        do n = epoll_wait(set, ready, kWatchCapacity, 0);
        while (n < 0 && errno == EINTR);
        bool accepted = false;
        for (int i = 0; i < n; ++i)
            if (take_ready(server, ready[i], look)) accepted = true;
        if (!accepted) return;
    }
}

// --- events ------------------------------------------------------------------------------

wlan_ipc_event_t make_event(int type) {
    wlan_ipc_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    return ev;
}

void copy_current_ap(const cellard_ctx_t* ctx, wlan_ap_info_t* out) REQUIRES(ctx->ctx_mutex) {
    if (ctx->current_ap != nullptr) memcpy(out, ctx->current_ap, sizeof(*out));
}

wlan_ipc_event_t profile_selected_event(int index, const wlan_auth_status_t* auth) {
    wlan_ipc_event_t ev = make_event(WLAN_EVENT_PROFILE_SELECTED);
    ev.u.profile_selected.profile = index;
    if (auth != nullptr) memcpy(&ev.u.profile_selected.status, auth, sizeof(*auth));
    return ev;
}

wlan_ipc_event_t signal_event(int bars, int colour) {
    wlan_ipc_event_t ev = make_event(WLAN_EVENT_SIGNAL_STRENGTH);
    ev.u.signal.bars = bars;
    ev.u.signal.color = colour;
    return ev;
}

wlan_ipc_event_t word_event(int type, int32_t value) {
    wlan_ipc_event_t ev = make_event(type);
    ev.u.state = value;  // the argument word of types 2, 3 and 6
    return ev;
}

wlan_ipc_event_t roam_event(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    wlan_ipc_event_t ev = make_event(WLAN_EVENT_ROAM);
    copy_current_ap(ctx, &ev.u.roam_ap);
    return ev;
}

// Counts a failure of the active profile; the "Excessive" flag, and the count after it.
int count_failure(cellard_ctx_t* ctx, int reason, unsigned* count) REQUIRES(ctx->ctx_mutex) {
    *count = 0;
    const int p = ctx->active_profile;
    if (p < 0 || p >= CELLARD_NUM_PROFILES || reason < 0 || reason >= CELLARD_NUM_FAIL_REASONS) return 0;
    unsigned& c = ctx->failure_count[p][reason];
    int excessive = 0;
    if (++c >= CELLARD_FAIL_THRESHOLD[reason]) {
        excessive = 1;
        c = 0;
    }
    *count = c;
    return excessive;
}

// The group of the sockets: WLAN_IPC_GROUP by name or number, else the daemon's own.
gid_t ipc_group() {
    const char* g = getenv(CELLARD_IPC_GROUP_ENV);
    if (g == nullptr || *g == 0) return getegid();
    char* end = nullptr;
    unsigned long num = strtoul(g, &end, 10);
    if (end != g && *end == 0) return gid_t(num);
    struct group gr, *found = nullptr;
    char buf[kGroupBufferSize];
    if (getgrnam_r(g, &gr, buf, sizeof(buf), &found) == 0 && found != nullptr) return found->gr_gid;
    WLAN_LOG(LOG_ERR, "Unknown group %s for the client sockets; using the daemon's own", g);
    return getegid();
}

void open_listener(cellard_ctx_t* ctx, fd_listener_t* l, const char* builtin, fd_listener_allocate_t allocate,
                   fd_callback_t read, fd_listener_release_t release, gid_t group) REQUIRES(ctx->ctx_mutex) {
    *l = fd_listener_t{
        wlan_path_c(builtin), allocate, read, ctx, release, mode_t(CELLARD_IPC_SOCKET_MODE), group};
    cmdHand_open(ctx->cmd_server, l);
}

}  // namespace

// --- framing -----------------------------------------------------------------------------

void ipc_frame_reset(ipc_frame_reader_t* r) { memset(r, 0, sizeof(*r)); }

uint8_t* ipc_frame_space(ipc_frame_reader_t* r, size_t* want) {
    if (r->skip != 0) {
        // Bytes of an oversized request land past the part that is kept, and are dropped.
        *want = r->skip < WLAN_IPC_MAX_PAYLOAD ? r->skip : WLAN_IPC_MAX_PAYLOAD;
        return r->buf + WLAN_IPC_HEADER_SIZE;
    }
    const uint32_t total = r->length != 0 ? r->length : WLAN_IPC_HEADER_SIZE;
    *want = total - r->have;
    return r->buf + r->have;
}

bool ipc_frame_commit(ipc_frame_reader_t* r, size_t n) {
    if (r->skip != 0) {
        r->skip -= uint32_t(n);
        memset(r->buf + WLAN_IPC_HEADER_SIZE, 0, sizeof(r->buf) - WLAN_IPC_HEADER_SIZE);
        return r->skip == 0;
    }
    r->have += uint32_t(n);
    if (r->length == 0 && r->have == WLAN_IPC_HEADER_SIZE) {
        uint32_t len = wlan_ipc_header_length(header_of(r->buf));
        if (len < WLAN_IPC_HEADER_SIZE) {
            r->length = len == 0 ? 1 : len;  // non-zero: the header is in; bad length
            return true;
        }
        if (len > WLAN_IPC_MAX_REQUEST) {
            r->length = len;
            r->skip = len - WLAN_IPC_HEADER_SIZE;
            return false;
        }
        r->length = len;
    }
    return r->length != 0 && r->have >= r->length;
}

bool ipc_frame_bad_length(const ipc_frame_reader_t* r) {
    return r->length < WLAN_IPC_HEADER_SIZE || r->length > WLAN_IPC_MAX_REQUEST;
}

// --- set-up ------------------------------------------------------------------------------

void create_builtin_clients(cellard_ctx_t* ctx) {
    for (int i = 0; i < 2; ++i) {
        cmd_client_t* c = &ctx->cmd_client[i];
        memset(c, 0, sizeof(*c));
        c->in_use = 1;
        c->fd = -1;
        strncpy(c->name, kBuiltinClientNames[i], sizeof(c->name) - 1);
        fd_server_init_timer(&c->active_timer);
    }
    ctx->cli_client = &ctx->cmd_client[0];
    ctx->call_state_client = &ctx->cmd_client[1];
}

int open_ipc_listeners(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    signal(SIGPIPE, SIG_IGN);
    const gid_t group = ipc_group();
    open_listener(ctx, &ctx->cmd_listener, WLAN_IPC_CMD_PATH, &AllocateClient, &CmdPending, &ReleaseClient,
                  group);
    open_listener(ctx, &ctx->event_listener, WLAN_IPC_EVENT_PATH, &AllocateEventClient, &EventCmdPending,
                  &ReleaseEventClient, group);
    return 0;
}

// --- client slots ------------------------------------------------------------------------

void* AllocateClient(int fd, void* user) {
    auto* ctx = static_cast<cellard_ctx_t*>(user);
    assert_ctx_mutex_held(ctx);
    WLAN_DEBUG(kIpcDebug, LOG_DEBUG, "Allocate Client for fd %d", fd);
    cmd_client_t* slot = nullptr;
    for (cmd_client_t& c : ctx->cmd_client) {
        if (c.in_use) continue;
        slot = &c;
        break;
    }
    if (slot == nullptr) slot = slot_of_oldest_silent(ctx);
    if (slot == nullptr) {
        WLAN_LOG(LOG_ERR, "Unable to allocate new client");
        return nullptr;
    }
    cmd_client_t& c = *slot;
    memset(&c, 0, sizeof(c));
    c.in_use = 1;
    c.fd = fd;
    fd_server_init_timer(&c.active_timer);
    // A connection that never says who it is would hold its slot for ever.
    fd_server_init_timer(&c.hello_timer);
    if (ctx->cmd_server != nullptr) {
        fd_server_get_time(&c.hello_timer.expiry);
        c.hello_timer.expiry.tv_sec += CELLARD_HELLO_SECONDS;
        c.hello_timer.callback = &hello_timer_expired;
        fd_server_add_timer(ctx->cmd_server, &c.hello_timer);
    }
    return &c;
}

void* AllocateEventClient(int fd, void* user) {
    auto* ctx = static_cast<cellard_ctx_t*>(user);
    assert_ctx_mutex_held(ctx);
    WLAN_DEBUG(kIpcDebug, LOG_DEBUG, "Allocate Event Client for fd %d", fd);
    for (event_client_t& c : ctx->event_client) {
        if (c.in_use) continue;
        memset(&c, 0, sizeof(c));
        c.in_use = 1;
        c.event_fd = fd;
        if (ctx->event_watch >= 0) watch(ctx->event_watch, fd, 0);
        return &c;
    }
    WLAN_LOG(LOG_ERR, "Unable to allocate new event client");
    return nullptr;
}

void ReleaseClient(void* client, void* user) {
    auto* c = static_cast<cmd_client_t*>(client);
    auto* ctx = static_cast<cellard_ctx_t*>(user);
    assert_ctx_mutex_held(ctx);
    if (ctx != nullptr && ctx->cmd_server != nullptr)
        fd_server_remove_timer(ctx->cmd_server, &c->hello_timer);
    c->fd = -1;
    c->in_use = 0;
}

void ReleaseEventClient(void* client, void* user) {
    auto* c = static_cast<event_client_t*>(client);
    if (auto* ctx = static_cast<cellard_ctx_t*>(user)) {
        assert_ctx_mutex_held(ctx);
        unwatch(ctx, c->event_fd);
    }
    c->event_fd = -1;
    c->mask = 0;
    c->in_use = 0;
}

void DeallocateClient(cellard_ctx_t* ctx, fd_server_t* server, cmd_client_t* client) {
    WLAN_DEBUG(kIpcDebug, LOG_INFO, "Deallocate Client %s", wlan::LogText(client->name).c_str());
    if (client->fd == -1) {
        WLAN_LOG(LOG_ERR, "Client %s does not have valid fd", wlan::LogText(client->name).c_str());
    } else {
        close_through_loop(server, client->fd);
        client->fd = -1;
        // The power mode in force is recomputed without this client.
        set_client_power_mode(ctx, client, 0);
        fd_server_remove_timer(server, &client->active_timer);
        if (fd_server_timer_queued(&client->hello_timer))
            fd_server_remove_timer(server, &client->hello_timer);
    }
    ipc_frame_reset(&client->rx);
    client->in_use = 0;
}

void DeallocateEventClient(fd_server_t* server, event_client_t* client) {
    WLAN_DEBUG(kIpcDebug, LOG_INFO, "Deallocate Event Client %s", wlan::LogText(client->name).c_str());
    client->in_use = 0;
    client->mask = 0;
    if (client->event_fd == -1) {
        WLAN_LOG(LOG_ERR, "Event Client %s does not have valid fd", wlan::LogText(client->name).c_str());
    } else {
        // Event senders run on any thread, while the command loop may be waiting on this
        // descriptor: the shut-down ends the peer's stream at once, not when the loop
        // next wakes.
        shutdown(client->event_fd, SHUT_RDWR);
        if (server != nullptr) {
            cellard_ctx_t* ctx = ctx_of(server);
            assert_ctx_mutex_held(ctx);  // the senders' callers hold it
            unwatch(ctx, client->event_fd);
        }
        close_through_loop(server, client->event_fd);
        client->event_fd = -1;
        wakeup_server(server);
    }
    ipc_frame_reset(&client->rx);
}

// --- the command socket ------------------------------------------------------------------

int CmdPending(fd_server_t* server, int fd, void* user) {
    auto* client = static_cast<cmd_client_t*>(user);
    if (client == nullptr) {
        refuse_connection(server, fd);
        return 0;
    }
    cellard_ctx_t* ctx = ctx_of(server);
    assert_ctx_mutex_held(ctx);
    WLAN_DEBUG(kIpcDebug, LOG_DEBUG, "Command pending from fd %d, client %s", fd,
               wlan::LogText(client->name).c_str());
    for (int i = 0; i < kRequestsPerWakeup && still_served(client, fd); ++i) {
        switch (read_request(fd, &client->rx, wlan::LogText(client->name).c_str(), __func__)) {
            case ReadResult::kRequest:
                take_queued_subscriptions(server);
                dispatch_request(ctx, server, fd, client);
                if (still_served(client, fd)) ipc_frame_reset(&client->rx);
                continue;
            case ReadResult::kClosed:
                WLAN_DEBUG(kIpcDebug, LOG_DEBUG, "Read 0 bytes from fd %d", fd);
                DeallocateClient(ctx, server, client);
                return 0;
            case ReadResult::kWait:
            case ReadResult::kError:
                return 0;
        }
    }
    return 0;
}

int wlan_server_write_cmd_reply(cellard_ctx_t* ctx, fd_server_t* server, int fd, cmd_client_t* client,
                                const wlan_ipc_reply_t* reply, size_t length) {
    WLAN_DEBUG(kIpcDebug, LOG_NOTICE, "Sending reply %s with result %d to client %s of length %d",
               ES_WlanMessageStrings(reply->command), reply->result, wlan::LogText(client->name).c_str(),
               int(length));
    // Written without waiting, as events are: the loop holds the context, and a client that
    // does not read must not hold up the others or the driver's events.
    int err =
        write_all(fd, reply, length, true, wlan::LogText(client->name).c_str(), "write(fd,wlan_result,len)");
    // A peer that is gone, or that has not taken its earlier replies (its stream may now
    // hold part of a reply), is served no more.
    if (err != 0 && peer_lost(err)) {
        if (err == EAGAIN || err == EWOULDBLOCK)
            WLAN_LOG(LOG_WARNING, "Client %s does not read its replies: dropped",
                     wlan::LogText(client->name).c_str());
        DeallocateClient(ctx, server, client);
    }
    return err;
}

int wlan_server_init(fd_server_t* server, int fd, cmd_client_t* client, const wlan_ipc_message_t* message) {
    if (client == nullptr) return WLAN_ERR_TOO_MANY_CLIENTS;
    copy_name(client->name, message->payload.bytes, WLAN_IPC_NAME_SIZE);
    if (!client->introduced && fd_server_timer_queued(&client->hello_timer)) {
        auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
        assert_ctx_mutex_held(ctx);
        if (ctx != nullptr && ctx->cmd_server != nullptr)
            fd_server_remove_timer(ctx->cmd_server, &client->hello_timer);
    }
    client->introduced = 1;
    WLAN_DEBUG(kIpcDebug, LOG_DEBUG, "Client %s is now initialized with fd %d",
               wlan::LogText(client->name).c_str(), fd);
    return 0;
}

int cellard_ipc_initialize(cellard_request_t* req) {
    return wlan_server_init(req->server, req->fd, req->client, req->msg);
}

// --- the event socket --------------------------------------------------------------------

int EventCmdPending(fd_server_t* server, int fd, void* user) {
    auto* client = static_cast<event_client_t*>(user);
    if (client == nullptr) {
        // No slot: this connection receives nothing, so it is not kept either.
        WLAN_LOG(LOG_ERR, "Event connection fd %d has no client slot: closed", fd);
        close_through_loop(server, fd);
        return 0;
    }
    serve_event_requests(server, fd, client, kRequestsPerWakeup);
    return 0;
}

void subscribe_event_client(event_client_t* client, const uint8_t* message, size_t length) {
    uint32_t mask = 0;
    if (length >= 2 * sizeof(uint32_t)) memcpy(&mask, message + sizeof(uint32_t), sizeof(mask));
    client->mask = mask;
    const size_t name_at = offsetof(wlan_subscribe_message_t, name);
    if (length > name_at)
        copy_name(client->name, message + name_at, length - name_at);
    else
        memset(client->name, 0, sizeof(client->name));
}

void send_current_picture(cellard_ctx_t* ctx, event_client_t* client) {
    const int fd = client->event_fd;
    auto served = [&] { return client->in_use && client->event_fd == fd; };
    wlan_ipc_event_t ev = word_event(WLAN_EVENT_STATE_CHANGED, ctx->last_state);
    send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
    ev = profile_selected_event(ctx->last_profile, ctx->last_auth_status);
    if (served()) send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
    ev = signal_event(ctx->last_bars, ctx->last_bar_colour);
    if (served()) send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
    ev = word_event(WLAN_EVENT_DPM_STATE, ctx->last_dpm_request);
    if (served()) send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
    if (ctx->last_state != CELLARD_STATE_CONNECTED) return;
    ev = roam_event(ctx);
    if (served()) send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
    if (ctx->call_rtp_status == 0) return;
    ev = word_event(WLAN_EVENT_CALL_ADMISSION, ctx->last_call_admission);
    if (served()) send_wlan_event_to_client(ctx, &ev, sizeof(ev), client);
}

int send_wlan_event_to_client(cellard_ctx_t* ctx, const wlan_ipc_event_t* event, size_t length,
                              event_client_t* client) {
    if (length != sizeof(wlan_ipc_event_t)) return EINVAL;
    const int type = event->type;
    if (!client->in_use || client->event_fd < 0 || type < 0 || type > 31) return 0;
    if ((client->mask & (1u << type)) == 0) return 0;
    WLAN_DEBUG(kIpcDebug, LOG_INFO, "Sending %s event to %s", ES_WlanEventStrings(type),
               wlan::LogText(client->name).c_str());
    // Never blocks: the sender may be the scan thread or the driver's event thread, and a
    // client that stopped reading must not hold the context mutex.
    int err = write_all(client->event_fd, event, sizeof(*event), true, wlan::LogText(client->name).c_str(),
                        "write(client->event_fd,event,sizeof(wlan_ipc_event_t))");
    if (err != 0 && peer_lost(err)) {
        WLAN_LOG(LOG_ERR, "Event client %s dropped: %s", wlan::LogText(client->name).c_str(), strerror(err));
        DeallocateEventClient(ctx->cmd_server, client);
    }
    return err;
}

int broadcast_wlan_event(cellard_ctx_t* ctx, const wlan_ipc_event_t* event, size_t length)
    REQUIRES(ctx->ctx_mutex) {
    int err = 0;
    for (event_client_t& c : ctx->event_client)
        if (c.in_use) err = send_wlan_event_to_client(ctx, event, length, &c);
    return err;
}

// --- event senders -----------------------------------------------------------------------

int send_profile_selected_event(cellard_ctx_t* ctx, int index, wlan_auth_status_t* auth) {
    ctx->last_profile = index;
    ctx->active_profile = index;
    wlan_ipc_event_t ev = profile_selected_event(index, auth);
    int err = broadcast_wlan_event(ctx, &ev, sizeof(ev));
    ctx->last_auth_status = auth;
    return err;
}

int send_signal_strength_event(cellard_ctx_t* ctx, int bars, int colour) {
    ctx->last_bars = bars;
    ctx->last_bar_colour = colour;
    wlan_ipc_event_t ev = signal_event(bars, colour);
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}

int send_state_changed_event(cellard_ctx_t* ctx, int state) {
    ctx->last_state = state;
    wlan_ipc_event_t ev = word_event(WLAN_EVENT_STATE_CHANGED, state);
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}

int send_call_admission_event(cellard_ctx_t* ctx, int admitted) {
    ctx->last_call_admission = admitted & 0xFF;
    wlan_ipc_event_t ev = word_event(WLAN_EVENT_CALL_ADMISSION, admitted);
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}

int send_conn_failed_event(cellard_ctx_t* ctx, int reason) {
    ctx->last_fail_reason = reason;
    unsigned count = 0;
    const int excessive = count_failure(ctx, reason, &count);
    WLAN_LOG(LOG_ERR, "profile %d - %s%s failure count: %d", ctx->active_profile,
             excessive ? "Excessive " : "", ES_ConnectionFailString(reason), int(count));
    wlan_ipc_event_t ev = make_event(WLAN_EVENT_CONNECTION_FAIL);
    ev.u.connection_fail.reason = reason;
    copy_current_ap(ctx, &ev.u.connection_fail.ap);
    ev.u.connection_fail.profile = ctx->active_profile;
    ev.u.connection_fail.excessiveFailures = excessive;
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}

int send_roam_event(cellard_ctx_t* ctx) {
    wlan_ipc_event_t ev = roam_event(ctx);
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}

int send_dpm_request_event(cellard_ctx_t* ctx, int value) {
    ctx->last_dpm_request = value;
    wlan_ipc_event_t ev = word_event(WLAN_EVENT_DPM_STATE, value);
    return broadcast_wlan_event(ctx, &ev, sizeof(ev));
}
