// The command table of the client protocol as data, for the client library, the daemon's
// server and the tools.
#include "wlan_ipc.h"

#define WLAN_IPC_SPEC_ROW(code, name, req, rep) {code, req, rep},
extern "C" const wlan_ipc_command_spec_t wlan_ipc_commands[WLAN_IPC_NUM_COMMANDS] = {
    WLAN_IPC_COMMAND_TABLE(WLAN_IPC_SPEC_ROW)};
#undef WLAN_IPC_SPEC_ROW

extern "C" const wlan_ipc_command_spec_t* wlan_ipc_command_spec(int code) {
    if (code < 0 || code >= WLAN_IPC_NUM_COMMANDS) return nullptr;
    return &wlan_ipc_commands[code];
}
