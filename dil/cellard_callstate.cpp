#include "cellard_callstate.h"

#include <iterator>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "wlan_log.h"
#include "wlan_strings.h"

namespace {

constexpr uint32_t kCallGroup = 0x80;
constexpr uint32_t kCallAndProfileGroup = 0x180;
constexpr uint32_t kPowerGroup = 0x40;
constexpr uint32_t kPowerAndCallGroup = 0x140;
constexpr int kPowerModeActive = 6;

}  // namespace

// Columns: act_on_change, scan_policy, wakeup_timeout, vad_on, voice_psp_override,
// power_mode, multicast_mode. The comment names the state and its letters.
const call_state_behavior_t call_state_behavior[CALL_STATE_COUNT] = {
    {1, 2, 200, 0, 0, 0, 2},  //  0 Xtrvioc
    {1, 2, 200, 0, 1, 3, 2},  //  1 XtrvioC
    {0, 1, 10, 0, 1, 0, 2},   //  2 xtrviOc
    {1, 1, 10, 0, 1, 0, 2},   //  3 XtrviOC
    {0, 2, 200, 0, 1, 0, 2},  //  4 xtrvIoc
    {1, 2, 200, 0, 1, 2, 2},  //  5 XtrvIoC
    {0, 1, 10, 0, 1, 0, 2},   //  6 xtrvIOc
    {1, 1, 10, 0, 1, 2, 2},   //  7 XtrvIOC
    {0, 1, 10, 1, 1, 0, 2},   //  8 xtrVioc
    {0, 1, 10, 1, 1, 0, 2},   //  9 xtrVioC
    {0, 1, 10, 1, 1, 0, 2},   // 10 xtrViOc
    {0, 1, 10, 1, 1, 0, 2},   // 11 xtrViOC
    {0, 1, 10, 1, 1, 0, 2},   // 12 xtrVIoc
    {1, 1, 10, 1, 1, 2, 2},   // 13 XtrVIoC
    {0, 1, 10, 1, 1, 0, 2},   // 14 xtrVIOc
    {1, 1, 10, 1, 1, 2, 2},   // 15 XtrVIOC
    {1, 2, 200, 0, 1, 4, 1},  // 16 XtRvioc
    {1, 2, 200, 0, 1, 5, 1},  // 17 XtRvioC
    {0, 2, 10, 0, 1, 4, 1},   // 18 xtRviOc
    {1, 2, 10, 0, 1, 4, 1},   // 19 XtRviOC
    {0, 2, 200, 0, 1, 4, 1},  // 20 xtRvIoc
    {1, 2, 200, 0, 1, 4, 1},  // 21 XtRvIoC
    {0, 2, 10, 0, 1, 4, 1},   // 22 xtRvIOc
    {1, 2, 10, 0, 1, 4, 1},   // 23 XtRvIOC
    {0, 2, 10, 1, 1, 4, 1},   // 24 xtRVioc
    {0, 2, 10, 1, 1, 4, 1},   // 25 xtRVioC
    {0, 2, 10, 1, 1, 4, 1},   // 26 xtRViOc
    {0, 2, 10, 1, 1, 4, 1},   // 27 xtRViOC
    {0, 2, 10, 1, 1, 4, 1},   // 28 xtRVIoc
    {1, 2, 10, 1, 1, 4, 1},   // 29 XtRVIoC
    {0, 2, 10, 1, 1, 4, 1},   // 30 xtRVIOc
    {1, 2, 10, 1, 1, 4, 1},   // 31 XtRVIOC
    {1, 1, 10, 0, 1, 0, 2},   // 32 XTrvioc
    {1, 1, 10, 0, 1, 3, 2},   // 33 XTrvioC
    {0, 1, 10, 0, 1, 0, 2},   // 34 xTrviOc
    {1, 1, 10, 0, 1, 0, 2},   // 35 XTrviOC
    {0, 1, 10, 0, 1, 0, 2},   // 36 xTrvIoc
    {1, 1, 10, 0, 1, 3, 2},   // 37 XTrvIoC
    {0, 1, 10, 0, 1, 0, 2},   // 38 xTrvIOc
    {1, 1, 10, 0, 1, 2, 2},   // 39 XTrvIOC
    {0, 1, 10, 0, 1, 0, 2},   // 40 xTrVioc
    {0, 1, 10, 0, 1, 0, 2},   // 41 xTrVioC
    {0, 1, 10, 0, 1, 0, 2},   // 42 xTrViOc
    {0, 1, 10, 0, 1, 0, 2},   // 43 xTrViOC
    {0, 1, 10, 0, 1, 0, 2},   // 44 xTrVIoc
    {1, 1, 10, 0, 1, 3, 2},   // 45 XTrVIoC
    {0, 1, 10, 0, 1, 0, 2},   // 46 xTrVIOc
    {1, 1, 10, 0, 1, 2, 2},   // 47 XTrVIOC
    {1, 2, 10, 0, 1, 4, 1},   // 48 XTRvioc
    {1, 2, 10, 0, 1, 5, 1},   // 49 XTRvioC
    {0, 2, 10, 0, 1, 4, 1},   // 50 xTRviOc
    {1, 2, 10, 0, 1, 4, 1},   // 51 XTRviOC
    {0, 2, 10, 0, 1, 4, 1},   // 52 xTRvIoc
    {1, 2, 10, 0, 1, 5, 1},   // 53 XTRvIoC
    {0, 2, 10, 0, 1, 4, 1},   // 54 xTRvIOc
    {1, 2, 10, 0, 1, 4, 1},   // 55 XTRvIOC
    {0, 2, 10, 0, 1, 4, 1},   // 56 xTRVioc
    {0, 2, 10, 0, 1, 4, 1},   // 57 xTRVioC
    {0, 2, 10, 0, 1, 4, 1},   // 58 xTRViOc
    {0, 2, 10, 0, 1, 4, 1},   // 59 xTRViOC
    {0, 2, 10, 0, 1, 4, 1},   // 60 xTRVIoc
    {1, 2, 10, 0, 1, 4, 1},   // 61 XTRVIoC
    {0, 2, 10, 0, 1, 4, 1},   // 62 xTRVIOc
    {1, 2, 10, 0, 1, 4, 1},   // 63 XTRVIOC
};

