#include "fd_server.h"

#include "wlan_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a clock that moves only when the test moves it --------------------------------

struct timespec g_now = {1000, 500};
void fixed_clock(struct timespec* now) { *now = g_now; }

struct FixedClock {
    FixedClock() {
        g_now = {1000, 500};
        fd_server_set_clock(&fixed_clock);
    }
    ~FixedClock() { fd_server_set_clock(nullptr); }
};

struct timespec at(long ns_from_now) {
    struct timespec t = g_now;
    t.tv_nsec += ns_from_now;
    while (t.tv_nsec < 0) t.tv_nsec += 1000000000L, t.tv_sec -= 1;
    while (t.tv_nsec >= 1000000000L) t.tv_nsec -= 1000000000L, t.tv_sec += 1;
    return t;
}

struct Loop {
    fd_server_t* s = nullptr;
    explicit Loop(int maxFds = 4, pthread_mutex_t* m = nullptr) {
        EXPECT_EQ(fd_server_init(&s, maxFds, m), 0);
    }
    ~Loop() { fd_server_close(s); }
};

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

// ---- timer order, expiry and re-arming ---------------------------------------------

enum class Then { Done, RearmUnmoved, RearmPlus2ns, RemoveSelf };

// A user record with its timer at the start, as the loop's users embed it.
struct Probe {
    fd_timer_t timer;
    const char* name;
    Then then;
    std::string* trace;
    int* pass;
};

int probe_fired(fd_server_t* s, fd_timer_t* t) {
    auto* p = reinterpret_cast<Probe*>(t);
    *p->trace += std::to_string(*p->pass) + ":" + p->name + " ";
    // While its callback runs a timer is not queued.
    EXPECT_TRUE(t->next == t && t->prev == t) << p->name;
    switch (p->then) {
        case Then::Done:
            return 0;
        case Then::RearmUnmoved:
            return 1;
        case Then::RearmPlus2ns: {
            const struct timespec two = {0, 2};
            advance_timespec(&t->expiry, &two);
            return 1;
        }
        case Then::RemoveSelf:
            fd_server_remove_timer(s, t);
            return 0;
    }
    return 0;
}

struct TimerSpec {
    const char* name;
    long expiry_ns;  // from the clock at the first pass
    Then then;
};

struct PassRun {
    int pass = 0;
    int passes = 0;
    long step_ns = 0;  // the clock moves this much before every pass after the first
};
PassRun g_run;

int count_passes(fd_server_t*) {
    if (++g_run.pass > g_run.passes) return 1;
    if (g_run.pass > 1) g_now = at(g_run.step_ns);
    return 0;
}

int ignore_fd(fd_server_t*, int, void*) { return 0; }

struct TimerCase {
    const char* what;
    std::vector<TimerSpec> timers;  // added in this order
    int passes;
    long step_ns;
    const char* want;  // "pass:name " for every run, in order
};

TEST(FdServerTimers, OrderExpiryAndRearming) {
    const TimerCase cases[] = {
        {"sorted by expiry whatever the adding order",
         {{"c", -1, Then::Done}, {"a", -3, Then::Done}, {"b", -2, Then::Done}},
         1,
         0,
         "1:a 1:b 1:c "},
        {"equal expiry: the one added later fires first",
         {{"first", -5, Then::Done}, {"second", -5, Then::Done}},
         1,
         0,
         "1:second 1:first "},
        {"expiry equal to the pass time does not fire",
         {{"now", 0, Then::Done}, {"past", -1, Then::Done}},
         2,
         0,
         "1:past "},
        {"re-armed unmoved: once per pass, never twice in one",
         {{"again", -1, Then::RearmUnmoved}},
         3,
         1,
         "1:again 2:again 3:again "},
        {"periodic: the callback moves its own expiry",
         {{"tick", -1, Then::RearmPlus2ns}},
         4,
         1,
         "1:tick 3:tick "},
        {"removing itself and returning 0 leaves it out", {{"gone", -1, Then::RemoveSelf}}, 3, 1, "1:gone "},
        {"a future timer waits for the clock", {{"later", 2, Then::Done}}, 4, 1, "4:later "},
    };
    for (const auto& c : cases) {
        FixedClock clock;
        Loop loop;
        // A descriptor that stays readable keeps every pass from waiting on the real clock.
        Pipe always;
        ASSERT_EQ(write(always.fd[1], "x", 1), 1);
        ASSERT_EQ(fd_server_add_fd(loop.s, always.fd[0], &ignore_fd, nullptr), 0);
        always.fd[0] = -1;  // the loop owns it now

        std::string trace;
        g_run = {0, c.passes, c.step_ns};
        std::vector<Probe> probes(c.timers.size());
        for (size_t i = 0; i < c.timers.size(); ++i) {
            Probe& p = probes[i];
            fd_server_init_timer(&p.timer);
            p.name = c.timers[i].name;
            p.then = c.timers[i].then;
            p.trace = &trace;
            p.pass = &g_run.pass;
            p.timer.expiry = at(c.timers[i].expiry_ns);
            p.timer.callback = &probe_fired;
            fd_server_add_timer(loop.s, &p.timer);
        }
        fd_server_set_awake_callback(loop.s, &count_passes);
        EXPECT_EQ(fd_server(loop.s), 0) << c.what;
        EXPECT_EQ(trace, c.want) << c.what;
        fd_server_kill_all_timers(loop.s);
        for (auto& p : probes) EXPECT_TRUE(p.timer.next == &p.timer && p.timer.prev == &p.timer) << c.what;
    }
}

