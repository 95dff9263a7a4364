// The two transports under the request front: the simulated radio's wire format against a
// stand-in simulator, and the real event socket's refusal of datagrams that do not come
// from the kernel side.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "TI_IPC_Transport.h"
#include "TI_SimWire.h"
#include "TI_UniqueFd.h"
#include "recording_transport.h"

namespace {

// The simulator's messages are rows of such words, low byte first: 0x222C08 travels as 08 2C 22
// 00.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Lets a message be written as the sum of its fields, in the order they are sent.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays the simulator's side of one socket. SOCK_SEQPACKET keeps message boundaries, which is why
// a single recv can stand for a whole message in these tests. The descriptor belongs to the
// returned object.
TI_UniqueFd Listen(const std::string& path) {
    TI_UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero of the cleared address.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    // Closing a Unix socket leaves its file behind, and bind fails on an existing path. The file
    // of an earlier test is therefore removed first.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The backlog lets a client's connect succeed before anyone accepts, so a test can open the
    // transport and accept on the same thread.
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

// Waits for one message. An empty result stands for an error as well as for a peer that has gone.
Bytes ReadMessage(int fd) {
    uint8_t buf[70000];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}

// Six words, 24 bytes, with the data right behind them. in_len counts the bytes that follow and
// out_len the bytes the caller has room for.
Bytes RequestHeader(uint32_t code, uint32_t flags, uint32_t in_len, uint32_t out_len) {
    return Le32(tisim::kRequestMagic) + Le32(code) + Le32(flags) + Le32(in_len) + Le32(out_len) +
           Le32(uint32_t(::getpid()));
}

// Starts from 0xFE bytes, not zeros, so the rest of the name field holds junk behind the
// terminator and nothing can rely on it being clear.
ti_ioctl_request_t Block(uint32_t code, uint32_t flags, uint32_t length, uint32_t data = 0) {
    ti_ioctl_request_t b;
    std::memset(&b, 0xFE, sizeof(b));
    std::memcpy(b.name, "tiwlan0", 8);
    b.code = code;
    b.flags = flags;
    b.length = length;
    b.data = data;
    return b;
}

// Both sockets are listening before the transport exists, so it can connect as soon as a test asks
// it to.
class SimTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::string(TestRoot()) + "/sim";
        std::filesystem::create_directories(dir_);
        driver_ = Listen(dir_ + "/" + tisim::kDriverSock);
        events_ = Listen(dir_ + "/" + tisim::kEventsSock);
        transport_ = TI_CreateSimTransport(dir_.c_str());
    }
    std::string dir_;
    TI_UniqueFd driver_, events_;
    // Declared last and therefore destroyed first, before the sockets it connects to.
    std::unique_ptr<TI_Transport> transport_;
};

