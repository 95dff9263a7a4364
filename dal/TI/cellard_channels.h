// Which channels a scan of a given kind takes, from the channel tables and the time each
// channel last answered a scan; and the time stamps themselves.
#pragma once

#include <stdint.h>

#include "cellard_ctx.h"

struct bss_entry_t;

// Whether channel index i of the tables a and b (one band) belongs to a scan of this kind;
// never unless a[i] & b[i] has the allowed bit. Recent: seen after recent_time; stale: not
// seen after stale_time.
bool channel_in_scan_set(cellard_ctx_t* ctx, int kind, int index, const uint8_t* a, const uint8_t* b)
    REQUIRES(ctx->ctx_mutex);

// recent_time = now - 9 s, stale_time = now - 8 s (the loops' clock).
void set_recent_scan_window(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// last_seen24/5 of a scan result's channel = last_scan_time; a channel outside its band's
// table stamps nothing.
void stamp_channel_seen(cellard_ctx_t* ctx, const bss_entry_t* entry) REQUIRES(ctx->ctx_mutex);
