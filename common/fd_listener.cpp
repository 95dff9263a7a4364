#include "fd_listener.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "wlan_log.h"

namespace {

void log_errno(int err) { WLAN_LOG(LOG_ERR, "Received errno %d -- %s", err, strerror(err)); }

// Binds and listens; false (after logging) when either fails. The socket is made under a
// temporary name and renamed into place once it listens with its final rights, so that
// the path never names a socket that refuses connections or has other rights. The mode is
// also put on the socket before bind, so the file never exists with wider rights.
bool bind_and_listen(int fd, const fd_listener_t* l) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::string temp = std::string(l->path) + ".new";
    // A path that does not fit would bind another, truncated name.
    if (temp.size() >= sizeof(addr.sun_path)) {
        log_errno(ENAMETOOLONG);
        return false;
    }
    memcpy(addr.sun_path, temp.data(), temp.size());
    if (l->mode != 0) fchmod(fd, l->mode);
    unlink(l->path);
    unlink(temp.c_str());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        log_errno(errno);
        return false;
    }
    if (l->group != gid_t(-1) && chown(temp.c_str(), uid_t(-1), l->group) != 0) log_errno(errno);
    if (l->mode != 0 && chmod(temp.c_str(), l->mode) != 0) log_errno(errno);
    if (listen(fd, FD_LISTENER_BACKLOG) != 0 || rename(temp.c_str(), l->path) != 0) {
        log_errno(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void* default_allocate(int, void* userData) { return userData; }

int cmdHand_open(fd_server_t* server, fd_listener_t* l) {
    if (l == nullptr || l->read == nullptr || l->path == nullptr) return -1;
    if (l->allocate == nullptr) l->allocate = &default_allocate;
    // Non-blocking: an accept that finds no connection waiting (its owner may take waiting
    // connections itself, between two waits of the loop) must not stop the loop.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        WLAN_LOG(LOG_CRIT, "Unable to open listener socket for %s", l->path);
        exit(-1);
    }
    bind_and_listen(fd, l);  // start-up carries on without a working socket
    if (fd_server_add_fd(server, fd, &cmdHand_newConnection, l) != 0) {
        WLAN_LOG(LOG_ERR, "%s has no room for the listener of %s", fd_server_get_name(server), l->path);
        close(fd);
        return -1;
    }
    return fd;
}

int cmdHand_newConnection(fd_server_t* server, int fd, void* user) {
    auto* l = static_cast<fd_listener_t*>(user);
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return 0;  // taken already
        WLAN_LOG(LOG_ERR, "accept on fd:%d failed for server: %s, file: %s", fd, fd_server_get_name(server),
                 l->path);
        log_errno(err);
        return 0;
    }
    void* record = l->allocate(conn, l->userData);
    if (fd_server_add_fd(server, conn, l->read, record) != 0) {
        // The loop's descriptor table is full (the command loop has 30, shared by both
        // listeners and every connection).
        WLAN_LOG(LOG_ERR, "%s has no room for fd %d from %s", fd_server_get_name(server), conn, l->path);
        close(conn);
        if (record != nullptr && l->release != nullptr) l->release(record, l->userData);
    }
    return 0;
}
