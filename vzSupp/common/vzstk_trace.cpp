// The toolkit's trace entries: format once on the caller's stack, hand the finished text to
// the host's sink. No lock: level and sink are atomics, because every thread reads them; the
// host sets them before other threads trace.
#include "vzstk_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<VZSTK_TRACE_CALLBACK> g_sink{nullptr};
std::atomic<int32_t> g_level{0};

constexpr size_t kTraceBufferSize = 2048;
constexpr size_t kTraceMaxText = 2046;

void Trace(unsigned level, int category, const void* data, int length, const char* format, va_list args) {
    VZSTK_TRACE_CALLBACK sink = g_sink.load();
    if (sink == nullptr) return;
    char text[kTraceBufferSize];  // the sink gets finished text, never a format
    // Cut at 2046 characters: one byte of the buffer stays unused, as the host expects.
    vsnprintf(text, kTraceMaxText + 1, format, args);
    sink(level, category, text, data, length);
}

}  // namespace

extern "C" {

uint32_t VZSTK_SetTraceCallback(VZSTK_TRACE_CALLBACK sink) {
    g_sink = sink;
    return 0;
}

uint32_t VZSTK_SetTraceLevel(int32_t level) {
    g_level = level;
    return 0;
}

int32_t VZSTK_GetTraceLevel(void) { return g_level.load(); }

#define VZSTK_TRACE_ENTRY(name, level)                                               \
    void name(int category, const void* data, int length, const char* format, ...) { \
        va_list args;                                                                \
        va_start(args, format);                                                      \
        Trace(level, category, data, length, format, args);                          \
        va_end(args);                                                                \
    }

VZSTK_TRACE_ENTRY(VZSTK_TraceError, VZSTK_TRACE_ERROR)
VZSTK_TRACE_ENTRY(VZSTK_TraceWarning, VZSTK_TRACE_WARNING)
VZSTK_TRACE_ENTRY(VZSTK_TraceNormal, VZSTK_TRACE_NORMAL)
VZSTK_TRACE_ENTRY(VZSTK_TraceDetail, VZSTK_TRACE_DETAIL)

#undef VZSTK_TRACE_ENTRY
}
