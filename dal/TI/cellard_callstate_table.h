// The call-state behaviour table: the six call bits the applications set, and one row for
// each of their 64 combinations saying what the radio does in that state. Read by the
// call-state policy above and by the driver settings that follow a call state.
#pragma once

#include <stdint.h>

// wlan_call_state_t: the call bits in call_rtp_status and prevCallState; the rest are 0.
constexpr uint32_t CALL_STATE_C = 0x01;  // a call is active
constexpr uint32_t CALL_STATE_O = 0x02;  // unicast voice is sent
constexpr uint32_t CALL_STATE_I = 0x04;  // unicast voice is received
constexpr uint32_t CALL_STATE_V = 0x08;  // voice activity detection is on
constexpr uint32_t CALL_STATE_R = 0x10;  // multicast voice is received
constexpr uint32_t CALL_STATE_T = 0x20;  // multicast voice is sent
constexpr uint32_t CALL_STATE_MASK = 0x3F;
constexpr int CALL_STATE_COUNT = 64;

// multicast_mode of a row.
constexpr int32_t CALL_MULTICAST_ALL = 0;       // every multicast (none behind a proxy-ARP AP)
constexpr int32_t CALL_MULTICAST_SPECIFIC = 1;  // only the two registered addresses
constexpr int32_t CALL_MULTICAST_NONE = 2;

// One row of the behaviour table: what the radio does in one call state.
struct call_state_behavior_t {
    int32_t act_on_change;       // 1: a change into this state is acted upon; 0: only stored
    int32_t scan_policy;         // background-scan policy kind, 1 or 2
    int32_t wakeup_timeout;      // the driver's periodic wake-up time-out
    int32_t vad_on;              // 1: the VAD timer runs
    int32_t voice_psp_override;  // 1: a profile whose voicePsp is "Active" makes the mode "Active"
    int32_t power_mode;          // PowerModeString index this state asks for
    int32_t multicast_mode;      // CALL_MULTICAST_*
};
static_assert(sizeof(call_state_behavior_t) == 7 * sizeof(int32_t));

// The behaviour table, indexed by the call state.
extern const call_state_behavior_t call_state_behavior[CALL_STATE_COUNT];

// The row of a call state (bits above the six call bits are ignored).
const call_state_behavior_t* call_state_row(uint32_t state);
