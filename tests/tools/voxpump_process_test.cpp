// voxpump as a process against cellard on the simulated radio, connected to an open AP
// whose answer to a TSPEC request decides the call's admission. What voxpump asks shows
// in the radio's request log and in cellard's dump; what it counts in its trace and report.
#include <gtest/gtest.h>

#include <string>

#include "tool_system.h"

namespace {

using namespace tools_test;

constexpr int kShowConfig = 0x10;

std::string session(uint16_t port, const std::string& more = "") {
    return "-i 127.0.0.1 -p " + std::to_string(port) + (more.empty() ? "" : " " + more);
}

// The part of a trace before the report.
std::string trace_of(const std::string& out) { return out.substr(0, out.find("\n\ntotal received")); }

// The call-state letters of the dump: upper case for each part of the call that is on.
std::string call_letters(const std::string& dump) {
    const std::string key = "call_rtp_status: ";
    const size_t at = dump.find(key);
    if (at == std::string::npos) return "       ";
    return dump.substr(at + key.size(), dump.find('\n', at) - at - key.size());
}

// The AP stays silent until voxpump listens for the answer: cellard takes a client's
// subscription and its commands from two sockets in no fixed order, so an answer the radio
// gives at once may reach the clients before voxpump's subscription is in. Once voxpump's
// request (208-byte datagrams, 83,200 bit/s per session) is logged and voxpump is subscribed, the
// AP is set to answer and the same voice request is made again.
void answer_call(System& s, const char* answer, uint32_t rate = 166400) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until &&
           (tspecs(s).empty() ||
            s.show(kShowConfig).find("voxpump is subscribed to the following events:\n\tCall Admission") ==
                std::string::npos))
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(tspecs(s).empty()) << s.daemon->log();
    EXPECT_EQ(tspecs(s).front(), std::make_pair(208u, rate));
    s.radio().update_ap(kApMac, {{"tspec", answer}});
    wlan_ipc_message_t m = {};
    m.payload.bandwidth.slot = 16;
    wlan_bandwidth_params_t& p = m.payload.bandwidth.params;
    p.userPriority = 6;
    p.direction = 3;
    p.nominalMsduFixed = p.aggregation = 1;
    p.nominalMsduSize = p.maxMsduSize = 208;
    p.minServiceInterval = p.maxServiceInterval = 20000;
    p.inactivityInterval = 10000000;
    p.minDataRate = p.meanDataRate = p.peakDataRate = rate;
    ASSERT_EQ(s.cmd->request(WLAN_CMD_SET_CALL_BANDWIDTH, m).result, 0);
}

// What the dump says of the call once voxpump is gone: no call, no classifiers, no bandwidth.
void expect_call_undone(System& s) {
    const std::string dump = s.show(kShowConfig);
    EXPECT_EQ(call_letters(dump).substr(1), "trvioc") << dump;
    const size_t bw = dump.find("Bandwidth Requests:"), rx = dump.find("RX Classifier Table"),
                 tx = dump.find("TX Classifier Table");
    ASSERT_NE(tx, std::string::npos) << dump;
    EXPECT_EQ(std::count(dump.begin() + long(bw), dump.begin() + long(rx), '\n'), 2) << "no request left\n"
                                                                                     << dump;
    EXPECT_EQ(std::count(dump.begin() + long(rx), dump.begin() + long(tx), '\n'), 2) << "no Rx classifier\n"
                                                                                     << dump;
    EXPECT_EQ(std::count(dump.begin() + long(tx), dump.end(), '\n'), 2) << "no Tx classifier\n" << dump;
}

