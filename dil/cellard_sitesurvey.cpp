#include "cellard_sitesurvey.h"

#include <string.h>

#include <algorithm>

#include "cellard_bssid.h"
#include "cellard_country.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_scan.h"
#include "cellard_services.h"
#include "cellard_sitesurvey_report.h"
#include "wlan_log.h"

namespace {

constexpr uint32_t kSurveyGroup = 0x4;
constexpr uint32_t kLast24GhzKhz = 4999999;  // above: a 5 GHz AP
constexpr int kTsfLateUs = 10000;            // a beacon later than this after its TBTT is late
constexpr uint16_t kCapSpectrumMgmt = 0x100;
constexpr uint16_t kLowRates = WLAN_RATE_1 | WLAN_RATE_2 | WLAN_RATE_5_5 | WLAN_RATE_6 | WLAN_RATE_9;
constexpr int kRecommendedBeaconInterval = 100;
constexpr int kRecommendedDtim = 2;
constexpr int kVoiceAci = 3;
constexpr int kRecommendedVoiceEcwMin = 2;
constexpr int kRecommendedVoiceEcwMax = 3;
constexpr struct timespec kFirstFullScan = {8, 0};
constexpr struct timespec kFullScanInterval = {7, 0};

const site_survey_services_t& svc(const cellard_ctx_t* ctx) {
    static const site_survey_services_t kNone = {};
    const site_survey_services_t* s = cellard_services(ctx).site_survey;
    return s != nullptr ? *s : kNone;
}

// Calls a scan hook; true when it scanned.
template <typename... A>
bool scanned(int (*scan)(cellard_ctx_t*, A...), cellard_ctx_t* ctx, A... args) {
    return scan != nullptr && scan(ctx, args...) == 0;
}

void give_back(cellard_ctx_t* ctx, site_survey_list_t* list) {
    if (list != nullptr && svc(ctx).free_bssid_list != nullptr) svc(ctx).free_bssid_list(ctx, list);
}

// Entries in use; count comes from shared memory and is never trusted past the table.
uint32_t in_use(const site_survey_table_t* table) { return std::min<uint32_t>(table->count, SS_MAX_ENTRIES); }

bool is_5ghz(const wlan_ap_info_t& ap) { return ap.frequency > kLast24GhzKhz; }
bool has(const wlan_ap_info_t& ap, uint32_t flag) { return (ap.presenceFlags & flag) != 0; }
bool differ(bool a, bool b) { return a != b; }
int name_len(const wlan_ap_info_t& ap) { return static_cast<int>(strnlen(ap.apName, sizeof ap.apName)); }

wlan_timespec_t to_record(const struct timespec& t) {
    return {static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_nsec)};
}

// The beacon's offset from its target time: tsf modulo the beacon period, both in
// microseconds. Nothing to tell without a time stamp or a beacon period.
bool tsf_late(const wlan_ap_info_t& ap) {
    const uint64_t tsf = wlan_ap_info_tsf(&ap);
    const uint64_t period = uint64_t(ap.beaconInterval) * 1024;
    return tsf != 0 && period != 0 && tsf % period > uint64_t(kTsfLateUs);
}

// The country's channel table for the AP's band; null when the country is unknown.
const uint8_t* country_channels(cellard_ctx_t* ctx, const wlan_ap_info_t& ap, size_t* n, int* dot11h) {
    int reg24 = 0, reg5 = 0;
    if (lookup_country(ctx->countries, ap.country, &reg24, &reg5, dot11h) != 0) return nullptr;
    *n = is_5ghz(ap) ? CHANNELS_5 : CHANNELS_24;
    return TranslateRegulatoryDomain2Table(ctx, is_5ghz(ap) ? reg5 : reg24,
                                           is_5ghz(ap) ? REG_BAND_5 : REG_BAND_24);
}

