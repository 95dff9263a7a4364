// The BSS description as clients see it: BSS entries built byte by byte (well-formed,
// truncated, oversized, each element kind the record takes a field from) turned into the
// exact 280 bytes of wlan_ap_info_t; and the small rules around it (the beacon's offset
// from its target time, the alternating current/previous records, a connection attempt
// while one is under way).
#include "cellard_connect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_scan.h"
#include "wlan_records.h"
#include "hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture leaves the AP-name field to the BSSID unless an element names the AP, so these six
// bytes and the lower-case text below must describe the same address.
constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
constexpr char kBssidText[] = "02:00:00:12:34:56";

// Stores v low byte first, as the entry's 32-bit fields are laid out: 2437000 (0x00252F88) becomes
// 88 2F 25 00. The vector must already hold four bytes from `at`, since nothing is appended here.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

using vexa_test::Concat;

// What the driver reports about one AP.
struct Head {
    int32_t rssi = -55;
    // In kHz, so 2437000 is 2437 MHz.
    uint32_t frequency = 2437000;  // channel 6
    // In time units of 1024 microseconds, the same unit the beacon-offset test multiplies by.
    uint32_t beacon = 100;
    uint16_t capabilities = 0x0401;
    uint64_t tsf = 0;
};

// A whole entry: head, the 12 fixed bytes (time stamp, interval, capabilities), elements.
// `cut` bytes are taken off the end and the entry's length says so, while the
// element-data length still claims them (a driver that truncated the entry); `claim`
// added to the element-data length makes it claim bytes the entry never had.
Bytes make_entry(const Bytes& elements, const Head& h = {}, size_t cut = 0, uint32_t claim = 0) {
    // Everything starts as zero and only some fields are filled. Of the 12 fixed bytes just the
    // time stamp is written; the interval and capabilities there stay zero, so the values the
    // tests expect can only come from the head's own fields.
    Bytes e(kBssEntryHeadSize + 12, 0);
    memcpy(e.data() + offsetof(bss_entry_t, bssid), kBssid, 6);
    e[offsetof(bss_entry_t, capabilities)] = uint8_t(h.capabilities);
    e[offsetof(bss_entry_t, capabilities) + 1] = uint8_t(h.capabilities >> 8);
    put32(e, offsetof(bss_entry_t, rssi), uint32_t(h.rssi));
    put32(e, offsetof(bss_entry_t, beacon_period), h.beacon);
    put32(e, offsetof(bss_entry_t, frequency), h.frequency);
    for (int i = 0; i < 8; ++i) e[kBssEntryHeadSize + i] = uint8_t(h.tsf >> (8 * i));
    e.insert(e.end(), elements.begin(), elements.end());
    // Written before the cut, so it describes the entry as it was meant to be. It counts the 12
    // fixed bytes too: a 3-byte and a 7-byte element give 22, and a claim of 500 makes that 522.
    put32(e, offsetof(bss_entry_t, ie_length), uint32_t(12 + elements.size() + claim));
    e.resize(e.size() - cut);
    // Must follow the resize, because this length is the true size of the buffer. With a cut of 2
    // the entry ends two bytes before the element-data length says it does.
    put32(e, offsetof(bss_entry_t, length), uint32_t(e.size()));
    return e;
}

// A view into the vector, not a copy, so the bytes must outlive every use of the pointer. A
// temporary passed straight into a call lasts until that full expression ends.
const bss_entry_t* as_entry(const Bytes& b) { return reinterpret_cast<const bss_entry_t*>(b.data()); }

// What every entry built with the default head gives, before any element.
wlan_ap_info_t base_record(const Head& h = {}, uint8_t channel = 6) {
    wlan_ap_info_t ap;
    // Records are compared with memcmp, so padding and untouched fields must be zero here as well
    // as in the record under test. The BSSID field is left zero because bssid_to_ap_info does not
    // fill it; refresh_current_ap does.
    memset(&ap, 0, sizeof(ap));
    ap.frequency = h.frequency;
    // A plain narrowing that would wrap for values below -128 (-300 would become -44). The row for
    // such a signal therefore keeps the default head and sets the expected value itself.
    ap.rssi = int8_t(h.rssi);
    ap.beaconInterval = uint16_t(h.beacon);
    ap.capabilities = h.capabilities;
    ap.channel = channel;
    // Copies 18 bytes, the 17 characters and their terminator.
    memcpy(ap.apName, kBssidText, sizeof(kBssidText));
    return ap;
}

