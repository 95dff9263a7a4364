#include "cellard_show.h"

#include <string.h>

#include "cellard_callstate.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_util.h"
#include "cellard_services.h"
#include "read_profile.h"
#include "wlan_dump.h"
#include "wlan_strings.h"

namespace {

constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolTcp = 6;

const char* protocol_text(uint8_t protocol) {
    return protocol == kProtocolUdp ? "UDP" : protocol == kProtocolTcp ? "TCP" : "ERR";
}

// A client's name up to the end of its field, terminated or not.
int name_length(const char (&name)[CELLARD_CLIENT_NAME_SIZE]) { return int(strnlen(name, sizeof(name))); }

void show_profiles(FILE* f, cellard_ctx_t* ctx, uint32_t sections) REQUIRES(ctx->ctx_mutex) {
    fputs(
        "\n\n===================================== Show WLAN Profile =====================================\n",
        f);
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        if ((sections & (SHOW_PROFILE_0 << i)) == 0 || ctx->pending_profile[i].number != i) continue;
        // The dumps are asked never to show a password, pass phrase or WEP key.
        if (ctx->profile_changed[i]) {
            fputs("THE FOLLOWING PROFILE IS WHAT IS CURRENTLY USED!!!\n", f);
            dump_wlan_profile(f, &ctx->current_profile[i], 0);
            fputs("THE FOLLOWING PROFILE IS PENDING!!!\n", f);
        }
        dump_wlan_profile(f, &ctx->pending_profile[i], 0);
    }
}

void show_mac(FILE* f, const char* label, const uint8_t* m) {
    fprintf(f, "%s%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", label, m[0], m[1], m[2], m[3], m[4], m[5]);
}

void show_clients(FILE* f, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    for (const cmd_client_t& c : ctx->cmd_client)
        if (c.in_use)
            fprintf(f, "%.*s Requested power mode is %s\n", name_length(c.name), c.name,
                    ES_PowerModeString(c.power_mode));
    fprintf(f, "cellard request driver power mode %s\n", ES_PowerModeString(ctx->power_mode));
    for (int i = 0; i < CELLARD_NUM_MULTICAST_FILTERS; ++i) {
        char label[32];
        snprintf(label, sizeof(label), "Multicast Filter[%d]:", i);
        show_mac(f, label, ctx->multicast_filter[i]);
    }
    for (const event_client_t& c : ctx->event_client) {
        if (!c.in_use) continue;
        if (c.mask == 0) {
            fprintf(f, "%.*s is NOT subscribed to any events\n", name_length(c.name), c.name);
            continue;
        }
        fprintf(f, "%.*s is subscribed to the following events:\n", name_length(c.name), c.name);
        for (int e = 0; e < WlanEventStrings_COUNT; ++e)
            if (c.mask & (1u << e)) fprintf(f, "\t%s\n", ES_WlanEventStrings(e));
    }
}

void show_bandwidth(FILE* f, const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    fputs("Bandwidth Requests:\n", f);
    fprintf(f,
            "%-2.2s %-8.8s %-8.8s %-9.9s %-8.8s %-8.8s %8.8s %8.8s %-10.10s %-8.8s %-9.9s %-9.9s %-10.10s "
            "%-11.11s\n",
            "No", "Priority", "Rate", "Direction", "Nom-MSDU", "Max-MSDU", "Min-SI", "Max-SI", "inactivity",
            "min-rate", "mean-rate", "peak-rate", "burst size", "delay bound");
    for (int i = 0; i < CELLARD_NUM_BANDWIDTH_SLOTS; ++i) {
        const wlan_bandwidth_params_t& b = ctx->bandwidth_request[i];
        if (b.meanDataRate == 0 || b.nominalMsduSize == 0) continue;
        fprintf(f, "%-2.2d %-8.8s %-8.8s %-9.9s %8d %8d %8d %8d %10d %8d %9d %9d %10d %11d\n", i,
                ES_UserPriorityString(b.userPriority), ES_WlanTrafficTypeString(b.trafficType),
                ES_WlanTrafficDirectionString(b.direction), int(b.nominalMsduSize), int(b.maxMsduSize),
                int(b.minServiceInterval), int(b.maxServiceInterval), int(b.inactivityInterval),
                int(b.minDataRate), int(b.meanDataRate), int(b.peakDataRate), int(b.burstSize),
                int(b.delayBound));
    }
}

