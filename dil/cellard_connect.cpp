#include "cellard_connect.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_dal_power.h"
#include "cellard_dal_regulatory.h"
#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_scan.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_records.h"
#include "wlan_security.h"

namespace {

constexpr uint32_t kConnGroup = 0x8;

// --- Element index -------------------------------------------------------------------------

// One kind of element: its ID; for vendor elements (ID 221) the OUI and type of body
// bytes 0-3, read most significant byte first, and the subtype of byte 6 (0: not
// checked); and the shortest body that holds every byte this unit reads from it.
struct ie_kind {
    ie_slot slot;
    uint8_t id;
    uint32_t vendor;
    uint8_t subtype;
    uint8_t min_length;
};

constexpr uint8_t kVendorId = 221;
constexpr uint32_t kWpaVendor = 0x0050F201;
constexpr uint32_t kWmmVendor = 0x0050F202;
constexpr uint32_t kYrtVersionVendor = 0x00409603;
constexpr uint8_t kWmmParameterSubtype = 1;
constexpr uint8_t kApNameMinLength = 30;

constexpr ie_kind kElementKinds[] = {
    {IE_COUNTRY, 7, 0, 0, 3},  // country string, bytes 2-4
    {IE_TIM, 5, 0, 0, 2},      // DTIM period, byte 3
    {IE_AP_NAME, 133, 0, 0, kApNameMinLength},
    {IE_WMM_PARAMETER, kVendorId, kWmmVendor, kWmmParameterSubtype, 24},  // AC records up to byte 25
    {IE_POWER_CONSTRAINT, 32, 0, 0, 1},                                   // byte 2
    {IE_TX_POWER, 150, 0, 0, 5},                                          // power, byte 6
    {IE_QBSS_LOAD, 11, 0, 0, 5},                                          // bytes 2-6
    {IE_RSN, 48, 0, 0, 0},  // the cipher decoder reads only what the length covers
    {IE_WPA, kVendorId, kWpaVendor, 0, 4},
    {IE_IBSS_PARAMS, 6, 0, 0, 0},  // presence only
    {IE_FH_PARAMS, 8, 0, 0, 0},
    {IE_CF_PARAMS, 4, 0, 0, 0},
    {IE_SUPPORTED_RATES, 1, 0, 0, 0},  // every byte the length covers
    {IE_EXT_SUPPORTED_RATES, 50, 0, 0, 0},
    {IE_YRT_VERSION, kVendorId, kYrtVersionVendor, 0, 5},  // version, byte 6
};

// Whether an element (whose body the walk has found wholly inside the entry) is of this
// kind and long enough to be read.
bool is_kind(const uint8_t* e, const ie_kind& k) {
    const uint8_t length = e[1];
    if (e[0] != k.id || length < k.min_length) return false;
    if (k.vendor == 0) return true;
    if (length < 4 || wlan::load_be32(e + 2) != k.vendor) return false;
    return k.subtype == 0 || (length >= 5 && e[6] == k.subtype);
}

// --- Filling the record, one element kind at a time ------------------------------------------

using fill_fn = void (*)(const uint8_t* e, const bss_entry_t* entry, wlan_ap_info_t* ap);

void fill_wmm(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->wmmSupported = 1;
    ap->uapsdSupported = (e[8] & 0x80) != 0 ? 1 : 0;
    for (int k = 0; k < WLAN_NUM_AC; ++k) {
        const uint8_t* ac = e + 10 + 4 * k;
        ap->acParameters[k].aci_aifsn = ac[0];
        ap->acParameters[k].ecw = ac[1];
        ap->acParameters[k].txopLimit = wlan::load_le16(ac + 2);
    }
}

void fill_yrt_version(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) { ap->yrtVersion = e[6]; }

void fill_country(const uint8_t* e, const bss_entry_t* entry, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_COUNTRY;
    memset(ap->country, 0, sizeof(ap->country));
    memcpy(ap->country, e + 2, 3);
    const int spacing = CellardDAL_BSSID_Is5GHz(entry) ? 4 : 1;
    decode_country(e, size_t(2) + e[1], ap->channelPower, sizeof(ap->channelPower), spacing);
}

void fill_power_constraint(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
    ap->powerConstraint = e[2];
}

void fill_tx_power(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_YRT_TX_POWER;
    ap->yrtTxPower = e[6];
}

void fill_qbss_load(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_QBSS_LOAD;
    ap->stationCount = wlan::load_le16(e + 2);
    ap->channelUtilization = e[4];
    ap->availableAdmissionCapacity = wlan::load_le16(e + 5);
}

void flag_ibss(const uint8_t*, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_IBSS_PARAMS;
}
void flag_fh(const uint8_t*, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_FH_PARAMS;
}
void flag_cf(const uint8_t*, const bss_entry_t*, wlan_ap_info_t* ap) {
    ap->presenceFlags |= WLAN_AP_HAS_CF_PARAMS;
}

void fill_rates(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) {
    add_rates(e, &ap->basicRates, &ap->optionalRates);
}

void fill_tim(const uint8_t* e, const bss_entry_t*, wlan_ap_info_t* ap) { ap->dtimPeriod = e[3]; }

// The elements that fill fields when present, in the order they are applied.
constexpr std::pair<ie_slot, fill_fn> kFillers[] = {
    {IE_WMM_PARAMETER, &fill_wmm},
    {IE_YRT_VERSION, &fill_yrt_version},
    {IE_COUNTRY, &fill_country},
    {IE_POWER_CONSTRAINT, &fill_power_constraint},
    {IE_TX_POWER, &fill_tx_power},
    {IE_QBSS_LOAD, &fill_qbss_load},
    {IE_IBSS_PARAMS, &flag_ibss},
    {IE_FH_PARAMS, &flag_fh},
    {IE_CF_PARAMS, &flag_cf},
    {IE_SUPPORTED_RATES, &fill_rates},
    {IE_EXT_SUPPORTED_RATES, &fill_rates},
    {IE_TIM, &fill_tim},
};

// 16 characters from byte 12 and the flag byte 10; without the element the BSSID as text.
void fill_ap_name(const uint8_t* e, const bss_entry_t* entry, wlan_ap_info_t* ap) {
    memset(ap->apName, 0, sizeof(ap->apName));
    if (e == nullptr) {
        const uint8_t* m = CellardDAL_BSSID_MAC(entry, nullptr);
        snprintf(ap->apName, sizeof(ap->apName), "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", m[0], m[1], m[2],
                 m[3], m[4], m[5]);
        return;
    }
    memcpy(ap->apName, e + 12, 16);
    ap->apNameFlags = e[10];
    ap->proxyArp = (e[10] & WLAN_AP_NAME_PROXY_ARP) != 0 ? 1 : 0;
}

// The record holds a signed byte; a driver value beyond it is held at the nearer end
// instead of wrapping round into a strong signal.
int8_t rssi_byte(int32_t rssi) { return int8_t(std::clamp<int32_t>(rssi, INT8_MIN, INT8_MAX)); }

// --- Connection --------------------------------------------------------------------------------

constexpr int kDpmConnecting = 1;
constexpr int kDpmDone = 0;

// "Request Change in DPM State" with 1 now and with 0 when the driver's connection attempt
// is over, however it ends: a request to the scan thread unwinds it from inside the wait.
class DpmBracket {
  public:
    explicit DpmBracket(cellard_ctx_t* ctx) : ctx_(ctx) { send_dpm_request_event(ctx_, kDpmConnecting); }
    ~DpmBracket() { send_dpm_request_event(ctx_, kDpmDone); }
    DpmBracket(const DpmBracket&) = delete;
    DpmBracket& operator=(const DpmBracket&) = delete;