bool country_unknown(cellard_ctx_t* ctx, const wlan_ap_info_t& ap) {
    size_t n = 0;
    int dot11h = 0;
    return has(ap, WLAN_AP_HAS_COUNTRY) && country_channels(ctx, ap, &n, &dot11h) == nullptr;
}

bool spectrum_mgmt_missing(cellard_ctx_t* ctx, const wlan_ap_info_t& ap) {
    size_t n = 0;
    int dot11h = 0;
    if (!has(ap, WLAN_AP_HAS_COUNTRY) || !is_5ghz(ap) || country_channels(ctx, ap, &n, &dot11h) == nullptr)
        return false;
    return dot11h != 0 && (ap.capabilities & kCapSpectrumMgmt) == 0;
}

// A channel number outside the country's table is not allowed either.
bool channel_not_allowed(cellard_ctx_t* ctx, const wlan_ap_info_t& ap) {
    size_t n = 0;
    int dot11h = 0;
    const uint8_t* table = has(ap, WLAN_AP_HAS_COUNTRY) ? country_channels(ctx, ap, &n, &dot11h) : nullptr;
    if (table == nullptr) return false;
    return ap.channel == 0 || ap.channel > n || (table[ap.channel - 1] & CHANNEL_ALLOWED) == 0;
}

bool channel_power_differs(const wlan_ap_info_t& ref, const wlan_ap_info_t& ap) {
    if (!has(ap, WLAN_AP_HAS_COUNTRY) || ap.frequency != ref.frequency) return false;
    const size_t n = is_5ghz(ap) ? WLAN_NUM_CHANNELS_5 : WLAN_NUM_CHANNELS_24;
    return memcmp(ap.channelPower, ref.channelPower, n) != 0;
}

// One warning bit: the check of the reference AP against the recommendation and the
// comparison of another AP with the reference; null where the bit is never set.
struct WarningRule {
    uint32_t bit;
    bool (*reference)(cellard_ctx_t* ctx, const wlan_ap_info_t& ap);
    bool (*other)(const wlan_ap_info_t& ref, const wlan_ap_info_t& ap);
};

