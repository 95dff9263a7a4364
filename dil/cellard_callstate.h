// Call-state policy: the six call bits the applications set (commands 18-23), the fixed
// behaviour table with one row for each of their 64 combinations, the decision of when a
// new call state is acted upon, and the power-mode rule that combines what the call state
// asks for with what every client asks for.
//
// Everything here runs with the context mutex held, on the command loop or on the thread
// that frees a client.
#pragma once

#include <stdint.h>

#include "cellard_callstate_table.h"
#include "cellard_ctx.h"

struct cmd_client_t;

// Commands 18-23: a non-zero flag sets the command's call bit, 0 clears it; the new state
// goes to cellard_update_call_rtp_status. 0, or 7 for a command that is not one of them.
int set_call_bit(cellard_ctx_t* ctx, int command, int32_t flag) REQUIRES(ctx->ctx_mutex);

// Stores the new call state and, when the table says so, acts on it: radio measurements,
// pending profiles after a call, the call state's power mode and the driver's call-state
// settings. Returns 0.
int cellard_update_call_rtp_status(cellard_ctx_t* ctx, uint32_t state) REQUIRES(ctx->ctx_mutex);

// The power mode the current call state asks for.
int call_state_power_mode(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Sets one client's requested mode and puts the highest mode of all clients in use in
// force, telling the driver when it changes. Returns 0 or the driver's result.
int cellard_set_client_powermode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) REQUIRES(ctx->ctx_mutex);

// The seven letters X T R V I O C of a call state, upper case where they apply (X: the
// state's row is acted upon). One static buffer, overwritten by the next call.
const char* call_state_letters(uint32_t state);