// Two voice sessions ask for their bandwidth; the AP admits the call, the sessions start,
// one of them receives its own stream over loopback; SIGINT reports and undoes it all.
TEST(VoxpumpProcess, AdmittedCallRunsAndSigintUndoesIt) {
    System s(open_air("silent"));
    ASSERT_TRUE(s.connected);
    const std::vector<uint16_t> ports = free_udp_ports(2);
    const uint16_t a = ports[0], b = ports[1];
    const std::string trace = s.root.path("/a.trace");
    Tool vox(s.root.dir(), "voxpump", {session(a, "-f " + trace), session(b, "-v")});
    ASSERT_TRUE(vox.wait_text("requesting rtp_packet_size 208 rtp_mean_rate 166400\n")) << vox.out();
    answer_call(s, "accept");
    ASSERT_TRUE(vox.wait_text("port #" + std::to_string(b) + "\n")) << vox.out() << s.daemon->log();
    EXPECT_NE(vox.out().find("Our IP address is 127.0.0.1 and port #" + std::to_string(a) + "\n"),
              std::string::npos);
    EXPECT_TRUE(s.wait_requests(kCodeTxClassifier, 2)) << "one Tx classifier per session";

    const std::string dump = s.show(kShowConfig);
    EXPECT_EQ(call_letters(dump).substr(4), "IOC") << "a call with RTP in and out\n" << dump;
    EXPECT_NE(dump.find("127.0.0.1"), std::string::npos) << "classifiers of the peer\n" << dump;

    // Let the looped-back stream run a little.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(vox.stop(SIGINT), 0) << vox.out();

    const std::string out = vexa_test::slurp(trace);
    const std::string t = trace_of(out);
    const size_t sent = count_of(t, 's'), received = count_of(t, 'r');
    EXPECT_GE(sent, 10u) << t;
    EXPECT_LE(received, sent);
    EXPECT_LE(sent - received, 3u) << "only the datagrams in flight are missing\n" << t;
    EXPECT_EQ(count_of(t, '>') + count_of(t, '<'), 0u) << t;
    EXPECT_NE(out.find("\n\ntotal received "), std::string::npos);
    // The -v session sent nothing and was never started counting.
    EXPECT_NE(vox.out().find("\n\ntotal received 0\ntotal sent 0\n"), std::string::npos) << vox.out();

    EXPECT_GE(s.requests(kCodeRemoveClassifier).size(), 2u) << "both Tx classifiers removed";
    EXPECT_EQ(tspecs(s).back(), std::make_pair(0u, 0u)) << "the bandwidth is withdrawn";
    expect_call_undone(s);
}

}  // namespace

