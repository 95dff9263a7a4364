/*
 * Gives simulated time from zero at construction, either running with the monotonic clock less
 * offset_ or standing at frozen_ until set_ms moves it.
 */
#include "sim_clock.h"

#include <time.h>

namespace tisim {

SimClock::SimClock() : offset_(int64_t(monotonic_ms())) {}

SimClock SimClock::manual_at(uint64_t ms) {
    SimClock c;
    c.manual_ = true;
    c.frozen_ = ms;
    return c;
}

uint64_t SimClock::monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint64_t SimClock::monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

uint64_t SimClock::now_us() const {
    if (manual_) return frozen_ * 1000;
    return uint64_t(int64_t(monotonic_us()) - offset_ * 1000);
}

uint64_t SimClock::now_ms() const {
    if (manual_) return frozen_;
    return uint64_t(int64_t(monotonic_ms()) - offset_);
}

void SimClock::set_manual(bool on) {
    if (on == manual_) return;
    if (on) {
        // Read while manual_ is still false, so time stops at the running value.
        frozen_ = now_ms();
    } else {
        // Resumes where it stood: frozen at 500 with the monotonic clock at 9000, the offset is
        // 8500.
        offset_ = int64_t(monotonic_ms()) - int64_t(frozen_);
    }
    manual_ = on;
}

void SimClock::set_ms(uint64_t ms) {
    if (manual_ && ms > frozen_) frozen_ = ms;
}

}  // namespace tisim
