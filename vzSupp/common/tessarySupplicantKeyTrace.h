// Trace lines of the pairwise key handlers: category 2, each asked for its level first.
// Nothing handed to these carries key material.
#pragma once

#include "vzstk_trace.h"

namespace tessaryKeyTrace {
constexpr int kCategory = 2;
}

#define KEY_TRACE(level, entry, ...)                                                               \
    do {                                                                                           \
        if (VZSTK_TraceEnabled(level)) entry(tessaryKeyTrace::kCategory, nullptr, 0, __VA_ARGS__); \
    } while (0)
#define KEY_TRACE_DATA(level, entry, data, length, ...)                                                   \
    do {                                                                                                  \
        if (VZSTK_TraceEnabled(level)) entry(tessaryKeyTrace::kCategory, data, int(length), __VA_ARGS__); \
    } while (0)
#define KEY_ERROR(...) KEY_TRACE(VZSTK_TRACE_ERROR, VZSTK_TraceError, __VA_ARGS__)
#define KEY_WARNING(...) KEY_TRACE(VZSTK_TRACE_WARNING, VZSTK_TraceWarning, __VA_ARGS__)
#define KEY_NORMAL(...) KEY_TRACE(VZSTK_TRACE_NORMAL, VZSTK_TraceNormal, __VA_ARGS__)
#define KEY_DETAIL(...) KEY_TRACE(VZSTK_TRACE_DETAIL, VZSTK_TraceDetail, __VA_ARGS__)
