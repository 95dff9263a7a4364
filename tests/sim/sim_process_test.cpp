// The tiwlan-sim program over its sockets: several client processes at once, the checks
// on who sends what, the control channel, the stand-in supplicant's datagram socket.
#include "sim_wire_client.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

namespace {

using namespace simtest;
using nlohmann::json;

// The child checks its own events and reports through its exit code, since a gtest failure
// recorded in a forked child would never reach the parent's results.
TEST_F(SimProcessTest, TwoClientProcessesBothReceiveTheSharedEvents) {
    start();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second client: registers, says so, and expects both events with its handles.
        RawEvents events(dir());
        RawDriver driver(dir());
        uint32_t scan_handle = driver.register_event(4), injected_handle = driver.register_event(99);
        char c = 1;
        // Exit code 2 marks a broken pipe and 1 marks wrong events. _exit skips destructors and
        // atexit handlers, so the copies of the test's objects inherited through fork are not torn
        // down in the child.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        auto a = events.next(), b = events.next();
        bool ok = a && b && a->type == 4 && a->handle == scan_handle && a->pid == getpid() && b->type == 99 &&
                  b->handle == injected_handle && b->data == Bytes{0xAB, 0xCD};
        _exit(ok ? 0 : 1);
    }
    RawEvents events(dir());
    RawDriver driver(dir());
    uint32_t scan_handle = driver.register_event(4), injected_handle = driver.register_event(99);
    char c;
    // Blocks until the child has registered both types. Without this wait the scan could end, or
    // the injection run, before the child has any handle, and its events would be lost to it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(driver.request(kStartScan, scan_request({false, 0, "", {1, 6}, {}})).result, 0);
    auto a = events.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 4u);
    EXPECT_EQ(a->handle, scan_handle);
    // The returned number counts registrations reached, not processes or bytes: type 99 is
    // registered once here and once in the child, so 1 would mean the child's registration is
    // gone.
    EXPECT_EQ(control().inject_event(99, Bytes{0xAB, 0xCD}), 2) << "one registration in each process";
    auto b = events.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->handle, injected_handle);
    int status = -1;
    // The child leaves only after its two events, so this also waits for their delivery. WIFEXITED
    // is tested first because the exit code has no meaning if a signal ended the child.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got both events";
    // Both events of this process have been read by now, so a duplicate, or a copy meant for the
    // child's handles, would show up here.
    EXPECT_FALSE(events.next(100)) << "nothing more for this process";
}

// The process id is checked at both places where a client states one: in a registration record
// sent over the driver socket and in the hello of an event connection.
TEST_F(SimProcessTest, EventsGoOnlyToTheProcessThatRegistered) {
    start();
    RawDriver driver(dir());
    // A registration naming another process is refused: its events would go there.
    EXPECT_EQ(driver.request(tisim::kCodeRegisterEvent, event_record(4, getpid() + 1), 24).result,
              tisim::kRefused);
    RawEvents impostor(dir(), getpid() + 1);
    EXPECT_TRUE(impostor.closed()) << "a hello naming another process ends the connection";
}

// Two kinds of bad input are told apart: a message that is too short or inconsistent gets -22 and
// keeps its connection, while a full-sized one with the wrong magic loses it.
TEST_F(SimProcessTest, MalformedRequestsAreAnsweredAndTheServerGoesOn) {
    start();
    RawDriver driver(dir());
    tisim::request_hdr_t h{tisim::kRequestMagic, kGetMac, tisim::kFlagOutput, 10, 6, getpid()};
    Bytes lying(sizeof h);
    std::memcpy(lying.data(), &h, sizeof h);  // announces 10 input bytes and carries none
    struct Case {
        const char* what;
        Bytes msg;
        int32_t result;
    } cases[] = {
        {"shorter than a header", Bytes(10, 0), -22},
        {"input length that lies", lying, -22},
    };
    // Both cases use one connection, so the second answer also shows that the first error did not
    // close it.
    for (const auto& c : cases) EXPECT_EQ(driver.exchange(c.msg).result, c.result) << c.what;
    EXPECT_EQ(driver.request(kGetMac, {}, 6).out.size(), 6u) << "the connection still serves";
    Bytes junk(24, 0x55);
    EXPECT_TRUE(driver.exchange(junk).closed) << "a stranger to the protocol is disconnected";
    // The old connection is gone after the junk, so a new one is needed to show that only that
    // client was cut off and not the server.
    RawDriver again(dir());
    EXPECT_EQ(again.request(kGetMac, {}, 6).result, 0);
}

