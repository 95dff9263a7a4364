// Commands through the daemon's IPC server against bare servers in the same run.
//
//   BM_CellardRoundTrip   a 4-byte request ("ILLEGAL COMMAND", answered from the table)
//                         through the command loop: framing, dispatch, reply
//   BM_BareEcho           the same 4 bytes out and 8 bytes back on a bare socket pair,
//                         answered by a thread that blocks in read (the reference)
//   BM_CommandRoundTripUnderLoad/<subscribers>
//                         a full house: 17 command clients asking at once while event
//                         subscriber processes listen and events are broadcast, through
//                         the command loop and through a bare epoll server doing the same
//                         I/O and broadcasts (below)
//
// The daemon's server runs in this process on its own thread, as the daemon's command loop
// does: fd_server with both listeners under a root of its own, the client tables, the
// dispatcher and the real handlers, with the context mutex.
//
// Under load, each client sends "Get Profile" (8 bytes) and reads the 1192-byte reply. The
// bare server is one thread in epoll_wait on the same two kinds of socket: it frames a
// request the same way (header, then the rest), answers with a copy of a profile, sends a
// new subscriber the same four events and holds its mutex while it works, as the command
// loop holds the context. A thread broadcasts a Signal Strength event every 5 ms under
// each server's lock, as the driver adapter's event thread does. Batches of both servers
// alternate, so both see the same machine; the counters give the p50 and p99 of every
// round trip of each, their ratios (cellard / bare) and the load average while it ran.
//
// Run: build/default/bin/ipc_roundtrip_bench --benchmark_repetitions=6
//        --benchmark_enable_random_interleaving=true   (both see the same machine load)
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cellard_clients.h"
#include "cellard_ctx.h"
#include "cellard_ipc.h"
#include "fd_server.h"
#include "wlan_ipc.h"
#include "wlan_log.h"
#include "wlan_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCommandClients = 17;
constexpr int kMaxSubscribers = CELLARD_NUM_EVENT_CLIENTS;
constexpr int kRoundTripsPerBatch = 100;  // per client
constexpr auto kBroadcastEvery = 5ms;
constexpr int kLoopDescriptors = CELLARD_NUM_CMD_CLIENTS + CELLARD_NUM_EVENT_CLIENTS + 8;  // as cellard's

[[noreturn]] void fail(const char* what) {
    perror(what);
    abort();
}

bool read_exact(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t got = 0; got < n;) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool write_exact(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    for (size_t done = 0; done < n;) {
        const ssize_t w = send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

int connect_to(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) fail("connect");
    return s;
}

// Command 0 "Initialize IPC" and its answer: a command connection the daemon keeps.
void introduce(int fd) {
    uint8_t init[68] = {};
    const uint32_t h = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, sizeof(init));
    memcpy(init, &h, sizeof(h));
    memcpy(init + 4, "bench", 5);
    int32_t reply[2];
    if (!write_exact(fd, init, sizeof(init)) || !read_exact(fd, reply, sizeof(reply)) || reply[1] != 0)
        fail("Initialize IPC");
}

// --- the subscriber processes ----------------------------------------------------------------

// What the benchmark tells a subscriber: the event sockets to subscribe on.
struct Order {
    char path[2][108];
    uint32_t count;
};

// Subscribes on each socket of the order, acknowledges each first event (the daemon's
// picture of the present state) with a byte, then reads and drops events until every
// stream ends. Runs in a child forked before any thread exists; system calls only.
void serve_order(const Order& o, int ack) {
    struct pollfd fds[2];
    int open = 0;
    bool acked[2] = {false, false};
    for (uint32_t i = 0; i < o.count && i < 2; ++i) {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, o.path[i], sizeof(a.sun_path) - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(2);
        wlan_subscribe_message_t sub = {};
        sub.header = WLAN_IPC_SUBSCRIBE_HEADER;
        sub.mask = WLAN_EVENT_MASK_ALL;
        memcpy(sub.name, "bench subscriber", 16);
        if (!write_exact(s, &sub, sizeof(sub))) _exit(3);
        fds[open++] = {s, POLLIN, 0};
    }
    for (int live = open; live > 0;) {
        if (poll(fds, nfds_t(open), -1) < 0 && errno != EINTR) _exit(4);
        for (int i = 0; i < open; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            uint8_t buf[16 * WLAN_IPC_EVENT_SIZE];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0 && !acked[i]) {
                acked[i] = true;
                const char c = 1;
                if (write(ack, &c, 1) != 1) _exit(5);
            }
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --live;
            }
        }
    }
}

