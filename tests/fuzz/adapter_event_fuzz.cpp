// Driver-event messages as the adapter's event thread hands them on, with registrations
// coming and going between them: a message reaches only the callback registered for its
// handle and type, whatever its record's other words claim; the callback's data lies inside
// the message (an exact copy, so a read past it is caught), no longer than the length word
// claims nor shorter than the registration asked for.
//
// Input: records {op byte, length byte, bytes}. Op 0-3: the bytes as one event message; op
// 4: unregister the type of the first byte; op 5: register it again asking for the second
// byte's count of data bytes.
//
// The adapter reports every message it drops on standard error: adapter_event_fuzz.options
// closes it for the run (the sanitizers and the fuzzer keep their own output).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "TI_IPC_Api.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kTypes = 26;  // every event number either daemon registers
constexpr uint32_t kHandleBase = 100;

struct Message {
    const uint8_t* bytes = nullptr;
    int length = 0;
    bool delivered = false;
};
Message g_message;
ipc_event_params_t g_registrations[kTypes];

uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int OnEvent(const ipc_event_message_t* event, int length) {
    const Message& m = g_message;
    if (event == nullptr || length != m.length || m.length < kIpcEventRecordSize) abort();
    const uint32_t type = Le32(m.bytes), handle = Le32(m.bytes + 4);
    if (event->params.event_type != type || event->params.event_handle != handle || type >= kTypes ||
        handle != kHandleBase + type)
        abort();
    const ipc_event_params_t& registered = g_registrations[type];
    if (event->params.event_callback != registered.event_callback ||
        event->params.event_min_data != registered.event_min_data)
        abort();
    if (event->data_len < registered.event_min_data) abort();
    if (event->data_len != 0) {
        if (event->data != m.bytes + kIpcEventDataOffset) abort();
        if (uint64_t(kIpcEventDataOffset) + event->data_len > uint64_t(m.length)) abort();
        if (event->data_len > Le32(m.bytes + kIpcEventRecordSize)) abort();
    }
    // Every byte handed on is read.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < event->data_len; ++i) sum = uint8_t(sum + event->data[i]);
    g_message.delivered = true;
    return 0;
}

void Register(uint32_t type, uint32_t min_data) {
    ipc_event_params_t& p = g_registrations[type];
    p = ipc_event_params_t{};
    p.event_type = type;
    p.event_callback = &OnEvent;
    p.event_min_data = min_data;
    if (ipc_RegisterEvent("tiwlan0", &p) != 0 && type != kIpcEventTypeLocalOnly) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz_support::RegistrationDriver driver(kHandleBase);
    ipc_SetTransport(&driver);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh set of registrations for every input; type 10 stays local and unregistered.
    for (uint32_t type = 0; type < kTypes; ++type) {
        ipc_UnRegisterEvent("tiwlan0", &g_registrations[type]);
        Register(type, type % 3 == 0 ? type : 0);
    }
    fuzz_support::ForEachRecord(data, size, [](uint8_t op, const uint8_t* bytes, size_t n) {
        if (op % 6 == 4) {
            if (n >= 1) ipc_UnRegisterEvent("tiwlan0", &g_registrations[bytes[0] % kTypes]);
            return;
        }
        if (op % 6 == 5) {
            if (n >= 2) Register(bytes[0] % kTypes, bytes[1]);
            return;
        }
        // An exact copy of the message: a read past it is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
        if (n != 0) std::memcpy(copy.get(), bytes, n);
        g_message = Message{copy.get(), int(n), false};
        _ipc_EventHandler(n != 0 ? copy.get() : nullptr, int(n));
        g_message = Message{};
    });
    return 0;
}
