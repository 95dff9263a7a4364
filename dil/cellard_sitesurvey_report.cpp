/*
 * Turns a site-survey table into an HTML report. The style sheet goes out first and already
 * depends on the table: it lists the ids of the cells to be coloured, and the body then writes
 * cells carrying those ids. Both sides build an id from entry, field and sub-number through
 * site_survey_cell_id, so a selector and its cell must use the same three values or the highlight
 * is lost. After the style sheet come the neighbour table and then one block per AP, where entry 0
 * is the reference and gets its own warning texts. Nothing here changes the survey table, and
 * output errors are looked at once, at the end of the document.
 */
#include "cellard_sitesurvey_report.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include "cellard_powerMonitor.h"
#include "cellard_sitesurvey.h"
#include "cellard_xml.h"
#include "wlan_strings.h"

namespace {

// The channel power fields are numbered last, one per channel index, and site_survey_cell_id keeps
// only the low 8 bits of a field. A larger range would wrap round and give two cells the same id.
static_assert(SS_FIELD_CHANNEL_POWER0 + WLAN_NUM_CHANNELS_5 <= 256, "fields fit in 8 bits");

// Sub-numbers for cells that show half a byte of an access-category record: the number is the bit
// at which the half starts, so the two halves of one byte get different ids.
constexpr uint32_t kLowHalf = 0;
constexpr uint32_t kHighHalf = 4;
constexpr int kNeighbourColumns = 7;  // a heading column and a heading row every seven
constexpr uint16_t kLowRates = 0x1F;  // bits 0-4: 1 to 9 Mb/s

// Indexed directly by the group cipher value of the cipher word, so the order is fixed;
// security_rows shows a value past the end as "Unknown".
constexpr const char* kGroupCiphers[] = {"None", "WEP40",     "WEP104", "TKIP",
                                         "CCMP", "GWOB_TPEL", "GWOB",   "TPEL"};
// Indexed by the bit number in a rate word. The values are whole numbers for display, so 5.5 Mb/s
// appears as 5.
constexpr unsigned kRates[WLAN_NUM_RATES] = {1, 2, 5, 6, 9, 11, 12, 18, 24, 36, 48, 54};

struct CipherBit {
    // Must have exactly one bit set: cipher_cells turns it into the cell's sub-number by counting
    // trailing zeros, which is undefined for 0.
    uint32_t bit;
    // Takes the class, the cell id and the name, in that order; cipher_cells passes the same three
    // arguments for every row.
    const char* format;
    const char* name;
};
// The WPA and RSN rows share their names; the RSN formats add the "WPA2_" prefix.
constexpr CipherBit kPairwise[] = {
    {WLAN_CW_WPA_WEP40, "<td %C %I>%s</td>", "WEP40"},
    {WLAN_CW_WPA_WEP104, "<td %C %I>%s</td>", "WEP104"},
    {WLAN_CW_WPA_TKIP, "<td %C %I>%s</td>", "TKIP"},
    {WLAN_CW_WPA_CCMP, "<td %C %I>%s</td>", "CCMP"},
    {WLAN_CW_RSN_WEP40, "<td %C %I>WPA2_%s</td>", "WEP40"},
    {WLAN_CW_RSN_WEP104, "<td %C %I>WPA2_%s</td>", "WEP104"},
    {WLAN_CW_RSN_TKIP, "<td %C %I>WPA2_%s</td>", "TKIP"},
    {WLAN_CW_RSN_CCMP, "<td %C %I>WPA2_%s</td>", "CCMP"},
};
constexpr CipherBit kAkm[] = {
    {WLAN_CW_WPA_1X, "<td %C %I>%s</td>", "WPA1_1X"},
    {WLAN_CW_WPA_PSK, "<td %C %I>%s</td>", "WPA_PSK"},
    {WLAN_CW_RSN_1X, "<td %C %I>%s</td>", "WPA2_1X"},
    {WLAN_CW_RSN_PSK, "<td %C %I>%s</td>", "WPA2_PSK"},
    {WLAN_CW_WPA_HVDP, "<td %C %I>%s</td>", "WPA1_HVDP"},
    {WLAN_CW_RSN_HVDP, "<td %C %I>%s</td>", "WPA2_HVDP"},
};

constexpr const char* kFixedRules[] = {
    "\n.bTable, .embeddedTable, .ChanPow, .columnHeading, .columnData,  .rowHeading, .rowData, .warning "
    "{border: "
    "solid black 1px; padding: 5px; border-collapse: collapse; font-family:Arial, Helvetica, "
    "sans-serif;font-size:12px}\n",
    ".embeddedTable {padding: 0px}\n",
    ".ChanPow {padding: 2px}\n",
    "th.ChanPow, th.rowHeading {text-align: right}\n",
    "td.rowData {text-align: left}\n",
    "td.ChanPow, th.columnHeading, td.columnData {text-align: center}\n",
    "span.vert {display:block; text-align: center}\n",
    ".rowHeading, .columnHeading, th.ChanPow {background-color:#99CCCC}\n",
    ".reportHeading {font-family:Arial, Helvetica, sans-serif;font-size:18px}\n",
    "a:link, a:visited  {text-decoration: none; background-color: transparent; color: black}\n",
    "a:hover, a:active {text-decoration: none; background-color: transparent; color: purple}\n",
};

// One warning line; first text for the reference AP (entry 0), second for the others;
// null where the bit never applies. only_if: the presence flag the line also needs.
struct WarningLine {
    // Tested against the entry's warning word; warning_table also picks the format argument by
    // this bit.
    uint32_t bit;
    const char* reference;
    const char* other;
    // A flag of presenceFlags, or 0 when the warning bit alone decides.
    uint32_t only_if;
};
// Literal concatenation leaves each text a format string, so conversions inside it are still
// filled in and a plain percent sign would have to be doubled.
#define W(text) "<tr><td class=\"warning\">" text "</td></tr>\n"
// The order here is the order of the lines in the report. Only the beacon interval, DTIM and
// country texts take an argument; another text with a conversion also needs its own branch in
// warning_table.
constexpr WarningLine kWarningLines[] = {
    {SS_WARN_BEACON_INTERVAL,
     W("The beacon interval of %d is not recommended, the recommended value is 100."),
     W("The beacon interval %d does not match the reference AP's beacon interval."), 0},
    {SS_WARN_DTIM_PERIOD, W("The DTIM period of %d is not recommended, the recommended value is 2."),
     W("The DTIM period %d does not match the reference AP's DTIM period."), 0},
    {SS_WARN_TSF_LATE, W("The beacon's TSF shows beacon arrival is over 10ms late."),
     W("The beacon's TSF shows beacon arrival is over 10ms late."), 0},
    {SS_WARN_BASIC_RATES, nullptr, W("The basic rates are different from the reference AP. "), 0},
    {SS_WARN_OPTIONAL_RATES, nullptr, W("The data rates are different from the reference AP."), 0},
    {SS_WARN_FH_PARAMS, W("Frequency hopping is not supported."), W("Frequency hopping is not supported."),
     WLAN_AP_HAS_FH_PARAMS},
    {SS_WARN_CF_PARAMS, W("Contention Free Period is unsupported."),
     W("Contention Free Period is unsupported."), WLAN_AP_HAS_CF_PARAMS},
    {SS_WARN_IBSS_PARAMS, W("ad-hoc networks are not supported."), W("ad-hoc networks are not supported."),
     WLAN_AP_HAS_IBSS_PARAMS},
    {SS_WARN_COUNTRY, W("The country code %#s is not supported."),
     W("The advertised country code %#s is different from the reference AP."), 0},
    {SS_WARN_WMM, W("WMM is not enabled or supported by AP."), W("WMM is inconsistent with reference AP."),
     0},
    {SS_WARN_UAPSD, W("U-APSD is not enabled or supported by AP."),
     W("U-APSD is inconsistent with reference AP."), 0},
    {SS_WARN_PROXY_ARP, W("Proxy ARP is not enabled or supported by AP."),
     W("Proxy ARP is inconsistent with reference AP."), 0},
    {SS_WARN_DOT11D, W("802.11d is not enabled."), W("802.11d is inconsistent with the reference AP."), 0},
    {SS_WARN_SPECTRUM_MGMT, W("Spectrum management is not enabled/supported by AP."),
     W("Spectrum management is inconsistent with reference AP."), 0},
    {SS_WARN_CHANNEL, W("AP is operating in an unsupported channel for country."),
     W("The advertised channels are inconsistent with the reference AP."), 0},
    {SS_WARN_QBSS, W("AP does not advertise QBSS IE."),
     W("AP advertisement of QBSS is inconsistent with reference AP."), 0},
    {SS_WARN_PRIVACY, W("The AP is not encrypting traffic."),
     W("The privacy setting is inconsistent with the reference AP."), 0},
    {SS_WARN_LOW_RATES, W("Data rates less then 11mb/s are not recommended."), nullptr, 0},
};
#undef W

// Where a warning bit shows in the AP table; bits without a field highlight nothing.
struct WarningCell {
    uint32_t bit;
    uint32_t field;
};
// Each of these fields has a single cell, with sub-number 0. The rate warnings are missing here
// because they mark individual rates, which rate_cells works out. A row may be left out of the AP
// table, as with a zero TSF; its selector then simply matches nothing.
constexpr WarningCell kWarningCells[] = {
    {SS_WARN_BEACON_INTERVAL, SS_FIELD_BEACON_INTERVAL},
    {SS_WARN_DTIM_PERIOD, SS_FIELD_DTIM_PERIOD},
    {SS_WARN_TSF_LATE, SS_FIELD_TSF},
    {SS_WARN_COUNTRY, SS_FIELD_COUNTRY},
    {SS_WARN_WMM, SS_FIELD_WMM},
    {SS_WARN_UAPSD, SS_FIELD_UAPSD},
    {SS_WARN_PROXY_ARP, SS_FIELD_PROXY_ARP},
};
constexpr uint32_t kRateWarnings = SS_WARN_BASIC_RATES | SS_WARN_OPTIONAL_RATES | SS_WARN_LOW_RATES;

// Texts of one entry copied out of shared memory, each terminated within its field.
struct EntryText {
    char name[WLAN_AP_NAME_SIZE + 1];
    char country[WLAN_COUNTRY_SIZE + 1];
    // The fields are copied whole and a terminator is put behind them, so a name that fills its
    // field completely still ends, while a shorter one ends at its own zero byte.
    explicit EntryText(const site_survey_entry_t& e) {
        memcpy(name, e.ap.apName, sizeof e.ap.apName);
        name[sizeof e.ap.apName] = '\0';
        memcpy(country, e.ap.country, sizeof e.ap.country);
        country[sizeof e.ap.country] = '\0';
    }
};

// The count is capped at the size of the entries array. The loops over entries take their bound
// from here, so a count above SS_MAX_ENTRIES cannot lead them past the array.
uint32_t entries_of(const site_survey_table_t* t) { return std::min<uint32_t>(t->count, SS_MAX_ENTRIES); }

// The element of e's neighbours that counts slot, or -1.
int neighbour_index(const site_survey_entry_t& e, uint32_t slot) {
    // The result is a position in the neighbours array, not a slot number. Cell ids are built from
    // that position, so the style sheet and the table both have to look the slot up this way.
    for (int k = 0; k < SS_NUM_NEIGHBOURS; ++k)
        if (e.neighbours[k].slot == slot) return k;
    return -1;
}

const char* yes_no(unsigned v) { return v ? "Yes" : "No"; }

// ---- style sheet ----

void rate_cells(FILE* f, uint32_t i, uint32_t field, uint16_t word, uint16_t ref_word) {
    for (uint32_t b = 0; b < WLAN_NUM_RATES; ++b) {
        const uint16_t m = uint16_t(1u << b);
        // Only rates the AP has are listed, since a rate found only in the reference has no cell
        // here. A rate is marked when it is below 11 Mb/s or when the reference lacks it: word
        // 0x21 against 0x20 marks bit 0 (1 Mb/s) but not bit 5 (11 Mb/s), which both have.
        if ((word & m) && ((m & kLowRates) || ((word ^ ref_word) & m)))
            fprintf(f, "#I%lu, ", (unsigned long)site_survey_cell_id(i, field, b));
    }
}

// The access-category cells of bit 4j + k: admission control, ECWmin, ECWmax, TXOP limit.
uint32_t ac_cell(uint32_t i, uint32_t j, uint32_t k) {
    // Each AC record owns three consecutive fields, one for each of its first three bytes. The
    // rows follow the bit order of site_survey_ac_warning: for j = 1 and k = 2 (ECWmax) the cell
    // is field SS_FIELD_AC_RECORD0 + 4, upper half. ac_table must number its cells the same way.
    static constexpr struct {
        uint32_t byte;
        uint32_t sub;
    } kAcCells[] = {{0, kHighHalf}, {1, kLowHalf}, {1, kHighHalf}, {2, kLowHalf}};
    return site_survey_cell_id(i, SS_FIELD_AC_RECORD0 + 3 * j + kAcCells[k].byte, kAcCells[k].sub);
}

// Writes one selector, each with a trailing comma, for every highlighted cell of every entry, and
// closes the list with a rule that colours them red.
void warning_selectors(FILE* f, const site_survey_table_t* t) {
    const uint32_t n = entries_of(t);
    for (uint32_t i = 0; i < n; ++i) {
        const site_survey_entry_t& e = t->entries[i];
        if (e.warnings == 0 && e.ac_warnings == 0) continue;
        for (const auto& c : kWarningCells)
            if (e.warnings & c.bit) fprintf(f, "#I%lu, ", (unsigned long)site_survey_cell_id(i, c.field, 0));
        if (e.warnings & kRateWarnings) {
            // For entry 0 the word is compared with itself, so no difference is found and only its
            // low rates are marked.
            rate_cells(f, i, SS_FIELD_BASIC_RATES, e.ap.basicRates, t->entries[0].ap.basicRates);
            rate_cells(f, i, SS_FIELD_OPTIONAL_RATES, e.ap.optionalRates, t->entries[0].ap.optionalRates);
        }
        // Takes the warning word apart four bits per record: 0x40 is bit 6, so j = 1 and k = 2,
        // the ECWmax of the second record.
        for (uint32_t j = 0; j < WLAN_NUM_AC; ++j)
            for (uint32_t k = 0; k < 4; ++k)
                if (e.ac_warnings & (1u << (4 * j + k)))
                    fprintf(f, "#I%lu, ", (unsigned long)ac_cell(i, j, k));
    }
    // This last selector ends the comma-separated list. It has to be written even when no cell was
    // listed, and nothing may come between the list and it, or the rule would be malformed.
    xml_printf(f, "td.warning {color:red}\n");
}

// Builds two more selector lists: yellow for the cell where an AP meets itself, pink for a
// neighbour on the same channel.
void neighbour_selectors(FILE* f, const site_survey_table_t* t) {
    const uint32_t n = entries_of(t);
    for (uint32_t i = 0; i < n; ++i) {
        const int k = neighbour_index(t->entries[i], i);
        if (k >= 0) fprintf(f, "#I%lu, ", (unsigned long)site_survey_cell_id(i, SS_FIELD_NEIGHBOUR0 + k, 0));
    }
    // No element of the report has this id; the selector is there to finish the list after its
    // last comma, as is #ChannelOverlap below.
    xml_printf(f, "#IdentityStyle {background-color:yellow}\n");
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            // The AP's own cell always shares its channel. Without the i == j test it would turn
            // pink, because of two id rules of equal weight the later one wins.
            if (i == j || t->entries[i].ap.channel != t->entries[j].ap.channel) continue;
            const int k = neighbour_index(t->entries[i], j);
            if (k >= 0)
                fprintf(f, "#I%lu, ", (unsigned long)site_survey_cell_id(i, SS_FIELD_NEIGHBOUR0 + k, 0));
        }
    xml_printf(f, "#ChannelOverlap {background-color:pink}\n");
}