class SubscriberPool {
  public:
    // Forks the processes; call before any thread starts.
    SubscriberPool() {
        int ack[2];
        if (pipe2(ack, O_CLOEXEC) != 0) fail("pipe2");
        ack_ = ack[0];
        for (int i = 0; i < kMaxSubscribers; ++i) {
            int order[2];
            if (pipe2(order, O_CLOEXEC) != 0) fail("pipe2");
            const pid_t pid = fork();
            if (pid < 0) fail("fork");
            if (pid == 0) {
                close(order[1]);
                for (Order o; read_exact(order[0], &o, sizeof(o));) serve_order(o, ack[1]);
                _exit(0);
            }
            close(order[0]);
            children_.push_back({pid, order[1]});
        }
        close(ack[1]);
    }
    ~SubscriberPool() {
        for (const Child& c : children_) close(c.order);
        for (const Child& c : children_) {
            int status = 0;
            waitpid(c.pid, &status, 0);
        }
        close(ack_);
    }
    // The first `n` processes subscribe on every path; returns once each got its picture.
    void subscribe(int n, const std::vector<std::string>& paths) {
        Order o = {};
        o.count = uint32_t(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) strncpy(o.path[i], paths[i].c_str(), sizeof(o.path[i]) - 1);
        for (int i = 0; i < n; ++i)
            if (write(children_[size_t(i)].order, &o, sizeof(o)) != ssize_t(sizeof(o))) fail("order");
        for (size_t acks = 0; acks < size_t(n) * paths.size(); ++acks) {
            char c;
            if (!read_exact(ack_, &c, 1)) fail("ack");
        }
    }

  private:
    struct Child {
        pid_t pid;
        int order;
    };
    std::vector<Child> children_;
    int ack_ = -1;
};

SubscriberPool* g_pool = nullptr;

// --- the servers -----------------------------------------------------------------------------

class Server {
  public:
    virtual ~Server() = default;
    virtual std::string cmd_path() const = 0;
    virtual std::string event_path() const = 0;
    // One Signal Strength event to every subscriber, under the server's lock.
    virtual void broadcast(int bars) = 0;
};

std::atomic<bool> g_stop_cellard{false};

// cellard's command loop with both listeners under a root of its own.
class CellardServer : public Server {
  public:
    explicit CellardServer(const std::string& root) {
        std::filesystem::create_directories(root + "/tmp");
        setenv("WLAN_ROOT", root.c_str(), 1);
        init_cellard_ctx(ctx_.get());  // returns with the context mutex held
        __module_mask__ = 0;
        setlogmask(LOG_MASK(LOG_EMERG));
        if (fd_server_init(&ctx_->cmd_server, kLoopDescriptors, &ctx_->ctx_mutex) != 0)
            fail("fd_server_init");
        fd_server_set_name(ctx_->cmd_server, "CMD SERVER");
        fd_server_set_server_data(ctx_->cmd_server, ctx_.get());
        fd_server_set_awake_callback(ctx_->cmd_server, [](fd_server_t*) { return g_stop_cellard ? 1 : 0; });
        open_ipc_listeners(ctx_.get());
        cmd_ = ctx_->cmd_listener.path;
        event_ = ctx_->event_listener.path;
        unsetenv("WLAN_ROOT");
        pthread_mutex_unlock(&ctx_->ctx_mutex);
        g_stop_cellard = false;
        loop_ = std::thread([this] {
            pthread_mutex_lock(&ctx_->ctx_mutex);
            fd_server(ctx_->cmd_server);
            pthread_mutex_unlock(&ctx_->ctx_mutex);
        });
    }
    ~CellardServer() override {
        g_stop_cellard = true;
        wakeup_server(ctx_->cmd_server);
        loop_.join();
        fd_server_close(ctx_->cmd_server);
        pthread_mutex_destroy(&ctx_->ctx_mutex);
    }
    std::string cmd_path() const override { return cmd_; }
    std::string event_path() const override { return event_; }
    void broadcast(int bars) override {
        pthread_mutex_lock(&ctx_->ctx_mutex);
        send_signal_strength_event(ctx_.get(), bars, 2);
        pthread_mutex_unlock(&ctx_->ctx_mutex);
    }

