// The service trace: off without a target, the TISMgr line format, the bounded hex dump and
// the toolkit sink that never dumps detail-level buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keysmith_trace.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

class ServiceTrace : public ::testing::Test {
  protected:
    void SetUp() override { TISMgrSetTraceTarget(stderr); }
    void TearDown() override { TISMgrSetTraceTarget(nullptr); }
    template <class F>
    static std::string Captured(F f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ServiceTrace, NothingWithoutATarget) {
    TISMgrSetTraceTarget(nullptr);
    const uint8_t frame[40] = {1, 2, 3};
    EXPECT_EQ(Captured([&] {
                  TISMgrTrace("StMach: STATE_ASSOCIATED\n");
                  TISMgrTraceHex(frame, sizeof(frame));
                  for (unsigned level = 1; level <= 4; ++level) SuppTraceSink(level, 1, "text", frame, 40);
              }),
              "");
}

TEST_F(ServiceTrace, ALineCarriesTimeThreadAndText) {
    const std::string out = Captured([] { TISMgrTrace("InitTIS_Manager\n"); });
    ASSERT_EQ(out.front(), '[');
    const size_t close = out.find("] - TISMgr thID = 0x");
    ASSERT_NE(close, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 18), "h InitTIS_Manager\n") << out;

    // A long text is cut to a line of 1023 characters.
    const std::string long_text(3000, 'x');
    EXPECT_EQ(Captured([&] { TISMgrTrace(long_text.c_str()); }).size(), 1023u);
}

TEST_F(ServiceTrace, HexDumpStopsAtTenLines) {
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 0x1E);
    const std::vector<std::string> lines =
        Lines(Captured([&] { TISMgrTraceHex(bytes.data(), bytes.size()); }));
    ASSERT_EQ(lines.size(), 10u);
    // Offset, then a 66-character field: hex pairs at 3i, the byte itself at 50+i.
    const std::string& first = lines[0];
    ASSERT_EQ(first.size(), 3 + 8 + 2 + 66u);
    EXPECT_EQ(first.substr(0, 13), "   00000000: ");
    const std::string field = first.substr(13);
    EXPECT_EQ(field.substr(0, 8), "1E 1F 20");
    EXPECT_EQ(field.substr(50, 16), std::string(".. !\"#$.&'()*+,-"));  // 0x25 '%' shows as '.'
    EXPECT_EQ(lines[9].substr(0, 13), "   00000090: ");
    // A short last line keeps its field width.
    const std::vector<std::string> three = Lines(Captured([&] { TISMgrTraceHex(bytes.data(), 3); }));
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].size(), 79u);
    EXPECT_EQ(three[0].substr(13 + 9), std::string(41, ' ') + ".. " + std::string(13, ' '));
}

TEST_F(ServiceTrace, SinkTagsLevelsAndDumpsOnlyUpToNormal) {
    const uint8_t frame[20] = {0xAA};
    struct Case {
        unsigned level;
        const char* tag;
        size_t lines;  // the text line plus the dump's
    };
    const Case cases[] = {
        {1, "[ERR]", 3}, {2, "[WRN]", 3}, {3, "[NRM]", 3}, {4, "[DTL]", 1}, {9, "[???]", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string out = Captured([&] { SuppTraceSink(c.level, 2, "EAPOL-Key sent", frame, 20); });
        const std::vector<std::string> lines = Lines(out);
        ASSERT_EQ(lines.size(), c.lines) << out;
        EXPECT_NE(lines[0].find("(" + std::string(c.tag) + " EAPOL-Key sent)"), std::string::npos) << out;
    }
    // A long text is cut at 127 characters; its line still closes and ends.
    const std::string long_text(300, 'y');
    const std::string long_line = Captured([&] { SuppTraceSink(3, 1, long_text.c_str(), nullptr, 0); });
    EXPECT_NE(long_line.find("([NRM] " + std::string(127, 'y') + ")\n"), std::string::npos) << long_line;
    EXPECT_EQ(long_line.find(std::string(128, 'y')), std::string::npos) << long_line;
    // A buffer without text, and a text without buffer.
    EXPECT_EQ(Lines(Captured([&] { SuppTraceSink(1, 1, nullptr, frame, 20); })).size(), 2u);
    EXPECT_EQ(Lines(Captured([&] { SuppTraceSink(2, 1, "alone", nullptr, 20); })).size(), 1u);
}

TEST_F(ServiceTrace, TheEnvironmentSwitchesTheTraceOn) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        TISMgrSetTraceTarget(nullptr);
        if (c.value != nullptr)
            setenv("WLAN_LOG_STDERR", c.value, 1);
        else
            unsetenv("WLAN_LOG_STDERR");
        TISMgrTraceFromEnvironment();
        EXPECT_EQ(TISMgrTraceOn(), c.on);
    }
    unsetenv("WLAN_LOG_STDERR");
}

}  // namespace
