/*
 * Turns the phone's call state, power mode and traffic classifiers into driver settings, sent
 * either through WRAP_ calls on the adapter or as private commands packed into a scan_policy_t.
 * Call-state changes are applied as differences between two behaviour rows, while power and QoS
 * settings are worked out afresh on each call. The arithmetic sits in helpers that make no driver
 * call, and the CellardDAL_ functions check the context and send the result. All of it reads the
 * shared cellard_ctx_t, so ctx_mutex must be held throughout, including in the timer callback that
 * keeps voice polling going during a call.
 */
#include "cellard_dal_power.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include "cellard_callstate_table.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_dal_regulatory.h"
#include "cellard_util.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_records.h"
#include "wlan_wrapper.h"

// Indexed by power_mode, like power_pair_table below, so both must keep the order of the mode
// numbers. Several modes share one driver value: modes 1, 2 and 4 all give 3.
const uint32_t driver_power_mode_table[CELLARD_POWER_MODES] = {0, 3, 3, 2, 3, 2, 1};

const power_pair_t power_pair_table[CELLARD_POWER_MODES] = {
    {1, 4}, {1, 4}, {1, 19}, {1, 39}, {1, 19}, {1, 39}, {1, 39},
};

// Must stay in ascending order, because select_tspec_rate takes the first match from the bottom as
// the lowest rate and the first from the top as the highest. The position is also the bit number
// in an AP's rate sets.
const uint32_t tspec_rate_table[TSPEC_RATES] = {
    1000000,  2000000,  5500000,  6000000,  9000000,  11000000,
    12000000, 18000000, 24000000, 36000000, 48000000, 54000000,
};

