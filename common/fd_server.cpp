#include "fd_server.h"

#include "wlan_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

static_assert(sizeof(siginfo_t) == FD_SERVER_RECORD_SIZE, "one signal record is the kernel's siginfo");

#if UINTPTR_MAX == 0xffffffff
// The handset's layout: int and pointers 32 bits.
static_assert(offsetof(fd_timer_t, next) == 0 && offsetof(fd_timer_t, prev) == 4);
static_assert(offsetof(fd_timer_t, expiry) == 8);
static_assert(offsetof(fd_timer_t, callback) == 8 + sizeof(struct timespec));
static_assert(sizeof(fd_slot_t) == 12);
static_assert(offsetof(fd_server_t, name) == 0 && offsetof(fd_server_t, slot_count) == 4);
static_assert(offsetof(fd_server_t, slots) == 8 && offsetof(fd_server_t, nfds) == 12);
static_assert(offsetof(fd_server_t, wakeup_pair) == 16 && offsetof(fd_server_t, timers) == 24);
static_assert(offsetof(fd_server_t, read_set) == 24 + sizeof(fd_timer_t));
static_assert(offsetof(fd_server_t, mutex) == offsetof(fd_server_t, read_set) + 128);
static_assert(offsetof(fd_server_t, server_data) == offsetof(fd_server_t, mutex) + 4);
static_assert(offsetof(fd_server_t, awake) == offsetof(fd_server_t, mutex) + 8);
static_assert(offsetof(fd_server_t, module_mask) == offsetof(fd_server_t, mutex) + 12);
static_assert(offsetof(fd_server_t, signal_handlers) == offsetof(fd_server_t, mutex) + 16);
#endif

namespace {

constexpr long kNsPerSec = 1000000000L;

void real_clock(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

std::atomic<fd_server_clock_t> g_clock{&real_clock};

// The one loop that receives signals, and the write end its handler writes to. The
// handler reads only the descriptor, so closing the loop never leaves it a dangling
// record to follow.
std::mutex g_signal_lock;
fd_server_t* g_signal_server = nullptr;
std::atomic<int> g_signal_fd{-1};

void read_clock(struct timespec* now) { g_clock.load()(now); }

bool debug_on(const fd_server_t* s) { return (__module_mask__ & s->module_mask) != 0; }

void log_errno(int level, int err) { WLAN_LOG(level, "Received errno %d -- %s", err, strerror(err)); }

bool timer_is_self_linked(const fd_timer_t* t) { return t->next == t && t->prev == t; }

// Walks the list once: bounds it, and reports links, callbacks and order that are wrong.
void check_timer_list(fd_server_t* s) {
    fd_timer_t* head = &s->timers;
    int count = 0;
    for (fd_timer_t* t = head->next; t != head && t != nullptr; t = t->next) {
        if (++count >= FD_SERVER_MAX_TIMERS + 1) {
            WLAN_LOG(LOG_CRIT, "%s Too many Timers", s->name);
            exit(255);
        }
        if (t->next == nullptr || t->next->prev != t)
            WLAN_LOG(LOG_ERR, "%s next->next->prev != next", s->name);
        if (t->prev == nullptr || t->prev->next != t)
            WLAN_LOG(LOG_ERR, "%s next->prev->next != next", s->name);
        if (t->callback == nullptr) WLAN_LOG(LOG_ERR, "%s !next->callback", s->name);
        if (t->prev != head && t->prev != nullptr && compare_timespec(&t->expiry, &t->prev->expiry) < 0)
            WLAN_LOG(LOG_ERR, "%s Timers are not in proper order", s->name);
    }
}

// Inserts before the first timer whose expiry is equal or later, so a new timer runs
// before those already queued for the same instant. Returns true when it became first.
bool queue_timer(fd_server_t* s, fd_timer_t* timer) {
    fd_timer_t* head = &s->timers;
    fd_timer_t* at = head->next;
    while (at != head && compare_timespec(&at->expiry, &timer->expiry) < 0) at = at->next;
    timer->next = at;
    timer->prev = at->prev;
    at->prev->next = timer;
    at->prev = timer;
    check_timer_list(s);
    return head->next == timer;
}

// The wait until the first timer, or null to wait without limit.
const struct timespec* compute_wait(fd_server_t* s) {
    fd_timer_t* head = &s->timers;
    if (head->next == head) {
        if (debug_on(s)) WLAN_LOG(LOG_DEBUG, "%s No pending timers, block forever", s->name);
        return nullptr;
    }
    struct timespec now;
    read_clock(&now);
    struct timespec* wait = &head->expiry;
    wait->tv_sec = head->next->expiry.tv_sec - now.tv_sec;
    wait->tv_nsec = head->next->expiry.tv_nsec - now.tv_nsec;
    while (wait->tv_nsec < 0) {
        wait->tv_nsec += kNsPerSec;
        wait->tv_sec -= 1;
    }
    if (wait->tv_sec < 0) {
        wait->tv_sec = 0;
        wait->tv_nsec = 0;
    }
    return wait;
}

// A timer fires only when its expiry is strictly earlier than the pass time. One that is
// re-armed without moving its expiry waits for the next pass.
void run_expired_timers(fd_server_t* s) {
    struct timespec pass;
    read_clock(&pass);
    check_timer_list(s);
    fd_timer_t* head = &s->timers;
    while (head->next != head) {
        fd_timer_t* t = head->next;
        if (compare_timespec(&t->expiry, &pass) >= 0) break;
        fd_server_remove_timer(s, t);
        if (t->callback == nullptr) continue;  // reported by the list check; nothing to run
        if (t->callback(s, t) == 0) continue;
        fd_server_remove_timer(s, t);
        if (compare_timespec(&t->expiry, &pass) < 0) read_clock(&t->expiry);
        queue_timer(s, t);
    }
}

bool read_record(int fd, siginfo_t* info, int* err) {
    auto* p = reinterpret_cast<unsigned char*>(info);
    size_t got = 0;
    while (got < sizeof(*info)) {
        ssize_t n = read(fd, p + got, sizeof(*info) - got);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        *err = n < 0 ? errno : 0;
        return false;
    }
    return true;
}

// Read end of the pair: takes every waiting record; wake-ups carry nothing, signals go
// to their handler on this thread.
int drain_pair(fd_server_t* s, int fd, void*) {
    for (;;) {
        siginfo_t info;
        int err = 0;
        if (!read_record(fd, &info, &err)) {
            if (err != 0 && err != EAGAIN && err != EWOULDBLOCK) log_errno(LOG_ERR, err);
            return 0;
        }
        if (info.si_signo == 0) continue;
        fd_signal_handler_t handler = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_signal_lock);
            if (g_signal_server == s && s->signal_handlers != nullptr && info.si_signo > 0 &&
                info.si_signo <= SIGRTMAX)
                handler = s->signal_handlers[info.si_signo];
        }
        if (handler != nullptr) handler(s, &info, s->server_data);
    }
}

