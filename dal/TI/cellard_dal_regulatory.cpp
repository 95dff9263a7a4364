/*
 * Prepares the radio for one access point and runs the scans that look for it, by filling
 * fixed-layout records and handing them to the driver through the WRAP_ calls. For a connection,
 * the AP's capability bits, Country element and country lookup form a case number that picks a
 * handler; the handler rebuilds the channel tables in ctx and sends them as country elements.
 * Scans turn a set of channels into one request and wait for the driver's completion event before
 * going on. The regulatory helpers use the adapter without testing for it, so they depend on the
 * public entry points having checked ctx->dal first.
 */
#include "cellard_dal_regulatory.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <bit>

#include "cellard_country.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_dal_power.h"
#include "cellard_util.h"
#include "cellard_domain.h"
#include "cellard_channels.h"
#include "fd_server.h"
#include "wlan_log.h"
#include "wlan_records.h"
#include "wlan_wrapper.h"

// The driver reads its records in its own byte order, the one of every target of this
// daemon.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kScanGroup = 0x4;
constexpr uint32_t kConnGroup = 0x8;
constexpr uint32_t kRegulatoryGroup = 0x10;
constexpr uint32_t kProfileGroup = 0x100;

constexpr uint32_t kLast24GhzKhz = 4999999;  // above: a 5 GHz AP
constexpr uint16_t kCapSpectrumMgmt = 0x100;

// Regulatory case bits.
constexpr int kCase11h = 1;
constexpr int kCaseCountryElement = 2;
constexpr int kCaseCountryKnown = 4;

// Scan request values.
constexpr uint32_t kRate24 = 1;
constexpr uint32_t kRate5 = 32;
constexpr uint32_t kPassiveDwellUs = 105000;
constexpr uint32_t kActiveFinalDwellUs = 10000;
constexpr uint32_t kEarlyTermination = 48;
constexpr int kNoEarlyTerminationKind = 0x4;  // this bit of a scan kind: dwell the whole time
constexpr uint8_t kShortSweepProbes = 3;
constexpr uint8_t kFinalScanProbes = 3;
constexpr int kFinalScanAttempts = 3;
constexpr uint8_t kDfsFirst = 52;  // channels 52-140 need radar detection: a passive look first
constexpr uint8_t kDfsLast = 140;
constexpr size_t kScanTextSize = 256;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// DFS channel: allowed, radar detection needed (top two bits 10).
constexpr uint8_t kDfsEntry = CHANNEL_ALLOWED;

struct band_spec {
    size_t channels;
    uint32_t rate;
    const char* text;
};
// The band number is the index, so the order must stay 2.4 GHz then 5 GHz. CellardDAL_ScanChannels
// rejects other band values before it indexes this table.
constexpr band_spec kBands[] = {
    {CHANNELS_24, kRate24, "2.4"},
    {CHANNELS_5, kRate5, "5"},
};

// Antenna diversity parameters by WlanAntennaString index.
struct antenna_params_t {
    uint8_t bytes[5];
};
// SetAntenna takes its upper limit from the size of this table, so adding a row also makes one
// more profile value acceptable.
constexpr antenna_params_t kAntennaParams[] = {
    {{0, 2, 0, 2, 1}},  // 0 Vertical
    {{0, 1, 0, 1, 1}},  // 1 Horizontal
    {{1, 2, 1, 2, 1}},  // 2 Diversity
};

// CCA threshold bands: (above, at most] dBm and the driver's level.
struct cca_band {
    int above;
    int at_most;
    int level;
};
// The ranges do not overlap, so their order has no effect on the result. They leave out -100
// itself and everything above -50.
constexpr cca_band kCcaBands[] = {{-100, -80, 4}, {-80, -70, 3}, {-70, -60, 2}, {-60, -50, 1}};
constexpr int kCcaDefaultLevel = 3;

using regulatory_handler = int (*)(cellard_ctx_t*, const wlan_ap_info_t*, int, int, int);
// Indexed by the three case bits, with an entry for each of the eight values so the lookup cannot
// leave the table. regulatory_case yields only 1, 2, 3, 6 and 7: without a Country element it
// forces the 802.11h bit, and it sets the known-country bit only after it has seen an element.
constexpr regulatory_handler kHandlers[8] = {
    &RegulatoryDomain, &RegulatoryDomain, &Reject, &Reject, &Reject, &Reject, &WorldMode, &WorldMode,
};

