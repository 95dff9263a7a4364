// The daemon against clients that misbehave on purpose or come in crowds: text that would
// forge log lines, clients that never read their replies or never say who they are, and
// every client the protocol allows at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_process.h"
#include "temp_root.h"
#include "wlan_ipc.h"

namespace {

using namespace std::chrono_literals;
using vexa_test::Bytes;

struct Root : vexa_test::TempRoot {
    Root() : TempRoot("hostile_clients") {}
};

struct Cellard : vexa_test::CellardProcess {
    explicit Cellard(const Root& root, std::vector<std::string> args = {"-z", "-w"})
        : CellardProcess(root.dir, {.args = std::move(args), .err = root.dir + "/cellard.err"}) {}
};

Bytes request(uint32_t code, size_t length, const void* payload = nullptr, size_t payload_size = 0) {
    Bytes b(length, 0);
    const uint32_t h = wlan_ipc_header(code, uint32_t(length));
    memcpy(b.data(), &h, 4);
    if (payload != nullptr) memcpy(b.data() + 4, payload, std::min(payload_size, length - 4));
    return b;
}

int32_t word_at(const Bytes& b, size_t at) {
    int32_t v = -1;
    if (b.size() >= at + 4) memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A name with line ends and escapes is logged on the line it belongs to, with every
// control character replaced; no line of the log is the client's.
TEST(HostileClients, NamesCannotForgeLogLines) {
    const std::string forged = "CELLARD: File: cellard_main.cpp Line: 1 FORGED";
    const struct {
        const char* what;
        std::string name;
        std::string logged;
    } cases[] = {
        {"a new line", "x\n" + forged, "x?" + forged},
        {"a carriage return and an escape", "y\r\x1b[2K" + forged, "y??[2K" + forged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        Cellard d(root, {"-z", "-w", "-S", "7"});
        ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, c.name.data(), c.name.size())));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), 0);
        // A command the table does not know is logged with the client's name.
        ASSERT_TRUE(vexa_test::send_all(fd, request(99, 8)));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), WLAN_ERR_UNSUPPORTED_COMMAND);
        close(fd);
        EXPECT_EQ(d.stop(), 255);
        const std::string log = d.log();
        EXPECT_NE(log.find("Client " + c.logged + " sent unrecognized command 99"), std::string::npos) << log;
        for (const std::string& line : lines_of(log)) EXPECT_NE(line.rfind(forged, 0), 0u) << line;
    }
}

