#include "wlan_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WlanUtil, NameCopiesStayInsideTheirSlot) {
    struct Case {
        const char* what;
        std::string src;  // may hold a NUL
        size_t avail;
        std::string slot;  // the whole 8-byte slot afterwards
    };
    const Case cases[] = {
        {"short name, zero padded", "abc", 3, std::string("abc") + std::string(5, '\0')},
        {"stops at the terminator", std::string("ab\0cd", 5), 5, std::string("ab") + std::string(6, '\0')},
        {"stops at the field's end", "abcdef", 4, std::string("abcd") + std::string(4, '\0')},
        {"at most seven characters, terminated", "abcdefghij", 10, std::string("abcdefg") + '\0'},
        {"an empty field", "", 0, std::string(8, '\0')},
    };
    for (const Case& c : cases) {
        char slot[8];
        memset(slot, 'x', sizeof(slot));
        const size_t n = wlan::copy_name(slot, sizeof(slot), c.src.data(), c.avail);
        EXPECT_EQ(std::string(slot, sizeof(slot)), c.slot) << c.what;
        EXPECT_EQ(n, strlen(c.slot.c_str())) << c.what;
    }
}

TEST(WlanUtil, FieldCopiesFillTheFieldWithoutTerminator) {
    struct Case {
        const char* src;
        std::string field;
    };
    const Case cases[] = {
        {"tiw", std::string("tiw") + std::string(3, '\0')},
        {"abcdef", "abcdef"},
        {"abcdefgh", "abcdef"},
        {nullptr, std::string(6, '\0')},
    };
    for (const Case& c : cases) {
        char field[6];
        memset(field, 'x', sizeof(field));
        wlan::copy_field(field, sizeof(field), c.src);
        EXPECT_EQ(std::string(field, sizeof(field)), c.field) << (c.src ? c.src : "null");
    }
}

TEST(WlanUtil, SyslogLevelsAreClampedToThePriorities) {
    const struct {
        int level, clamped, mask;
    } cases[] = {
        {-5, LOG_EMERG, 0x01}, {0, 0, 0x01}, {3, 3, 0x0F}, {7, LOG_DEBUG, 0xFF}, {40, LOG_DEBUG, 0xFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wlan::clamp_syslog_level(c.level), c.clamped) << c.level;
        EXPECT_EQ(wlan::log_mask_upto(c.level), c.mask) << c.level;
    }
}

TEST(WlanUtil, LogSafeTextCannotStartAnotherLine) {
    const struct {
        const char* what;
        const char* src;
        size_t cap;
        std::string out;
    } cases[] = {
        {"plain text stays", "Call State", 32, "Call State"},
        {"a newline and a forged line", "x\nCELLARD: FORGED", 32, "x?CELLARD: FORGED"},
        {"carriage return, tab, escape and DEL", "a\rb\tc\x1b[2Jd\x7f", 32, "a?b?c?[2Jd?"},
        {"bytes above 0x7f pass", "caf\xc3\xa9", 32, "caf\xc3\xa9"},
        {"cut to the capacity", "abcdefgh", 4, "abc"},
        {"no text", nullptr, 8, ""},
    };
    for (const auto& c : cases) {
        char out[32];
        EXPECT_EQ(std::string(wlan::log_safe(out, c.cap, c.src)), c.out) << c.what;
    }
    EXPECT_STREQ(wlan::LogText("a\nb").c_str(), "a?b");
}

TEST(WlanUtil, WipedMemoryStartsZeroedAndReallocates) {
    wlan::WipedBuffer b;
    EXPECT_EQ(b.size(), 0u);
    ASSERT_TRUE(b.allocate(16));
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b.data()[i], 0) << i;
    memset(b.data(), 0x5a, b.size());
    ASSERT_TRUE(b.allocate(4));
    EXPECT_EQ(b.size(), 4u);
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b.data()[i], 0) << i;

    struct Key {
        unsigned char bytes[8];
    };
    const Key k = {{1, 2, 3, 4, 5, 6, 7, 8}};
    // The record's storage is looked at after its end, where the key was.
    alignas(wlan::Wiped<Key>) unsigned char storage[sizeof(wlan::Wiped<Key>)];
    auto* copy = new (storage) wlan::Wiped<Key>(k);
    EXPECT_EQ(memcmp((*copy)->bytes, k.bytes, sizeof(k.bytes)), 0);
    copy->~Wiped();
    const unsigned char zero[sizeof(storage)] = {};
    EXPECT_EQ(memcmp(storage, zero, sizeof(storage)), 0);
}

TEST(WlanUtil, MonotonicClockNeverGoesBack) {
    int64_t last = wlan::monotonic_ms();
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = wlan::monotonic_ms();
        EXPECT_GE(now, last);
        last = now;
    }
}

}  // namespace