// Dereferences ctx->dal unchecked. A caller must have established that the DAL record exists,
// either itself or through the function that called it.
void* adapter_of(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) { return ctx->dal->adapter; }

// Frequencies are in kHz: 2484000 counts as 2.4 GHz and 5180000 as 5 GHz.
bool is_5ghz(uint32_t khz) { return khz > kLast24GhzKhz; }

// The entry of a channel in a table of n entries; a channel the table does not hold
// counts as not allowed.
uint8_t entry_of(const uint8_t* table, size_t n, unsigned channel) {
    // Channel 1 sits at index 0, so channel 36 reads table[35]. The lower bound matters because
    // channel is unsigned: 0 - 1 would wrap to a huge index.
    return channel >= 1 && channel <= n ? table[channel - 1] : 0;
}

// The driver takes its element by value in its own type, so the leading bytes of the element are
// copied across. This relies on country_element_t starting with the driver's layout; the assertion
// stops the build if the size of the driver's type changes.
ti_country_ie_t driver_element(const country_element_t& e) {
    ti_country_ie_t out;
    static_assert(sizeof(out) == COUNTRY_ELEMENT_DRIVER_BYTES);
    memcpy(&out, &e, sizeof(out));
    return out;
}

// The channel table of a band for the AP's connection: `base` narrowed by the domain
// table of `code` and then by the profile's own table.
void narrow_table(uint8_t* dst, const uint8_t* base, int code, int band, const uint8_t* profile_table,
                  size_t n) {
    // The copy replaces whatever an earlier connection left in dst, so old restrictions do not
    // carry over. The merges then work on dst alone, and the AP's record in base stays unchanged.
    memcpy(dst, base, n);
    merge_channel_table(dst, TranslateRegulatoryDomain2Table(nullptr, code, band), n);
    merge_channel_table(dst, profile_table, n);
}

// Encodes the 2.4 GHz table as it stands at the moment of the call, so the table must be complete
// beforehand. The element is returned through e so that the caller can print what was sent.
int send_country_24(cellard_ctx_t* ctx, const char* country, country_element_t* e) REQUIRES(ctx->ctx_mutex) {
    encode_country(e, country, ctx->current_channels24, CHANNELS_24);
    return WRAP_Set_countryIeFor2_4_Ghz(adapter_of(ctx), driver_element(*e));
}

int send_country_5(cellard_ctx_t* ctx, const char* country, country_element_t* e) REQUIRES(ctx->ctx_mutex) {
    encode_country(e, country, ctx->current_channels5, CHANNELS_5);
    return WRAP_Set_countryIeFor5_Ghz(adapter_of(ctx), driver_element(*e));
}

// Computes the regulatory case of the AP and the domain codes in force for it.
int regulatory_case(const cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int* code24, int* code5)
    REQUIRES(ctx->ctx_mutex) {
    *code24 = ctx->reg24;
    *code5 = ctx->reg5;
    // Example: an AP that sends a Country element (2), has the spectrum-management bit (1) and
    // whose country is found (4) gives 7, which selects WorldMode with 802.11h.
    int c = 0;
    if (ap->presenceFlags & WLAN_AP_HAS_COUNTRY) c |= kCaseCountryElement;
    if (ap->capabilities & kCapSpectrumMgmt) c |= kCase11h;
    // With no Country element the phone's own domain codes stay in force, and 802.11h is switched
    // on whatever the AP's capability bit says.
    if ((c & kCaseCountryElement) == 0) return c | kCase11h;
    // The AP's country: its three characters, never read past the field.
    char country[WLAN_COUNTRY_SIZE + 1] = {};
    // The buffer is one byte longer than the field and zeroed, so the lookup gets a terminated
    // string even when every character of the field is used.
    memcpy(country, ap->country, WLAN_COUNTRY_SIZE);
    int r24 = 0, r5 = 0, dot11h = 0;
    // The domain codes are replaced only on a successful lookup. After a failed one the
    // known-country bit stays clear, which leads to Reject.
    if (lookup_country(ctx->countries, country, &r24, &r5, &dot11h) == 0) {
        c |= kCaseCountryKnown;
        *code24 = r24;
        *code5 = r5;
        // The country table can require 802.11h even when the AP does not announce spectrum
        // management; it never clears a bit already set.
        if (dot11h) c |= kCase11h;
    }
    return c;
}

