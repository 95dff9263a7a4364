#include "cellard_callstate_table.h"

// Columns: act_on_change, scan_policy, wakeup_timeout, vad_on, voice_psp_override,
// power_mode, multicast_mode. The comment names the state and its letters.
const call_state_behavior_t call_state_behavior[CALL_STATE_COUNT] = {
    {1, 2, 200, 0, 0, 0, 2},  //  0 Xtrvioc
    {1, 2, 200, 0, 1, 3, 2},  //  1 XtrvioC
    {0, 1, 10, 0, 1, 0, 2},   //  2 xtrviOc
    {1, 1, 10, 0, 1, 0, 2},   //  3 XtrviOC
    {0, 2, 200, 0, 1, 0, 2},  //  4 xtrvIoc
    {1, 2, 200, 0, 1, 2, 2},  //  5 XtrvIoC
    {0, 1, 10, 0, 1, 0, 2},   //  6 xtrvIOc
    {1, 1, 10, 0, 1, 2, 2},   //  7 XtrvIOC
    {0, 1, 10, 1, 1, 0, 2},   //  8 xtrVioc
    {0, 1, 10, 1, 1, 0, 2},   //  9 xtrVioC
    {0, 1, 10, 1, 1, 0, 2},   // 10 xtrViOc
    {0, 1, 10, 1, 1, 0, 2},   // 11 xtrViOC
    {0, 1, 10, 1, 1, 0, 2},   // 12 xtrVIoc
    {1, 1, 10, 1, 1, 2, 2},   // 13 XtrVIoC
    {0, 1, 10, 1, 1, 0, 2},   // 14 xtrVIOc
    {1, 1, 10, 1, 1, 2, 2},   // 15 XtrVIOC
    {1, 2, 200, 0, 1, 4, 1},  // 16 XtRvioc
    {1, 2, 200, 0, 1, 5, 1},  // 17 XtRvioC
    {0, 2, 10, 0, 1, 4, 1},   // 18 xtRviOc
    {1, 2, 10, 0, 1, 4, 1},   // 19 XtRviOC
    {0, 2, 200, 0, 1, 4, 1},  // 20 xtRvIoc
    {1, 2, 200, 0, 1, 4, 1},  // 21 XtRvIoC
    {0, 2, 10, 0, 1, 4, 1},   // 22 xtRvIOc
    {1, 2, 10, 0, 1, 4, 1},   // 23 XtRvIOC
    {0, 2, 10, 1, 1, 4, 1},   // 24 xtRVioc
    {0, 2, 10, 1, 1, 4, 1},   // 25 xtRVioC
    {0, 2, 10, 1, 1, 4, 1},   // 26 xtRViOc
    {0, 2, 10, 1, 1, 4, 1},   // 27 xtRViOC
    {0, 2, 10, 1, 1, 4, 1},   // 28 xtRVIoc
    {1, 2, 10, 1, 1, 4, 1},   // 29 XtRVIoC
    {0, 2, 10, 1, 1, 4, 1},   // 30 xtRVIOc
    {1, 2, 10, 1, 1, 4, 1},   // 31 XtRVIOC
    {1, 1, 10, 0, 1, 0, 2},   // 32 XTrvioc
    {1, 1, 10, 0, 1, 3, 2},   // 33 XTrvioC
    {0, 1, 10, 0, 1, 0, 2},   // 34 xTrviOc
    {1, 1, 10, 0, 1, 0, 2},   // 35 XTrviOC
    {0, 1, 10, 0, 1, 0, 2},   // 36 xTrvIoc
    {1, 1, 10, 0, 1, 3, 2},   // 37 XTrvIoC
    {0, 1, 10, 0, 1, 0, 2},   // 38 xTrvIOc
    {1, 1, 10, 0, 1, 2, 2},   // 39 XTrvIOC
    {0, 1, 10, 0, 1, 0, 2},   // 40 xTrVioc
    {0, 1, 10, 0, 1, 0, 2},   // 41 xTrVioC
    {0, 1, 10, 0, 1, 0, 2},   // 42 xTrViOc
    {0, 1, 10, 0, 1, 0, 2},   // 43 xTrViOC
    {0, 1, 10, 0, 1, 0, 2},   // 44 xTrVIoc
    {1, 1, 10, 0, 1, 3, 2},   // 45 XTrVIoC
    {0, 1, 10, 0, 1, 0, 2},   // 46 xTrVIOc
    {1, 1, 10, 0, 1, 2, 2},   // 47 XTrVIOC
    {1, 2, 10, 0, 1, 4, 1},   // 48 XTRvioc
    {1, 2, 10, 0, 1, 5, 1},   // 49 XTRvioC
    {0, 2, 10, 0, 1, 4, 1},   // 50 xTRviOc
    {1, 2, 10, 0, 1, 4, 1},   // 51 XTRviOC
    {0, 2, 10, 0, 1, 4, 1},   // 52 xTRvIoc
    {1, 2, 10, 0, 1, 5, 1},   // 53 XTRvIoC
    {0, 2, 10, 0, 1, 4, 1},   // 54 xTRvIOc
    {1, 2, 10, 0, 1, 4, 1},   // 55 XTRvIOC
    {0, 2, 10, 0, 1, 4, 1},   // 56 xTRVioc
    {0, 2, 10, 0, 1, 4, 1},   // 57 xTRVioC
    {0, 2, 10, 0, 1, 4, 1},   // 58 xTRViOc
    {0, 2, 10, 0, 1, 4, 1},   // 59 xTRViOC
    {0, 2, 10, 0, 1, 4, 1},   // 60 xTRVIoc
    {1, 2, 10, 0, 1, 4, 1},   // 61 XTRVIoC
    {0, 2, 10, 0, 1, 4, 1},   // 62 xTRVIOc
    {1, 2, 10, 0, 1, 4, 1},   // 63 XTRVIOC
};

const call_state_behavior_t* call_state_row(uint32_t state) {
    return &call_state_behavior[state & CALL_STATE_MASK];
}
