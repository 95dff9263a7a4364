/*
 * Runs a simulated radio as a child process and talks to it over a Unix socket, one JSON text per
 * packet. SimControl::send() makes one exchange, call() turns a refused command into an exception,
 * and the named commands go through call(). SimProcess prepares a temporary directory, forks, and
 * retries the connection until a ping is answered; stop() undoes all that. Requests and answers
 * are paired only by their order on the socket, and the receive buffer is shared, so one
 * SimControl must not be used by two threads at once.
 */
#include "sim_control.h"

#include "TI_SimWire.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tisim {

using nlohmann::json;

namespace {

constexpr int kReplyTimeoutMs = 10000;
// Also the size of the receive buffer: a longer packet would be cut by recv() and then fail to
// parse.
constexpr size_t kReplyMax = 1 << 20;

// SOCK_SEQPACKET keeps message boundaries, so one recv() yields one whole answer and no length
// prefix is needed. The path must leave room for its terminating zero in sun_path.
int connect_seqpacket(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec keeps this descriptor out of radio processes started later by the same test.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tries each PATH entry in turn. For "/a:/b" start goes 0, 3, 6, and 6 is past the end, so the
// search stops. An empty result means not found.
std::string find_program(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

SimControl::SimControl(const std::string& dir) {
    fd_ = connect_seqpacket(dir + "/" + kControlSock);
    if (fd_ < 0) throw SimError("cannot connect to " + dir + "/" + kControlSock + ": " + strerror(errno));
    // A packet must fit the sender's socket buffer whole, so large requests such as an air
    // description need this. The kernel may grant less than asked, and the result is not checked.
    int size = int(kReplyMax);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

SimControl::~SimControl() {
    if (fd_ >= 0) close(fd_);
}

json SimControl::send(const json& request) {
    std::string text = request.dump();
    // MSG_NOSIGNAL makes a vanished radio an error here rather than a SIGPIPE that kills the test.
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
        throw SimError(std::string("control send: ") + strerror(errno));
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kReplyTimeoutMs) != 1) throw SimError("no answer from the simulated radio");
    buf_.resize(kReplyMax);
    ssize_t n = recv(fd_, buf_.data(), buf_.size(), 0);
    if (n <= 0) throw SimError("the simulated radio closed the control channel");
    // Parsing with exceptions off gives a discarded value on bad text, so the caller sees a
    // SimError and not the library's own exception.
    json reply = json::parse(buf_.begin(), buf_.begin() + n, nullptr, false);
    if (reply.is_discarded()) throw SimError("unreadable answer from the simulated radio");
    return reply;
}

json SimControl::call(const json& request) {
    json reply = send(request);
    // An answer without "ok" counts as failed.
    if (!reply.value("ok", false))
        throw SimError(request.value("cmd", "?") + ": " + reply.value("error", std::string("failed")));
    return reply;
}

int SimControl::inject_event(uint32_t type, ByteView data, std::optional<int32_t> pid, int count) {
    json req = {{"cmd", "inject_event"}, {"type", type}, {"data", to_hex(data)}, {"count", count}};
    if (pid) req["pid"] = *pid;
    return call(req)["delivered"].get<int>();
}

std::vector<SimLogEntry> SimControl::log(uint64_t since, std::optional<uint32_t> code) {
    std::vector<SimLogEntry> out;
    for (;;) {
        json req = {{"cmd", "log"}, {"since", since}};
        if (code) req["code"] = *code;
        json reply = call(req);
        for (const auto& e : reply["entries"]) {
            SimLogEntry x;
            x.seq = e["seq"];
            x.t_ms = e["t_ms"];
            x.pid = e["pid"];
            x.source = e["source"];
            x.code = e["code"];
            x.flags = e["flags"];
            x.in = from_hex(e["in"].get<std::string>()).value_or(Bytes{});
            x.in_len = e["in_len"];
            x.out_len = e["out_len"];
            x.result = e["result"];
            out.push_back(std::move(x));
        }
        uint64_t next = reply["next"];
        // An unchanged next is the only sign of the end. An empty page is not, because with a code
        // filter the radio can pass over entries without returning one.
        if (next == since) return out;
        since = next;
    }
}

void SimControl::set_timing(const json& fields) {
    json req = fields;
    req["cmd"] = "set_timing";
    call(req);
}

SimProcess::SimProcess(const SimOptions& options) {
    char tmpl[] = "/tmp/simXXXXXX";  // socket paths must stay short
    if (!mkdtemp(tmpl)) throw SimError(std::string("mkdtemp: ") + strerror(errno));
    dir_ = tmpl;
    std::vector<std::string> args = {options.binary, "--dir", dir_};
    if (options.air) {
        std::string file = dir_ + "/air.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the child starts.
        std::ofstream(file) << options.air->dump(2);
        args.insert(args.end(), {"--air", file});
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    // Everything the child needs is made before fork: after it only exec calls run.
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not be changed or grow from here
    // on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string emulator = find_program("qemu-arm");
    std::vector<char*> emu_argv = {emulator.data(), const_cast<char*>("-L"),
                                   const_cast<char*>("/usr/arm-linux-gnueabi")};
    emu_argv.insert(emu_argv.end(), argv.begin(), argv.end());
    std::vector<std::string> env;
    // An inherited WLAN_ROOT is left out when the options bring their own, so the child sees a
    // single value.
    for (char** e = environ; *e; ++e)
        if (options.wlan_root.empty() || std::strncmp(*e, "WLAN_ROOT=", 10) != 0) env.emplace_back(*e);
    if (!options.wlan_root.empty()) env.push_back("WLAN_ROOT=" + options.wlan_root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t parent = getpid();
    // The death signal requested in the child is tied to the thread that forks, so that thread
    // should outlive the SimProcess.
    pid_ = fork();
    if (pid_ < 0) throw SimError(std::string("fork: ") + strerror(errno));
    if (pid_ == 0) {
        // Also a test that dies without its destructors leaves no radio running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would come; a changed parent
        // pid reveals that case.
        if (getppid() != parent) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        // A cross-built program under test: run it through the emulator.
        if (errno == ENOEXEC && !emulator.empty()) execve(emu_argv[0], emu_argv.data(), envp.data());
        // _exit() skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // Counts only the sleeps, in steps of 10 ms. Each round first looks for a child that has
    // already ended, so a bad option fails at once and not after ten seconds.
    for (int waited = 0;; waited += 10) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped, so its pid may be reused and must not be signalled. The
            // directory is removed here because a constructor that throws gets no destructor call.
            pid_ = -1;
            std::filesystem::remove_all(dir_);
            throw SimError("tiwlan-sim exited at start (status " + std::to_string(status) + ")");
        }
        try {
            control_ = std::make_unique<SimControl>(dir_);
            control_->call({{"cmd", "ping"}});
            return;
        } catch (const SimError&) {
            // Failure is normal until the radio listens; the next round connects afresh.
            control_.reset();
            if (waited > 10000) {
                stop();
                throw SimError("tiwlan-sim did not come up in " + dir_);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimProcess::~SimProcess() { stop(); }

// Allows about 3 seconds, 600 polls of 5 ms, before SIGKILL. The result is also -1 when a signal
// ended the child. A second call finds no pid and no directory, so the destructor may follow an
// explicit stop().
int SimProcess::stop() {
    control_.reset();
    int result = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int waited = 0; waited < 3000 && !gone; waited += 5) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters because the
        // destructor comes through here.
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
    return result;
}

}  // namespace tisim
