#include "pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace vexa_test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    struct winsize size = {};
    size.ws_row = 50;
    size.ws_col = 160;
    if (argv.empty() || openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    // Line ends reach the test as the program wrote them.
    struct termios t;
    if (tcgetattr(slave_, &t) == 0) {
        t.c_oflag &= ~tcflag_t(ONLCR);
        tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Everything the child needs is ready before the fork: only async-signal-safe calls follow.
    // A cross-built program the host cannot run itself runs under the user-mode emulator.
    std::vector<std::string> args = argv, vars = env,
                             emulated = {"/usr/bin/qemu-arm", "-L", "/usr/arm-linux-gnueabi"};
    emulated.insert(emulated.end(), argv.begin(), argv.end());
    std::vector<char*> a = pointers(args), e = pointers(vars), q = pointers(emulated);
    const int slave = slave_;
    pid_ = fork();
    if (pid_ != 0) return;
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    execve(a[0], a.data(), e.data());
    if (errno == ENOEXEC) execve(q[0], q.data(), e.data());
    _exit(127);
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

bool PtyProcess::type(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(master_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool PtyProcess::read_some(int timeout_ms) {
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof(buf));
    if (n <= 0) return false;
    screen_.append(buf, size_t(n));
    return true;
}

bool PtyProcess::expect(const std::string& text, std::chrono::milliseconds limit) {
    return !take_until(text, limit).empty() || text.empty();
}

std::string PtyProcess::take_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        const size_t at = screen_.find(text, mark_);
        if (at != std::string::npos) {
            std::string taken = screen_.substr(mark_, at + text.size() - mark_);
            mark_ = at + text.size();
            return taken;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return "";
        read_some(int(left > 50 ? 50 : left));
    }
}

std::string PtyProcess::pending() {
    while (read_some(20)) {
    }
    return screen_.substr(mark_);
}

bool PtyProcess::echo_on() const {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

int PtyProcess::wait_exit(std::chrono::milliseconds limit) {
    if (status_ >= 0 || pid_ <= 0) return status_;
    const auto until = Clock::now() + limit;
    int st = 0;
    for (;;) {
        read_some(0);  // a program that writes must not block on a full terminal
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (r < 0 || Clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (read_some(0)) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

}  // namespace vexa_test
