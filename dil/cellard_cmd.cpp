#include "cellard_cmd.h"

#include "cellard_ctx.h"
#include "wlan_ipc.h"
#include "wlan_strings.h"

namespace {

// The power mode in force: the highest mode any client in use asks for.
int highest_client_power_mode(const cellard_ctx_t* ctx) {
    int mode = 0;
    for (const cmd_client_t& c : ctx->cmd_client)
        if (c.in_use && c.power_mode > mode) mode = c.power_mode;
    return mode;
}

}  // namespace

// Called with the context mutex held. Handing the mode in force to the driver together
// with the call-state policy is still to come.
int set_client_power_mode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) {
    if (!RC_PowerModeString(mode)) return WLAN_ERR_INVALID_POWER_MODE;
    client->power_mode = mode;
    ctx->power_mode = highest_client_power_mode(ctx);
    return 0;
}
