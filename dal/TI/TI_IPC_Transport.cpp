#include "TI_IPC_Transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "TI_Immortal.h"
#include "TI_SimWire.h"

namespace {

// What a process gets in place of the simulated radio's transport when the directory is
// not one to trust: nothing reaches any socket.
class RefusingTransport final : public TI_Transport {
  public:
    bool OpenRequestSocket() override { return Refuse(false); }
    void CloseRequestSocket() override {}
    bool HasRequestSocket() override { return false; }
    int Ioctl(unsigned long, ti_ioctl_request_t&, void*) override { return Refuse(-1); }
    int OpenEventSocket() override { return Refuse(-1); }
    int EventDescriptor() override { return -1; }
    ssize_t ReceiveEvent(uint8_t*, size_t) override { return Refuse(ssize_t(-1)); }

  private:
    template <typename T>
    static T Refuse(T result) {
        errno = EACCES;
        return result;
    }
};

struct TransportChoice {
    std::mutex lock;
    TI_Transport* chosen = nullptr;
    std::unique_ptr<TI_Transport> owned;
    std::string refusal;  // why `owned` refuses every request, empty when it serves
};

TransportChoice& choice() { return ti_immortal<TransportChoice>(); }

// Called with c.lock held.
void choose(TransportChoice& c) {
    if (c.chosen != nullptr) return;
    const char* dir = std::getenv(tisim::kEnvVar);
    if (dir == nullptr || *dir == '\0')
        c.owned = TI_CreateLinuxTransport();
    else if ((c.refusal = TI_SimDirectoryRefusal(dir)).empty())
        c.owned = TI_CreateSimTransport(dir);
    else
        c.owned = std::make_unique<RefusingTransport>();
    c.chosen = c.owned.get();
}

template <typename... Args>
std::string Text(const char* format, Args... args) {
    char line[160];
    std::snprintf(line, sizeof(line), format, args...);
    return line;
}

std::atomic<int64_t> g_request_deadline_ms{0};
std::atomic<int> g_pending_budget_ms{0};  // int: lock-free on every target, safe in a signal handler

}  // namespace

std::string TI_SimDirectoryRefusal(const char* directory) {
    struct stat st;
    if (stat(directory, &st) != 0)
        return Text("TIWLAN_SIM directory cannot be used: %s", std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return "TIWLAN_SIM does not name a directory";
    if (st.st_uid != geteuid())
        return Text("TIWLAN_SIM directory belongs to uid %u, not to this daemon's uid %u",
                    unsigned(st.st_uid), unsigned(geteuid()));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Text("TIWLAN_SIM directory is writable by group or others (mode %03o)",
                    unsigned(st.st_mode & 0777));
    return "";
}

TI_Transport& ipc_Transport() {
    TransportChoice& c = choice();
    std::lock_guard<std::mutex> guard(c.lock);
    choose(c);
    return *c.chosen;
}

const char* ipc_TransportRefusal() {
    TransportChoice& c = choice();
    std::lock_guard<std::mutex> guard(c.lock);
    choose(c);
    return c.refusal.empty() ? nullptr : c.refusal.c_str();
}

void ipc_SetTransport(TI_Transport* transport) {
    TransportChoice& c = choice();
    std::lock_guard<std::mutex> guard(c.lock);
    c.owned.reset();
    c.refusal.clear();
    c.chosen = transport;
}

void ipc_SetRequestDeadline(int64_t deadline_ms) { g_request_deadline_ms.store(deadline_ms); }

int64_t ipc_RequestDeadline() { return g_request_deadline_ms.load(); }

void ipc_LimitRequestsSoon(int budget_ms) { g_pending_budget_ms.store(budget_ms > 0 ? budget_ms : 1); }

int64_t ipc_CurrentRequestDeadline(int64_t now_ms) {
    int64_t deadline = g_request_deadline_ms.load();
    if (deadline != 0) return deadline;
    const int budget = g_pending_budget_ms.load();
    if (budget == 0) return 0;
    int64_t expected = 0;
    g_request_deadline_ms.compare_exchange_strong(expected, now_ms + budget);
    return g_request_deadline_ms.load();
}
