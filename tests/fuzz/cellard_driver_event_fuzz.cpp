// Driver events as the adapter hands them to cellard's ten callbacks, in any order, in any
// connection state and with any data, and the description of the AP in use the driver
// answers after a first beacon: the connection state stays one of its four, every report
// upwards carries a value of its kind, a first beacon is reported only with a whole
// description inside its buffer, and no callback keeps the context's mutex.
//
// Input: records {op byte, length byte, bytes}. Op 0-9: an event of the callback in that
// row of the registration order, the bytes its data; op 10: the connection state becomes
// the first byte's; op 11: the bytes are added to the driver's AP description (none: it is
// emptied).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TI_IPC_Api.h"
#include "cellard_bssid.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_services.h"
#include "fuzz_support.h"

namespace {

// cellard's driver events, in the order it registers them.
constexpr uint32_t kTypes[] = {0, 1, 17, 24, 4, 20, 16, 21, 22, 23};
constexpr uint32_t kHandleBase = 200;
constexpr uint32_t kCodePrimaryBss = 0x223888;

std::mutex g_lock;
std::vector<uint8_t> g_primary;  // the driver's answer to the AP-description request

// The driver: every request succeeds; registrations get handle 200 + type; the AP in use is
// described by what the input last gave.
class Driver final : public fuzz_support::RegistrationDriver {
  public:
    Driver() : RegistrationDriver(kHandleBase) {}

  protected:
    int Answer(ti_ioctl_request_t& block, void* buffer) override {
        if (block.code != kCodePrimaryBss) return 0;
        std::lock_guard<std::mutex> guard(g_lock);
        const uint32_t n = std::min<uint32_t>(block.length, uint32_t(g_primary.size()));
        std::memcpy(buffer, g_primary.data(), n);
        block.length = n;
        return 0;
    }
};

void Expect(bool ok) {
    if (!ok) abort();
}

const cellard_dal_hooks_t kHooks = {
    [](cellard_ctx_t*, int reason) { Expect(reason >= 0 && reason < CELLARD_NUM_FAIL_REASONS); },
    [](cellard_ctx_t*, int bars, int colour) {
        Expect(bars >= -1 && bars <= 255 && (colour == 0 || colour == 3));
    },
    [](cellard_ctx_t*, int state) { Expect(state >= 0 && state < 6); },
    [](cellard_ctx_t*, int profile, wlan_auth_status_t* auth) {
        Expect(profile >= -1 && profile < CELLARD_NUM_PROFILES && auth != nullptr);
    },
    [](cellard_ctx_t*, int value) { Expect(value == 0 || value == 1); },
    [](cellard_ctx_t*, int admitted) { Expect(admitted == 0 || admitted == 1); },
    [](cellard_ctx_t*, const bss_entry_t* entry) {
        Expect(entry != nullptr && CellardDAL_BSSIDFits(entry, kPrimaryBssInfoSize));
        // The whole entry is read, as the connection manager reads it.
        volatile uint8_t sum = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(entry);
        for (uint32_t i = 0; i < entry->length; ++i) sum = uint8_t(sum + bytes[i]);
    },
    [](cellard_ctx_t*) {},
    [](cellard_ctx_t*) {},
    [](cellard_ctx_t*) {},
};

cellard_ctx_t* Context() {
    static cellard_ctx_t* ctx = [] {
        static Driver driver;
        ipc_SetTransport(&driver);
        static cellard_services_t services = *cellard_default_services();
        services.dal_hooks = &kHooks;
        auto* c = new cellard_ctx_t;
        init_cellard_ctx(c);  // returns with ctx_mutex held, as start-up runs
        c->services = &services;
        if (CellardDAL_Init(c) != 0) abort();
        pthread_mutex_unlock(&c->ctx_mutex);
        return c;
    }();
    return ctx;
}

void Deliver(uint32_t type, const uint8_t* data, size_t n) {
    // The message as the driver sends it: the registration record, the length word, the data;
    // an exact copy, so that a read past it is caught.
    const size_t length = kIpcEventDataOffset + n;
    std::unique_ptr<uint8_t[]> message(new uint8_t[length]);
    ipc_event_record_t rec{type, kHandleBase + type, ipc_ProcessId(), 0, 0, 0};
    std::memcpy(message.get(), &rec, sizeof(rec));
    const uint32_t data_len = uint32_t(n);
    std::memcpy(message.get() + kIpcEventRecordSize, &data_len, sizeof(data_len));
    if (n != 0) std::memcpy(message.get() + kIpcEventDataOffset, data, n);
    _ipc_EventHandler(message.get(), int(length));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char root[] = "/tmp/cellard-events-XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    setenv("WLAN_ROOT", root, 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    // The adapter's diagnostics would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    Context();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cellard_ctx_t* ctx = Context();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_primary.clear();
    }
    pthread_mutex_lock(&ctx->ctx_mutex);
    ctx->connState = CONN_IDLE;
    pthread_mutex_unlock(&ctx->ctx_mutex);
    fuzz_support::ForEachRecord(data, size, [ctx](uint8_t record, const uint8_t* bytes, size_t n) {
        const uint8_t op = record % 12;
        if (op == 10) {
            pthread_mutex_lock(&ctx->ctx_mutex);
            ctx->connState = n != 0 ? bytes[0] % 4 : CONN_IDLE;
            pthread_mutex_unlock(&ctx->ctx_mutex);
            return;
        }
        if (op == 11) {
            std::lock_guard<std::mutex> guard(g_lock);
            if (n == 0) g_primary.clear();
            g_primary.insert(g_primary.end(), bytes, bytes + n);
            return;
        }
        Deliver(kTypes[op], bytes, n);
        if (pthread_mutex_trylock(&ctx->ctx_mutex) != 0) abort();  // a callback kept it
        const int state = ctx->connState;
        pthread_mutex_unlock(&ctx->ctx_mutex);
        if (state < CONN_IDLE || state > CONN_DISASSOCIATING) abort();
    });
    return 0;
}