using A = const wlan_ap_info_t&;
constexpr WarningRule kWarningRules[] = {
    {SS_WARN_BEACON_INTERVAL,
     [](cellard_ctx_t*, A ap) { return ap.beaconInterval != kRecommendedBeaconInterval; },
     [](A r, A ap) { return ap.beaconInterval != r.beaconInterval; }},
    // A DTIM period of 0 is one not learned yet (no beacon seen), not a bad one.
    {SS_WARN_DTIM_PERIOD,
     [](cellard_ctx_t*, A ap) { return ap.dtimPeriod != 0 && ap.dtimPeriod != kRecommendedDtim; },
     [](A r, A ap) { return ap.dtimPeriod != r.dtimPeriod && ap.dtimPeriod != 0 && r.dtimPeriod != 0; }},
    {SS_WARN_BASIC_RATES, nullptr, [](A r, A ap) { return ap.basicRates != r.basicRates; }},
    {SS_WARN_OPTIONAL_RATES, nullptr, [](A r, A ap) { return ap.optionalRates != r.optionalRates; }},
    {SS_WARN_FH_PARAMS, [](cellard_ctx_t*, A ap) { return has(ap, WLAN_AP_HAS_FH_PARAMS); },
     [](A r, A ap) { return differ(has(ap, WLAN_AP_HAS_FH_PARAMS), has(r, WLAN_AP_HAS_FH_PARAMS)); }},
    {SS_WARN_CF_PARAMS, [](cellard_ctx_t*, A ap) { return has(ap, WLAN_AP_HAS_CF_PARAMS); },
     [](A r, A ap) { return differ(has(ap, WLAN_AP_HAS_CF_PARAMS), has(r, WLAN_AP_HAS_CF_PARAMS)); }},
    {SS_WARN_IBSS_PARAMS, [](cellard_ctx_t*, A ap) { return has(ap, WLAN_AP_HAS_IBSS_PARAMS); },
     [](A r, A ap) { return differ(has(ap, WLAN_AP_HAS_IBSS_PARAMS), has(r, WLAN_AP_HAS_IBSS_PARAMS)); }},
    {SS_WARN_COUNTRY, [](cellard_ctx_t* ctx, A ap) { return country_unknown(ctx, ap); },
     [](A r, A ap) {
         return has(ap, WLAN_AP_HAS_COUNTRY) && strncmp(ap.country, r.country, WLAN_COUNTRY_SIZE) != 0;
     }},
    {SS_WARN_WMM, [](cellard_ctx_t*, A ap) { return ap.wmmSupported == 0; },
     [](A r, A ap) { return differ(ap.wmmSupported, r.wmmSupported); }},
    {SS_WARN_UAPSD, [](cellard_ctx_t*, A ap) { return ap.uapsdSupported == 0; },
     [](A r, A ap) { return differ(ap.uapsdSupported, r.uapsdSupported); }},
    {SS_WARN_PROXY_ARP, [](cellard_ctx_t*, A ap) { return ap.proxyArp == 0; },
     [](A r, A ap) { return differ(ap.proxyArp, r.proxyArp); }},
    {SS_WARN_DOT11D, [](cellard_ctx_t*, A ap) { return !has(ap, WLAN_AP_HAS_COUNTRY); },
     [](A r, A ap) { return differ(has(ap, WLAN_AP_HAS_COUNTRY), has(r, WLAN_AP_HAS_COUNTRY)); }},
    {SS_WARN_SPECTRUM_MGMT, [](cellard_ctx_t* ctx, A ap) { return spectrum_mgmt_missing(ctx, ap); },
     [](A r, A ap) {
         return has(ap, WLAN_AP_HAS_COUNTRY) && is_5ghz(ap) &&
                ((ap.capabilities ^ r.capabilities) & kCapSpectrumMgmt) != 0;
     }},
    {SS_WARN_CHANNEL, [](cellard_ctx_t* ctx, A ap) { return channel_not_allowed(ctx, ap); },
     [](A r, A ap) { return channel_power_differs(r, ap); }},
    {SS_WARN_QBSS, [](cellard_ctx_t*, A ap) { return !has(ap, WLAN_AP_HAS_QBSS_LOAD); },
     [](A r, A ap) { return differ(has(ap, WLAN_AP_HAS_QBSS_LOAD), has(r, WLAN_AP_HAS_QBSS_LOAD)); }},
    {SS_WARN_PRIVACY, [](cellard_ctx_t*, A ap) { return (ap.capabilities & WLAN_CAP_PRIVACY) == 0; },
     [](A r, A ap) { return ((ap.capabilities ^ r.capabilities) & WLAN_CAP_PRIVACY) != 0; }},
    {SS_WARN_LOW_RATES,
     [](cellard_ctx_t*, A ap) { return ((ap.basicRates | ap.optionalRates) & kLowRates) != 0; }, nullptr},
    {SS_WARN_TSF_LATE, [](cellard_ctx_t*, A ap) { return tsf_late(ap); },
     [](A, A ap) { return tsf_late(ap); }},
};

uint32_t ac_bit(int record, uint32_t k) { return 1u << (4 * record + k); }

// The voice record (whatever its place in the element) against the recommendation for
// voice; its bits are those of its own place, which is where the report shows it.
uint32_t voice_ac_warnings(const wlan_ap_info_t& ap) {
    uint32_t bits = 0;
    for (int i = 0; i < WLAN_NUM_AC; ++i) {
        const wlan_wmm_ac_t* ac = &ap.acParameters[i];
        if (WLAN_WMM_ACI(ac) != kVoiceAci) continue;
        if (WLAN_WMM_ACM(ac) == 0) bits |= ac_bit(i, SS_AC_WARN_ACM);
        if (WLAN_WMM_ECWMIN(ac) != kRecommendedVoiceEcwMin) bits |= ac_bit(i, SS_AC_WARN_ECWMIN);
        if (WLAN_WMM_ECWMAX(ac) != kRecommendedVoiceEcwMax) bits |= ac_bit(i, SS_AC_WARN_ECWMAX);
        if (ac->txopLimit != 0) bits |= ac_bit(i, SS_AC_WARN_TXOP);
    }
    return bits;
}