// The differing bytes by offset, for a failure message.
std::string diff(const wlan_ap_info_t& want, const wlan_ap_info_t& got) {
    const auto* w = reinterpret_cast<const uint8_t*>(&want);
    const auto* g = reinterpret_cast<const uint8_t*>(&got);
    std::ostringstream os;
    for (size_t i = 0; i < sizeof(want); ++i)
        if (w[i] != g[i]) os << " @" << i << " want " << int(w[i]) << " got " << int(g[i]) << ";";
    // The offsets count from the start of the record, so a mismatch can be matched to a field with
    // the struct's layout. An empty string means the two records are identical.
    return os.str();
}

// Elements used by several rows. The walk never yields an element in the last three
// bytes of the element data, so rows whose last element is that short end with an SSID
// element (ID 0, not indexed) after it.
const Bytes kWmmParameter = {221,  24,   0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x80, 0x00,  // U-APSD
                             0x03, 0xA4, 0x00, 0x00,                                      // AC 0
                             0x27, 0xA4, 0x00, 0x00,                                      // AC 1
                             0x42, 0x43, 0x5E, 0x00,                                      // AC 2
                             0x62, 0x32, 0x2F, 0x01};                                     // AC 3
// Indexes count from the element ID, so they are two more than offsets in the body: the flags at
// 10 are body byte 8 and the name at 12 starts at body byte 10. The name has 16 bytes, and the
// shorter one here is padded with zeros.
const Bytes kApName = [] {
    Bytes e(32, 0);
    e[0] = 133;
    e[1] = 30;
    e[10] = 0x40;  // proxy ARP
    memcpy(e.data() + 12, "lobby-1", 7);
    return e;
}();
// Complete with its ID and length bytes: 22 bytes in all, of which the length byte counts the 20
// after the header.
const Bytes kRsnPsk = {48,   20,   0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                       0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const Bytes kWpaPsk = {221,  22,   0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                       0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
// Multi-byte values are low byte first: 05 00 is 5 stations and 8D 5B is a capacity of 0x5B8D. The
// capacity is the last two bytes, so cutting two bytes from an entry that ends with this element
// removes exactly that.
const Bytes kQbss = {11, 5, 0x05, 0x00, 0x33, 0x8D, 0x5B};

// The record's counterpart of kWmmParameter. The last two bytes of each AC form one low-byte-first
// number, so 2F 01 in AC 3 is expected as 0x12F. Change the two together.
void set_wmm(wlan_ap_info_t& ap) {
    ap.wmmSupported = 1;
    ap.uapsdSupported = 1;
    const wlan_wmm_ac_t ac[4] = {{0x03, 0xA4, 0}, {0x27, 0xA4, 0}, {0x42, 0x43, 0x5E}, {0x62, 0x32, 0x12F}};
    memcpy(ap.acParameters, ac, sizeof(ac));
}

// One row of the table: the entry is parsed, while `expect` edits a base record into the wanted
// result. `expect` is a plain function pointer, so its lambdas cannot capture anything.
struct Case {
    const char* name;
    Bytes entry;
    void (*expect)(wlan_ap_info_t& ap);
    // Used only to build the expected record. A row that passes its own head to make_entry must
    // repeat it here when those values should appear in the result.
    Head head = {};
    // Stated by hand rather than worked out from the frequency, so the channel conversion is
    // really tested.
    uint8_t channel = 6;
};

// The rows are built during static initialization and copy the element vectors above. Those run
// first only because they are defined earlier in this file, so the table must stay below them.
const Case kCases[] = {
    {"no elements", make_entry({}), [](wlan_ap_info_t&) {}},
    {"rates: basic and optional, supported then extended",
     make_entry({1, 4, 0x82, 0x84, 0x8B, 0x96, 50, 4, 0x0C, 0x12, 0x30, 0x6E}),
     [](wlan_ap_info_t& ap) {
         // Rates are in units of 500 kb/s and the top bit marks a basic one: 0x82 is basic 1 Mb/s
         // and 0x96 is basic 11, while 0x0C is optional 6. Both elements add to the same two
         // masks.
         ap.basicRates = WLAN_RATE_1 | WLAN_RATE_2 | WLAN_RATE_5_5 | WLAN_RATE_11;
         ap.optionalRates = WLAN_RATE_6 | WLAN_RATE_9 | WLAN_RATE_24 | (1 << 12);  // 0x6E: no such rate
     }},
    {"WMM parameter element with U-APSD", make_entry(kWmmParameter), &set_wmm},
    {"WMM parameter element longer than its 24 bytes",
     make_entry(Concat({{221, 26}, Bytes(kWmmParameter.begin() + 2, kWmmParameter.end()), {0xEE, 0xEE}})),
     &set_wmm},
    {"WMM parameter element one byte short is ignored",
     make_entry(Concat({{221, 23}, Bytes(kWmmParameter.begin() + 2, kWmmParameter.end() - 1)})),
     [](wlan_ap_info_t&) {}},
    {"WMM information element (subtype 0) is not the parameter element",
     make_entry({221, 7, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x80}), [](wlan_ap_info_t&) {}},
    {"YRT version element", make_entry({221, 5, 0x00, 0x40, 0x96, 0x03, 0x05}),
     [](wlan_ap_info_t& ap) { ap.yrtVersion = 5; }},
    {"YRT version element without its version byte is ignored",
     make_entry({221, 4, 0x00, 0x40, 0x96, 0x03}), [](wlan_ap_info_t&) {}},
    {"other vendor element is ignored", make_entry({221, 5, 0x00, 0x40, 0x96, 0x04, 0x05}),
     [](wlan_ap_info_t&) {}},
    {"Country element on 2.4 GHz: spacing 1", make_entry({7, 6, 'U', 'S', ' ', 1, 11, 20}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_COUNTRY;
         memcpy(ap.country, "US ", 3);
         // The table is indexed by channel number minus one: first channel 1 with a count of 11
         // fills indexes 0 to 10. Each holds the power with the two top bits set, here 0xC0 | 20 =
         // 0xD4.
         for (int c = 0; c < 11; ++c) ap.channelPower[c] = 0xC0 | 20;
     }},
    {"Country element on 5 GHz: spacing 4, pad byte not read",
     make_entry({7, 7, 'D', 'E', 'I', 36, 4, 23, 0}, {.frequency = 5180000}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_COUNTRY;
         memcpy(ap.country, "DEI", 3);
         // The same count gives different channels on this band: first channel 36 and a count of 4
         // mean 36, 40, 44 and 48, not 36 to 39.
         for (int c : {36, 40, 44, 48}) ap.channelPower[c - 1] = 0xC0 | 23;
     },
     {.frequency = 5180000}, 36},
    {"Country element without its whole country string is ignored", make_entry({7, 2, 'U', 'S'}),
     [](wlan_ap_info_t&) {}},
    {"AP-name element of 30 bytes", make_entry(kApName),
     [](wlan_ap_info_t& ap) {
         // The base record already holds the BSSID text, which is longer than this name. Without
         // the clearing, its tail would remain in the expected bytes after "lobby-1".
         memset(ap.apName, 0, sizeof(ap.apName));
         memcpy(ap.apName, "lobby-1", 7);
         ap.apNameFlags = 0x40;
         // Follows bit 0x40 of the flags byte. The row with flags 0x01 expects this field to stay
         // zero.
         ap.proxyArp = 1;
     }},
    {"AP-name element of 29 bytes: the BSSID names the AP",
     make_entry(Concat({{133, 29}, Bytes(kApName.begin() + 2, kApName.end() - 1)})), [](wlan_ap_info_t&) {}},
    {"AP-name element of 16 full characters stays terminated",
     make_entry([] {
         Bytes e = kApName;
         memcpy(e.data() + 12, "ABCDEFGHIJKLMNOP", 16);
         e[10] = 0x01;
         return e;
     }()),
     [](wlan_ap_info_t& ap) {
         // Clearing first puts a zero after the sixteenth character, and the byte comparison then
         // checks that the parser left one there too.
         memset(ap.apName, 0, sizeof(ap.apName));
         memcpy(ap.apName, "ABCDEFGHIJKLMNOP", 16);
         ap.apNameFlags = 0x01;
     }},
    {"Power Constraint", make_entry({32, 1, 3, 0, 2, 'x', 'y'}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
         ap.powerConstraint = 3;
     }},
    {"Power Constraint without a body is ignored", make_entry({32, 0, 6, 2, 0, 0}), [](wlan_ap_info_t& ap) {
         // A length of zero is legal for the walk: it steps over the two header bytes and carries
         // on with the next element.
         ap.presenceFlags |= WLAN_AP_HAS_IBSS_PARAMS;  // the element after it is still found
     }},
    {"transmit-power element", make_entry({150, 6, 0x00, 0x40, 0x96, 0x00, 0x11, 0x00}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_YRT_TX_POWER;
         // The power is the fifth body byte, after the three OUI bytes and the type. A body of
         // four bytes therefore has nothing to read.
         ap.yrtTxPower = 0x11;
     }},
    {"transmit-power element without its power byte is ignored", make_entry({150, 4, 0x00, 0x40, 0x96, 0x00}),
     [](wlan_ap_info_t&) {}},
    {"QBSS Load", make_entry(kQbss),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_QBSS_LOAD;
         ap.stationCount = 5;
         ap.channelUtilization = 0x33;
         ap.availableAdmissionCapacity = 0x5B8D;
     }},
    {"QBSS Load without its capacity is ignored", make_entry({11, 3, 0x05, 0x00, 0x33}), [](wlan_ap_info_t&) {}},
    {"IBSS, hopping and CF parameter sets", make_entry({6, 2, 0, 0, 8, 5, 0, 0, 0, 0, 0, 4, 6, 0, 0, 0, 0, 0, 0}),
     [](wlan_ap_info_t& ap) {
         // Only the presence bits are expected; nothing from the bodies of these three elements
         // reaches the record.
         ap.presenceFlags |= WLAN_AP_HAS_IBSS_PARAMS | WLAN_AP_HAS_FH_PARAMS | WLAN_AP_HAS_CF_PARAMS;
     }},
    {"TIM", make_entry({5, 4, 0, 2, 0, 0}), [](wlan_ap_info_t& ap) { ap.dtimPeriod = 2; }},
    {"TIM without its period is ignored", make_entry({5, 1, 0, 32, 1, 7, 0, 2, 'x', 'y'}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
         ap.powerConstraint = 7;
     }},
    {"RSN with CCMP and PSK", make_entry(kRsnPsk),
     [](wlan_ap_info_t& ap) { ap.cipherWord = WLAN_GROUP_CCMP | WLAN_CW_RSN_CCMP | WLAN_CW_RSN_PSK; }},
    {"WPA with TKIP and PSK", make_entry(kWpaPsk),
     [](wlan_ap_info_t& ap) { ap.cipherWord = WLAN_GROUP_TKIP | WLAN_CW_WPA_TKIP | WLAN_CW_WPA_PSK; }},
    {"the later of two elements of a kind wins", make_entry({32, 1, 3, 32, 1, 7, 0, 2, 'x', 'y'}),
     [](wlan_ap_info_t& ap) {
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
         // The second element overwrites the value 3, while the presence bit is simply set again.
         ap.powerConstraint = 7;
     }},
    {"a short later element leaves the earlier one", make_entry({5, 4, 0, 3, 0, 0, 5, 1, 0, 6, 2, 0, 0}),
     [](wlan_ap_info_t& ap) {
         // The second TIM has one body byte and so no period. It must not reset the 3 already
         // found, nor stop the walk before the element behind it.
         ap.dtimPeriod = 3;
         ap.presenceFlags |= WLAN_AP_HAS_IBSS_PARAMS;
     }},
    {"entry truncated inside the last element: it is not read",
     make_entry(Concat({{32, 1, 3}, kQbss}), {}, 2),
     [](wlan_ap_info_t& ap) {
         // After the cut, the QBSS Load element still claims five body bytes but only three are
         // left. It is dropped whole, even though its station count and utilization are present.
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
         ap.powerConstraint = 3;
     }},
    {"element-data length beyond the entry: the entry bounds it",
     make_entry(Concat({{32, 1, 3}, kQbss}), {}, 0, 500),
     [](wlan_ap_info_t& ap) {
         // The element data claims 522 bytes where the entry holds 22. The smaller limit applies,
         // and both elements inside it are still read in full.
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT | WLAN_AP_HAS_QBSS_LOAD;
         ap.powerConstraint = 3;
         ap.stationCount = 5;
         ap.channelUtilization = 0x33;
         ap.availableAdmissionCapacity = 0x5B8D;
     }},
    {"element claiming more than is left ends the walk",
     make_entry(Concat({{32, 1, 3}, {221, 200, 0x00, 0x50, 0xF2, 0x02, 0x01}, kQbss})),
     [](wlan_ap_info_t& ap) {
         // The vendor element claims 200 bytes with 12 left. The walk stops there instead of
         // looking for the next header, so the well-formed QBSS Load behind it is never found.
         ap.presenceFlags |= WLAN_AP_HAS_POWER_CONSTRAINT;
         ap.powerConstraint = 3;
     }},
    {"RSSI below what the record holds is held at -128", make_entry({}, {.rssi = -300}),
     [](wlan_ap_info_t& ap) { ap.rssi = -128; }},
    {"a whole beacon of a secured 5 GHz voice AP",
     make_entry(Concat({{0, 5, 'v', 'o', 'i', 'c', 'e'},
                     {1, 2, 0x8C, 0x18},
                     {5, 4, 0, 1, 0, 0},
                     {7, 6, 'U', 'S', ' ', 149, 2, 30},
                     {32, 1, 3},
                     kQbss,
                     kRsnPsk,
                     kWmmParameter,
                     {221, 5, 0x00, 0x40, 0x96, 0x03, 0x05},
                     kApName}),
                {.rssi = -60, .frequency = 5745000, .beacon = 200, .capabilities = 0x0111}),
     [](wlan_ap_info_t& ap) {
         ap.basicRates = WLAN_RATE_6;
         ap.optionalRates = WLAN_RATE_12;
         ap.dtimPeriod = 1;
         ap.presenceFlags = WLAN_AP_HAS_COUNTRY | WLAN_AP_HAS_POWER_CONSTRAINT | WLAN_AP_HAS_QBSS_LOAD;
         memcpy(ap.country, "US ", 3);
         // First channel 149 with a count of 2 and a spacing of 4 gives channels 149 and 153,
         // hence indexes 148 and 152.
         ap.channelPower[148] = ap.channelPower[152] = 0xC0 | 30;
         ap.powerConstraint = 3;
         ap.stationCount = 5;
         ap.channelUtilization = 0x33;
         ap.availableAdmissionCapacity = 0x5B8D;
         ap.cipherWord = WLAN_GROUP_CCMP | WLAN_CW_RSN_CCMP | WLAN_CW_RSN_PSK;
         set_wmm(ap);
         ap.yrtVersion = 5;
         memset(ap.apName, 0, sizeof(ap.apName));
         memcpy(ap.apName, "lobby-1", 7);
         ap.apNameFlags = 0x40;
         ap.proxyArp = 1;
     },
     {.rssi = -60, .frequency = 5745000, .beacon = 200, .capabilities = 0x0111}, 149},
};

TEST(BssidToApInfo, EntriesBecomeExactRecords) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        wlan_ap_info_t want = base_record(c.head, c.channel);
        // Runs after the base record is made so that a row can override any of its fields, as the
        // signal-strength row does.
        c.expect(want);
        wlan_ap_info_t got;
        // Needed for the exact comparison: the function leaves fields without an element as they
        // were, so anything left over on the stack would show up as a difference.
        memset(&got, 0, sizeof(got));
        const uint32_t cipher = bssid_to_ap_info(as_entry(c.entry), &got);
        EXPECT_EQ(memcmp(&want, &got, sizeof(got)), 0) << diff(want, got);
        // The return value must be the same word that was stored, so a caller may use either.
        EXPECT_EQ(cipher, got.cipherWord);
    }
}