  private:
    cellard_ctx_t* ctx_;
};

// CellardStateString index the driver adapter reports when the AP in use is lost.
constexpr int kStateBeyondNetwork = 2;

// The link can come up and be lost again before this thread, woken by the success, gets
// the context back: the adapter has then told the clients "Just moved beyond network" and
// started the out-of-range handling, which owns the state from here. Such an attempt
// counts as made: tearing it down or trying further candidates (and profiles) would leave
// the reconnection with another profile than the one that was connected.
bool came_up_and_was_lost(const cellard_ctx_t* ctx, int told_before) REQUIRES(ctx->ctx_mutex) {
    return ctx->connState == CONN_IDLE && told_before != kStateBeyondNetwork &&
           ctx->last_state == kStateBeyondNetwork;
}

// A failed set-up step: reported once with its reason; its result is handed back.
int connection_failed(cellard_ctx_t* ctx, int reason, int rc) REQUIRES(ctx->ctx_mutex) {
    send_conn_failed_event(ctx, reason);
    return rc;
}

int set_up_radio(cellard_ctx_t* ctx, const wlan_profile_t* profile, const bss_entry_t* entry)
    REQUIRES(ctx->ctx_mutex) {
    CellardDAL_ClearSiteTable(ctx);
    CellardDAL_SetAntenna(ctx, CellardDAL_BSSID_Is5GHz(entry));
    CellardDAL_SetCCAThreshold(ctx);
    // U-APSD is a property of the AP being joined: the QoS and power set-up of this
    // attempt must not carry over what an earlier AP offered.
    ctx->uapsd_in_use = ctx->current_ap->uapsdSupported != 0 ? 1 : 0;
    if (int rc = CellardDAL_SetupQOS_Parameters(ctx, profile); rc != 0)
        return connection_failed(ctx, CELLARD_FAIL_QOS, rc);
    if (int rc = wlan_request_security(ctx, profile, ctx->current_ap); rc != 0)
        return connection_failed(ctx, CELLARD_FAIL_SECURITY, rc);
    if (int rc = CellardDAL_DoThatRegulatoryDomainAndRadarStuff(ctx, ctx->current_ap); rc != 0)
        return connection_failed(ctx, CELLARD_FAIL_REGULATORY, rc);
    CellardDAL_SetTSRS(ctx, profile->tsrs);
    return 0;
}

}  // namespace