void fill_channel_entry(scan_channel_entry_t* e, const uint8_t* bssid, uint32_t dwell, uint32_t et_condition,
                        uint8_t et_frames, uint8_t channel) {
    // Zeroes the padding too, since the driver receives the whole record. Equal minimum and
    // maximum dwell give a fixed stay on the channel, unless early termination ends it.
    memset(e, 0, sizeof(*e));
    memcpy(e->bssid, bssid, sizeof(e->bssid));
    e->min_dwell = dwell;
    e->max_dwell = dwell;
    e->et_condition = et_condition;
    e->et_frames = et_frames;
    e->one = 1;
    e->channel = channel;
}

// Appends printf-style text to a bounded buffer; what does not fit is dropped.
template <typename... A>
void append(char (&text)[kScanTextSize], size_t* used, const char* fmt, A... args) {
    // One byte is kept for the terminator. With 250 of 256 bytes used and 10 more characters
    // wanted, snprintf writes 5, used becomes 255, and later calls return here.
    if (*used >= sizeof(text) - 1) return;
    const int n = snprintf(text + *used, sizeof(text) - *used, fmt, args...);
    if (n > 0) *used += size_t(n) < sizeof(text) - *used ? size_t(n) : sizeof(text) - 1 - *used;
}

// The profile whose radio settings a scan uses: the active one, else the first enabled.
const wlan_profile_t* settings_profile(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    // The fallback lets a scan take its settings from a profile before any is active. Neither may
    // exist, so the callers test the result for null.
    const wlan_profile_t* p = get_active_profile(ctx);
    return p != nullptr ? p : get_first_enabled_profile(ctx);
}

bool carries_bssid(const ti_bssid_list_t* list, int count, const uint8_t* bssid) {
    const bss_entry_t* e = CellardDAL_FirstBSSID(list);
    for (int i = 0; i < count; ++i, e = CellardDAL_NextBSSID(list, e))
        if (memcmp(CellardDAL_BSSID_MAC(e, nullptr), bssid, 6) == 0) return true;
    return false;
}

// Starts from an all-zero record, so a command needs to fill in only the payload bytes it uses.
scan_policy_t policy_of(uint32_t command) {
    scan_policy_t p;
    memset(&p, 0, sizeof(p));
    p.command = command;
    return p;
}

}  // namespace

// --- Private driver commands ------------------------------------------------------------------

void scan_policy_put32(scan_policy_t* policy, size_t offset, uint32_t value) {
    // The offset counts from the start of the carrier, while the payload begins after the 4-byte
    // command: offset 56 lands at payload[52]. An offset below 4 would wrap around. The value
    // 0x01020304 is stored as 04 03 02 01.
    uint8_t* p = policy->payload + (offset - sizeof(policy->command));
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

int CellardDAL_SendPrivateCommand(cellard_ctx_t* ctx, const scan_policy_t* policy) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    return WRAP_SetScanPolicy(adapter_of(ctx), policy, sizeof(*policy));
}