TEST(FdServerTimers, RemovingTwiceOrUnqueuedChangesNothing) {
    Loop loop;
    fd_timer_t a, b;
    fd_server_init_timer(&a);
    fd_server_init_timer(&b);
    fd_server_remove_timer(loop.s, &a);  // only initialised
    a.expiry = {5, 0};
    a.callback = &probe_fired;
    b = a;
    b.next = b.prev = &b;
    fd_server_add_timer(loop.s, &a);
    fd_server_add_timer(loop.s, &b);
    fd_server_remove_timer(loop.s, &a);
    fd_server_remove_timer(loop.s, &a);
    EXPECT_TRUE(a.next == &a && a.prev == &a);
    EXPECT_EQ(loop.s->timers.next, &b);
    EXPECT_EQ(loop.s->timers.prev, &b);
    fd_server_kill_all_timers(loop.s);
    EXPECT_EQ(loop.s->timers.next, &loop.s->timers);
}

TEST(FdServerTimers, TimespecArithmetic) {
    struct Case {
        struct timespec a, b;
        long compare;            // sign is what matters
        struct timespec a_plus;  // advance_timespec(a, b)
    };
    const Case cases[] = {
        {{1, 5}, {1, 3}, 2, {2, 8}},         {{2, 0}, {1, 999999999}, 1, {3, 999999999}},
        {{1, 999999999}, {0, 2}, 1, {2, 1}}, {{0, 0}, {0, 1999999999}, -1999999999, {1, 999999999}},
        {{3, 7}, {3, 7}, 0, {6, 14}},
    };
    for (const auto& c : cases) {
        long got = compare_timespec(&c.a, &c.b);
        EXPECT_EQ((got > 0) - (got < 0), (c.compare > 0) - (c.compare < 0))
            << c.a.tv_sec << "." << c.a.tv_nsec;
        struct timespec t = c.a;
        advance_timespec(&t, &c.b);
        EXPECT_EQ(t.tv_sec, c.a_plus.tv_sec);
        EXPECT_EQ(t.tv_nsec, c.a_plus.tv_nsec);
    }
}

// ---- misuse stops the process ------------------------------------------------------

void log_to_stderr() {
    setenv("WLAN_LOG_STDERR", "1", 1);
    wlan_openlog("fdtest", 0, LOG_USER);
}

int noop_timer(fd_server_t*, fd_timer_t*) { return 0; }

void add_queued_timer() {
    log_to_stderr();
    fd_server_t* s;
    fd_server_init(&s, 1, nullptr);
    fd_server_set_name(s, "TEST LOOP");
    static fd_timer_t t;
    fd_server_init_timer(&t);
    t.callback = &noop_timer;
    fd_server_add_timer(s, &t);
    fd_server_add_timer(s, &t);
}

void add_uninitialised_timer() {
    log_to_stderr();
    fd_server_t* s;
    fd_server_init(&s, 1, nullptr);
    fd_server_set_name(s, "TEST LOOP");
    static fd_timer_t t;  // zeroed, never linked to itself
    t.callback = &noop_timer;
    fd_server_add_timer(s, &t);
}

