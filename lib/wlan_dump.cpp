// Text dumps of the shared records. Records may come from another process (a reply, the
// site-survey segment), so their text fields are printed only up to the end of the field,
// whether or not they are terminated.
#include "wlan_dump.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wlan_strings.h"

namespace {

// This limits a line of channel pairs to 14; DumpChannels starts a new line once that many have
// been printed.
constexpr int kPairsPerLine = 14;

const char* true_false(bool b) { return b ? "TRUE" : "FALSE"; }
const char* enabled_disabled(bool b) { return b ? "Enabled" : "Disabled"; }

// A text field of a record: its characters up to the terminator or the field's end.
template <size_t N>
void put_field(FILE* out, const char* fmt, const char (&field)[N]) {
    // The array reference lets the compiler supply N, so a plain pointer does not compile here and
    // the bound cannot be forgotten. The strnlen result becomes the precision of "%.*s", so fmt
    // must hold exactly one such conversion and no other. A field filled to its last byte prints N
    // characters, and an empty one prints none.
    fprintf(out, fmt, static_cast<int>(strnlen(field, N)), field);
}

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, any other character gives 0.
int hexascii2int(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Channel number and power of every entry that is not 0, 14 pairs to a line.
void DumpChannels(FILE* out, const uint8_t* table, int n) {
    // Counts the pairs on the current line, not the table index, because skipped entries must not
    // use up space on the line.
    int on_line = 0;
    for (int i = 0; i < n; ++i) {
        // A zero entry is left out by its whole byte, before masking. An entry with other bits set
        // but no power bits is therefore still listed, with power 0.
        if (table[i] == 0) continue;
        // The channel number is the table position plus one, so index 5 prints as channel 6. The
        // mask removes the bits of the entry that do not belong to the power.
        fprintf(out, "%d/%d ", i + 1, table[i] & WLAN_CHAN_POWER_MASK);
        if (++on_line == kPairsPerLine) {
            fputs("\n", out);
            on_line = 0;
        }
    }
    // Ends a partly filled line only. With 14 or 28 pairs the loop has already written the
    // newline, and a table of zeros prints nothing, not even an empty line.
    if (on_line > 0) fputs("\n", out);
}

// Rate-set bit 0-11 in Mb/s; 5.5 Mb/s is printed as 5.
constexpr const char* kRateNames[WLAN_NUM_RATES] = {"1 ",  "2 ",  "5 ",  "6 ",  "9 ",  "11 ",
                                                    "12 ", "18 ", "24 ", "36 ", "48 ", "54 "};

// Goes through the bits from low to high, so rates come out in ascending order: 0x000F prints "1 2
// 5 6 ". Bits 12 to 15 are ignored. An empty set still writes the newline, which ends the "Basic
// Rates" or "Optional Rates" label that DumpAccessPoint has already put on the line.
void DumpRates(FILE* out, uint16_t rates) {
    for (int b = 0; b < WLAN_NUM_RATES; ++b)
        if (rates & (1u << b)) fputs(kRateNames[b], out);
    fputs("\n", out);
}

void DumpACParameters(FILE* out, const wlan_wmm_ac_t* ac) {
    // The category is taken from the record itself, not from its position in acParameters, so the
    // dump shows what the access point sent even if the records are in another order.
    int aci = WLAN_WMM_ACI(ac);
    fprintf(out, "AC:%s(%d)\n", ES_ACIString(aci), aci);
    fprintf(out, "Admission Control: %s\n", true_false(WLAN_WMM_ACM(ac)));
    fprintf(out, "AIFSN:%d  ECWMin:%d  ECWMax:%d  TXOpLimit:%d\n", WLAN_WMM_AIFSN(ac), WLAN_WMM_ECWMIN(ac),
            WLAN_WMM_ECWMAX(ac), ac->txopLimit);
}

void DumpWMM(FILE* out, const wlan_ap_info_t* ap) {
    fprintf(out, "WMM Supported:%s\n", true_false(ap->wmmSupported));
    // Without WMM the U-APSD flag and the per-category records are not printed, so they cannot be
    // mistaken for settings in use.
    if (!ap->wmmSupported) return;
    fprintf(out, "U-APSD Supported:%s\n", true_false(ap->uapsdSupported));
    for (const wlan_wmm_ac_t& ac : ap->acParameters) DumpACParameters(out, &ac);
}

// Cipher names by group-cipher code 0-7, and key-management names by AKM bit 24-29.
constexpr const char* kCipherNames[] = {"None", "WEP40",     "WEP104", "TKIP",
                                        "CCMP", "GWOB_TPEL", "GWOB",   "TPEL"};
// Must equal the number of entries in kCipherNames, since cipher_name uses it as the bound of its
// lookup.
constexpr int kNumCiphers = 8;
constexpr const char* kAkmNames[] = {"WPA1_1X", "WPA_PSK", "WPA2_1X", "WPA2_PSK", "WPA1_HVDP", "WPA2_HVDP"};

// The cipher word never carries a group code above 7; should one arrive, it is named as such.
const char* cipher_name(unsigned i) { return i < kNumCiphers ? kCipherNames[i] : "Unknown"; }

// Decodes one word holding a group code in its low bits and sets of flags above it, with one
// output line per set flag. For example, 0x08000104 has group code 4, bit 8 and bit 27, and prints
// multicast CCMP, unicast CCMP (8 - 4 = 4) and AKM WPA2_PSK (27 - 24 = 3).
void DumpSecurity(FILE* out, uint32_t cw) {
    fprintf(out, "Multicast Cipher:%s\n", cipher_name(cw & WLAN_CW_GROUP_MASK));
    for (unsigned b = 4; b <= 11; ++b)
        if (cw & (1u << b)) fprintf(out, "Unicast Cipher:%s\n", cipher_name(b - 4));
    // These bits start at name 1, because "None" has no WEP combination: bit 12 gives WEP_WEP40
    // and bit 14 gives WEP_TKIP. Bit 18 reaches the last name, index 7.
    for (unsigned b = 12; b <= 18; ++b)
        if (cw & (1u << b)) fprintf(out, "Unicast Cipher:WEP_%s\n", cipher_name(b - 11));
    // The range matches the six entries of kAkmNames, which is indexed without a further check;
    // widening the loop requires more names.
    for (unsigned b = 24; b <= 29; ++b)
        if (cw & (1u << b)) fprintf(out, "AKM:%s\n", kAkmNames[b - 24]);
}

// One WEP key as its bytes: hex digit pairs read back into bytes (Hex style) or the
// characters themselves (ASCII style).
void dump_wep_key(FILE* out, int k, const wlan_wep_key_t* key, int style) {
    fprintf(out, "Wep Key[%d] ", k);
    // The stored length is a code, and the translated value counts key bytes, not characters. In
    // Hex style the loop therefore reads 2 * n characters of the material, in ASCII style n. A
    // count of 0 leaves just the label and the newline.
    uint32_t n = TranslateWEPKeyLength(key->WEPKeyLength);
    const char* m = key->WEPKeyMaterial;
    for (uint32_t j = 0; j < n; ++j) {
        // Any style other than ASCII is read as hex. The characters '4' and 'F' give (4 << 4) | 15
        // = 0x4f and print as "4f"; a character that is not a hex digit counts as 0, so "G1"
        // prints as "01".
        if (style == WLAN_KEY_STYLE_ASCII)
            fprintf(out, "%c", m[j]);
        else
            fprintf(out, "%2.2x", (hexascii2int(m[2 * j]) << 4) | hexascii2int(m[2 * j + 1]));
    }
    fputs("\n", out);
}

// Prints only the credential fields that the profile's security mode uses, so leftovers in the
// other fields do not appear. A new mode needs its own case here, or it is reported as unknown.
void dump_profile_security(FILE* out, const wlan_profile_t* p, int showSecrets) {
    switch (p->security_mode) {
        case WLAN_SECURITY_OPEN:
            break;
        case WLAN_SECURITY_OPEN_WEP:
        case WLAN_SECURITY_SHARED_KEY:
            fprintf(out, "Key Style: %s\n", ES_StaticKeyStyleString(p->staticKeyStyle));
            // The key style above is printed in any case; only the key material depends on
            // showSecrets.
            if (showSecrets)
                for (int k = 0; k < WLAN_NUM_WEP_KEYS; ++k)
                    dump_wep_key(out, k, &p->WEPKey[k], p->staticKeyStyle);
            break;
        case WLAN_SECURITY_QUIB:
        case WLAN_SECURITY_EAP_FAST:
        case WLAN_SECURITY_PEAP:
            put_field(out, "User Name: %.*s\n", p->UserName);
            if (showSecrets) put_field(out, "Password: %.*s\n", p->Password);
            break;
        case WLAN_SECURITY_AKM:
            put_field(out, "User Name: %.*s\n", p->UserName);
            // Here the key style describes the pass phrase, so it is withheld together with it,
            // unlike in the WEP modes.
            if (showSecrets) {
                put_field(out, "Password: %.*s\n", p->Password);
                fprintf(out, "Key Style: %s\n", ES_StaticKeyStyleString(p->staticKeyStyle));
                put_field(out, "Pass phrase %.*s\n", p->passPhrase);
            }
            break;
        case WLAN_SECURITY_EAP_TLS:
            fprintf(out, "certificate type: %s", ES_WlanCertificateTypeString(p->certType));
            put_field(out, "certificate: %.*s", p->userCertFile);
            put_field(out, "private keys: %.*s", p->privateKeys);
            break;
        default:
            // The mode may come from another process, so an unexpected value is printed as its
            // number.
            fprintf(out, "Unknown security mode %d\n", p->security_mode);
            break;
    }
}

// One row of a counter table: the label to print and the byte offset of the counter in its record.
// The tables let dump_wlan_stats print by loop.
struct CounterName {
    const char* name;
    size_t offset;
};

// Makes label and offset from the same field name, so they cannot disagree. Renaming a record
// field also changes the printed label.
#define WLAN_COUNTER(rec, field) \
    { #field, offsetof(rec, field) }
// Offsets count from the start of wlan_statistics_t. The array size and the list must agree: too
// many rows do not compile, while missing rows would be filled with a null name and offset 0.
constexpr CounterName kRxCounters[WLAN_STATS_RX_COUNTERS] = {
    WLAN_COUNTER(wlan_statistics_t, RecvOk),
    WLAN_COUNTER(wlan_statistics_t, DirectedFramesRecv),
    WLAN_COUNTER(wlan_statistics_t, MulticastFramesRecv),
    WLAN_COUNTER(wlan_statistics_t, BroadcastFramesRecv),
    WLAN_COUNTER(wlan_statistics_t, RecvError),
    WLAN_COUNTER(wlan_statistics_t, RecvNoBuffer),
    WLAN_COUNTER(wlan_statistics_t, FcsErrors),
    WLAN_COUNTER(wlan_statistics_t, FrameDuplicates),
    WLAN_COUNTER(wlan_statistics_t, FragmentsRecv),
    WLAN_COUNTER(wlan_statistics_t, BeaconsRecv),
    WLAN_COUNTER(wlan_statistics_t, AssocRejects),
    WLAN_COUNTER(wlan_statistics_t, AssocTimeouts),
    WLAN_COUNTER(wlan_statistics_t, AuthRejects),
    WLAN_COUNTER(wlan_statistics_t, AuthTimeouts),
    WLAN_COUNTER(wlan_statistics_t, QosNullFramesRecv)};
// These offsets count from the start of one wlan_ac_statistics_t, so they must be used with an
// element of ac[], not with the whole statistics record.
constexpr CounterName kAcCounters[WLAN_STATS_AC_COUNTERS] = {
    WLAN_COUNTER(wlan_ac_statistics_t, QosDataReceived),
    WLAN_COUNTER(wlan_ac_statistics_t, XmitOk),
    WLAN_COUNTER(wlan_ac_statistics_t, XmitError),
    WLAN_COUNTER(wlan_ac_statistics_t, DirectedFramesXmit),
    WLAN_COUNTER(wlan_ac_statistics_t, MulticastFramesXmit),
    WLAN_COUNTER(wlan_ac_statistics_t, BroadcastFramesXmit),
    WLAN_COUNTER(wlan_ac_statistics_t, RtsFailCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, AckFailCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, RetryCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, MultipleRetryCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, RetryFailCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, TxTimeoutCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, OtherFailCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, SuccCounter),
    WLAN_COUNTER(wlan_ac_statistics_t, MaxRetryFail)};
// Like the receive counters, these are offsets into the whole wlan_statistics_t, and they print in
// the order listed.
constexpr CounterName kRoamCounters[WLAN_STATS_ROAM_COUNTERS] = {
    WLAN_COUNTER(wlan_statistics_t, RSSIDIFF_Num),
    WLAN_COUNTER(wlan_statistics_t, QBSS_Num),
    WLAN_COUNTER(wlan_statistics_t, LOW_QUALITY_Num),
    WLAN_COUNTER(wlan_statistics_t, MAX_TX_RETRIES_Num),
    WLAN_COUNTER(wlan_statistics_t, TSPEC_Num),
    WLAN_COUNTER(wlan_statistics_t, BSS_LOSS_Num),
    WLAN_COUNTER(wlan_statistics_t, SWITCH_CHANNEL_Num),
    WLAN_COUNTER(wlan_statistics_t, AP_DISCONNECT_Num),
    WLAN_COUNTER(wlan_statistics_t, SECURITY_ATTACK_Num),
    WLAN_COUNTER(wlan_statistics_t, SuccesfulHandoverNum),
    WLAN_COUNTER(wlan_statistics_t, FailedHandoverNum),
    WLAN_COUNTER(wlan_statistics_t, TotalSuccHandoverDuration),
    WLAN_COUNTER(wlan_statistics_t, TotalHandoverDuration),
    WLAN_COUNTER(wlan_statistics_t, AverageRoamingDuration),
    WLAN_COUNTER(wlan_statistics_t, LastHandoverDuration)};
#undef WLAN_COUNTER

// Reads four bytes at the offset, so every field named in the tables must be 32 bits wide. The
// memcpy avoids reading through a cast pointer. Values are shown as signed: all bits set prints as
// -1.
int32_t counter_at(const void* rec, size_t offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(rec) + offset, sizeof v);
    return v;
}

}  // namespace

extern "C" void dump_wlan_profile(FILE* out, const wlan_profile_t* p, int showSecrets) {
    if (out == nullptr || p == nullptr) return;
    fprintf(out, "\nProfile:%d %s   SSID: ", p->number, enabled_disabled(p->enabled));
    put_field(out, "%.*s\n", p->ssid);
    fprintf(out, "Band: %s\n", ES_WlanBandString(p->band));
    fprintf(out, "2.4Ghz Antenna: %s  CCA Threshold %d\n", ES_WlanAntennaString(p->antennaSelectG),
            p->ccaThresholdG);
    fprintf(out, "5.0Ghz Antenna: %s  CCA Threshold %d\n", ES_WlanAntennaString(p->antennaSelectA),
            p->ccaThresholdA);
    fprintf(out, "Wlan scan mode: %s\n", ES_ScanBehaviorString(p->scanMode));
    fprintf(out, "Voice Power Save: %s\n", ES_WlanVoicePSPString(p->voicePsp));
    fprintf(out, "Minimum Phy Rate: %lu\n", static_cast<unsigned long>(p->uMinimumPHYRate));
    fprintf(out, "Surplus Bandwidth Allowance: %f\n", static_cast<double>(p->uSurplusBandwidthAllowance));
    fprintf(out, "Export Credentials: %s ", enabled_disabled(p->exportCredentials));
    fprintf(out, "Security Mode: %s\n", ES_WlanSecurityModeString(p->security_mode));
    dump_profile_security(out, p, showSecrets);
    // Both tables use the same "channel/power" form without a heading, the 2.4 GHz one first; an
    // empty table leaves no trace in the output.
    DumpChannels(out, p->reg_domain24, WLAN_NUM_CHANNELS_24);
    DumpChannels(out, p->reg_domain5, WLAN_NUM_CHANNELS_5);
}

extern "C" void DumpAccessPoint(FILE* out, const wlan_ap_info_t* ap) {
    if (out == nullptr || ap == nullptr) return;
    const uint8_t* b = ap->bssid;
    put_field(out, "%.*s", ap->apName);
    fprintf(out, "  %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x  channel:%d\n", b[0], b[1], b[2], b[3], b[4], b[5],
            ap->channel);
    // The load figures have meaning only if the access point sent that element, so without the
    // flag they are omitted instead of being shown as zeros.
    if (ap->presenceFlags & WLAN_AP_HAS_QBSS_LOAD) {
        fprintf(out, "Channel Utilization: %d\n", ap->channelUtilization);
        fprintf(out, "Station count: %d\n", ap->stationCount);
        fprintf(out, "Available Admission Capacity: %d\n", ap->availableAdmissionCapacity);
    }
    // The masked value converts to bool in the call, so any non-zero bit counts as TRUE wherever
    // it lies in the word.
    fprintf(out, "CFIE Present: %s\n", true_false(ap->presenceFlags & WLAN_AP_HAS_CF_PARAMS));
    fprintf(out, "IBSS Present: %s\n", true_false(ap->presenceFlags & WLAN_AP_HAS_IBSS_PARAMS));
    fprintf(out, "Freq Hopping: %s\n", true_false(ap->presenceFlags & WLAN_AP_HAS_FH_PARAMS));
    fprintf(out, "Beacon Interval:%d  DTIM Period:%d\n", ap->beaconInterval, ap->dtimPeriod);
    put_field(out, "Country %.*s\n", ap->country);
    fprintf(out, "Proxy Arp support:%s\n", true_false(ap->apNameFlags & WLAN_AP_NAME_PROXY_ARP));
    fputs("Basic Rates ", out);
    DumpRates(out, ap->basicRates);
    fputs("Optional Rates ", out);
    DumpRates(out, ap->optionalRates);
    DumpWMM(out, ap);
    DumpChannels(out, ap->channelPower, WLAN_NUM_CHANNELS_5);
    DumpSecurity(out, ap->cipherWord);
    fputs("\n", out);
}

extern "C" void dump_wlan_stats(FILE* out, const wlan_statistics_t* s) {
    if (out == nullptr || s == nullptr) return;
    for (const CounterName& c : kRxCounters) fprintf(out, "%-28s%12d\n", c.name, counter_at(s, c.offset));
    // The precision cuts category names to 12 characters, which keeps the headings above the
    // 12-wide number columns below. Names and values both follow the index of ac[], 0 to 3.
    fprintf(out, "%-28s%12.12s%12.12s%12.12s%12.12s\n", "AC", ES_ACNameString(0), ES_ACNameString(1),
            ES_ACNameString(2), ES_ACNameString(3));
    for (const CounterName& c : kAcCounters)
        fprintf(out, "%-28s%12d%12d%12d%12d\n", c.name, counter_at(&s->ac[0], c.offset),
                counter_at(&s->ac[1], c.offset), counter_at(&s->ac[2], c.offset),
                counter_at(&s->ac[3], c.offset));
    fputs("\nroaming statistics\n", out);
    for (const CounterName& c : kRoamCounters) fprintf(out, "%-28s%12d\n", c.name, counter_at(s, c.offset));
}

// Codes are shown through their text functions, one per line; yrtConfig has none and is printed as
// a number.
extern "C" void dump_auth_status(FILE* out, const wlan_auth_status_t* s) {
    if (out == nullptr || s == nullptr) return;
    fprintf(out, "Security Mode: %s\n", ES_WlanSecurityModeString(s->securityMode));
    fprintf(out, "Encyption Type: %s\n", ES_WlanEncryptionString(s->encryption));
    fprintf(out, "Authentication Mode: %s\n", ES_WlanAuthenticationModeString(s->authMode));
    fprintf(out, "EAP Type: %s\n", ES_WlanEAPTypeString(s->eapType));
    fprintf(out, "Key Type: %s\n", ES_WlanKeyType(s->keyType));
    fprintf(out, "EAP: %s\n", ES_WlanEAPOnOffString(s->eapOnOff));
    fprintf(out, "Key Management: %s\n", ES_WlanKeyMgmtString(s->keyMgmt));
    fprintf(out, "YRT Config: %d\n", s->yrtConfig);
}
