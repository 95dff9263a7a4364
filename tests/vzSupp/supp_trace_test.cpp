// keysmith's one trace facility: where each category's lines go, which levels pass, which
// buffers the service dumps, and that nothing is formatted for a line nobody wants.
#include "supp_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_trace_lines.h"

namespace {

using keysmith_test::TraceLines;

struct ToolkitLine {
    unsigned level;
    int category;
    std::string text;
    const void* data;
    int length;
};
std::vector<ToolkitLine> g_toolkit;
void KeepToolkitLine(unsigned level, int category, const char* text, const void* data, int length) {
    g_toolkit.push_back({level, category, text, data, length});
}

// The toolkit's sink and level, the service's trace target, each restored afterwards.
class SuppTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        g_toolkit.clear();
        VZSTK_SetTraceCallback(&KeepToolkitLine);
        VZSTK_SetTraceLevel(VZSTK_TRACE_DETAIL);
    }
    void TearDown() override {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
        TISMgrSetTraceTarget(nullptr);
    }
};

TEST_F(SuppTrace, EachToolkitCategoryReachesTheSinkWithItsNumberAndLevel) {
    const uint8_t frame[4] = {1, 3, 0, 0};
    SUPP_TRACE(ERROR, TOOLKIT, "toolkit %d\n", 0);
    SUPP_TRACE(WARNING, AUTH, "auth\n");
    SUPP_TRACE_DATA(NORMAL, KEYS, frame, sizeof frame, "keys\n");
    SUPP_TRACE_DATA(DETAIL, PORT, nullptr, 40u, "port\n");  // a byte count without the bytes
    ASSERT_EQ(g_toolkit.size(), 4u);
    const ToolkitLine expected[] = {{1, 0, "toolkit 0\n", nullptr, 0},
                                    {2, 1, "auth\n", nullptr, 0},
                                    {3, 2, "keys\n", frame, 4},
                                    {4, 3, "port\n", nullptr, 40}};
    for (size_t i = 0; i < g_toolkit.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_toolkit[i].level, expected[i].level);
        EXPECT_EQ(g_toolkit[i].category, expected[i].category);
        EXPECT_EQ(g_toolkit[i].text, expected[i].text);
        EXPECT_EQ(g_toolkit[i].data, expected[i].data);
        EXPECT_EQ(g_toolkit[i].length, expected[i].length);
    }
}

TEST_F(SuppTrace, AToolkitLineAboveTheLevelIsNeitherFormattedNorSent) {
    int formatted = 0;
    auto count = [&formatted] { return ++formatted; };
    VZSTK_SetTraceLevel(VZSTK_TRACE_WARNING);
    SUPP_TRACE(NORMAL, KEYS, "%d\n", count());
    SUPP_TRACE_DATA(DETAIL, PORT, nullptr, 0, "%d\n", count());
    SUPP_TRACE(WARNING, KEYS, "%d\n", count());
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(g_toolkit.size(), 1u);
    EXPECT_EQ(g_toolkit[0].text, "1\n");
    // The service's trace does not switch the toolkit's lines on.
    EXPECT_EQ(TraceLines([&] { SUPP_TRACE(DETAIL, AUTH, "x\n"); }), std::vector<std::string>{});
    EXPECT_EQ(g_toolkit.size(), 1u);
}

TEST_F(SuppTrace, AServiceLineIsWrittenAsItIsWheneverTheServiceTraceIsOn) {
    // The toolkit's level has no say over the service's own lines.
    VZSTK_SetTraceLevel(0);
    EXPECT_EQ(TraceLines([] {
                  SUPP_TRACE(NORMAL, SERVICE, "StMach: STATE_ASSOCIATED\n");
                  SUPP_TRACE(ERROR, SERVICE, "%s", "StMach: Disassociate failed.\n");
                  SUPP_TRACE(DETAIL, SERVICE, "default %s (0x%Xh)\n", "IPC_EVENT_EAPOL", 12u);
              }),
              (std::vector<std::string>{"StMach: STATE_ASSOCIATED", "StMach: Disassociate failed.",
                                        "default IPC_EVENT_EAPOL (0xCh)"}));
    EXPECT_TRUE(g_toolkit.empty());
    // Unlike a toolkit line in the service's sink, a service line is not cut at 127
    // characters (the association information line is longer).
    const std::string long_text(300, 'z');
    EXPECT_EQ(TraceLines([&] { SUPP_TRACE(DETAIL, SERVICE, "%s\n", long_text.c_str()); }),
              std::vector<std::string>{long_text});

    // With the trace off nothing is written, nor are the arguments evaluated.
    int formatted = 0;
    ::testing::internal::CaptureStderr();
    SUPP_TRACE(ERROR, SERVICE, "%d\n", ++formatted);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(formatted, 0);
}

TEST_F(SuppTrace, TheServiceDumpsABufferOnlyUpToNormal) {
    const uint8_t ies[20] = {0x30, 0x14, 0x01};
    std::vector<std::string> lines = TraceLines([&] {
        SUPP_TRACE_DATA(ERROR, SERVICE, ies, sizeof ies, "error\n");
        SUPP_TRACE_DATA(WARNING, SERVICE, ies, sizeof ies, "warning\n");
        SUPP_TRACE_DATA(NORMAL, SERVICE, ies, sizeof ies, "normal\n");
        SUPP_TRACE_DATA(DETAIL, SERVICE, ies, sizeof ies, "detail\n");  // frames and key material
        SUPP_TRACE_DATA(NORMAL, SERVICE, nullptr, 20, "no bytes\n");
    });
    for (std::string& line : lines)
        if (line.rfind("   000000", 0) == 0) line = line.substr(0, 21);
    const std::string first = "   00000000: 30 14 01", second = "   00000010: 00 00 00";
    EXPECT_EQ(lines, (std::vector<std::string>{"error", first, second, "warning", first, second, "normal",
                                               first, second, "detail", "no bytes"}));
}

}  // namespace