// The site survey refills its entries in place: what the new beacon does not carry stays,
// presence bits are only added, and the rates and the name are always rewritten.
TEST(BssidToApInfo, RefillsInPlace) {
    wlan_ap_info_t got;
    memset(&got, 0, sizeof(got));
    got.presenceFlags = WLAN_AP_HAS_QBSS_LOAD;
    got.stationCount = 9;
    memcpy(got.country, "JP", 2);
    got.dtimPeriod = 4;
    // None of these rate bits may survive, since the new beacon carries no rates element. The
    // cipher word set below must go the same way, as it has no RSN or WPA element either.
    got.basicRates = 0xFFF;
    memcpy(got.apName, "old name", 8);
    got.cipherWord = 0x12345678;
    got.wmmSupported = 1;

    bssid_to_ap_info(as_entry(make_entry({32, 1, 3, 0, 2, 'x', 'y'})), &got);

    // Supplies zero for the rates and the cipher word and the BSSID text for the name. The lines
    // below then put back the old values that must persist and add the one new field.
    wlan_ap_info_t want = base_record();
    want.presenceFlags = WLAN_AP_HAS_QBSS_LOAD | WLAN_AP_HAS_POWER_CONSTRAINT;
    want.powerConstraint = 3;
    want.stationCount = 9;
    memcpy(want.country, "JP", 2);
    want.dtimPeriod = 4;
    want.wmmSupported = 1;
    EXPECT_EQ(memcmp(&want, &got, sizeof(got)), 0) << diff(want, got);
}

