// The driver side of the call-state policy, the power mode and QoS: the scan policy,
// periodic wake-up time-out, VAD polling and multicast filter of a call state; the driver
// power mode with beacon filtering, listen interval and sleep-on-no-unicast derived from
// the AP's beacon timing; radio measurements; transmit classifiers; the per-access-category
// QoS parameters of a connection; and the TSPEC of one user priority with its traffic
// classifiers.
//
// Everything here runs with ctx_mutex held, on the command thread or the scan thread (the
// VAD timer on the scan loop). Nothing waits for a driver event. Without a DAL record each
// operation does nothing and returns -2 (CELLARD_DAL_NO_ADAPTER).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_ctx.h"
#include "fd_server.h"

struct wlan_profile_t;
struct wlan_ap_info_t;
struct tx_classifier_entry_t;

// --- Tables ------------------------------------------------------------------------------------

constexpr int CELLARD_POWER_MODES = 7;  // PowerModeString 0 "Auto" ... 6 "Active"

// TI_SetPowerMode value of each power mode.
extern const uint32_t driver_power_mode_table[CELLARD_POWER_MODES];

// The two words of private command 9 for each power mode.
struct power_pair_t {
    uint32_t first;
    uint32_t second;
};
extern const power_pair_t power_pair_table[CELLARD_POWER_MODES];

// Bit i of an AP's rate sets stands for tspec_rate_table[i] (bit/s); only the bits of
// TSPEC_ELIGIBLE_RATES (5.5, 6, 11, 12 and 24 Mbit/s) are offered in a TSPEC.
constexpr size_t TSPEC_RATES = 12;
extern const uint32_t tspec_rate_table[TSPEC_RATES];
constexpr uint16_t TSPEC_ELIGIBLE_RATES = 0x16C;

// --- Driver records ----------------------------------------------------------------------------

// TI_SetMulticastAddressFilter: two MAC addresses.
struct multicast_filter_params_t {
    uint8_t address[2][6];
};
static_assert(sizeof(multicast_filter_params_t) == 12);

// TI_ConfigTxClassifier / TI_RemoveClassifierEntry.
struct driver_classifier_t {
    uint32_t address;  // destination IPv4 address, network order
    uint16_t port;     // destination port
    uint8_t protocol;  // IP protocol
    uint8_t pad7;
    uint8_t user_priority;
    uint8_t pad9[3];
};
static_assert(sizeof(driver_classifier_t) == 12);
static_assert(offsetof(driver_classifier_t, port) == 4);
static_assert(offsetof(driver_classifier_t, protocol) == 6);
static_assert(offsetof(driver_classifier_t, user_priority) == 8);

// TI_SetQosParameters, once per access category.
struct qos_params_t {
    uint32_t ac;  // ACNameString index: 0 Background ... 3 Voice
    uint32_t word1;
    uint32_t word2;
    uint32_t word3;
    uint32_t word4;
    uint32_t ps_poll;  // voice delivered by PS-Poll
    uint32_t uapsd;    // delivered by U-APSD
};
static_assert(sizeof(qos_params_t) == 28);

// The TSPEC of private command 7 (bytes 4-35).
struct tspec_params_t {
    uint32_t uUserPriority;
    uint32_t uNominalMSDUsize;
    uint32_t uMeanDataRate;
    uint32_t uMinimumPHYRate;
    uint32_t uSurplusBandwidthAllowance;
    uint32_t uAPSDFlag;
    uint32_t uMediumTime;  // always 0
    uint32_t uReasonCode;  // always 0
};
static_assert(sizeof(tspec_params_t) == 32);

// Private command 7: byte 36 the user priority, byte 37 the element length n, then n
// bytes of TCLAS elements and the TCLAS Processing element, up to the record's end: six
// TCLAS elements and the processing element.
constexpr size_t TSPEC_ELEMENTS_OFFSET = 38;
constexpr size_t TSPEC_ELEMENTS_ROOM = 168 - TSPEC_ELEMENTS_OFFSET;  // 130
constexpr size_t TSPEC_MAX_TCLAS = 6;
constexpr uint8_t TCLAS_PROCESSING_ID = 44;

