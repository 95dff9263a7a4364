// The simulated radio's one clock. Normally it follows CLOCK_MONOTONIC; a test can
// freeze it and move it forward by hand, so that dwell times, join time-outs and signal
// schedules play out without sleeping and always in the same order.
#pragma once

#include <cstdint>

namespace tisim {

class SimClock {
  public:
    SimClock();                              // real time, reading 0 now
    static SimClock manual_at(uint64_t ms);  // frozen at ms

    uint64_t now_ms() const;
    // The same reading in microseconds, for what lasts less than a millisecond.
    uint64_t now_us() const;
    bool manual() const { return manual_; }
    // Switching keeps the reading continuous: freezing holds the present value, thawing
    // goes on from it.
    void set_manual(bool on);
    // Manual mode only; a time earlier than now is ignored.
    void set_ms(uint64_t ms);

  private:
    static uint64_t monotonic_ms();
    static uint64_t monotonic_us();
    bool manual_ = false;
    uint64_t frozen_ = 0;
    int64_t offset_ = 0;  // real reading = monotonic - offset
};

}  // namespace tisim
