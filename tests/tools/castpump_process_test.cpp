// castpump as a process. Its multicast traffic runs in a network namespace of its own
// (loopback up with multicast, the multicast route on it), so nothing leaves the machine:
// the outer test starts cellard and the simulated radio and then runs this program again
// inside the namespace for the tests named CastpumpInNamespace, which reach cellard
// through its socket files and send their scripted datagrams there. What castpump told
// cellard is read back from the radio's request log afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "tool_system.h"

namespace {

using namespace tools_test;

constexpr char kRootVariable[] = "VEXA_TOOLS_NETNS_ROOT";
constexpr char kGroup[] = "239.129.2.3";
constexpr uint8_t kGroupMac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};

std::string empty_report() {
    return vexa_test::slurp(VEXA_SOURCE_DIR "/tests/golden/castpump_report_empty.txt");
}

// ---- inside the namespace ----------------------------------------------------------------

std::string ns_root() {
    const char* r = getenv(kRootVariable);
    return r == nullptr ? "" : r;
}

// True once some socket of the namespace is a member of the group (the receiver binds first).
bool wait_joined(const char* group, std::chrono::milliseconds within = 5s) {
    in_addr a;
    inet_pton(AF_INET, group, &a);
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", a.s_addr);
    const auto until = Clock::now() + within;
    while (vexa_test::slurp("/proc/net/igmp").find(hex) == std::string::npos) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void send_numbers(const char* group, uint16_t port, const std::vector<uint32_t>& numbers) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, group, &to.sin_addr);
    for (uint32_t n : numbers) {
        uint8_t d[176] = {};
        memcpy(d + 4, &n, sizeof(n));
        EXPECT_EQ(sendto(fd, d, sizeof(d), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 176);
    }
    close(fd);
}

TEST(CastpumpInNamespace, DISABLED_ReceiverCountsWhatArrives) {
    const std::string root = ns_root();
    ASSERT_FALSE(root.empty());
    const uint16_t port = free_udp_ports(1)[0];
    Tool rx(root, "castpump", {"-r", kGroup, std::to_string(port)});
    ASSERT_TRUE(rx.wait_text("Multicast address 01:00:5e:01:02:03\n- 01:00:5e:01:02:03- sent to filter \n"))
        << rx.out();
    ASSERT_TRUE(wait_joined(kGroup)) << rx.out();
    send_numbers(kGroup, port, {1, 2, 5});
    ASSERT_TRUE(rx.wait_text("rrDD")) << rx.out();
    EXPECT_EQ(rx.stop(SIGINT), 0);
    const std::string out = rx.out();
    EXPECT_NE(out.find("sent to filter \nrrDD\n-------------------------------------------------\n"
                       "Total packets sent = 4\nTotal packets received = 2\nTotal packets dropped = 2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("occur: \t 0 \t 1 \t 0"), std::string::npos) << out;
}

// SIGINT while the receiver waits: nothing is counted, every figure is zero.
TEST(CastpumpInNamespace, DISABLED_SigintDuringTheWaitCountsNothing) {
    const std::string root = ns_root();
    ASSERT_FALSE(root.empty());
    const uint16_t port = free_udp_ports(1)[0];
    Tool rx(root, "castpump", {"-R", kGroup, std::to_string(port)});
    ASSERT_TRUE(wait_joined(kGroup)) << rx.out();
    std::this_thread::sleep_for(20ms);  // into the wait
    EXPECT_EQ(rx.stop(SIGINT), 0);
    const std::string out = rx.out();
    EXPECT_NE(
        out.find("sent to filter \n\n-------------------------------------------------\n" + empty_report()),
        std::string::npos)
        << out;
}

// The sender numbers its 176-byte datagrams from 1 and sends them with TTL 30.
TEST(CastpumpInNamespace, DISABLED_SenderNumbersItsDatagramsFromOne) {
    const std::string root = ns_root();
    ASSERT_FALSE(root.empty());
    const char kPagingGroup[] = "224.0.0.4";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ip_mreq m = {};
    inet_pton(AF_INET, kPagingGroup, &m.imr_multiaddr);
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)), 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof(one)), 0);

    Tool tx(root, "castpump", {"-s", kPagingGroup, std::to_string(ntohs(a.sin_port))});
    for (uint32_t want = 1; want <= 3; ++want) {
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << tx.out();
        uint8_t d[512];
        alignas(cmsghdr) char control[64];
        iovec io = {d, sizeof(d)};
        msghdr msg = {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ASSERT_EQ(recvmsg(fd, &msg, 0), 176);
        uint32_t n;
        memcpy(&n, d + 4, sizeof(n));
        EXPECT_EQ(n, want);
        int ttl = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
        EXPECT_EQ(ttl, 30);
    }
    close(fd);
    EXPECT_EQ(tx.stop(SIGINT), 0);
    const std::string out = tx.out();
    EXPECT_EQ(out.rfind("Multicast address 01:00:5e:00:00:04\n- 01:00:5e:00:00:04- sent to filter \nsss", 0),
              0u)
        << out;
}

