// fd_listener: a listening Unix-domain stream socket on an fd_server loop. It accepts
// each waiting connection, asks its owner for the record that stands for it, and
// registers the connection with the owner's read callback and that record. The listening
// socket never blocks: a read callback that finds no connection waiting does nothing.
#pragma once

#include <sys/types.h>

#include "fd_server.h"

// Returns the record the connection's read callback gets as its user data (null is
// allowed: a connection the owner has no record for is still registered).
typedef void* (*fd_listener_allocate_t)(int fd, void* userData);
// Gives back a record from the allocate callback whose connection the loop could not take.
typedef void (*fd_listener_release_t)(void* record, void* userData);

// One listener; static storage, one per socket. mode and group apply to the socket file:
// mode 0 leaves it as the umask makes it, group (gid_t)-1 leaves the group unchanged.
typedef struct fd_listener_s {
    const char* path;
    fd_listener_allocate_t allocate;  // null: default_allocate
    fd_callback_t read;               // registered for every accepted connection
    void* userData;                   // passed to allocate and release
    fd_listener_release_t release;    // may be null
    mode_t mode;
    gid_t group;
} fd_listener_t;

enum { FD_LISTENER_BACKLOG = 5 };

// The listener's user data.
void* default_allocate(int fd, void* userData);

// Creates the socket at the listener's path (any old file there is removed), binds,
// listens and registers it on the loop. Returns the listening descriptor, or -1 when the
// listener or its read callback is missing. A socket that cannot be created ends the
// process with status -1; a failing bind or listen is logged and the descriptor returned.
int cmdHand_open(fd_server_t* server, fd_listener_t* listener);

// Read callback of a listening descriptor; userData is its fd_listener_t.
int cmdHand_newConnection(fd_server_t* server, int fd, void* listener);