void style_sheet(FILE* f, const site_survey_table_t* t) {
    // Each rule is itself the format string, so a rule containing a percent sign would be read as
    // a conversion.
    for (const char* rule : kFixedRules) xml_printf(f, rule);
    warning_selectors(f, t);
    neighbour_selectors(f, t);
}

// ---- neighbour table ----

void neighbour_heading_row(FILE* f, const site_survey_table_t* t) {
    xml_printf(f, "<tr>");
    // Every entry gets a column, including one that has no row of its own because it was never
    // counted as strongest.
    for (uint32_t j = 0; j < entries_of(t); ++j) {
        // The heading column comes back at 0, 7, 14 and so on; neighbour_row repeats its row
        // heading at the same indexes, which keeps the columns aligned.
        if (j % kNeighbourColumns == 0) xml_printf(f, "<th %C>Neighbor Table</th>", "columnHeading");
        const EntryText text(t->entries[j]);
        // The link target is the id that ap_table gives the AP's own table, "M" followed by the
        // BSSID in the same format.
        xml_printf(f, "<th %C><a href=\"#M%#m\">%#s</a></th>", "columnHeading", t->entries[j].ap.bssid,
                   text.name);
    }
    xml_printf(f, "</tr>");
}

// Own slot: the share of sweeps in which the AP was strongest; another slot: how often
// that AP was second while this one was strongest.
unsigned neighbour_percent(const site_survey_table_t* t, const site_survey_entry_t& e, uint32_t i, int k) {
    // With generation 40, an own count of 20 gives 50%. Another slot counted 5 times is measured
    // against those 20, not against the 40, and gives 25%. An entry without an own element has no
    // base, so its other slots give 0.
    const int own = neighbour_index(e, i);
    const uint64_t whole =
        e.neighbours[k].slot == i ? t->generation : (own >= 0 ? e.neighbours[own].count : 0);
    // The count is widened before multiplying so that count * 100 cannot overflow 32 bits. The
    // division rounds down: 1 of 3 shows as 33%.
    return whole == 0 ? 0 : unsigned(uint64_t(e.neighbours[k].count) * 100 / whole);
}