namespace {

// Debug groups are single bits, so each can be switched on independently in a mask.
constexpr uint32_t kScanGroup = 0x4;
constexpr uint32_t kConnGroup = 0x8;
constexpr uint32_t kPowerGroup = 0x40;
constexpr uint32_t kCallGroup = 0x80;
constexpr uint32_t kFilterGroup = 0x100;
constexpr uint32_t kTspecGroup = 0x400;

// Goes into tv_nsec of a timespec, which must stay below one second.
constexpr long kVadPeriodNs = 20 * 1000000L;
constexpr uint32_t kVoiceAc = 3;

// Beacon timing defaults for an AP that announced none.
constexpr uint16_t kDefaultBeaconInterval = 100;
constexpr uint8_t kDefaultDtim = 1;
// The listen interval spans at most this many time units; it is kept in one byte.
constexpr uint32_t kListenSpanTu = 999;
constexpr uint32_t kMaxListenInterval = 255;
// Beacons the driver may filter: this many time units divided by the listen period.
constexpr uint32_t kFilterSpanIdle = 8000;
constexpr uint32_t kFilterSpanCall = 2000;
constexpr uint32_t kMaxBeaconFilter = 30;
// The proxy-ARP adjustments apply to the dozing modes up to "ShortDozePlus"; the longer
// listen interval only to "Auto" and "VeryLongDoze".
constexpr int kLastProxyArpMode = 3;
constexpr int kLastLongListenMode = 1;

// Codes sent to the driver as the scan mode. kScanModeCall also decides which beacon filter span
// the power settings use.
constexpr int kScanModeNone = 0;
constexpr int kScanModeContinuous = 1;
constexpr int kScanModeCall = 2;
constexpr int kBandNoProfile = 3;
constexpr int kBandAutomatic = 4;

// Indexed by the scan type code, so the last text must stay at position kScanTypeNone.
constexpr const char* kScanTypeTexts[] = {"Normal Active Scan", "AC-Triggered Scan", "Sliced Scan",
                                          "Unknown Scan Type"};
constexpr int kScanTypeNone = 3;

// The QoS words of the access categories, voice first, as they are sent.
struct qos_row {
    uint32_t ac;
    uint32_t words[4];
    // Marks the row that asks for PS-Poll delivery when U-APSD is not in use.
    bool voice;
};
constexpr qos_row kQosRows[] = {
    {3, {60, 6, 6, 15}, true},
    {2, {400, 10, 10, 15}, false},
    {1, {400, 10, 10, 15}, false},
    {0, {400, 10, 10, 15}, false},
};

// Follows ctx->dal without a test, so callers must have ruled out a null DAL record first.
void* adapter_of(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) { return ctx->dal->adapter; }

bool timer_queued(const fd_timer_t* t) { return fd_server_timer_queued(t) != 0; }

// The filter record of a call state's multicast mode.
multicast_filter_params_t multicast_record(cellard_ctx_t* ctx, int32_t mode) REQUIRES(ctx->ctx_mutex) {
    // The record starts as zeros, and the last branch sends it that way to mean no multicast. A
    // specific filter is tested first, so proxy ARP suppresses only the all-multicast mode.
    multicast_filter_params_t rec;
    memset(&rec, 0, sizeof(rec));
    const bool proxy_arp = ctx->current_ap != nullptr && ctx->current_ap->proxyArp != 0;
    if (mode == CALL_MULTICAST_SPECIFIC) {
        WLAN_DEBUG(kFilterGroup, LOG_DEBUG, "RX_SPECIFIC_MULTICAST");
        memcpy(rec.address, ctx->multicast_filter, sizeof(rec.address));
    } else if (mode == CALL_MULTICAST_ALL && !proxy_arp) {
        WLAN_DEBUG(kFilterGroup, LOG_DEBUG, "RX_ALL_MULTICAST");
        memset(rec.address, 0xFF, sizeof(rec.address));
    } else {
        // Behind a proxy-ARP AP the phone needs no multicast at all.
        WLAN_DEBUG(kFilterGroup, LOG_DEBUG, "RX_NO_MULTICAST");
    }
    return rec;
}

// A float from a client's profile as an unsigned count: negative, NaN and too large
// values have no such count, so they give 0 and the largest value.
uint32_t to_unsigned(double v) {
    // Written as a negated comparison because every comparison with NaN is false, so NaN also ends
    // here. Both range checks must come before the cast, since converting an out-of-range floating
    // value to an integer is undefined in C++.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}

driver_classifier_t classifier_record(const tx_classifier_entry_t* e) {
    driver_classifier_t rec;
    // Clears the pad bytes too, so adding and removing the same entry hand the driver identical
    // records.
    memset(&rec, 0, sizeof(rec));
    rec.address = e->address;
    rec.port = e->port;
    rec.protocol = e->protocol;
    rec.user_priority = uint8_t(e->user_priority);
    return rec;
}

}  // namespace

// --- Call state ------------------------------------------------------------------------------------

int CellardDAL_NewCallState(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    // prevCallState must still hold the state being left and call_rtp_status the one entered.
    // Nothing here updates either, so that bookkeeping belongs to the caller.
    const call_state_behavior_t* old_row = call_state_row(ctx->prevCallState);
    const call_state_behavior_t* new_row = call_state_row(ctx->call_rtp_status);
    int rc = 0;
    // Entering or leaving state 0 resends the policy even when both rows have the same
    // scan_policy, because the mode and band also depend on whether a call is in progress. Moving
    // between two non-zero states sends it only if the rows differ.
    if (new_row->scan_policy != old_row->scan_policy || ctx->prevCallState == 0 ||
        ctx->call_rtp_status == 0) {
        scan_policy_t p;
        memset(&p, 0, sizeof(p));
        p.command = SCAN_POLICY_CALL_STATE;
        scan_policy_put32(&p, 4, uint32_t(scan_policy_mode(ctx)));
        scan_policy_put32(&p, 8, uint32_t(act_scan_type(ctx, new_row->scan_policy)));
        scan_policy_put32(&p, 12, uint32_t(scan_policy_band(ctx)));
        WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Telling driver how to scan");
        rc = CellardDAL_SendPrivateCommand(ctx, &p);
    }
    // Compared at the 16-bit width the driver receives, so rows that differ only in higher bits
    // cause no call.
    if (uint16_t(new_row->wakeup_timeout) != uint16_t(old_row->wakeup_timeout))
        rc = WRAP_SetPeriodicWakeupTimeout(adapter_of(ctx), uint16_t(new_row->wakeup_timeout));
    if (new_row->vad_on != old_row->vad_on) new_row->vad_on != 0 ? StartVADTimer(ctx) : StopVADTimer(ctx);
    if (new_row->multicast_mode != old_row->multicast_mode) rc = CellardDAL_SetMulticastFilter(ctx);
    return rc;
}

int act_scan_type(cellard_ctx_t* ctx, int scan_policy) REQUIRES(ctx->ctx_mutex) {
    const wlan_profile_t* p = get_active_profile(ctx);
    int code;
    const char* text;
    // A single-AP profile overrides whatever the behaviour row asks for.
    if (p == nullptr || p->scanMode == WLAN_SCAN_SINGLE_AP) {
        code = kScanTypeNone;
        text = "NO SCAN (Single AP Mode)";
    } else {
        // Keeps the text index inside the array: policies 0 to 2 pass through, while -1 or 7
        // becomes 3.
        code = scan_policy >= 0 && scan_policy < kScanTypeNone ? scan_policy : kScanTypeNone;
        text = kScanTypeTexts[code];
    }
    WLAN_DEBUG(kScanGroup, LOG_INFO, "Scan type is %s\n", text);
    return code;
}

int scan_policy_mode(cellard_ctx_t* ctx) {
    const wlan_profile_t* p = get_active_profile(ctx);
    if (p == nullptr) return kScanModeNone;
    // The forced setting replaces the profile's own mode before the single-AP test, so it turns
    // scanning on even for a single-AP profile. Without a profile it has no effect.
    const int m = ctx->force_continuous_scan ? WLAN_SCAN_CONTINUOUS : p->scanMode;
    const bool call = ctx->call_rtp_status != 0;
    if (m == WLAN_SCAN_SINGLE_AP) return kScanModeNone;
    if (m == WLAN_SCAN_CONTINUOUS) return call ? kScanModeCall : kScanModeContinuous;
    return call ? kScanModeCall : kScanModeNone;
}

int scan_policy_band(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    const wlan_profile_t* p = get_active_profile(ctx);
    if (p == nullptr) return kBandNoProfile;
    // Only band values above WLAN_BAND_5 are replaced, and only in continuous mode. During a call
    // the same profile sends its own band value.
    if (p->band > WLAN_BAND_5 && scan_policy_mode(ctx) == kScanModeContinuous) return kBandAutomatic;
    return p->band;
}

int StartVADTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Start VAD Timer called");
    // The queued test keeps a running timer's expiry from being moved and the same timer from
    // being added twice.
    if (ctx->scan_server == nullptr || timer_queued(&ctx->vad_timer)) return 0;
    // The first poll is due 20 ms from now. Expiry and callback are both filled in before the
    // timer is handed to the scan loop.
    fd_server_get_time(&ctx->vad_timer.expiry);
    const timespec period = {0, kVadPeriodNs};
    advance_timespec(&ctx->vad_timer.expiry, &period);
    ctx->vad_timer.callback = &vad_timer_callback;
    fd_server_add_timer(ctx->scan_server, &ctx->vad_timer);
    return 0;
}

