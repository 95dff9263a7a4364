#include "dcf/dcfPosixLocks.h"

#include <cerrno>
#include <type_traits>

#include "dcf/dcfException.h"
#include "dcf/os.h"

namespace {

const dcfPosixCalls kRealPlatform = {
    pthread_mutex_init,    pthread_mutex_destroy,    pthread_mutex_lock,  pthread_mutex_unlock,
    pthread_condattr_init, pthread_condattr_destroy, pthread_cond_init,   pthread_cond_destroy,
    pthread_cond_wait,     pthread_cond_timedwait,   pthread_cond_signal, clock_gettime,
};

const dcfPosixCalls* g_calls = &kRealPlatform;

// One row of a wrapper's result table: the platform result, the exception it becomes
// and that exception's message. The last row of every table (result kAnyOther) takes
// every other non-zero result.
using Raise = void (*)(const char* message, int line, const char* file);
struct ResultRow {
    int result;
    Raise raise;
    const char* message;
};
constexpr int kAnyOther = -1;

template <class E>
void ThrowAs(const char* message, int line, const char* file) {
    E e(message);
    e.Throw(line, file);
}

// "Reported, not thrown": printed as handled, then dropped.
template <class E>
void ReportAs(const char* message, int line, const char* file) {
    dcfReportException<E>(message, line, file);
}

template <size_t N>
const ResultRow* Lookup(const ResultRow (&rows)[N], int result) {
    if (result == 0) return nullptr;
    for (const ResultRow& row : rows)
        if (row.result == result || row.result == kAnyOther) return &row;
    return nullptr;
}

// Raises the row for a non-zero result at the wrapper's own position; on success does
// nothing. unlock, when given, is released first (result ignored), as the waits must not
// leave the caller holding a mutex when they fail.
template <size_t N>
void Check(const ResultRow (&rows)[N], int result, int line, pthread_mutex_t* unlock = nullptr) {
    const ResultRow* row = Lookup(rows, result);
    if (row == nullptr) return;
    if (unlock != nullptr) (void)g_calls->mutex_unlock(unlock);
    row->raise(row->message, line, DCF_FILE);
}

const ResultRow kMutexCreate[] = {
    {EFAULT, ThrowAs<dcfTargetDoesNotExistException>,
     "trying to pthread_mutex_init something that is not a mutex"},
    {EINVAL, ThrowAs<dcfRangeException>, "invalid mutex attributes in pthread_mutex_init"},
    {ENOSYS, ThrowAs<dcfUnsupportedPlatformException>,
     "POSIX pthread_mutex_init() is not supported on this platform."},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "unknown result code from POSIX pthread_mutex_init()"},
};
const ResultRow kMutexDestroy[] = {
    {EINVAL, ReportAs<dcfTargetDoesNotExistException>, "tried to destroy non-existent mutex"},
    {kAnyOther, ReportAs<dcfUnsupportedPlatformException>, "unknown result code from pthread_mutex_destroy"},
};
const ResultRow kMutexLock[] = {
    {EAGAIN, ThrowAs<dcfSequenceException>, "deadlock (mutex already held) detected on pthread_mutex_lock"},
    {EDEADLK, ThrowAs<dcfSequenceException>, "deadlock (mutex already held) detected on pthread_mutex_lock"},
    {EFAULT, ThrowAs<dcfTargetUninitializedException>, "attempted to lock an invalid mutex"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "unknown result code from POSIX pthread_mutex_lock()"},
};
const ResultRow kMutexUnlock[] = {
    {EPERM, ThrowAs<dcfUnexpectedCallException>, "attempted to unlock a mutex we don't hold"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "unknown result code from POSIX pthread_mutex_unlock()"},
};
const ResultRow kCondAttrCreate[] = {
    {ENOMEM, ThrowAs<dcfOutOfMemoryException>, "condition variable attributes could not be created"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "unknown result code from POSIX pthread_condattr_init()"},
};
const ResultRow kCondCreate[] = {
    {EFAULT, ThrowAs<dcfTargetDoesNotExistException>,
     "trying to pthread_cond_init something that is not a condition variable"},
    {EINVAL, ThrowAs<dcfRangeException>, "invalid condition variable attributes in pthread_cond_init"},
    {ENOSYS, ThrowAs<dcfUnsupportedPlatformException>,
     "POSIX pthread_cond_init() is not supported on this platform."},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "unknown result code from POSIX pthread_cond_init()"},
};
const ResultRow kCondWait[] = {
    {EINVAL, ThrowAs<dcfSequenceException>, "pthread_cond_wait terminated with EINVAL (see errno.h)"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "POSIX pthread_cond_wait returned unknown result code"},
};
// ETIMEDOUT is no failure of the timed wait: the caller is told the deadline passed.
const ResultRow kCondTimedWait[] = {
    {EINVAL, ThrowAs<dcfSequenceException>, "pthread_cond_timedwait returned EINVAL (see errno.h)"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "POSIX pthread_cond_wait returned unknown result code"},
};
const ResultRow kCondSignal[] = {
    {EINVAL, ThrowAs<dcfTargetUninitializedException>,
     "pthread_cond_signal called on uninitialized condition variable"},
    {kAnyOther, ThrowAs<dcfUnsupportedPlatformException>,
     "POSIX pthread_cond_signal returned unknown result code"},
};
const ResultRow kCondDestroy[] = {
    {EBUSY, ReportAs<dcfSequenceException>, "condition variable currently used but being destroyed"},
    {EINVAL, ReportAs<dcfTargetDoesNotExistException>,
     "condition variable was not created but being destroyed"},
    {kAnyOther, ReportAs<dcfUnsupportedPlatformException>,
     "pthread_cond_destroy returned unknown result code"},
};