void remove_broken_timer() {
    log_to_stderr();
    fd_server_t* s;
    fd_server_init(&s, 1, nullptr);
    fd_server_set_name(s, "TEST LOOP");
    static fd_timer_t t, stranger;
    fd_server_init_timer(&t);
    fd_server_init_timer(&stranger);
    t.next = &stranger;  // stranger does not point back
    fd_server_remove_timer(s, &t);
}

void queue_1000_timers() {
    log_to_stderr();
    fd_server_t* s;
    fd_server_init(&s, 1, nullptr);
    fd_server_set_name(s, "TEST LOOP");
    static fd_timer_t t[1000];
    for (int i = 0; i < 1000; ++i) {
        fd_server_init_timer(&t[i]);
        t[i].callback = &noop_timer;
        t[i].expiry = {i, 0};
        fd_server_add_timer(s, &t[i]);
        if (i == 998) fprintf(stderr, "999 queued\n");
    }
}

TEST(FdServerDeath, MisuseEndsTheProcess) {
    struct Case {
        const char* what;
        void (*run)();
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"adding a queued timer", &add_queued_timer, 1,
         "Timer not properly initialized for server TEST LOOP"},
        {"adding a timer never initialised", &add_uninitialised_timer, 1,
         "Timer not properly initialized for server TEST LOOP"},
        {"removing a timer with broken links", &remove_broken_timer, 1,
         "Timer not queued correctly for server TEST LOOP"},
        {"queueing the 1000th timer", &queue_1000_timers, 255, "999 queued\n.*TEST LOOP Too many Timers"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(c.status), c.line) << c.what;
    }
}

// ---- descriptor slots --------------------------------------------------------------

TEST(FdServerSlots, LimitAndOutOfRangeDescriptors) {
    struct Case {
        int maxFds;
    };
    for (const Case c : {Case{1}, Case{30}}) {
        Loop loop(c.maxFds);
        Pipe p;
        // Out of range is refused without taking a slot.
        EXPECT_EQ(fd_server_add_fd(loop.s, 1024, &ignore_fd, nullptr), -1);
        EXPECT_EQ(fd_server_add_fd(loop.s, -1, &ignore_fd, nullptr), -1);
        const int nfds_before = loop.s->nfds;
        for (int i = 0; i < c.maxFds; ++i)
            EXPECT_EQ(fd_server_add_fd(loop.s, dup(p.fd[0]), &ignore_fd, nullptr), 0);
        int extra = dup(p.fd[0]);
        EXPECT_EQ(fd_server_add_fd(loop.s, extra, &ignore_fd, nullptr), -1) << "maxFds " << c.maxFds;
        close(extra);
        EXPECT_GE(loop.s->nfds, nfds_before);
        EXPECT_LE(loop.s->nfds, 1024);
    }
}

int other_fd(fd_server_t*, int, void*) { return 0; }

TEST(FdServerSlots, CloseFunctionsCloseTheFirstMatchingSlot) {
    Loop loop(4);
    Pipe p;
    const int a = dup(p.fd[0]), b = dup(p.fd[0]), c = dup(p.fd[0]);
    int tag_b = 0;
    ASSERT_EQ(fd_server_add_fd(loop.s, a, &ignore_fd, nullptr), 0);
    ASSERT_EQ(fd_server_add_fd(loop.s, b, &ignore_fd, nullptr), 0);
    ASSERT_EQ(fd_server_add_fd(loop.s, c, &other_fd, nullptr), 0);
    EXPECT_EQ(fd_server_set_userData(loop.s, b, &ignore_fd, &tag_b), 0);

    struct Case {
        const char* what;
        std::function<int()> close_it;
        int closed_fd;  // -1: nothing matches, nothing is closed
    };
    const Case cases[] = {
        {"by descriptor", [&] { return fd_server_close_fd(loop.s, a); }, a},
        {"by descriptor again", [&] { return fd_server_close_fd(loop.s, a); }, -1},
        {"by user data", [&] { return fd_server_close_userData(loop.s, &tag_b); }, b},
        {"by user data again", [&] { return fd_server_close_userData(loop.s, &tag_b); }, -1},
        {"by callback", [&] { return fd_server_close_callback(loop.s, &other_fd); }, c},
        {"by callback again", [&] { return fd_server_close_callback(loop.s, &other_fd); }, -1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.close_it(), k.closed_fd >= 0 ? 0 : -1) << k.what;
        if (k.closed_fd >= 0) {
            EXPECT_EQ(fcntl(k.closed_fd, F_GETFD), -1) << k.what;
        }
    }
    // Only the pair's read end is left.
    int used = 0;
    for (int i = 0; i < loop.s->slot_count; ++i) used += loop.s->slots[i].callback != nullptr;
    EXPECT_EQ(used, 1);
}

