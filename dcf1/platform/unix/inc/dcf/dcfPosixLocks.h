// POSIX wrappers of the lock objects: each creates, destroys, locks, unlocks, waits on or
// signals one platform object and turns the platform's result into success or a specific
// exception of the dcfException tree.
//
// Every platform call goes through one table of entry points, so that a test can make a
// call fail with the result it wants to see handled.
#pragma once

#include <pthread.h>
#include <time.h>

#include "thread_annotations.h"

class _dcfTimeOut;

// A condition variable together with the attributes it was created with.
struct dcfPosixCond {
    pthread_cond_t cond;
    pthread_condattr_t attr;
};

// The platform entry points the lock objects use.
struct dcfPosixCalls {
    int (*mutex_init)(pthread_mutex_t*, const pthread_mutexattr_t*);
    int (*mutex_destroy)(pthread_mutex_t*);
    int (*mutex_lock)(pthread_mutex_t*);
    int (*mutex_unlock)(pthread_mutex_t*);
    int (*condattr_init)(pthread_condattr_t*);
    int (*condattr_destroy)(pthread_condattr_t*);
    int (*cond_init)(pthread_cond_t*, const pthread_condattr_t*);
    int (*cond_destroy)(pthread_cond_t*);
    int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*);
    int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    int (*cond_signal)(pthread_cond_t*);
    int (*clock_gettime)(clockid_t, struct timespec*);
};

// The table in use; the real platform unless a test replaced it.
const dcfPosixCalls& dcfPosix();
// The real platform's table.
const dcfPosixCalls& dcfPosixDefaultCalls();
// Test hook: use calls (NULL restores the real platform). Not for use while other threads
// run lock operations.
void dcfPosixSetCalls(const dcfPosixCalls* calls);

// The one process-wide mutex-attribute object (type 0, the platform's normal kind),
// created on first use and never destroyed.
const pthread_mutexattr_t* dcfPosixSharedMutexAttributes();

// Throwing wrappers (see the result table in dcfPosixLocks.cpp).
void dcfPosixMutexCreate(pthread_mutex_t* m);
void dcfPosixMutexDestroy(pthread_mutex_t* m);  // reports failures, never throws
void dcfPosixMutexLock(vexa_mutex_t* m) ACQUIRE(*m);
void dcfPosixMutexUnlock(vexa_mutex_t* m) RELEASE(*m);
void dcfPosixCondCreate(dcfPosixCond* c);
void dcfPosixCondDestroy(dcfPosixCond* c);  // reports failures, never throws
void dcfPosixCondWait(dcfPosixCond* c, vexa_mutex_t* m) REQUIRES(*m);
// True when woken, false when the deadline passed.
bool dcfPosixCondTimedWait(dcfPosixCond* c, vexa_mutex_t* m, const _dcfTimeOut& deadline) REQUIRES(*m);
void dcfPosixCondSignal(dcfPosixCond* c);
