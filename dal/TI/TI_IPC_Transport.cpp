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