// --- BSS description ---------------------------------------------------------------------------

void index_beacon_elements(const bss_entry_t* entry, ie_index_t* index) {
    memset(index, 0, sizeof(*index));
    for (const uint8_t* e = CellardDAL_BSSID_NextIE(entry, nullptr); e != nullptr;
         e = CellardDAL_BSSID_NextIE(entry, e)) {
        for (const ie_kind& k : kElementKinds)
            if (is_kind(e, k)) index->element[k.slot] = e;
    }
}

uint16_t rate_bit(uint8_t rate) {
    static constexpr uint8_t kCodes[] = {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108};
    const uint8_t* hit = std::find(std::begin(kCodes), std::end(kCodes), uint8_t(rate & 0x7F));
    return uint16_t(1u << (hit - std::begin(kCodes)));  // not found: one past the last, bit 12
}

void add_rates(const uint8_t* element, uint16_t* basic, uint16_t* optional) {
    for (unsigned i = 0; i < element[1]; ++i) {
        const uint8_t rate = element[2 + i];
        *((rate & 0x80) != 0 ? basic : optional) |= rate_bit(rate);
    }
}

uint32_t bssid_to_ap_info(const bss_entry_t* entry, wlan_ap_info_t* ap) {
    ie_index_t ie;
    index_beacon_elements(entry, &ie);
    ap->beaconInterval = uint16_t(CellardDAL_BSSID_BeaconInterval(entry));
    ap->rssi = rssi_byte(CellardDAL_BSSID_RSSI(entry));
    ap->capabilities = CellardDAL_BSSID_Capabilities(entry);
    ap->channel = CellardDAL_BSSID_Channel(entry);
    ap->frequency = CellardDAL_BSSID_Frequency(entry);
    ap->optionalRates = 0;
    ap->basicRates = 0;
    fill_ap_name(ie.element[IE_AP_NAME], entry, ap);
    for (const auto& [slot, fill] : kFillers)
        if (const uint8_t* e = ie.element[slot]; e != nullptr) fill(e, entry, ap);
    ap->cipherWord = wlan_security_get_ie_ciphers(ie.element[IE_RSN], ie.element[IE_WPA]);
    return ap->cipherWord;
}

int cellard_get_current_ap(cellard_ctx_t* ctx, wlan_ap_info_t* ap) REQUIRES(ctx->ctx_mutex) {
    // Cleared first: a client must never take an earlier AP's values for the current one.
    memset(ap, 0, sizeof(*ap));
    alignas(4) uint8_t buffer[kPrimaryBssInfoSize];
    const int rc = CellardDAL_ReadPrimaryBSS(ctx, buffer);
    if (rc != 0) return rc;  // the read logged why; without a description there is no answer
    const auto* entry = reinterpret_cast<const bss_entry_t*>(buffer);
    CellardDAL_BSSID_MAC(entry, ap->bssid);
    bssid_to_ap_info(entry, ap);
    return 0;
}

