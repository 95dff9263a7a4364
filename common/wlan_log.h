// The system's log line: "File: %s Line: %d Func: %s " and the message, at a syslog
// priority. Debug lines are written only when __module_mask__ shares a bit with the
// line's group.
#pragma once

#include <stdint.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif
// The debug mask of the process (wlan_platform.cpp): 0xFFFFFFFF at the start; cellard
// sets 1023 when it builds its context, and option -M sets it too.
extern uint32_t __module_mask__;
#ifdef __cplusplus
}
#endif

#define WLAN_LOG(level, fmt, ...)                                               \
    syslog((level), "File: %s Line: %d Func: %s " fmt, __FILE_NAME__, __LINE__, \
           __func__ __VA_OPT__(, ) __VA_ARGS__)

#define WLAN_DEBUG(mask, level, fmt, ...)                                                                 \
    do {                                                                                                  \
        if ((__module_mask__ & (uint32_t)(mask)) != 0) WLAN_LOG((level), fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