// --- Call state ------------------------------------------------------------------------------------

// Applies the difference between the behaviour rows of prevCallState and call_rtp_status:
// the scan policy (private command 0), the wake-up time-out, the VAD timer and the
// multicast filter. The result of the last driver call, 0 when none was made.
int CellardDAL_NewCallState(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Scan type code for a behaviour row's scan policy: 0 normal, 1 AC-triggered, 2 sliced,
// 3 none (single-AP profile, no active profile, or an unknown policy).
int act_scan_type(cellard_ctx_t* ctx, int scan_policy) REQUIRES(ctx->ctx_mutex);
// 0 no continuous scanning, 1 continuous scanning without a call, 2 a call in progress.
int scan_policy_mode(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// The active profile's band; 4 for an automatic band while scanning continuously without
// a call; 3 without an active profile.
int scan_policy_band(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The VAD timer on the scan loop: while it runs, the AP is polled for voice packets every
// 20 ms. Starting a queued timer and stopping a stopped one change nothing. 0.
int StartVADTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int StopVADTimer(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
// Its callback (the scan loop's server data is the context): polls and re-arms.
int vad_timer_callback(fd_server_t* server, fd_timer_t* timer);

// The multicast filter of the current call state's multicast mode.
int CellardDAL_SetMulticastFilter(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Power -------------------------------------------------------------------------------------

// The driver settings of the power mode in force (power_mode) for the current AP's beacon
// timing. A beacon interval of 0 becomes 100 and a DTIM period of 0 becomes 1 in the AP
// record. The result of TI_SetSleepOnNoUnicast.
int CellardDAL_setup_power_mode(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// What the power settings come to, for the log and the tests.
struct power_settings_t {
    uint32_t beacon_filter;
    uint8_t listen_interval;
    uint8_t listen_offset;
    uint32_t sleep_on_no_unicast;
};
// The arithmetic of CellardDAL_setup_power_mode, without the driver. in_call: the scan mode
// value is 2. The AP record gets its replaced beacon interval and DTIM period.
power_settings_t compute_power_settings(wlan_ap_info_t* ap, int power_mode, bool in_call);

// Private command 9 with the power pair of the mode in force.
int CellardDAL_send_power_pair(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// Radio measurements on (radio_measurements: 1, or 0 with option -m) and off.
int CellardDAL_EnableMeasurements(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);
int CellardDAL_DisableMeasurements(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// --- Classifiers and QoS ---------------------------------------------------------------------------

// One stored Tx classifier to the driver. Remove does nothing (0) for an entry the driver
// never accepted (bit 0 of its flags clear).
int CellardDAL_AddTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) REQUIRES(ctx->ctx_mutex);
int CellardDAL_RemoveTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) REQUIRES(ctx->ctx_mutex);

// The four access categories' QoS parameters, voice first. The result of the last call.
int CellardDAL_SetupQOS_Parameters(cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);

// Private command 7 for user priority up (0-7): its TSPEC and the TCLAS elements of the
// Rx classifiers of that priority. -4 for a priority outside 0-7. When more classifiers
// share the priority than the command holds, the first six go to the driver and the
// result is 11 ("Invalid Classifier") unless the driver failed.
int CellardDAL_UpdateQOS(cellard_ctx_t* ctx, int up) REQUIRES(ctx->ctx_mutex);

// The TSPEC of user priority up; flag: a TSPEC is asked for (classifiers or traffic).
tspec_params_t build_tspec_params(cellard_ctx_t* ctx, int up, bool flag) REQUIRES(ctx->ctx_mutex);

// The TSPEC's minimum PHY rate: the lowest eligible rate of the AP at least `minimum`,
// else its highest eligible rate, else `minimum`.
uint32_t select_tspec_rate(const wlan_ap_info_t* ap, uint32_t minimum);

// Logs the eight TSPEC parameters (debug group 0x400).
void DumpTSPECParams(const tspec_params_t* params);

// TSRS on (1) or off (0): the profile's tsrs.
int CellardDAL_SetTSRS(cellard_ctx_t* ctx, int value) REQUIRES(ctx->ctx_mutex);
