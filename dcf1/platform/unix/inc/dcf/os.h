// Locks, events and the process-wide counter lock of the supplicant.
//
// Every lock here is a leaf for its holder: while holding os_global_mutex, the clock's or
// the random source's lock, or an event's mutex, the holder takes no other lock.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <time.h>

#include "dcf/dcfException.h"
#include "dcf/dcfPosixLocks.h"

// A non-recursive mutex. A thread never locks one it already holds, and only the holder
// unlocks it.
class CAPABILITY("mutex") os_mutex {
  public:
    // Throws dcfUnavailableResourceException (after printing the cause) when the platform
    // mutex cannot be made.
    os_mutex();
    virtual ~os_mutex();
    os_mutex(const os_mutex&) = delete;
    os_mutex& operator=(const os_mutex&) = delete;

    // Throws dcfSequenceException when the platform reports a deadlock.
    void lock() ACQUIRE();
    // Throws dcfSequenceException when the platform reports that the thread holds nothing.
    void unlock() RELEASE();

  private:
    friend class os_mutex_guard;
    // lock() that tells whether the mutex is now held.
    bool lock_held();

    pthread_mutex_t m_mutex;
};

// A scoped lock over an os_mutex. It counts itself as holding the mutex only once the lock
// succeeded, so a failed lock never ends in an unlock of a mutex it does not hold.
class SCOPED_CAPABILITY os_mutex_guard {
  public:
    // Locks the mutex at once.
    explicit os_mutex_guard(os_mutex& mutex) ACQUIRE(mutex);
    // Locks it at once when lock_now is set, else at the first Lock(); the thread-safety
    // analysis counts this form as holding nothing until Lock().
    os_mutex_guard(os_mutex& mutex, bool lock_now) EXCLUDES(mutex);
    ~os_mutex_guard() RELEASE();
    os_mutex_guard(const os_mutex_guard&) = delete;
    os_mutex_guard& operator=(const os_mutex_guard&) = delete;

    void Lock() ACQUIRE();    // when not held
    void Unlock() RELEASE();  // when held; callers may unlock before the guard ends
    bool IsHeld() const { return m_held; }

  private:
    os_mutex& m_mutex;
    bool m_held;
};

// The one process-wide mutex. Built during static initialisation, before any reference
// count moves, and before the clock and the random source.
os_mutex& os_global_mutex();

// Change a 32-bit counter by one under os_global_mutex and return the new value. Every
// reference count of the system moves through these two.
int32_t os_interlocked_increment(int32_t* pl);
int32_t os_interlocked_decrement(int32_t* pl);

// An absolute deadline on the real-time clock: now + milliseconds.
class _dcfTimeOut {
  public:
    explicit _dcfTimeOut(uint32_t milliseconds);
    virtual ~_dcfTimeOut() = default;

    const struct timespec& Deadline() const { return m_deadline; }

  private:
    struct timespec m_deadline;
};

// An event with an optional time-out. With bManualReset false (the only form the system
// uses), a wait consumes the signal: several sets without a wait between them leave one.
template <bool bManualReset>
class os_gate_event_base {
  public:
    // Throws dcfUnavailableResourceException (after printing the cause) on failure.
    os_gate_event_base();
    // Reports failures without throwing.
    virtual ~os_gate_event_base();
    os_gate_event_base(const os_gate_event_base&) = delete;
    os_gate_event_base& operator=(const os_gate_event_base&) = delete;

    // milliseconds 0xFFFFFFFF waits without limit. True when the event was signalled;
    // false on time-out or failure (printed). Never throws.
    bool Wait(uint32_t milliseconds);
    // Signals and wakes at most one waiter. Never throws.
    void Set();

  protected:
    bool m_signalled GUARDED_BY(m_mutex);
    dcfPosixCond m_cond;
    vexa_mutex_t m_mutex;
};

extern template class os_gate_event_base<false>;

// The auto-reset event of the system.
class os_event : public os_gate_event_base<false> {
  public:
    os_event() = default;
    ~os_event() override = default;
};

constexpr uint32_t kDcfInfinite = 0xFFFFFFFFu;

// A polymorphic base for threads; threads themselves are started by the adapter code.
class os_thread {
  public:
    virtual ~os_thread() = default;
};
