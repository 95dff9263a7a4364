#include "cellard_ipc.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cellard_ctx.h"
#include "wlan_ipc.h"
#include "wlan_log.h"
#include "wlan_platform.h"

namespace {

constexpr const char* kBuiltinClientNames[] = {"CLI", "Call State Behavior"};
constexpr int kListenBacklog = 5;
constexpr mode_t kSocketFileMode = 0777;

struct listener_t {
    const char* builtin;  // the built-in path, resolved under WLAN_ROOT when opened
    const char* path;
};

listener_t g_cmd_listener = {WLAN_IPC_CMD_PATH, nullptr};
listener_t g_event_listener = {WLAN_IPC_EVENT_PATH, nullptr};

void log_errno(int err) { WLAN_LOG(LOG_ERR, "Received errno %d -- %s", err, strerror(err)); }

// Serving a connection (client slots, the command reader and the subscriptions) is still
// to come; until then a connection is accepted and closed at once, so that a client sees
// the end of the stream instead of waiting for a reply that never comes.
int accept_and_close(fd_server_t* server, int fd, void* user) {
    auto* l = static_cast<listener_t*>(user);
    int conn = accept(fd, nullptr, nullptr);
    if (conn < 0) {
        int err = errno;
        WLAN_LOG(LOG_ERR, "accept on fd:%d failed for server: %s, file: %s", fd, fd_server_get_name(server),
                 l->path);
        log_errno(err);
        return 0;
    }
    close(conn);
    return 0;
}

void open_listener(cellard_ctx_t* ctx, listener_t* l) {
    l->path = wlan_path_c(l->builtin);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WLAN_LOG(LOG_CRIT, "Unable to open listener socket for %s", l->path);
        exit(-1);
    }
    unlink(l->path);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A path that does not fit would bind a different, truncated name.
    if (strlen(l->path) >= sizeof(addr.sun_path)) {
        log_errno(ENAMETOOLONG);
    } else {
        memcpy(addr.sun_path, l->path, strlen(l->path));
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
            log_errno(errno);
        else if (listen(fd, kListenBacklog) != 0)
            log_errno(errno);
        chmod(l->path, kSocketFileMode);
    }
    if (fd_server_add_fd(ctx->cmd_server, fd, &accept_and_close, l) != 0) close(fd);
}

}  // namespace

void create_builtin_clients(cellard_ctx_t* ctx) {
    for (int i = 0; i < 2; ++i) {
        cmd_client_t* c = &ctx->cmd_client[i];
        c->in_use = 1;
        c->fd = -1;
        memset(c->name, 0, sizeof(c->name));
        strncpy(c->name, kBuiltinClientNames[i], sizeof(c->name) - 1);
        c->power_mode = 0;
        fd_server_init_timer(&c->active_timer);
    }
    ctx->cli_client = &ctx->cmd_client[0];
    ctx->call_state_client = &ctx->cmd_client[1];
}

int open_ipc_listeners(cellard_ctx_t* ctx) {
    signal(SIGPIPE, SIG_IGN);
    open_listener(ctx, &g_cmd_listener);
    open_listener(ctx, &g_event_listener);
    return 0;
}