uint32_t compared_ac_warnings(const wlan_ap_info_t& ref, const wlan_ap_info_t& ap) {
    uint32_t bits = 0;
    for (int i = 0; i < WLAN_NUM_AC; ++i) {
        const wlan_wmm_ac_t* a = &ap.acParameters[i];
        const wlan_wmm_ac_t* r = &ref.acParameters[i];
        if (WLAN_WMM_ACM(a) != WLAN_WMM_ACM(r)) bits |= ac_bit(i, SS_AC_WARN_ACM);
        if (WLAN_WMM_ECWMIN(a) != WLAN_WMM_ECWMIN(r)) bits |= ac_bit(i, SS_AC_WARN_ECWMIN);
        if (WLAN_WMM_ECWMAX(a) != WLAN_WMM_ECWMAX(r)) bits |= ac_bit(i, SS_AC_WARN_ECWMAX);
        if (a->txopLimit != r->txopLimit) bits |= ac_bit(i, SS_AC_WARN_TXOP);
    }
    return bits;
}

// The neighbour element of a slot, or the first free one taken for it; null when all ten
// belong to other APs.
site_survey_neighbour_t* neighbour_for(site_survey_entry_t& e, uint16_t slot) {
    for (auto& n : e.neighbours)
        if (n.slot == slot) return &n;
    for (auto& n : e.neighbours) {
        if (n.slot != SS_NEIGHBOUR_FREE) continue;
        n = {slot, 127, -128, 0};
        return &n;
    }
    return nullptr;
}

void count_neighbour(site_survey_entry_t& strongest, uint16_t slot, int8_t rssi) {
    site_survey_neighbour_t* n = neighbour_for(strongest, slot);
    if (n == nullptr) return;
    ++n->count;
    n->rssi_low = std::min(n->rssi_low, rssi);
    n->rssi_high = std::max(n->rssi_high, rssi);
}

void complete_sweep(cellard_ctx_t* ctx, site_survey_table_t* table) REQUIRES(ctx->ctx_mutex) {
    update_rssi_statistics(table);
    sort_site_survey(table);
    update_neighbours(table);
    const uint32_t n = in_use(table);
    if (n > 0) check_reference(ctx, &table->entries[0]);
    for (uint32_t i = 1; i < n; ++i) compare_with_reference(&table->entries[0], &table->entries[i]);
    ++table->generation;
}

// The surveyed network's name, under the semaphore; false when it is not free in time.
bool set_survey_ssid(site_survey_table_t* table, const char* ssid) {
    if (SS_BeginUpdate() != 0) return false;
    memset(table->ssid, 0, sizeof table->ssid);
    memcpy(table->ssid, ssid, strnlen(ssid, WLAN_SSID_MAX));
    SS_EndUpdate();
    return true;
}

bool get_list(cellard_ctx_t* ctx, wlan_profile_t* profile, site_survey_list_t* list) {
    *list = {};
    return svc(ctx).get_bssid_list != nullptr && svc(ctx).get_bssid_list(ctx, profile, list);
}