  private:
    std::unique_ptr<cellard_ctx_t> ctx_ = std::make_unique<cellard_ctx_t>();
    std::string cmd_, event_;
    std::thread loop_;
};

// The reference: the least a server must do for the same exchange.
class BareServer : public Server {
  public:
    explicit BareServer(const std::string& dir) : cmd_(dir + "/bare_cmd"), event_(dir + "/bare_event") {
        wlanAPI_default_profile(&profile_, 1);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) fail("epoll");
        watch(wake_[0], kWake);
        cmd_listener_ = listen_on(cmd_);
        event_listener_ = listen_on(event_);
        watch(cmd_listener_, kCmdListener);
        watch(event_listener_, kEventListener);
        loop_ = std::thread([this] { run(); });
    }
    ~BareServer() override {
        stop_ = true;
        const char c = 0;
        if (write(wake_[1], &c, 1) != 1) fail("wake");
        loop_.join();
        for (const Conn& c : conns_)
            if (c.fd >= 0) close(c.fd);
        close(cmd_listener_);
        close(event_listener_);
        close(wake_[0]);
        close(wake_[1]);
        close(epoll_);
    }
    std::string cmd_path() const override { return cmd_; }
    std::string event_path() const override { return event_; }
    void broadcast(int bars) override {
        std::lock_guard<std::mutex> l(lock_);
        wlan_ipc_event_t ev = {};
        ev.type = WLAN_EVENT_SIGNAL_STRENGTH;
        ev.u.signal.bars = bars;
        ev.u.signal.color = 2;
        for (Conn& c : conns_)
            if (c.fd >= 0 && c.subscriber && (c.mask & (1u << ev.type)) != 0) send_event(c, ev);
    }

  private:
    enum : uint64_t { kWake = ~0ull, kCmdListener = ~0ull - 1, kEventListener = ~0ull - 2 };
    struct Conn {
        int fd = -1;
        bool subscriber = false;
        uint32_t mask = 0;
        uint8_t buf[WLAN_IPC_MAX_REQUEST];
        uint32_t have = 0, length = 0;
    };

    int listen_on(const std::string& path) {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        unlink(path.c_str());
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 5) != 0) fail("listen");
        return s;
    }
    void watch(int fd, uint64_t tag) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = tag;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) fail("epoll_ctl");
    }
    void accept_on(int listener, bool subscriber) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        size_t i = 0;
        while (i < conns_.size() && conns_[i].fd >= 0) ++i;
        if (i == conns_.size()) conns_.emplace_back();
        conns_[i] = Conn{};
        conns_[i].fd = fd;
        conns_[i].subscriber = subscriber;
        watch(fd, i);
    }
    void drop(Conn& c) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    }
    void send_event(Conn& c, const wlan_ipc_event_t& ev) {
        if (send(c.fd, &ev, sizeof(ev), MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(sizeof(ev))) drop(c);
    }
    // The header first, then exactly the rest: the framing the daemon reads with.
    void serve(Conn& c) {
        const uint32_t want = c.length != 0 ? c.length : WLAN_IPC_HEADER_SIZE;
        const ssize_t n = recv(c.fd, c.buf + c.have, want - c.have, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return drop(c);
        if (n < 0) return;
        c.have += uint32_t(n);
        if (c.length == 0 && c.have == WLAN_IPC_HEADER_SIZE) {
            uint32_t h;
            memcpy(&h, c.buf, sizeof(h));
            c.length =
                std::clamp<uint32_t>(wlan_ipc_header_length(h), WLAN_IPC_HEADER_SIZE, WLAN_IPC_MAX_REQUEST);
        }
        if (c.length == 0 || c.have < c.length) return;
        uint32_t h;
        memcpy(&h, c.buf, sizeof(h));
        if (c.subscriber) {
            memcpy(&c.mask, c.buf + 4, sizeof(c.mask));
            for (int type : {WLAN_EVENT_STATE_CHANGED, WLAN_EVENT_PROFILE_SELECTED,
                             WLAN_EVENT_SIGNAL_STRENGTH, WLAN_EVENT_DPM_STATE}) {
                wlan_ipc_event_t ev = {};
                ev.type = type;
                if (c.fd >= 0 && (c.mask & (1u << type)) != 0) send_event(c, ev);
            }
        } else {
            wlan_ipc_reply_t reply = {};
            reply.command = int32_t(wlan_ipc_header_command(h));
            size_t len = WLAN_IPC_REPLY_HEADER_SIZE;
            if (reply.command == WLAN_CMD_GET_PROFILE) {
                reply.payload.profile = profile_;
                len = WLAN_IPC_MAX_REPLY;
            }
            if (send(c.fd, &reply, len, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(len)) drop(c);
        }
        c.have = c.length = 0;
    }
    void run() {
        epoll_event ready[64];
        while (!stop_) {
            const int n = epoll_wait(epoll_, ready, 64, -1);
            std::lock_guard<std::mutex> l(lock_);
            for (int i = 0; i < n; ++i) {
                const uint64_t tag = ready[i].data.u64;
                if (tag == kWake) continue;
                if (tag == kCmdListener || tag == kEventListener) {
                    accept_on(tag == kCmdListener ? cmd_listener_ : event_listener_, tag == kEventListener);
                    continue;
                }
                if (tag < conns_.size() && conns_[tag].fd >= 0) serve(conns_[tag]);
            }
        }
    }

    std::string cmd_, event_;
    int epoll_ = -1, wake_[2] = {-1, -1}, cmd_listener_ = -1, event_listener_ = -1;
    std::vector<Conn> conns_;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    wlan_profile_t profile_;
    std::thread loop_;
};

// --- the clients -------------------------------------------------------------------------------

// One command client per thread, connected to both servers and introduced to each.
// Batches run on one server at a time; each round trip's time is kept.
class Clients {
  public:
    Clients(Server* const (&servers)[2]) : start_(kCommandClients + 1), done_(kCommandClients + 1) {
        for (int i = 0; i < kCommandClients; ++i) {
            Client c;
            for (int s = 0; s < 2; ++s) {
                c.fd[s] = connect_to(servers[s]->cmd_path());
                introduce(c.fd[s]);
            }
            clients_.push_back(c);
        }
        for (int i = 0; i < kCommandClients; ++i)
            threads_.emplace_back([this, i] { run(clients_[size_t(i)]); });
    }
    ~Clients() {
        quit_ = true;
        start_.arrive_and_wait();
        for (std::thread& t : threads_) t.join();
        for (const Client& c : clients_)
            for (int fd : c.fd) close(fd);
    }
    // Every client makes its round trips with server s; returns when all are done.
    void batch(int s) {
        server_ = s;
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }
    // Every round-trip time with server s so far, in microseconds.
    std::vector<double> times(int s) const {
        std::vector<double> all;
        for (const Client& c : clients_) all.insert(all.end(), c.us[s].begin(), c.us[s].end());
        return all;
    }

  private:
    struct Client {
        int fd[2];
        std::vector<double> us[2];
    };
    void run(Client& c) {
        uint8_t request[8] = {};
        const uint32_t h = wlan_ipc_header(WLAN_CMD_GET_PROFILE, sizeof(request));
        const int32_t number = 1;
        memcpy(request, &h, sizeof(h));
        memcpy(request + 4, &number, sizeof(number));
        uint8_t reply[WLAN_IPC_MAX_REPLY];
        for (;;) {
            start_.arrive_and_wait();
            if (quit_) return;
            const int s = server_;
            for (int i = 0; i < kRoundTripsPerBatch; ++i) {
                const auto t0 = Clock::now();
                if (!write_exact(c.fd[s], request, sizeof(request)) ||
                    !read_exact(c.fd[s], reply, sizeof(reply)))
                    fail("round trip");
                c.us[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            int32_t result;
            memcpy(&result, reply + 4, sizeof(result));
            if (result != 0) fail("Get Profile");
            done_.arrive_and_wait();
        }
    }
    std::vector<Client> clients_;
    std::vector<std::thread> threads_;
    std::barrier<> start_, done_;
    std::atomic<int> server_{0};
    std::atomic<bool> quit_{false};
};

// What the driver's event thread does now and then: an event to every subscriber.
class Broadcaster {
  public:
    explicit Broadcaster(Server* const (&servers)[2]) {
        thread_ = std::thread([this, servers] {
            for (int bars = 0; !stop_; bars = (bars + 1) % 5) {
                for (Server* s : servers) s->broadcast(bars);
                std::this_thread::sleep_for(kBroadcastEvery);
            }
        });
    }
    ~Broadcaster() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    return v[k];
}

// A directory of the benchmark's own, removed with it.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/ipc-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) fail("mkdtemp");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// --- one client at a time ----------------------------------------------------------------------

void round_trips(benchmark::State& state, int fd) {
    const uint32_t request = wlan_ipc_header(WLAN_CMD_ILLEGAL_COMMAND, 4);
    int32_t reply[2];
    for (auto _ : state) {
        if (write(fd, &request, sizeof(request)) != ssize_t(sizeof(request))) abort();
        if (!read_exact(fd, reply, sizeof(reply))) abort();
        benchmark::DoNotOptimize(reply);
    }
    if (reply[0] != WLAN_CMD_ILLEGAL_COMMAND || reply[1] != WLAN_ERR_UNSUPPORTED_COMMAND) abort();
}

void BM_CellardRoundTrip(benchmark::State& state) {
    TempDir dir;
    CellardServer server(dir.path);
    const int fd = connect_to(server.cmd_path());
    introduce(fd);
    round_trips(state, fd);
    close(fd);
}

void BM_BareEcho(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    std::thread echo([fd = sv[1]] {
        uint32_t request;
        while (read_exact(fd, &request, sizeof(request))) {
            int32_t reply[2] = {int32_t(wlan_ipc_header_command(request)), WLAN_ERR_UNSUPPORTED_COMMAND};
            if (write(fd, reply, sizeof(reply)) != ssize_t(sizeof(reply))) break;
        }
    });
    round_trips(state, sv[0]);
    shutdown(sv[0], SHUT_RDWR);
    echo.join();
    close(sv[0]);
    close(sv[1]);
}

BENCHMARK(BM_CellardRoundTrip)->UseRealTime();
BENCHMARK(BM_BareEcho)->UseRealTime();

// --- a full house --------------------------------------------------------------------------

void BM_CommandRoundTripUnderLoad(benchmark::State& state) {
    TempDir dir;
    auto cellard = std::make_unique<CellardServer>(dir.path + "/root");
    auto bare = std::make_unique<BareServer>(dir.path);
    Server* const servers[2] = {cellard.get(), bare.get()};
    g_pool->subscribe(int(state.range(0)), {cellard->event_path(), bare->event_path()});
    Clients clients(servers);
    Broadcaster broadcaster(servers);
    int first = 0;
    for (auto _ : state) {
        clients.batch(first);
        clients.batch(1 - first);
        first = 1 - first;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const std::vector<double> c = clients.times(0), b = clients.times(1);
    const double c50 = percentile(c, 0.50), c99 = percentile(c, 0.99);
    const double b50 = percentile(b, 0.50), b99 = percentile(b, 0.99);
    state.counters["cellard_p50_us"] = c50;
    state.counters["cellard_p99_us"] = c99;
    state.counters["bare_p50_us"] = b50;
    state.counters["bare_p99_us"] = b99;
    state.counters["p50_ratio"] = b50 > 0 ? c50 / b50 : 0;
    state.counters["p99_ratio"] = b99 > 0 ? c99 / b99 : 0;
    state.counters["load1"] = load[0];
}

BENCHMARK(BM_CommandRoundTripUnderLoad)
    ->Arg(0)
    ->Arg(kMaxSubscribers)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    SubscriberPool pool;  // forked before any thread
    g_pool = &pool;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pool = nullptr;
    return 0;
}