int CellardDAL_SendOurIPAddressToDriver(cellard_ctx_t* ctx) {
    uint8_t a[4];
    // Copying the bytes keeps the address in its stored order, so the log line and the payload
    // show the same sequence.
    memcpy(a, &ctx->ipV4Address, sizeof(a));
    WLAN_DEBUG(kProfileGroup, LOG_INFO, "IP Address is %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
    scan_policy_t p = policy_of(SCAN_POLICY_IPV4_ADDRESS);
    memcpy(p.payload, a, sizeof(a));
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

void CellardDAL_ClearSiteTable(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return;
    WLAN_DEBUG(kScanGroup, LOG_DEBUG, "Clearing Site Table");
    ctx->dal->cut_list_logged = 0;  // the scan that follows builds a new list
    const scan_policy_t p = policy_of(SCAN_POLICY_CLEAR_SITE_TABLE);
    CellardDAL_SendPrivateCommand(ctx, &p);
    // The time is set whatever the driver answered, because the result of the command is not
    // looked at.
    fd_server_get_time(&ctx->last_scan_time);
}

int CellardDAL_send_driver_syslog_level(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kProfileGroup, LOG_DEBUG, "Passing syslog level to driver %d\n", ctx->driverSyslogLevel);
    scan_policy_t p = policy_of(SCAN_POLICY_SYSLOG_LEVEL);
    // Only the low byte travels: a level of 256 would arrive as 0.
    p.payload[0] = uint8_t(ctx->driverSyslogLevel);
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

int CellardDAL_ForceRoam(cellard_ctx_t* ctx, int value) {
    scan_policy_t p = policy_of(SCAN_POLICY_ROAM_TRIGGER);
    // Offset 4 is the first payload byte. A negative value goes out as its two's complement bit
    // pattern.
    scan_policy_put32(&p, 4, uint32_t(value));
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

int CellardDAL_TellDriverChannelsOfInterest(cellard_ctx_t* ctx, const bss_entry_t* const* entries, int count)
    REQUIRES(ctx->ctx_mutex) {
    WLAN_DEBUG(kConnGroup, LOG_DEBUG, "Telling driver channels of interest");
    scan_policy_t p = policy_of(SCAN_POLICY_CHANNELS_OF_INTEREST);
    scan_policy_put32(&p, SCAN_POLICY_INTEREST_BAND_OFFSET, uint32_t(scan_policy_band(ctx)));
    // A missing list still sends the command, with the band word and an empty channel list.
    if (entries == nullptr) count = 0;
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        // The limit protects the terminator and the band word. 51 channels fill bytes 4 to 54 of
        // the carrier, byte 55 stays 0 as the end mark, and the band starts at byte 56.
        if (n == SCAN_POLICY_MAX_INTEREST_CHANNELS) {
            WLAN_LOG(LOG_WARNING, "Only the channels of the first %zu of %d APs fit", n, count);
            break;
        }
        p.payload[n++] = CellardDAL_BSSID_Channel(entries[i]);
    }
    // The terminating 0 is already there: the record was cleared.
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

int CellardDAL_PrepareScanForConnect(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    const scan_policy_t p = policy_of(SCAN_POLICY_PREPARE_CONNECT);
    return CellardDAL_SendPrivateCommand(ctx, &p);
}

// --- Regulatory set-up ---------------------------------------------------------------------------

int CellardDAL_DoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t* ctx, const wlan_ap_info_t* ap) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    if (ap == nullptr) return CELLARD_DAL_BAD_ARGUMENT;
    // Both modes are switched off first so that the settings of an earlier connection do not
    // remain. The results of these two calls are ignored; from the next enabling call on, a
    // failure ends the set-up.
    WRAP_EnableDisable_802_11h(adapter_of(ctx), 0);
    WRAP_EnableDisable_802_11d(adapter_of(ctx), 0);
    int code24 = 0, code5 = 0;
    // The case is worked out before anything is enabled because it decides whether 802.11h is
    // wanted at all. It only reads ctx, so the channel tables are still untouched if enabling
    // fails.
    const int c = regulatory_case(ctx, ap, &code24, &code5);
    if (int rc = WRAP_EnableDisable_802_11d(adapter_of(ctx), 1); rc != 0) return rc;
    if (c & kCase11h) {
        if (int rc = WRAP_EnableDisable_802_11h(adapter_of(ctx), 1); rc != 0) return rc;
    }
    WLAN_DEBUG(kRegulatoryGroup, LOG_INFO, "Enabling 802.11d%s\n", (c & kCase11h) ? " and 802.11h" : "");
    return kHandlers[c](ctx, ap, code24, code5, c);
}

// Sends no country element and leaves the channel tables alone. The 802.11d and 802.11h modes that
// the caller has just enabled stay on.
int Reject(cellard_ctx_t*, const wlan_ap_info_t*, int, int, int reg_case) {
    WLAN_LOG(LOG_WARNING, "AP is rejected %d\n", reg_case);
    return CELLARD_REG_AP_REJECTED;
}

// The phone's own domain, for an AP without a Country element.
int RegulatoryDomain(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int code24, int code5, int)
    REQUIRES(ctx->ctx_mutex) {
    WLAN_DEBUG(kRegulatoryGroup, LOG_INFO, "Using phone's Regulatory Domain %x %x\n", code24, code5);
    if (int rc = WRAP_EnableDisable_802_11d(adapter_of(ctx), 1); rc != 0) return rc;
    const wlan_profile_t* profile = get_active_profile(ctx);
    // Tested before any table is written, since the profile supplies both the band choice and the
    // tables to merge.
    if (profile == nullptr) return -1;
    int rc = 0;
    country_element_t e;
    // The test excludes only a profile limited to 5 GHz, so a dual-band profile runs both this
    // block and the next. The 2.4 GHz element has then already been sent if the 5 GHz part fails.
    if (profile->band != WLAN_BAND_5) {
        memcpy(ctx->current_channels24, TranslateRegulatoryDomain2Table(ctx, code24, REG_BAND_24),
               CHANNELS_24);
        merge_channel_table(ctx->current_channels24, profile->reg_domain24, CHANNELS_24);
        // The AP's channel is checked only in the AP's own band. If a 2.4 GHz AP is on channel 13
        // and entry 13 is 0 after the merge, the set-up stops here, before this table is sent.
        if (!is_5ghz(ap->frequency) && entry_of(ctx->current_channels24, CHANNELS_24, ap->channel) == 0) {
            WLAN_LOG(LOG_ERR,
                     "AP found in channel %d, does not have 11.d enabled, and is outside of phones domain\n",
                     ap->channel);
            return CELLARD_REG_OUTSIDE_DOMAIN;
        }
        rc = send_country_24(ctx, "ETG", &e);
        print_country(&e);
        if (rc != 0) return rc;
    }
    if (profile->band != WLAN_BAND_24) {
        memcpy(ctx->current_channels5, TranslateRegulatoryDomain2Table(ctx, code5, REG_BAND_5), CHANNELS_5);
        merge_channel_table(ctx->current_channels5, profile->reg_domain5, CHANNELS_5);
        if (is_5ghz(ap->frequency) && entry_of(ctx->current_channels5, CHANNELS_5, ap->channel) == 0) {
            WLAN_LOG(LOG_ERR,
                     "AP found in channel %d, does not have 11.d enabled, and is outside of phones domain\n",
                     ap->channel);
            return CELLARD_REG_OUTSIDE_DOMAIN;
        }
        rc = send_country_5(ctx, "ETA", &e);
        print_country(&e);
        if (rc != 0) return rc;
    }
    return rc;
}

// The AP's own country, found in the country table.
int WorldMode(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, int code24, int code5, int reg_case)
    REQUIRES(ctx->ctx_mutex) {
    WLAN_DEBUG(kRegulatoryGroup, LOG_INFO, "Using World Mode\n");
    const wlan_profile_t* profile = get_active_profile(ctx);
    if (profile == nullptr) return -1;
    const char* country = ap->country;
    country_element_t e;
    int rc;
    // The AP's own band is handled first and starts from the channels the AP announced. The AP's
    // table does not cover the other band, which therefore starts from the domain table of the
    // AP's country.
    if (is_5ghz(ap->frequency)) {
        narrow_table(ctx->current_channels5, ap->channelPower, code5, REG_BAND_5, profile->reg_domain5,
                     CHANNELS_5);
        rc = send_country_5(ctx, country, &e);
        print_country(&e);
        // Checked after the element was sent but before rc is examined, so a channel that is not
        // allowed is reported as such even if the driver call failed too.
        if (entry_of(ctx->current_channels5, CHANNELS_5, ap->channel) == 0) {
            WLAN_LOG(LOG_ERR,
                     "AP has 802.11d enabled, but the channel it is on is not allowed by configuration.\n");
            return CELLARD_REG_CHANNEL_REFUSED;
        }
        if (rc != 0) return rc;
        memcpy(ctx->current_channels24, TranslateRegulatoryDomain2Table(ctx, code24, REG_BAND_24),
               CHANNELS_24);
        merge_channel_table(ctx->current_channels24, profile->reg_domain24, CHANNELS_24);
        if (rc = send_country_24(ctx, country, &e); rc != 0) return rc;
    } else {
        narrow_table(ctx->current_channels24, ap->channelPower, code24, REG_BAND_24, profile->reg_domain24,
                     CHANNELS_24);
        rc = send_country_24(ctx, country, &e);
        print_country(&e);
        if (entry_of(ctx->current_channels24, CHANNELS_24, ap->channel) == 0) {
            WLAN_LOG(LOG_ERR,
                     "AP has 802.11d enabled, but the channel it is on is not allowed by configuration.\n");
            return CELLARD_REG_CHANNEL_REFUSED;
        }
        if (rc != 0) return rc;
        memcpy(ctx->current_channels5, TranslateRegulatoryDomain2Table(ctx, code5, REG_BAND_5), CHANNELS_5);
        merge_channel_table(ctx->current_channels5, profile->reg_domain5, CHANNELS_5);
        if (rc = send_country_5(ctx, country, &e); rc != 0) return rc;
    }
    print_country(&e);
    // Both branches have finished current_channels5 by now, so the radar range reflects the domain
    // and profile limits as well, whichever band the AP uses.
    if (reg_case & kCase11h) SetDFSRange(ctx, ctx->current_channels5);
    return 0;
}

void SetDFSRange(cellard_ctx_t* ctx, const uint8_t* table5) {
    int high = 0;
    // Runs upwards without stopping, so the last match is the highest DFS channel; 0 means none
    // was found, since channel numbers start at 1.
    for (size_t i = 0; i < CHANNELS_5; ++i)
        if ((table5[i] & CHANNEL_FLAGS) == kDfsEntry) high = int(i) + 1;
    if (high == 0) {
        WLAN_DEBUG(kRegulatoryGroup, LOG_DEBUG, "No DFS channels\n");
        return;
    }
    // Starting from high covers a table with a single DFS channel, where both ends are equal. The
    // downward walk keeps overwriting low, so it ends at the lowest match; channels between the
    // two ends need not be DFS channels.
    int low = high;
    for (int ch = high; ch >= 2; --ch)
        if ((table5[ch - 1] & CHANNEL_FLAGS) == kDfsEntry) low = ch;
    WLAN_DEBUG(kRegulatoryGroup, LOG_DEBUG, "DFS Range is %d to %d inclusive", low, high);
    // For channels 52 to 100 the value is 52 + 65536 x 100 = 6553652, with the low end in the
    // lower 16 bits.
    if (ctx->dal != nullptr)
        WRAP_Set_minMaxDfsChannels(adapter_of(ctx), uint32_t(low) + 65536u * uint32_t(high));
}

int CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t* ctx) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    WLAN_DEBUG(kRegulatoryGroup, LOG_INFO, "Disabling 802.11d and 802.11h\n");
    WRAP_EnableDisable_802_11h(adapter_of(ctx), 0);
    WRAP_EnableDisable_802_11d(adapter_of(ctx), 0);
    // 802.11d goes back on before the elements are sent, the same order as in the connection
    // set-up. Earlier results are dropped, so a return of 0 speaks only for the final 5 GHz
    // element.
    WRAP_EnableDisable_802_11d(adapter_of(ctx), 1);
    country_element_t e;
    encode_country(&e, "EMT", ctx->all_channels24, CHANNELS_24);
    print_country(&e);
    WRAP_Set_countryIeFor2_4_Ghz(adapter_of(ctx), driver_element(e));
    encode_country(&e, "EMT", ctx->all_channels5, CHANNELS_5);
    print_country(&e);
    return WRAP_Set_countryIeFor5_Ghz(adapter_of(ctx), driver_element(e));
}

