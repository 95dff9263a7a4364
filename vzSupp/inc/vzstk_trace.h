// The toolkit's trace facility: one process-wide level and one host sink. The link, the key
// handlers, the toolkit and the EAP methods write diagnostic lines through the four level
// entries; the entries do not test the level themselves, so every caller first asks
// VZSTK_TraceEnabled (or compares VZSTK_GetTraceLevel) for the entry's level. The
// supplicant's own code calls them through SUPP_TRACE (supp_trace.h), which asks first.
//
// Nothing secret is ever handed to a trace entry, neither in the text nor as the data buffer:
// the sink may print both.
#pragma once

#include <cstdint>

extern "C" {

// level 1 error, 2 warning, 3 normal, 4 detail; data may be NULL.
typedef void (*VZSTK_TRACE_CALLBACK)(unsigned level, int category, const char* text, const void* data,
                                     int length);

// Both replace the process-wide value and return 0.
uint32_t VZSTK_SetTraceCallback(VZSTK_TRACE_CALLBACK sink);
uint32_t VZSTK_SetTraceLevel(int32_t level);
int32_t VZSTK_GetTraceLevel(void);

// Each formats its text once into 2048 bytes (at most 2046 characters; longer texts are
// cut) and, when a sink is set, hands it the finished text. Nothing is written otherwise.
void VZSTK_TraceError(int category, const void* data, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void VZSTK_TraceWarning(int category, const void* data, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void VZSTK_TraceNormal(int category, const void* data, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void VZSTK_TraceDetail(int category, const void* data, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}

enum : int32_t {
    VZSTK_TRACE_ERROR = 1,
    VZSTK_TRACE_WARNING = 2,
    VZSTK_TRACE_NORMAL = 3,
    VZSTK_TRACE_DETAIL = 4,
};

// True when the configured level lets lines of this level through.
inline bool VZSTK_TraceEnabled(int32_t level) { return VZSTK_GetTraceLevel() >= level; }
