// The "Show" dump: the text of each section against golden files, the order of the
// sections, and that no secret of any profile ever reaches it.
#include "cellard_show.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "profile_fixtures.h"

namespace {

using namespace profile_test;

const char* const kSecrets[] = {"SECRET-PW", "SECRET-PHRASE", "SECRETWEP", "5345435245"};

int test_statistics(cellard_ctx_t*, wlan_statistics_t* stats) {
    auto* words = reinterpret_cast<int32_t*>(stats);
    for (size_t i = 0; i < sizeof(*stats) / sizeof(int32_t); ++i) words[i] = int32_t(i + 1);
    return 0;
}

int failing_statistics(cellard_ctx_t*, wlan_statistics_t*) { return -22; }

struct StatisticsSource {
    statistics_source_t saved = g_statistics_source;
    explicit StatisticsSource(statistics_source_t s) { g_statistics_source = s; }
    ~StatisticsSource() { g_statistics_source = saved; }
};

// A daemon in the middle of its life: profiles with secrets, clients, requests, classifiers,
// and a connection.
void fill(cellard_ctx_t* ctx) {
    wlan_profile_t& p0 = ctx->pending_profile[0];
    p0 = sample_profile(WLAN_SECURITY_QUIB, 0);
    set_text(p0.Password, "SECRET-PW-0");
    wlan_profile_t& p1 = ctx->pending_profile[1];
    p1 = sample_profile(WLAN_SECURITY_AKM, 1);
    set_text(p1.passPhrase, "SECRET-PHRASE-1");
    set_text(p1.Password, "SECRET-PW-1");
    ctx->current_profile[1] = sample_profile(WLAN_SECURITY_SHARED_KEY, 1);
    set_text(ctx->current_profile[1].WEPKey[0].WEPKeyMaterial, "SECRETWEP");
    ctx->profile_changed[1] = 1;
    ctx->pending_profile[2].number = 3;  // a slot whose record carries another number
    wlan_profile_t& p3 = ctx->pending_profile[3];
    p3 = sample_profile(WLAN_SECURITY_PEAP, 3);
    set_text(p3.Password, "SECRET-PW-3");
    set_text(p3.WEPKey[1].WEPKeyMaterial, "SECRETWEP");

    ctx->global_wlan_disable = 0;
    ctx->call_rtp_status = 0x1;
    ctx->prevCallState = 0x3;
    ctx->activeProfileCount = 2;
    ctx->ipV4Address = htonl(0xC0A80114);  // 192.168.1.20
    ctx->uiActive = 1;
    ctx->reg5 = 0x1A;
    cmd_client_t& app = ctx->cmd_client[4];
    app.in_use = 1;
    set_text(app.name, "voice-app");
    app.power_mode = 6;
    ctx->cmd_client[5].power_mode = 3;  // a free slot
    ctx->power_mode = 6;
    const uint8_t group[WLAN_MAC_LEN] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    memcpy(ctx->multicast_filter[0], group, WLAN_MAC_LEN);
    event_client_t& ui = ctx->event_client[0];
    ui.in_use = 1;
    set_text(ui.name, "ui");
    ui.mask = 0x45;
    event_client_t& logger = ctx->event_client[3];
    logger.in_use = 1;
    set_text(logger.name, "logger");

    wlan_bandwidth_params_t& b = ctx->bandwidth_request[3];
    b.userPriority = 6;
    b.trafficType = 0;
    b.direction = 3;
    b.nominalMsduSize = b.maxMsduSize = 200;
    b.minServiceInterval = b.maxServiceInterval = 20000;
    b.minDataRate = b.meanDataRate = b.peakDataRate = 80000;
    b.delayBound = 150000;
    ctx->bandwidth_request[5].nominalMsduSize = 100;  // no mean rate: not shown
    wlan_bandwidth_params_t& odd = ctx->bandwidth_request[17];
    odd = b;
    odd.userPriority = 9;
    odd.direction = 7;

    rx_classifier_entry_t& rx = ctx->rx_classifier[2];
    rx.their_address = htonl(0x0A000005);
    rx.our_address = htonl(0xC0A80114);
    rx.their_port = 5004;
    rx.our_port = 16384;
    rx.protocol = 17;
    rx.flags = 0x1F;
    rx.user_priority = 6;
    ctx->rx_classifier[4].their_address = htonl(0x0A000006);  // no destination: not shown
    rx_classifier_entry_t& rx7 = ctx->rx_classifier[17];
    rx7 = rx;
    rx7.protocol = 1;
    rx7.flags = 0;
    rx7.user_priority = 8;
    tx_classifier_entry_t& tx = ctx->tx_classifier[1];
    tx.address = htonl(0x0A000005);
    tx.port = 5060;
    tx.protocol = 6;
    tx.user_priority = 4;
    tx.flags = TX_CLASSIFIER_VALID;
    ctx->tx_classifier[3].address = htonl(0x0A000007);  // not accepted by the driver

    ctx->last_state = 4;
    set_text(ctx->scan_status_text, "Waiting for scan complete");
    ctx->last_bars = 4;
    ctx->last_bar_colour = 1;
    ctx->last_profile = 0;
    ctx->last_fail_reason = 2;
    wlan_ap_info_t& ap = *ctx->current_ap;
    ap.frequency = 5180000;
    ap.channel = 36;
    ap.rssi = -55;
    const uint8_t bssid[WLAN_MAC_LEN] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    memcpy(ap.bssid, bssid, WLAN_MAC_LEN);
    set_text(ap.apName, "lobby-ap");
    ctx->auth_status = {WLAN_SECURITY_QUIB, WLAN_ENC_TKIP, 1, WLAN_AUTH_WPA, WLAN_EAP_QUIB, 1, 1, 3};
}

std::string show(cellard_ctx_t* ctx, uint32_t sections) {
    MemFile f;
    write_show_dump(f.get(), ctx, sections);
    return f.text();
}

TEST(ShowDump, SectionsMatchTheirGoldens) {
    MacSource mac;
    StatisticsSource stats(&test_statistics);
    struct Case {
        const char* what;
        uint32_t sections;
        std::function<void(cellard_ctx_t*)> change;
        const char* golden;  // null: the text is empty
    };
    const Case cases[] = {
        {"nothing asked", 0, [](cellard_ctx_t*) {}, nullptr},
        {"profiles 0-2: current and pending of a changed one, nothing for a wrong number", 0x7,
         [](cellard_ctx_t*) {}, "show_profiles.txt"},
        {"profile 2 alone still gives the heading", 0x4, [](cellard_ctx_t*) {}, "show_profile_heading.txt"},
        {"config", SHOW_CONFIG, [](cellard_ctx_t*) {}, "show_config.txt"},
        {"config without a MAC address", SHOW_CONFIG, [](cellard_ctx_t*) { g_mac_source = &no_mac; },
         "show_config_no_mac.txt"},
        {"status, connected", SHOW_STATUS, [](cellard_ctx_t*) {}, "show_status_connected.txt"},
        {"status, scanning to reconnect", SHOW_STATUS, [](cellard_ctx_t* c) { c->last_state = 3; },
         "show_status_reconnecting.txt"},
        {"status, no profile and an unknown state", SHOW_STATUS,
         [](cellard_ctx_t* c) {
             c->last_state = 9;
             c->last_bar_colour = -1;
         },
         "show_status_unknown.txt"},
        {"status, WLAN disabled", SHOW_STATUS, [](cellard_ctx_t* c) { c->global_wlan_disable = 1; },
         "show_status_disabled.txt"},
        {"statistics", SHOW_STATISTICS, [](cellard_ctx_t*) {}, "show_statistics.txt"},
        {"statistics the driver cannot give", SHOW_STATISTICS,
         [](cellard_ctx_t*) { g_statistics_source = &failing_statistics; },
         "show_statistics_unavailable.txt"},
        {"everything", SHOW_ALL, [](cellard_ctx_t*) {}, "show_all.txt"},
    };
    for (const Case& c : cases) {
        MacSource restore_mac(g_mac_source);
        StatisticsSource restore_stats(g_statistics_source);
        Ctx ctx;
        fill(ctx.get());
        c.change(ctx.get());
        const std::string text = show(ctx.get(), c.sections);
        if (c.golden == nullptr)
            EXPECT_EQ(text, "") << c.what;
        else
            expect_golden(c.golden, text);
        for (const char* secret : kSecrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << c.what << ": " << secret;
    }
}

TEST(ShowDump, SectionsComeInTheirFixedOrder) {
    MacSource mac;
    StatisticsSource stats(&test_statistics);
    Ctx ctx;
    fill(ctx.get());
    const std::string profiles = show(ctx.get(), 0x1), config = show(ctx.get(), SHOW_CONFIG),
                      status = show(ctx.get(), SHOW_STATUS), statistics = show(ctx.get(), SHOW_STATISTICS);
    EXPECT_EQ(show(ctx.get(), SHOW_STATUS | SHOW_CONFIG), config + status);
    EXPECT_EQ(show(ctx.get(), SHOW_STATISTICS | 0x1), profiles + statistics);
    EXPECT_EQ(show(ctx.get(), SHOW_STATISTICS | SHOW_STATUS | SHOW_CONFIG | 0x1),
              profiles + config + status + statistics);
}

}  // namespace