// --- Scanning ----------------------------------------------------------------------------------

int ConvertThreshold(int dbm) {
    // The lower bound is exclusive: -70 gives 3 while -69 gives 2. The value -100 matches no band
    // and falls through to the default.
    for (const cca_band& b : kCcaBands)
        if (dbm > b.above && dbm <= b.at_most) return b.level;
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "CCA Threshold invalid %d, using -70dBm", dbm);
    return kCcaDefaultLevel;
}

void CellardDAL_SetAntenna(cellard_ctx_t* ctx, int band) {
    const wlan_profile_t* p = settings_profile(ctx);
    if (p == nullptr || ctx->dal == nullptr) return;
    // Recorded before the antenna choice is validated, so band_in_use follows the band even when
    // the antenna is left unchanged.
    ctx->band_in_use = band;
    const int choice = band == REG_BAND_24 ? p->antennaSelectG : p->antennaSelectA;
    // A choice the profile record should not hold leaves the antenna as it is.
    if (choice < 0 || size_t(choice) >= std::size(kAntennaParams)) {
        WLAN_LOG(LOG_WARNING, "Antenna selection %d unknown, antenna left unchanged", choice);
        return;
    }
    WRAP_SetAntennaDiversityParams(adapter_of(ctx), kAntennaParams[choice].bytes);
}

