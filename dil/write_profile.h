// The profile file /etc/wlancfg: its reader (and, later, its writer and the scrambling
// of the secret fields).
#pragma once

struct cellard_ctx_t;

// Reads the profile file (config_file_path) into the pending profiles. 0 when it was
// read; -1 when it was not, and the factory profiles stay. Called with the context
// mutex held.
int read_wlan_configuration(cellard_ctx_t* ctx);