const call_state_behavior_t* call_state_row(uint32_t state) {
    return &call_state_behavior[state & CALL_STATE_MASK];
}

namespace {

// Which call bit each of the commands 18-23 sets or clears.
struct call_bit_command {
    int command;
    uint32_t bit;
};

constexpr call_bit_command kCallBitCommands[] = {
    {18, CALL_STATE_C}, {19, CALL_STATE_V}, {20, CALL_STATE_I},
    {21, CALL_STATE_O}, {22, CALL_STATE_R}, {23, CALL_STATE_T},
};

// The letters in the order they are shown, with the bit each one stands for (X has none:
// it shows whether the state's row is acted upon).
struct call_letter {
    char letter;
    uint32_t bit;
};

constexpr call_letter kCallLetters[] = {
    {'X', 0},
    {'T', CALL_STATE_T},
    {'R', CALL_STATE_R},
    {'V', CALL_STATE_V},
    {'I', CALL_STATE_I},
    {'O', CALL_STATE_O},
    {'C', CALL_STATE_C},
};

char lower(char c) { return char(c - 'A' + 'a'); }

// The highest mode any client in use asks for (0 when none asks for more).
int highest_client_power_mode(const cellard_ctx_t* ctx) {
    int mode = 0;
    for (const cmd_client_t& c : ctx->cmd_client)
        if (c.in_use && c.power_mode > mode) mode = c.power_mode;
    return mode;
}

}  // namespace

