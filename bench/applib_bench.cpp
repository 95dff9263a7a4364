// Client-library round trips and event fan-out against the real connection manager.
//
//   BM_WlanApiGetCurrentAP       wlanAPI_get_currentAP against cellard
//   BM_BareSocketGetCurrentAP    the same request written and read on a bare socket (the
//                                reference: what the library adds is the difference)
//   BM_WlanApiGetProfile,        the same pair for "Get Profile", which the daemon answers
//   BM_BareSocketGetProfile      from its own record (1,192-byte reply, no driver asked)
//   BM_EventFanout20/cellard     one request that makes cellard broadcast an event, until
//                                20 subscribed client processes ran their callbacks
//   BM_EventFanout20/bare        the same 20 clients, events written by this program to
//                                their connections (the reference for the daemon's share)
//
// One cellard (under a temporary WLAN_ROOT, without a driver) serves the whole run; it
// runs with syslog level 0, because on a host without a syslog daemon every log line of
// the daemon goes to the console, which costs milliseconds per command and would be all
// that is measured. The library's own error lines (get_currentAP's result is an error
// without a driver) stay on, as they are part of a call's cost.
// Run: build/default/bin/applib_bench
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cellard_process.h"
#include "temp_root.h"
#include "wlan_applib.h"
#include "wlan_ipc.h"