int StopVADTimer(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Stop VAD Timer called");
    if (ctx->scan_server != nullptr) fd_server_remove_timer(ctx->scan_server, &ctx->vad_timer);
    return 0;
}

// Run by the scan loop with ctx_mutex held.
int vad_timer_callback(fd_server_t* server, fd_timer_t* timer) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    if (ctx == nullptr || ctx->dal == nullptr) return 0;
    WRAP_PollApPacketsFromAC(adapter_of(ctx), kVoiceAc);
    const timespec period = {0, kVadPeriodNs};
    // Advances from the previous expiry rather than from the current time, so a late callback does
    // not shift later polls and the average rate stays at one per 20 ms.
    advance_timespec(&timer->expiry, &period);
    return 1;
}

int CellardDAL_SetMulticastFilter(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    // Uses the current call state alone, so it can be called again without a state change, for
    // example after current_ap or its proxyArp value changes.
    const multicast_filter_params_t rec =
        multicast_record(ctx, call_state_row(ctx->call_rtp_status)->multicast_mode);
    return WRAP_SetMulticastAddressFilter(adapter_of(ctx), &rec);
}

// --- Power -------------------------------------------------------------------------------------

power_settings_t compute_power_settings(wlan_ap_info_t* ap, int power_mode, bool in_call) {
    // Zeros are replaced in the AP record itself, because both values are factors of a divisor
    // below.
    if (ap->dtimPeriod == 0) ap->dtimPeriod = kDefaultDtim;
    if (ap->beaconInterval == 0) ap->beaconInterval = kDefaultBeaconInterval;
    // Time between DTIM beacons. With interval 100, DTIM 3, proxy ARP and mode 0 this is 300, so
    // listen is 999 / 300 = 3 and the period 900. The beacon filter is then 8000 / 900 = 8 when
    // idle and 2000 / 900 = 2 in a call, with offset 1. Without proxy ARP listen stays 1, giving
    // 26 and 6.
    const uint32_t beacon_dtim = uint32_t(ap->beaconInterval) * ap->dtimPeriod;
    uint32_t listen = 1, offset = 0, sleep = 0;
    if (ap->proxyArp != 0 && power_mode <= kLastProxyArpMode) {
        offset = ap->dtimPeriod > 1 ? 1 : 0;
        sleep = 1;
        // A DTIM period longer than the span still listens to every DTIM beacon, and the
        // interval never outgrows its byte.
        if (power_mode <= kLastLongListenMode)
            listen = std::clamp<uint32_t>(kListenSpanTu / beacon_dtim, 1, kMaxListenInterval);
    }
    const uint32_t period = beacon_dtim * listen;  // at least 1: both factors were made non-zero
    const uint32_t span = in_call ? kFilterSpanCall : kFilterSpanIdle;
    power_settings_t s;
    // A period longer than the span gives 0. Short periods hit the cap: 8000 / 100 = 80 becomes
    // 30.
    s.beacon_filter = std::min(span / period, kMaxBeaconFilter);
    s.listen_interval = uint8_t(listen);
    s.listen_offset = uint8_t(offset);
    s.sleep_on_no_unicast = sleep;
    return s;
}