void CellardDAL_SetCCAThreshold(cellard_ctx_t* ctx) {
    const wlan_profile_t* p = settings_profile(ctx);
    if (p == nullptr || ctx->dal == nullptr) return;
    // Both bands' levels go to the driver in one record, so the call does not depend on the band
    // about to be scanned.
    const ti_cca_threshold_t t = {uint16_t(ConvertThreshold(p->ccaThresholdG)),
                                  uint16_t(ConvertThreshold(p->ccaThresholdA))};
    WRAP_SetCCAThresholdParams(adapter_of(ctx), t);
}

// On the scan thread.
int CellardDAL_ScanChannels(cellard_ctx_t* ctx, int band, int passive, const char* ssid, int first,
                            const uint8_t* a, const uint8_t* b, int kind) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    scan_request_t req;
    memset(&req, 0, sizeof(req));
    // The length is capped at the 32 bytes of the field, which needs no terminator because the
    // length travels beside it. A passive scan gets length 0 even when a name was passed.
    const size_t ssid_length = passive || ssid == nullptr ? 0 : strnlen(ssid, sizeof(req.ssid));
    req.ssid_length = uint8_t(ssid_length);
    memcpy(req.ssid, ssid, ssid_length);
    req.scan_type = passive ? 0 : 1;
    req.band = uint32_t(band);
    req.probe_count = ctx->short_sweep ? kShortSweepProbes : 1;
    // Antenna and CCA settings are applied before the request is started, so they are in force
    // while the driver scans.
    CellardDAL_SetAntenna(ctx, band);
    CellardDAL_SetCCAThreshold(ctx);
    if (band != REG_BAND_24 && band != REG_BAND_5) {
        WLAN_LOG(LOG_ERR, "Unsupported radioBand value=%d\n", band);
        return -1;
    }
    const band_spec& spec = kBands[band];
    req.rate = spec.rate;
    char text[kScanTextSize];
    size_t used = 0;
    text[0] = '\0';
    append(text, &used, "%s scanning %s in the %sGhz channels", passive ? "passive" : "active",
           ssid_length > 0 ? ssid : "<any>", spec.text);
    set_recent_scan_window(ctx);
    const bool no_early_end = (kind & kNoEarlyTerminationKind) != 0;
    // A negative start is treated as the beginning of the band. Here i is a table index, one less
    // than the channel number.
    size_t i = first < 0 ? 0 : size_t(first);
    // Stops at the end of the band or when the request is full, with i already on the next index
    // to examine. The final line uses this to tell the two endings apart.
    for (; i < spec.channels && req.channel_count < SCAN_MAX_CHANNELS; ++i) {
        if (!channel_in_scan_set(ctx, kind, int(i), a, b)) continue;
        // Active scans use the 105 ms dwell here too; the short active dwell belongs to the final
        // scan. A full request of 16 channels can thus take about 1.7 s when nothing ends a dwell
        // early.
        fill_channel_entry(&req.channels[req.channel_count++], kBroadcast, kPassiveDwellUs,
                           no_early_end ? 0 : kEarlyTermination, no_early_end ? 0 : 1, uint8_t(i + 1));
        append(text, &used, " %d", int(i + 1));
    }
    // A batch can be empty, for example when the previous one took the last wanted channel before
    // the end of the band. The driver is then not called.
    if (req.channel_count > 0) {
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "%s", text);
        // Counted before the call, so refused requests are included in made; the two counters are
        // equal when every request was refused.
        ++ctx->scan_requests.made;
        if (int rc = WRAP_StartScan(adapter_of(ctx), &req); rc != 0) {
            WLAN_LOG(LOG_ERR, "Scan resulted in error %d\n", rc);
            ++ctx->scan_requests.refused;
            ctx->scan_requests.last_refusal = rc;
        } else if (WaitForEvent(ctx, DAL_EVENT_SCAN_COMPLETE) == CELLARD_DAL_WAIT_ABANDONED) {
            return CELLARD_DAL_WAIT_ABANDONED;  // a request is pending: the pass ends here
        }
    }
    // If channel 100 (index 99) was the sixteenth, 100 is returned and the next call starts with
    // channel 101. Continuing needs a full batch, so that index is at least 16 and cannot be
    // mistaken for the 0 that marks the end.
    return i < spec.channels ? int(i) : 0;
}

