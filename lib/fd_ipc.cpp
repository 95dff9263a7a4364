// The reconnecting stream channel of the client library.
#include "fd_ipc.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "wlan_log.h"
#include "wlan_util.h"

namespace {

bool debug_on(const fd_ipc_t* ipc) { return (__module_mask__ & ipc->moduleMask) != 0; }

void log_errno(int err) { WLAN_LOG(LOG_ERR, "Received errno %d -- %s", err, strerror(err)); }

// A retried or failed system call, in the channel's own form.
void log_io(const fd_ipc_t* ipc, int level, ssize_t n, const char* call, int err) {
    if (level == LOG_NOTICE && !debug_on(ipc)) return;
    WLAN_LOG(level, "%s: %d = %s -- %d) %s", ipc->name ? ipc->name : "", int(n), call, err, strerror(err));
}

// Waits until fd is ready for events, for as long as it takes (a blocking socket never
// needs this; it keeps a descriptor someone made non-blocking from spinning).
void wait_ready(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

constexpr const char kReadCall[] = "read(ipc->fd,buffer,length)";
constexpr const char kWriteCall[] = "write(ipc->fd,buffer,length)";

// One read, repeated while it is interrupted or refused for now. Returns read's result
// and leaves errno as the failure left it.
ssize_t read_once(fd_ipc_t* ipc, void* buffer, size_t length) {
    for (;;) {
        ssize_t n = read(ipc->fd, buffer, length);
        if (n >= 0) return n;
        int err = errno;
        if (err != EINTR && err != EAGAIN) {
            log_io(ipc, LOG_ERR, n, kReadCall, err);
            errno = err;
            return n;
        }
        log_io(ipc, LOG_NOTICE, n, kReadCall, err);
        if (err == EAGAIN) wait_ready(ipc->fd, POLLIN);
    }
}

// One write, the same way. MSG_NOSIGNAL: a daemon that went away must not end the client
// with SIGPIPE; the failed write reconnects instead.
ssize_t write_once(fd_ipc_t* ipc, const void* buffer, size_t length) {
    for (;;) {
        ssize_t n = send(ipc->fd, buffer, length, MSG_NOSIGNAL);
        if (n >= 0) return n;
        int err = errno;
        if (err != EINTR && err != EAGAIN) {
            log_io(ipc, LOG_ERR, n, kWriteCall, err);
            errno = err;
            return n;
        }
        log_io(ipc, LOG_NOTICE, n, kWriteCall, err);
        if (err == EAGAIN) wait_ready(ipc->fd, POLLOUT);
    }
}

void store(int* count, ssize_t n) {
    if (count != nullptr) *count = int(n);
}

// The errno of a write that did not write exactly length bytes.
int write_error(ssize_t n, int err) { return n < 0 ? err : EPIPE; }

bool connected(const fd_ipc_t* ipc) { return ipc->state == FD_IPC_CONNECTED && ipc->fd >= 0; }

// Waits until the channel's descriptor is readable: 0, ECANCELED when cancel_fd became
// readable first, ETIMEDOUT when timeout_ms (negative: no limit) ran out from start.
int wait_readable(const fd_ipc_t* ipc, int cancel_fd, int timeout_ms, int64_t start_ms) {
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const int64_t left = timeout_ms - (wlan::monotonic_ms() - start_ms);
            if (left <= 0) return ETIMEDOUT;
            wait = int(left);
        }
        struct pollfd p[2] = {{ipc->fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        int n = poll(p, cancel_fd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) continue;  // time check at the top
        if (cancel_fd >= 0 && p[1].revents != 0) return ECANCELED;
        return 0;  // readable, end of stream or error: the read tells which
    }
}

}  // namespace

extern "C" void fd_ipc_init(fd_ipc_t* ipc, const char* path, fd_ipc_on_connect_t on_connect,
                            uint32_t moduleMask, const char* name) {
    if (ipc->state != FD_IPC_UNINITIALISED) return;
    ipc->name = name;
    ipc->fd = -1;
    ipc->state = FD_IPC_CLOSED;
    ipc->path = path;
    ipc->on_connect = on_connect;
    ipc->moduleMask = moduleMask;
}

namespace {

// Connects the socket to the path; 0 or the errno value. A path that does not fit would
// connect to a different, truncated name.
int connect_to_path(int fd, const char* path) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    const size_t len = path != nullptr ? strlen(path) : 0;
    if (len == 0) return EINVAL;
    if (len >= sizeof(addr.sun_path)) return ENAMETOOLONG;
    memcpy(addr.sun_path, path, len);
    while (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace

extern "C" int fd_ipc_connect(fd_ipc_t* ipc) {
    if (ipc->state == FD_IPC_UNINITIALISED) return 0;
    if (ipc->state == FD_IPC_CLOSED) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            log_errno(err);
            return err;
        }
        ipc->fd = fd;
        ipc->state = FD_IPC_CREATED;
    }
    if (ipc->state == FD_IPC_CREATED) {
        const int err = connect_to_path(ipc->fd, ipc->path);
        if (err != 0) {
            log_errno(err);
            fd_ipc_close(ipc);
            return err;
        }
        ipc->state = FD_IPC_CONNECTED;
    }
    return ipc->on_connect != nullptr ? ipc->on_connect(ipc) : 0;
}

extern "C" int fd_ipc_read(fd_ipc_t* ipc, void* buffer, size_t length, int* count) {
    if (ipc->state == FD_IPC_UNINITIALISED) {
        store(count, -1);
        return EBADF;
    }
    if (connected(ipc)) {
        ssize_t n = read_once(ipc, buffer, length);
        store(count, n);
        if (n > 0) return 0;
        if (n < 0) return errno;
        fd_ipc_close(ipc);  // the server went away: repair the channel and read again
    }
    if (int rc = fd_ipc_connect(ipc); rc != 0) return rc;
    if (!connected(ipc)) return ENOTCONN;  // on_connect gave up on the new connection
    ssize_t n = read_once(ipc, buffer, length);
    store(count, n);
    if (n > 0) return 0;
    if (n < 0) return errno;
    fd_ipc_close(ipc);
    return ECONNRESET;
}

extern "C" int fd_ipc_write(fd_ipc_t* ipc, const void* buffer, size_t length, int* count) {
    if (ipc->state == FD_IPC_UNINITIALISED) {
        store(count, -1);
        return EBADF;
    }
    if (connected(ipc)) {
        ssize_t n = write_once(ipc, buffer, length);
        store(count, n);
        if (n >= 0 && size_t(n) == length) return 0;
        fd_ipc_close(ipc);  // refused or cut short: repair the channel and write again
    }
    if (int rc = fd_ipc_connect(ipc); rc != 0) return rc;
    if (!connected(ipc)) return ENOTCONN;
    ssize_t n = write_once(ipc, buffer, length);
    int err = errno;
    store(count, n);
    if (n >= 0 && size_t(n) == length) return 0;
    fd_ipc_close(ipc);
    return write_error(n, err);
}

extern "C" int fd_ipc_close(fd_ipc_t* ipc) {
    int rc = 0;
    if (ipc->fd >= 0) rc = close(ipc->fd);
    ipc->fd = -1;
    if (ipc->state != FD_IPC_UNINITIALISED) ipc->state = FD_IPC_CLOSED;
    return rc;
}

extern "C" int fd_ipc_write_once(fd_ipc_t* ipc, const void* buffer, size_t length, int* count) {
    if (!connected(ipc)) {
        store(count, -1);
        return ENOTCONN;
    }
    ssize_t n = write_once(ipc, buffer, length);
    int err = errno;
    store(count, n);
    if (n >= 0 && size_t(n) == length) return 0;
    fd_ipc_close(ipc);
    return write_error(n, err);
}

extern "C" int fd_ipc_read_exact(fd_ipc_t* ipc, void* buffer, size_t length, int timeout_ms, int cancel_fd,
                                 int* count) {
    store(count, 0);
    if (!connected(ipc)) return ENOTCONN;
    const int64_t start_ms = wlan::monotonic_ms();
    auto* p = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < length) {
        // What is there already is taken without waiting; a reply usually is.
        ssize_t n = recv(ipc->fd, p + got, length - got, MSG_DONTWAIT);
        if (n > 0) {
            got += size_t(n);
            store(count, ssize_t(got));
            continue;
        }
        int rc = n == 0 ? ECONNRESET : errno;
        if (rc == EINTR) continue;
        if (rc == EAGAIN || rc == EWOULDBLOCK) {
            rc = wait_readable(ipc, cancel_fd, timeout_ms, start_ms);
            if (rc == 0) continue;
            if (rc == ECANCELED && got == 0) return rc;
        } else if (n < 0) {
            log_io(ipc, LOG_ERR, n, kReadCall, rc);
        }
        // What arrived so far cannot be put back: the stream is out of step for good.
        fd_ipc_close(ipc);
        return rc;
    }
    return 0;
}

extern "C" void fd_ipc_deinit(fd_ipc_t* ipc) {
    fd_ipc_close(ipc);
    ipc->state = FD_IPC_UNINITIALISED;
}