// Async-signal-safe: one write of the record as the kernel delivered it.
void process_signal_handler(int, siginfo_t* info, void*) {
    int saved = errno;
    int fd = g_signal_fd.load();
    if (fd >= 0) {
        ssize_t n = write(fd, info, sizeof(*info));
        (void)n;
    }
    errno = saved;
}

void free_slot(fd_server_t* s, fd_slot_t* slot, bool close_it = true) {
    if (slot->fd >= 0 && slot->fd <= FD_SERVER_MAX_FD) FD_CLR(slot->fd, &s->read_set);
    if (slot->fd >= 0 && close_it) close(slot->fd);
    slot->fd = -1;
    slot->callback = nullptr;
    slot->userData = nullptr;
}

template <typename Match>
int close_first(fd_server_t* s, Match match) {
    for (int i = 0; i < s->slot_count; ++i) {
        fd_slot_t* slot = &s->slots[i];
        if (slot->callback != nullptr && match(*slot)) {
            free_slot(s, slot);
            return 0;
        }
    }
    return -1;
}

}  // namespace

extern "C" {

int fd_server_init(fd_server_t** out, int maxFds, pthread_mutex_t* mutex) {
    if (out == nullptr || maxFds < 0) return EINVAL;
    auto* s = static_cast<fd_server_t*>(calloc(1, sizeof(fd_server_t)));
    if (s == nullptr) return ENOMEM;
    FD_ZERO(&s->read_set);
    s->slots = static_cast<fd_slot_t*>(calloc(size_t(maxFds) + 1, sizeof(fd_slot_t)));
    if (s->slots == nullptr) {
        free(s);
        return ENOMEM;
    }
    s->slot_count = maxFds + 1;
    s->timers.next = s->timers.prev = &s->timers;
    s->mutex = mutex;
    for (int i = 0; i < s->slot_count; ++i) s->slots[i].fd = -1;
    s->name = "fd_server";
    s->wakeup_pair[0] = s->wakeup_pair[1] = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s->wakeup_pair) != 0) {
        log_errno(LOG_ERR, errno);
        s->wakeup_pair[0] = s->wakeup_pair[1] = -1;
    } else {
        // Both ends non-blocking: the drain must never block the loop, and a writer (a
        // signal handler among them) must never block on a full pair; a full pair
        // already holds a wake-up.
        for (int fd : s->wakeup_pair) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fd_server_add_fd(s, s->wakeup_pair[0], &drain_pair, nullptr);
    }
    *out = s;
    return 0;
}