// Called with the context mutex held.
int set_call_bit(cellard_ctx_t* ctx, int command, int32_t flag) {
    for (const call_bit_command& c : kCallBitCommands) {
        if (c.command != command) continue;
        uint32_t state = ctx->call_rtp_status;
        state = flag != 0 ? (state | c.bit) : (state & ~c.bit);
        return cellard_update_call_rtp_status(ctx, state);
    }
    return WLAN_ERR_UNSUPPORTED_COMMAND;
}

// Called with the context mutex held.
int cellard_update_call_rtp_status(cellard_ctx_t* ctx, uint32_t state) {
    state &= CALL_STATE_MASK;
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "New Call State: %s", call_state_letters(state));
    const uint32_t old = ctx->call_rtp_status;
    ctx->call_rtp_status = state;
    // A state the table passes through is only remembered: the driver keeps following the
    // last state that was acted upon.
    if (state == ctx->prevCallState || call_state_row(state)->act_on_change != 1) {
        // Profiles wait while any call bit is set, also bits the table never acted upon;
        // once those are clear again nothing else would put a waiting profile in force.
        if (state == 0 && old != 0) apply_first_pending_profile(ctx);
        return 0;
    }
    if (ctx->prevCallState != 0) {
        if (state == 0) {
            WLAN_DEBUG(kCallAndProfileGroup, LOG_NOTICE, "Call Down\n");
            CellardDAL_EnableMeasurements(ctx);
            apply_pending_after_call(ctx);
        } else {
            WLAN_DEBUG(kCallAndProfileGroup, LOG_NOTICE, "Call Mode change(%ld)\n", long(state));
        }
    }
    if (ctx->prevCallState == 0 && ctx->connState == CONN_CONNECTED && state != 0) {
        WLAN_DEBUG(kCallAndProfileGroup, LOG_NOTICE, "Call Up - mode(%ld)\n", long(state));
        CellardDAL_DisableMeasurements(ctx);
    }
    cellard_set_client_powermode(ctx, ctx->call_state_client, call_state_power_mode(ctx));
    CellardDAL_NewCallState(ctx);
    ctx->prevCallState = ctx->call_rtp_status;
    return 0;
}

// Called with the context mutex held.
int call_state_power_mode(cellard_ctx_t* ctx) {
    const call_state_behavior_t* row = call_state_row(ctx->call_rtp_status);
    const wlan_profile_t* profile = get_active_profile(ctx);
    if (profile != nullptr && profile->voicePsp == WLAN_VOICE_PSP_ACTIVE && row->voice_psp_override == 1)
        return kPowerModeActive;
    return row->power_mode;
}

// Called with the context mutex held.
int cellard_set_client_powermode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) {
    if (client == nullptr || client->power_mode == mode) return 0;
    WLAN_DEBUG(kPowerAndCallGroup, LOG_NOTICE, "%s client change request power mode from %s to %s",
               client->name, ES_PowerModeString(client->power_mode), ES_PowerModeString(mode));
    client->power_mode = mode;
    const int highest = highest_client_power_mode(ctx);
    if (highest == ctx->power_mode) {
        WLAN_DEBUG(kPowerGroup, LOG_NOTICE, "Power profile is currently at %s\n",
                   ES_PowerModeString(highest));
        return 0;
    }
    WLAN_DEBUG(kPowerGroup, LOG_NOTICE, "Power profile is changing from %s to %s\n",
               ES_PowerModeString(ctx->power_mode), ES_PowerModeString(highest));
    ctx->power_mode = highest;
    return CellardDAL_setup_power_mode(ctx);
}

const char* call_state_letters(uint32_t state) {
    static char text[std::size(kCallLetters) + 1];
    size_t i = 0;
    for (const call_letter& l : kCallLetters) {
        const bool applies = l.bit == 0 ? call_state_row(state)->act_on_change == 1 : (state & l.bit) != 0;
        text[i++] = applies ? l.letter : lower(l.letter);
    }
    text[i] = '\0';
    return text;
}
