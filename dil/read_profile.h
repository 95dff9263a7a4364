// The reader of the profile file /etc/wlancfg and the scrambling of its secret fields.
//
// The reader is a small tolerant parser: a table of tag names, each with a handler for its
// value or its children, and a rule that skips elements it does not know. Secret fields
// (WEP key material, pass phrase, password) are stored as hexadecimal text of a scrambled
// form of their bytes; the scrambling is keyed by the station's MAC address and a seed per
// field, so a file can be read back only on the handset that wrote it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_ctx.h"
#include "wlan_records.h"

// --- The station's MAC address ----------------------------------------------------------

// The scrambling (and the "Show" dump) gets the station's MAC address from the services'
// station_mac (the driver's query, CellardDAL_GetMacAddress, in the daemon): 0 with the
// six bytes filled, anything else when the address cannot be read.

// --- Scrambling -------------------------------------------------------------------------

// The seed of each secret field: the profile number (and for WEP key material the key's
// index) with fixed multipliers, plus a fixed constant per field. Part of the file format.
uint32_t password_seed(int profile_number);
uint32_t pass_phrase_seed(int profile_number);
uint32_t wep_key_seed(int profile_number, int key_index);

// Scrambles / unscrambles n bytes in place under the station's MAC address (from
// the services' station_mac) and the field's seed. 0 on success (also for n = 0, which needs no
// address); -1 when the address cannot be read, and the bytes are unchanged.
int scramble(cellard_ctx_t* ctx, uint8_t* bytes, size_t n, uint32_t seed) REQUIRES(ctx->ctx_mutex);
int unscramble(cellard_ctx_t* ctx, uint8_t* bytes, size_t n, uint32_t seed) REQUIRES(ctx->ctx_mutex);

// The same with the address given.
void scramble_with_mac(const uint8_t mac[WLAN_MAC_LEN], uint8_t* bytes, size_t n, uint32_t seed);
void unscramble_with_mac(const uint8_t mac[WLAN_MAC_LEN], uint8_t* bytes, size_t n, uint32_t seed);

// --- Reading ----------------------------------------------------------------------------

// Reads the profile file (config_file_path(ctx)) into the pending profiles. 0 when it was
// read; -1 when it could not be opened or loaded, and the profiles stay as they were.
// Parser diagnostics go to standard output.
int read_wlan_configuration(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Parses size bytes of file contents (the text ends at the first NUL, if any) into the
// pending profiles, as read_wlan_configuration does with the file. Every profile element
// with a valid number is read on top of that slot as it was before the call and then
// stored: the slot is marked changed and configured, and the scan loop is asked to
// re-evaluate.
void parse_wlan_configuration(cellard_ctx_t* ctx, const char* text, size_t size) REQUIRES(ctx->ctx_mutex);
