// castpump's group MAC, its command line and the receiver's accounting and report, in
// process, with scripted sequences of datagram numbers.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castpump/cast_stream.h"
#include "temp_root.h"

namespace {

using namespace castpump;

TEST(CastpumpStream, GroupMacKeepsTheLow23Bits) {
    struct Case {
        const char* group;
        uint8_t mac[6];
    };
    const Case cases[] = {
        {"224.0.0.4", {0x01, 0x00, 0x5e, 0x00, 0x00, 0x04}},
        {"239.129.2.3", {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
        {"239.255.255.255", {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff}},
    };
    for (const Case& k : cases) {
        uint8_t mac[6] = {};
        derive_group_mac(inet_addr(k.group), mac);
        EXPECT_EQ(0, memcmp(mac, k.mac, 6)) << k.group;
    }
}

struct Traced {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ~Traced() {
        fclose(f);
        free(text);
    }
    std::string str() {
        fflush(f);
        return std::string(text, size);
    }
};

TEST(CastpumpStream, ReceiverSequencesAsATable) {
    struct Case {
        std::vector<uint32_t> numbers;
        const char* trace;
        int received, dropped, late;
        std::vector<int> gaps;  // counters 1-9
    };
    const std::string twelve(12, 'D');
    const Case cases[] = {
        {{1, 2, 5}, "rrDD", 2, 2, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 2, 3}, "rrLr", 3, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 4, 3, 5}, "rrDLD", 2, 2, 1, {2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 14}, "r", 1, 12, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {{7, 8, 17}, "rrDDDDDDDD", 2, 8, 0, {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {{}, "", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Traced t;
        Receiver r = {};
        for (uint32_t n : k.numbers) account(&r, n, t.f);
        std::string want = k.trace;
        if (k.numbers.size() == 2 && k.numbers[1] == 14) want += twelve;
        EXPECT_EQ(t.str(), want);
        EXPECT_EQ(r.received, k.received) << want;
        EXPECT_EQ(r.dropped, k.dropped) << want;
        EXPECT_EQ(r.late, k.late) << want;
        EXPECT_EQ(std::vector<int>(r.gaps, r.gaps + kGapSlots), k.gaps) << want;
    }
}

TEST(CastpumpStream, LineEndAfterEveryFiftiethDatagram) {
    Traced t;
    Receiver r = {};
    for (uint32_t n = 1; n <= 101; ++n) account(&r, n, t.f);
    EXPECT_EQ(t.str(), std::string(50, 'r') + "\n" + std::string(50, 'r') + "\nr");
}

TEST(CastpumpStream, Reports) {
    struct Case {
        std::vector<uint32_t> numbers;
        const char* golden;
    };
    const Case cases[] = {
        {{1, 2, 4, 3, 5, 6, 9, 30}, "castpump_report.txt"},
        {{}, "castpump_report_empty.txt"},
    };
    for (const Case& k : cases) {
        Traced trace, report;
        Receiver r = {};
        for (uint32_t n : k.numbers) account(&r, n, trace.f);
        print_receive_report(r, report.f);
        EXPECT_EQ(report.str(), vexa_test::slurp(std::string(VEXA_SOURCE_DIR "/tests/golden/") + k.golden))
            << k.golden;
    }
}

TEST(CastpumpStream, CommandLines) {
    struct Case {
        std::vector<const char*> args;
        ParseResult result;
    };
    const Case cases[] = {
        {{"-s", "224.0.0.4", "2312"}, ParseResult::kParsed},
        {{"-R", "239.129.2.3", "70000"}, ParseResult::kParsed},
        {{"-r", "224.0.0.4"}, ParseResult::kUsageFull},
        {{"-r", "224.0.0.4", "1", "2"}, ParseResult::kUsageFull},
        {{"r", "224.0.0.4", "2312"}, ParseResult::kUsageFull},
        {{"-x", "224.0.0.4", "2312"}, ParseResult::kUsageShort},
        {{"-sr", "224.0.0.4", "2312"}, ParseResult::kUsageShort},
        {{"-r", "224.000.000.0004", "2312"}, ParseResult::kUsageFull},
        {{"-r", "224.0.0", "2312"}, ParseResult::kUsageFull},
        {{"-r", "group", "2312"}, ParseResult::kUsageFull},
        {{"-h"}, ParseResult::kHelp},
    };
    for (const Case& k : cases) {
        std::vector<char*> argv = {const_cast<char*>("castpump")};
        for (const char* a : k.args) argv.push_back(const_cast<char*>(a));
        Arguments a = {};
        EXPECT_EQ(parse_arguments(int(argv.size()), argv.data(), &a), k.result)
            << k.args[0] << " " << k.args.size();
    }
    char* argv[] = {const_cast<char*>("castpump"), const_cast<char*>("-R"), const_cast<char*>("239.129.2.3"),
                    const_cast<char*>("70000")};
    Arguments a = {};
    ASSERT_EQ(parse_arguments(4, argv, &a), ParseResult::kParsed);
    EXPECT_EQ(a.mode, Mode::kReceive);
    EXPECT_STREQ(a.group, "239.129.2.3");
    EXPECT_EQ(a.port, 70000 & 0xFFFF);
}

}  // namespace