int CellardDAL_setup_power_mode(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    const int mode = ctx->power_mode;
    // Checked before anything is sent, since the mode indexes the driver tables below.
    if (mode < 0 || mode >= CELLARD_POWER_MODES) {
        WLAN_LOG(LOG_ERR, "Power mode %d unknown", mode);
        return CELLARD_DAL_BAD_ARGUMENT;
    }
    // Stands in when there is no current AP. Its zeros become interval 100 and DTIM 1 without
    // proxy ARP, so the filter is 30 when idle or 20 in a call, and the listen interval 1.
    wlan_ap_info_t none;
    memset(&none, 0, sizeof(none));
    wlan_ap_info_t* ap = ctx->current_ap != nullptr ? ctx->current_ap : &none;
    // The call test goes through the scan mode, so a call without an active profile, or with an
    // unforced single-AP profile, gets the idle span.
    const power_settings_t s = compute_power_settings(ap, mode, scan_policy_mode(ctx) == kScanModeCall);
    WLAN_DEBUG(kPowerGroup, LOG_INFO, "beaconInterval:%d dtimPeriod:%d", ap->beaconInterval, ap->dtimPeriod);
    WLAN_DEBUG(kPowerGroup, LOG_NOTICE, "Beacon Filter:%d  Listen Interval:%d  Offset:%d",
               int(s.beacon_filter), s.listen_interval, s.listen_offset);
    WRAP_SetBeaconFiltering(adapter_of(ctx), s.beacon_filter);
    WRAP_SetPowerMode(adapter_of(ctx), driver_power_mode_table[mode]);
    // The driver takes the pair as two bytes, interval first and offset second.
    const uint8_t interval[2] = {s.listen_interval, s.listen_offset};
    WRAP_SetListeninterval(adapter_of(ctx), interval);
    const int rc = WRAP_SetSleepOnNoUnicast(adapter_of(ctx), s.sleep_on_no_unicast);
    CellardDAL_send_power_pair(ctx);
    return rc;
}

int CellardDAL_send_power_pair(cellard_ctx_t* ctx) {
    const int mode = ctx->power_mode;
    // Repeats the range check because this function can also be called on its own and indexes the
    // pair table.
    if (mode < 0 || mode >= CELLARD_POWER_MODES) return CELLARD_DAL_BAD_ARGUMENT;
    scan_policy_t p;
    memset(&p, 0, sizeof(p));
    p.command = SCAN_POLICY_POWER_PAIR;
    scan_policy_put32(&p, 4, power_pair_table[mode].first);
    scan_policy_put32(&p, 8, power_pair_table[mode].second);
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

int CellardDAL_EnableMeasurements(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    return WRAP_SetMeasurementEnableDisable(adapter_of(ctx), uint32_t(ctx->radio_measurements));
}

int CellardDAL_DisableMeasurements(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    return WRAP_SetMeasurementEnableDisable(adapter_of(ctx), 0);
}

// --- Classifiers and QoS ---------------------------------------------------------------------------

int CellardDAL_AddTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Setting TX Classifier: IP:%s, Port:%d, Protocol:%d User Priority:%d\n",
               ipv4_address_string(entry->address), entry->port, entry->protocol, int(entry->user_priority));
    const driver_classifier_t rec = classifier_record(entry);
    return WRAP_ConfigTxClassifier(adapter_of(ctx), sizeof(rec), &rec);
}

