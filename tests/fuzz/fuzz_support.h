// What several fuzz targets share: inputs read as records {op byte, length byte, bytes}, and a
// driver under the adapter that takes registrations.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TI_IPC_Api.h"
#include "TI_IPC_Transport.h"

namespace fuzz_support {

// Calls visit(op, bytes, n) for each record of the input; the last one is cut at its end.
template <class Visit>
void ForEachRecord(const uint8_t* data, size_t size, Visit&& visit) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        const size_t n = std::min<size_t>(data[pos + 1], size - pos - 2);
        visit(op, data + pos + 2, n);
        pos += 2 + n;
    }
}

// The driver as far as registrations go: every request succeeds, and each event type gets
// the handle base + type. Answer() may answer other requests.
class RegistrationDriver : public TI_Transport {
  public:
    explicit RegistrationDriver(uint32_t handle_base) : handle_base_(handle_base) {}
    bool OpenRequestSocket() override { return true; }
    void CloseRequestSocket() override {}
    bool HasRequestSocket() override { return true; }
    int Ioctl(unsigned long, ti_ioctl_request_t& block, void* buffer) override {
        if (buffer == nullptr) return 0;
        if (block.code != kIpcCodeRegisterEvent) return Answer(block, buffer);
        ipc_event_record_t rec;
        std::memcpy(&rec, buffer, sizeof(rec));
        rec.event_handle = handle_base_ + rec.event_type;
        std::memcpy(buffer, &rec, sizeof(rec));
        block.length = sizeof(rec);
        return 0;
    }
    int OpenEventSocket() override { return -1; }
    int EventDescriptor() override { return -1; }
    ssize_t ReceiveEvent(uint8_t*, size_t) override { return -1; }

  protected:
    virtual int Answer(ti_ioctl_request_t&, void*) { return 0; }

  private:
    uint32_t handle_base_;
};

}  // namespace fuzz_support