TEST(ConnectRules, BeaconOffsetFromTargetTime) {
    // The time stamp counts microseconds and an interval unit is 1024 of them, so beacons are due
    // every 102400.
    const uint64_t period = 100 * 1024;
    const struct {
        uint16_t interval;
        uint64_t tsf, offset;
    } cases[] = {
        {100, 0, 0},                       // no time stamp: nothing to check
        {100, 7 * period, 0},              // on time
        {100, 7 * period + 10000, 10000},  // at the tolerance
        {100, 7 * period + 10001, 10001},  // just past it
        {100, 3 * period + 60000, 60000},
        {0, 123456789, 0},  // an interval of 0 has no target time
    };
    for (const auto& c : cases) {
        wlan_ap_info_t ap;
        memset(&ap, 0, sizeof(ap));
        ap.beaconInterval = c.interval;
        wlan_ap_info_set_tsf(&ap, c.tsf);
        // The offset is the remainder since the last target time, not the distance to the nearest
        // one. At 3 periods + 60000 the next target is only 42400 away, yet 60000 is expected.
        EXPECT_EQ(CheckTSFHealth(&ap), c.offset) << c.interval << " " << c.tsf;
    }
}

// A context record with only what these tests read; the rest stays zero.
struct Ctx {
    // Declared before `ctx` because members are initialized in declaration order and `ctx` takes
    // its pointer from here. The record lives on the heap and is freed with the fixture.
    std::unique_ptr<cellard_ctx_t> record = std::make_unique<cellard_ctx_t>();
    cellard_ctx_t* ctx = record.get();
    Ctx() {
        // Both pointers must refer to the two slots of the same array, since a refresh swaps their
        // roles rather than allocating a record.
        ctx->current_ap = &ctx->ap_info[0];
        ctx->previous_ap = &ctx->ap_info[1];
        ctx->active_profile = -1;
    }
};

