// The monotonic clock, the MD5 counter stream, the process-wide random source and the
// order in which the process-wide objects are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "crypto/dcfMD5.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "dcf/dcfStartup.h"
#include "dcfMD5Stream.h"
#include "fake_posix.h"

// Test programs start the random source from a fixed seed: deterministic, and no busy
// wait at the start of every test process.
void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = static_cast<uint8_t>(0xC0 + i);
}

namespace {

using Block = std::array<uint8_t, 16>;
using Counter = std::array<uint8_t, 56>;

// What the stream must hand out after being seeded with counter c: MD5(c + 1), ...
std::vector<uint8_t> Expected(Counter c, size_t blocks) {
    std::vector<uint8_t> out;
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t i = c.size(); i-- > 0;)
            if (++c[i] != 0) break;
        Block d;
        dcfMD5::Digest(d.data(), c.data(), c.size());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// ---- start-up order

// A static initialiser of another unit that draws random bytes: whichever unit runs first,
// the global lock, the clock and the random source must come up in that order.
struct EarlyUser {
    std::vector<dcfStartupStep> steps;
    EarlyUser() {
        uint8_t b[4];
        dcfGetRandomBytes(b, sizeof(b));
        dcfStartupStep s[8];
        size_t n = dcfStartupSteps(s, 8);
        steps.assign(s, s + std::min<size_t>(n, 8));
    }
};
const EarlyUser g_early_user;

TEST(DcfStartup, GlobalLockThenClockThenRandomSourceBeforeMain) {
    const std::vector<dcfStartupStep> want = {dcfStartupStep::GlobalLock, dcfStartupStep::Clock,
                                              dcfStartupStep::RandomSource};
    EXPECT_EQ(g_early_user.steps, want);
    dcfStartupStep s[8];
    ASSERT_EQ(dcfStartupSteps(s, 8), 3u);
    EXPECT_EQ(std::vector<dcfStartupStep>(s, s + 3), want);
}

// ---- clock

TEST(DcfMonotonicClock, BackwardStepsAreHiddenForwardStepsAndTheWrapPassThrough) {
    struct Step {
        uint32_t raw;
        uint32_t reads;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"step back 5 s", {{10000, 10000}, {5000, 10000}, {6000, 11000}}},
        {"step forward an hour", {{10000, 10000}, {10000 + 3600000 + 250, 10000 + 3600000 + 250}}},
        {"32-bit wrap", {{4294967040u, 4294967040u}, {256, 256}, {300, 300}}},
        {"two steps back add up", {{50000, 50000}, {40000, 50000}, {30000, 50000}, {30001, 50001}}},
        {"equal readings", {{7, 7}, {7, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dcfMonotonicClock clock;
        for (const Step& s : c.steps) EXPECT_EQ(clock.Advance(s.raw), s.reads) << s.raw;
    }
}

TEST(DcfMonotonicClock, ReadsTheRealTimeClockInMilliseconds) {
    fake_posix::Scope fake;
    dcfMonotonicClock clock;
    fake.FixClock(1000, 999999999);
    EXPECT_EQ(clock.GetMilliseconds(), 1000999u);
    fake.FixClock(999, 0);  // stepped back 999 ms
    EXPECT_EQ(clock.GetMilliseconds(), 1000999u);
    fake.FixClock(5000000, 0);  // 5e9 ms wraps in 32 bits
    EXPECT_EQ(clock.GetMilliseconds(), static_cast<uint32_t>(5000000000ull) + 1999u);

    fake.Fail(fake_posix::ClockGetTime, -1);
    try {
        clock.GetMilliseconds();
        ADD_FAILURE() << "no exception";
    } catch (dcfUnsupportedPlatformException& e) {
        EXPECT_STREQ(e.GetMessage(0), "POSIX clock_gettime(CLOCK_REALTIME) method failed");
    }
}

TEST(DcfMonotonicClock, ProcessClockNeverRunsBackwards) {
    uint32_t last = dcfGetMonotonicMilliseconds();
    for (int i = 0; i < 1000; ++i) {
        uint32_t now = dcfGetMonotonicMilliseconds();
        EXPECT_GE(static_cast<int32_t>(now - last), 0);
        last = now;
    }
}

// ---- MD5 counter stream

TEST(DcfMD5Stream, FirstBlockIsMD5OfTheSeededCounterPlusOne) {
    Block digest;
    dcfMD5::Digest(digest.data(), "seed", 4);
    dcfMD5Stream s;
    s.Seed(digest.data(), digest.size());
    Counter c{};
    std::copy(digest.begin(), digest.end(), c.begin());
    c[55] = 0x01;  // the digest, 39 zero bytes, then 0x01
    Block want;
    dcfMD5::Digest(want.data(), c.data(), c.size());
    Block got;
    s.Read(got.data(), 16);
    EXPECT_EQ(got, want);
}

TEST(DcfMD5Stream, SeedIsCutOrZeroFilledToTheCounter) {
    struct Case {
        size_t length;
    } cases[] = {{0}, {1}, {16}, {56}, {57}, {80}};
    std::vector<uint8_t> seed(80);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
    for (const Case& c : cases) {
        dcfMD5Stream s;
        s.Seed(seed.data(), c.length);
        Counter counter{};
        std::copy_n(seed.begin(), std::min<size_t>(c.length, 56), counter.begin());
        std::vector<uint8_t> got(48);
        s.Read(got.data(), 48);
        EXPECT_EQ(got, Expected(counter, 3)) << c.length;
    }
}

TEST(DcfMD5Stream, CounterCarriesBigEndianAndDropsTheTopCarry) {
    struct Case {
        const char* label;
        Counter counter;
    };
    Counter last_ff{};
    last_ff[55] = 0xFF;
    last_ff[54] = 0x41;
    Counter tail_ff{};
    std::fill(tail_ff.begin() + 40, tail_ff.end(), 0xFF);
    Counter all_ff;
    all_ff.fill(0xFF);
    const Case cases[] = {{"last byte 0xFF", last_ff}, {"sixteen bytes 0xFF", tail_ff}, {"all 0xFF", all_ff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dcfMD5Stream s;
        s.Seed(c.counter.data(), c.counter.size());
        std::vector<uint8_t> got(32);
        s.Read(got.data(), 32);
        EXPECT_EQ(got, Expected(c.counter, 2));
    }
    // The carry itself: 0x41 0xFF + 1 = 0x42 0x00.
    Counter incremented = last_ff;
    incremented[55] = 0x00;
    incremented[54] = 0x42;
    Block want;
    dcfMD5::Digest(want.data(), incremented.data(), incremented.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), Expected(last_ff, 1).begin()));
    // Past the top: all 0xFF + 1 wraps to zero.
    dcfMD5::Digest(want.data(), Counter{}.data(), 56);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), Expected(all_ff, 1).begin()));
}