void neighbour_row(FILE* f, const site_survey_table_t* t, uint32_t i) {
    const site_survey_entry_t& e = t->entries[i];
    const EntryText text(e);
    xml_printf(f, "<tr>");
    for (uint32_t j = 0; j < entries_of(t); ++j) {
        if (j % kNeighbourColumns == 0)
            xml_printf(f, "<th %C><a href=\"#M%#m\">%#s</a></th>", "rowHeading", e.ap.bssid, text.name);
        const int k = neighbour_index(e, j);
        // A star means that the entry keeps no element for this AP, as opposed to a percentage
        // that rounds down to 0.
        if (k < 0) {
            xml_printf(f, "<td %C>*</td>", "columnData");
            continue;
        }
        const site_survey_neighbour_t& nb = e.neighbours[k];
        // The id uses k, the position in the neighbours array, although the column is j;
        // neighbour_selectors does the same. The RSSI range is the one stored with this neighbour
        // element, not the entry's overall range.
        xml_printf(f, "<td %C %I>%u%% %d/%d</td>", "columnData",
                   site_survey_cell_id(i, SS_FIELD_NEIGHBOUR0 + k, 0), neighbour_percent(t, e, i, k),
                   nb.rssi_low, nb.rssi_high);
    }
    xml_printf(f, "</tr>");
}

