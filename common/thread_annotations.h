// Lock discipline written where the compiler can check it: clang's thread-safety analysis
// (-Wthread-safety) proves that a member marked GUARDED_BY(mu) is touched only with mu held
// and that a function marked REQUIRES(mu) is called only with mu held. Other compilers see
// nothing; the build that checks is the thread-sanitizer one (clang).
//
// Header only, in common/ because every program's sources already see this folder and the
// foundation library of the supplicant takes it as an include directory alone, without
// linking anything of it.
#pragma once

#include <pthread.h>

#if defined(__clang__)
#define VEXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEXA_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (a class, or a typedef of the platform's mutex).
#define CAPABILITY(name) VEXA_THREAD_ANNOTATION(capability(name))
// An object that holds a lock for its lifetime (a guard).
#define SCOPED_CAPABILITY VEXA_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(mu) VEXA_THREAD_ANNOTATION(guarded_by(mu))
// The caller holds the lock, and still holds it on return.
#define REQUIRES(...) VEXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define ACQUIRE(...) VEXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives up a lock the caller held.
#define RELEASE(...) VEXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) VEXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held; the analysis takes it as held after.
#define ASSERT_CAPABILITY(x) VEXA_THREAD_ANNOTATION(assert_capability(x))
// The body is not checked: for the few functions that wrap the platform's own calls.
#define NO_THREAD_SAFETY_ANALYSIS VEXA_THREAD_ANNOTATION(no_thread_safety_analysis)

// The platform's mutex as a lock the analysis knows. The same type as pthread_mutex_t, so
// every platform call takes it unchanged; taking and releasing it through the helpers below
// tells the analysis what the platform call does.
typedef pthread_mutex_t vexa_mutex_t CAPABILITY("mutex");

inline void vexa_mutex_lock(vexa_mutex_t* m) ACQUIRE(*m) NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(m); }
inline void vexa_mutex_unlock(vexa_mutex_t* m) RELEASE(*m) NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_unlock(m);
}
// pthread_cond_timedwait with the lock held before and after, as the analysis sees it.
inline int vexa_cond_timedwait(pthread_cond_t* c, vexa_mutex_t* m, const struct timespec* until)
    REQUIRES(*m) NO_THREAD_SAFETY_ANALYSIS {
    return pthread_cond_timedwait(c, m, until);
}
