// The exported enumeration texts, their accessors, and strlcpy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wlan_strings.h"

namespace {

using Texts = std::vector<std::string>;

// The texts every table must hold, in index order.
const std::map<std::string, Texts>& expected_tables() {
    // Built on first use and kept until the program ends, so the returned reference stays valid. A
    // key is the exported array's own name, and texts are compared to the character, so the
    // spacing in "Reserved-U-APSD-or -Active" counts too. The position is the index callers pass:
    // ACIString and ACNameString hold the same four texts, but with 0 and 1 swapped.
    static const std::map<std::string, Texts> t = {
        {"WlanAntennaString", {"Vertical", "Horizontal", "Diversity"}},
        {"WlanBandString",
         {"2.4-Ghz", "5.0-Ghz", "Auto-prefer-2.4Ghz-of-5.0-Ghz", "Auto-prefer-5.0Ghz-over-2.4-Ghz",
          "Auto-band,highest-RSSI"}},
        {"WlanVoicePSPString",
         {"U-APSD/PS-POLL", "Reserved-U-APSD-or -Active", "Reserved-PS-POLL", "Active"}},
        {"WlanSecurityModeString",
         {"Open-without-WEP", "Open-with-WEP", "Shared-Key", "QUIB", "EAP-FAST", "AKM", "EAP-TLS", "PEAP"}},
        {"WlanCertificateTypeString", {"User", "Manufacturing", "DROV", "UnitTest"}},
        {"ScanBehaviorString", {"Auto", "Single-AP", "Continuous"}},
        {"StaticKeyStyleString", {"Hex", "ASCII"}},
        {"PowerModeString",
         {"Auto", "VeryLongDoze", "LongDozePlus", "ShortDozePlus", "LongDoze", "ShortDoze", "Active"}},
        {"CellardStateString",
         {"No profiles are enabled", "Scanning Profiles", "Just moved beyond network",
          "Scanning to Reconnect", "Connected", "Site Survey Mode"}},
        {"UserPriorityString",
         {"Best Effort", "Background", "Spare", "Excellent Effort", "Control Load", "Video", "Voice",
          "Network Control"}},
        {"ACIString", {"Best Effort", "Background", "Video", "Voice"}},
        {"ACNameString", {"Background", "Best Effort", "Video", "Voice"}},
        {"WlanEncryptionString", {"None", "WEP", "TKIP", "AES"}},
        {"WlanKeyType", {"Static", "Dynamic"}},
        {"WlanAuthenticationModeString",
         {"Open", "Shared", "Auto", "WPA", "WPA/PSK", "WPA/None", "WPA2", "WPA2/PSK"}},
        {"WlanKeyMgmtString",
         {"None", "HVDP", "WPA", "WPA + HVDP", "WPA-PSK", "WPA-PSK + HVDP", "WPA2", "WPA2 + HVDP", "WPA2-PSK",
          "WPA2-PSK + HVDP"}},
        {"WlanEAPTypeString", {"None", "TLS", "QUIB", "TTLS", "PEAP", "MS CHAP v2", "FAST"}},
        {"WlanEAPOnOffString", {"Off", "On"}},
        {"ConnectionFailString",
         {"Setting up QOS", "Security Parameters", "Regulatory Domain", "Connect", "Association",
          "Authentication"}},
        {"WlanResultCodeString",
         {"No Error", "wlanAPI is not initialized", "Not yet subscribed to events", "Event Socket Closed",
          "Cellard has too many clients", "No more multicast filters", "Multicast Filter not found",
          "Unsupported IPC Command", "No Network Selected", "No IPC command Response",
          "Profile number or contents are invalid", "classifier ID is invalid", "Power mode is invalid",
          "WLAN is not currently associated to the selected network.",
          "Unable to find the desired AP on final scan.", "Unsupported radio band", "Invalid User Priority",
          "Reserved Error Code"}},
        {"TsrsEnableString", {"Disabled", "Enabled"}},
        {"WlanBarColorString", {"Green", "Yellow", "White", "Red"}},
        {"WlanTrafficTypeString", {"Fixed", "Variable"}},
        {"WlanTrafficDirectionString", {"Reserved", "Uplink", "Downlink", "Bi dir"}},
        {"WlanMessageStrings",
         {"Initialize IPC",
          "Deinitialize IPC",
          "Global Wlan Enable/Disable",
          "Get Profile",
          "Profile",
          "Subscribe Events",
          "Set Regulatory Domain",
          "Get wlan statistics",
          "Set syslog level",
          "Start Site Survey",
          "Stop Site Survey",
          "User Interface is Active",
          "Get station MAC Address",
          "Get driver and firmware version",
          "Get Transmit Power",
          "Show cellard data.",
          "Tell cellard to crash.",
          "Show regulatory information",
          "Set Active call status",
          "Set VAD status",
          "Set Rx Unicast Status",
          "Set Tx Unicast Status",
          "Set Rx Multicast Status",
          "Set Tx Multicast Status",
          "Set Call Bandwidth",
          "Add Multicast Address Filter",
          "Remove Multicast Address Filter",
          "Add Tx Classifier",
          "Remove Tx Classifier",
          "Add Rx Classifier",
          "Remove Rx Classifier",
          "WLAN Active timer",
          "Set Wlan Power Mode",
          "Set PSM",
          "Set IPv4 Address",
          "Get Current Access Point Information",
          "RoamKick",
          "Reconnect",
          "ILLEGAL COMMAND"}},
        {"WlanEventStrings",
         {"Profile Selected", "Signal Strength Changed", "State Changed", "Call Admission", "Connection Fail",
          "Roam/Connected to new AP", "Request Change in DPM State"}},
    };
    return t;
}

// What the library exports, with the accessors a program carries for each table.
struct Exported {
    const char* name;
    const char* const* table;
    int count;
    // Gives 1 when the index has a text and 0 when it has not.
    int (*rc)(int);
    // Gives the text, or for a bad index a text that names the table, so the result can be printed
    // either way.
    const char* (*es)(int);
};

// WLAN_STRING_TABLES applies this to its table names and counts, so a table added there is tested
// too. WlanBandString with 5 becomes {"WlanBandString", WlanBandString, 5, &RC_WlanBandString,
// &ES_WlanBandString}.
#define WLAN_EXPORTED_ROW(name, count) {#name, name, count, &RC_##name, &ES_##name},
const Exported kExported[] = {WLAN_STRING_TABLES(WLAN_EXPORTED_ROW)};
#undef WLAN_EXPORTED_ROW

TEST(StringTables, EveryTableHoldsExactlyItsTexts) {
    // Catches an expected table that is not exported; the lookup below catches an exported one
    // without expected texts.
    ASSERT_EQ(std::size(kExported), expected_tables().size()) << "a table is missing on one side";
    for (const Exported& t : kExported) {
        SCOPED_TRACE(t.name);
        auto it = expected_tables().find(t.name);
        ASSERT_NE(it, expected_tables().end());
        const Texts& want = it->second;
        // Must hold before the loop, which indexes want by the exported count.
        ASSERT_EQ(t.count, static_cast<int>(want.size()));
        for (int i = 0; i < t.count; ++i) {
            // The array and the accessor are checked apart, since a program can read either one.
            EXPECT_STREQ(t.table[i], want[i].c_str()) << "index " << i;
            EXPECT_EQ(t.rc(i), 1) << "index " << i;
            EXPECT_STREQ(t.es(i), want[i].c_str()) << "index " << i;
        }
    }
}

TEST(StringTables, BadIndexGivesTheOutOfRangeText) {
    for (const Exported& t : kExported) {
        SCOPED_TRACE(t.name);
        const std::string oor = std::string("ACCESS ") + t.name + " OUT-OF-RANGE";
        // -1 and count are the nearest bad values on either side; the int limits catch a range
        // check that overflows or tests one side only.
        for (int bad : {-1, t.count, t.count + 1, INT32_MIN, INT32_MAX}) {
            EXPECT_EQ(t.rc(bad), 0) << bad;
            EXPECT_EQ(t.es(bad), oor) << bad;
        }
    }
    // The spellings other programs print.
    EXPECT_STREQ(ES_WlanResultCodeString(18), "ACCESS WlanResultCodeString OUT-OF-RANGE");
    // Seven event texts use 0 to 6, so 7 is already out of range.
    EXPECT_STREQ(ES_WlanEventStrings(7), "ACCESS WlanEventStrings OUT-OF-RANGE");
    // 39 texts end at index 38, so this is an ordinary table entry and not the out-of-range
    // answer.
    EXPECT_STREQ(ES_WlanMessageStrings(38), "ILLEGAL COMMAND");
}

TEST(Strlcpy, CopiesAtMostSizeMinusOneAndReturnsTheCountCopied) {
    struct Case {
        const char* src;
        size_t size;
        const char* want;
        size_t ret;
    };
    // The return value is the count copied, where the BSD function returns the source length: size
    // 3 gives "pe" and 2, not 5. Size 6 just fits five characters and the terminator, size 5 loses
    // the last character, and size 1 leaves room for the terminator alone.
    const Case cases[] = {
        {"pelbo", 33, "pelbo", 5}, {"pelbo", 3, "pe", 2}, {"pelbo", 6, "pelbo", 5},
        {"pelbo", 5, "pelb", 4},   {"pelbo", 1, "", 0},   {"", 8, "", 0},
    };
    for (const Case& c : cases) {
        char dst[40];
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(strlcpy(dst, c.src, c.size), c.ret) << c.src << " size " << c.size;
        EXPECT_STREQ(dst, c.want) << c.src << " size " << c.size;
        // dst[ret] is the terminator, so the byte after it must still be filler; with size 3 that
        // is dst[3]. Padding the rest with zeros, as strncpy does, would fail here too.
        EXPECT_EQ(dst[c.ret + 1], 'x') << "wrote past the terminator";
    }
}

TEST(Strlcpy, SizeZeroWritesNothing) {
    char dst[4] = {'x', 'x', 'x', 'x'};
    // With no room even for the terminator, dst is left unterminated, so a caller must not read it
    // as a string.
    EXPECT_EQ(strlcpy(dst, "pelbo", 0), 0u);
    EXPECT_EQ(dst[0], 'x');
}

// Programs linked against libvexa bind to its strlcpy through the library's own symbol
// version; code linked against a C library's strlcpy cannot be captured by it.
TEST(Strlcpy, IsExportedUnderTheLibrarysOwnVersion) {
    // Asks the dynamic linker for the symbol under exactly this version, searching the objects in
    // global scope.
    void* versioned = dlvsym(RTLD_DEFAULT, "strlcpy", "VEXA_1.0");
    ASSERT_NE(versioned, nullptr);
    // The plain name used in this program must resolve to that same function; a different address
    // would mean that the calls above tested another strlcpy.
    EXPECT_EQ(versioned, reinterpret_cast<void*>(&strlcpy));
}

}  // namespace