TEST(ConnectRules, RefreshAlternatesRecordsAndStampsTheBeacon) {
    Ctx c;
    cellard_ctx_t* ctx = c.ctx;
    memset(ctx->ap_info[1].apName, 'x', 10);  // stale contents of the record about to be reused
    const Bytes first = make_entry({5, 4, 0, 2, 0, 0}, {.tsf = 0x0102030405060708ull});
    refresh_current_ap(ctx, as_entry(first));
    // Slot 0 was current, so the refresh must have filled slot 1. These are assertions that end
    // the test, because the comparisons below read through the pointers.
    ASSERT_EQ(ctx->current_ap, &ctx->ap_info[1]);
    ASSERT_EQ(ctx->previous_ap, &ctx->ap_info[0]);
    wlan_ap_info_t want = base_record();
    // Added to the base record because refresh_current_ap also stores the BSSID and the time
    // stamp, which plain parsing leaves alone.
    memcpy(want.bssid, kBssid, 6);
    want.dtimPeriod = 2;
    wlan_ap_info_set_tsf(&want, 0x0102030405060708ull);
    EXPECT_EQ(memcmp(&want, ctx->current_ap, sizeof(want)), 0) << diff(want, *ctx->current_ap);

    // The second refresh returns to slot 0 and leaves slot 1, with its DTIM period of 2, as the
    // previous record. This entry has neither a TIM nor a time stamp, so both read as zero in the
    // current one.
    refresh_current_ap(ctx, as_entry(make_entry({})));
    EXPECT_EQ(ctx->current_ap, &ctx->ap_info[0]);
    EXPECT_EQ(ctx->previous_ap->dtimPeriod, 2);  // the earlier AP stays for comparison
    EXPECT_EQ(ctx->current_ap->dtimPeriod, 0);
    EXPECT_EQ(wlan_ap_info_tsf(ctx->current_ap), 0u);
}