// A released slot is free again and its descriptor stays open for its owner.
TEST(FdServerSlots, ReleaseFreesTheSlotAndLeavesTheDescriptorOpen) {
    Loop loop(1);
    Pipe p;
    const int a = dup(p.fd[0]);
    ASSERT_EQ(fd_server_add_fd(loop.s, a, &ignore_fd, nullptr), 0);
    EXPECT_EQ(fd_server_add_fd(loop.s, p.fd[0], &ignore_fd, nullptr), -1) << "the one slot is taken";
    EXPECT_EQ(fd_server_release_fd(loop.s, a), 0);
    EXPECT_NE(fcntl(a, F_GETFD), -1) << "still open";
    EXPECT_EQ(fd_server_release_fd(loop.s, a), -1) << "no slot holds it any more";
    EXPECT_EQ(fd_server_add_fd(loop.s, a, &ignore_fd, nullptr), 0) << "the slot is free again";
}

// ---- the awake callback, the mutex and other threads -------------------------------

int g_fd_calls = 0;
int count_fd(fd_server_t*, int fd, void*) { return ++g_fd_calls; }
int stop_at_once(fd_server_t*) { return 1; }

TEST(FdServerLoop, AwakeCallbackEndsThePassBeforeAnyCallback) {
    FixedClock clock;
    Loop loop;
    Pipe p;
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    ASSERT_EQ(fd_server_add_fd(loop.s, dup(p.fd[0]), &count_fd, nullptr), 0);
    std::string trace;
    int pass = 7;
    Probe due{{}, "due", Then::Done, &trace, &pass};
    fd_server_init_timer(&due.timer);
    due.timer.expiry = at(-10);
    due.timer.callback = &probe_fired;
    fd_server_add_timer(loop.s, &due.timer);
    g_fd_calls = 0;
    fd_server_set_awake_callback(loop.s, &stop_at_once);
    EXPECT_EQ(fd_server(loop.s), 0);
    EXPECT_EQ(g_fd_calls, 0);
    EXPECT_EQ(trace, "");
    fd_server_remove_timer(loop.s, &due.timer);
}

// Every callback checks that its thread holds the loop's (error-checking) mutex.
struct Held {
    pthread_mutex_t* m;
    std::atomic<int> fd_ok{0}, timer_ok{0}, awake_ok{0}, wrong{0};
    std::atomic<bool> stop{false};
    fd_timer_t timer;
};
Held* g_held;

bool held_by_me() { return pthread_mutex_lock(g_held->m) == EDEADLK; }
int held_fd(fd_server_t*, int fd, void*) {
    char c;
    (void)!read(fd, &c, 1);
    (held_by_me() ? g_held->fd_ok : g_held->wrong)++;
    return 0;
}
int held_timer(fd_server_t*, fd_timer_t*) {
    (held_by_me() ? g_held->timer_ok : g_held->wrong)++;
    g_held->stop = true;
    return 0;
}
int held_awake(fd_server_t*) {
    (held_by_me() ? g_held->awake_ok : g_held->wrong)++;
    return g_held->stop ? 1 : 0;
}

TEST(FdServerLoop, CallerMutexHeldInCallbacksAndFreeWhileWaiting) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    Held held;
    held.m = &m;
    g_held = &held;
    Loop loop(4, &m);
    Pipe p;
    ASSERT_EQ(fd_server_add_fd(loop.s, dup(p.fd[0]), &held_fd, nullptr), 0);
    fd_server_set_awake_callback(loop.s, &held_awake);

    std::thread runner([&] {
        pthread_mutex_lock(&m);  // the loop's thread holds the mutex outside its wait
        fd_server(loop.s);
        pthread_mutex_unlock(&m);
    });
    // While the loop waits, another thread can take the mutex and change the loop; the
    // descriptor first, then a due timer, which wakes the loop as its first timer.
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    while (held.fd_ok == 0 && held.wrong == 0) std::this_thread::yield();
    pthread_mutex_lock(&m);
    fd_server_init_timer(&held.timer);
    fd_server_get_time(&held.timer.expiry);
    held.timer.expiry.tv_sec -= 1;
    held.timer.callback = &held_timer;
    fd_server_add_timer(loop.s, &held.timer);
    pthread_mutex_unlock(&m);
    // The awake callback looks again only after the next wait. Like every request to a
    // loop, the wake-up is made under the mutex, so it never falls inside a pass.
    while (held.timer_ok == 0 && held.wrong == 0) std::this_thread::yield();
    pthread_mutex_lock(&m);
    wakeup_server(loop.s);
    pthread_mutex_unlock(&m);
    runner.join();
    EXPECT_EQ(held.wrong, 0);
    EXPECT_GE(held.fd_ok, 1);
    EXPECT_EQ(held.timer_ok, 1);
    EXPECT_GE(held.awake_ok, 2);
    pthread_mutex_destroy(&m);
}