int fd_server(fd_server_t* s) {
    sigset_t no_signals_blocked;
    sigemptyset(&no_signals_blocked);
    for (;;) {
        fd_set ready = s->read_set;
        errno = 0;
        const struct timespec* wait = compute_wait(s);
        if (s->mutex != nullptr) pthread_mutex_unlock(s->mutex);
        int n = pselect(s->nfds, &ready, nullptr, nullptr, wait, &no_signals_blocked);
        int err = errno;
        if (s->mutex != nullptr) pthread_mutex_lock(s->mutex);
        if (s->awake != nullptr && s->awake(s) != 0) return 0;
        if (n < 0) {
            if (debug_on(s)) WLAN_LOG(LOG_NOTICE, "Received errno %d -- %s", err, strerror(err));
            continue;
        }
        for (int i = 0; i < s->slot_count; ++i) {
            fd_slot_t* slot = &s->slots[i];
            if (slot->fd < 0 || slot->fd > FD_SERVER_MAX_FD || !FD_ISSET(slot->fd, &ready)) continue;
            run_expired_timers(s);
            // A timer callback may have closed this slot or given it to another descriptor.
            if (slot->callback == nullptr || slot->fd < 0 || !FD_ISSET(slot->fd, &ready)) continue;
            slot->callback(s, slot->fd, slot->userData);
        }
        run_expired_timers(s);
    }
}

int fd_server_close(fd_server_t* s) {
    if (s == nullptr) return -1;
    {
        std::lock_guard<std::mutex> guard(g_signal_lock);
        if (g_signal_server == s) {
            g_signal_fd.store(-1);
            g_signal_server = nullptr;
        }
    }
    for (int i = 0; i < s->slot_count; ++i)
        if (s->slots[i].callback != nullptr) free_slot(s, &s->slots[i]);
    // The write end is in no slot; without this every closed loop would leak it.
    if (s->wakeup_pair[1] >= 0) close(s->wakeup_pair[1]);
    free(s->signal_handlers);
    free(s->slots);
    free(s);
    return -1;
}

int fd_server_add_fd(fd_server_t* s, int fd, fd_callback_t callback, void* userData) {
    if (fd < 0 || fd > FD_SERVER_MAX_FD) {
        // select() cannot watch it; taking a slot for it would only hide the failure.
        WLAN_LOG(LOG_ERR, "%s fd is too big %d", s->name, fd);
        return -1;
    }
    if (callback == nullptr) return -1;  // a slot without a callback counts as free
    for (int i = 0; i < s->slot_count; ++i) {
        fd_slot_t* slot = &s->slots[i];
        if (slot->callback != nullptr) continue;
        slot->callback = callback;
        slot->fd = fd;
        slot->userData = userData;
        FD_SET(fd, &s->read_set);
        if (fd + 1 > s->nfds) s->nfds = fd + 1;
        wakeup_server(s);
        return 0;
    }
    return -1;
}

int fd_server_set_userData(fd_server_t* s, int fd, fd_callback_t callback, void* userData) {
    for (int i = 0; i < s->slot_count; ++i) {
        fd_slot_t* slot = &s->slots[i];
        if (slot->callback != nullptr && slot->fd == fd && slot->callback == callback)
            slot->userData = userData;
    }
    return 0;
}

int fd_server_close_fd(fd_server_t* s, int fd) {
    if (close_first(s, [fd](const fd_slot_t& slot) { return slot.fd == fd; }) == 0) return 0;
    WLAN_LOG(LOG_ERR, "%s Attempt to close fd %d, but its not open", s->name, fd);
    return -1;
}

int fd_server_release_fd(fd_server_t* s, int fd) {
    for (int i = 0; i < s->slot_count; ++i) {
        fd_slot_t* slot = &s->slots[i];
        if (slot->callback != nullptr && slot->fd == fd) {
            free_slot(s, slot, false);
            return 0;
        }
    }
    return -1;
}

