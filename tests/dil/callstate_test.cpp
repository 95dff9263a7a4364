#include "cellard_callstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "cmd_test_util.h"

namespace {

using cmdtest::Ctx;
using cmdtest::LogCapture;

struct Row {
    const char* letters;
    call_state_behavior_t row;
};

// The behaviour table as the system defines it, state by state: letters, then
// act_on_change, scan_policy, wakeup_timeout, vad_on, voice_psp_override, power_mode,
// multicast_mode.
const Row kTable[CALL_STATE_COUNT] = {
    {"Xtrvioc", {1, 2, 200, 0, 0, 0, 2}},  // 0 (Auto)
    {"XtrvioC", {1, 2, 200, 0, 1, 3, 2}},  // 3 (ShortDozePlus)
    {"xtrviOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XtrviOC", {1, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xtrvIoc", {0, 2, 200, 0, 1, 0, 2}},  // 0 (Auto)
    {"XtrvIoC", {1, 2, 200, 0, 1, 2, 2}},  // 2 (LongDozePlus)
    {"xtrvIOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XtrvIOC", {1, 1, 10, 0, 1, 2, 2}},   // 2 (LongDozePlus)
    {"xtrVioc", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"xtrVioC", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"xtrViOc", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"xtrViOC", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"xtrVIoc", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"XtrVIoC", {1, 1, 10, 1, 1, 2, 2}},   // 2 (LongDozePlus)
    {"xtrVIOc", {0, 1, 10, 1, 1, 0, 2}},   // 0 (Auto)
    {"XtrVIOC", {1, 1, 10, 1, 1, 2, 2}},   // 2 (LongDozePlus)
    {"XtRvioc", {1, 2, 200, 0, 1, 4, 1}},  // 4 (LongDoze)
    {"XtRvioC", {1, 2, 200, 0, 1, 5, 1}},  // 5 (ShortDoze)
    {"xtRviOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XtRviOC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRvIoc", {0, 2, 200, 0, 1, 4, 1}},  // 4 (LongDoze)
    {"XtRvIoC", {1, 2, 200, 0, 1, 4, 1}},  // 4 (LongDoze)
    {"xtRvIOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XtRvIOC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRVioc", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRVioC", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRViOc", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRViOC", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRVIoc", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"XtRVIoC", {1, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"xtRVIOc", {0, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"XtRVIOC", {1, 2, 10, 1, 1, 4, 1}},   // 4 (LongDoze)
    {"XTrvioc", {1, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrvioC", {1, 1, 10, 0, 1, 3, 2}},   // 3 (ShortDozePlus)
    {"xTrviOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrviOC", {1, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xTrvIoc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrvIoC", {1, 1, 10, 0, 1, 3, 2}},   // 3 (ShortDozePlus)
    {"xTrvIOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrvIOC", {1, 1, 10, 0, 1, 2, 2}},   // 2 (LongDozePlus)
    {"xTrVioc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xTrVioC", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xTrViOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xTrViOC", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"xTrVIoc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrVIoC", {1, 1, 10, 0, 1, 3, 2}},   // 3 (ShortDozePlus)
    {"xTrVIOc", {0, 1, 10, 0, 1, 0, 2}},   // 0 (Auto)
    {"XTrVIOC", {1, 1, 10, 0, 1, 2, 2}},   // 2 (LongDozePlus)
    {"XTRvioc", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRvioC", {1, 2, 10, 0, 1, 5, 1}},   // 5 (ShortDoze)
    {"xTRviOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRviOC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRvIoc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRvIoC", {1, 2, 10, 0, 1, 5, 1}},   // 5 (ShortDoze)
    {"xTRvIOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRvIOC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRVioc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRVioC", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRViOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRViOC", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRVIoc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRVIoC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"xTRVIOc", {0, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
    {"XTRVIOC", {1, 2, 10, 0, 1, 4, 1}},   // 4 (LongDoze)
};

TEST(CallStateTable, EveryStateHasItsRowAndLetters) {
    for (int state = 0; state < CALL_STATE_COUNT; ++state) {
        SCOPED_TRACE(state);
        const call_state_behavior_t& want = kTable[state].row;
        const call_state_behavior_t& got = *call_state_row(uint32_t(state));
        EXPECT_EQ(&got, &call_state_behavior[state]);
        EXPECT_EQ(got.act_on_change, want.act_on_change);
        EXPECT_EQ(got.scan_policy, want.scan_policy);
        EXPECT_EQ(got.wakeup_timeout, want.wakeup_timeout);
        EXPECT_EQ(got.vad_on, want.vad_on);
        EXPECT_EQ(got.voice_psp_override, want.voice_psp_override);
        EXPECT_EQ(got.power_mode, want.power_mode);
        EXPECT_EQ(got.multicast_mode, want.multicast_mode);
        EXPECT_STREQ(call_state_letters(uint32_t(state)), kTable[state].letters);
    }
    // Bits above the six call bits never reach outside the table.
    EXPECT_EQ(call_state_row(0x45), &call_state_behavior[5]);
}

struct Step {
    int command;  // 18-23
    int flag;
};

struct Transition {
    const char* what;
    std::vector<Step> steps;
    bool connected;
    bool voice_psp_active;  // the active profile's voicePsp is "Active"
    int cli_mode;           // the minimum power-save level (-p)
    uint32_t status, prev;  // call_rtp_status, prevCallState afterwards
    int call_state_mode;    // what the "Call State Behavior" client asks for
    int in_force;           // power_mode
    std::vector<std::string> logged, not_logged;
};

TEST(CallState, CommandsActOnlyOnStatesTheTableActsUpon) {
    const Transition cases[] = {
        {"O alone is only stored",
         {{21, 1}},
         true,
         false,
         0,
         2,
         0,
         0,
         0,
         {"New Call State: xtrviOc"},
         {"Call Up"}},
        {"O then C: call up while connected",
         {{21, 1}, {18, 1}},
         true,
         false,
         0,
         3,
         3,
         0,
         0,
         {"Call Up - mode(3)\n"},
         {}},
        {"C while not connected: no call-up", {{18, 1}}, false, false, 0, 1, 1, 3, 3, {}, {"Call Up"}},
        {"C then I: a mode change",
         {{18, 1}, {20, 1}},
         true,
         false,
         0,
         5,
         5,
         2,
         2,
         {"Call Up - mode(1)\n", "Call Mode change(5)\n"},
         {}},
        {"back to 0 from 7: call down",
         {{18, 1}, {20, 1}, {21, 1}, {18, 0}, {20, 0}, {21, 0}},
         true,
         false,
         0,
         0,
         0,
         0,
         0,
         {"Call Mode change(7)\n", "Call Down\n"},
         {}},
        {"passed-through states in between keep the driver's state",
         {{18, 1}, {21, 1}, {18, 0}},
         true,
         false,
         0,
         2,
         3,
         0,
         0,
         {},
         {"Call Down"}},
        {"R alone: multicast listening", {{22, 1}}, true, false, 0, 0x10, 0x10, 4, 4, {}, {}},
        {"voice PSP Active: an acted state asks Active", {{18, 1}}, true, true, 0, 1, 1, 6, 6, {}, {}},
        {"voice PSP Active: state 0 asks Auto",
         {{18, 1}, {18, 0}},
         true,
         true,
         0,
         0,
         0,
         0,
         0,
         {"Call Down"},
         {}},
        {"voice PSP Active: a passed-through state changes nothing",
         {{21, 1}},
         true,
         true,
         0,
         2,
         0,
         0,
         0,
         {},
         {}},
        {"the -p level is a floor", {{18, 1}}, true, false, 5, 1, 1, 3, 5, {}, {}},
        {"a bit already set changes nothing", {{18, 1}, {18, 1}}, true, false, 0, 1, 1, 3, 3, {}, {}},
    };
    for (const Transition& c : cases) {
        SCOPED_TRACE(c.what);
        Ctx ctx;
        LogCapture log;
        ctx->connState = c.connected ? CONN_CONNECTED : CONN_IDLE;
        if (c.voice_psp_active) {
            ctx->active_profile = 0;
            ctx->current_profile[0].voicePsp = WLAN_VOICE_PSP_ACTIVE;
        }
        ASSERT_EQ(set_client_power_mode(ctx.get(), ctx->cli_client, c.cli_mode), 0);
        for (const Step& s : c.steps) EXPECT_EQ(set_call_bit(ctx.get(), s.command, s.flag), 0);
        EXPECT_EQ(ctx->call_rtp_status, c.status);
        EXPECT_EQ(ctx->prevCallState, c.prev);
        EXPECT_EQ(ctx->call_state_client->power_mode, c.call_state_mode);
        EXPECT_EQ(ctx->power_mode, c.in_force);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
        for (const std::string& line : c.not_logged)
            EXPECT_FALSE(log.has(line)) << line << "\n" << log.text();
    }
}

TEST(CallState, EachCommandOwnsOneBit) {
    struct Case {
        int command;
        uint32_t bit;
    };
    const Case cases[] = {{18, CALL_STATE_C}, {19, CALL_STATE_V}, {20, CALL_STATE_I},
                          {21, CALL_STATE_O}, {22, CALL_STATE_R}, {23, CALL_STATE_T}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Ctx ctx;
        EXPECT_EQ(set_call_bit(ctx.get(), c.command, 7), 0);
        EXPECT_EQ(ctx->call_rtp_status, c.bit);
        ctx->call_rtp_status = CALL_STATE_MASK;
        EXPECT_EQ(set_call_bit(ctx.get(), c.command, 0), 0);
        EXPECT_EQ(ctx->call_rtp_status, CALL_STATE_MASK & ~c.bit);
    }
    Ctx ctx;
    EXPECT_EQ(set_call_bit(ctx.get(), 17, 1), WLAN_ERR_UNSUPPORTED_COMMAND);
    EXPECT_EQ(ctx->call_rtp_status, 0u);
}

TEST(CallState, PowerModeInForceFollowsEveryClientInUse) {
    Ctx ctx;
    LogCapture log;
    cmd_client_t* phone = ctx.add_client(4, "phone");
    struct Step {
        const char* what;
        cmd_client_t* client;  // null: the phone's connection closes
        int mode;
        int in_force;
        const char* line;
    };
    const Step steps[] = {
        {"the call state asks LongDoze", ctx->call_state_client, 4, 4,
         "Power profile is changing from Auto to LongDoze"},
        {"a client asks Active", phone, 6, 6, "phone client change request power mode from Auto to Active"},
        {"the call state drops to Auto", ctx->call_state_client, 0, 6,
         "Power profile is currently at Active"},
        {"the phone closes", nullptr, 0, 0, "Power profile is changing from Active to Auto"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.client == nullptr) {
            // What freeing the slot does: its mode no longer counts.
            EXPECT_EQ(set_client_power_mode(ctx.get(), phone, 0), 0);
            phone->in_use = 0;
        } else {
            cellard_set_client_powermode(ctx.get(), s.client, s.mode);
        }
        EXPECT_EQ(ctx->power_mode, s.in_force);
        EXPECT_TRUE(log.has(s.line)) << log.text();
    }
}

}  // namespace
