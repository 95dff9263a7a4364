// The text picture behind command 15 "Show cellard data.": the daemon's profiles, its
// configuration, its state and the driver's statistics, each a section chosen by one bit of
// the request word. No password, pass phrase or WEP key is ever shown.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cellard_ctx.h"
#include "wlan_records.h"

// Section bits of the request word; they may be combined.
constexpr uint32_t SHOW_PROFILE_0 = 0x1;  // 0x2, 0x4, 0x8: profiles 1-3
constexpr uint32_t SHOW_PROFILES = 0xF;
constexpr uint32_t SHOW_CONFIG = 0x10;
constexpr uint32_t SHOW_STATUS = 0x20;
constexpr uint32_t SHOW_STATISTICS = 0x40;
constexpr uint32_t SHOW_ALL = 0x7F;

// The Statistics section gets the driver's counters from the services' statistics (the
// driver's query, CellardDAL_GetStatistics, in the daemon), the Config section's MAC
// address from their station_mac.

// Writes the selected sections to file, always in the order Profile, Config, Status,
// Statistics; a word of 0 writes nothing. Write errors are not checked. Called with the
// context mutex held.
void write_show_dump(FILE* file, cellard_ctx_t* ctx, uint32_t sections) REQUIRES(ctx->ctx_mutex);
