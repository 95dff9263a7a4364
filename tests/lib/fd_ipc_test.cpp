/*
 * Runs the channel calls against Unix stream sockets under the test root and checks return codes,
 * byte counts, channel state and reconnects. FakeDaemon stands in where a server goes away and
 * comes back; RawListener is for tests that steer one accepted connection by hand. Channels that
 * connect here have count_connect as their callback, so g_connects shows how often a connection
 * was announced. The two globals behind it are shared by all tests and cleared when a Channel is
 * built, so a test follows one Channel at a time.
 */
#include "fd_ipc.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "applib_fake_daemon.h"

namespace {

// The callback can run on a reader thread, so a test looks at this plain int only after joining
// that thread.
int g_connects = 0;
int g_on_connect_result = 0;
int count_connect(fd_ipc_t*) {
    ++g_connects;
    return g_on_connect_result;
}

std::string cmd_path() { return applib_test_root() + WLAN_IPC_CMD_PATH; }
std::string event_path() { return applib_test_root() + WLAN_IPC_EVENT_PATH; }

// A channel set up for a path, closed and uninitialised again at the end of the test.
struct Channel {
    // ipc keeps a pointer into this string rather than a copy, so the string must outlive ipc and
    // stay unchanged.
    std::string path;
    fd_ipc_t ipc = FD_IPC_INITIALIZER;
    explicit Channel(std::string p) : path(std::move(p)) {
        g_connects = 0;
        g_on_connect_result = 0;
        fd_ipc_init(&ipc, path.c_str(), &count_connect, 0, "fd-ipc-test");
    }
    ~Channel() { fd_ipc_deinit(&ipc); }
};

// A bare listener whose connections the test handles itself.
struct RawListener {
    int fd = -1;
    std::string path;
    explicit RawListener(std::string p) : path(std::move(p)) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        unlink(path.c_str());
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        // The backlog lets a connect finish before accept_one is called, so one thread can do both
        // in turn.
        EXPECT_EQ(listen(fd, 4), 0);
    }
    int accept_one() { return accept(fd, nullptr, nullptr); }
    ~RawListener() {
        close(fd);
        unlink(path.c_str());
    }
};

TEST(FdIpc, StatesAndFailuresOfSetUpAndConnect) {
    applib_test_root();
    struct Case {
        const char* what;
        std::string path;  // empty: the channel is never set up
        int connect_result;
        int state_after;
    };
    // The long path has 121 characters, while sun_path holds 108 bytes on Linux.
    const Case cases[] = {
        {"uninitialised channel is left alone", "", 0, FD_IPC_UNINITIALISED},
        {"no socket file", applib_test_root() + "/tmp/nobody-here", ENOENT, FD_IPC_CLOSED},
        {"path longer than an address holds", "/" + std::string(120, 'p'), ENAMETOOLONG, FD_IPC_CLOSED},
    };
    for (const Case& c : cases) {
        fd_ipc_t ipc = FD_IPC_INITIALIZER;
        g_connects = 0;
        if (!c.path.empty()) fd_ipc_init(&ipc, c.path.c_str(), &count_connect, 0, "t");
        EXPECT_EQ(fd_ipc_connect(&ipc), c.connect_result) << c.what;
        EXPECT_EQ(ipc.state, c.state_after) << c.what;
        EXPECT_EQ(ipc.fd, -1) << c.what;
        EXPECT_EQ(g_connects, 0) << c.what;
        char b = 0;
        int count = 0;
        if (c.path.empty()) {
            EXPECT_EQ(fd_ipc_read(&ipc, &b, 1, &count), EBADF) << c.what;
            EXPECT_EQ(fd_ipc_write(&ipc, &b, 1, &count), EBADF) << c.what;
        } else {
            // Write connects a closed channel first, so it reports that connect's error.
            EXPECT_EQ(fd_ipc_write(&ipc, &b, 1, &count), c.connect_result) << c.what;
        }
        fd_ipc_deinit(&ipc);
    }
}

