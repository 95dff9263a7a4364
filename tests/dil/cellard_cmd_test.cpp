#include "cellard_cmd.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_callstate.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cmd_test_util.h"
#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

using cmdtest::Ctx;
using cmdtest::LogCapture;

int g_writes = 0;
int count_write(cellard_ctx_t*) {
    ++g_writes;
    return 0;
}

// A changed copy of the factory profile n.
wlan_profile_t profile(int n, bool enabled, const char* ssid) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, n >= 0 && n < 4 ? n : 0);
    p.number = n;
    p.enabled = enabled ? 1 : 0;
    memset(p.ssid, 0, sizeof(p.ssid));
    snprintf(p.ssid, sizeof(p.ssid), "%s", ssid);
    return p;
}

// ---- profiles ------------------------------------------------------------------------

TEST(CmdProfile, ChangedProfileIsPendingWrittenAndAppliedOnlyWhenItMatters) {
    struct Case {
        const char* what;
        int last_profile;  // -1: no profile selected
        uint32_t call;     // call_rtp_status
        int number;
        bool enabled;
        bool same_as_pending;
        int result;
        bool stored;  // pending copy, changed and configured flags, file rewritten
        bool reevaluate;
        const char* line;
    };
    const Case cases[] = {
        {"unchanged", -1, 0, 1, true, true, 0, false, false, "profile 1 is unchanged"},
        {"number 4", -1, 0, 4, true, false, 10, false, false, "profile 4 is invalid"},
        {"number -1", -1, 0, -1, true, false, 10, false, false, "profile -1 is invalid"},
        {"none selected", -1, 0, 2, true, false, 0, true, true, "Notifying scanning thread of new profile 2"},
        {"behind the one in use", 1, 0, 2, true, false, 0, true, false,
         "No action: 2 is less priority then 1"},
        {"ahead of the one in use", 1, 0, 0, true, false, 0, true, true, "Notifying scanning thread"},
        {"the one in use", 1, 0, 1, true, false, 0, true, true, "Notifying scanning thread"},
        {"the one in use disabled", 1, 0, 1, false, false, 0, true, true, "Notifying scanning thread"},
        {"another disabled", 1, 0, 3, false, false, 0, true, false,
         "No action: profile 3 disabled, current profile 1"},
        {"during a call", 1, CALL_STATE_C | CALL_STATE_O, 0, true, false, 0, true, false,
         "No action: profile 0 update deferred while call_rtp_state XtrviOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctx ctx;
        LogCapture log;
        g_writes = 0;
        ctx.services.profile_writer = &count_write;
        ctx->last_profile = c.last_profile;
        ctx->call_rtp_status = c.call;
        wlan_profile_t p = profile(c.number, c.enabled, "voice-net");
        if (c.same_as_pending) memcpy(&ctx->pending_profile[c.number], &p, sizeof(p));
        EXPECT_EQ(cellardCmd_profile_changed(ctx.get(), &p), c.result);
        if (c.number >= 0 && c.number < 4) {
            EXPECT_EQ(memcmp(&ctx->pending_profile[c.number], &p, sizeof(p)) == 0,
                      c.stored || c.same_as_pending);
            EXPECT_EQ(ctx->profile_changed[c.number], c.stored ? 1 : 0);
            EXPECT_EQ(ctx->profile_configured[c.number], c.stored ? 1 : 0);
        }
        EXPECT_EQ(g_writes, c.stored ? 1 : 0);
        EXPECT_EQ(ctx->wakeup_reason, c.reevaluate ? WAKEUP_REEVALUATE : WAKEUP_NONE);
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

TEST(CmdProfile, DeferredProfileIsAppliedWhenTheCallEnds) {
    struct Case {
        const char* what;
        int changed;  // pending profile that changed during the call, -1: none
        bool enabled;
        int last_profile;
        int bit_command;  // the call bit set and cleared around the change
        int reason;       // wakeup_reason once the call is down
    };
    const Case cases[] = {
        {"ahead of the one in use", 0, true, 1, 18, WAKEUP_REEVALUATE},
        {"behind the one in use", 3, true, 1, 18, WAKEUP_NONE},
        {"nothing pending", -1, true, 1, 18, WAKEUP_NONE},
        // O alone is never acted upon, but it defers the profile all the same.
        {"bits the table passes through", 0, true, 1, 21, WAKEUP_REEVALUATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctx ctx;
        ctx.services.profile_writer = &count_write;
        ctx->last_profile = c.last_profile;
        ctx->connState = CONN_CONNECTED;
        ASSERT_EQ(set_call_bit(ctx.get(), c.bit_command, 1), 0);
        if (c.changed >= 0) {
            wlan_profile_t p = profile(c.changed, c.enabled, "later");
            ASSERT_EQ(cellardCmd_profile_changed(ctx.get(), &p), 0);
            EXPECT_EQ(ctx->wakeup_reason, WAKEUP_NONE);
        }
        ASSERT_EQ(set_call_bit(ctx.get(), c.bit_command, 0), 0);
        EXPECT_EQ(ctx->wakeup_reason, c.reason);
    }
}

TEST(CmdProfile, StringsOfAReceivedProfileEndInsideTheirFields) {
    Ctx ctx;
    ctx.services.profile_writer = &count_write;
    wlan_profile_t p = profile(2, true, "");
    memset(p.ssid, 'S', sizeof(p.ssid));
    memset(p.UserName, 'U', sizeof(p.UserName));
    memset(p.Password, 'P', sizeof(p.Password));
    memset(p.passPhrase, 'K', sizeof(p.passPhrase));
    memset(p.userCertFile, 'C', sizeof(p.userCertFile));
    memset(p.privateKeys, 'F', sizeof(p.privateKeys));
    ASSERT_EQ(cellardCmd_profile_changed(ctx.get(), &p), 0);
    const wlan_profile_t& s = ctx->pending_profile[2];
    EXPECT_EQ(strlen(s.ssid), sizeof(s.ssid) - 1);
    EXPECT_EQ(strlen(s.UserName), sizeof(s.UserName) - 1);
    EXPECT_EQ(strlen(s.Password), sizeof(s.Password) - 1);
    EXPECT_EQ(strlen(s.passPhrase), sizeof(s.passPhrase) - 1);
    EXPECT_EQ(strlen(s.userCertFile), sizeof(s.userCertFile) - 1);
    EXPECT_EQ(strlen(s.privateKeys), sizeof(s.privateKeys) - 1);
}

TEST(CmdProfile, GetProfileAndGlobalSwitch) {
    Ctx ctx;
    ctx->pending_profile[2].enabled = 1;
    struct Case {
        int number, result;
    };
    for (const Case c : {Case{2, 0}, Case{4, 10}, Case{-1, 10}}) {
        SCOPED_TRACE(c.number);
        wlan_profile_t area;
        memset(&area, 0x5A, sizeof(area));
        EXPECT_EQ(get_profile_copy(ctx.get(), c.number, &area), c.result);
        wlan_profile_t zero;
        memset(&zero, 0, sizeof(zero));
        const wlan_profile_t& want = c.result == 0 ? ctx->pending_profile[c.number] : zero;
        EXPECT_EQ(memcmp(&area, &want, sizeof(area)), 0);
    }

    // The switch starts at 1: the same value does nothing, a new one has every profile
    // copied again.
    EXPECT_EQ(set_global_wlan_disable(ctx.get(), 1), 0);
    EXPECT_EQ(ctx->wakeup_reason, WAKEUP_NONE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->profile_changed[i], 0);
    EXPECT_EQ(set_global_wlan_disable(ctx.get(), 0), 0);
    EXPECT_EQ(ctx->global_wlan_disable, 0u);
    EXPECT_EQ(ctx->wakeup_reason, WAKEUP_REEVALUATE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->profile_changed[i], 1);
}

// ---- settings and requests -----------------------------------------------------------

TEST(CmdSettings, SyslogLevelIsClampedBeforeItBecomesAMask) {
    struct Case {
        int level, stored;
        int logged_up_to;
    };
    for (const Case c : {Case{-5, 0, LOG_EMERG}, Case{3, 3, LOG_ERR}, Case{7, 7, LOG_DEBUG},
                         Case{99, 7, LOG_DEBUG}, Case{31, 7, LOG_DEBUG}}) {
        SCOPED_TRACE(c.level);
        Ctx ctx;
        EXPECT_EQ(set_syslog_levels(ctx.get(), c.level, 2), 0);
        EXPECT_EQ(ctx->syslogLevel, c.stored);
        EXPECT_EQ(ctx->driverSyslogLevel, 2);
        EXPECT_EQ(setlogmask(0), LOG_UPTO(c.logged_up_to));
    }
    setlogmask(LOG_UPTO(LOG_DEBUG));
}

TEST(CmdSettings, RequestsAndSimpleSettings) {
    Ctx ctx;
    EXPECT_EQ(start_site_survey_request(ctx.get()), 0);
    EXPECT_EQ(ctx->wakeup_reason, WAKEUP_START_SITE_SURVEY);
    EXPECT_EQ(stop_site_survey_request(ctx.get()), 0);
    EXPECT_EQ(ctx->wakeup_reason, WAKEUP_STOP_SITE_SURVEY);

    EXPECT_EQ(set_regulatory_domain(ctx.get(), 0x10, 0x20), 0);
    EXPECT_EQ(ctx->reg24, 0x10);
    EXPECT_EQ(ctx->reg5, 0x20);

    // An active user interface restarts the sweep, unless connected.
    ctx->sweep_index = 5;
    ctx->connState = CONN_CONNECTED;
    EXPECT_EQ(set_ui_active(ctx.get(), 1), 0);
    EXPECT_EQ(ctx->sweep_index, 5u);
    ctx->connState = CONN_IDLE;
    EXPECT_EQ(set_ui_active(ctx.get(), 0), 0);
    EXPECT_EQ(ctx->sweep_index, 5u);
    EXPECT_EQ(set_ui_active(ctx.get(), 1), 0);
    EXPECT_EQ(ctx->uiActive, 1);
    EXPECT_EQ(ctx->sweep_index, 0u);
    EXPECT_EQ(ctx->short_sweep, 1);

    // Without a driver nothing is taken: the address is kept, the roam refused.
    EXPECT_EQ(set_ipv4_address(ctx.get(), inet_addr("10.1.2.3")), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(ctx->ipV4Address, inet_addr("10.1.2.3"));
    for (int state : {CONN_IDLE, CONN_CONNECTING, CONN_CONNECTED}) {
        ctx->connState = state;
        EXPECT_EQ(force_roam_request(ctx.get(), 1), WLAN_ERR_NOT_ASSOCIATED) << state;
    }
}

// ---- bandwidth -----------------------------------------------------------------------

wlan_bandwidth_params_t request(int up, int direction, uint32_t mean, uint16_t nominal, uint16_t max,
                                int fixed) {
    wlan_bandwidth_params_t b;
    memset(&b, 0, sizeof(b));
    b.userPriority = up;
    b.trafficType = WLAN_TRAFFIC_FIXED;
    b.direction = direction;
    b.nominalMsduFixed = uint8_t(fixed);
    b.nominalMsduSize = nominal;
    b.maxMsduSize = max;
    b.minServiceInterval = 20000;
    b.maxServiceInterval = 20000;
    b.inactivityInterval = 3000;
    b.minDataRate = b.meanDataRate = b.peakDataRate = mean;
    b.burstSize = 100;
    b.delayBound = 1000;
    return b;
}

TEST(CmdBandwidth, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        int conn_state, oor;
        int slot, up;
        int result;
    };
    const Case cases[] = {
        {"idle", CONN_IDLE, 0, 0, 6, 10},
        {"connecting", CONN_CONNECTING, 0, 0, 6, 10},
        {"slot 18", CONN_CONNECTED, 0, 18, 6, 10},
        {"slot -1", CONN_CONNECTED, 0, -1, 6, 10},
        {"priority 8", CONN_CONNECTED, 0, 0, 8, 16},
        {"priority -1", CONN_IDLE, 1, 0, -1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctx ctx;
        ctx->connState = c.conn_state;
        ctx->oor_active = c.oor;
        const wlan_bandwidth_params_t before = ctx->aggregate_bandwidth[4];
        wlan_bandwidth_params_t b = request(c.up, WLAN_DIR_UPLINK, 80000, 200, 200, 1);
        EXPECT_EQ(set_call_bandwidth(ctx.get(), c.slot, &b), c.result);
        for (const wlan_bandwidth_params_t& r : ctx->bandwidth_request) EXPECT_EQ(r.meanDataRate, 0u);
        EXPECT_EQ(memcmp(&ctx->aggregate_bandwidth[4], &before, sizeof(before)), 0);
    }
}

TEST(CmdBandwidth, RequestsOfOnePriorityAggregate) {
    struct Case {
        const char* what;
        std::vector<wlan_bandwidth_params_t> requests;  // slots 0, 1, ...
        int up;
        int direction, aggregation, fixed;
        uint16_t nominal, max;
        uint32_t mean, burst;
    };
    const Case cases[] = {
        {"uplink and downlink",
         {request(6, WLAN_DIR_UPLINK, 80000, 200, 200, 1), request(6, WLAN_DIR_DOWNLINK, 80000, 200, 200, 1)},
         6,
         WLAN_DIR_BIDIR,
         1,
         1,
         200,
         200,
         160000,
         200},
        {"one request keeps its own flags",
         {request(6, WLAN_DIR_UPLINK, 64000, 160, 160, 1)},
         6,
         WLAN_DIR_UPLINK,
         0,
         1,
         160,
         160,
         64000,
         100},
        {"different sizes are not fixed: smallest nominal, largest maximum",
         {request(6, WLAN_DIR_UPLINK, 80000, 200, 200, 1), request(6, WLAN_DIR_UPLINK, 40000, 120, 300, 1)},
         6,
         WLAN_DIR_UPLINK,
         1,
         0,
         120,
         300,
         120000,
         200},
        {"other priorities, no rate or no size are left out",
         {request(5, WLAN_DIR_UPLINK, 80000, 200, 200, 1), request(6, WLAN_DIR_DOWNLINK, 0, 200, 200, 1),
          request(6, WLAN_DIR_UPLINK, 80000, 0, 200, 1), request(6, WLAN_DIR_DOWNLINK, 8000, 100, 100, 0)},
         6,
         WLAN_DIR_DOWNLINK,
         0,
         0,
         100,
         100,
         8000,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctx ctx;
        ctx->connState = CONN_CONNECTED;
        int slot = 0;
        for (const wlan_bandwidth_params_t& r : c.requests) {
            wlan_bandwidth_params_t b = r;
            // Without a driver the TSPEC is not taken; the request and aggregate still are.
            EXPECT_NE(set_call_bandwidth(ctx.get(), slot, &b), 10);
            EXPECT_EQ(memcmp(&ctx->bandwidth_request[slot], &r, sizeof(r)), 0);
            ++slot;
        }
        aggregate_bandwidth_for_up(ctx.get(), c.up);
        const wlan_bandwidth_params_t& a = ctx->aggregate_bandwidth[c.up];
        EXPECT_EQ(a.userPriority, c.up);
        EXPECT_EQ(a.direction, c.direction);
        EXPECT_EQ(a.aggregation, c.aggregation);
        EXPECT_EQ(a.nominalMsduFixed, c.fixed);
        EXPECT_EQ(a.nominalMsduSize, c.nominal);
        EXPECT_EQ(a.maxMsduSize, c.max);
        EXPECT_EQ(a.meanDataRate, c.mean);
        EXPECT_EQ(a.minDataRate, c.mean);
        EXPECT_EQ(a.peakDataRate, c.mean);
        EXPECT_EQ(a.burstSize, c.burst);
        EXPECT_EQ(a.inactivityInterval, 3000u);
        EXPECT_EQ(a.delayBound, 1000u);
        EXPECT_EQ(a.minServiceInterval, 20000u);
    }
}

// ---- multicast filters and classifiers -----------------------------------------------

TEST(CmdFilters, TwoMulticastPlaces) {
    Ctx ctx;
    const uint8_t a[6] = {0x01, 0x00, 0x5E, 0, 0, 1}, b[6] = {0x01, 0x00, 0x5E, 0, 0, 2},
                  c[6] = {0x01, 0x00, 0x5E, 0, 0, 3};
    struct Step {
        bool add;
        const uint8_t* mac;
        int result;
    };
    const Step steps[] = {{true, a, 0},  {true, b, 0},  {true, c, 5}, {false, c, 6},
                          {false, a, 0}, {false, a, 6}, {true, c, 0}};
    for (const Step& s : steps)
        EXPECT_EQ(s.add ? add_multicast_filter(ctx.get(), s.mac) : remove_multicast_filter(ctx.get(), s.mac),
                  s.result);
    EXPECT_EQ(memcmp(ctx->multicast_filter[0], c, 6), 0);
    EXPECT_EQ(memcmp(ctx->multicast_filter[1], b, 6), 0);
}

TEST(CmdClassifiers, IdsAndPrioritiesAreCheckedOnBothEnds) {
    struct Case {
        int id, up;
        int tx_add, tx_remove, rx_add, rx_remove;
    };
    const Case cases[] = {
        {18, 6, 11, 11, 11, 11}, {-1, 6, 11, 11, 11, 11}, {1000000, 6, 11, 11, 11, 11},
        {3, 8, 16, 0, 16, 0},    {3, -1, 16, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "/" << c.up);
        Ctx ctx;
        cellard_ctx_t before;
        memcpy(&before, ctx.get(), sizeof(before));
        EXPECT_EQ(add_tx_classifier(ctx.get(), inet_addr("10.0.0.9"), 5004, 17, c.up, c.id), c.tx_add);
        EXPECT_EQ(remove_tx_classifier(ctx.get(), c.id), c.tx_remove);
        EXPECT_EQ(cellardCmd_add_rx_classifier(ctx.get(), inet_addr("10.0.0.2"), inet_addr("10.0.0.9"), 16384,
                                               5004, 17, c.up, c.id),
                  c.rx_add);
        EXPECT_EQ(cellardCmd_remove_rx_classifier(ctx.get(), c.id), c.rx_remove);
        EXPECT_EQ(memcmp(ctx->tx_classifier, before.tx_classifier, sizeof(before.tx_classifier)), 0);
        EXPECT_EQ(memcmp(ctx->rx_classifier, before.rx_classifier, sizeof(before.rx_classifier)), 0);
    }
}

TEST(CmdClassifiers, TxEntryIsValidOnlyOnceTheDriverTookIt) {
    Ctx ctx;
    // No driver takes it: stored, not valid; removing it needs no driver.
    EXPECT_NE(add_tx_classifier(ctx.get(), inet_addr("10.0.0.9"), 5004, 17, 6, 17), 0);
    const tx_classifier_entry_t& e = ctx->tx_classifier[17];
    EXPECT_EQ(e.address, inet_addr("10.0.0.9"));
    EXPECT_EQ(e.port, 5004);
    EXPECT_EQ(e.protocol, 17);
    EXPECT_EQ(e.user_priority, 6);
    EXPECT_EQ(e.flags & TX_CLASSIFIER_VALID, 0u);
    EXPECT_EQ(remove_tx_classifier(ctx.get(), 17), 0);
    // A valid entry the driver refuses to drop stays, and is not replaced.
    ctx->tx_classifier[17].flags |= TX_CLASSIFIER_VALID;
    EXPECT_NE(remove_tx_classifier(ctx.get(), 17), 0);
    EXPECT_NE(add_tx_classifier(ctx.get(), inet_addr("10.0.0.7"), 6000, 6, 5, 17), 0);
    EXPECT_EQ(e.address, inet_addr("10.0.0.9"));
    EXPECT_EQ(e.flags & TX_CLASSIFIER_VALID, TX_CLASSIFIER_VALID);
}

TEST(CmdClassifiers, RxPresenceBitsAccumulateUntilRemoved) {
    struct Step {
        const char* our;
        const char* their;
        uint16_t our_port, their_port;
        uint8_t protocol;
        uint8_t flags;  // afterwards
    };
    const Step steps[] = {
        {"0.0.0.0", "0.0.0.0", 0, 5004, 0, RX_CLASSIFIER_VALID | RX_CLASSIFIER_THEIR_PORT},
        {"0.0.0.0", "0.0.0.0", 0, 0, 17,
         RX_CLASSIFIER_VALID | RX_CLASSIFIER_THEIR_PORT | RX_CLASSIFIER_PROTOCOL},
        {"10.0.0.2", "10.0.0.9", 16384, 0, 0, 0x5F},
    };
    Ctx ctx;
    LogCapture log;
    for (const Step& s : steps) {
        EXPECT_EQ(cellardCmd_add_rx_classifier(ctx.get(), inet_addr(s.our), inet_addr(s.their), s.our_port,
                                               s.their_port, s.protocol, 6, 5),
                  0);
        const rx_classifier_entry_t& e = ctx->rx_classifier[5];
        EXPECT_EQ(e.flags, s.flags);
        EXPECT_EQ(e.our_address, inet_addr(s.our));
        EXPECT_EQ(e.their_port, s.their_port);
        EXPECT_EQ(e.protocol, s.protocol);
        EXPECT_EQ(e.user_priority, 6);
    }
    EXPECT_TRUE(log.has("\n    OurIPAddress:10.0.0.2")) << log.text();
    EXPECT_TRUE(log.has("\n    Classifer ID:5\n")) << log.text();
    EXPECT_EQ(cellardCmd_remove_rx_classifier(ctx.get(), 5), 0);
    rx_classifier_entry_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&ctx->rx_classifier[5], &zero, sizeof(zero)), 0);
    EXPECT_TRUE(log.has("Classifier ID 5 removed\n")) << log.text();
}

// ---- power modes and the active timer ------------------------------------------------

TEST(CmdPower, ModesOutsideTheTableAreRefused) {
    Ctx ctx;
    cmd_client_t* phone = ctx.add_client(3, "phone");
    struct Case {
        int mode, result, held;
    };
    for (const Case c : {Case{7, 12, 0}, Case{-1, 12, 0}, Case{6, 0, 6}, Case{0, 0, 0}}) {
        EXPECT_EQ(set_client_power_mode(ctx.get(), phone, c.mode), c.result) << c.mode;
        EXPECT_EQ(phone->power_mode, c.held) << c.mode;
    }
}

TEST(CmdPower, ActiveTimerHoldsActiveUntilItsTime) {
    struct Case {
        wlan_timespec_t until;
        time_t sec;
        long nsec;  // the expiry queued
    };
    const Case cases[] = {
        {{100, 5}, 100, 5},
        {{100, 1500000000}, 101, 500000000},
        {{100, -1}, 99, 999999999},
        {{100, INT32_MAX}, 102, 147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.until.tv_nsec);
        Ctx ctx;
        cmd_client_t* phone = ctx.add_client(3, "phone");
        EXPECT_EQ(set_wlan_active_timer(ctx.get(), phone, c.until), 0);
        EXPECT_EQ(phone->power_mode, CELLARD_POWER_MODE_ACTIVE);
        EXPECT_EQ(ctx->power_mode, CELLARD_POWER_MODE_ACTIVE);
        // Queued on the command loop, the only timer there.
        EXPECT_EQ(ctx->cmd_server->timers.next, &phone->active_timer);
        EXPECT_EQ(phone->active_timer.expiry.tv_sec, c.sec);
        EXPECT_EQ(phone->active_timer.expiry.tv_nsec, c.nsec);
        // A second request replaces the first.
        EXPECT_EQ(set_wlan_active_timer(ctx.get(), phone, c.until), 0);
        EXPECT_EQ(phone->active_timer.next->next, &phone->active_timer);
        // At expiry the client is back at "Auto", and the timer is not queued again.
        fd_server_remove_timer(ctx->cmd_server, &phone->active_timer);
        EXPECT_EQ(phone->active_timer.callback(ctx->cmd_server, &phone->active_timer), 0);
        EXPECT_EQ(phone->power_mode, CELLARD_POWER_MODE_AUTO);
        EXPECT_EQ(ctx->power_mode, CELLARD_POWER_MODE_AUTO);
    }
}

// ---- show files ----------------------------------------------------------------------

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool is_show_name(const std::string& name) {
    if (name.size() + 1 > WLAN_IPC_SHOW_NAME_SIZE || name.rfind("/tmp/file", 0) != 0) return false;
    if (name.size() != strlen("/tmp/fileXXXXXX")) return false;
    for (size_t i = strlen("/tmp/file"); i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

TEST(CmdShow, FilesArePrivateNewAndNamedInTheReplyField) {
    Ctx ctx;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    char names[2][WLAN_IPC_SHOW_NAME_SIZE];
    EXPECT_EQ(cellardCmd_show(ctx.get(), sv[0], 0, names[0]), 0);
    EXPECT_EQ(cellardCmd_showRegulatory(ctx.get(), sv[0], "ZZ ", names[1]), 0);
    EXPECT_STRNE(names[0], names[1]);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_show_name(name));
        struct stat st;
        ASSERT_EQ(lstat(name, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_EQ(slurp(names[0]), "");  // no section asked for
    EXPECT_NE(slurp(names[1]).find("regulatory domain for country ZZ"), std::string::npos) << slurp(names[1]);
    for (const char* name : names) unlink(name);
    close(sv[0]);
    close(sv[1]);
}

TEST(CmdShow, FileThatCannotBeMadeFailsWithAnEmptyName) {
    Ctx ctx;
    const char* old = getenv("WLAN_ROOT");
    const std::string saved = old != nullptr ? old : "";
    setenv("WLAN_ROOT", "/nonexistent", 1);  // "/nonexistent/tmp/fileXXXXXX" fits the field
    LogCapture log;
    char name[WLAN_IPC_SHOW_NAME_SIZE];
    memset(name, 'x', sizeof(name));
    EXPECT_EQ(cellardCmd_show(ctx.get(), -1, 0x7F, name), -1);
    EXPECT_EQ(name[0], '\0');
    EXPECT_TRUE(log.has("Failed to open file: /nonexistent/tmp/file")) << log.text();
    if (old != nullptr)
        setenv("WLAN_ROOT", saved.c_str(), 1);
    else
        unsetenv("WLAN_ROOT");
}

// The client that asked reads the file and removes it from the sticky /tmp: the file is
// handed to the uid on the other end of its connection.
TEST(CmdShow, FileBelongsToTheRequestingClient) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a file to another uid needs root";
    const uid_t nobody = 65534;
    std::string dir = "/tmp/cmd_show_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/s";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setuid(nobody) != 0) _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
        char b;
        (void)!read(fd, &b, 1);  // until the parent is done
        _exit(0);
    }
    int conn = accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    Ctx ctx;
    char name[WLAN_IPC_SHOW_NAME_SIZE];
    EXPECT_EQ(cellardCmd_show(ctx.get(), conn, 0, name), 0);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(name);
    close(conn);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(listener);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
