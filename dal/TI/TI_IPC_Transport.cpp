#include "TI_IPC_Transport.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "TI_Immortal.h"
#include "TI_SimWire.h"

namespace {

struct TransportChoice {
    std::mutex lock;
    TI_Transport* chosen = nullptr;
    std::unique_ptr<TI_Transport> owned;
};

TransportChoice& choice() { return ti_immortal<TransportChoice>(); }

std::atomic<int64_t> g_request_deadline_ms{0};
std::atomic<int> g_pending_budget_ms{0};  // int: lock-free on every target, safe in a signal handler

}  // namespace

TI_Transport& ipc_Transport() {
    TransportChoice& c = choice();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.chosen == nullptr) {
        const char* dir = std::getenv(tisim::kEnvVar);
        c.owned = (dir != nullptr && *dir != '\0') ? TI_CreateSimTransport(dir) : TI_CreateLinuxTransport();
        c.chosen = c.owned.get();
    }
    return *c.chosen;
}

void ipc_SetTransport(TI_Transport* transport) {
    TransportChoice& c = choice();
    std::lock_guard<std::mutex> guard(c.lock);
    c.owned.reset();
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