namespace {

constexpr int kClients = 20;

std::string g_self;  // this program, re-run as a subscriber

using vexa_test::read_full;

// A WLAN_ROOT of its own with the sample country table, removed afterwards.
struct Root : vexa_test::TempRoot {
    const std::string path = dir;
    Root() : TempRoot("applib-bench", {"tmp", "voice", "etc"}) { copy_country_table(); }
};

int connect_to(const std::string& path) { return vexa_test::connect_unix(path); }

// cellard under a root (syslog level 0, see above), stopped with SIGTERM at the end.
struct Cellard {
    vexa_test::CellardProcess process;
    explicit Cellard(const std::string& root)
        : process(root, {.args = {"-z", "-w", "-S", "0"},
                         .inherit_env = true,
                         .log_stderr = false,
                         .country_table = false,
                         .out = "/dev/null",
                         .err = "/dev/null"}) {
        process.wait_serving(std::chrono::seconds(5));  // until the command socket takes connections
    }
    ~Cellard() { process.stop(SIGTERM, std::chrono::seconds(10)); }
};

// ---- round trips ----------------------------------------------------------------------

// One daemon for the whole run: the library resolves its socket paths once per process.
struct World {
    Root cellard_root;
    std::unique_ptr<Cellard> daemon;
    int init_result = -1;
    World() {
        setenv("WLAN_ROOT", cellard_root.path.c_str(), 1);
        daemon = std::make_unique<Cellard>(cellard_root.path);
        init_result = wlanAPI_init("applib_bench");
    }
    ~World() {
        wlanAPI_deinit();
        daemon.reset();
    }
};
World* g_world = nullptr;

// One library call, repeated; the daemon's result is reported (the same on every call).
template <class Call>
void library_round_trips(benchmark::State& state, Call call) {
    if (g_world->init_result != 0) {
        state.SkipWithError(("wlanAPI_init: " + std::to_string(g_world->init_result)).c_str());
        return;
    }
    int result = 0;
    for (auto _ : state) result = call();
    state.counters["result"] = result;
}

// The same request written and its whole reply read on a bare, introduced connection.
void bare_round_trips(benchmark::State& state, const void* request, size_t request_len, size_t reply_len) {
    int fd = connect_to(g_world->cellard_root.path + WLAN_IPC_CMD_PATH);
    wlan_ipc_message_t init = {};
    init.header = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, 68);
    strcpy(init.payload.name, "bare");
    wlan_ipc_reply_t reply;
    if (fd < 0 || write(fd, &init, 68) != 68 || !read_full(fd, &reply, 8)) {
        state.SkipWithError("no cellard to talk to");
        if (fd >= 0) close(fd);
        return;
    }
    for (auto _ : state) {
        if (write(fd, request, request_len) != ssize_t(request_len) || !read_full(fd, &reply, reply_len)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["result"] = reply.result;
    close(fd);
}

wlan_ap_info_t g_ap;
wlan_profile_t g_profile;

void BM_WlanApiGetCurrentAP(benchmark::State& state) {
    library_round_trips(state, [] { return wlanAPI_get_currentAP(&g_ap); });
}
void BM_BareSocketGetCurrentAP(benchmark::State& state) {
    const uint32_t request = wlan_ipc_header(WLAN_CMD_GET_CURRENT_AP, 4);
    bare_round_trips(state, &request, sizeof(request), 288);
}
void BM_WlanApiGetProfile(benchmark::State& state) {
    library_round_trips(state, [] { return wlanAPI_get_profile(&g_profile, 1); });
}
void BM_BareSocketGetProfile(benchmark::State& state) {
    const int32_t request[2] = {int32_t(wlan_ipc_header(WLAN_CMD_GET_PROFILE, 8)), 1};
    bare_round_trips(state, request, sizeof(request), sizeof(wlan_ipc_reply_t));
}

// ---- event fan-out --------------------------------------------------------------------

int g_signal_fd = -1;
void signal_event(int) {
    const char b = 1;
    (void)!write(g_signal_fd, &b, 1);
}

// A subscriber process: every event it dispatches writes one byte to fd.
int run_subscriber(const char* root, int fd) {
    setenv("WLAN_ROOT", root, 1);
    g_signal_fd = fd;
    const wlan_event_callbacks_t cb = {
        [](int, wlan_auth_status_t*) { signal_event(0); },
        [](int, int) { signal_event(0); },
        &signal_event,
        [](uint8_t) { signal_event(0); },
        [](wlan_ap_info_t*, int, int, int) { signal_event(0); },
        [](wlan_ap_info_t*) { signal_event(0); },
        &signal_event,
    };
    for (int i = 0; i < 200 && wlanAPI_SubscribeEvents(&cb, nullptr) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (wlanAPI_StartEventThread() != 0) return 1;
    pause();
    return 0;
}

struct Subscribers {
    std::vector<pid_t> pids;
    int pipe_fd[2] = {-1, -1};
    explicit Subscribers(const std::string& root) {
        if (pipe(pipe_fd) != 0) abort();
        for (int i = 0; i < kClients; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(pipe_fd[0]);
                const std::string fd = std::to_string(pipe_fd[1]);
                execl(g_self.c_str(), g_self.c_str(), "--subscriber", root.c_str(), fd.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            pids.push_back(pid);
        }
        close(pipe_fd[1]);
    }
    ~Subscribers() {
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        close(pipe_fd[0]);
    }
    // Reads n signals; false when they do not come within ms.
    bool take(int n, int ms) {
        char buf[64];
        while (n > 0) {
            pollfd p = {pipe_fd[0], POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            ssize_t r = read(pipe_fd[0], buf, std::min<size_t>(sizeof(buf), size_t(n)));
            if (r <= 0) return false;
            n -= int(r);
        }
        return true;
    }
    // Counts what comes until ms pass in silence.
    int drain(int ms) {
        int n = 0;
        while (take(1, ms)) ++n;
        return n;
    }
};

// A minimal stand-in that only accepts event connections and writes to them.
struct BareBroadcaster {
    int listener = -1;
    std::vector<int> clients;
    explicit BareBroadcaster(const std::string& root) {
        const std::string path = root + WLAN_IPC_EVENT_PATH;
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, path.c_str(), std::min(path.size(), sizeof(a.sun_path) - 1));
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            listen(listener, kClients) != 0)
            abort();
    }
    ~BareBroadcaster() {
        for (int fd : clients) close(fd);
        close(listener);
    }
    // Accepts every subscriber and reads its subscription.
    bool accept_all() {
        wlan_subscribe_message_t sub;
        while (clients.size() < size_t(kClients)) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0 || !read_full(fd, &sub, sizeof(sub))) return false;
            clients.push_back(fd);
        }
        return true;
    }
    void broadcast(int state) {
        wlan_ipc_event_t ev = {};
        ev.type = WLAN_EVENT_STATE_CHANGED;
        ev.u.state = state;
        for (int fd : clients) (void)!write(fd, &ev, sizeof(ev));
    }
};

struct BareWorld {
    Root root;
    BareBroadcaster server{root.path};
    Subscribers subs{root.path};
    bool ready = server.accept_all();
};

std::unique_ptr<BareWorld> g_bare;  // for the whole run

void BM_EventFanout20Bare(benchmark::State& state) {
    if (!g_bare) g_bare = std::make_unique<BareWorld>();
    BareWorld* w = g_bare.get();
    if (!w->ready) {
        state.SkipWithError("subscribers did not connect");
        return;
    }
    int s = 0;
    for (auto _ : state) {
        w->server.broadcast(++s & 3);
        if (!w->subs.take(kClients, 2000)) {
            state.SkipWithError("an event did not arrive");
            break;
        }
    }
}

// Request pairs whose handling makes the daemon broadcast events. A pair is set up by
// `arm` (untimed) and fired by `fire`; which of the two broadcasts, and how many events,
// is learnt once. The first pair that reaches all 20 clients is used.
struct Trigger {
    const char* name;
    int (*on)();
    int (*off)();
};
const Trigger kTriggers[] = {
    {"call ends", [] { return wlanAPI_update_call_status_callActive(1); },
     [] { return wlanAPI_update_call_status_callActive(0); }},
    {"voice call ends",
     [] { return wlanAPI_update_call_status_rtpIn(1) | wlanAPI_update_call_status_rtpOut(1); },
     [] { return wlanAPI_update_call_status_rtpIn(0) | wlanAPI_update_call_status_rtpOut(0); }},
    {"global disable", [] { return wlanAPI_global_wlan_disable(1); },
     [] { return wlanAPI_global_wlan_disable(0); }},
    {"site survey", [] { return wlanAPI_SS_Start(); }, [] { return wlanAPI_SS_Stop(); }},
};

struct CellardFanout {
    Subscribers subs{g_world->cellard_root.path};
    const char* name = nullptr;
    int (*arm)() = nullptr;
    int (*fire)() = nullptr;
    int armed_events = 0;  // all clients together
    int fired_events = 0;
    CellardFanout() {
        subs.drain(500);  // the current picture each subscriber gets first
        for (const Trigger& t : kTriggers) {
            t.on();
            const int on_events = subs.drain(300);
            t.off();
            const int off_events = subs.drain(300);
            if (off_events >= kClients) {
                name = t.name, arm = t.on, fire = t.off, armed_events = on_events, fired_events = off_events;
                return;
            }
            if (on_events >= kClients) {
                name = t.name, arm = t.off, fire = t.on, armed_events = off_events, fired_events = on_events;
                t.off();  // back to the armed state
                subs.drain(300);
                return;
            }
        }
    }
};
std::unique_ptr<CellardFanout> g_fanout;

void BM_EventFanout20Cellard(benchmark::State& state) {
    if (g_world->init_result != 0) {
        state.SkipWithError(("wlanAPI_init: " + std::to_string(g_world->init_result)).c_str());
        return;
    }
    if (!g_fanout) g_fanout = std::make_unique<CellardFanout>();
    CellardFanout& f = *g_fanout;
    if (f.fire == nullptr) {
        state.SkipWithError("no request makes cellard broadcast an event yet");
        return;
    }
    state.SetLabel(std::string(f.name) + ", " + std::to_string(f.fired_events / kClients) +
                   " event(s) per client");
    for (auto _ : state) {
        state.PauseTiming();
        f.arm();
        bool ok = f.subs.take(f.armed_events, 2000);
        state.ResumeTiming();
        f.fire();
        if (!ok || !f.subs.take(f.fired_events, 2000)) {
            state.SkipWithError("an event did not arrive");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_WlanApiGetCurrentAP)->UseRealTime();
BENCHMARK(BM_BareSocketGetCurrentAP)->UseRealTime();
BENCHMARK(BM_WlanApiGetProfile)->UseRealTime();
BENCHMARK(BM_BareSocketGetProfile)->UseRealTime();
BENCHMARK(BM_EventFanout20Cellard)->Name("BM_EventFanout20/cellard")->UseRealTime();
BENCHMARK(BM_EventFanout20Bare)->Name("BM_EventFanout20/bare")->UseRealTime();

int main(int argc, char** argv) {
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (argc == 4 && strcmp(argv[1], "--subscriber") == 0) return run_subscriber(argv[2], atoi(argv[3]));
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        World world;
        g_world = &world;
        benchmark::RunSpecifiedBenchmarks();
        g_fanout.reset();
        g_bare.reset();
        g_world = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
