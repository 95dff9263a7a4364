// voxpump's session strings, its bandwidth sum and its receive accounting, in process:
// scripted sequences of peer datagrams and sends go through the same units the program
// runs, on a clock that stands still so that no one-second mark interrupts the trace.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fd_server.h"
#include "temp_root.h"
#include "voxpump/rtp_session.h"

namespace {

using namespace voxpump;

void still_clock(struct timespec* now) { *now = {1000, 0}; }

// A session whose trace goes to a memory buffer, started, with its next mark far ahead.
struct TracedSession {
    rtp_session_t s;
    char* text = nullptr;
    size_t size = 0;
    TracedSession() {
        fd_server_set_clock(&still_clock);
        EXPECT_EQ(parse_session(&s, 0, ""), kParsed);
        s.output = open_memstream(&text, &size);
        s.next_mark = {2000, 0};
    }
    ~TracedSession() {
        fclose(s.output);
        free(text);
        fd_server_set_clock(nullptr);
    }
    void peer(uint16_t seq) {
        const uint8_t d[12] = {0x80, 0, uint8_t(seq >> 8), uint8_t(seq)};
        account_datagram(&s, d, sizeof(d));
    }
    std::string trace() {
        fflush(s.output);
        return std::string(text, size);
    }
};

// Events of a kind counted so far: flushed runs and the run in progress.
int counted(const rtp_session_t& s, int kind, char c) {
    return s.totals[kind] + (s.last_event == c ? s.run : 0);
}

TEST(VoxpumpAccounting, PeerSequencesAsATable) {
    constexpr int kSend = -1, kShort = -2;
    struct Case {
        const char* what;
        uint16_t expected;      // the number expected first
        std::vector<int> seqs;  // peer datagrams, our sends, and datagrams of 3 bytes
        const char* trace;
        int received, sent, dropped, late;
    };
    const Case cases[] = {
        {"5 after 2 drops two, 5 again is late", 0, {0, 1, 2, 5, 5}, "rrr>>r<", 4, 0, 2, 1},
        {"the wrap from 65535 to 0 is in order", 65534, {65534, 65535, 0, 1}, "rrrr", 4, 0, 0, 0},
        {"a straggler from before the wrap counts once, as late",
         65535,
         {65535, 0, 1, 65533},
         "rrr<",
         3,
         0,
         0,
         1},
        {"a gap across the wrap is a gap", 65534, {65534, 1}, "r>>r", 2, 0, 2, 0},
        {"nothing counts before the first datagram", 0, {kSend, kSend, 2, kSend}, "ss>>rs", 1, 1, 0, 0},
        {"a datagram without a sequence number is ignored", 0, {kShort, 0, kShort, 1}, "rr", 2, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TracedSession t;
        t.s.expected_sequence = k.expected;
        for (int q : k.seqs) {
            const uint8_t three[3] = {0x80, 0, 9};
            if (q == kSend)
                record_event(&t.s, 's');
            else if (q == kShort)
                account_datagram(&t.s, three, sizeof(three));
            else
                t.peer(uint16_t(q));
        }
        EXPECT_EQ(t.trace(), k.trace);
        EXPECT_EQ(counted(t.s, kReceived, 'r'), k.received);
        EXPECT_EQ(counted(t.s, kSent, 's'), k.sent);
        EXPECT_EQ(counted(t.s, kDropped, '>'), k.dropped);
        EXPECT_EQ(counted(t.s, kLate, '<'), k.late);
    }
}

// Runs end at any event of another kind; ten or more count in the last slot; the run in
// progress at the report is not counted.
TEST(VoxpumpAccounting, RunHistogramsAndReport) {
    TracedSession t;
    uint16_t seq = 0;
    auto peers = [&](int n) {
        for (int i = 0; i < n; ++i) t.peer(seq++);
    };
    auto sends = [&](int n) {
        for (int i = 0; i < n; ++i) record_event(&t.s, 's');
    };
    peers(3);
    sends(1);
    peers(12);
    sends(2);
    seq += 4;  // four lost
    peers(1);
    t.peer(uint16_t(seq - 3));  // a late one
    sends(9);
    peers(1);
    sends(5);  // in progress at the end
    EXPECT_EQ(t.s.runs[kReceived][3], 1);
    EXPECT_EQ(t.s.runs[kReceived][10], 1);
    EXPECT_EQ(t.s.runs[kReceived][1], 2);
    EXPECT_EQ(t.s.runs[kSent][9], 1);
    EXPECT_EQ(t.s.runs[kDropped][4], 1);
    EXPECT_EQ(t.s.runs[kLate][1], 1);
    EXPECT_EQ(t.s.totals[kSent], 12) << "the last five are still a run in progress";

    t.trace();
    const size_t before = t.size;
    print_report(&t.s);
    const std::string all = t.trace();
    EXPECT_EQ(all.substr(before), vexa_test::slurp(VEXA_SOURCE_DIR "/tests/golden/voxpump_report.txt"));
}

// The voice sessions make the bandwidth request: two at 50 datagrams/s of 160 bytes ask
// for 208-byte datagrams at 166,400 bit/s; other classes ask nothing.
TEST(VoxpumpSessions, VoiceBandwidthOfTheVoiceSessions) {
    struct Case {
        std::vector<const char*> strings;
        int rate, bits, size;
    };
    const Case cases[] = {
        {{"-i 10.0.0.2", "-i 10.0.0.3 -c voice"}, 100, 166400, 208},
        {{"-c video", "-c best", "-c back"}, 0, 0, 0},
        {{"-r 25 -l 80", "-c best -r 50"}, 25, 25 * (640 + 384), (25 * 1024) / 200},
    };
    for (const Case& k : cases) {
        rtp_session_t s[kMaxSessions];
        for (size_t i = 0; i < k.strings.size(); ++i)
            ASSERT_EQ(parse_session(&s[i], int(i), k.strings[i]), kParsed);
        const VoiceBandwidth bw = voice_bandwidth(s, int(k.strings.size()));
        EXPECT_EQ(bw.rate, k.rate) << k.strings[0];
        EXPECT_EQ(bw.bits, k.bits) << k.strings[0];
        EXPECT_EQ(bw.size(), k.size) << k.strings[0];
    }
}

TEST(VoxpumpSessions, SessionStrings) {
    struct Case {
        const char* text;
        ParseResult result;
        int rate, length, port, priority, vad;
        long interval_ns;
    };
    const Case cases[] = {
        {"", kParsed, 50, 160, 29001, 6, 0, 20000000},
        {"-v -i 127.0.0.1 -r 100 -l 32012 -c video", kParsed, 100, 32012, 29001, 5, 1, 10000000},
        {"-p 4000", kParsed, 50, 160, 4000, 6, 0, 20000000},
        {" \t-c\nbest\r-r\v1\f", kParsed, 1, 160, 29001, 0, 0, 0},
        {"-c loud", kParsed, 50, 160, 29001, 6, 0, 20000000},
        // Ten words are read; the eleventh would be a bad rate.
        {"-v -v -v -v -v -v -v -v -r 10 -r 0", kParsed, 10, 160, 29001, 6, 1, 100000000},
        {"-r 0", kParseUsage},
        {"-r -5", kParseUsage},
        {"-l 40000", kParseUsage},
        {"-i 10.0.0.300", kParseUsage},
        {"-x", kParseUsage},
        {"-p", kParseUsage},
        {"-h", kParseHelp},
    };
    opterr = 0;
    for (const Case& k : cases) {
        rtp_session_t s;
        ASSERT_EQ(parse_session(&s, 1, k.text), k.result) << k.text;
        if (k.result != kParsed) continue;
        EXPECT_EQ(s.rate, k.rate) << k.text;
        EXPECT_EQ(s.length, k.length) << k.text;
        EXPECT_EQ(s.port, k.port) << k.text;
        EXPECT_EQ(s.user_priority, k.priority) << k.text;
        EXPECT_EQ(s.vad, k.vad) << k.text;
        EXPECT_EQ(s.classifier_id, 7) << k.text;
        EXPECT_EQ(s.interval.tv_sec * 1000000000L + s.interval.tv_nsec,
                  k.rate == 1 ? 1000000000L : k.interval_ns)
            << k.text;
    }
    opterr = 1;
}

TEST(VoxpumpSessions, OutputFileThatCannotBeOpened) {
    rtp_session_t s;
    EXPECT_EQ(parse_session(&s, 0, "-f /nonexistent/dir/trace"), kParseNoFile);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(s.output, stdout);
}

}  // namespace
