// Every command over the real command socket of cellard, started under its own WLAN_ROOT
// without a driver: the reply length and result code of each, the commands that are never
// answered, and the orderly stop of command 16.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellard_process.h"
#include "temp_root.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vexa_test::CellardProcess;
using vexa_test::TempRoot;

// cellard under the root, reading no profile file, its log on standard error in a file.
struct Cellard : CellardProcess {
    // Both output streams go to the same file under the root, as does the configuration path, so a
    // run leaves its traces in one temporary tree.
    explicit Cellard(const TempRoot& root)
        : CellardProcess(root.dir, {.args = {"-z", "-c", root.dir + "/etc/wlancfg"},
                                    .out = root.dir + "/cellard.err",
                                    .err = root.dir + "/cellard.err"}) {}
};

// One client connection on the command socket, named with command 0.
struct Client {
    // Stays -1 when no connection was made, which the test checks before it sends anything.
    int fd = -1;
    explicit Client(const std::string& path) {
        // The daemon needs time to create its socket after it starts, so connecting is retried
        // every 5 ms for up to 5 seconds.
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un a;
            memset(&a, 0, sizeof(a));
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) break;
            // The next attempt makes a new socket. Setting fd back to -1 keeps the destructor from
            // closing this one again if the time runs out.
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    // Header and payload go out in a single write, and a short write counts as failure.
    bool send(int code, const void* payload, size_t n) {
        std::vector<uint8_t> req(4 + n);
        // The length in the header includes the 4 header bytes, so a request with one 32-bit word
        // as payload announces 8.
        uint32_t header = wlan_ipc_header(uint32_t(code), uint32_t(req.size()));
        memcpy(req.data(), &header, 4);
        // Requests without a payload may pass a null pointer, which memcpy must not be given.
        if (n != 0) memcpy(req.data() + 4, payload, n);
        return write(fd, req.data(), req.size()) == ssize_t(req.size());
    }
    // What arrives until `expected` bytes are in (or, for 0, within the wait), and
    // whatever follows at once; "closed" when the daemon ended the stream.
    std::vector<uint8_t> receive(size_t expected, std::chrono::milliseconds wait, bool* closed = nullptr) {
        std::vector<uint8_t> got;
        if (closed != nullptr) *closed = false;
        for (;;) {
            // Once the expected bytes are in, a further 20 ms of listening picks up surplus bytes,
            // so a reply that is too long shows up as a wrong size instead of spilling into the
            // next one.
            if (expected != 0 && got.size() >= expected) wait = 20ms;
            struct pollfd p = {fd, POLLIN, 0};
            // The wait applies to one poll and starts again after each chunk; it is not a limit
            // for the whole reply. A timeout and a poll error both end the loop with closed still
            // false.
            if (poll(&p, 1, int(wait.count())) <= 0) break;
            uint8_t buf[2048];
            ssize_t n = read(fd, buf, sizeof(buf));
            // Zero means the daemon ended the stream. A read error is reported the same way.
            if (n <= 0) {
                if (closed != nullptr) *closed = true;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

// Reads a 32-bit word in host byte order at any alignment. It gives 0 when the buffer is too
// short, which looks like a success code, so check the size first.
int32_t word(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = 0;
    if (b.size() >= at + 4) memcpy(&v, b.data() + at, 4);
    return v;
}

constexpr int kDriverFails = 1000;  // expected result: any failure of the absent driver

// Builds a payload of consecutive 32-bit words in host order: words({6, 3}) is 8 bytes.
std::vector<uint8_t> words(std::initializer_list<int32_t> ws) {
    std::vector<uint8_t> b(ws.size() * 4);
    size_t i = 0;
    for (int32_t w : ws) memcpy(b.data() + 4 * i++, &w, 4);
    return b;
}

// Starts from a default profile so that the number and the ssid are the only fields set here.
// Number 1 is accepted and read back later, while number 9 must be refused with result 10.
std::vector<uint8_t> profile_bytes(int number) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 0);
    p.number = number;
    snprintf(p.ssid, sizeof(p.ssid), "lab-voice");
    std::vector<uint8_t> b(sizeof(p));
    memcpy(b.data(), &p, sizeof(p));
    return b;
}

template <typename T>
std::vector<uint8_t> bytes_of(const T& v) {
    // Copies the raw object, padding included, so T must be trivially copyable.
    std::vector<uint8_t> b(sizeof(v));
    memcpy(b.data(), &v, sizeof(v));
    return b;
}

// One request and what must come back. The result is ignored when reply_len is 0, and check runs
// after the length has been confirmed, so it may index the reply up to that length.
struct Case {
    const char* what;
    int code;
    std::vector<uint8_t> payload;
    size_t reply_len;  // 0: no reply at all
    int result;        // kDriverFails: not 0
    std::function<void(const std::vector<uint8_t>&)> check = nullptr;
};

// Checks a reply that names a file the daemon wrote: 8 bytes of code and result, then a 28-byte
// name field. A failed ASSERT leaves this function but not the test that called it.
void show_file_check(const std::vector<uint8_t>& reply) {
    ASSERT_EQ(reply.size(), 36u);
    std::string name(reinterpret_cast<const char*>(reply.data() + 8),
                     strnlen((const char*)reply.data() + 8, 28));
    // strnlen returns 28 when it finds no terminator, so a smaller size proves that the name ends
    // inside its field.
    ASSERT_LT(name.size(), 28u);
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the file would fail the regular
    // file check.
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The daemon leaves the file behind for the client, so the test removes it.
    unlink(name.c_str());
}

TEST(CmdSocket, EveryCommandGetsItsReplyLengthAndResult) {
    // Declaration order matters: destruction runs backwards, so the connection closes first, then
    // the daemon object goes, and the root it works in goes last.
    TempRoot root("cmd_socket_test");
    Cellard daemon(root);
    Client c(root.dir + "/tmp/wlan_ipc_cmd");
    ASSERT_GE(c.fd, 0) << daemon.log();

    wlan_ipc_bandwidth_request_t bw;
    memset(&bw, 0, sizeof(bw));
    bw.params.userPriority = 6;
    bw.params.meanDataRate = 80000;
    bw.params.nominalMsduSize = 200;
    wlan_tx_classifier_t tx = {0x0100000A, 5004, 17, 0, 6, 17};
    wlan_tx_classifier_t tx_bad = tx;
    // Classifier id 18 is refused with result 11, while 17 is accepted as an id and fails for lack
    // of a driver.
    tx_bad.classifierId = 18;
    wlan_rx_classifier_t rx = {0x0200000A, 0x0900000A, 16384, 5004, 17, {0, 0, 0}, 6, 3};
    wlan_rx_classifier_t rx_bad_up = rx;
    // User priorities run from 0 to 7, so 8 is the first value out of range and must give result
    // 16.
    rx_bad_up.userPriority = 8;
    wlan_ipc_mac_t mac = {{0x01, 0x00, 0x5E, 0, 0, 1}, {0, 0}};
    // Differs from mac in the last byte alone. Removing it while mac is installed must give 6 and
    // leave mac in place for the removal that follows.
    wlan_ipc_mac_t other = {{0x01, 0x00, 0x5E, 0, 0, 9}, {0, 0}};
    // The name field has a fixed 64 bytes; the zero fill terminates the 15 characters copied in.
    std::vector<uint8_t> name(64, 0);
    memcpy(name.data(), "cmd-socket-test", 15);
    std::vector<uint8_t> country = {'Z', 'Z', ' ', 0};

    // The rows share one daemon and one connection, so their order matters. Profile 1 has to be
    // set before it is read back, and the multicast filter added before it is removed. An 8-byte
    // reply is just the command code and the result; longer ones carry data after those. Some
    // failures still have full length, such as profile 4 with 1192 bytes and result 10.
    const Case cases[] = {
        {"initialize", 0, name, 8, 0},
        {"deinitialize: no reply", 1, {}, 0, 0},
        {"global switch, the value it has", 2, words({1}), 8, 0},
        {"get profile 0", 3, words({0}), 1192, 0,
         [](const std::vector<uint8_t>& r) { EXPECT_EQ(word(r, 8), 0); }},
        {"get profile 4: zero profile", 3, words({4}), 1192, 10,
         [](const std::vector<uint8_t>& r) {
             // Starts at 8 to skip the code and the result, which are not zero here.
             for (size_t i = 8; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
         }},
        {"profile", 4, profile_bytes(1), 8, 0},
        {"profile number 9", 4, profile_bytes(9), 8, 10},
        {"profile 1 reads back", 3, words({1}), 1192, 0,
         [](const std::vector<uint8_t>& r) {
             // The profile follows the two leading words and begins with its number.
             EXPECT_EQ(word(r, 8), 1);
             EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 8 + offsetof(wlan_profile_t, ssid)),
                          "lab-voice");
         }},
        {"subscribe on the command socket", 5, std::vector<uint8_t>(68, 0), 8, 7},
        {"regulatory domain", 6, words({0x10, 0x20}), 8, 0},
        {"statistics", 7, {}, 368, kDriverFails},
        {"syslog level", 8, words({6, 3}), 8, 0},
        {"start site survey", 9, {}, 8, 0},
        {"stop site survey", 10, {}, 8, 0},
        {"user interface", 11, words({1}), 8, 0},
        {"MAC address", 12, {}, 16, kDriverFails},
        {"version", 13, {}, 16, kDriverFails},
        {"transmit power", 14, {}, 12, kDriverFails},
        {"show", 15, words({0x7F}), 36, 0, &show_file_check},
        {"show regulatory", 17, country, 36, 0, &show_file_check},
        {"call active", 18, words({1}), 8, 0},
        {"VAD", 19, words({1}), 8, 0},
        {"Rx unicast", 20, words({1}), 8, 0},
        {"Tx unicast", 21, words({1}), 8, 0},
        {"Rx multicast", 22, words({0}), 8, 0},
        {"Tx multicast", 23, words({0}), 8, 0},
        {"call bandwidth while idle", 24, bytes_of(bw), 8, 10},
        {"add multicast filter", 25, bytes_of(mac), 8, 0},
        {"remove unknown multicast filter", 26, bytes_of(other), 8, 6},
        {"remove multicast filter", 26, bytes_of(mac), 8, 0},
        {"add Tx classifier, no driver", 27, bytes_of(tx), 8, kDriverFails},
        {"add Tx classifier 18", 27, bytes_of(tx_bad), 8, 11},
        {"remove Tx classifier never taken", 28, words({17}), 8, 0},
        {"remove Tx classifier -1", 28, words({-1}), 8, 11},
        {"add Rx classifier", 29, bytes_of(rx), 8, 0},
        {"add Rx classifier priority 8", 29, bytes_of(rx_bad_up), 8, 16},
        {"remove Rx classifier", 30, words({3}), 8, 0},
        {"remove Rx classifier 18", 30, words({18}), 8, 11},
        {"WLAN active timer", 31, words({1, 0}), 8, 0},
        {"power mode", 32, words({6}), 8, 0},
        {"power mode 7", 32, words({7}), 8, 12},
        {"PSM", 33, words({2}), 8, 0},
        {"PSM -1", 33, words({-1}), 8, 12},
        {"IPv4 address", 34, words({0x0200000A}), 8, kDriverFails},
        {"current AP", 35, {}, 288, kDriverFails},
        {"roam kick while idle", 36, words({1}), 8, 13},
        {"reconnect", 37, {}, 8, kDriverFails},
        {"illegal command", 38, {}, 8, 7},
        {"code 39", 39, {}, 8, 7},
    };
    // Set once a command 0 row has been answered, so the test fails if that row is dropped from
    // the table.
    bool named = false;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.send(k.code, k.payload.data(), k.payload.size()));
        bool closed = false;
        // A command that is never answered gets a short look; the others their reply.
        std::vector<uint8_t> reply = c.receive(k.reply_len, k.reply_len == 0 ? 200ms : 10000ms, &closed);
        // No command in the table may cost the client its connection, not even the illegal codes
        // 38 and 39.
        ASSERT_FALSE(closed) << daemon.log();
        ASSERT_EQ(reply.size(), k.reply_len) << daemon.log();
        if (k.reply_len == 0) continue;
        // The reply repeats the command code. On a shared stream this also exposes a late answer
        // to an unanswered command, which would otherwise pass for the next row's reply.
        EXPECT_EQ(word(reply, 0), k.code);
        // The marker 1000 is not compared as a value; any result other than 0 will do.
        if (k.result == kDriverFails)
            EXPECT_NE(word(reply, 4), 0);
        else
            EXPECT_EQ(word(reply, 4), k.result);
        if (k.check) k.check(reply);
        named = named || k.code == 0;
    }
    EXPECT_TRUE(named);

    // Command 16: no reply, the stream ends and so does the daemon, in order.
    ASSERT_TRUE(c.send(16, nullptr, 0));
    // An empty result can also mean that the wait ran out, so this flag is what proves that the
    // daemon ended the stream.
    bool closed = false;
    EXPECT_TRUE(c.receive(0, 5000ms, &closed).empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(daemon.wait_exit(10s), 255) << daemon.log();
    // Read after the exit, when the daemon can add no more lines.
    const std::string log = daemon.log();
    size_t at = 0;
    for (const char* line : {"Cellard is about to shut down.", "Ending ScanServerThread"}) {
        // Each search starts where the previous line was found, which enforces the order. When a
        // line is missing the position stays, so the next one is still looked for.
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
}

}  // namespace
