// The whole system as processes, for the end-to-end tests and the connection benchmark:
// a temporary WLAN_ROOT, the simulated radio with its stand-in supplicant, cellard on it,
// and a client that speaks raw bytes on the two sockets. Everything started here is
// stopped when its object goes, also when a test fails. No GoogleTest in here: the
// benchmark uses it too.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cellard_process.h"
#include "sim_control.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct E2eError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A WLAN_ROOT of its own with the directories the daemons use and a country table.
class Root {
  public:
    Root() {
        char tmpl[] = "/tmp/e2e_root.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw E2eError("mkdtemp failed");
        dir_ = tmpl;
        for (const char* d : {"tmp", "etc", "voice", "var/run", "var/log"})
            fs::create_directories(dir_ + "/" + d);
        // Found beside this header, so that programs outside the tests can use it too.
        fs::copy_file(fs::path(__FILE__).parent_path() / "../golden/country_table.sample",
                      dir_ + "/voice/country_table");
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path(const char* built_in) const { return dir_ + built_in; }

  private:
    std::string dir_;
};

// The simulated radio with the given air and the stand-in supplicant under the root.
inline std::unique_ptr<tisim::SimProcess> start_sim(const Root& root, const nlohmann::json& air) {
    tisim::SimOptions o;
    o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
    o.air = air;
    o.args = {"--supplicant"};
    o.wlan_root = root.dir();
    return std::make_unique<tisim::SimProcess>(o);
}

// cellard under the root on the simulated radio, its standard error (every log line) in a
// file of the root. Stopped with SIGTERM (SIGKILL after a grace time) when it goes.
class Cellard {
  public:
    Cellard(const Root& root, const std::string& sim_dir, std::vector<std::string> options = {"-w"})
        : err_(root.path("/cellard.err")) {
        const std::string prog = std::string(VEXA_BIN_DIR) + "/cellard";
        std::vector<std::string> args = {prog};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> env = {"WLAN_ROOT=" + root.dir(), "TIWLAN_SIM=" + sim_dir,
                                        "WLAN_LOG_STDERR=1", "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        static char qemu[] = "/usr/bin/qemu-arm", l[] = "-L", libs[] = "/usr/arm-linux-gnueabi";
        std::vector<char*> wrapped = {qemu, l, libs};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        pid_ = fork();
        if (pid_ < 0) throw E2eError("fork failed");
        if (pid_ == 0) {
            int fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
            execve(prog.c_str(), argv.data(), envp.data());
            if (errno == ENOEXEC) execve(qemu, wrapped.data(), envp.data());  // a cross-built daemon
            _exit(127);
        }
        const auto until = Clock::now() + 20s;
        while (!fs::exists(root.path(WLAN_IPC_CMD_PATH)) || !fs::exists(root.path(WLAN_IPC_EVENT_PATH))) {
            if (Clock::now() > until || waitpid(pid_, nullptr, WNOHANG) == pid_) {
                stop();
                throw E2eError("cellard did not come up:\n" + log());
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    ~Cellard() { stop(); }
    Cellard(const Cellard&) = delete;
    Cellard& operator=(const Cellard&) = delete;

    // The exit status, -1 when it had to be killed or was already stopped.
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (auto until = Clock::now() + 10s; !gone && Clock::now() < until;) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(5ms);
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        vexa_test::remove_site_survey_objects(pid_);
        pid_ = -1;
        return gone && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const {
        std::ifstream in(err_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string err_;
    pid_t pid_ = -1;
};

inline int connect_unix(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline bool send_all(int fd, const void* p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n); }

// Reads exactly n bytes before the deadline.
inline bool read_all(int fd, void* p, size_t n, Clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd = {fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, int(left)) <= 0) return false;
        ssize_t r = recv(fd, static_cast<uint8_t*>(p) + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// One subscriber of every event type; the events it received so far stay readable.
class EventClient {
  public:
    explicit EventClient(const Root& root, const char* name = "e2e events") {
        fd_ = connect_unix(root.path(WLAN_IPC_EVENT_PATH));
        if (fd_ < 0) throw E2eError("cannot connect to the event socket");
        wlan_subscribe_message_t sub = {};
        sub.header = WLAN_IPC_SUBSCRIBE_HEADER;
        sub.mask = WLAN_EVENT_MASK_ALL;
        strncpy(sub.name, name, sizeof(sub.name) - 1);
        if (!send_all(fd_, &sub, sizeof(sub))) throw E2eError("cannot subscribe");
    }
    ~EventClient() {
        if (fd_ >= 0) close(fd_);
    }
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    // The next event within the time, or none.
    std::optional<wlan_ipc_event_t> next(std::chrono::milliseconds within) {
        wlan_ipc_event_t ev;
        if (!read_all(fd_, &ev, sizeof(ev), Clock::now() + within)) return std::nullopt;
        seen_.push_back(ev);
        return ev;
    }
    // Reads until an event satisfies `want` (returned) or the time is up (none).
    std::optional<wlan_ipc_event_t> wait_for(const std::function<bool(const wlan_ipc_event_t&)>& want,
                                             std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<wlan_ipc_event_t> ev = next(left);
            if (!ev) return std::nullopt;
            if (want(*ev)) return ev;
        }
    }
    std::optional<wlan_ipc_event_t> wait_type(int type, std::chrono::milliseconds within) {
        return wait_for([type](const wlan_ipc_event_t& e) { return e.type == type; }, within);
    }
    // Every event read since the last call.
    std::vector<wlan_ipc_event_t> take() { return std::exchange(seen_, {}); }

  private:
    int fd_ = -1;
    std::vector<wlan_ipc_event_t> seen_;
};

// A command client: named on connection, then one request and one reply at a time.
class CmdClient {
  public:
    explicit CmdClient(const Root& root, const char* name = "e2e commands") {
        fd_ = connect_unix(root.path(WLAN_IPC_CMD_PATH));
        if (fd_ < 0) throw E2eError("cannot connect to the command socket");
        wlan_ipc_message_t m = {};
        strncpy(m.payload.name, name, sizeof(m.payload.name) - 1);
        if (request(WLAN_CMD_INITIALIZE_IPC, m).result != 0) throw E2eError("Initialize IPC refused");
    }
    ~CmdClient() {
        if (fd_ >= 0) close(fd_);
    }
    CmdClient(const CmdClient&) = delete;
    CmdClient& operator=(const CmdClient&) = delete;

    // The command with the payload of `m` (its header is set here); the reply of the
    // command's length, or a result of -1 when none came.
    wlan_ipc_reply_t request(int command, wlan_ipc_message_t m) {
        const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(command);
        wlan_ipc_reply_t reply = {};
        reply.result = -1;
        if (spec == nullptr) return reply;
        m.header = wlan_ipc_header(uint32_t(command), spec->request_len);
        if (!send_all(fd_, &m, spec->request_len) ||
            !read_all(fd_, &reply, spec->reply_len, Clock::now() + 10s))
            reply.result = -1;
        return reply;
    }
    int global_disable(int value) {
        wlan_ipc_message_t m = {};
        m.payload.value = value;
        return request(WLAN_CMD_GLOBAL_WLAN_DISABLE, m).result;
    }
    int update_profile(const wlan_profile_t& p) {
        wlan_ipc_message_t m = {};
        m.payload.profile = p;
        return request(WLAN_CMD_PROFILE, m).result;
    }
    std::optional<wlan_ap_info_t> current_ap() {
        wlan_ipc_reply_t r = request(WLAN_CMD_GET_CURRENT_AP, {});
        if (r.result != 0) return std::nullopt;
        return r.payload.ap;
    }

  private:
    int fd_ = -1;
};

// The factory profile of slot `number`, enabled, for `ssid` with the security mode.
inline wlan_profile_t profile_for(const char* ssid, int number = 0, int security_mode = WLAN_SECURITY_OPEN) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, number);
    memset(p.ssid, 0, sizeof(p.ssid));
    strncpy(p.ssid, ssid, WLAN_SSID_MAX);
    p.enabled = 1;
    p.security_mode = security_mode;
    return p;
}

inline std::string mac_text(const uint8_t* m) {
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// Polls the radio's request log until an entry satisfies `want`; its sequence number.
inline std::optional<uint64_t> wait_sim_log(tisim::SimControl& sim,
                                            const std::function<bool(const tisim::SimLogEntry&)>& want,
                                            std::chrono::milliseconds within, uint64_t since = 0) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        for (const tisim::SimLogEntry& e : sim.log(since)) {
            if (want(e)) return e.seq;
            since = e.seq + 1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

}  // namespace e2e