// ---- outside ----------------------------------------------------------------------------

bool namespaces_work() {
    vexa_test::TempRoot root("netns_probe");
    Tool probe(root.dir, "", {}, {"/usr/bin/unshare", "-rn", "/bin/true"});
    return probe.wait_exit() == 0;
}

std::string self_path() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

bool has_group_mac(const tisim::SimLogEntry& e) {
    const tisim::Bytes& in = e.in;
    for (size_t i = 0; i + 6 <= in.size(); ++i)
        if (memcmp(in.data() + i, kGroupMac, 6) == 0) return true;
    return false;
}

TEST(CastpumpProcess, MulticastInANetworkNamespaceOfItsOwn) {
    if (!namespaces_work()) GTEST_SKIP() << "no unprivileged network namespaces here";
    System s(open_air("accept"));
    ASSERT_TRUE(s.connected);
    const std::string setup =
        "ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"";
    std::vector<std::string> command = {"/usr/bin/unshare", "-rn", "/bin/sh", "-c", setup};
#if defined(__arm__)
    // A cross-built test program runs again under the emulator that runs it now.
    command.insert(command.end(), {"/usr/bin/qemu-arm", "-L", "/usr/arm-linux-gnueabi"});
#endif
    command.insert(command.end(),
                   {self_path(), "--gtest_filter=CastpumpInNamespace.*", "--gtest_also_run_disabled_tests"});
    Tool inner(s.root.dir(), "", {}, command,
               {std::string(kRootVariable) + "=" + s.root.dir(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    EXPECT_EQ(inner.wait_exit(60s), 0) << inner.out();
    EXPECT_NE(inner.out().find("[  PASSED  ] 3 tests."), std::string::npos) << inner.out();

    // What the receivers told cellard reached the driver, and was undone.
    const std::vector<tisim::SimLogEntry> filters = s.requests(kCodeMulticastFilter);
    ASSERT_FALSE(filters.empty());
    EXPECT_TRUE(std::any_of(filters.begin(), filters.end(), has_group_mac)) << "the group's filter was set";
    EXPECT_FALSE(has_group_mac(filters.back())) << "and removed";
    const std::vector<std::pair<uint32_t, uint32_t>> asked = tspecs(s);
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::make_pair(204u, 81600u)), asked.end());
    EXPECT_EQ(asked.back(), std::make_pair(0u, 0u));
}

// Bad command lines end before cellard is contacted.
TEST(CastpumpProcess, CommandLineErrors) {
    const std::string full =
        " Please use use format castpump [-s or -r] [mc IP] [port #]\n"
        " Example: castpump -r 224.0.0.4 2312\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {{}, 2, full},
        {{"-r", "224.0.0.4"}, 2, full},
        {{"-q", "224.0.0.4", "2312"}, 2, full.substr(0, full.find('\n') + 1)},
        {{"-r", "224.0.0.4.5.6.7.8.9", "2312"}, 2, full},
        {{"-h"}, 0, full},
    };
    vexa_test::TempRoot root("castpump_args");
    for (const Case& k : cases) {
        Tool c(root.dir, "castpump", k.args);
        EXPECT_EQ(c.wait_exit(), k.status);
        EXPECT_EQ(c.out(), k.text);
    }
}

}  // namespace