void show_classifiers(FILE* f, const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    char source[kIpv4TextSize], destination[kIpv4TextSize];
    fputs("RX Classifier Table\n", f);
    fprintf(f, "%-2.2s %-15.15s %-15.15s %-6.6s %-6.6s %-8.8s %-8.8s %-6.6s\n", "No", "Source IP",
            "Destination IP", "S-Port", "D-Port", "Protocol", "Priority", "Mask");
    // Received traffic runs from the far end (source) to this phone (destination).
    for (int i = 0; i < CELLARD_NUM_CLASSIFIERS; ++i) {
        const rx_classifier_entry_t& c = ctx->rx_classifier[i];
        if (c.our_address == 0) continue;
        fprintf(f, "%2d %-15.15s %-15.15s %6d %6d %-8.8s %-8.8s %#4x\n", i,
                ipv4_address_format(c.their_address, source), ipv4_address_format(c.our_address, destination),
                int(c.their_port), int(c.our_port), protocol_text(c.protocol),
                ES_UserPriorityString(c.user_priority), unsigned(c.flags));
    }
    fputs("TX Classifier Table\n", f);
    fprintf(f, "%-2.2s %-15.15s %-8.8s %-6.6s %-8.8s\n", "No", "Dest Address", "Protocol", "D-Port",
            "Priority");
    for (int i = 0; i < CELLARD_NUM_CLASSIFIERS; ++i) {
        const tx_classifier_entry_t& c = ctx->tx_classifier[i];
        if ((c.flags & TX_CLASSIFIER_VALID) == 0) continue;
        fprintf(f, "%2d %-15.15s %-8.8s %6d %-8.8s\n", i, ipv4_address_format(c.address, destination),
                protocol_text(c.protocol), int(c.port), ES_UserPriorityString(c.user_priority));
    }
}

void show_config(FILE* f, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    fputs(
        "\n\n===================================== Show WLAN Config ======================================\n",
        f);
    uint8_t mac[WLAN_MAC_LEN] = {};
    const auto mac_source = cellard_services(ctx).station_mac;
    if (mac_source != nullptr && mac_source(ctx, mac) == 0)
        show_mac(f, "MAC Address: ", mac);
    else
        fputs("MAC Address: unavailable\n", f);
    char address[kIpv4TextSize];
    fprintf(f, "global_wlan_disable: %u\n", ctx->global_wlan_disable);
    // The letters live in one buffer that the next call overwrites: one line at a time.
    fprintf(f, "call_rtp_status: %s\n", call_state_letters(ctx->call_rtp_status));
    fprintf(f, "prevCallState: %s\n", call_state_letters(ctx->prevCallState));
    fprintf(f, "activeProfileCount: %d\n", ctx->activeProfileCount);
    fprintf(f, "syslogLevel: %d\n", ctx->syslogLevel);
    fprintf(f, "driverSyslogLevel: %d\n", ctx->driverSyslogLevel);
    fprintf(f, "ipV4Address: %s\n", ipv4_address_format(ctx->ipV4Address, address));
    fprintf(f, "uiActive: %d\n", ctx->uiActive);
    fprintf(f, "reg24: %X\n", unsigned(ctx->reg24));
    fprintf(f, "reg5: %X\n", unsigned(ctx->reg5));
    show_clients(f, ctx);
    show_bandwidth(f, ctx);
    show_classifiers(f, ctx);
}

constexpr int kStateConnected = 4;

void show_status(FILE* f, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    fputs(
        "\n\n===================================== Show WLAN Status ======================================\n",
        f);
    if (ctx->global_wlan_disable) {
        fputs("WLAN Disabled\n", f);
        return;
    }
    fprintf(f, "wlan state: %s\n", ES_CellardStateString(ctx->last_state));
    fprintf(f, "%.*s\n", int(strnlen(ctx->scan_status_text, sizeof(ctx->scan_status_text))),
            ctx->scan_status_text);
    fprintf(f, "Number of %s bars %d\n", ES_WlanBarColorString(ctx->last_bar_colour), ctx->last_bars);
    if (ctx->last_state >= 1 && ctx->last_state <= 3)
        fprintf(f, "last connection failure reason:%s\n", ES_ConnectionFailString(ctx->last_fail_reason));
    if (ctx->last_state == kStateConnected) {
        fprintf(f, "using profile: %d\n", ctx->last_profile);
        if (ctx->current_ap != nullptr) DumpAccessPoint(f, ctx->current_ap);
        dump_auth_status(f, &ctx->auth_status);
    }
}

void show_statistics(FILE* f, cellard_ctx_t* ctx) {
    fputs(
        "\n\n=================================== Show WLAN Statistics ====================================\n",
        f);
    wlan_statistics_t stats = {};
    const auto source = cellard_services(ctx).statistics;
    const int err = source != nullptr ? source(ctx, &stats) : -1;
    if (err != 0) {
        // Zeros would pass for counters the driver never gave.
        fprintf(f, "Statistics unavailable: the driver answered %d\n", err);
        return;
    }
    dump_wlan_stats(f, &stats);
}

}  // namespace

void write_show_dump(FILE* file, cellard_ctx_t* ctx, uint32_t sections) REQUIRES(ctx->ctx_mutex) {
    if (sections & SHOW_PROFILES) show_profiles(file, ctx, sections);
    if (sections & SHOW_CONFIG) show_config(file, ctx);
    if (sections & SHOW_STATUS) show_status(file, ctx);
    if (sections & SHOW_STATISTICS) show_statistics(file, ctx);
}
