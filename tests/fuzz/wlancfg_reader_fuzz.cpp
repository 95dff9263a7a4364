// Arbitrary profile files: the reader never reads past its input, never writes past a field,
// leaves every text field terminated, and stores a profile only in the slot it names.
#include <stdlib.h>
#include <string.h>

#include <cstdint>

#include "cellard_ctx.h"
#include "cellard_services.h"
#include "read_profile.h"
#include "wlan_records.h"

namespace {

int fixed_mac(cellard_ctx_t*, uint8_t mac[WLAN_MAC_LEN]) {
    static const uint8_t kMac[WLAN_MAC_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(mac, kMac, WLAN_MAC_LEN);
    return 0;
}

template <size_t N>
bool terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

cellard_ctx_t* context() {
    static cellard_ctx_t* ctx = [] {
        auto* c = static_cast<cellard_ctx_t*>(calloc(1, sizeof(cellard_ctx_t)));
        static cellard_services_t services = *cellard_default_services();
        services.station_mac = &fixed_mac;
        init_cellard_ctx(c);
        c->services = &services;
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cellard_ctx_t* ctx = context();
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        wlanAPI_default_profile(&ctx->pending_profile[i], i);
        ctx->profile_changed[i] = ctx->profile_configured[i] = 0;
    }
    ctx->wakeup_reason = WAKEUP_NONE;
    parse_wlan_configuration(ctx, reinterpret_cast<const char*>(data), size);
    bool any = false;
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        const wlan_profile_t& p = ctx->pending_profile[i];
        if (p.number != i) abort();
        if (!terminated(p.ssid) || !terminated(p.UserName) || !terminated(p.Password) ||
            !terminated(p.passPhrase) || !terminated(p.userCertFile) || !terminated(p.privateKeys))
            abort();
        if (p.wepKeyIndex < 0 || p.wepKeyIndex >= WLAN_NUM_WEP_KEYS) abort();
        for (uint8_t e : p.reg_domain24)
            if (e != 0 && (e & 0xC0) != 0xC0) abort();
        if (ctx->profile_changed[i] != ctx->profile_configured[i]) abort();
        any = any || ctx->profile_configured[i];
    }
    if (ctx->wakeup_reason != (any ? WAKEUP_REEVALUATE : WAKEUP_NONE)) abort();
    return 0;
}