TEST(ConnectRules, AttemptWhileConnectingTouchesNothing) {
    for (int state : {CONN_CONNECTING, CONN_CONNECTED, CONN_DISASSOCIATING}) {
        Ctx c;
        c.ctx->connState = state;
        // A copy by value, so a change made in place is noticed even if the pointer still refers
        // to the same slot.
        const wlan_ap_info_t before = *c.ctx->current_ap;
        wlan_profile_t profile;
        wlanAPI_default_profile(&profile, 0);
        const Bytes entry = make_entry({});
        // Returns 0 although nothing was started, so a caller cannot tell this from a successful
        // start by the result alone.
        EXPECT_EQ(wlan_connect(c.ctx, &profile, as_entry(entry)), 0) << state;
        EXPECT_EQ(c.ctx->current_ap, &c.ctx->ap_info[0]) << "no refresh";
        EXPECT_EQ(memcmp(&before, c.ctx->current_ap, sizeof(before)), 0);
        EXPECT_EQ(c.ctx->connState, state);
        // The candidate list then counts as joined at its first AP.
        const bss_entry_t* entries[] = {as_entry(entry), as_entry(entry)};
        bssid_list_t list = {2, nullptr, entries};
        // Follows from that 0: try_candidates takes it as success for the first entry and stops
        // there. The announced signal is the visible sign that it got that far.
        EXPECT_EQ(try_candidates(c.ctx, &profile, &list), 0);
        EXPECT_EQ(c.ctx->last_bars, 3) << "the first AP was announced (-55 dBm)";
        EXPECT_EQ(c.ctx->last_bar_colour, CELLARD_BARS_YELLOW);
    }
}