void neighbour_table(FILE* f, const site_survey_table_t* t) {
    xml_printf(f, "<table %C>", "bTable");
    for (uint32_t i = 0; i < entries_of(t); ++i) {
        // Heading rows are placed by entry index, not by the number of rows written, so entries
        // skipped below still count towards the seven.
        if (i % kNeighbourColumns == 0) neighbour_heading_row(f, t);
        // An entry without an element for its own slot gets no row, as there would be no base for
        // its percentages.
        if (neighbour_index(t->entries[i], i) >= 0) neighbour_row(f, t, i);
    }
    xml_printf(f, "</table>");
}

// ---- one AP ----

struct ApRow {
    const char* row_class;
    // A whole heading cell used as a format; its one argument is the class.
    const char* label;
    // Names the cell for site_survey_cell_id. Ids follow the field and not the row's position, so
    // hiding or moving a row does not disturb the highlighting.
    uint32_t field;
    // When this returns false the row is left out completely, heading included.
    bool (*shown)(const site_survey_entry_t& e);
    // A plain function pointer, so the lambdas in the tables must not capture anything; whatever
    // they need arrives as arguments.
    void (*cell)(FILE* f, const site_survey_entry_t& e, const EntryText& text, uint32_t id);
};

bool always(const site_survey_entry_t&) { return true; }
// The three load values mean something only when the AP sent a QBSS load element. A record rebuilt
// from a scan result keeps old values for absent elements, so the flag decides and not the value.
bool with_qbss(const site_survey_entry_t& e) { return (e.ap.presenceFlags & WLAN_AP_HAS_QBSS_LOAD) != 0; }