int CellardDAL_RemoveTxClassifier(cellard_ctx_t* ctx, tx_classifier_entry_t* entry) {
    // Tested before the DAL record, so an entry the driver never accepted gives 0 even without an
    // adapter.
    if ((entry->flags & TX_CLASSIFIER_VALID) == 0) return 0;
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Removing TX Classifier: IP:%s Port:%d, User Priority:%d\n",
               ipv4_address_string(entry->address), entry->port, int(entry->user_priority));
    const driver_classifier_t rec = classifier_record(entry);
    return WRAP_RemoveClassifierEntry(adapter_of(ctx), &rec);
}

int CellardDAL_SetupQOS_Parameters(cellard_ctx_t* ctx, const wlan_profile_t* profile) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    // Affects only the log line. A null profile is allowed and is logged as Power Save.
    const bool active = profile != nullptr && profile->voicePsp == WLAN_VOICE_PSP_ACTIVE;
    WLAN_DEBUG(kConnGroup, LOG_INFO, "Call will be in %s mode with protocol %s\n",
               active ? "Active" : "Power Save", ctx->uapsd_in_use ? "U-APSD" : "PS-Poll");
    int rc = 0;
    for (const qos_row& row : kQosRows) {
        // Not zeroed first, so every field must be assigned below; a field added to qos_params_t
        // needs its own line here.
        qos_params_t q;
        q.ac = row.ac;
        q.word1 = row.words[0];
        q.word2 = row.words[1];
        q.word3 = row.words[2];
        q.word4 = row.words[3];
        // With U-APSD all four categories have uapsd 1 and ps_poll 0. Without it only the voice
        // row has ps_poll 1.
        q.ps_poll = row.voice && !ctx->uapsd_in_use ? 1 : 0;
        q.uapsd = ctx->uapsd_in_use ? 1 : 0;
        rc = WRAP_SetQosParameters(adapter_of(ctx), &q);
    }
    return rc;
}

uint32_t select_tspec_rate(const wlan_ap_info_t* ap, uint32_t minimum) {
    if (ap == nullptr) return minimum;
    // For an AP offering 5.5 and 11 Mbit/s, a minimum of 6000000 gives 11000000 from the first
    // loop. A minimum of 12000000 finds nothing there, and the second loop falls back to 11000000,
    // below what was asked. With no eligible bit set the minimum is returned unchanged.
    const uint32_t eligible = uint32_t(ap->optionalRates | ap->basicRates) & TSPEC_ELIGIBLE_RATES;
    for (size_t i = 0; i < TSPEC_RATES; ++i)
        if ((eligible >> i & 1) && tspec_rate_table[i] >= minimum) return tspec_rate_table[i];
    for (size_t i = TSPEC_RATES; i-- > 0;)
        if (eligible >> i & 1) return tspec_rate_table[i];
    return minimum;
}

tspec_params_t build_tspec_params(cellard_ctx_t* ctx, int up, bool flag) {
    tspec_params_t t;
    // The record is filled in stages and may be returned early: only the priority without a
    // profile, priority and U-APSD flag when no TSPEC is asked for, and the traffic figures
    // otherwise. Fields not reached stay 0.
    memset(&t, 0, sizeof(t));
    t.uUserPriority = uint32_t(up);
    const wlan_profile_t* p = get_active_profile(ctx);
    if (p == nullptr) return t;
    t.uAPSDFlag = uint32_t(ctx->uapsd_in_use);
    if (!flag) return t;
    // up is not checked here, so the caller must have limited it to a valid priority.
    const wlan_bandwidth_params_t& bw = ctx->aggregate_bandwidth[up];
    t.uNominalMSDUsize = bw.nominalMsduSize;
    t.uMeanDataRate = bw.meanDataRate;
    t.uMinimumPHYRate = select_tspec_rate(ctx->current_ap, p->uMinimumPHYRate);
    // Fixed point with 13 fraction bits: an allowance of 1.5 is sent as 12288.
    t.uSurplusBandwidthAllowance = to_unsigned(double(p->uSurplusBandwidthAllowance) * 8192.0);
    return t;
}

