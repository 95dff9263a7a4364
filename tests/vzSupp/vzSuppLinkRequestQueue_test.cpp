// The frame ring between host threads and an asynchronous link's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vzSuppLinkRequestQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TakeOne(vzSuppLinkRequestQueue& q, bool* got = nullptr) {
    std::unique_ptr<byte[]> buffer;
    uint32_t length = 0;
    const bool ok = q.Take(buffer, length);
    if (got != nullptr) *got = ok;
    return ok ? Bytes(buffer.get(), buffer.get() + length) : Bytes{};
}

TEST(vzSuppLinkRequestQueue, SeventeenPostsKeepSixteenInOrder) {
    vzSuppLinkRequestQueue q;
    for (uint8_t i = 0; i < 17; ++i) {
        const Bytes frame(i + 1u, i);
        EXPECT_EQ(q.Post(frame.data(), uint32_t(frame.size())), i < 16) << int(i);
    }
    EXPECT_EQ(q.GetCount(), 16u);
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(TakeOne(q), Bytes(i + 1u, i));
    bool got = true;
    TakeOne(q, &got);
    EXPECT_FALSE(got);
}

TEST(vzSuppLinkRequestQueue, WrapsEmptiesAndJoinsTwoParts) {
    vzSuppLinkRequestQueue q(4);
    const Bytes a = {1}, b = {2, 2};
    for (int round = 0; round < 3; ++round) {  // head walks past the end of the ring
        ASSERT_TRUE(q.Post(a.data(), 1));
        ASSERT_TRUE(q.Post(b.data(), 2));
        ASSERT_TRUE(q.Post(a.data(), 1));
        EXPECT_EQ(TakeOne(q), a);
        EXPECT_EQ(TakeOne(q), b);
        EXPECT_EQ(TakeOne(q), a);
    }
    const uint8_t source[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(q.Post(source, 6, b.data(), 2));
    EXPECT_EQ(TakeOne(q), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 2, 2}));
    ASSERT_TRUE(q.Post(nullptr, 0));
    EXPECT_EQ(q.GetCount(), 1u);
    ASSERT_TRUE(q.Post(b.data(), 2));
    q.Empty();
    EXPECT_EQ(q.GetCount(), 0u);
    // Room again for the full capacity after emptying.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.Post(a.data(), 1));
    EXPECT_FALSE(q.Post(a.data(), 1));
}

TEST(vzSuppLinkRequestQueue, ManyPostersOneTaker) {
    vzSuppLinkRequestQueue q;
    std::atomic<int> posted{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const Bytes frame(3, uint8_t(t));
                if (q.Post(frame.data(), 3)) ++posted;
            }
        });
    int taken = 0;
    std::thread taker([&] {
        while (!done || q.GetCount() != 0) {
            bool got = false;
            const Bytes frame = TakeOne(q, &got);
            if (got) {
                EXPECT_EQ(frame.size(), 3u);
                EXPECT_TRUE(frame[0] == frame[1] && frame[1] == frame[2]);
                ++taken;
            }
        }
    });
    for (auto& t : posters) t.join();
    done = true;
    taker.join();
    EXPECT_EQ(taken, posted.load());
}

}  // namespace
