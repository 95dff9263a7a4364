// keysmith's one trace facility. Every diagnostic line of the supplicant daemon -- the
// service's own "TISMgr" lines as much as the link's, the key handlers', fast hand-off's,
// the EAP methods' and the toolkit's -- is written with this macro pair:
//
//     SUPP_TRACE(level, category, format, ...);
//     SUPP_TRACE_DATA(level, category, data, length, format, ...);
//
// The level is ERROR, WARNING, NORMAL or DETAIL, the category one of the names below; both
// are written as names (a number does not compile).
//
//     category  value  who traces
//     TOOLKIT   0      the toolkit's entries and the EAP methods
//     AUTH      1      the 802.1X side and pre-authentication
//     KEYS      2      the key handlers and fast hand-off (HVDP)
//     PORT      3      the link's port and EAPOL handling
//     SERVICE          the service itself
//
// A line of one of the toolkit's four categories goes to the toolkit's entry of its level
// when the configured trace level lets it through, and from there to the host's sink (the
// service's SuppTraceSink tags it "[ERR]", "[WRN]", "[NRM]" or "[DTL]"). A SERVICE line goes
// as it is to TISMgrTrace whenever the service trace is on: the service's own lines have no
// level switch of their own, their level says what they report. Either way the service
// hex-dumps a line's buffer only at ERROR, WARNING and NORMAL: detail buffers carry frames
// and key material.
//
// Nothing secret is ever handed to a trace line, neither in the text nor as the buffer.
// What a program prints on standard output (printf) is its console output, not trace: it
// shows whether or not the trace is on.
#pragma once

#include "keysmith_trace.h"
#include "vzstk_trace.h"

#define SUPP_TRACE(level, category, ...) \
    SUPP_TRACE_TO_##category(SUPP_TRACE_LEVEL_##level, SUPP_TRACE_ENTRY_##level, nullptr, 0, __VA_ARGS__)
#define SUPP_TRACE_DATA(level, category, data, length, ...) \
    SUPP_TRACE_TO_##category(SUPP_TRACE_LEVEL_##level, SUPP_TRACE_ENTRY_##level, data, length, __VA_ARGS__)

// ---- the parts of the pair ----

// Each level: the toolkit's level value and the entry that traces at it.
#define SUPP_TRACE_LEVEL_ERROR VZSTK_TRACE_ERROR
#define SUPP_TRACE_LEVEL_WARNING VZSTK_TRACE_WARNING
#define SUPP_TRACE_LEVEL_NORMAL VZSTK_TRACE_NORMAL
#define SUPP_TRACE_LEVEL_DETAIL VZSTK_TRACE_DETAIL
#define SUPP_TRACE_ENTRY_ERROR VZSTK_TraceError
#define SUPP_TRACE_ENTRY_WARNING VZSTK_TraceWarning
#define SUPP_TRACE_ENTRY_NORMAL VZSTK_TraceNormal
#define SUPP_TRACE_ENTRY_DETAIL VZSTK_TraceDetail

// Each category: where its lines go. The toolkit's entries do not test the level themselves,
// so the line asks for it first; the arguments are not evaluated when the line is not wanted.
#define SUPP_TRACE_TO_TOOLKIT(level, entry, ...) SUPP_TRACE_TOOLKIT_(0, level, entry, __VA_ARGS__)
#define SUPP_TRACE_TO_AUTH(level, entry, ...) SUPP_TRACE_TOOLKIT_(1, level, entry, __VA_ARGS__)
#define SUPP_TRACE_TO_KEYS(level, entry, ...) SUPP_TRACE_TOOLKIT_(2, level, entry, __VA_ARGS__)
#define SUPP_TRACE_TO_PORT(level, entry, ...) SUPP_TRACE_TOOLKIT_(3, level, entry, __VA_ARGS__)
#define SUPP_TRACE_TO_SERVICE(level, entry, data, length, ...)                  \
    do {                                                                        \
        if (TISMgrTraceOn()) TISMgrTraceLine(level, data, length, __VA_ARGS__); \
    } while (0)

#define SUPP_TRACE_TOOLKIT_(category, level, entry, data, length, ...)                  \
    do {                                                                                \
        if (VZSTK_TraceEnabled(level)) entry(category, data, int(length), __VA_ARGS__); \
    } while (0)