// No profile chosen yet: a passive look at every channel, then each enabled profile's
// own active scan until one finds APs; that profile is surveyed from now on.
int sweep_without_profile(cellard_ctx_t* ctx, site_survey_table_t* table) REQUIRES(ctx->ctx_mutex) {
    site_survey_state_t& st = ctx->survey;
    st.next_full_scan = st.sweep_time;
    advance_timespec(&st.next_full_scan, &kFirstFullScan);
    if (!scanned(svc(ctx).passive_scan_all_channels, ctx)) return -1;
    int best = 0;
    if (svc(ctx).scan_results_summary == nullptr || svc(ctx).scan_results_summary(ctx, &best) <= 0) return 0;
    for (int p = 0; p < CELLARD_NUM_PROFILES; ++p) {
        wlan_profile_t* profile = &ctx->current_profile[p];
        if (!profile->enabled) continue;
        scanned(svc(ctx).active_scan_all_channels_as_DFS, ctx, profile);
        site_survey_list_t list;
        if (!get_list(ctx, profile, &list)) continue;
        if (list.count <= 0 || list.entries == nullptr) {
            give_back(ctx, &list);
            continue;
        }
        WLAN_DEBUG(kSurveyGroup, LOG_DEBUG, "Found %d bssid's", list.count);
        const bss_entry_t* first = list.entries[0];
        wlan_ap_info_t ap = {};
        if (svc(ctx).bss_mac != nullptr) svc(ctx).bss_mac(first, ap.bssid);
        if (svc(ctx).bss_to_ap_info != nullptr) svc(ctx).bss_to_ap_info(first, &ap);
        if (svc(ctx).set_regulatory != nullptr) svc(ctx).set_regulatory(ctx, &ap);
        char ssid[WLAN_SSID_MAX + 1] = {};
        if (svc(ctx).bss_ssid != nullptr) svc(ctx).bss_ssid(first, ssid);
        ssid[WLAN_SSID_MAX] = '\0';
        if (!set_survey_ssid(table, ssid)) {  // tried again next sweep
            WLAN_LOG(LOG_WARNING, "site-survey table busy, profile %d not chosen yet", p);
            give_back(ctx, &list);
            return 0;
        }
        ctx->active_profile = p;
        WLAN_DEBUG(kSurveyGroup, LOG_DEBUG, "Choose profile %d, SSID=%s", p, ssid);
        ProcessBSSIDList(ctx, table, &list, 0);
        return 0;
    }
    WLAN_DEBUG(kSurveyGroup, LOG_DEBUG, "Sweep complete, no profile chosen");
    return 0;
}

// Profile p chosen: the recent channels every sweep, the stale ones every 7 seconds, and
// a passive pass over the channels of APs whose DTIM period is still unknown.
int sweep_profile(cellard_ctx_t* ctx, site_survey_table_t* table, int p) REQUIRES(ctx->ctx_mutex) {
    site_survey_state_t& st = ctx->survey;
    wlan_profile_t* profile = &ctx->current_profile[p];
    int scans = 0;
    if (compare_timespec(&st.next_full_scan, &st.sweep_time) < 0) {
        st.next_full_scan = st.sweep_time;
        advance_timespec(&st.next_full_scan, &kFullScanInterval);
        scans += scanned(svc(ctx).scan_stale_channels, ctx, profile);
        int best = 0;
        if (svc(ctx).scan_results_summary != nullptr) svc(ctx).scan_results_summary(ctx, &best);
    }
    scans += scanned(svc(ctx).active_scan_recent_channels, ctx, profile);
    site_survey_list_t list;
    ProcessBSSIDList(ctx, table, get_list(ctx, profile, &list) ? &list : nullptr, 0);
    if (st.dtim_needed) {
        scans += scanned(svc(ctx).passive_scan_marked_channels, ctx);
        ProcessBSSIDList(ctx, table, get_list(ctx, profile, &list) ? &list : nullptr, 1);
        st.dtim_needed = 0;
    }
    return scans > 0 ? 0 : -1;
}

}  // namespace

