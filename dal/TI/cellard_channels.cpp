#include "cellard_channels.h"

#include <time.h>

#include "cellard_bssid.h"
#include "cellard_ctx.h"
#include "cellard_domain.h"
#include "fd_server.h"

namespace {

constexpr time_t kRecentSeconds = 9;
constexpr time_t kStaleSeconds = 8;

// --- Channel kinds ---------------------------------------------------------------------------

enum class seen_test { none, recent, stale, recent_or_no_radar };
enum class radar_test { any, radar, no_radar };

struct scan_kind {
    int kind;
    bool five_ghz;  // which time stamps: last_seen5 or last_seen24
    radar_test radar;
    seen_test seen;
};

// The kinds channel_in_scan_set answers; any other kind selects nothing.
constexpr scan_kind kKinds[] = {
    {48, false, radar_test::any, seen_test::none},
    {49, false, radar_test::any, seen_test::none},
    {51, false, radar_test::any, seen_test::none},
    {61, false, radar_test::any, seen_test::none},
    {63, false, radar_test::any, seen_test::none},
    {52, false, radar_test::any, seen_test::recent},
    {53, false, radar_test::any, seen_test::recent},
    {54, true, radar_test::any, seen_test::recent},
    {55, true, radar_test::any, seen_test::recent},
    {56, false, radar_test::any, seen_test::stale},
    {57, false, radar_test::any, seen_test::stale},
    {59, true, radar_test::any, seen_test::stale},
    {19, true, radar_test::radar, seen_test::none},
    {27, true, radar_test::radar, seen_test::stale},
    {42, true, radar_test::no_radar, seen_test::stale},
    {43, true, radar_test::no_radar, seen_test::stale},
    {50, true, radar_test::any, seen_test::recent_or_no_radar},
    {22, true, radar_test::radar, seen_test::recent},
    {23, true, radar_test::radar, seen_test::recent},
    {34, false, radar_test::no_radar, seen_test::none},
    {35, false, radar_test::no_radar, seen_test::none},
    {38, true, radar_test::no_radar, seen_test::recent},
    {39, true, radar_test::no_radar, seen_test::recent},
};

const scan_kind* find_kind(int kind) {
    for (const scan_kind& k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

bool later(const timespec& a, const timespec& b) { return compare_timespec(&a, &b) > 0; }

// The stamp of a channel index in the band's table, or none outside it.
template <typename Ctx>
auto seen_stamp(Ctx* ctx, bool five_ghz, int index) -> decltype(&ctx->last_seen5[0]) {
    if (index < 0) return nullptr;
    if (five_ghz) return index < CELLARD_CHANNELS_5 ? &ctx->last_seen5[index] : nullptr;
    return index < CELLARD_CHANNELS_24 ? &ctx->last_seen24[index] : nullptr;
}

}  // namespace

bool channel_in_scan_set(cellard_ctx_t* ctx, int kind, int index, const uint8_t* a, const uint8_t* b) {
    const uint8_t e = a[index] & b[index];
    if ((e & CHANNEL_ALLOWED) == 0) return false;
    const scan_kind* k = find_kind(kind);
    if (k == nullptr) return false;
    const bool no_radar = (e & CHANNEL_NO_DFS) != 0;
    if (k->radar == radar_test::radar && no_radar) return false;
    if (k->radar == radar_test::no_radar && !no_radar) return false;
    const timespec* stamp = seen_stamp(ctx, k->five_ghz, index);
    const bool recent = stamp != nullptr && later(*stamp, ctx->recent_time);
    const bool stale = stamp == nullptr || !later(*stamp, ctx->stale_time);
    switch (k->seen) {
        case seen_test::none:
            return true;
        case seen_test::recent:
            return recent;
        case seen_test::stale:
            return stale;
        case seen_test::recent_or_no_radar:
            return no_radar || recent;
    }
    return false;
}

void set_recent_scan_window(cellard_ctx_t* ctx) {
    timespec now;
    fd_server_get_time(&now);
    ctx->recent_time = now;
    ctx->recent_time.tv_sec -= kRecentSeconds;
    ctx->stale_time = now;
    ctx->stale_time.tv_sec -= kStaleSeconds;
}

void stamp_channel_seen(cellard_ctx_t* ctx, const bss_entry_t* entry) {
    const int channel = CellardDAL_BSSID_Channel(entry);
    timespec* stamp = seen_stamp(ctx, CellardDAL_BSSID_Is5GHz(entry) != 0, channel - 1);
    if (stamp != nullptr) *stamp = ctx->last_scan_time;
}