TEST_F(SimProcessTest, RequestLogAndFailureInjectionOverControl) {
    start();
    RawDriver driver(dir());
    // Starts the log afresh so that the indexes 0 to 2 below belong to the three requests of this
    // test.
    control().clear_log();
    // The last argument is how many requests fail: the first kGetMac gets -5, the second is served
    // normally.
    control().fail(kGetMac, -5, 1);
    EXPECT_EQ(driver.request(kGetMac, {}, 6).result, -5);
    EXPECT_EQ(driver.request(kGetMac, {}, 6).result, 0);
    EXPECT_EQ(driver.request(kSetSsid, ssid_record("vexa-open")).result, 0);
    auto log = control().log();
    // An injected failure is logged like a served request, with the injected result, which makes
    // three entries for three requests.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, kGetMac);
    EXPECT_EQ(log[0].result, -5);
    EXPECT_EQ(log[1].result, 0);
    EXPECT_EQ(log[2].code, kSetSsid);
    EXPECT_EQ(log[2].in, ssid_record("vexa-open"));
    for (const auto& e : log) {
        EXPECT_EQ(e.pid, getpid());
        EXPECT_EQ(e.source, "driver");
    }
    EXPECT_EQ(control().log(0, kSetSsid).size(), 1u);
    // The start is inclusive: asking from the last entry's own number returns that entry, not an
    // empty list.
    EXPECT_EQ(control().log(log[2].seq).size(), 1u) << "from a sequence number on";
}