int fd_server_close_userData(fd_server_t* s, void* userData) {
    return close_first(s, [userData](const fd_slot_t& slot) { return slot.userData == userData; });
}

int fd_server_close_callback(fd_server_t* s, fd_callback_t callback) {
    return close_first(s, [callback](const fd_slot_t& slot) { return slot.callback == callback; });
}

void fd_server_init_timer(fd_timer_t* timer) {
    memset(timer, 0, sizeof(*timer));
    timer->next = timer->prev = timer;
}

void fd_server_add_timer(fd_server_t* s, fd_timer_t* timer) {
    if (!timer_is_self_linked(timer)) {
        WLAN_LOG(LOG_CRIT, "Timer not properly initialized for server %s", s->name);
        exit(1);
    }
    if (queue_timer(s, timer)) wakeup_server(s);
}

int fd_server_timer_queued(const fd_timer_t* timer) {
    return timer->next != nullptr && timer->prev != nullptr &&
           !(timer->next == timer && timer->prev == timer);
}

void fd_server_remove_timer(fd_server_t* s, fd_timer_t* timer) {
    // A never-initialised (zeroed) timer has no links to follow: the same fault as broken ones.
    if (timer->next == nullptr || timer->prev == nullptr || timer->next->prev != timer ||
        timer->prev->next != timer) {
        WLAN_LOG(LOG_CRIT, "Timer not queued correctly for server %s", s->name);
        exit(1);
    }
    if (timer_is_self_linked(timer)) return;
    timer->next->prev = timer->prev;
    timer->prev->next = timer->next;
    timer->next = timer->prev = timer;
    check_timer_list(s);
}

void fd_server_kill_all_timers(fd_server_t* s) {
    while (s->timers.next != &s->timers) fd_server_remove_timer(s, s->timers.next);
}

long compare_timespec(const struct timespec* a, const struct timespec* b) {
    long d = long(a->tv_sec - b->tv_sec);
    return d != 0 ? d : long(a->tv_nsec - b->tv_nsec);
}

void advance_timespec(struct timespec* t, const struct timespec* delta) {
    t->tv_sec += delta->tv_sec;
    t->tv_nsec += delta->tv_nsec;
    while (t->tv_nsec > kNsPerSec - 1) {
        t->tv_nsec -= kNsPerSec;
        t->tv_sec += 1;
    }
}

int wakeup_server(fd_server_t* s) {
    static const unsigned char zeros[FD_SERVER_RECORD_SIZE] = {};
    if (s->wakeup_pair[1] < 0) return -1;
    return int(write(s->wakeup_pair[1], zeros, sizeof(zeros)));
}

void fd_server_set_server_data(fd_server_t* s, void* data) { s->server_data = data; }
void* fd_server_get_server_data(fd_server_t* s) { return s->server_data; }
void fd_server_set_awake_callback(fd_server_t* s, fd_awake_callback_t callback) { s->awake = callback; }
void fd_server_set_name(fd_server_t* s, const char* name) { s->name = name; }
const char* fd_server_get_name(fd_server_t* s) { return s->name; }
void fd_server_set_moduleMask(fd_server_t* s, uint32_t mask) { s->module_mask = mask; }

int fd_server_set_signal_handler(fd_server_t* s, fd_signal_handler_t handler, int signo) {
    if (signo < 1 || signo > SIGRTMAX) return -1;
    {
        std::lock_guard<std::mutex> guard(g_signal_lock);
        if (g_signal_server == nullptr) {
            auto* table =
                static_cast<fd_signal_handler_t*>(calloc(size_t(SIGRTMAX) + 1, sizeof(fd_signal_handler_t)));
            if (table == nullptr) return -1;
            free(s->signal_handlers);
            s->signal_handlers = table;
            g_signal_server = s;
            g_signal_fd.store(s->wakeup_pair[1]);
        } else if (g_signal_server != s) {
            return -1;
        }
        s->signal_handlers[signo] = handler;
    }
    // Taken only while the loop waits: pselect() opens the mask.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = &process_signal_handler;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    return 0;
}

void fd_server_set_clock(fd_server_clock_t clock) { g_clock.store(clock != nullptr ? clock : &real_clock); }

void fd_server_get_time(struct timespec* now) { read_clock(now); }

}  // extern "C"