void unsigned_cell(FILE* f, uint32_t id, unsigned v) { xml_printf(f, "<td %C %I>%u</td>", "rowData", id, v); }
void yes_no_cell(FILE* f, uint32_t id, unsigned v) {
    xml_printf(f, "<td %C %I>%s</td>", "rowData", id, yes_no(v));
}

using E = const site_survey_entry_t&;
using T = const EntryText&;
// Rows appear in this order, ahead of the rate and security rows.
constexpr ApRow kIdentityRows[] = {
    {"apName", "<th %C>AP:</th>", SS_FIELD_AP_NAME, always,
     [](FILE* f, E, T text, uint32_t id) { xml_printf(f, "<td %C %I>%#s</td>", "rowData", id, text.name); }},
    {"macAddr", "<th %C>MAC:</th>", SS_FIELD_MAC, always,
     [](FILE* f, E e, T, uint32_t id) { xml_printf(f, "<td %C %I>%m</td>", "rowData", id, e.ap.bssid); }},
    {"sweepCount", "<th %C>Observation Count:</th>", SS_FIELD_OBSERVATIONS, always,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.observations); }},
    {"channel", "<th %C>Channel - Frequency:</th>", SS_FIELD_CHANNEL, always,
     [](FILE* f, E e, T, uint32_t id) {
         xml_printf(f, "<td %C %I>%u - %uhz</td>", "rowData", id, unsigned(e.ap.channel),
                    unsigned(e.ap.frequency));
     }},
    {"country", "<th %C>Country:</th>", SS_FIELD_COUNTRY, always,
     [](FILE* f, E e, T text, uint32_t id) {
         // Without the presence flag the stored country may be left over from an earlier scan
         // result, so it is not shown.
         const bool known = (e.ap.presenceFlags & WLAN_AP_HAS_COUNTRY) != 0;
         xml_printf(f, "<td %C %I>%#s</td>", "rowData", id, known ? text.country : "Unknown");
     }},
    {"tsf", "<th %C>Time Stamp Function:</th>", SS_FIELD_TSF,
     [](E e) { return wlan_ap_info_tsf(&e.ap) != 0; },
     [](FILE* f, E e, T, uint32_t id) {
         xml_printf(f, "<td %C %I>%Lu</td>", "rowData", id, (unsigned long long)wlan_ap_info_tsf(&e.ap));
     }},
    {"beaconInterval", "<th %C>Beacon Interval:</th>", SS_FIELD_BEACON_INTERVAL, always,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.beaconInterval); }},
    {"dtimPeriod", "<th %C>DTIM Period:</th>", SS_FIELD_DTIM_PERIOD, always,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.dtimPeriod); }},
    {"rssi", "<th %C>RSSI Range [Lo Hi]:</th>", SS_FIELD_RSSI, always,
     [](FILE* f, E e, T, uint32_t id) {
         xml_printf(f, "<td %C %I>[%d %d]</td>", "rowData", id, e.rssi_low, e.rssi_high);
     }},
    {"bssLostCount", "<th %C>BSS Lost Count:</th>", SS_FIELD_BSS_LOST, always,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.bss_lost); }},
    {"cu", "<th %C>Channel Utilization:</th>", SS_FIELD_CHANNEL_UTILIZATION, with_qbss,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.channelUtilization); }},
    {"stationCount", "<th %C>Station Count:</th>", SS_FIELD_STATION_COUNT, with_qbss,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.stationCount); }},
    {"aac", "<th %C>Available Admission Capacity:</th>", SS_FIELD_ADMISSION_CAPACITY, with_qbss,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.availableAdmissionCapacity); }},
};

