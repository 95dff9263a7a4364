// One request and its 8-byte reply on the command socket of the daemon's IPC server,
// against a bare Unix-socket echo in the same run.
//
//   BM_CellardRoundTrip   a 4-byte request ("ILLEGAL COMMAND", answered from the table)
//                         through the command loop: framing, dispatch, reply
//   BM_BareEcho           the same 4 bytes out and 8 bytes back on a bare socket pair,
//                         answered by a thread that blocks in read (the reference)
//
// The server runs in this process on its own thread, as the daemon's command loop does,
// with the context mutex and a listener in a temporary directory.
// Run: build/default/bin/ipc_roundtrip_bench --benchmark_repetitions=6
//        --benchmark_enable_random_interleaving=true   (both see the same machine load)
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cellard_ctx.h"
#include "cellard_ipc.h"
#include "fd_listener.h"
#include "fd_server.h"
#include "wlan_ipc.h"
#include "wlan_log.h"

namespace {

std::atomic<bool> g_stop{false};

class Server {
  public:
    Server() {
        char tmpl[] = "/tmp/ipc-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir_ = tmpl;
        path_ = dir_ + "/wlan_ipc_cmd";
        init_cellard_ctx(ctx_.get());
        __module_mask__ = 0;
        setlogmask(LOG_MASK(LOG_EMERG));
        fd_server_init(&ctx_->cmd_server, 30, &ctx_->ctx_mutex);
        fd_server_set_server_data(ctx_->cmd_server, ctx_.get());
        fd_server_set_awake_callback(ctx_->cmd_server, [](fd_server_t*) { return g_stop.load() ? 1 : 0; });
        listener_ = {path_.c_str(), &AllocateClient, &CmdPending, ctx_.get(), &ReleaseClient,
                     0660,          gid_t(-1)};
        cmdHand_open(ctx_->cmd_server, &listener_);
        pthread_mutex_unlock(&ctx_->ctx_mutex);
        g_stop = false;
        loop_ = std::thread([this] {
            pthread_mutex_lock(&ctx_->ctx_mutex);
            fd_server(ctx_->cmd_server);
            pthread_mutex_unlock(&ctx_->ctx_mutex);
        });
    }
    ~Server() {
        g_stop = true;
        wakeup_server(ctx_->cmd_server);
        loop_.join();
        fd_server_close(ctx_->cmd_server);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string dir_, path_;
    std::unique_ptr<cellard_ctx_t> ctx_ = std::make_unique<cellard_ctx_t>();
    fd_listener_t listener_{};
    std::thread loop_;
};

int connect_to(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) abort();
    return s;
}

bool read_exact(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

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
    Server server;
    int fd = connect_to(server.path());
    uint8_t init[68] = {};
    uint32_t header = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, sizeof(init));
    memcpy(init, &header, sizeof(header));
    memcpy(init + 4, "bench", 5);
    int32_t reply[2];
    if (write(fd, init, sizeof(init)) != ssize_t(sizeof(init)) || !read_exact(fd, reply, sizeof(reply)))
        abort();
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

}  // namespace

BENCHMARK_MAIN();