TEST(FdIpc, InitOnceAndConnectAgainRunsOnConnect) {
    FakeDaemon daemon;
    Channel ch(cmd_path());
    fd_ipc_init(&ch.ipc, "/elsewhere", nullptr, 7, "other");  // set up already: no change
    EXPECT_EQ(ch.ipc.path, ch.path.c_str());
    EXPECT_EQ(ch.ipc.on_connect, &count_connect);
    EXPECT_EQ(ch.ipc.moduleMask, 0u);

    EXPECT_EQ(fd_ipc_connect(&ch.ipc), 0);
    EXPECT_EQ(ch.ipc.state, FD_IPC_CONNECTED);
    const int fd = ch.ipc.fd;
    g_on_connect_result = 42;
    EXPECT_EQ(fd_ipc_connect(&ch.ipc), 42);  // connected: only on_connect again
    EXPECT_EQ(ch.ipc.fd, fd);
    EXPECT_EQ(g_connects, 2);
}

TEST(FdIpc, ReadAfterServerRestartReconnectsAndReadsNextData) {
    auto daemon = std::make_unique<FakeDaemon>();
    Channel ch(event_path());
    ASSERT_EQ(fd_ipc_connect(&ch.ipc), 0);
    ASSERT_TRUE(daemon->wait_event_connections(1));
    daemon = std::make_unique<FakeDaemon>();  // restart

    // The read blocks until an event arrives, and the event is sent only after the reconnect, so
    // the read needs its own thread.
    auto reader = std::async(std::launch::async, [&] {
        char buf[16] = {};
        int count = 0;
        int rc = fd_ipc_read(&ch.ipc, buf, sizeof(buf), &count);
        return std::make_pair(rc, std::string(buf, count > 0 ? size_t(count) : 0));
    });
    // This is a new daemon object, so the connection counted is the repaired one; an event sent
    // before it would have no receiver.
    ASSERT_TRUE(daemon->wait_event_connections(1));
    daemon->send_event("next", 4);
    auto [rc, data] = reader.get();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(data, "next");
    EXPECT_EQ(g_connects, 2);  // first connect and the repair
}

