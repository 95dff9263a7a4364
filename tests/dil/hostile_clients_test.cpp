// The daemon against clients that misbehave on purpose or come in crowds: text that would
// forge log lines, clients that never read their replies or never say who they are, and
// every client the protocol allows at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    // Every slot holds a client that introduced itself: none gives way to the 19th.
    {
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, "19th", 4)));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), WLAN_ERR_TOO_MANY_CLIENTS);
        close(fd);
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

// Whether the daemon has ended the stream (read gives 0) within `within`.
bool ended(int fd, std::chrono::milliseconds within) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, int(within.count())) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

size_t lines_with(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines_of(log)) n += line.find(text) != std::string::npos;
    return n;
}

// Connections that never send a byte hold their slots only until a new client needs one
// (the oldest gives way at once) and at most a few seconds.
TEST(HostileClients, SilentConnectionsGiveWayAndTimeOut) {
    Root root;
    Cellard d(root);
    ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
    std::vector<int> silent;
    for (int i = 0; i < 18; ++i) {
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        std::this_thread::sleep_for(2ms);  // an order of age the daemon sees too
    }
    // Every slot is taken by a silent connection: a newcomer is served in the slot of the
    // oldest, which is closed at once; the others stay.
    const int late = command_client(root, "late");
    EXPECT_GE(late, 0) << d.log();
    EXPECT_TRUE(ended(silent[0], 1s));
    for (size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(ended(silent[i], 0ms)) << i;
    // The rest are closed when their time is up; the client that introduced itself stays.
    for (size_t i = 1; i < silent.size(); ++i) EXPECT_TRUE(ended(silent[i], 15s)) << i;
    if (late >= 0) {
        const int32_t number = 1;
        ASSERT_TRUE(vexa_test::send_all(late, request(WLAN_CMD_GET_PROFILE, 8, &number, sizeof(number))));
        EXPECT_EQ(word_at(vexa_test::read_n(late, 1192), 4), 0);
        close(late);
    }
    for (int s : silent) close(s);
    EXPECT_EQ(d.stop(), 255);
    const std::string log = d.log();
    EXPECT_EQ(lines_with(log, "sent no Initialize IPC and a new client waits: closed"), 1u) << log;
    EXPECT_EQ(lines_with(log, "sent no Initialize IPC within 5 s: closed"), 17u) << log;
}

// A stream socket whose connect and reads give up after `limit`.
int timed_socket(std::chrono::milliseconds limit) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval tv = {time_t(limit.count() / 1000), suseconds_t(limit.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

bool connect_to(int fd, const std::string& path) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

// Keeps `count` connections to the command socket that never send a byte, each reopened
// as soon as the daemon closes it, from threads of its own.
class SilentAttacker {
  public:
    SilentAttacker(const std::string& path, int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, path] { run(path); });
    }
    ~SilentAttacker() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    int opened() const { return opened_; }
    int closed() const { return closed_; }

  private:
    void run(const std::string& path) {
        while (!stop_) {
            // Short time-outs on the connect (a full backlog) and the read keep the thread
            // looking at stop_.
            const int fd = timed_socket(100ms);
            if (!connect_to(fd, path)) {
                close(fd);
                continue;
            }
            ++opened_;
            for (char c; !stop_;) {
                const ssize_t n = recv(fd, &c, 1, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ++closed_;
                    break;
                }
            }
            close(fd);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0}, closed_{0};
    std::vector<std::thread> threads_;
};

// While an attacker keeps 40 silent connections open, reopening each one the daemon
// closes, legitimate clients that connect and introduce themselves are answered within a
// second.
TEST(HostileClients, SilentConnectionsReopenedCannotStarveClients) {
    Root root;
    Cellard d(root);
    ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
    SilentAttacker attacker(root.cmd(), 40);
    // Every connection of the attacker's is open (or was, and is being reopened).
    for (auto until = std::chrono::steady_clock::now() + 10s;
         attacker.opened() < 40 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(attacker.opened(), 40) << d.log();
    constexpr int kProbes = 60;
    int answered = 0;
    for (int i = 0; i < kProbes; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const int fd = timed_socket(1s);
        const std::string name = "probe " + std::to_string(i);
        const bool ok =
            connect_to(fd, root.cmd()) &&
            vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, name.data(), name.size())) &&
            word_at(vexa_test::read_n(fd, 8), 4) == 0;
        close(fd);
        answered += ok && std::chrono::steady_clock::now() - started <= 1s;
        std::this_thread::sleep_for(50ms);
    }
    RecordProperty("probes_answered_within_1s", answered);
    RecordProperty("attacker_connections_closed", attacker.closed());
    EXPECT_GE(answered, 55) << "of " << kProbes;
    EXPECT_TRUE(d.alive());
}

}  // namespace
