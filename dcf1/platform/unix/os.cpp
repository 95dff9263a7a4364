#include "dcf/os.h"

#include <cerrno>

#include "dcf/dcfStartup.h"

// ---- os_mutex

os_mutex::os_mutex() {
    try {
        int result = dcfPosix().mutex_init(&m_mutex, dcfPosixSharedMutexAttributes());
        if (result == EINVAL) {
            dcfRangeException e("invalid mutex parameters");
            DCF_THROW(e);
        }
        if (result != 0) {
            dcfUnsupportedPlatformException e("POSIX pthread_mutex_init returned unknown result code");
            DCF_THROW(e);
        }
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        dcfUnavailableResourceException x("could not create os_mutex through the POSIX implementation");
        DCF_THROW(x);
    }
}

os_mutex::~os_mutex() { (void)dcfPosix().mutex_destroy(&m_mutex); }

bool os_mutex::lock_held() {
    int result = dcfPosix().mutex_lock(&m_mutex);
    if (result == EINVAL) {
        // Never initialised or already destroyed: say so, and carry on as the caller asked.
        DCF_REPORT(dcfTargetUninitializedException, "unitialized os_mutex used by os_mutex::lock");
    } else if (result == EDEADLK) {
        dcfSequenceException e("deadlock: already held os_mutex used by os_mutex::lock");
        DCF_THROW(e);
    }
    return result == 0;
}

// The platform call takes and releases the mutex; the analysis cannot see into it.
void os_mutex::lock() NO_THREAD_SAFETY_ANALYSIS { (void)lock_held(); }

void os_mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
    int result = dcfPosix().mutex_unlock(&m_mutex);
    if (result == EINVAL) {
        DCF_REPORT(dcfTargetUninitializedException, "unitialized os_mutex used by os_mutex::unlock");
    } else if (result == EPERM) {
        dcfSequenceException e("tried to unlock a mutex not currently held");
        DCF_THROW(e);
    }
}

// ---- os_mutex_guard

os_mutex_guard::os_mutex_guard(os_mutex& mutex) : os_mutex_guard(mutex, true) {}

// The guard's own bookkeeping (m_held) is what the analysis cannot follow.
os_mutex_guard::os_mutex_guard(os_mutex& mutex, bool lock_now) NO_THREAD_SAFETY_ANALYSIS : m_mutex(mutex),
                                                                                           m_held(false) {
    if (lock_now) Lock();
}

os_mutex_guard::~os_mutex_guard() NO_THREAD_SAFETY_ANALYSIS {
    try {
        Unlock();
    } catch (dcfException& e) {
        // A destructor must not throw; the breach is printed instead.
        DCF_HANDLE(e);
    }
}

void os_mutex_guard::Lock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_held) m_held = m_mutex.lock_held();
}

void os_mutex_guard::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_held) return;
    m_mutex.unlock();
    m_held = false;
}

// ---- the global lock and the interlocked counters

os_mutex& os_global_mutex() {
    // Built on first use, so that whichever unit's static initialiser counts a reference
    // first still finds it; destroyed after everything built later.
    static os_mutex global;
    static const bool recorded = (dcfStartupRecord(dcfStartupStep::GlobalLock), true);
    (void)recorded;
    return global;
}

namespace {
// Builds the global lock during static initialisation even when nothing counts a
// reference before main.
[[maybe_unused]] os_mutex& g_global_mutex_at_start = os_global_mutex();
}  // namespace

int32_t os_interlocked_increment(int32_t* pl) {
    dcfAssertExists(pl != NULL);
    os_mutex_guard guard(os_global_mutex());
    return ++*pl;
}

int32_t os_interlocked_decrement(int32_t* pl) {
    dcfAssertExists(pl != NULL);
    os_mutex_guard guard(os_global_mutex());
    return --*pl;
}

// ---- _dcfTimeOut

_dcfTimeOut::_dcfTimeOut(uint32_t milliseconds) {
    int nResult = dcfPosix().clock_gettime(CLOCK_REALTIME, &m_deadline);
    dcfAssert(nResult == 0);
    m_deadline.tv_sec += milliseconds / 1000;
    m_deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (m_deadline.tv_nsec >= 1000000000L) {
        m_deadline.tv_nsec -= 1000000000L;
        m_deadline.tv_sec += 1;
    }
}

// ---- os_gate_event_base

namespace {

// Waits on the condition, its mutex held, until the flag is set; false when the time is up
// first. Throws what the wait wrappers throw.
bool WaitUntilSignalled(dcfPosixCond* cond, vexa_mutex_t* mutex, const bool& signalled, uint32_t milliseconds)
    REQUIRES(*mutex) {
    if (milliseconds == kDcfInfinite) {
        while (!signalled) dcfPosixCondWait(cond, mutex);
        return true;
    }
    const _dcfTimeOut deadline(milliseconds);
    while (!signalled)
        if (!dcfPosixCondTimedWait(cond, mutex, deadline)) return false;
    return true;
}

}  // namespace

template <bool bManualReset>
os_gate_event_base<bManualReset>::os_gate_event_base() : m_signalled(false) {
    try {
        dcfPosixCondCreate(&m_cond);
        try {
            dcfPosixMutexCreate(&m_mutex);
        } catch (dcfException& e) {
            dcfPosixCondDestroy(&m_cond);
            DCF_STAMP(e, "tried to clean up condition variable");
            throw;
        }
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        dcfUnavailableResourceException x(
            "could not create os_gate_event_base through the POSIX implementation");
        DCF_THROW(x);
    }
}

template <bool bManualReset>
os_gate_event_base<bManualReset>::~os_gate_event_base() {
    dcfPosixCondDestroy(&m_cond);
    dcfPosixMutexDestroy(&m_mutex);
}

template <bool bManualReset>
bool os_gate_event_base<bManualReset>::Wait(uint32_t milliseconds) {
    try {
        dcfPosixMutexLock(&m_mutex);
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        return false;
    }
    // From here the mutex is held; the wait wrappers release it before they throw.
    try {
        if (!WaitUntilSignalled(&m_cond, &m_mutex, m_signalled, milliseconds)) {
            dcfPosixMutexUnlock(&m_mutex);
            return false;
        }
        if (!bManualReset) m_signalled = false;
        dcfPosixMutexUnlock(&m_mutex);
        return true;
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        return false;
    }
}

template <bool bManualReset>
void os_gate_event_base<bManualReset>::Set() {
    try {
        dcfPosixMutexLock(&m_mutex);
    } catch (dcfException& e) {
        DCF_HANDLE(e);
        return;
    }
    m_signalled = true;
    try {
        dcfPosixCondSignal(&m_cond);
    } catch (dcfException& e) {
        (void)dcfPosix().mutex_unlock(&m_mutex);
        DCF_HANDLE(e);
        return;
    }
    try {
        dcfPosixMutexUnlock(&m_mutex);
    } catch (dcfException& e) {
        DCF_HANDLE(e);
    }
}

template class os_gate_event_base<false>;
