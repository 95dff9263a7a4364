// A platform table for the lock tests: every call is counted, and a call given a result
// returns it instead of reaching the platform. The real-time clock can be fixed.
#pragma once

#include <cstring>
#include <pthread.h>
#include <time.h>

#include "dcf/dcfPosixLocks.h"

namespace fake_posix {

// The values index g_result and g_calls; kOps stays last because it gives the size of both arrays.
enum Op {
    MutexInit,
    MutexDestroy,
    MutexLock,
    MutexUnlock,
    CondAttrInit,
    CondAttrDestroy,
    CondInit,
    CondDestroy,
    CondWait,
    CondTimedWait,
    CondSignal,
    ClockGetTime,
    kOps
};

// Zero means that no result is set, so the call goes on to the platform; a success cannot be
// forced this way.
inline int g_result[kOps];
inline int g_calls[kOps];
inline bool g_fixed_clock = false;
inline struct timespec g_now;

// Counts the call; a set result stands in for the platform's.
#define FAKE_POSIX_CALL(op, real)                   \
    do {                                            \
        ++g_calls[op];                              \
        if (g_result[op] != 0) return g_result[op]; \
        return real;                                \
    } while (0)

// The macro returns from the function around it and evaluates the platform call only when no
// result is set. A forced failure thus leaves the mutex or condition variable untouched.
inline int mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a) {
    FAKE_POSIX_CALL(MutexInit, pthread_mutex_init(m, a));
}
inline int mutex_destroy(pthread_mutex_t* m) { FAKE_POSIX_CALL(MutexDestroy, pthread_mutex_destroy(m)); }
inline int mutex_lock(pthread_mutex_t* m) { FAKE_POSIX_CALL(MutexLock, pthread_mutex_lock(m)); }
inline int mutex_unlock(pthread_mutex_t* m) { FAKE_POSIX_CALL(MutexUnlock, pthread_mutex_unlock(m)); }
inline int condattr_init(pthread_condattr_t* a) { FAKE_POSIX_CALL(CondAttrInit, pthread_condattr_init(a)); }
inline int condattr_destroy(pthread_condattr_t* a) {
    FAKE_POSIX_CALL(CondAttrDestroy, pthread_condattr_destroy(a));
}
inline int cond_init(pthread_cond_t* c, const pthread_condattr_t* a) {
    FAKE_POSIX_CALL(CondInit, pthread_cond_init(c, a));
}
inline int cond_destroy(pthread_cond_t* c) { FAKE_POSIX_CALL(CondDestroy, pthread_cond_destroy(c)); }
inline int cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    FAKE_POSIX_CALL(CondWait, pthread_cond_wait(c, m));
}
// With a forced result this returns at once and the caller still holds m, as it does after a real
// wait.
inline int cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    FAKE_POSIX_CALL(CondTimedWait, pthread_cond_timedwait(c, m, t));
}
inline int cond_signal(pthread_cond_t* c) { FAKE_POSIX_CALL(CondSignal, pthread_cond_signal(c)); }
// Written out because of the fixed clock: a forced result comes first, then g_now, then the
// platform.
inline int clock_get(clockid_t id, struct timespec* ts) {
    ++g_calls[ClockGetTime];
    if (g_result[ClockGetTime] != 0) return g_result[ClockGetTime];
    if (!g_fixed_clock) return clock_gettime(id, ts);
    *ts = g_now;
    return 0;
}

#undef FAKE_POSIX_CALL

// The entries are positional and must follow the field order of dcfPosixCalls. Several share one
// signature, so the compiler would accept them swapped.
inline const dcfPosixCalls kCalls = {
    mutex_init, mutex_destroy, mutex_lock, mutex_unlock,   condattr_init, condattr_destroy,
    cond_init,  cond_destroy,  cond_wait,  cond_timedwait, cond_signal,   clock_get,
};

// Installs the fake for one scope, with clean counters, and puts the platform back.
class Scope {
  public:
    Scope() {
        memset(g_result, 0, sizeof(g_result));
        memset(g_calls, 0, sizeof(g_calls));
        g_fixed_clock = false;
        dcfPosixSetCalls(&kCalls);
    }
    // Objects declared before the Scope are destroyed after it, so their destructors reach the
    // platform again.
    ~Scope() { dcfPosixSetCalls(nullptr); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The result applies to all later calls of op until Heal or the next Scope, not just to one.
    void Fail(Op op, int result) { g_result[op] = result; }
    void Heal(Op op) { g_result[op] = 0; }
    int Calls(Op op) const { return g_calls[op]; }
    // Clears the counts only; results already set stay in force.
    void ResetCalls() { memset(g_calls, 0, sizeof(g_calls)); }
    void FixClock(time_t sec, long nsec) {
        g_fixed_clock = true;
        g_now.tv_sec = sec;
        g_now.tv_nsec = nsec;
    }
};

}  // namespace fake_posix
