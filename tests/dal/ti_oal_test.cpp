// The OS layer: its counted process-wide instance, used from many threads at once, and
// the Linux implementations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CTI_LibLinux.h"
#include "TI_OAL.h"

namespace {

TEST(OsLayer, TheLastReleaseDestroysTheInstance) {
    // Other code in the process may already hold the instance, so counts are compared with this
    // starting value and not with zero.
    const int base = TI_OAL::ReferenceCount();
    TI_OAL* a = TI_OAL::GetInstance();
    TI_OAL* b = TI_OAL::GetInstance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(TI_OAL::ReferenceCount(), base + 2);
    TI_OAL::ReleaseInstance();
    EXPECT_EQ(TI_OAL::ReferenceCount(), base + 1);
    // One reference was still held, so the instance survived the release and the same pointer
    // comes back.
    EXPECT_EQ(TI_OAL::GetInstance(), a);
    TI_OAL::ReleaseInstance();
    TI_OAL::ReleaseInstance();
    EXPECT_EQ(TI_OAL::ReferenceCount(), base);
    // Only with no other holder can the count reach zero here; otherwise the extra release would
    // take away someone else's reference.
    if (base == 0) {
        // Nothing holds it: a release too many changes nothing, a later get starts afresh.
        TI_OAL::ReleaseInstance();
        EXPECT_EQ(TI_OAL::ReferenceCount(), 0);
        ASSERT_NE(TI_OAL::GetInstance(), nullptr);
        EXPECT_EQ(TI_OAL::ReferenceCount(), 1);
        TI_OAL::ReleaseInstance();
    }
}

// Eight threads make 40000 get and release pairs. If nothing else holds the instance, the count
// can drop to zero and rise again many times, so creation and destruction are exercised along with
// the counting.
TEST(OsLayer, CountingIsSafeAcrossThreads) {
    const int base = TI_OAL::ReferenceCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i) {
                TI_OAL* oal = TI_OAL::GetInstance();
                EXPECT_EQ(oal->CheckMemory(oal, 1), 0);  // the instance stays alive while held
                TI_OAL::ReleaseInstance();
            }
        });
    }
    // The count is only settled once every thread has made its last release.
    for (auto& t : threads) t.join();
    EXPECT_EQ(TI_OAL::ReferenceCount(), base);
}

TEST(OsLayer, LinuxServices) {
    CTI_LibLinux lib;
    ::testing::internal::CaptureStderr();
    lib.PrintText(nullptr);
    // The percent signs must come out unchanged, so the text cannot be used as a format string.
    lib.PrintText("100%s %d done");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "100%s %d done");
    EXPECT_EQ(lib.CheckMemory(nullptr, 0), 0);
    // Even the largest size gives 0, as does null, so a result of 0 says nothing about the memory.
    EXPECT_EQ(lib.CheckMemory(&lib, ~size_t(0)), 0);
    EXPECT_TRUE(pthread_equal(lib.GetThreadId(), pthread_self()));

    // Static, because the thread may still use both after the wait below has given up and the test
    // has returned.
    static std::atomic<int> ran{0};
    static int argument = 42;
    ASSERT_EQ(lib.StartThread(
                  [](void* arg) -> void* {
                      ran.store(*static_cast<int*>(arg));
                      return nullptr;
                  },
                  &argument),
              0);
    // Waits at most about 500 times 2 ms, one second plus scheduling delay. Zero means not yet
    // run, so the argument must not be zero.
    for (int i = 0; i < 500 && ran.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ran.load(), 42);
}

TEST(OsLayer, CriticalSectionHelpersTolerateNull) {
    TI_OSWrapCriticalSection* none = nullptr;
    TI_OSEnterCriticalSection(none);
    TI_OSLeaveCriticalSection(none);
    TI_OSDestroyCriticalSection(none);
    TI_OSWrapCriticalSection* cs = TI_OSCreateCriticalSection();
    ASSERT_NE(cs, nullptr);
    TI_OSEnterCriticalSection(cs);
    TI_OSLeaveCriticalSection(cs);
    TI_OSDestroyCriticalSection(cs);
    // Destroying also clears the caller's pointer, so using it again falls under the null case
    // above.
    EXPECT_EQ(cs, nullptr);
}

}  // namespace
