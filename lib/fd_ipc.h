/* fd_ipc: the client end of a local stream socket that repairs itself.
 *
 * A read that finds the peer gone, or a write that cannot be completed, closes the socket,
 * connects again and repeats the operation once. Every (re)connection runs the caller's
 * on_connect function, through which the client library introduces itself to the
 * connection manager again before an interrupted request goes out. Results are 0 or errno
 * values.
 *
 * A channel is not locked: its users serialise their calls. on_connect runs inside the
 * read, write or connect that triggered the reconnection, on the same thread; it must use
 * only the calls that never reconnect (fd_ipc_write_once, fd_ipc_read_exact), so that a
 * peer that closes every connection at once cannot make it recurse.
 *
 * Plain C11 and C++. */
#ifndef FD_IPC_H
#define FD_IPC_H

#include <stddef.h>
#include <stdint.h>

#include "vexa_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum fd_ipc_state {
    FD_IPC_UNINITIALISED = 0, /* never set up: holds no descriptor, does nothing */
    FD_IPC_CLOSED = 1,        /* set up, no socket */
    FD_IPC_CREATED = 2,       /* socket created, not connected */
    FD_IPC_CONNECTED = 3
};

typedef struct fd_ipc_s fd_ipc_t;

/* Run after every successful connect; its result is the connect's result. */
typedef int (*fd_ipc_on_connect_t)(fd_ipc_t* ipc);

/* One channel, owned by the caller. A zeroed record with fd -1 (FD_IPC_INITIALIZER) is an
 * uninitialised channel. */
struct fd_ipc_s {
    const char* name; /* text of the channel's log lines (the client's name); not copied */
    int fd;           /* -1 when there is none */
    int state;        /* enum fd_ipc_state */
    const char* path; /* the server's AF_UNIX socket; not copied */
    fd_ipc_on_connect_t on_connect;
    uint32_t moduleMask; /* debug selector, matched against __module_mask__ */
};

#define FD_IPC_INITIALIZER \
    { 0, -1, FD_IPC_UNINITIALISED, 0, 0, 0 }

/* Stores the fields, state closed, fd -1; does nothing unless the channel is uninitialised. */
VEXA_API void fd_ipc_init(fd_ipc_t* ipc, const char* path, fd_ipc_on_connect_t on_connect,
                          uint32_t moduleMask, const char* name);

/* Drives the channel to connected and runs on_connect: 0, the errno of a failed socket or
 * connect call (the channel is then closed), or on_connect's result. A connected channel
 * only runs on_connect again; an uninitialised one is left alone (result 0). */
VEXA_API int fd_ipc_connect(fd_ipc_t* ipc);

/* One read of up to length bytes; when the peer has gone (end of file), reconnects and
 * reads once more. 0 when a read delivered data (*count: the bytes read), else an errno
 * value: that of the failed read or reconnection, ECONNRESET when the repeated read also
 * finds the end of the stream, EBADF on an uninitialised channel. count may be null. */
VEXA_API int fd_ipc_read(fd_ipc_t* ipc, void* buffer, size_t length, int* count);

/* Writes length bytes in one call (never raising SIGPIPE); any other outcome on a connected
 * channel closes it, reconnects and writes once more. 0 when the last write wrote exactly
 * length bytes, else its errno (EPIPE for a short write), the reconnection's result, or
 * EBADF on an uninitialised channel. count may be null. */
VEXA_API int fd_ipc_write(fd_ipc_t* ipc, const void* buffer, size_t length, int* count);

/* Closes the descriptor, fd -1, state closed; close's result (0 when there was none). */
VEXA_API int fd_ipc_close(fd_ipc_t* ipc);

/* ---- calls that never reconnect ---------------------------------------------------- */

/* One write of exactly length bytes on the present connection. 0, or the errno of the
 * failed write (EPIPE for a short one) after closing the channel; ENOTCONN when it is not
 * connected. */
VEXA_API int fd_ipc_write_once(fd_ipc_t* ipc, const void* buffer, size_t length, int* count);

/* Reads exactly length bytes from the present connection, looping over short reads, waiting
 * at most timeout_ms in all (negative: no limit) and giving up when cancel_fd (-1: none)
 * becomes readable. 0 when all bytes arrived. Otherwise, with the bytes read so far in
 * *count: ECONNRESET at the end of the stream, ETIMEDOUT, or the errno of a failed read,
 * each after closing the channel (what was read cannot be put back); ECANCELED, which
 * closes the channel only when part of the record had arrived; ENOTCONN when it is not
 * connected. count may be null. */
VEXA_API int fd_ipc_read_exact(fd_ipc_t* ipc, void* buffer, size_t length, int timeout_ms, int cancel_fd,
                               int* count);

/* Closes the channel and returns it to uninitialised, so that nothing reconnects it until
 * fd_ipc_init sets it up again. */
VEXA_API void fd_ipc_deinit(fd_ipc_t* ipc);

#ifdef __cplusplus
}
#endif

#endif /* FD_IPC_H */