void clear_site_survey(site_survey_table_t* table) {
    memset(table, 0, sizeof *table);
    table->generation = 1;
    for (uint16_t i = 0; i < SS_MAX_ENTRIES; ++i) {
        site_survey_entry_t& e = table->entries[i];
        table->order[i] = i;
        e.slot = static_cast<uint8_t>(i);
        e.ap.rssi = SITE_SURVEY_NO_RSSI;
        e.rssi_avg = SITE_SURVEY_NO_RSSI;
        e.rssi_high = -128;
        e.rssi_low = 127;
        for (auto& n : e.neighbours) n.slot = SS_NEIGHBOUR_FREE;
    }
}

// r: the newest scan result's RSSI (reset once used). An AP not seen this sweep decays
// toward -100; only sweeps that saw it move its extremes.
void update_rssi_statistics(site_survey_table_t* table) {
    const uint32_t n = in_use(table);
    for (uint32_t i = 0; i < n; ++i) {
        site_survey_entry_t& e = table->entries[i];
        const int r = e.ap.rssi;
        int a = e.rssi_avg;
        a = a < r ? r : (9 * a + r) / 10;
        e.rssi_avg = static_cast<int8_t>(a);
        if (r == SITE_SURVEY_NO_RSSI) continue;
        e.ap.rssi = SITE_SURVEY_NO_RSSI;
        e.rssi_high = std::max(e.rssi_high, e.rssi_avg);
        e.rssi_low = std::min(e.rssi_low, e.rssi_avg);
    }
}

// Rebuilt from the entries in use each time, so a damaged order can never name others.
void sort_site_survey(site_survey_table_t* table) {
    const uint32_t n = in_use(table);
    uint16_t order[SS_MAX_ENTRIES];
    for (uint16_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order, order + n, [table](uint16_t a, uint16_t b) {
        return table->entries[a].rssi_avg > table->entries[b].rssi_avg;
    });
    memcpy(table->order, order, n * sizeof order[0]);
}

// The strongest AP counts the sweep for itself and, when the second strongest was seen
// in the same sweep, for that one.
void update_neighbours(site_survey_table_t* table) {
    const uint32_t n = in_use(table);
    if (n == 0) return;
    site_survey_entry_t& s = table->entries[table->order[0]];
    count_neighbour(s, table->order[0], s.rssi_avg);
    if (n < 2) return;
    const site_survey_entry_t& t = table->entries[table->order[1]];
    if (t.generation_seen == s.generation_seen) count_neighbour(s, table->order[1], t.rssi_avg);
}

void check_reference(cellard_ctx_t* ctx, site_survey_entry_t* ref) {
    const wlan_ap_info_t& ap = ref->ap;
    ref->warnings = 0;
    ref->ac_warnings = 0;
    for (const auto& rule : kWarningRules)
        if (rule.reference != nullptr && rule.reference(ctx, ap)) ref->warnings |= rule.bit;
    if (ap.wmmSupported) ref->ac_warnings = voice_ac_warnings(ap);
}

void compare_with_reference(const site_survey_entry_t* ref, site_survey_entry_t* entry) {
    const wlan_ap_info_t& r = ref->ap;
    const wlan_ap_info_t& ap = entry->ap;
    entry->warnings = 0;
    entry->ac_warnings = 0;
    for (const auto& rule : kWarningRules)
        if (rule.other != nullptr && rule.other(r, ap)) entry->warnings |= rule.bit;
    if (ap.wmmSupported && r.wmmSupported) entry->ac_warnings = compared_ac_warnings(r, ap);
    // Rates and spectrum management do not compare across bands.
    if (is_5ghz(r) != is_5ghz(ap))
        entry->warnings &= ~(SS_WARN_BASIC_RATES | SS_WARN_OPTIONAL_RATES | SS_WARN_SPECTRUM_MGMT);
}