// U-APSD in use is decided afresh for every AP tried, before the QoS set-up reads it. A
// daemon without a driver then fails that first driver step: "Setting up QOS".
TEST(ConnectRules, UapsdFollowsTheApOfEachAttempt) {
    // Offset 8 counts from the element ID and is the byte holding 0x80 for U-APSD. Clearing it
    // leaves a valid WMM element, which separates "no U-APSD" from "no WMM".
    Bytes no_uapsd = kWmmParameter;
    no_uapsd[8] = 0x00;
    const struct {
        const char* name;
        Bytes elements;
        // Each row starts from the opposite of what it expects, so a value merely left over from
        // the previous AP fails the check.
        int before, after;
    } cases[] = {
        {"AP with U-APSD after one without", kWmmParameter, 0, 1},
        {"AP without WMM after one with U-APSD", {}, 1, 0},
        {"AP with WMM but no U-APSD after one with it", no_uapsd, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context for each row starts with a zero connection state, and the attempt goes
        // ahead instead of returning early as in the test above.
        Ctx k;
        k.ctx->uapsd_in_use = c.before;
        wlan_profile_t profile;
        wlanAPI_default_profile(&profile, 0);
        const Bytes entry = make_entry(c.elements);
        EXPECT_EQ(wlan_connect(k.ctx, &profile, as_entry(entry)), CELLARD_DAL_NO_ADAPTER);
        // Checked after the failed attempt: the value has already changed, which shows it was
        // decided before the QoS step that returned the error.
        EXPECT_EQ(k.ctx->uapsd_in_use, c.after);
        EXPECT_EQ(k.ctx->last_fail_reason, CELLARD_FAIL_QOS);
        EXPECT_EQ(memcmp(k.ctx->current_ap->bssid, kBssid, 6), 0) << "the AP record was refreshed first";
    }
}

}  // namespace
