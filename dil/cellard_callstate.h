// Call-state policy: the six call bits the applications set (commands 18-23), the fixed
// behaviour table with one row for each of their 64 combinations, the decision of when a
// new call state is acted upon, and the power-mode rule that combines what the call state
// asks for with what every client asks for.
//
// Everything here runs with the context mutex held, on the command loop or on the thread
// that frees a client.
#pragma once

#include <stdint.h>

struct cellard_ctx_t;
struct cmd_client_t;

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

// Commands 18-23: a non-zero flag sets the command's call bit, 0 clears it; the new state
// goes to cellard_update_call_rtp_status. 0, or 7 for a command that is not one of them.
int set_call_bit(cellard_ctx_t* ctx, int command, int32_t flag);

// Stores the new call state and, when the table says so, acts on it: radio measurements,
// pending profiles after a call, the call state's power mode and the driver's call-state
// settings. Returns 0.
int cellard_update_call_rtp_status(cellard_ctx_t* ctx, uint32_t state);

// The power mode the current call state asks for.
int call_state_power_mode(cellard_ctx_t* ctx);

// Sets one client's requested mode and puts the highest mode of all clients in use in
// force, telling the driver when it changes. Returns 0 or the driver's result.
int cellard_set_client_powermode(cellard_ctx_t* ctx, cmd_client_t* client, int mode);

// The seven letters X T R V I O C of a call state, upper case where they apply (X: the
// state's row is acted upon). One static buffer, overwritten by the next call.
const char* call_state_letters(uint32_t state);