TEST(FdIpc, WriteToClosedServerReconnectsAndWritesExactlyOnce) {
    auto daemon = std::make_unique<FakeDaemon>();
    daemon->answer = [](const FakeRequest&) { return FakeAnswer{FakeAnswer::Silence, {}, 0}; };
    Channel ch(cmd_path());
    // No connect beforehand: the write opens the channel itself, which is the first of the two
    // callbacks counted below.
    ASSERT_EQ(fd_ipc_write(&ch.ipc, "one", 3, nullptr), 0);
    ASSERT_TRUE(daemon->wait_requests(1));
    daemon = std::make_unique<FakeDaemon>();  // restart: the old connection is gone
    daemon->answer = [](const FakeRequest&) { return FakeAnswer{FakeAnswer::Silence, {}, 0}; };

    int count = 0;
    EXPECT_EQ(fd_ipc_write(&ch.ipc, "two", 3, &count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(daemon->wait_requests(1));
    auto reqs = daemon->requests();
    // The old daemon already took "one", so a single request here shows that neither write was
    // repeated on the new connection.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(std::string(reqs[0].bytes.begin(), reqs[0].bytes.end()), "two");
    EXPECT_EQ(daemon->command_connections(), 1);
    EXPECT_EQ(g_connects, 2);
}

TEST(FdIpc, WriteToVanishedServerNeverRaisesSigpipe) {
    RawListener server(applib_test_root() + "/tmp/fdipc-pipe");
    // With the default action a SIGPIPE would end the process, whatever handler was in place
    // before.
    struct sigaction old, dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    Channel ch(server.path);
    ASSERT_EQ(fd_ipc_connect(&ch.ipc), 0);
    // With the peer end and then the listener closed, both the write and a reconnect must fail.
    // The socket file remains, which makes the reconnect ECONNREFUSED rather than ENOENT.
    close(server.accept_one());
    close(server.fd);  // nobody listens any more
    // Keeps the destructor from closing a descriptor number that may be in use again by then.
    server.fd = -1;
    int rc = fd_ipc_write(&ch.ipc, "x", 1, nullptr);  // the process is still here to see it
    EXPECT_TRUE(rc == ECONNREFUSED || rc == EPIPE) << rc;
    EXPECT_EQ(ch.ipc.state, FD_IPC_CLOSED);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(FdIpc, FailedReadReportsItsErrno) {
    RawListener server(applib_test_root() + "/tmp/fdipc-reset");
    Channel ch(server.path);
    ASSERT_EQ(fd_ipc_connect(&ch.ipc), 0);
    int peer = server.accept_one();
    ASSERT_EQ(fd_ipc_write(&ch.ipc, "unread", 6, nullptr), 0);
    close(peer);  // closing with our bytes unread resets the connection
    char buf[8];
    int count = 0;
    EXPECT_EQ(fd_ipc_read(&ch.ipc, buf, sizeof(buf), &count), ECONNRESET);
    EXPECT_EQ(count, -1);
}

TEST(FdIpc, ReadExactAssemblesPiecesAndStopsCleanly) {
    struct Case {
        const char* what;
        size_t sent;   // bytes the server writes (in pieces of 7)
        bool hang_up;  // then closes
        int timeout_ms;
        bool cancel;  // the cancel descriptor is readable
        int want;
        int want_count;
        int want_state;
    };
    // In pieces of 7, 64 bytes arrive as nine sevens and a one, and 20 as 7, 7 and 6. A record
    // broken off midway closes the channel, since a later read would start inside it; a cancel
    // before the first byte leaves it connected.
    const Case cases[] = {
        {"whole record from pieces", 64, false, 2000, false, 0, 64, FD_IPC_CONNECTED},
        {"end of stream inside the record", 20, true, 2000, false, ECONNRESET, 20, FD_IPC_CLOSED},
        {"nothing more in time", 20, false, 50, false, ETIMEDOUT, 20, FD_IPC_CLOSED},
        {"cancelled before anything came", 0, false, -1, true, ECANCELED, 0, FD_IPC_CONNECTED},
    };
    RawListener server(applib_test_root() + "/tmp/fdipc-exact");
    for (const Case& c : cases) {
        Channel ch(server.path);
        ASSERT_EQ(fd_ipc_connect(&ch.ipc), 0);
        int peer = server.accept_one();
        int cancel[2];
        ASSERT_EQ(pipe(cancel), 0);
        if (c.cancel) {
            ASSERT_EQ(write(cancel[1], "x", 1), 1);
        }
        std::vector<uint8_t> out(c.sent);
        // Values 1 to 64 differ from the zeroed buffer and from each other, so lost or shifted
        // bytes show.
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i + 1);
        auto writer = std::async(std::launch::async, [&] {
            write_in_pieces(peer, out.data(), out.size(), 7);
            if (c.hang_up) close(peer);
        });
        uint8_t buf[64] = {};
        int count = -1;
        EXPECT_EQ(fd_ipc_read_exact(&ch.ipc, buf, sizeof(buf), c.timeout_ms, cancel[0], &count), c.want)
            << c.what;
        // The writer must be done with peer before the close below.
        writer.get();
        EXPECT_EQ(count, c.want_count) << c.what;
        EXPECT_EQ(ch.ipc.state, c.want_state) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.want_count),
                  std::vector<uint8_t>(out.begin(), out.begin() + c.want_count))
            << c.what;
        // In the hang-up case the writer has closed peer already; a second close could hit a
        // reused number.
        if (!c.hang_up) close(peer);
        close(cancel[0]);
        close(cancel[1]);
    }
}

}  // namespace