// The shared attributes: initialised once, type 0 (the normal, non-recursive mutex).
struct SharedMutexAttributes {
    pthread_mutexattr_t attr;
    SharedMutexAttributes() {
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, 0);
    }
};

}  // namespace

const dcfPosixCalls& dcfPosix() { return *g_calls; }
const dcfPosixCalls& dcfPosixDefaultCalls() { return kRealPlatform; }
void dcfPosixSetCalls(const dcfPosixCalls* calls) { g_calls = calls != nullptr ? calls : &kRealPlatform; }

const pthread_mutexattr_t* dcfPosixSharedMutexAttributes() {
    // Trivially destructible, so it lives until the process ends: the mutexes built during
    // static initialisation and destroyed at exit use it to the last.
    static SharedMutexAttributes shared;
    static_assert(std::is_trivially_destructible_v<SharedMutexAttributes>);
    return &shared.attr;
}

void dcfPosixMutexCreate(pthread_mutex_t* m) {
    Check(kMutexCreate, g_calls->mutex_init(m, dcfPosixSharedMutexAttributes()), __LINE__);
}

void dcfPosixMutexDestroy(pthread_mutex_t* m) { Check(kMutexDestroy, g_calls->mutex_destroy(m), __LINE__); }

// A lock that failed did not take the mutex, so there is nothing to release here: an
// unlock would drop a hold that belongs to somebody else (or to an outer scope). The
// platform call through the table is what the thread-safety analysis cannot see.
void dcfPosixMutexLock(pthread_mutex_t* m) NO_THREAD_SAFETY_ANALYSIS {
    Check(kMutexLock, g_calls->mutex_lock(m), __LINE__);
}

void dcfPosixMutexUnlock(pthread_mutex_t* m) NO_THREAD_SAFETY_ANALYSIS {
    Check(kMutexUnlock, g_calls->mutex_unlock(m), __LINE__);
}

void dcfPosixCondCreate(dcfPosixCond* c) {
    Check(kCondAttrCreate, g_calls->condattr_init(&c->attr), __LINE__);
    int result = g_calls->cond_init(&c->cond, &c->attr);
    if (result != 0) (void)g_calls->condattr_destroy(&c->attr);
    Check(kCondCreate, result, __LINE__);
}

void dcfPosixCondDestroy(dcfPosixCond* c) {
    Check(kCondDestroy, g_calls->cond_destroy(&c->cond), __LINE__);
    (void)g_calls->condattr_destroy(&c->attr);
}

void dcfPosixCondWait(dcfPosixCond* c, pthread_mutex_t* m) {
    Check(kCondWait, g_calls->cond_wait(&c->cond, m), __LINE__, m);
}

bool dcfPosixCondTimedWait(dcfPosixCond* c, pthread_mutex_t* m, const _dcfTimeOut& deadline) {
    int result = g_calls->cond_timedwait(&c->cond, m, &deadline.Deadline());
    if (result == ETIMEDOUT) return false;
    Check(kCondTimedWait, result, __LINE__, m);
    return true;
}

void dcfPosixCondSignal(dcfPosixCond* c) { Check(kCondSignal, g_calls->cond_signal(&c->cond), __LINE__); }
