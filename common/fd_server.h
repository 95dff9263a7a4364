// fd_server: the single-threaded event loop of the daemon's command and scan loops and of
// the tools. One loop waits in pselect() for readable descriptors (a fixed table of
// slots), timers (one list ordered by expiry) and POSIX signals, which the process's
// handler forwards into the loop through a socket pair. Given the caller's mutex, the
// loop holds it at all times except while it waits, so every callback runs under it.
// A C client compiles it with POSIX (siginfo_t): -D_POSIX_C_SOURCE=200809L under -std=c11.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/select.h>
#include <time.h>

#include "vexa_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fd_server_s fd_server_t;
typedef struct fd_timer_s fd_timer_t;

// Descriptor callback; its result is ignored.
typedef int (*fd_callback_t)(fd_server_t* server, int fd, void* userData);
// Timer callback; non-zero queues the timer again.
typedef int (*fd_timer_callback_t)(fd_server_t* server, fd_timer_t* timer);
// Run after every wait; non-zero makes fd_server() return.
typedef int (*fd_awake_callback_t)(fd_server_t* server);
// Signal handler, run on the loop's thread with the siginfo as the kernel delivered it.
typedef void (*fd_signal_handler_t)(fd_server_t* server, siginfo_t* info, void* serverData);

// A timer lives inside the caller's own record; the callback finds the record from the
// timer's fixed place in it. A timer that is not queued points to itself with both links.
struct fd_timer_s {
    fd_timer_t* next;
    fd_timer_t* prev;
    struct timespec expiry;  // absolute, CLOCK_REALTIME
    fd_timer_callback_t callback;
};

typedef struct fd_slot_s {
    int fd;                  // -1 when free
    fd_callback_t callback;  // null when free: a slot is free when its callback is null
    void* userData;
} fd_slot_t;

// One loop. It never leaves the process, so it keeps the natural layout of the build.
struct fd_server_s {
    const char* name;  // not copied; "fd_server" by default
    int slot_count;    // maxFds + 1: the wake-up pair takes one slot
    fd_slot_t* slots;
    int nfds;            // one more than the highest descriptor ever watched; never lowered
    int wakeup_pair[2];  // [0] read end (non-blocking, in a slot), [1] write end; -1 when absent
    fd_timer_t timers;   // sentinel of the ordered list; its expiry holds the next wait
    fd_set read_set;
    pthread_mutex_t* mutex;
    void* server_data;
    fd_awake_callback_t awake;
    uint32_t module_mask;
    fd_signal_handler_t* signal_handlers;  // SIGRTMAX + 1 entries once a handler is installed
};

// The loop's limits.
enum {
    FD_SERVER_MAX_FD = 1023,      // descriptors 0..1023 can be watched
    FD_SERVER_MAX_TIMERS = 999,   // queued timers per loop; the 1000th stops the process
    FD_SERVER_RECORD_SIZE = 128,  // one signal or wake-up record in the pair
};

VEXA_API int fd_server_init(fd_server_t** out, int maxFds, pthread_mutex_t* mutex);
VEXA_API int fd_server(fd_server_t* server);
VEXA_API int fd_server_close(fd_server_t* server);

VEXA_API int fd_server_add_fd(fd_server_t* server, int fd, fd_callback_t callback, void* userData);
VEXA_API int fd_server_set_userData(fd_server_t* server, int fd, fd_callback_t callback, void* userData);
VEXA_API int fd_server_close_fd(fd_server_t* server, int fd);
// Frees the descriptor's slot and leaves the descriptor open: for a descriptor another
// part of the process owns and may already have closed (a client channel that reconnects).
// 0, or -1 when no slot holds it.
VEXA_API int fd_server_release_fd(fd_server_t* server, int fd);
VEXA_API int fd_server_close_userData(fd_server_t* server, void* userData);
VEXA_API int fd_server_close_callback(fd_server_t* server, fd_callback_t callback);

VEXA_API void fd_server_init_timer(fd_timer_t* timer);
VEXA_API void fd_server_add_timer(fd_server_t* server, fd_timer_t* timer);
VEXA_API void fd_server_remove_timer(fd_server_t* server, fd_timer_t* timer);
VEXA_API void fd_server_kill_all_timers(fd_server_t* server);
// 1 while the timer waits in a loop's list, 0 once it ran, was removed or was only
// initialised. Callers ask this instead of looking at the links.
VEXA_API int fd_server_timer_queued(const fd_timer_t* timer);

VEXA_API long compare_timespec(const struct timespec* a, const struct timespec* b);
VEXA_API void advance_timespec(struct timespec* t, const struct timespec* delta);

VEXA_API int wakeup_server(fd_server_t* server);

VEXA_API void fd_server_set_server_data(fd_server_t* server, void* data);
VEXA_API void* fd_server_get_server_data(fd_server_t* server);
VEXA_API void fd_server_set_awake_callback(fd_server_t* server, fd_awake_callback_t callback);
VEXA_API void fd_server_set_name(fd_server_t* server, const char* name);
VEXA_API const char* fd_server_get_name(fd_server_t* server);
VEXA_API void fd_server_set_moduleMask(fd_server_t* server, uint32_t mask);
VEXA_API int fd_server_set_signal_handler(fd_server_t* server, fd_signal_handler_t handler, int signo);

// The clock every loop of the process reads (CLOCK_REALTIME unless replaced). Tests put
// a fixed clock here to check expiry rules without sleeping; null restores the real one.
typedef void (*fd_server_clock_t)(struct timespec* now);
VEXA_API void fd_server_set_clock(fd_server_clock_t clock);

// Now on that clock: what timer users add their delays to.
VEXA_API void fd_server_get_time(struct timespec* now);

#ifdef __cplusplus
}
#endif
