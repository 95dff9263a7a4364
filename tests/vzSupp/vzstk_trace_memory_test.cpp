// The toolkit's trace entries and allocator, as the host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vzstk_memory.h"
#include "vzstk_trace.h"

namespace {

struct Line {
    unsigned level;
    int category;
    std::string text;
    const void* data;
    int length;
};
std::vector<Line> g_lines;
void Sink(unsigned level, int category, const char* text, const void* data, int length) {
    g_lines.push_back({level, category, text, data, length});
}

struct TraceScope {
    explicit TraceScope(bool withSink) {
        g_lines.clear();
        VZSTK_SetTraceCallback(withSink ? &Sink : nullptr);
        VZSTK_SetTraceLevel(4);
    }
    ~TraceScope() {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
    }
};

TEST(VZSTK_Trace, Entries) {
    const std::string longText(3000, 'x');
    const uint8_t frame[3] = {1, 2, 3};
    struct Case {
        const char* name;
        bool sink;
        std::function<void()> trace;
        std::vector<Line> expected;
    };
    const Case cases[] = {
        {"each entry gives its level",
         true,
         [] {
             VZSTK_TraceError(1, nullptr, 0, "e%d", 1);
             VZSTK_TraceWarning(2, nullptr, 0, "w");
             VZSTK_TraceNormal(3, nullptr, 0, "n");
             VZSTK_TraceDetail(3, nullptr, 0, "d");
         },
         {{1, 1, "e1", nullptr, 0},
          {2, 2, "w", nullptr, 0},
          {3, 3, "n", nullptr, 0},
          {4, 3, "d", nullptr, 0}}},
        {"the data buffer reaches the sink",
         true,
         [&] { VZSTK_TraceDetail(2, frame, 3, "Frame:\n"); },
         {{4, 2, "Frame:\n", frame, 3}}},
        {"a text of 3000 characters is cut to 2046",
         true,
         [&] { VZSTK_TraceNormal(1, nullptr, 0, "%s", longText.c_str()); },
         {{3, 1, std::string(2046, 'x'), nullptr, 0}}},
        {"\"%s\" in a text passes through unchanged",
         true,
         [] { VZSTK_TraceNormal(1, nullptr, 0, "%s", "user %s and %n"); },
         {{3, 1, "user %s and %n", nullptr, 0}}},
        {"no output without a sink", false, [] { VZSTK_TraceError(1, nullptr, 0, "lost"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceScope scope(c.sink);
        c.trace();
        ASSERT_EQ(g_lines.size(), c.expected.size());
        for (size_t i = 0; i < g_lines.size(); ++i) {
            EXPECT_EQ(g_lines[i].level, c.expected[i].level);
            EXPECT_EQ(g_lines[i].category, c.expected[i].category);
            EXPECT_EQ(g_lines[i].text, c.expected[i].text);
            EXPECT_EQ(g_lines[i].data, c.expected[i].data);
            EXPECT_EQ(g_lines[i].length, c.expected[i].length);
        }
    }
    EXPECT_EQ(VZSTK_SetTraceLevel(3), 0u);
    EXPECT_TRUE(VZSTK_TraceEnabled(VZSTK_TRACE_NORMAL));
    EXPECT_FALSE(VZSTK_TraceEnabled(VZSTK_TRACE_DETAIL));
    VZSTK_SetTraceLevel(0);
}

TEST(VZSTK_Memory, Entries) {
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Alloc of 0 stores NULL",
         [] {
             void* p = &p;
             EXPECT_EQ(VZSTK_Alloc(0, &p), 0u);
             EXPECT_EQ(p, nullptr);
         }},
        {"Alloc gives a usable block",
         [] {
             void* p = nullptr;
             EXPECT_EQ(VZSTK_Alloc(40, &p), 0u);
             ASSERT_NE(p, nullptr);
             std::memset(p, 0x5A, 40);
             EXPECT_EQ(VZSTK_Free(p), 0u);
         }},
        {"Free of NULL", [] { EXPECT_EQ(VZSTK_Free(nullptr), 0u); }},
        {"AllocString of NULL is a one-byte empty string",
         [] {
             char* s = nullptr;
             EXPECT_EQ(VZSTK_AllocString(nullptr, &s), 0u);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s[0], '\0');
             VZSTK_Free(s);
         }},
        {"AllocString copies the text",
         [] {
             char* s = nullptr;
             VZSTK_AllocString("secret", &s);
             EXPECT_STREQ(s, "secret");
             VZSTK_Free(s);
         }},
        {"SetBuffer of length 0 stores {NULL, 0}",
         [] {
             VZSTK_BUFFER b = {reinterpret_cast<uint8_t*>(&b), 7};
             EXPECT_EQ(VZSTK_SetBuffer(&b, "abc", 0), 0u);
             EXPECT_EQ(b.pData, nullptr);
             EXPECT_EQ(b.nLength, 0u);
         }},
        {"SetBuffer without data stores zeros",
         [] {
             VZSTK_BUFFER b = {};
             EXPECT_EQ(VZSTK_SetBuffer(&b, nullptr, 8), 0u);
             ASSERT_EQ(b.nLength, 8u);
             for (int i = 0; i < 8; ++i) EXPECT_EQ(b.pData[i], 0);
             VZSTK_Free(b.pData);
         }},
        {"SetBuffer copies the data",
         [] {
             VZSTK_BUFFER b = {};
             VZSTK_SetBuffer(&b, "\x01\x02\x03", 3);
             ASSERT_EQ(b.nLength, 3u);
             EXPECT_EQ(b.pData[2], 3);
             VZSTK_Free(b.pData);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// What the free hook saw of the last block released.
std::vector<uint8_t> g_freed;
void FreeHook(const void* block, size_t size) {
    const auto* p = static_cast<const uint8_t*>(block);
    g_freed.assign(p, p + size);
}

TEST(VZSTK_Memory, AFreedAnswerIsWiped) {
    VZSTK_SetFreeHookForTest(&FreeHook);
    char* password = nullptr;
    VZSTK_AllocString("pass phrase of the host", &password);
    VZSTK_Free(password);
    EXPECT_EQ(g_freed, std::vector<uint8_t>(24, 0));  // the text and its terminator
    VZSTK_BUFFER pac = {};
    VZSTK_SetBuffer(&pac, "PAC-KEY-BYTES", 13);
    VZSTK_Free(pac.pData);
    EXPECT_EQ(g_freed, std::vector<uint8_t>(13, 0));
    VZSTK_SetFreeHookForTest(nullptr);
}

}  // namespace