namespace {

std::string empty_report() {
    return vexa_test::slurp(VEXA_SOURCE_DIR "/tests/golden/voxpump_report_empty.txt");
}

// The AP refuses the TSPEC: nothing starts, the reports are empty, everything is undone.
TEST(VoxpumpProcess, RefusedAdmissionStartsNothing) {
    System s(open_air("silent"));
    ASSERT_TRUE(s.connected);
    const uint16_t port = free_udp_ports(1)[0];
    const std::string trace = s.root.path("/refused.trace");
    Tool vox(s.root.dir(), "voxpump", {session(port, "-f " + trace), session(port + 1, "-c best")});
    answer_call(s, "refuse", 83200);
    EXPECT_EQ(vox.wait_exit(), 0) << vox.out();
    EXPECT_NE(vox.out().find("Admission control failure\n"), std::string::npos) << vox.out();
    EXPECT_EQ(vox.out().find("Our IP address"), std::string::npos) << vox.out();
    EXPECT_EQ(vexa_test::slurp(trace), empty_report());
    EXPECT_NE(vox.out().find(empty_report()), std::string::npos) << "the second session reports too\n"
                                                                 << vox.out();
    EXPECT_TRUE(s.requests(kCodeTxClassifier).empty());
    EXPECT_EQ(tspecs(s).back(), std::make_pair(0u, 0u));
    expect_call_undone(s);
}

// Once admitted, a later admission of the same call starts nothing again.
TEST(VoxpumpProcess, SecondAdmissionStartsNothing) {
    System s(open_air("silent"));
    ASSERT_TRUE(s.connected);
    const uint16_t port = free_udp_ports(1)[0];
    Tool vox(s.root.dir(), "voxpump", {session(port, "-v")});
    answer_call(s, "accept", 83200);
    ASSERT_TRUE(vox.wait_text("port #" + std::to_string(port) + "\n")) << vox.out();
    const size_t admissions = tspecs(s).size();

    wlan_ipc_message_t m = {};
    m.payload.bandwidth.slot = 0;
    wlan_bandwidth_params_t& p = m.payload.bandwidth.params;
    p.userPriority = 6;
    p.nominalMsduSize = p.maxMsduSize = 100;
    p.meanDataRate = p.minDataRate = p.peakDataRate = 40000;
    ASSERT_EQ(s.cmd->request(WLAN_CMD_SET_CALL_BANDWIDTH, m).result, 0);
    ASSERT_TRUE(s.events->wait_for(
        [&](const wlan_ipc_event_t& e) {
            return e.type == WLAN_EVENT_CALL_ADMISSION && (e.u.admission & 0xFF) != 0 &&
                   tspecs(s).size() > admissions;
        },
        5s));
    std::this_thread::sleep_for(100ms);  // voxpump reads the same event
    EXPECT_EQ(vox.stop(SIGINT), 0);
    const std::string out = vox.out();
    EXPECT_EQ(out.find("Our IP address"), out.rfind("Our IP address")) << out;
    EXPECT_EQ(out.find("cannot bind"), std::string::npos) << out;
}

// Without voice sessions there is nothing to admit: the sessions start at once.
TEST(VoxpumpProcess, SessionsWithoutVoiceStartAtOnce) {
    struct Case {
        const char* what;
        bool with_session;
    };
    for (const Case k : {Case{"one best-effort session", true}, Case{"no session at all", false}}) {
        SCOPED_TRACE(k.what);
        System s(open_air("accept"));
        ASSERT_TRUE(s.connected);
        const uint16_t port = free_udp_ports(1)[0];
        const std::string trace = s.root.path("/best.trace");
        std::vector<std::string> args;
        if (k.with_session) args.push_back(session(port, "-c best -v -f " + trace));
        Tool vox(s.root.dir(), "voxpump", args);
        ASSERT_TRUE(vox.wait_text("No voice bandwidth requested\n")) << vox.out();
        if (k.with_session) {
            ASSERT_TRUE(vox.wait_text("port #" + std::to_string(port) + "\n")) << vox.out();
            EXPECT_TRUE(s.wait_requests(kCodeTxClassifier, 1));
        }
        EXPECT_EQ(vox.stop(SIGINT), 0);
        EXPECT_EQ(vox.out().find("total received"), std::string::npos) << "reports go to the trace file";
        if (k.with_session) {
            EXPECT_EQ(vexa_test::slurp(trace), empty_report());
        }
        for (const auto& t : tspecs(s)) EXPECT_EQ(t, std::make_pair(0u, 0u)) << "no bandwidth asked for";
        expect_call_undone(s);
    }
}

// Bad command lines end before cellard is contacted.
TEST(VoxpumpProcess, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {{"-r 0"}, 2, "Usage:\nProvide upto 4 quoted strings, 1 for each session as follows:\n"},
        {{"-p 3000", "-l 40000"}, 2, "\t-v VAD mode enabled\n"},
        {{"-c"}, 2, "Usage:\n"},
        {{"-h"}, 0, "Usage:\n"},
        {{"-f /nonexistent/dir/trace"}, 1, "No such file or directory"},
    };
    vexa_test::TempRoot root("voxpump_args");
    for (const Case& k : cases) {
        Tool vox(root.dir, "voxpump", k.args);
        EXPECT_EQ(vox.wait_exit(), k.status) << k.args.back();
        EXPECT_NE(vox.out().find(k.text), std::string::npos) << vox.out();
    }
}

}  // namespace