uint64_t bssid_timestamp(const bss_entry_t* entry) {
    // The element data opens with the beacon's 8-byte time stamp, little-endian; it is
    // read only when both the element-data length and the entry's own length cover it.
    const auto* base = reinterpret_cast<const uint8_t*>(entry);
    const uint32_t ie_length = wlan::load_le32(base + offsetof(bss_entry_t, ie_length));
    const uint32_t length = wlan::load_le32(base + offsetof(bss_entry_t, length));
    if (ie_length < 8 || length < kBssEntryHeadSize + 8) return 0;
    return wlan::load_le64(base + kBssEntryHeadSize);
}

uint64_t CheckTSFHealth(const wlan_ap_info_t* ap) {
    const uint64_t tsf = wlan_ap_info_tsf(ap);
    const uint64_t period = uint64_t(ap->beaconInterval) * 1024;
    // Without a time stamp, or for an AP that claims a beacon interval of 0, there is no
    // target time to measure against.
    if (tsf == 0 || period == 0) return 0;
    const uint64_t offset = tsf % period;
    if (offset > CELLARD_TSF_TOLERANCE_US)
        WLAN_LOG(LOG_WARNING, "AP %.*s's beacon is %d microseconds beyond TBTT", int(sizeof(ap->apName)),
                 ap->apName, int(offset));
    return offset;
}

// --- Connection --------------------------------------------------------------------------------

void refresh_current_ap(cellard_ctx_t* ctx, const bss_entry_t* entry) {
    std::swap(ctx->current_ap, ctx->previous_ap);
    wlan_ap_info_t* ap = ctx->current_ap;
    memset(ap, 0, sizeof(*ap));
    CellardDAL_BSSID_MAC(entry, ap->bssid);
    wlan_ap_info_set_tsf(ap, bssid_timestamp(entry));
    bssid_to_ap_info(entry, ap);
}

// On the scan thread.
int wlan_connect(cellard_ctx_t* ctx, wlan_profile_t* profile, const bss_entry_t* entry) {
    if (ctx->connState != CONN_IDLE) {
        WLAN_LOG(LOG_WARNING, "connState is %d\n", ctx->connState);
        return 0;
    }
    refresh_current_ap(ctx, entry);
    if (int rc = set_up_radio(ctx, profile, entry); rc != 0) return rc;
    const int told_before = ctx->last_state;
    {
        DpmBracket dpm(ctx);
        // Its result names the step that failed, and the driver events have told the
        // clients already; what counts here is whether the link came up.
        restart_if_abandoned(ctx, CellardDAL_Connect(ctx, profile, entry));
    }
    if (ctx->connState == CONN_CONNECTED || came_up_and_was_lost(ctx, told_before)) return 0;
    restart_if_abandoned(ctx, CellardDAL_DisassociateAndWait(ctx));
    CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(ctx);
    return CELLARD_CONNECT_NOT_UP;
}

// On the scan thread.
int try_candidates(cellard_ctx_t* ctx, wlan_profile_t* profile, bssid_list_t* list) REQUIRES(ctx->ctx_mutex) {
    if (list == nullptr) return 1;
    for (int i = 0; i < list->count; ++i) {
        const bss_entry_t* entry = list->entries[i];
        send_signal_strength_event(ctx, rssi_to_bars(CellardDAL_BSSID_RSSI(entry)), CELLARD_BARS_YELLOW);
        if (wlan_connect(ctx, profile, entry) == 0) {
            CellardDAL_TellDriverChannelsOfInterest(ctx, list->entries, list->count);
            return 0;
        }
    }
    return 1;
}

// On the adapter's event thread.
int process_first_beacon(cellard_ctx_t* ctx, const bss_entry_t* entry) {
    refresh_current_ap(ctx, entry);
    update_beacon_parameters(ctx);
    CheckTSFHealth(ctx->current_ap);
    return send_roam_event(ctx);
}

void update_beacon_parameters(cellard_ctx_t* ctx) {
    const wlan_ap_info_t* now = ctx->current_ap;
    const wlan_ap_info_t* before = ctx->previous_ap;
    const bool proxy_arp_changed = now->proxyArp != before->proxyArp;
    if (now->beaconInterval == before->beaconInterval && now->dtimPeriod == before->dtimPeriod &&
        !proxy_arp_changed)
        return;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Beacon Interval:%d  DTIM Period:%d  ProxyARP:%d", now->beaconInterval,
               now->dtimPeriod, now->proxyArp);
    CellardDAL_setup_power_mode(ctx);
    if (proxy_arp_changed) CellardDAL_SetMulticastFilter(ctx);
}