// Kept apart from the identity rows because ap_table writes the rates and ciphers between the two
// groups.
constexpr ApRow kFeatureRows[] = {
    {"proxyArp", "<th %C>Proxy ARP supported:</th>", SS_FIELD_PROXY_ARP, always,
     [](FILE* f, E e, T, uint32_t id) { yes_no_cell(f, id, e.ap.proxyArp); }},
    {"wmmSupported", "<th %C>WMM Supported:</th>", SS_FIELD_WMM, always,
     [](FILE* f, E e, T, uint32_t id) { yes_no_cell(f, id, e.ap.wmmSupported); }},
    {"yrtVerNum", "<th %C>YRT Version Number:</th>", SS_FIELD_YRT_VERSION, always,
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.yrtVersion); }},
    {"yrtPower", "<th %C>YRT Power Maximum in dBm:</th>", SS_FIELD_YRT_POWER,
     [](E e) { return (e.ap.presenceFlags & WLAN_AP_HAS_YRT_TX_POWER) != 0; },
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.yrtTxPower); }},
    {"dot11hPower", "<th %C>802.11 Power Constraint:</th>", SS_FIELD_POWER_CONSTRAINT,
     [](E e) { return (e.ap.presenceFlags & WLAN_AP_HAS_POWER_CONSTRAINT) != 0; },
     [](FILE* f, E e, T, uint32_t id) { unsigned_cell(f, id, e.ap.powerConstraint); }},
    {"uapsdSupported", "<th %C>U-APSD Supported:</th>", SS_FIELD_UAPSD,
     [](E e) { return e.ap.wmmSupported != 0; },
     [](FILE* f, E e, T, uint32_t id) { yes_no_cell(f, id, e.ap.uapsdSupported); }},
};

// The array length is deduced from the table passed in, so rows can be added to either table
// without changing a count.
template <size_t N>
void ap_rows(FILE* f, uint32_t i, const site_survey_entry_t& e, const EntryText& text,
             const ApRow (&rows)[N]) {
    for (const auto& r : rows) {
        if (!r.shown(e)) continue;
        xml_printf(f, "<tr %C>", r.row_class);
        xml_printf(f, r.label, "rowHeading");
        r.cell(f, e, text, site_survey_cell_id(i, r.field, 0));
        xml_printf(f, "</tr>");
    }
}

// Bits past the twelve rates (a rate code the AP table has no value for) show nothing.
void rate_row(FILE* f, uint32_t i, const char* label, uint32_t field, uint16_t word) {
    xml_printf(f, "<tr><th %C>%s</th> <td %C><table %C>", "rowHeading", label, "embeddedTable", "dataRates");
    // Word 0x825 has bits 0, 2, 5 and 11 set and shows 1, 5, 11 and 54. The bit number is the
    // sub-number of the cell, as in rate_cells.
    for (uint32_t b = 0; b < WLAN_NUM_RATES; ++b)
        if (word & (1u << b))
            xml_printf(f, "<td %C %I>%u</td>", "dataRates", site_survey_cell_id(i, field, b), kRates[b]);
    xml_printf(f, "</table></td></tr>\n");
}

// Pairwise ciphers and key management share one field and differ in the sub-number, which is the
// bit's position in the cipher word: a bit of 0x100 would give sub-number 8.
template <size_t N>
void cipher_cells(FILE* f, uint32_t i, uint32_t word, const CipherBit (&bits)[N]) {
    for (const auto& c : bits)
        if (word & c.bit)
            xml_printf(f, c.format, "security",
                       site_survey_cell_id(i, SS_FIELD_CIPHER_WORD, __builtin_ctz(c.bit)), c.name);
}

void security_rows(FILE* f, uint32_t i, const wlan_ap_info_t& ap) {
    // The masked value is used as an index without a shift, so the group cipher must sit in the
    // lowest bits of the word.
    const uint32_t group = ap.cipherWord & WLAN_CW_GROUP_MASK;
    const char* group_name = group < std::size(kGroupCiphers) ? kGroupCiphers[group] : "Unknown";
    xml_printf(f, "<tr %C>", "multicastCipher");
    xml_printf(f, "<th %C>Multicast Cipher:</th>", "rowHeading");
    xml_printf(f, "<td %C %I>%s</td>", "rowData", site_survey_cell_id(i, SS_FIELD_GROUP_CIPHER, 0),
               group_name);
    xml_printf(f, "</tr>");
    xml_printf(f, "<tr %C>", "unicastCipher");
    xml_printf(f, "<th %C>Unicast Ciphers:</th>", "rowHeading");
    xml_printf(f, "<td %C>", "embeddedTable");
    xml_printf(f, "<table %C>", "security");
    // The same word serves both inner tables; where none of the listed bits is set, the inner
    // table is written empty.
    cipher_cells(f, i, ap.cipherWord, kPairwise);
    xml_printf(f, "</table></td></tr>");
    xml_printf(f, "<tr %C>", "akm");
    xml_printf(f, "<th %C>AKM:</th>", "rowHeading");
    xml_printf(f, "<td %C>", "embeddedTable");
    xml_printf(f, "<table %C>", "security");
    cipher_cells(f, i, ap.cipherWord, kAkm);
    xml_printf(f, "</table></td></tr>\n");
}

