// The service's own diagnostic lines ("TISMgr" lines) and the sink that receives the
// toolkit's trace calls. The trace is off until a target is set; with WLAN_LOG_STDERR=1 the
// service points it at standard error. Nothing secret is ever handed to these entries. The
// service's code writes its lines with SUPP_TRACE (supp_trace.h), which ends here.
#pragma once

#include <cstddef>
#include <cstdint>

// One line "[ms] - TISMgr thID = 0x..h text", cut at 1023 characters, written as plain text.
void TISMgrTrace(const char* text);
// At most 10 lines of 16 bytes each.
void TISMgrTraceHex(const void* bytes, size_t count);
// The service's own line (the SERVICE category of SUPP_TRACE, supp_trace.h): the formatted
// text written with TISMgrTrace, then the buffer hex-dumped at levels 1 to 3 only.
void TISMgrTraceLine(unsigned level, const void* data, size_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A non-null target turns the trace on; lines go to the OS layer's print (standard error).
void TISMgrSetTraceTarget(void* target);
// Sets the target to standard error when WLAN_LOG_STDERR=1, else leaves the trace off.
void TISMgrTraceFromEnvironment();
bool TISMgrTraceOn();

// The toolkit's trace callback: a level-tagged text line, and a hex dump of the buffer at
// levels 1 to 3 only (level-4 buffers carry frames and key material).
extern "C" void SuppTraceSink(unsigned level, int category, const char* text, const void* data, int length);