void ReplaceBSSIDContents(cellard_ctx_t* ctx, site_survey_table_t* table, site_survey_entry_t* entry,
                          const bss_entry_t* bss) {
    entry->generation_seen = table->generation;
    ++entry->observations;
    entry->last_seen = table->sweep_time;
    if (svc(ctx).bss_to_ap_info != nullptr) svc(ctx).bss_to_ap_info(bss, &entry->ap);
    if (svc(ctx).bss_rssi != nullptr) entry->ap.rssi = static_cast<int8_t>(svc(ctx).bss_rssi(bss));
    if (entry->ap.dtimPeriod != 0) return;
    // The period is learned only from a beacon's TIM element: listen passively there.
    WLAN_DEBUG(kSurveyGroup, LOG_INFO, "%.*s needs DTIM period\n", name_len(entry->ap), entry->ap.apName);
    ctx->survey.dtim_needed = 1;
    if (svc(ctx).mark_channel != nullptr)
        svc(ctx).mark_channel(ctx, is_5ghz(entry->ap) ? 1 : 0, entry->ap.channel);
}

void AddBSSID(cellard_ctx_t* ctx, site_survey_table_t* table, const bss_entry_t* bss, int update_only)
    REQUIRES(ctx->ctx_mutex) {
    const int rssi = svc(ctx).bss_rssi != nullptr ? svc(ctx).bss_rssi(bss) : 0;
    if (rssi == 0) {
        WLAN_DEBUG(kSurveyGroup, LOG_DEBUG, "Found RSSI of 0");
        return;
    }
    if (!update_only) {
        char ssid[WLAN_SSID_MAX + 1] = {};
        if (svc(ctx).bss_ssid != nullptr) svc(ctx).bss_ssid(bss, ssid);
        if (strncmp(ssid, table->ssid, WLAN_SSID_MAX) != 0) return;
    }
    uint8_t mac[WLAN_MAC_LEN] = {};
    if (svc(ctx).bss_mac != nullptr) svc(ctx).bss_mac(bss, mac);
    const uint32_t n = in_use(table);
    for (uint32_t i = 0; i < n; ++i) {
        site_survey_entry_t* e = &table->entries[i];
        if (memcmp(e->ap.bssid, mac, WLAN_MAC_LEN) != 0) continue;
        ReplaceBSSIDContents(ctx, table, e, bss);
        WLAN_DEBUG(kSurveyGroup, LOG_INFO, "updated AP %.*s\n", name_len(e->ap), e->ap.apName);
        return;
    }
    if (update_only || n >= SS_MAX_ENTRIES) return;
    site_survey_entry_t* e = &table->entries[n];
    memcpy(e->ap.bssid, mac, WLAN_MAC_LEN);
    ReplaceBSSIDContents(ctx, table, e, bss);
    table->count = n + 1;
    WLAN_DEBUG(kSurveyGroup, LOG_INFO, "Added AP %.*s to Site Survey\n", name_len(e->ap), e->ap.apName);
}

void ProcessBSSIDList(cellard_ctx_t* ctx, site_survey_table_t* table, site_survey_list_t* list,
                      int update_only) {
    if (SS_BeginUpdate() != 0) {
        WLAN_LOG(LOG_WARNING, "site-survey table busy, one update skipped");
        give_back(ctx, list);
        return;
    }
    table->sweep_time = to_record(ctx->survey.sweep_time);
    if (list != nullptr && list->count > 0 && list->entries != nullptr) {
        WLAN_DEBUG(kSurveyGroup, LOG_INFO, "Found %d BSSIDs", list->count);
        for (int i = 0; i < list->count; ++i) AddBSSID(ctx, table, list->entries[i], update_only);
        if (!update_only) complete_sweep(ctx, table);
    } else {
        WLAN_DEBUG(kSurveyGroup, LOG_INFO, "Empty BSSID List in site survey");
        if (!update_only) {
            const uint32_t n = in_use(table);
            if (n > 0 && table->order[0] < n) ++table->entries[table->order[0]].bss_lost;
            ++table->generation;
        }
    }
    SS_EndUpdate();
    give_back(ctx, list);
}

