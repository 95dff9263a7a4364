// The keysmith program: it binds its configuration socket under WLAN_ROOT, takes
// datagrams only there, stops on the stop message (with or without payload) and reports a
// socket it cannot bind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cellard_process.h"
#include "sim_control.h"
#include "temp_root.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each keysmith gets a simulated radio of its own, so that nothing it does to the radio
// touches the one the in-process tests share.
std::unique_ptr<tisim::SimProcess> OwnRadio() {
    tisim::SimOptions o;
    o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
    return std::make_unique<tisim::SimProcess>(o);
}

class Keysmith {
  public:
    // With radio_dir, TIWLAN_SIM names that directory and no radio is started.
    Keysmith(const vexa_test::TempRoot& root, std::vector<std::string> args, const std::string& out,
             const std::string& radio_dir = "")
        : radio_(radio_dir.empty() ? OwnRadio() : nullptr) {
        std::vector<std::string> argv{std::string(VEXA_BIN_DIR) + "/keysmith"};
        argv.insert(argv.end(), args.begin(), args.end());
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string sim_dir = radio_ ? radio_->dir() : radio_dir;
        pid_ = vexa_test::spawn_program(
            argv,
            vexa_test::environment_with(
                {"WLAN_ROOT=" + root.dir, "TIWLAN_SIM=" + sim_dir, "WLAN_LOG_STDERR"}),
            fd, fd);
        ::close(fd);
    }
    ~Keysmith() {
        if (pid_ > 0 && !Exited(std::chrono::milliseconds(0))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the program ended within the time, polling.
    std::optional<int> Exited(std::chrono::milliseconds within) {
        if (status_) return status_;
        const auto deadline = Clock::now() + within;
        do {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

  private:
    std::unique_ptr<tisim::SimProcess> radio_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls (bounded) until the socket stands there with mode 0600: the server binds it and
// then narrows its mode.
bool SocketAppears(const std::string& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    struct stat st;
    while (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0600) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool SendTo(const std::string& path, const Bytes& datagram) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    const bool ok = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a),
                             sizeof(a)) == ssize_t(datagram.size());
    ::close(fd);
    return ok;
}

TEST(KeysmithProgram, StopsOnTheStopMessage) {
    const Bytes start = Le32(0x223458) + Bytes{'t', 'i', 'w', 'l', 'a', 'n', '0', 0};
    const Bytes stops[] = {Le32(0x22345C), Le32(0x22345C) + Bytes{'x', 'y', 'z'}};
    for (const Bytes& stop : stops) {
        SCOPED_TRACE(stop.size());
        vexa_test::TempRoot root("ks_prog");
        Keysmith k(root, {}, root / "/keysmith.out");
        const std::string server = root / "/var/run/echo_server";
        ASSERT_TRUE(SocketAppears(server)) << vexa_test::slurp(root / "/keysmith.out");
        ASSERT_TRUE(SendTo(server, start));
        ASSERT_TRUE(SendTo(server, Le32(0x222034) + Le32(1)));
        EXPECT_FALSE(k.Exited(std::chrono::milliseconds(50))) << "settings do not stop it";
        ASSERT_TRUE(SendTo(server, stop));
        EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 0) << vexa_test::slurp(root / "/keysmith.out");
    }
}

// Datagrams keep coming while keysmith ends on its stop message (cellard goes on sending
// until it is stopped itself): none may reach the configuration or the hand-over area while
// the exit destroys them. A thread-sanitizer build reports such a race and ends with 66.
TEST(KeysmithProgram, EndsCleanlyWhileSettingsKeepComing) {
    vexa_test::TempRoot root("ks_prog");
    Keysmith k(root, {}, root / "/keysmith.out");
    const std::string server = root / "/var/run/echo_server";
    ASSERT_TRUE(SocketAppears(server)) << vexa_test::slurp(root / "/keysmith.out");
    ASSERT_TRUE(SendTo(server, Le32(0x223458) + Bytes{'t', 'i', 'w', 'l', 'a', 'n', '0', 0}));
    std::atomic<bool> done{false};
    std::thread settings([&] {
        const Bytes commit = Le32(0x222014) + Le32(4) + Bytes{'n', 'o', 'n', 'e'};
        while (!done) {
            SendTo(server, commit);
            SendTo(server, Le32(0x222034) + Le32(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(SendTo(server, Le32(0x22345C)));
    const std::optional<int> status = k.Exited(std::chrono::seconds(20));
    done = true;
    settings.join();
    EXPECT_EQ(status, 0) << vexa_test::slurp(root / "/keysmith.out");
}

TEST(KeysmithProgram, OutputFileAndFailures) {
    vexa_test::TempRoot root("ks_prog");
    // One argument: output goes to that existing file.
    vexa_test::spit(root / "/given.log", "");
    {
        Keysmith k(root, {root / "/given.log"}, root / "/keysmith.out");
        ASSERT_TRUE(SocketAppears(root / "/var/run/echo_server"));
        ASSERT_TRUE(SendTo(root / "/var/run/echo_server", Le32(0x22345C)));
        EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 0);
    }
    EXPECT_NE(vexa_test::slurp(root / "/keysmith.out").find("/dev/console open failed"), std::string::npos);
    // A file that does not exist: perror and an exit with 0.
    {
        Keysmith k(root, {root / "/missing.log"}, root / "/keysmith.out");
        EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 0);
        EXPECT_NE(vexa_test::slurp(root / "/keysmith.out").find("missing.log: No such file"),
                  std::string::npos);
    }
    // No place for the socket.
    vexa_test::TempRoot bare("ks_bare", {"tmp"});
    Keysmith k(bare, {}, bare / "/keysmith.out");
    EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 255);
    const std::string out = vexa_test::slurp(bare / "/keysmith.out");
    EXPECT_NE(out.find("--Server: error binding to server socket"), std::string::npos) << out;
    EXPECT_NE(out.find("\nCan't initialize configure socket\n"), std::string::npos) << out;
}

// The console stand-in under WLAN_ROOT receives the whole trace: it is made for its owner
// alone, and one an earlier run left readable by others is narrowed.
TEST(KeysmithProgram, TheConsoleStandInIsTheOwnersAlone) {
    for (const bool left_over : {false, true}) {
        SCOPED_TRACE(left_over ? "left by an earlier run with mode 0644" : "made by keysmith");
        vexa_test::TempRoot root("ks_prog", {"tmp", "var/run", "dev"});
        const std::string console = root / "/dev/console";
        if (left_over) {
            vexa_test::spit(console, "old trace\n");
            ASSERT_EQ(::chmod(console.c_str(), 0644), 0);
        }
        Keysmith k(root, {}, root / "/keysmith.out");
        ASSERT_TRUE(SocketAppears(root / "/var/run/echo_server")) << vexa_test::slurp(root / "/keysmith.out");
        struct stat st;
        ASSERT_EQ(::stat(console.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(SendTo(root / "/var/run/echo_server", Le32(0x22345C)));
        EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 0);
        EXPECT_EQ(vexa_test::slurp(console).find("old trace"), std::string::npos) << "truncated as before";
    }
}

// The simulated radio's directory is used only when it is keysmith's own and nobody else
// may write to it, as for cellard: a shared one stops keysmith with status 1 and the
// reason in its output, before its configuration socket is made.
TEST(KeysmithProgram, RadioDirectoryWritableByTheGroupIsRefused) {
    vexa_test::TempRoot root("ks_prog");
    const std::string dir = root / "/radio";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    Keysmith k(root, {}, root / "/keysmith.out", dir);
    EXPECT_EQ(k.Exited(std::chrono::seconds(20)), 1);
    const std::string out = vexa_test::slurp(root / "/keysmith.out");
    EXPECT_NE(out.find("TIWLAN_SIM directory is writable by group or others (mode 770)\n"), std::string::npos)
        << out;
    struct stat st;
    EXPECT_NE(::stat((root / "/var/run/echo_server").c_str(), &st), 0) << "no configuration socket";
}

}  // namespace
