// Mutexes, guards, events, deadlines, the interlocked counters and the POSIX wrappers'
// result table.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dcf/os.h"
#include "fake_posix.h"

namespace {

using fake_posix::Op;
using Clock = std::chrono::steady_clock;

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// ---- POSIX wrappers

struct Objects {
    pthread_mutex_t m;
    dcfPosixCond c;
    // The pthread functions are called directly, so the objects are valid and do not show up in
    // the fake's counters.
    Objects() {
        pthread_mutex_init(&m, nullptr);
        pthread_condattr_init(&c.attr);
        pthread_cond_init(&c.cond, &c.attr);
    }
};

// One row of the table: the platform call to fail, the result it gives, the wrapper to run and
// what must come out of it.
struct WrapperCase {
    const char* label;
    Op op;
    int result;
    std::function<void(Objects&)> call;
    const char* name;     // the exception raised
    const char* message;  // its level-0 message
    bool thrown;          // false: printed as handled, not thrown
    int unlocks;          // unlocks the wrapper makes before raising
};

// These functions give the wrappers one common signature, so that a table row can name the one to
// call.
void Create(Objects& o) { dcfPosixMutexCreate(&o.m); }
void Destroy(Objects& o) { dcfPosixMutexDestroy(&o.m); }
void Lock(Objects& o) { dcfPosixMutexLock(&o.m); }
void Unlock(Objects& o) { dcfPosixMutexUnlock(&o.m); }
void CondCreate(Objects& o) { dcfPosixCondCreate(&o.c); }
void CondDestroy(Objects& o) { dcfPosixCondDestroy(&o.c); }
// The wait needs a mutex that its caller holds. Locking it directly keeps this step out of the
// fake's counters and away from forced results.
void CondWait(Objects& o) {
    pthread_mutex_lock(&o.m);
    dcfPosixCondWait(&o.c, &o.m);
}
void CondTimedWait(Objects& o) {
    pthread_mutex_lock(&o.m);
    // The 10 ms do not pass in the table below, since the forced result comes back before the
    // platform waits.
    dcfPosixCondTimedWait(&o.c, &o.m, _dcfTimeOut(10));
}
void CondSignal(Objects& o) { dcfPosixCondSignal(&o.c); }

TEST(DcfPosixLocks, EveryPlatformFailureBecomesItsException) {
    // The rows marked false belong to the two destroy wrappers, which print the exception and
    // return. Rows with one unlock are the waits: the mutex is released before the exception
    // leaves, so the caller that catches it no longer holds it.
    const WrapperCase cases[] = {
        {"mutex init EFAULT", fake_posix::MutexInit, EFAULT, Create, "dcfTargetDoesNotExistException",
         "trying to pthread_mutex_init something that is not a mutex", true, 0},
        {"mutex init EINVAL", fake_posix::MutexInit, EINVAL, Create, "dcfRangeException",
         "invalid mutex attributes in pthread_mutex_init", true, 0},
        {"mutex init ENOSYS", fake_posix::MutexInit, ENOSYS, Create, "dcfUnsupportedPlatformException",
         "POSIX pthread_mutex_init() is not supported on this platform.", true, 0},
        {"mutex init other", fake_posix::MutexInit, ENOMEM, Create, "dcfUnsupportedPlatformException",
         "unknown result code from POSIX pthread_mutex_init()", true, 0},
        {"mutex destroy EINVAL", fake_posix::MutexDestroy, EINVAL, Destroy, "dcfTargetDoesNotExistException",
         "tried to destroy non-existent mutex", false, 0},
        {"mutex destroy other", fake_posix::MutexDestroy, EBUSY, Destroy, "dcfUnsupportedPlatformException",
         "unknown result code from pthread_mutex_destroy", false, 0},
        {"mutex lock EAGAIN", fake_posix::MutexLock, EAGAIN, Lock, "dcfSequenceException",
         "deadlock (mutex already held) detected on pthread_mutex_lock", true, 0},
        {"mutex lock EDEADLK", fake_posix::MutexLock, EDEADLK, Lock, "dcfSequenceException",
         "deadlock (mutex already held) detected on pthread_mutex_lock", true, 0},
        {"mutex lock EFAULT", fake_posix::MutexLock, EFAULT, Lock, "dcfTargetUninitializedException",
         "attempted to lock an invalid mutex", true, 0},
        {"mutex lock other", fake_posix::MutexLock, EOWNERDEAD, Lock, "dcfUnsupportedPlatformException",
         "unknown result code from POSIX pthread_mutex_lock()", true, 0},
        {"mutex unlock EPERM", fake_posix::MutexUnlock, EPERM, Unlock, "dcfUnexpectedCallException",
         "attempted to unlock a mutex we don't hold", true, 0},
        {"mutex unlock other", fake_posix::MutexUnlock, EINVAL, Unlock, "dcfUnsupportedPlatformException",
         "unknown result code from POSIX pthread_mutex_unlock()", true, 0},
        {"condattr ENOMEM", fake_posix::CondAttrInit, ENOMEM, CondCreate, "dcfOutOfMemoryException",
         "condition variable attributes could not be created", true, 0},
        {"condattr other", fake_posix::CondAttrInit, EINVAL, CondCreate, "dcfUnsupportedPlatformException",
         "unknown result code from POSIX pthread_condattr_init()", true, 0},
        {"cond init EFAULT", fake_posix::CondInit, EFAULT, CondCreate, "dcfTargetDoesNotExistException",
         "trying to pthread_cond_init something that is not a condition variable", true, 0},
        {"cond init EINVAL", fake_posix::CondInit, EINVAL, CondCreate, "dcfRangeException",
         "invalid condition variable attributes in pthread_cond_init", true, 0},
        {"cond init ENOSYS", fake_posix::CondInit, ENOSYS, CondCreate, "dcfUnsupportedPlatformException",
         "POSIX pthread_cond_init() is not supported on this platform.", true, 0},
        {"cond init other", fake_posix::CondInit, EAGAIN, CondCreate, "dcfUnsupportedPlatformException",
         "unknown result code from POSIX pthread_cond_init()", true, 0},
        {"cond wait EINVAL", fake_posix::CondWait, EINVAL, CondWait, "dcfSequenceException",
         "pthread_cond_wait terminated with EINVAL (see errno.h)", true, 1},
        {"cond wait other", fake_posix::CondWait, EPERM, CondWait, "dcfUnsupportedPlatformException",
         "POSIX pthread_cond_wait returned unknown result code", true, 1},
        {"timed wait EINVAL", fake_posix::CondTimedWait, EINVAL, CondTimedWait, "dcfSequenceException",
         "pthread_cond_timedwait returned EINVAL (see errno.h)", true, 1},
        {"timed wait other", fake_posix::CondTimedWait, EPERM, CondTimedWait,
         "dcfUnsupportedPlatformException", "POSIX pthread_cond_wait returned unknown result code", true, 1},
        {"cond signal EINVAL", fake_posix::CondSignal, EINVAL, CondSignal, "dcfTargetUninitializedException",
         "pthread_cond_signal called on uninitialized condition variable", true, 0},
        {"cond signal other", fake_posix::CondSignal, EPERM, CondSignal, "dcfUnsupportedPlatformException",
         "POSIX pthread_cond_signal returned unknown result code", true, 0},
        {"cond destroy EBUSY", fake_posix::CondDestroy, EBUSY, CondDestroy, "dcfSequenceException",
         "condition variable currently used but being destroyed", false, 0},
        {"cond destroy EINVAL", fake_posix::CondDestroy, EINVAL, CondDestroy,
         "dcfTargetDoesNotExistException", "condition variable was not created but being destroyed", false,
         0},
        {"cond destroy other", fake_posix::CondDestroy, EPERM, CondDestroy, "dcfUnsupportedPlatformException",
         "pthread_cond_destroy returned unknown result code", false, 0},
    };
    for (const WrapperCase& c : cases) {
        SCOPED_TRACE(c.label);
        Objects objects;
        // Installed after the objects were made and removed before they go, so the forced result
        // meets only the wrapper under test.
        fake_posix::Scope fake;
        fake.Fail(c.op, c.result);
        // Stderr is captured for throwing rows too, to show that an exception that is thrown is
        // not printed as well.
        testing::internal::CaptureStderr();
        bool threw = false;
        try {
            c.call(objects);
        } catch (dcfException& e) {
            threw = true;
            EXPECT_STREQ(e.GetName(), c.name);
            EXPECT_STREQ(e.GetMessage(0), c.message);
            // A line number other than 0 shows that the place of the throw was recorded with the
            // message.
            EXPECT_NE(e.GetLine(0), 0);
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(threw, c.thrown);
        // When nothing is thrown, the checks in the catch block do not run, so the name and
        // message are looked for in the printed text instead.
        if (!c.thrown) {
            EXPECT_TRUE(Contains(printed, std::string("HANDLED Exception: ") + c.name)) << printed;
            EXPECT_TRUE(Contains(printed, std::string("  message: ") + c.message)) << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
        // In the unlock rows the call under test is itself counted and must be taken off: 1 - 1
        // gives 0. In a wait row nothing is taken off, and 1 - 0 gives the one unlock expected.
        EXPECT_EQ(fake.Calls(fake_posix::MutexUnlock) - (c.op == fake_posix::MutexUnlock ? 1 : 0), c.unlocks);
        // The condition attributes never outlive a failed creation, and always go with
        // the condition variable.
        if (c.op == fake_posix::CondInit || c.op == fake_posix::CondDestroy) {
            // When cond_init fails, the attributes already exist and the creating wrapper has to
            // destroy them itself; when cond_destroy fails, they must still be destroyed after it.
            EXPECT_EQ(fake.Calls(fake_posix::CondAttrDestroy), 1);
        }
    }
}

TEST(DcfPosixLocks, TimedWaitReportsTheDeadlineWithoutAnException) {
    Objects o;
    pthread_mutex_lock(&o.m);
    const auto start = Clock::now();
    // No fake is installed, so this wait really runs out. The deadline comes from a different
    // clock than start, and the limit of 25 ms leaves some room below the 30 ms asked for.
    EXPECT_FALSE(dcfPosixCondTimedWait(&o.c, &o.m, _dcfTimeOut(30)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
    // Reaching the deadline is a normal result, so the mutex is still held here, unlike after a
    // wait that raised an exception.
    pthread_mutex_unlock(&o.m);
}

// ---- os_mutex

struct MutexCase {
    const char* label;
    Op op;
    int result;
    std::function<void(os_mutex&)> call;
    const char* thrown;   // class thrown, or nullptr
    const char* message;  // of the thrown or printed exception
};

TEST(OsMutex, PlatformResultsOfLockAndUnlock) {
    // EAGAIN on lock is the silent row: it is neither thrown nor printed here, while
    // dcfPosixMutexLock raises a sequence exception for the same result.
    const MutexCase cases[] = {
        {"lock EDEADLK", fake_posix::MutexLock, EDEADLK, [](os_mutex& m) { m.lock(); },
         "dcfSequenceException", "deadlock: already held os_mutex used by os_mutex::lock"},
        {"lock EINVAL", fake_posix::MutexLock, EINVAL, [](os_mutex& m) { m.lock(); }, nullptr,
         "unitialized os_mutex used by os_mutex::lock"},
        {"lock other", fake_posix::MutexLock, EAGAIN, [](os_mutex& m) { m.lock(); }, nullptr, nullptr},
        {"unlock EPERM", fake_posix::MutexUnlock, EPERM, [](os_mutex& m) { m.unlock(); },
         "dcfSequenceException", "tried to unlock a mutex not currently held"},
        {"unlock EINVAL", fake_posix::MutexUnlock, EINVAL, [](os_mutex& m) { m.unlock(); }, nullptr,
         "unitialized os_mutex used by os_mutex::unlock"},
    };
    for (const MutexCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Made before the fake is installed, so creation succeeds whatever the row forces.
        os_mutex m;
        fake_posix::Scope fake;
        // The unlock rows run on a mutex that was not locked. That is harmless because the forced
        // result returns before the platform sees the call.
        fake.Fail(c.op, c.result);
        testing::internal::CaptureStderr();
        const char* thrown = nullptr;
        try {
            c.call(m);
        } catch (dcfSequenceException& e) {
            thrown = "dcfSequenceException";
            EXPECT_STREQ(e.GetMessage(0), c.message);
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        // EXPECT_STREQ takes two null pointers as equal, which covers the rows where nothing is
        // thrown.
        EXPECT_STREQ(thrown, c.thrown);
        if (c.thrown == nullptr && c.message != nullptr) {
            EXPECT_TRUE(Contains(printed, "HANDLED Exception: dcfTargetUninitializedException")) << printed;
            EXPECT_TRUE(Contains(printed, c.message)) << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

// The failure shows up twice: the cause is printed as handled, and the caller gets a
// dcfUnavailableResourceException that does not name the cause.
TEST(OsMutex, CreationFailureIsPrintedAndTranslated) {
    struct Case {
        int result;
        const char* cause;
    } cases[] = {{EINVAL, "invalid mutex parameters"},
                 {ENOMEM, "POSIX pthread_mutex_init returned unknown result code"}};
    for (const Case& c : cases) {
        fake_posix::Scope fake;
        fake.Fail(fake_posix::MutexInit, c.result);
        testing::internal::CaptureStderr();
        try {
            os_mutex m;
            ADD_FAILURE() << "constructed";
        } catch (dcfUnavailableResourceException& e) {
            EXPECT_STREQ(e.GetMessage(0), "could not create os_mutex through the POSIX implementation");
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Contains(printed, c.cause)) << printed;
        EXPECT_TRUE(Contains(printed, "message: Exception Handled")) << printed;
    }
}

// ---- os_mutex_guard

TEST(OsMutexGuard, LocksAndUnlocksAtMostOnce) {
    os_mutex m;
    fake_posix::Scope fake;
    {
        // Passing false builds the guard without locking, so the mutex is first taken by Lock.
        os_mutex_guard g(m, false);
        EXPECT_FALSE(g.IsHeld());
        EXPECT_EQ(fake.Calls(fake_posix::MutexLock), 0);
        g.Lock();
        g.Lock();
        EXPECT_TRUE(g.IsHeld());
        EXPECT_EQ(fake.Calls(fake_posix::MutexLock), 1);
        g.Unlock();
        g.Unlock();
        EXPECT_EQ(fake.Calls(fake_posix::MutexUnlock), 1);
    }
    // The guard's destructor ran after an explicit Unlock and must not have unlocked again, so the
    // count is still 1.
    EXPECT_EQ(fake.Calls(fake_posix::MutexUnlock), 1);
    {
        os_mutex_guard g(m);
        EXPECT_TRUE(g.IsHeld());
    }
    // The counters run on from the first block: one lock and one unlock there, and one of each by
    // this guard's constructor and destructor.
    EXPECT_EQ(fake.Calls(fake_posix::MutexLock), 2);
    EXPECT_EQ(fake.Calls(fake_posix::MutexUnlock), 2);
}

// A lock that failed never ends in an unlock of a mutex the guard does not hold.
TEST(OsMutexGuard, FailedLockIsNotHeld) {
    // EDEADLK throws out of the guard's constructor, so its destructor does not run. EINVAL and
    // EAGAIN let the constructor finish, and the destructor then has to know that nothing is held.
    for (int result : {EDEADLK, EINVAL, EAGAIN}) {
        SCOPED_TRACE(result);
        os_mutex m;
        fake_posix::Scope fake;
        fake.Fail(fake_posix::MutexLock, result);
        testing::internal::CaptureStderr();
        try {
            os_mutex_guard g(m);
            EXPECT_FALSE(g.IsHeld());
        } catch (dcfSequenceException&) {
            EXPECT_EQ(result, EDEADLK);
        }
        // The text is not needed, but the capture must be ended before the next pass starts
        // another one.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.Calls(fake_posix::MutexUnlock), 0);
    }
}

TEST(OsMutexGuard, ExcludesOtherThreads) {
    os_mutex m;
    // A plain int on purpose: if two threads were inside the guard together, increments could be
    // lost and the sum would fall short of 4 * 20000 = 80000.
    int shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                os_mutex_guard g(m);
                ++shared;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 80000);
}

// ---- interlocked counters

TEST(OsInterlocked, ChangesByOneAndReturnsTheNewValue) {
    int32_t counter = 1;
    EXPECT_EQ(os_interlocked_increment(&counter), 2);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(os_interlocked_decrement(&counter), 1);
    EXPECT_EQ(os_interlocked_decrement(&counter), 0);
    // The counter is signed and does not stop at 0.
    EXPECT_EQ(os_interlocked_decrement(&counter), -1);

    int32_t total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // All threads change the same counter without a mutex, so the total is right only if
            // the increment is atomic.
            for (int i = 0; i < 20000; ++i) os_interlocked_increment(&total);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 80000);
}

TEST(OsInterlockedDeathTest, NullCounterStopsTheProcess) {
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            os_interlocked_increment(nullptr);
        },
        "ASSERTION FAILED \\(Exists\\) at os\\.cpp:[0-9]+:\npl != NULL\n");
}

// ---- _dcfTimeOut

TEST(DcfTimeOut, DeadlineIsNowPlusTheMilliseconds) {
    // The first row carries: 600000000 ns plus 500 ms is 1100000000 ns, so 10 + 1 + 1 gives 12 s
    // and 100000000 ns remain. The last row is the largest uint32_t: 4294967295 ms is 4294967 s
    // and 295 ms, which must not overflow on the way.
    struct Case {
        time_t sec;
        long nsec;
        uint32_t ms;
        time_t want_sec;
        long want_nsec;
    } cases[] = {
        {10, 600000000, 1500, 12, 100000000}, {10, 700000000, 400, 11, 100000000},    {10, 0, 0, 10, 0},
        {5, 999999999, 1, 6, 999999},         {0, 0, 0xFFFFFFFF, 4294967, 295000000},
    };
    fake_posix::Scope fake;
    for (const Case& c : cases) {
        fake.FixClock(c.sec, c.nsec);
        // The clock is read in the constructor, so it must be fixed before this line and the
        // deadline does not move afterwards.
        _dcfTimeOut t(c.ms);
        EXPECT_EQ(t.Deadline().tv_sec, c.want_sec) << c.ms;
        EXPECT_EQ(t.Deadline().tv_nsec, c.want_nsec) << c.ms;
    }
}

TEST(DcfTimeOutDeathTest, UnreadableClockStopsTheProcess) {
    // The Scope lives in the child process that is to die, so the parent's table is not changed.
    // The -1 is what clock_gettime returns on failure.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            fake_posix::Scope fake;
            fake.Fail(fake_posix::ClockGetTime, -1);
            _dcfTimeOut t(5);
        },
        "ASSERTION FAILED at os\\.cpp:[0-9]+:\nnResult == 0\n");
}

// ---- os_event

TEST(OsEvent, SetBeforeWaitIsConsumedByOneWait) {
    // The three values stand for a poll, a limited wait and an unlimited one. With the event
    // already set, all of them return at once and clear it, so the poll that follows finds
    // nothing.
    for (uint32_t timeout : {0u, 100u, kDcfInfinite}) {
        os_event e;
        e.Set();
        EXPECT_TRUE(e.Wait(timeout)) << timeout;
        EXPECT_FALSE(e.Wait(0)) << timeout;
    }
}

TEST(OsEvent, TwoSetsLeaveOneSignal) {
    os_event e;
    e.Set();
    e.Set();
    EXPECT_TRUE(e.Wait(100));
    const auto start = Clock::now();
    // The second Set found the event already set and added nothing, so this wait has to run its
    // full time. The limit of 90 ms allows for the difference between the clocks.
    EXPECT_FALSE(e.Wait(100));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
}

TEST(OsEvent, UnlimitedWaitReturnsOnlyAfterSet) {
    os_event e;
    std::atomic<bool> set_called{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Stored before Set, so a Wait that came back too early could be told by finding it still
        // false.
        set_called = true;
        e.Set();
    });
    EXPECT_TRUE(e.Wait(kDcfInfinite));
    EXPECT_TRUE(set_called);
    setter.join();
}

TEST(OsEvent, EachSetWakesOneWaiter) {
    os_event e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The limit of 5 s keeps a missed wake-up from hanging the join; that waiter would end
            // without being counted.
            if (e.Wait(5000)) ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken, 0);
    for (int expected = 1; expected <= 3; ++expected) {
        // The next Set must not come until the previous signal has been consumed, because two Sets
        // in a row leave a single signal and one waiter would stay asleep.
        e.Set();
        // Waits up to 500 * 2 ms, about a second, for the count to arrive. The further 10 ms below
        // give a wrongly woken second waiter time to show up.
        for (int spin = 0; spin < 500 && woken < expected; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(woken, expected);
    }
    for (auto& t : waiters) t.join();
}

// Wait reports a failure by returning false and Set has no result, so the printed text is the only
// trace of the cause. The row that fails CondWait asks for an unlimited wait, since a limited one
// has a deadline to pass on.
TEST(OsEvent, FailuresArePrintedAndNeverThrown) {
    struct Case {
        const char* label;
        Op op;
        int result;
        std::function<void(os_event&)> call;
        const char* printed;
    } cases[] = {
        {"wait: lock fails", fake_posix::MutexLock, EFAULT, [](os_event& e) { EXPECT_FALSE(e.Wait(10)); },
         "attempted to lock an invalid mutex"},
        {"wait: condition fails", fake_posix::CondWait, EINVAL,
         [](os_event& e) { EXPECT_FALSE(e.Wait(kDcfInfinite)); }, "pthread_cond_wait terminated with EINVAL"},
        {"set: lock fails", fake_posix::MutexLock, EFAULT, [](os_event& e) { e.Set(); },
         "attempted to lock an invalid mutex"},
        {"set: signal fails", fake_posix::CondSignal, EINVAL, [](os_event& e) { e.Set(); },
         "pthread_cond_signal called on uninitialized condition variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Created on the real platform, before the fake, so only the call under test can fail.
        os_event e;
        fake_posix::Scope fake;
        fake.Fail(c.op, c.result);
        testing::internal::CaptureStderr();
        c.call(e);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Contains(printed, c.printed)) << printed;
        EXPECT_TRUE(Contains(printed, "message: Exception Handled")) << printed;
        // Whatever failed, the event's mutex is free again: the event still works.
        fake.Heal(c.op);
        e.Set();
        // A timeout of 0 leaves no time for a later signal, so true shows that the Set above got
        // the mutex and was recorded.
        EXPECT_TRUE(e.Wait(0));
    }
}

// When the mutex fails, the condition variable already exists and has to be destroyed. When the
// condition variable itself fails, there is nothing to undo at this level.
TEST(OsEvent, CreationFailureCleansUpAndIsTranslated) {
    struct Case {
        Op op;
        int result;
        const char* cause;
        bool cleans_condition;
    } cases[] = {
        {fake_posix::MutexInit, EINVAL, "invalid mutex attributes in pthread_mutex_init", true},
        {fake_posix::CondInit, EINVAL, "invalid condition variable attributes in pthread_cond_init", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        fake_posix::Scope fake;
        fake.Fail(c.op, c.result);
        testing::internal::CaptureStderr();
        try {
            os_event e;
            ADD_FAILURE() << "constructed";
        } catch (dcfUnavailableResourceException& e) {
            EXPECT_STREQ(e.GetMessage(0),
                         "could not create os_gate_event_base through the POSIX implementation");
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Contains(printed, c.cause)) << printed;
        // Compares two truth values, so the clean-up message must also be absent in the row that
        // has nothing to clean up.
        EXPECT_EQ(Contains(printed, "message: tried to clean up condition variable"), c.cleans_condition)
            << printed;
        EXPECT_EQ(fake.Calls(fake_posix::CondDestroy), c.cleans_condition ? 1 : 0);
        // The count is 1 in both rows by different routes: destroying the condition variable takes
        // its attributes along, and a failed cond_init makes its wrapper destroy them.
        EXPECT_EQ(fake.Calls(fake_posix::CondAttrDestroy), 1);
    }
}

TEST(OsEvent, DestroyingANeverMadeMutexIsPrintedNotThrown) {
    fake_posix::Scope fake;
    // Held by pointer so that the destructor can be run at a chosen moment, after the failure is
    // set and while stderr is captured.
    auto e = std::make_unique<os_event>();
    fake.Fail(fake_posix::MutexDestroy, EINVAL);
    testing::internal::CaptureStderr();
    // Destructors are noexcept by default, so an exception leaving this one would end the process
    // instead of reaching the test.
    e.reset();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(printed, "HANDLED Exception: dcfTargetDoesNotExistException")) << printed;
    EXPECT_TRUE(Contains(printed, "message: tried to destroy non-existent mutex")) << printed;
}

}  // namespace