TEST_F(SimProcessTest, ControlSocketIsTheOwnersOnly) {
    start();
    struct stat st {};
    ASSERT_EQ(stat((dir() + "/control.sock").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SimProcessTest, FullEventQueueLosesEventsButServingGoesOn) {
    start();
    // Must stay unread until the dropped count has been taken; reading earlier would make room in
    // the queue and the loss might not happen.
    RawEvents sleeper(dir());  // never reads
    RawDriver driver(dir());
    driver.register_event(50);
    const int kEvents = 1200;
    Bytes data(3000, 0x5A);
    // 1200 events of 3000 bytes are 3.6 MB for one unread connection. The result counts events
    // addressed to the single registration, including those that are then dropped.
    EXPECT_EQ(control().inject_event(50, data, std::nullopt, kEvents), kEvents);
    EXPECT_EQ(driver.request(kGetMac, {}, 6).result, 0) << "requests are served while the queue is full";
    uint64_t dropped = control().state()["server"]["dropped_events"];
    EXPECT_GT(dropped, 0u);
    // Drains what was queued until a wait of 200 brings nothing. Nothing is injected after the
    // count was read, so received and dropped must add up to 1200.
    int received = 0;
    while (sleeper.next(200)) ++received;
    EXPECT_EQ(uint64_t(received) + dropped, uint64_t(kEvents))
        << "every event is either delivered or counted lost";
}

TEST_F(SimProcessTest, ManualClockMovesOnlyWhenAdvanced) {
    start(std::nullopt, {"--manual-clock"});
    RawEvents events(dir());
    RawDriver driver(dir());
    driver.register_event(1);
    // Set before the join begins, so that 299 and then 1 land just before and exactly on the limit
    // of 300.
    control().set_timing({{"join_timeout_ms", 300}});
    EXPECT_EQ(driver.request(kSetSsid, ssid_record("nobody")).result, 0);
    control().advance(299);
    EXPECT_FALSE(events.next(100)) << "the join has not timed out yet";
    control().advance(1);
    auto e = events.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, 1u);
    // The event data starts with the reason as a little-endian word.
    EXPECT_EQ(tisim::get_le32(e->data.data()), tisim::kReasonJoinTimeout);
}

TEST_F(SimProcessTest, AirFileAndAirChangesOverControl) {
    json air = {{"station_mac", "02:00:00:00:77:01"},
                {"aps", {{{"bssid", "02:00:00:00:77:0a"}, {"ssid", "file-net"}, {"channel", 3}}}}};
    start(air);
    RawDriver driver(dir());
    EXPECT_EQ(driver.request(kGetMac, {}, 6).out, (Bytes{2, 0, 0, 0, 0x77, 1}));
    control().update_ap("02:00:00:00:77:0a", {{"signal", -41}});
    EXPECT_EQ(control().state()["aps"][0]["level"], -41);
    // Only the station address differs from the first air, so the changed kGetMac answer must come
    // from set_air.
    json other = air;
    other["station_mac"] = "02:00:00:00:77:02";
    control().set_air(other);
    EXPECT_EQ(driver.request(kGetMac, {}, 6).out, (Bytes{2, 0, 0, 0, 0x77, 2}));
    EXPECT_EQ(sim->stop(), 0) << "SIGTERM ends the program cleanly";
}

TEST_F(SimProcessTest, ControlRefusesWhatItCannotDoAndSaysWhy) {
    start();
    // Each error is a fragment that the reply's text must contain, so the wording around it may
    // change but the named field or reason may not.
    struct Case {
        json request;
        const char* error;
    } cases[] = {
        {json::array(), "\"cmd\""},
        {{{"cmd", "fly"}}, "unknown command"},
        {{{"cmd", "set_air"}, {"air", {{"aps", json::array({{{"ssid", "x"}}})}}}}, "aps[0]"},
        {{{"cmd", "advance"}, {"ms", 5}}, "manual clock"},
        {{{"cmd", "update_ap"}, {"bssid", "02:00:00:00:00:99"}, {"set", {{"signal", -3}}}}, "no AP"},
        {{{"cmd", "inject_event"}, {"type", 4}, {"data", "xyz"}}, "hex"},
        {{{"cmd", "fail"}}, "missing \"code\""},
        {{{"cmd", "set_timing"}, {"dwell_ms", -1}}, "dwell_ms"},
    };
    for (const auto& c : cases) {
        json reply = control().send(c.request);
        EXPECT_EQ(reply["ok"], false) << c.request.dump();
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply.dump();
    }
    // After eight refusals a valid command must still be answered.
    EXPECT_EQ(control().send({{"cmd", "ping"}})["ok"], true);
}

TEST_F(SimProcessTest, StandInSupplicantJoinsOpenNetworksFromDatagrams) {
    char tmpl[] = "/tmp/simrootXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = tmpl;
    std::filesystem::create_directories(root + "/var/run");
    start(std::nullopt, {"--supplicant"}, root);
    RawEvents events(dir());
    RawDriver driver(dir());
    for (uint32_t t : {0u, 17u, 23u, 24u}) driver.register_event(t);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string server = root + "/var/run/echo_server";
    // Copies the closing NUL too. The path is 38 characters, well within sun_path; a longer root
    // would need a length check here.
    std::memcpy(a.sun_path, server.c_str(), server.size() + 1);
    auto send_config = [&](uint32_t code, const Bytes& payload) {
        Bytes d = u32(code);
        d.insert(d.end(), payload.begin(), payload.end());
        return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               ssize_t(d.size());
    };
    // The SSID goes last because it starts the join, which uses the authentication and encryption
    // set before it. The sending socket is unbound, so the outcome is read from the events instead
    // of a reply.
    EXPECT_TRUE(send_config(kSetAuth, u32(0)));
    EXPECT_TRUE(send_config(kSetEncryption, u32(1)));
    EXPECT_TRUE(send_config(kSetSsid, ssid_record("vexa-open")));
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i)
        if (auto e = events.next()) got.push_back(e->type);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 24, 23}));
    auto log = control().log(0, kSetSsid);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "config");
    close(fd);
    // Ends the program before the check, as the socket file is expected to exist while it runs.
    sim.reset();
    EXPECT_FALSE(std::filesystem::exists(server)) << "the stand-in removes its socket";
    std::filesystem::remove_all(root);
}

}  // namespace
