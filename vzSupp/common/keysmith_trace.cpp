/*
 * Turns trace text and byte buffers into log lines and prints them through TI_OAL. One
 * process-wide switch is checked before anything is formatted, so a call with tracing off prints
 * nothing. Formatted lines and the sink's texts both pass through TISMgrTrace, which puts the time
 * and thread id in front. A buffer handed over with them follows as hex lines without that prefix.
 */
#include "keysmith_trace.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "TI_OAL.h"
#include "wlan_platform.h"

namespace {

// Only ever tested for null here: output goes through TI_OAL whatever the pointer is, so a
// non-null value simply switches tracing on.
std::atomic<void*> g_target{nullptr};

constexpr size_t kLineMax = 1023;
constexpr size_t kSinkTextMax = 127;
constexpr size_t kHexLines = 10;
constexpr size_t kHexPerLine = 16;
constexpr size_t kHexField = 66;
// Sixteen bytes at three columns each take columns 0 to 47; the text column runs from 50 to 65,
// the last of the 66.
constexpr size_t kHexTextColumn = 50;

long long WallMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes one finished line through the OS layer, which prints it as plain text.
void Emit(const char* line) {
    TI_OAL* oal = TI_OAL::GetInstance();
    oal->PrintText(line);
    TI_OAL::ReleaseInstance();
}

constexpr const char* kLevelTags[] = {"[???]", "[ERR]", "[WRN]", "[NRM]", "[DTL]"};

// A line's buffer is dumped at levels 1 to 3 only: level-4 buffers carry frames and key
// material.
void DumpAtLevel(unsigned level, const void* data, size_t length) {
    if (data != nullptr && length > 0 && level >= 1 && level <= 3) TISMgrTraceHex(data, length);
}

}  // namespace

void TISMgrSetTraceTarget(void* target) { g_target.store(target); }

void TISMgrTraceFromEnvironment() {
    if (wlan_log_stderr() != 0) TISMgrSetTraceTarget(stderr);
}

bool TISMgrTraceOn() { return g_target.load() != nullptr; }

void TISMgrTrace(const char* text) {
    if (!TISMgrTraceOn()) return;
    TI_OAL* oal = TI_OAL::GetInstance();
    const unsigned long thread = static_cast<unsigned long>(oal->GetThreadId());
    char line[kLineMax + 1];
    std::snprintf(line, sizeof(line), "[%lld] - TISMgr thID = 0x%lXh %s", WallMilliseconds(), thread,
                  text != nullptr ? text : "");
    oal->PrintText(line);
    TI_OAL::ReleaseInstance();
}

// Shows at most 10 lines of 16 bytes, so anything past byte 160 is left out. With count 20, the
// second line has offset 00000010 and n = 4, and its unused columns stay blank from the memset.
void TISMgrTraceHex(const void* bytes, size_t count) {
    if (!TISMgrTraceOn() || bytes == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t line = 0; line < kHexLines && line * kHexPerLine < count; ++line) {
        char field[kHexField + 1];
        std::memset(field, ' ', kHexField);
        field[kHexField] = '\0';
        const size_t first = line * kHexPerLine;
        const size_t n = count - first < kHexPerLine ? count - first : kHexPerLine;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[first + i];
            field[3 * i] = kDigits[b >> 4];
            field[3 * i + 1] = kDigits[b & 0xF];
            field[kHexTextColumn + i] = (b >= 0x20 && b < 0x80 && b != '%') ? char(b) : '.';
        }
        char out[kHexField + 32];
        std::snprintf(out, sizeof(out), "   %08X: %s\n", static_cast<unsigned>(first), field);
        Emit(out);
    }
}

void TISMgrTraceLine(unsigned level, const void* data, size_t length, const char* format, ...) {
    if (!TISMgrTraceOn()) return;
    char text[kLineMax + 1];  // TISMgrTrace cuts the whole line to this
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    TISMgrTrace(text);
    DumpAtLevel(level, data, length);
}

extern "C" void SuppTraceSink(unsigned level, int, const char* text, const void* data, int length) {
    if (!TISMgrTraceOn()) return;
    // Level 0 and levels above 4 share the unknown tag, and DumpAtLevel prints no buffer for them.
    const char* tag = level < std::size(kLevelTags) ? kLevelTags[level] : kLevelTags[0];
    if (text != nullptr) {
        // The text is cut, never the closing of its line.
        char line[kSinkTextMax + 16];
        // At most 1 + 5 + 1 + 127 + 2 = 136 characters, within the 142 that fit before the
        // terminator.
        std::snprintf(line, sizeof(line), "(%s %.*s)\n", tag, int(kSinkTextMax), text);
        TISMgrTrace(line);
    }
    // The sign is tested before the cast, since a negative length would become a huge size_t.
    if (length > 0) DumpAtLevel(level, data, size_t(length));
}