// Returns a copy, so a caller can keep one from before a strategy and compare it with one taken
// afterwards.
scan_request_count_t CellardDAL_ScanRequestCount(const cellard_ctx_t* ctx) { return ctx->scan_requests; }

// On the scan thread.
int scan_bssid(cellard_ctx_t* ctx, const bss_entry_t* entry) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    if (entry == nullptr) return CELLARD_DAL_BAD_ARGUMENT;
    const uint8_t channel = uint8_t(Freq2Chan(CellardDAL_BSSID_Frequency(entry)) & 0xFF);
    // An active scan transmits probes, so on channels 52 to 140 the AP must first be heard
    // passively; if it is not, the active pass is skipped. Channels 36 and 149 go straight to the
    // active pass.
    if (channel >= kDfsFirst && channel <= kDfsLast) {
        if (int rc = scan_bssid_internal(ctx, entry, 0); rc != 0) return rc;
        // Clearing the driver's table between the passes keeps the passive sighting from counting
        // as an answer to the active one.
        CellardDAL_ClearSiteTable(ctx);
    }
    return scan_bssid_internal(ctx, entry, 1);
}

// On the scan thread.
int scan_bssid_internal(cellard_ctx_t* ctx, const bss_entry_t* entry, int active) {
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    scan_request_t req;
    memset(&req, 0, sizeof(req));
    uint32_t ssid_length = 0;
    char ssid[kBssSsidMax + 1];
    CellardDAL_BSSID_SSID(entry, ssid, &ssid_length);
    // Length 0 makes the passive pass accept any SSID; the AP is then recognised by its BSSID
    // alone.
    req.ssid_length = active ? uint8_t(ssid_length) : 0;
    memcpy(req.ssid, ssid, ssid_length);
    req.scan_type = active ? 1 : 0;
    const bool five = is_5ghz(CellardDAL_BSSID_Frequency(entry));
    req.band = five ? 1 : 0;
    req.probe_count = kFinalScanProbes;
    req.rate = five ? kRate5 : kRate24;
    req.channel_count = 1;
    const uint8_t* bssid = CellardDAL_BSSID_MAC(entry, nullptr);
    const uint8_t channel = uint8_t(Freq2Chan(CellardDAL_BSSID_Frequency(entry)) & 0xFF);
    // The entry names the AP's BSSID instead of the broadcast address. The active pass stays 10 ms
    // without early termination, the passive one up to 105 ms with it.
    fill_channel_entry(&req.channels[0], bssid, active ? kActiveFinalDwellUs : kPassiveDwellUs,
                       active ? 0 : kEarlyTermination, active ? 0 : 1, channel);
    int result = CELLARD_DAL_AP_NOT_SEEN;
    for (int attempt = 0; attempt < kFinalScanAttempts; ++attempt) {
        WLAN_DEBUG(kConnGroup, LOG_INFO, "Final %s scan in channel %d\n", active ? "active" : "passive",
                   channel);
        // The same request is reused for each attempt. A refused start uses up an attempt and
        // moves on at once, without waiting for an event that would belong to no scan.
        if (int rc = WRAP_StartScan(adapter_of(ctx), &req); rc != 0) {
            WLAN_LOG(LOG_ERR, "Scan resulted in error %d\n", rc);
            result = rc;
            continue;
        }
        // Only an abandoned wait ends the pass early; after any other outcome the results are
        // still fetched and searched.
        if (int rc = WaitForEvent(ctx, DAL_EVENT_SCAN_COMPLETE); rc == CELLARD_DAL_WAIT_ABANDONED) return rc;
        ti_bssid_list_t* list = nullptr;
        int count = 0;
        CellardDAL_GetScanResults(ctx, &list, &count);
        // Only the AP itself answering counts: another AP on its channel is no sign of it.
        const bool seen = list != nullptr && carries_bssid(list, count, bssid);
        // The search is finished before the list is released, and the release happens whether or
        // not the AP was found, so no attempt keeps its list.
        CellardDAL_FreeScanResults(ctx, list);
        if (seen) return 0;
        WLAN_LOG(LOG_WARNING, "Unable to find AP in final scan.");
        result = CELLARD_DAL_AP_NOT_SEEN;
    }
    // Holds the outcome of the last attempt: a driver error in the first attempt is replaced if a
    // later scan runs but does not find the AP.
    return result;
}
