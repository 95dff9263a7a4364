/*
 * Plays the daemon's side of both Unix sockets inside the test process. One thread runs a poll
 * loop that accepts clients, reads their messages and writes the answers, while the test's thread
 * looks at the recorded results or waits for them. The connection lists, records and counters are
 * shared under lock_, and changes to them are signalled through changed_. Events are written by
 * the thread that calls send_event and not by the loop. The destructor wakes the loop through a
 * pipe and joins it before it closes the descriptors.
 */
#include "applib_fake_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "wlan_platform.h"

namespace {
// Removes the test root when the process ends.
struct RootRemover {
    std::string path;
    ~RootRemover() {
        std::error_code ec;
        // The error_code form reports failure without throwing, which matters in a destructor that
        // runs at process exit. The path stays empty until the directory has been made, and then
        // nothing is removed.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

const std::string& applib_test_root() {
    // Constructed before root and so destroyed after it; it keeps its own copy of the path.
    static RootRemover remover;
    static const std::string root = [] {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/applib-XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        std::string r = dir;
        mkdir((r + "/tmp").c_str(), 0755);
        mkdir((r + "/voice").c_str(), 0755);
        // The last argument replaces any WLAN_ROOT inherited from the environment, so the tests
        // stay inside their own directory.
        setenv("WLAN_ROOT", r.c_str(), 1);
        remover.path = r;
        return r;
    }();
    return root;
}

FakeAnswer fake_reply(int code, int32_t result, const std::vector<uint8_t>& payload) {
    const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(code);
    // An unknown command, or one whose specified reply length is 0, gets a bare header.
    size_t len = spec != nullptr && spec->reply_len != 0 ? spec->reply_len : WLAN_IPC_REPLY_HEADER_SIZE;
    FakeAnswer a;
    a.bytes.assign(len, 0);
    const int32_t head[2] = {code, result};
    memcpy(a.bytes.data(), head, sizeof(head));
    // The payload starts after the two 4-byte words and is cut to what the reply has room for.
    // With a length of 20, 12 bytes fit: a 16-byte payload loses its last 4, and a shorter one
    // leaves zeros behind it.
    if (!payload.empty()) memcpy(a.bytes.data() + 8, payload.data(), std::min(payload.size(), len - 8));
    return a;
}

void write_in_pieces(int fd, const void* bytes, size_t n, size_t piece) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (piece == 0) piece = n;
    for (size_t off = 0; off < n;) {
        size_t k = std::min(piece, n - off);
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test process. The loop then gives up without reporting it.
        ssize_t w = send(fd, p + off, k, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += size_t(w);
        // The pause makes it likely that the reader sees separate pieces. 100 bytes in pieces of
        // 37 go out as 37, 37 and 26, with no pause after the last.
        if (off < n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

int listen_on(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0)
        abort();
    return fd;
}

}  // namespace

FakeDaemon::FakeDaemon() {
    const std::string& root = applib_test_root();
    cmd_listener_ = listen_on(root + WLAN_IPC_CMD_PATH);
    event_listener_ = listen_on(root + WLAN_IPC_EVENT_PATH);
    if (pipe2(wake_, O_CLOEXEC) != 0) abort();
    answer = [](const FakeRequest& r) {
        const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(r.code);
        if (spec != nullptr && spec->reply_len == 0) return FakeAnswer{FakeAnswer::Silence, {}, 0};
        return fake_reply(r.code, 0);
    };
    // Started last, because serve uses the listeners, the pipe and answer as soon as it runs.
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
    {
        std::lock_guard<std::mutex> l(lock_);
        stop_ = true;
    }
    // poll has no timeout, so setting stop_ alone would not wake a thread that is already waiting
    // in it.
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    // The descriptors are closed only after the join; otherwise the loop could poll or read
    // numbers that have been closed and reused.
    thread_.join();
    for (auto& c : cmd_conns_) close(c.first);
    for (int fd : event_conns_) close(fd);
    close(cmd_listener_);
    close(event_listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void FakeDaemon::serve() {
    for (;;) {
        // Slots 0 to 2 are fixed, then come the command connections and then the event
        // connections. With two command clients and one event client, the clients are in slots 3,
        // 4 and 5.
        std::vector<pollfd> fds = {
            {wake_[0], POLLIN, 0}, {cmd_listener_, POLLIN, 0}, {event_listener_, POLLIN, 0}};
        std::vector<std::pair<int, int>> cmds;
        std::vector<int> events;
        {
            std::lock_guard<std::mutex> l(lock_);
            if (stop_) return;
            // The lists are copied so the lock is not held during poll. A client accepted in this
            // round is polled from the next round on.
            cmds = cmd_conns_;
            events = event_conns_;
        }
        for (auto& c : cmds) fds.push_back({c.first, POLLIN, 0});
        for (int fd : events) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) return;
        if (fds[1].revents) {
            int fd = accept4(cmd_listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> l(lock_);
            // Numbers start at 1 and are not reused after a connection closes, so a test can tell
            // a reconnected client from the first one.
            if (fd >= 0) cmd_conns_.push_back({fd, ++cmd_accepted_});
            changed_.notify_all();
        }
        if (fds[2].revents) {
            int fd = accept4(event_listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> l(lock_);
            if (fd >= 0) event_conns_.push_back(fd), ++event_accepted_;
            changed_.notify_all();
        }
        // The walk uses the same copies, in the same order, that filled the slots, so index and
        // descriptor stay matched even when a handler drops a connection.
        size_t i = 3;
        for (auto& c : cmds)
            if (fds[i++].revents) on_command(c.first, c.second);
        for (int fd : events)
            if (fds[i++].revents) on_event(fd);
    }
}

void FakeDaemon::drop(int fd) {
    std::lock_guard<std::mutex> l(lock_);
    close(fd);
    cmd_conns_.erase(
        std::remove_if(cmd_conns_.begin(), cmd_conns_.end(), [fd](auto& c) { return c.first == fd; }),
        cmd_conns_.end());
    event_conns_.erase(std::remove(event_conns_.begin(), event_conns_.end(), fd), event_conns_.end());
    changed_.notify_all();
}

// One read of at most one request, as the daemon reads.
void FakeDaemon::on_command(int fd, int conn) {
    uint8_t buf[WLAN_IPC_MAX_REQUEST];
    ssize_t n = read(fd, buf, sizeof(buf));
    // 0 means the client closed its end and a negative value is an error; both end the connection.
    if (n <= 0) return drop(fd);
    FakeRequest r{conn, 0, std::vector<uint8_t>(buf, buf + n)};
    uint32_t header = 0;
    if (n >= 4) memcpy(&header, buf, 4);
    r.code = int(wlan_ipc_header_command(header));
    // Called on the serving thread without lock_, so the function may itself call requests(). The
    // request is recorded before the reply is written, so a client that has its reply finds the
    // request in the list.
    FakeAnswer a = answer(r);
    {
        std::lock_guard<std::mutex> l(lock_);
        requests_.push_back(r);
        changed_.notify_all();
    }
    if (a.kind == FakeAnswer::Hangup) return drop(fd);
    if (a.kind == FakeAnswer::Reply) write_in_pieces(fd, a.bytes.data(), a.bytes.size(), a.piece);
    if (a.kind == FakeAnswer::Reply && a.then_hang_up) drop(fd);
}

void FakeDaemon::on_event(int fd) {
    uint8_t buf[WLAN_IPC_MAX_REQUEST];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return drop(fd);
    std::lock_guard<std::mutex> l(lock_);
    event_messages_.emplace_back(buf, buf + n);
    changed_.notify_all();
}

// The predicate runs with lock_ held and so reads the members directly; calling a locking getter
// from it would deadlock. On timeout the result is its final value.
template <class Pred>
bool FakeDaemon::wait(Pred pred, int ms) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, std::chrono::milliseconds(ms), pred);
}

std::vector<FakeRequest> FakeDaemon::requests() {
    std::lock_guard<std::mutex> l(lock_);
    return requests_;
}

std::vector<std::vector<uint8_t>> FakeDaemon::event_messages() {
    std::lock_guard<std::mutex> l(lock_);
    return event_messages_;
}

// Counts connections ever accepted, including those closed since.
int FakeDaemon::command_connections() {
    std::lock_guard<std::mutex> l(lock_);
    return cmd_accepted_;
}

int FakeDaemon::event_connections() {
    std::lock_guard<std::mutex> l(lock_);
    return event_accepted_;
}

bool FakeDaemon::wait_requests(size_t n, int ms) {
    return wait([&] { return requests_.size() >= n; }, ms);
}

bool FakeDaemon::wait_event_messages(size_t n, int ms) {
    return wait([&] { return event_messages_.size() >= n; }, ms);
}

// Unlike event_connections, this looks at connections open now, so a client that connected and
// left does not satisfy it.
bool FakeDaemon::wait_event_connections(int n, int ms) {
    return wait([&] { return int(event_conns_.size()) >= n; }, ms);
}

void FakeDaemon::send_event(const void* bytes, size_t n, size_t piece) {
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Copied so the lock is free during the writes, which may pause between pieces; holding it
        // would stall the serving thread.
        fds = event_conns_;
    }
    for (int fd : fds) write_in_pieces(fd, bytes, n, piece);
}