std::atomic<int> g_woken{0};
int end_on_wakeup(fd_server_t*) { return ++g_woken; }

TEST(FdServerLoop, WakeupServerRunsTheAwakeCallback) {
    Loop loop;
    g_woken = 0;
    char drain[FD_SERVER_RECORD_SIZE * 4];
    while (read(loop.s->wakeup_pair[0], drain, sizeof(drain)) > 0) {
    }  // the wake-up that registering the pair wrote
    fd_server_set_awake_callback(loop.s, &end_on_wakeup);
    std::thread runner([&] { EXPECT_EQ(fd_server(loop.s), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // most often already waiting
    EXPECT_EQ(g_woken, 0);
    EXPECT_EQ(wakeup_server(loop.s), FD_SERVER_RECORD_SIZE);
    runner.join();
    EXPECT_EQ(g_woken, 1);
}

// ---- signals -----------------------------------------------------------------------

struct SignalSeen {
    std::atomic<bool> seen{false};
    pthread_t thread;
    siginfo_t info;
    void* data;
    bool mutex_held;
};
SignalSeen g_sig;
pthread_mutex_t* g_sig_mutex;

void on_usr1(fd_server_t*, siginfo_t* info, void* data) {
    g_sig.thread = pthread_self();
    g_sig.info = *info;
    g_sig.data = data;
    g_sig.mutex_held = pthread_mutex_lock(g_sig_mutex) == EDEADLK;
    g_sig.seen = true;
}
int end_after_signal(fd_server_t*) { return g_sig.seen ? 1 : 0; }

TEST(FdServerSignals, DeliveredOnTheLoopThreadAndOnlyOneLoopTakesThem) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    g_sig_mutex = &m;
    int server_data = 0;
    fd_server_t* s = nullptr;
    std::atomic<bool> ready{false};
    pthread_t loop_thread;
    std::thread runner([&] {
        loop_thread = pthread_self();
        pthread_mutex_lock(&m);
        EXPECT_EQ(fd_server_init(&s, 2, &m), 0);
        fd_server_set_server_data(s, &server_data);
        fd_server_set_awake_callback(s, &end_after_signal);
        EXPECT_EQ(fd_server_set_signal_handler(s, &on_usr1, SIGUSR1), 0);
        ready = true;
        fd_server(s);
        pthread_mutex_unlock(&m);
    });
    while (!ready) std::this_thread::yield();
    {
        Loop second;
        EXPECT_EQ(fd_server_set_signal_handler(second.s, &on_usr1, SIGUSR2), -1);
    }
    union sigval value;
    value.sival_int = 4242;
    ASSERT_EQ(sigqueue(getpid(), SIGUSR1, value), 0);
    while (!g_sig.seen) std::this_thread::yield();
    pthread_mutex_lock(&m);
    wakeup_server(s);  // the awake callback looks again only after the next wait
    pthread_mutex_unlock(&m);
    runner.join();
    ASSERT_TRUE(g_sig.seen);
    EXPECT_TRUE(pthread_equal(g_sig.thread, loop_thread));
    EXPECT_TRUE(g_sig.mutex_held);
    EXPECT_EQ(g_sig.data, &server_data);
    EXPECT_EQ(g_sig.info.si_signo, SIGUSR1);
    EXPECT_EQ(g_sig.info.si_code, SI_QUEUE);
    EXPECT_EQ(g_sig.info.si_pid, getpid());
    EXPECT_EQ(g_sig.info.si_value.sival_int, 4242);
    fd_server_close(s);
    // With the receiving loop gone, another loop may take signals.
    Loop next;
    EXPECT_EQ(fd_server_set_signal_handler(next.s, &on_usr1, SIGUSR1), 0);
    signal(SIGUSR1, SIG_IGN);
    pthread_mutex_destroy(&m);
}

}  // namespace
