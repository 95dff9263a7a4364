// Small helpers the daemon, its driver adapter and libvexa share: memory that is wiped
// before it is given up, the bounded copy of a peer's name field, the clamp of a syslog
// level, the millisecond clock, and log-safe text. Header only, so every library can use
// it without linking another.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <new>
#include <type_traits>
#include <vector>

namespace wlan {

// Overwrites n bytes in a way the compiler may not drop.
inline void wipe(void* p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

// A zero-filled heap buffer that is overwritten before it is freed: requests, replies
// and files carry keys and credentials.
class WipedBuffer {
  public:
    WipedBuffer() = default;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { wipe(bytes_.data(), bytes_.size()); }

    // n zero bytes; false when the memory cannot be had (what was held is wiped first).
    bool allocate(size_t n) {
        wipe(bytes_.data(), bytes_.size());
        try {
            bytes_.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    char* chars() { return reinterpret_cast<char*>(bytes_.data()); }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

// A record (a profile, a key block) whose bytes are wiped when it goes out of scope.
template <typename T>
struct Wiped {
    static_assert(std::is_trivially_copyable_v<T>, "only plain records are wiped bytewise");
    T value{};
    Wiped() = default;
    explicit Wiped(const T& from) { memcpy(&value, &from, sizeof(T)); }
    ~Wiped() { wipe(&value, sizeof(T)); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    T* operator->() { return &value; }
    T& operator*() { return value; }
};

// Copies a name of at most `limit` characters into `dst` (capacity `cap`), stopping at
// the source's end (`avail` bytes) or its terminator, and zeroes the rest of dst. Returns
// the characters copied.
inline size_t copy_bounded(char* dst, size_t cap, size_t limit, const void* src, size_t avail) {
    const auto* s = static_cast<const uint8_t*>(src);
    size_t n = 0;
    if (s != nullptr)
        while (n < avail && n < limit && s[n] != 0) ++n;
    if (n != 0) memcpy(dst, s, n);
    memset(dst + n, 0, cap - n);
    return n;
}

// A peer's name field into a name slot: at most cap - 1 characters, always terminated.
inline size_t copy_name(char* dst, size_t cap, const void* src, size_t avail) {
    return cap == 0 ? 0 : copy_bounded(dst, cap, cap - 1, src, avail);
}

// A name into a fixed field of the driver's (an interface name): as many characters as
// the field holds, padded with zeros, with no terminator when the name fills it.
inline size_t copy_field(char* dst, size_t cap, const char* src) {
    return copy_bounded(dst, cap, cap, src, src != nullptr ? strnlen(src, cap) : 0);
}

// A syslog level outside the priorities is taken as the nearest of them.
constexpr int clamp_syslog_level(int level) {
    return level < LOG_EMERG ? LOG_EMERG : level > LOG_DEBUG ? LOG_DEBUG : level;
}

// The log mask of priorities 0 to `level` (clamped).
constexpr int log_mask_upto(int level) { return (1 << (clamp_syslog_level(level) + 1)) - 1; }

// Milliseconds on the monotonic clock: for waits and deadlines, never for dates.
inline int64_t monotonic_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Text a peer sent (a client's name), made safe for one log line: every control
// character, DEL included, becomes '?', so that no sent text can end the line and forge
// the next. At most cap - 1 characters of `src` (up to its terminator), always terminated.
inline const char* log_safe(char* dst, size_t cap, const char* src) {
    if (cap == 0) return "";
    size_t n = 0;
    if (src != nullptr)
        for (; n < cap - 1 && src[n] != '\0'; ++n) {
            const auto c = static_cast<unsigned char>(src[n]);
            dst[n] = c < 0x20 || c == 0x7F ? '?' : char(c);
        }
    dst[n] = '\0';
    return dst;
}

// A log-safe copy of a short text, held for the duration of one log statement:
// WLAN_LOG(..., "%s", wlan::LogText(client->name).c_str()).
class LogText {
  public:
    explicit LogText(const char* src) { log_safe(text_, sizeof(text_), src); }
    const char* c_str() const { return text_; }

  private:
    char text_[72];
};

}  // namespace wlan