TEST(DcfMD5Stream, ReadsContinueEachOtherAcrossBlocks) {
    const Counter seed = {1, 2, 3};
    const std::vector<uint8_t> whole = Expected(seed, 4);
    struct Case {
        std::vector<uint32_t> pieces;
    } cases[] = {{{10, 6}}, {{16}}, {{0, 16, 0}}, {{1, 15, 17, 31}}, {{64}}, {{5, 5, 5, 5, 44}}};
    for (const Case& c : cases) {
        dcfMD5Stream s;
        s.Seed(seed.data(), seed.size());
        std::vector<uint8_t> got;
        for (uint32_t n : c.pieces) {
            std::vector<uint8_t> piece(n + 1, 0xEE);
            s.Read(piece.data(), n);
            EXPECT_EQ(piece[n], 0xEE) << "wrote past " << n;
            got.insert(got.end(), piece.begin(), piece.begin() + n);
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << got.size();
    }
}

// ---- process-wide random source

TEST(DcfRandomSource, SeamMakesTheStreamDeterministic) {
    const Counter seed = {9, 8, 7, 6};
    dcfSeedRandomSourceForTest(seed.data(), 4);
    std::vector<uint8_t> got(40);
    dcfGetRandomBytes(got.data(), 10);
    dcfGetRandomBytes(got.data() + 10, 0);
    dcfGetRandomBytes(got.data() + 10, 30);
    const std::vector<uint8_t> want = Expected(seed, 3);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

// The system's own seeding (which this test program replaces at start-up): two seeds
// collected in the same second still differ.
TEST(DcfRandomSource, CollectedSeedsDiffer) {
    Block a{}, b{};
    std::thread other([&] { dcfRandomSource::CollectSeed(nullptr, b.data()); });
    dcfRandomSource::CollectSeed(nullptr, a.data());
    other.join();
    EXPECT_NE(a, b);
    EXPECT_NE(a, Block{});
}

TEST(DcfRandomSource, ConcurrentCallersGetDisjointPiecesOfOneStream) {
    const Counter seed = {0x55};
    dcfSeedRandomSourceForTest(seed.data(), 1);
    constexpr int kThreads = 4, kCalls = 500;
    std::vector<std::vector<Block>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                Block b;
                dcfGetRandomBytes(b.data(), 16);
                drawn[t].push_back(b);
            }
        });
    for (auto& t : threads) t.join();
    std::multiset<Block> got;
    for (auto& v : drawn) got.insert(v.begin(), v.end());
    const std::vector<uint8_t> stream = Expected(seed, kThreads * kCalls);
    std::multiset<Block> want;
    for (size_t i = 0; i < stream.size(); i += 16) {
        Block b;
        std::copy_n(stream.begin() + i, 16, b.begin());
        want.insert(b);
    }
    EXPECT_EQ(got, want);
}

}  // namespace

// The two test seams: queued bytes come back first and exactly, then the stream goes on;
// the test clock moves only when told, either way, and lets go of the real clock.
TEST(dcfTestSeams, QueuedRandomBytesComeFirst) {
    const uint8_t queued[5] = {1, 2, 3, 4, 5};
    dcfQueueRandomBytesForTest(queued, 3);
    dcfQueueRandomBytesForTest(queued + 3, 2);
    uint8_t out[4];
    dcfGetRandomBytes(out, 2);
    EXPECT_EQ(0, memcmp(out, queued, 2));
    dcfGetRandomBytes(out, 4);
    EXPECT_EQ(0, memcmp(out, queued + 2, 3));
    dcfSeedRandomSourceForTest("seed", 4);
    uint8_t expected[16], got[16];
    dcfGetRandomBytes(expected, 16);
    dcfSeedRandomSourceForTest("seed", 4);
    dcfQueueRandomBytesForTest(queued, 1);
    dcfGetRandomBytes(got, 1);
    dcfGetRandomBytes(got, 16);
    EXPECT_EQ(0, memcmp(got, expected, 16));  // the queue does not use up stream bytes
}

TEST(dcfTestSeams, TestClockMovesOnlyWhenTold) {
    uint32_t ms = 0;
    EXPECT_FALSE(dcfTestClockRead(&ms));
    dcfTestClockSet(1000);
    EXPECT_EQ(1000u, dcfGetMonotonicMilliseconds());
    dcfTestClockAdvance(2500);
    EXPECT_EQ(3500u, dcfGetMonotonicMilliseconds());
    dcfTestClockAdvance(-3000);
    ASSERT_TRUE(dcfTestClockRead(&ms));
    EXPECT_EQ(500u, ms);
    dcfTestClockRelease();
    EXPECT_FALSE(dcfTestClockRead(&ms));
}
