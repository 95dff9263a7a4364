// A transport that stands where the driver would: it records every request block and
// the bytes it carries, answers as a test tells it, and delivers events a test injects.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "TI_IPC_Transport.h"

using Bytes = std::vector<uint8_t>;

struct RecordedRequest {
    unsigned long number;
    ti_ioctl_request_t block;  // as the front filled it
    bool had_buffer;           // the data travelled by address
    Bytes input;               // the input bytes the driver would read
};

struct DriverAnswer {
    int result = 0;
    Bytes bytes;                     // answer data (the pattern when not set)
    std::optional<uint32_t> length;  // answered length (the size of `bytes` when not set)
};

class RecordingTransport final : public TI_Transport {
  public:
    // The answer pattern the default driver writes: byte i is 0xA0 + i.
    static uint8_t AnswerByte(size_t i) { return static_cast<uint8_t>(0xA0 + i); }

    void Reset();
    std::vector<RecordedRequest> Requests();
    // Answers the next requests with these, in order; afterwards the default answer.
    void Script(std::vector<DriverAnswer> answers);
    int EventOpens();
    // Injects one event message as the driver would send it.
    void SendEvent(const Bytes& message);

    bool OpenRequestSocket() override;
    void CloseRequestSocket() override;
    bool HasRequestSocket() override;
    int Ioctl(unsigned long number, ti_ioctl_request_t& block, void* buffer) override;
    int OpenEventSocket() override;
    int EventDescriptor() override { return event_fd_; }
    ssize_t ReceiveEvent(uint8_t* buffer, size_t capacity) override;

  private:
    std::mutex lock_;
    bool open_ = false;
    std::vector<RecordedRequest> requests_;
    std::vector<DriverAnswer> script_;
    int event_opens_ = 0;
    int event_fd_ = -1;
    int injector_fd_ = -1;
};

// The transport every test of this program runs on, installed before the first adapter;
// the event thread is started on it once, and WLAN_ROOT points at a temporary tree.
RecordingTransport& Driver();
// The temporary WLAN_ROOT of this program.
const char* TestRoot();