int SiteSurveySweep(cellard_ctx_t* ctx, site_survey_table_t* table) {
    fd_server_get_time(&ctx->survey.sweep_time);
    if (ctx->dal == nullptr) {
        WLAN_DEBUG(kSurveyGroup, LOG_INFO, "no driver, nothing to scan");
        return -1;
    }
    const int p = ctx->active_profile;
    if (p < 0 || p >= CELLARD_NUM_PROFILES) return sweep_without_profile(ctx, table);
    return sweep_profile(ctx, table, p);
}

int SiteSurveyTimerHandler(fd_server_t* server, fd_timer_t* timer) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    WLAN_DEBUG(kSurveyGroup, LOG_INFO, "Site Survey Timer Called");
    site_survey_table_t* table = ctx->survey.table;
    if (ctx == nullptr || table == nullptr || SiteSurveySweep(ctx, table) != 0) {
        // Nothing could scan: pause instead of spinning on the context mutex.
        constexpr struct timespec pause = {SITE_SURVEY_NO_SCAN_PAUSE_MS / 1000,
                                           (SITE_SURVEY_NO_SCAN_PAUSE_MS % 1000) * 1000000};
        fd_server_get_time(&timer->expiry);
        advance_timespec(&timer->expiry, &pause);
    }
    return 1;
}

void StartSiteSurveyTimer(cellard_ctx_t* ctx) {
    fd_timer_t* t = &ctx->scan_timer;
    if (fd_server_timer_queued(t)) {
        WLAN_LOG(LOG_ERR, "scan timer not in proper state for starting");
        return;
    }
    fd_server_get_time(&t->expiry);
    t->callback = &SiteSurveyTimerHandler;
    ctx->sweep_index = 0;
    ctx->short_sweep = 0;
    fd_server_add_timer(ctx->scan_server, t);
}

int start_site_survey(cellard_ctx_t* ctx) {
    site_survey_table_t* table = SS_GetSiteSurvey();
    if (table == nullptr) {
        WLAN_LOG(LOG_ERR, "no site-survey table, survey not started");
        if (svc(ctx).start_scan_timer != nullptr) svc(ctx).start_scan_timer(ctx);
        return -1;
    }
    ctx->survey.table = table;
    if (svc(ctx).disassociate_and_wait != nullptr) svc(ctx).disassociate_and_wait(ctx);
    ctx->active_profile = -1;
    if (svc(ctx).profile_selected != nullptr) svc(ctx).profile_selected(ctx, -1);
    if (svc(ctx).state_changed != nullptr) svc(ctx).state_changed(ctx, SITE_SURVEY_STATE);
    if (svc(ctx).undo_regulatory != nullptr) svc(ctx).undo_regulatory(ctx);
    // A new survey starts from the cleared table even when a reader holds the semaphore.
    const bool locked = SS_BeginUpdate() == 0;
    if (!locked) WLAN_LOG(LOG_WARNING, "site-survey table busy, cleared all the same");
    clear_site_survey(table);
    if (locked) SS_EndUpdate();
    ctx->survey.dtim_needed = 0;
    ctx->survey.next_full_scan = {};
    StartSiteSurveyTimer(ctx);
    return 0;
}

int stop_site_survey(cellard_ctx_t* ctx) {
    site_survey_table_t* table = SS_GetSiteSurvey();
    if (ctx->scan_server != nullptr) fd_server_remove_timer(ctx->scan_server, &ctx->scan_timer);
    if (table == nullptr) {
        WLAN_LOG(LOG_ERR, "no site-survey table, no report written");
    } else {
        ctx->survey.table = table;
        if (svc(ctx).write_report != nullptr) svc(ctx).write_report(ctx, table);
    }
    if (svc(ctx).start_scan_timer != nullptr) svc(ctx).start_scan_timer(ctx);
    return table != nullptr ? 0 : -1;
}