void ac_table(FILE* f, uint32_t i, const wlan_ap_info_t& ap) {
    xml_printf(f, "<table %C width=\"580\">", "bTable");
    for (uint32_t j = 0; j < WLAN_NUM_AC; ++j) {
        const wlan_wmm_ac_t* ac = &ap.acParameters[j];
        // The cells below must match ac_cell: admission control in the upper half of the first
        // field, ECWmin and ECWmax in the halves of the second, the TXOP limit in the third. AIFSN
        // takes the lower half of the first and has no warning bit.
        const uint32_t base = SS_FIELD_AC_RECORD0 + 3 * j;
        xml_printf(f, "<tr>");
        // The heading takes the category from the record itself, while ids and warning bits go by
        // the record's position j; the two need not be equal.
        xml_printf(f, "<th %C colspan=\"4\"> %s AC(%d)</th>", "columnHeading", ES_ACIString(WLAN_WMM_ACI(ac)),
                   WLAN_WMM_ACI(ac));
        xml_printf(f, "</tr>");
        xml_printf(f, "<tr>");
        xml_printf(f, "<th %C colspan=\"2\">Admission Control Required:</th>", "rowHeading");
        xml_printf(f, "<td %C %I colspan=\"2\">%s</td>", "rowData", site_survey_cell_id(i, base, kHighHalf),
                   yes_no(WLAN_WMM_ACM(ac)));
        xml_printf(f, "</tr>");
        xml_printf(f, "<tr>");
        for (const char* h :
             {"<th %C>AIFSN</th>", "<th %C>ECWMin</th>", "<th %C>ECWMax</th>", "<th %C>TXOpLimit</th>"})
            xml_printf(f, h, "columnHeading");
        xml_printf(f, "</tr>");
        xml_printf(f, "<tr>");
        xml_printf(f, "<td %C %I>%d</td>", "columnData", site_survey_cell_id(i, base, kLowHalf),
                   WLAN_WMM_AIFSN(ac));
        xml_printf(f, "<td %C %I>%d</td>", "columnData", site_survey_cell_id(i, base + 1, kLowHalf),
                   WLAN_WMM_ECWMIN(ac));
        xml_printf(f, "<td %C %I>%d</td>", "columnData", site_survey_cell_id(i, base + 1, kHighHalf),
                   WLAN_WMM_ECWMAX(ac));
        xml_printf(f, "<td %C %I>%d</td>", "columnData", site_survey_cell_id(i, base + 2, kLowHalf),
                   int(ac->txopLimit));
        xml_printf(f, "</tr>");
    }
    xml_printf(f, "</table>");
}

void channel_table(FILE* f, uint32_t i, const wlan_ap_info_t& ap) {
    xml_printf(f, "<table %C width=\"580\">", "ChanPow");
    xml_printf(f, "<tr %C>", "Channels");
    xml_printf(f, "<th %C>Channels</th>", "ChanPow");
    // Index c stands for channel c + 1, so index 35 is channel 36. A zero value means that the AP
    // does not list the channel.
    for (uint32_t c = 0; c < WLAN_NUM_CHANNELS_5; ++c)
        if (ap.channelPower[c] != 0)
            xml_printf(f, "<td %C %I>%d</td>", "ChanPow",
                       site_survey_cell_id(i, SS_FIELD_CHANNEL_POWER0 + c, 0), int(c + 1));
    xml_printf(f, "</tr>\n");
    xml_printf(f, "<tr %C>", "Power");
    xml_printf(f, "<th %C>Power</th>", "ChanPow");
    // The condition has to be the same as in the channel row, or the powers would slip under the
    // wrong channels. Sub-number 1 keeps these ids apart from the channel cells, which use 0.
    for (uint32_t c = 0; c < WLAN_NUM_CHANNELS_5; ++c)
        if (ap.channelPower[c] != 0)
            xml_printf(f, "<td %C %I>%d</td>", "ChanPow",
                       site_survey_cell_id(i, SS_FIELD_CHANNEL_POWER0 + c, 1),
                       ap.channelPower[c] & WLAN_CHAN_POWER_MASK);
    xml_printf(f, "</tr>\n");
    xml_printf(f, "</table>\n");
}