void DumpTSPECParams(const tspec_params_t* t) {
    // Values are printed as signed, so one above INT_MAX shows as negative; a surplus allowance
    // capped at UINT32_MAX appears as -1.
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uUserPriority %d\n", int(t->uUserPriority));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uNominalMSDUsize %d\n", int(t->uNominalMSDUsize));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uMeanDataRate %d\n", int(t->uMeanDataRate));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uMinimumPHYRate %d\n", int(t->uMinimumPHYRate));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uSurplusBandwidthAllowance %d\n", int(t->uSurplusBandwidthAllowance));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uAPSDFlag %d\n", int(t->uAPSDFlag));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uMediumTime %d\n", int(t->uMediumTime));
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "uReasonCode %d\n", int(t->uReasonCode));
}

int CellardDAL_UpdateQOS(cellard_ctx_t* ctx, int up) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    if (up < 0 || up >= CELLARD_NUM_USER_PRIORITIES) return CELLARD_DAL_BAD_ARGUMENT;
    scan_policy_t p;
    memset(&p, 0, sizeof(p));
    p.command = SCAN_POLICY_TSPEC;
    // TSPEC offsets count from the start of the record, while payload begins after the command
    // word, hence the subtraction here and for bytes 36 and 37.
    uint8_t* elements = p.payload + (TSPEC_ELEMENTS_OFFSET - sizeof(p.command));
    size_t length = 0, tclas = 0, left_out = 0;
    for (const rx_classifier_entry_t& c : ctx->rx_classifier) {
        if (c.user_priority != up || c.our_address == 0) continue;
        // Keeps counting instead of leaving the loop, so the log can say how many classifiers did
        // not fit.
        if (tclas == TSPEC_MAX_TCLAS) {
            ++left_out;
            continue;
        }
        // length is both the write position and the space already used, so each element follows
        // the last and gets only the remaining room.
        length += size_t(WriteTCLASToBuffer(elements + length, TSPEC_ELEMENTS_ROOM - length, &c));
        ++tclas;
    }
    if (tclas > 0) {
        // Element ID, body length 1 and processing value 1, which in 802.11 means that matching
        // any one of the classifiers is enough. It follows the TCLAS elements and is left out when
        // there are none.
        const uint8_t processing[3] = {TCLAS_PROCESSING_ID, 1, 1};
        memcpy(elements + length, processing, sizeof(processing));
        length += sizeof(processing);
    }
    // Either a classifier or a known packet size for this priority is enough to ask for a full
    // TSPEC.
    const bool flag = tclas > 0 || ctx->aggregate_bandwidth[up].nominalMsduSize != 0;
    const tspec_params_t t = build_tspec_params(ctx, up, flag);
    WLAN_DEBUG(kTspecGroup, LOG_INFO, "Setting the TSPEC parameters for userPriority %d", up);
    DumpTSPECParams(&t);
    // The order is the wire order and must match tspec_params_t. Each word is stored little-endian
    // whatever the host's byte order, filling record bytes 4 to 35.
    const uint32_t words[] = {
        t.uUserPriority, t.uNominalMSDUsize, t.uMeanDataRate, t.uMinimumPHYRate, t.uSurplusBandwidthAllowance,
        t.uAPSDFlag,     t.uMediumTime,      t.uReasonCode};
    for (size_t i = 0; i < std::size(words); ++i) wlan::store_le32(p.payload + 4 * i, words[i]);
    p.payload[36 - sizeof(p.command)] = uint8_t(up);
    // Fits one byte, as the element area holds 130 bytes.
    p.payload[37 - sizeof(p.command)] = uint8_t(length);
    const int rc = CellardDAL_SendPrivateCommand(ctx, &p);
    // A driver failure takes precedence over the overflow result, and the command has already been
    // sent with the classifiers that fitted.
    if (left_out == 0 || rc != 0) return rc;
    WLAN_LOG(LOG_ERR, "%zu Rx classifiers of user priority %d do not fit the TSPEC request", left_out, up);
    return WLAN_ERR_INVALID_CLASSIFIER;
}

int CellardDAL_SetTSRS(cellard_ctx_t* ctx, int value) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    return WRAP_SetTSRSEnable(adapter_of(ctx), uint32_t(value));
}
