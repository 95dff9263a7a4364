/*
 * Starts programs with fork and exec, watches them by polling, and talks to their Unix sockets.
 * Program starts go through spawn_program: run_program waits for the end within one call, while
 * CellardProcess keeps the child's id until the exit is collected. finish() is the step that turns
 * a wait status into the remembered exit status and clears the id, so later waits and stops answer
 * from memory. Time limits use the steady clock, so a change of the system time does not stretch
 * or cut a wait.
 */
#include "cellard_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "temp_root.h"

extern char** environ;

namespace vexa_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The pointers aim into the strings of v, so v must outlive the result and stay unchanged while it
// is used. The closing nullptr is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::string emulator() {
    for (const char* path : {"/usr/bin/qemu-arm", "/usr/local/bin/qemu-arm"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

// Without an '=' the find gives npos and the whole entry is the name, so "PATH" and "PATH=/bin"
// compare equal.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv_in, const std::vector<std::string>& env_in,
                    int out_fd, int err_fd) {
    // Copies, because execve takes char* and the strings must be writable; they live until this
    // function returns, well past the child's exec.
    std::vector<std::string> args = argv_in, env = env_in;
    const std::string emu = emulator();
    std::vector<std::string> emu_args = {emu, "-L", "/usr/arm-linux-gnueabi"};
    emu_args.insert(emu_args.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(args), emu_argv = pointers(emu_args), envp = pointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves the copy without close-on-exec, so a descriptor opened with O_CLOEXEC still
        // reaches the program as 1 or 2.
        if (out_fd >= 0) dup2(out_fd, 1);
        if (err_fd >= 0) dup2(err_fd, 2);
        execve(argv[0], argv.data(), envp.data());
        // execve returns only on failure. ENOEXEC means the kernel does not know the file's
        // format, as for an ARM binary; other errors, such as a missing file, go straight to 127.
        if (errno == ENOEXEC && !emu.empty()) execve(emu_argv[0], emu_argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    // Bare names are not added but still count in the filter below. With overrides {"A=1", "B"}
    // and an environment of A=0, B=2, C=3 the result is A=1, C=3.
    for (const std::string& o : overrides)
        if (o.find('=') != std::string::npos) env.push_back(o);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
        if (!replaced) env.push_back(entry);
    }
    return env;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& output_file, std::chrono::milliseconds limit) {
    const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Both streams share one open file and so one offset: their output is interleaved, not
    // overwritten.
    const pid_t pid = spawn_program(argv, env, fd, fd);
    if (fd >= 0) close(fd);
    ProgramRun r;
    if (pid < 0) return r;
    const auto until = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // The blocking wait collects the killed child, so st is filled in for the status
            // below: SIGKILL gives 128 + 9 = 137.
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(output_file);
    return r;
}

CellardProcess::CellardProcess(const std::string& root, CellardOptions options)
    : root_(root), options_(std::move(options)) {
    if (options_.country_table) {
        fs::create_directories(root_ + "/voice");
        fs::copy_file(std::string(VEXA_SOURCE_DIR) + "/tests/golden/country_table.sample",
                      root_ + "/voice/country_table", fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> env = {"WLAN_ROOT=" + root_};
    if (options_.log_stderr) env.push_back("WLAN_LOG_STDERR=1");
    if (options_.inherit_env) {
        env.insert(env.end(), options_.env.begin(), options_.env.end());
        env = environment_with(env);
    } else {
        // Nothing of this process's environment is passed on in this branch, so the child needs a
        // PATH of its own.
        env.push_back("PATH=/usr/bin:/bin");
        env.insert(env.end(), options_.env.begin(), options_.env.end());
    }
    std::vector<std::string> argv = {options_.program.empty() ? std::string(VEXA_BIN_DIR) + "/cellard"
                                                              : options_.program};
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options_.append ? O_APPEND : O_TRUNC);
    const int out = options_.out.empty() ? -1 : open(options_.out.c_str(), flags, 0644);
    // One path for both streams means one descriptor. Opening it twice would give two offsets, and
    // without O_APPEND the streams would overwrite each other.
    const int err = options_.err.empty()           ? -1
                    : options_.err == options_.out ? out
                                                   : open(options_.err.c_str(), flags, 0644);
    pid_ = spawn_program(argv, env, out, err);
    if (out >= 0) close(out);
    if (err >= 0 && err != out) close(err);
}

void remove_site_survey_objects(pid_t pid) {
    constexpr key_t kSemProjectId = 'b';
    shm_info info{};
    // SHM_INFO returns the highest used index of the kernel's table. SHM_STAT then takes an index,
    // not an id, and returns the id; unused slots fail and are skipped.
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
    for (int i = 0; i <= highest; ++i) {
        shmid_ds ds{};
        const int id = shmctl(i, SHM_STAT, &ds);
        if (id < 0 || ds.shm_cpid != pid) continue;
        const key_t key = ds.shm_perm.__key;
        shmctl(id, IPC_RMID, nullptr);
        // A private segment has no key from which the semaphore's could be derived.
        if (key == IPC_PRIVATE) continue;
        // The low 24 bits are kept and the top byte becomes 'b' (0x62): 0x41012345 gives
        // 0x62012345. Zero semaphores and no flags make this a lookup that creates nothing.
        const int semid = semget(key_t((uint32_t(key) & 0x00FFFFFFu) | uint32_t(kSemProjectId) << 24), 0, 0);
        if (semid >= 0) semctl(semid, 0, IPC_RMID);
    }
}

CellardProcess::~CellardProcess() {
    // After finish() the id is -1, so a process already collected is not signalled again; its
    // number may belong to another by then.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        remove_site_survey_objects(pid_);
    }
}

bool CellardProcess::alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

bool CellardProcess::wait_for_sockets(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(root_ + "/tmp/wlan_ipc_cmd") && fs::exists(root_ + "/tmp/wlan_ipc_event")) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// A socket file can exist with nobody listening, so this makes a real connection and drops it at
// once.
bool CellardProcess::wait_serving(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = connect_unix(root_ + "/tmp/wlan_ipc_cmd");
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

int CellardProcess::finish(int wait_status) {
    // Needs pid_, so it comes before the reset.
    remove_site_survey_objects(pid_);
    pid_ = -1;
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return status_;
}

int CellardProcess::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) return finish(st);
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

int CellardProcess::stop(int sig, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    // A stopped process does not act on a signal such as SIGTERM until it is continued.
    kill(pid_, SIGCONT);
    const int status = wait_exit(limit);
    // A collected exit is never -1, so -1 with pid_ still set means the limit passed. The kill
    // below is recorded in status_, while the caller gets -1.
    if (status != -1 || pid_ <= 0) return status;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    finish(st);
    return -1;
}

std::string CellardProcess::log() const { return slurp(options_.err); }

std::string CellardProcess::stdout_text() const { return slurp(options_.out); }

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

int connect_unix(const std::string& path, int recv_timeout_s) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The zeroed address and the limit of one byte less than the field keep the path
    // null-terminated.
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    if (recv_timeout_s > 0) {
        struct timeval tv = {recv_timeout_s, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    return fd;
}

bool send_all(int fd, const Bytes& b) {
    // One send is made; a short count gives false and the rest is not sent.
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
}

Bytes read_n(int fd, size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, b.data() + got, n - got, 0);
        // End of stream, error and time-out all stop the loop; the shortened size tells the caller
        // how much came.
        if (r <= 0) break;
        got += size_t(r);
    }
    b.resize(got);
    return b;
}

bool read_full(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t got = 0; got < n;) {
        const ssize_t r = read(fd, p + got, n - got);
        // On false, buf may already hold the first part of the data.
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

}  // namespace vexa_test