// A client that pipelines requests and never reads its replies is dropped as soon as its
// stream is full; the other clients are served on as if it were not there.
TEST(HostileClients, ClientThatDoesNotReadHoldsUpNobody) {
    Root root;
    Cellard d(root);
    ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
    const int good = vexa_test::connect_unix(root.cmd(), 5);
    ASSERT_GE(good, 0);
    ASSERT_TRUE(vexa_test::send_all(good, request(WLAN_CMD_INITIALIZE_IPC, 68, "good", 4)));
    ASSERT_EQ(word_at(vexa_test::read_n(good, 8), 4), 0);
    // Each pipelined request asks for a whole profile: the replies soon fill the stream.
    const int32_t number = 0;
    const Bytes one = request(WLAN_CMD_GET_PROFILE, 8, &number, sizeof(number));
    Bytes many;
    for (int i = 0; i < 2000; ++i) many.insert(many.end(), one.begin(), one.end());
    constexpr int kStuck = 5;
    std::chrono::steady_clock::duration slowest{};
    for (int k = 0; k < kStuck; ++k) {
        const int stuck = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(stuck, 0);
        ASSERT_TRUE(vexa_test::send_all(stuck, request(WLAN_CMD_INITIALIZE_IPC, 68, "stuck", 5)));
        ASSERT_EQ(word_at(vexa_test::read_n(stuck, 8), 4), 0);
        fcntl(stuck, F_SETFL, O_NONBLOCK);
        // Sends until the daemon has dropped the connection (EPIPE); the good client asks
        // all the while.
        bool dropped = false;
        size_t at = 0;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !dropped && std::chrono::steady_clock::now() < until;) {
            const ssize_t n = send(stuck, many.data() + at, many.size() - at, MSG_NOSIGNAL);
            if (n > 0) at = (at + size_t(n)) % many.size();
            dropped = n < 0 && (errno == EPIPE || errno == ECONNRESET);
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(vexa_test::send_all(good, one));
            const Bytes reply = vexa_test::read_n(good, 1192);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
            ASSERT_EQ(reply.size(), 1192u);
            EXPECT_EQ(word_at(reply, 4), 0);
        }
        EXPECT_TRUE(dropped) << k;
        close(stuck);
    }
    // A hang guard, not a measurement: a daemon that waited for a stuck client would keep
    // the good one waiting a second.
    EXPECT_LT(slowest, 500ms);
    RecordProperty("good_client_slowest_us",
                   int(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
    close(good);
    EXPECT_EQ(d.stop(), 255);
    size_t drops = 0;
    for (const std::string& line : lines_of(d.log()))
        drops += line.find("Client stuck does not read its replies: dropped") != std::string::npos;
    EXPECT_EQ(drops, size_t(kStuck)) << d.log();
}

// Connects and introduces itself; the descriptor, or -1 when the daemon refused it.
int command_client(const Root& root, const char* name) {
    const int fd = vexa_test::connect_unix(root.cmd(), 5);
    if (fd < 0) return -1;
    if (!vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, name, strlen(name))) ||
        word_at(vexa_test::read_n(fd, 8), 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// 20 subscribers and 20 command clients are served at once: the two built-in clients
// and 18 on the socket.
TEST(HostileClients, EveryClientTheProtocolAllowsIsServedAtOnce) {
    Root root;
    Cellard d(root);
    ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
    std::vector<int> subscribers, commands;
    for (int i = 0; i < 20; ++i) {
        const int fd = vexa_test::connect_unix(root.event(), 5);
        ASSERT_GE(fd, 0) << i;
        Bytes sub(72, 0);
        const uint32_t words[2] = {WLAN_IPC_SUBSCRIBE_HEADER, WLAN_EVENT_MASK_ALL};
        memcpy(sub.data(), words, sizeof(words));
        ASSERT_TRUE(vexa_test::send_all(fd, sub)) << i;
        subscribers.push_back(fd);
    }
    for (int i = 0; i < 18; ++i) {
        const std::string name = "client " + std::to_string(i);
        const int fd = command_client(root, name.c_str());
        EXPECT_GE(fd, 0) << name << d.log();
        if (fd >= 0) commands.push_back(fd);
    }
    // Each is served, the last as the first.
    const int32_t number = 1;
    for (int fd : commands) {
        ASSERT_TRUE(vexa_test::send_all(fd, request(WLAN_CMD_GET_PROFILE, 8, &number, sizeof(number))));
        const Bytes reply = vexa_test::read_n(fd, 1192);
        EXPECT_EQ(word_at(reply, 4), 0);
    }
    for (int fd : commands) close(fd);
    for (int fd : subscribers) close(fd);
    EXPECT_EQ(d.stop(), 255) << d.log();
}

// Connections that never send a byte are closed after a few seconds, and their slots
// serve new clients.
TEST(HostileClients, SilentConnectionsFreeTheirSlots) {
    Root root;
    Cellard d(root);
    ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
    std::vector<int> silent;
    for (int i = 0; i < 18; ++i) {
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Every slot is taken now: the daemon answers a newcomer with result 4.
    {
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, "late", 4)));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), WLAN_ERR_TOO_MANY_CLIENTS);
        close(fd);
    }
    int fd = -1;
    for (auto until = std::chrono::steady_clock::now() + 15s;
         fd < 0 && std::chrono::steady_clock::now() < until;) {
        fd = command_client(root, "patient");
        if (fd < 0) std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(fd, 0) << "the silent connections still hold every slot" << d.log();
    if (fd >= 0) close(fd);
    // The silent ones were closed by the daemon: their streams ended.
    for (int s : silent) {
        char c;
        EXPECT_EQ(read(s, &c, 1), 0);
        close(s);
    }
    EXPECT_EQ(d.stop(), 255);
    size_t closed = 0;
    for (const std::string& line : lines_of(d.log()))
        closed += line.find("sent no Initialize IPC within 5 s: closed") != std::string::npos;
    EXPECT_EQ(closed, 18u) << d.log();
}

}  // namespace
