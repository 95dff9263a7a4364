#include "cellard_callstate.h"

#include <iterator>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "wlan_log.h"
#include "wlan_strings.h"
#include "wlan_util.h"

namespace {

constexpr uint32_t kCallGroup = 0x80;
constexpr uint32_t kCallAndProfileGroup = 0x180;
constexpr uint32_t kPowerGroup = 0x40;
constexpr uint32_t kPowerAndCallGroup = 0x140;
constexpr int kPowerModeActive = 6;

}  // namespace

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

int set_call_bit(cellard_ctx_t* ctx, int command, int32_t flag) {
    for (const call_bit_command& c : kCallBitCommands) {
        if (c.command != command) continue;
        uint32_t state = ctx->call_rtp_status;
        state = flag != 0 ? (state | c.bit) : (state & ~c.bit);
        return cellard_update_call_rtp_status(ctx, state);
    }
    return WLAN_ERR_UNSUPPORTED_COMMAND;
}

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

int call_state_power_mode(cellard_ctx_t* ctx) {
    const call_state_behavior_t* row = call_state_row(ctx->call_rtp_status);
    const wlan_profile_t* profile = get_active_profile(ctx);
    if (profile != nullptr && profile->voicePsp == WLAN_VOICE_PSP_ACTIVE && row->voice_psp_override == 1)
        return kPowerModeActive;
    return row->power_mode;
}

int cellard_set_client_powermode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) {
    if (client == nullptr || client->power_mode == mode) return 0;
    WLAN_DEBUG(kPowerAndCallGroup, LOG_NOTICE, "%s client change request power mode from %s to %s",
               wlan::LogText(client->name).c_str(), ES_PowerModeString(client->power_mode),
               ES_PowerModeString(mode));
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
