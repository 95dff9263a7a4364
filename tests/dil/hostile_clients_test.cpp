// The daemon against clients that misbehave on purpose: text that would forge log lines,
// clients that send requests and never read the replies.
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

}  // namespace