void warning_table(FILE* f, uint32_t i, const site_survey_entry_t& e, const EntryText& text) {
    xml_printf(f, "<table class=\"warning\" width=\"580\">");
    for (const auto& w : kWarningLines) {
        // Entry 0 was checked against the recommended values and the others against entry 0, hence
        // the two texts. A null text drops the line even if the bit is set.
        const char* line = i == 0 ? w.reference : w.other;
        if (line == nullptr || (e.warnings & w.bit) == 0) continue;
        if (w.only_if != 0 && (e.ap.presenceFlags & w.only_if) == 0) continue;
        // These three texts have one conversion each and need their argument; the remaining ones
        // are written as they stand.
        if (w.bit == SS_WARN_BEACON_INTERVAL)
            xml_printf(f, line, int(e.ap.beaconInterval));
        else if (w.bit == SS_WARN_DTIM_PERIOD)
            xml_printf(f, line, int(e.ap.dtimPeriod));
        else if (w.bit == SS_WARN_COUNTRY)
            xml_printf(f, line, text.country);
        else
            xml_printf(f, line);
    }
    xml_printf(f, "</table>\n");
    xml_printf(f, "\n");
}

void ap_table(FILE* f, uint32_t i, const site_survey_entry_t& e) {
    const EntryText text(e);
    // This id is what the links in the neighbour table point to.
    xml_printf(f, "<table %C id=\"M%#m\" width=\"580\">", "bTable", e.ap.bssid);
    ap_rows(f, i, e, text, kIdentityRows);
    rate_row(f, i, "Basic Rates:", SS_FIELD_BASIC_RATES, e.ap.basicRates);
    rate_row(f, i, "Optional Rates:", SS_FIELD_OPTIONAL_RATES, e.ap.optionalRates);
    security_rows(f, i, e.ap);
    ap_rows(f, i, e, text, kFeatureRows);
    xml_printf(f, "</table>\n");
    // The access-category, channel and warning tables follow the AP's main table as separate
    // tables. Without WMM the access-category table is left out, and any selectors for its cells
    // match nothing.
    if (e.ap.wmmSupported) ac_table(f, i, e.ap);
    channel_table(f, i, e.ap);
    warning_table(f, i, e, text);
}

}  // namespace

// Packs the three numbers into one: sub in bits 0-4, field in bits 5-12, entry from bit 13 up.
// Entry 2, field 10, sub 3 gives 16384 + 320 + 3 = 16707. Field and sub are cut to their widths
// without notice, so a sub of 32 would get the id of sub 0.
uint32_t site_survey_cell_id(uint32_t entry, uint32_t field, uint32_t sub) {
    return (entry << 13) | ((field & 0xFF) << 5) | (sub & 0x1F);
}

// Writes the whole document to a stream that the caller opened and still has to close. Returns 0
// when all of it went out, -1 on any output error.
int write_site_survey_document(FILE* f, const site_survey_table_t* t, const char* model, const char* logo) {
    char ssid[SS_SSID_SIZE + 1];
    // The SSID is copied with one extra byte so that one filling the whole field is still
    // terminated.
    memcpy(ssid, t->ssid, SS_SSID_SIZE);
    ssid[SS_SSID_SIZE] = '\0';

    xml_document_begin(f);
    xml_printf(
        f,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n");
    xml_printf(f, "<html>\n");
    xml_printf(f, "<head>\n");
    xml_printf(f, "<title>%s Site Survey Report</title>\n", model);
    xml_printf(f, "<style type=\"text/css\">\n");
    // Must sit inside the style element in the head; the ids it names are computed from the table,
    // before any of the cells is written.
    style_sheet(f, t);
    xml_printf(f, "</style>");
    xml_printf(f, "</head>\n");
    xml_printf(f, "<body>\n");

    xml_printf(f, "<table>");
    xml_printf(f, "<tr>");
    xml_printf(f, "<th>");
    xml_printf(f, "<img src=%q alt=%q></p>", logo, "Pelbo Systems");
    xml_printf(f, "</th>");
    xml_printf(f, "<th %C>%s Site Survey Report SSID:%#s </th>", "reportHeading", model, ssid);
    xml_printf(f, "</tr>");
    xml_printf(f, "</table>");

    neighbour_table(f, t);
    for (uint32_t i = 0; i < entries_of(t); ++i) {
        xml_printf(f, "<br/>");
        ap_table(f, i, t->entries[i]);
    }
    xml_printf(f, "</body>\n");
    xml_printf(f, "</html>\n");
    // The stream's error flag stays set once a write has failed, so one test covers all the calls
    // above. The flush comes first because buffered output may fail only when it is really
    // written, for example on a full disk.
    return fflush(f) == 0 && !ferror(f) ? 0 : -1;
}

void write_site_survey_report(const cellard_ctx_t* ctx, const site_survey_table_t* table)
    REQUIRES(ctx->ctx_mutex) {
    // Mode "w+" empties an earlier report, so the file holds only the latest survey. If it cannot
    // be opened, no report is written and the function just returns.
    FILE* f = fopen(sitesurvey_report_path(ctx), "w+");
    if (f == nullptr) return;
    write_site_survey_document(f, table, platform_model(), logo_path(ctx));
    fclose(f);
}