TEST_F(SimTransport, RequestsCarryTheirBytesAndRepliesComeBackAsTheDriverWouldAnswer) {
    struct Case {
        const char* what;
        ti_ioctl_request_t block;
        Bytes buffer;   // the data buffer of a request above 4 bytes
        Bytes request;  // what the simulator must receive
        Bytes reply;    // what it answers
        // The three fields after this one are compared only when it is 0.
        int result;
        uint32_t length;  // the block's length afterwards
        uint32_t data;    // the block's data word afterwards
        Bytes buffer_after;
    };
    // Flag 2 fills in_len and flag 1 fills out_len from the block's length. The three answer bytes
    // 0A 0B 0C become the data word 0x000C0B0A. A 5-byte answer into 8 bytes sets the length to 5
    // and leaves the last three alone. When the list needs more room, the call still returns 0,
    // with the needed 50000 as the length and the buffer untouched. The last case must stay last
    // or be followed by a fresh connection, as it ends this one.
    const Case cases[] = {
        {"set inside the block",
         Block(0x222C08, 2, 4, 0x04030201),
         {},
         RequestHeader(0x222C08, 2, 4, 0) + Bytes{1, 2, 3, 4},
         Le32(0) + Le32(0),
         0,
         4,
         0x04030201,
         {}},
        {"set by address",
         Block(0x224004, 2, 6),
         {9, 8, 7, 6, 5, 4},
         RequestHeader(0x224004, 2, 6, 0) + Bytes{9, 8, 7, 6, 5, 4},
         Le32(0) + Le32(0),
         0,
         6,
         0,
         {9, 8, 7, 6, 5, 4}},
        {"get of 3 bytes into the block",
         Block(0x22303C, 1, 3),
         {},
         RequestHeader(0x22303C, 1, 0, 3),
         Le32(0) + Le32(3) + Bytes{0xA, 0xB, 0xC},
         0,
         3,
         0x000C0B0A,
         {}},
        {"set-get answered in the buffer",
         Block(0x223888, 3, 8),
         {1, 2, 3, 4, 5, 6, 7, 8},
         RequestHeader(0x223888, 3, 8, 8) + Bytes{1, 2, 3, 4, 5, 6, 7, 8},
         Le32(0) + Le32(5) + Bytes{5, 5, 5, 5, 5},
         0,
         5,
         0,
         {5, 5, 5, 5, 5, 6, 7, 8}},
        {"refusal",
         Block(0x22201C, 0, 0),
         {},
         RequestHeader(0x22201C, 0, 0, 0),
         Le32(uint32_t(-22)) + Le32(0),
         -22,
         0,
         0,
         {}},
        {"a list that needs more room", Block(0x22204C, 3, 40), Bytes(40, 0),
         RequestHeader(0x22204C, 3, 40, 40) + Bytes(40, 0),
         Le32(uint32_t(tisim::kResultTooLong)) + Le32(4) + Le32(50000), 0, 50000, 0, Bytes(40, 0)},
        {"a reply longer than asked for is a broken simulator",
         Block(0x22303C, 1, 1),
         {},
         RequestHeader(0x22303C, 1, 0, 1),
         Le32(0) + Le32(2) + Bytes{1, 2},
         -1,
         1,
         0,
         {}},
    };
    ASSERT_TRUE(transport_->OpenRequestSocket());
    TI_UniqueFd conn(::accept(driver_.get(), nullptr, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ioctl waits for the reply, so the simulator's part needs its own thread. The join
        // further down keeps c and conn valid for it.
        std::thread sim([&] {
            EXPECT_EQ(ReadMessage(conn.get()), c.request);
            ::send(conn.get(), c.reply.data(), c.reply.size(), 0);
        });
        // Ioctl writes to the block and the buffer, so it gets copies of the constant case.
        ti_ioctl_request_t block = c.block;
        Bytes buffer = c.buffer;
        // The number 0 has no effect on the expected message: the direction travels in the flags.
        EXPECT_EQ(transport_->Ioctl(0, block, buffer.empty() ? nullptr : buffer.data()), c.result);
        sim.join();
        if (c.result == 0) {
            EXPECT_EQ(block.length, c.length);
            EXPECT_EQ(block.data, c.data);
            EXPECT_EQ(buffer, c.buffer_after);
        }
        if (c.result == -1) {
            // The connection is dropped; the next request starts on a fresh one.
            conn = TI_UniqueFd(-1);
            // The transport reconnects by itself inside the next Ioctl, so this thread has to
            // accept before it can read.
            std::thread sim2([&] {
                conn = TI_UniqueFd(::accept(driver_.get(), nullptr, nullptr));
                ReadMessage(conn.get());
                Bytes ok = Le32(0) + Le32(0);
                ::send(conn.get(), ok.data(), ok.size(), 0);
            });
            ti_ioctl_request_t cmd = Block(0x22201C, 0, 0);
            EXPECT_EQ(transport_->Ioctl(0, cmd, nullptr), 0);
            sim2.join();
        }
    }
}

TEST_F(SimTransport, EventConnectionSaysHelloAndReadsWholeMessages) {
    int fd = transport_->OpenEventSocket();
    ASSERT_GE(fd, 0);
    TI_UniqueFd conn(::accept(events_.get(), nullptr, nullptr));
    // The greeting goes out on opening, without being asked for: the magic word and this process's
    // id.
    EXPECT_EQ(ReadMessage(conn.get()), Le32(tisim::kEventMagic) + Le32(uint32_t(::getpid())));

    // Seven words and two data bytes, 30 in all. The last word, 2, is the length of the data.
    Bytes event = Le32(4) + Le32(0x101) + Le32(uint32_t(::getpid())) + Bytes(12, 0) + Le32(2) + Bytes{7, 8};
    ::send(conn.get(), event.data(), event.size(), 0);
    // Waiting at most two seconds makes a lost event a failure and not a hang.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    uint8_t buf[kIpcEventBufferSize];
    ASSERT_EQ(transport_->ReceiveEvent(buf, sizeof(buf)), static_cast<ssize_t>(event.size()));
    EXPECT_EQ(Bytes(buf, buf + event.size()), event);

    conn = TI_UniqueFd(-1);  // the simulator goes away
    // A closed peer also wakes the poll, and only the read tells this from an event.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(transport_->ReceiveEvent(buf, sizeof(buf)), kEventClosed);
    // The transport has let go of the descriptor, so fd must not be used after this.
    EXPECT_EQ(transport_->EventDescriptor(), -1);
}

TEST(LinuxTransport, EventsFromAnyoneButTheKernelAreDropped) {
    auto transport = TI_CreateLinuxTransport();
    int fd = transport->OpenEventSocket();
    if (fd < 0) GTEST_SKIP() << "no netlink socket here";
    sockaddr_nl ours{};
    socklen_t len = sizeof(ours);
    // The kernel chose the address, and the second socket needs it to aim at this one.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len), 0);

    // Another local process's socket on the same protocol sends a forged event.
    TI_UniqueFd forger(::socket(AF_NETLINK, SOCK_DGRAM, 2));
    ASSERT_TRUE(forger.valid());
    sockaddr_nl local{};
    // The port id stays 0, which asks the kernel to assign one. The sender's id is then not 0, the
    // id that marks messages from the kernel.
    local.nl_family = AF_NETLINK;
    ASSERT_EQ(::bind(forger.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    // 28 bytes, the size of an event without data in the layout used above.
    Bytes forged = Le32(4) + Bytes(24, 0);
    if (::sendto(forger.get(), forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&ours),
                 sizeof(ours)) < 0)
        GTEST_SKIP() << "unicast between netlink sockets is not allowed here";
    pollfd p{fd, POLLIN, 0};
    // Shows that the message did arrive, so the result below comes from turning it down and not
    // from an empty socket.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    uint8_t buf[kIpcEventBufferSize];
    EXPECT_EQ(transport->ReceiveEvent(buf, sizeof(buf)), kEventDropped);
}

TEST(LinuxTransport, RequestsGoAsIoctlsOnTheInterface) {
    auto transport = TI_CreateLinuxTransport();
    ASSERT_TRUE(transport->OpenRequestSocket());
    EXPECT_TRUE(transport->HasRequestSocket());
    // No such driver on a development machine: the system error comes back.
    ti_ioctl_request_t block = Block(0x22201C, 0, 0);
    // Ten bytes with the closing zero, replacing the name that Block put in.
    std::memcpy(block.name, "nosuchif0", 10);
    EXPECT_EQ(transport->Ioctl(kIoctlSet, block, nullptr), -1);
    if (sizeof(void*) > 4) {
        // The block has room for a 32-bit address only.
        uint8_t data[8];
        // Cleared because the failed call above has set it.
        errno = 0;
        EXPECT_EQ(transport->Ioctl(kIoctlSet, block, data), -1);
        EXPECT_EQ(errno, EOVERFLOW);
    }
    transport->CloseRequestSocket();
    EXPECT_FALSE(transport->HasRequestSocket());
}

// The choice of the process's transport: a TIWLAN_SIM directory that group or others may
// write gives a transport that refuses every request, whichever program opens it; the
// daemon's own directory gives the simulated radio's. (cellard's and keysmith's process
// tests show the daemons stopping with the reason.)
TEST(TransportChoice, AnUnsafeRadioDirectoryIsRefusedAtTheSeam) {
    const std::string dir = std::string(TestRoot()) + "/choice";
    std::filesystem::create_directories(dir);
    const char* saved = std::getenv(tisim::kEnvVar);
    // Copied, because changing the variable can invalidate the pointer getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    ::setenv(tisim::kEnvVar, dir.c_str(), 1);

    // Set explicitly, since the mode of a new directory depends on the umask.
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    // Forgets the present choice. The next call that needs a transport chooses again from the
    // environment.
    ipc_SetTransport(nullptr);
    const char* why = ipc_TransportRefusal();
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "TIWLAN_SIM directory is writable by group or others (mode 770)");
    TI_Transport& refusing = ipc_Transport();
    errno = 0;
    EXPECT_FALSE(refusing.OpenRequestSocket());
    EXPECT_EQ(errno, EACCES);
    ti_ioctl_request_t block = Block(0x22201C, 0, 0);
    EXPECT_EQ(refusing.Ioctl(kIoctlSet, block, nullptr), -1);
    EXPECT_EQ(refusing.OpenEventSocket(), -1);
    EXPECT_EQ(refusing.EventDescriptor(), -1);

    // Made safe, the same directory is the simulated radio's (the choice is made again
    // only after a reset).
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // The mode is right by now, but the earlier choice still stands.
    EXPECT_NE(ipc_TransportRefusal(), nullptr);
    ipc_SetTransport(nullptr);
    EXPECT_EQ(ipc_TransportRefusal(), nullptr);

    // The pointer and not the text decides, so a variable that was set but empty is not removed.
    if (saved != nullptr)
        ::setenv(tisim::kEnvVar, before.c_str(), 1);
    else
        ::unsetenv(tisim::kEnvVar);
    ipc_SetTransport(&Driver());  // the program's other tests run on the recording transport
}

}  // namespace
