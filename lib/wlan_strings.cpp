// The enumeration texts. Each table is defined here once and exported. The definitions
// take their length from their texts, so a table that does not hold exactly the count its
// users index by fails to compile instead of carrying a null entry.
#include "wlan_strings.h"

#include "wlan_ipc.h"

#include <iterator>

// The array bound is deduced from the initializer, so std::size, a constant expression here,
// measures the texts really listed. If two literals lose the comma between them they join into
// one, the size drops by one, and the build stops. The variadic argument is what lets a list
// containing commas pass through as a whole. The header has already declared the same name with
// its fixed bound, so the names must match that declaration. The macro supplies its own
// semicolons, which is why the uses below have none.
#define WLAN_DEFINE_TABLE(name, ...)                     \
    extern "C" const char* const name[] = {__VA_ARGS__}; \
    static_assert(std::size(name) == name##_COUNT, #name " must have " #name "_COUNT entries");

// A text's position is the value it names, so a list must follow the order of the matching enum in
// wlan_records.h. WLAN_ANTENNA_DIVERSITY is 2 and picks the third text here; in the next table
// WLAN_BAND_AUTO_PREFER_5 is 3 and picks "Auto-prefer-5.0Ghz-over-2.4-Ghz". Index 3 in this table
// fails RC_WlanAntennaString and ES_WlanAntennaString returns its out-of-range text. The compiler
// checks the number of texts but not their order: two swapped entries still build and mislabel
// both values. A new value needs its text here and a higher count in WLAN_STRING_TABLES.
WLAN_DEFINE_TABLE(WlanAntennaString, "Vertical", "Horizontal", "Diversity")
WLAN_DEFINE_TABLE(WlanBandString, "2.4-Ghz", "5.0-Ghz", "Auto-prefer-2.4Ghz-of-5.0-Ghz",
                  "Auto-prefer-5.0Ghz-over-2.4-Ghz", "Auto-band,highest-RSSI")
WLAN_DEFINE_TABLE(WlanVoicePSPString, "U-APSD/PS-POLL", "Reserved-U-APSD-or -Active", "Reserved-PS-POLL",
                  "Active")
WLAN_DEFINE_TABLE(WlanSecurityModeString, "Open-without-WEP", "Open-with-WEP", "Shared-Key", "QUIB",
                  "EAP-FAST", "AKM", "EAP-TLS", "PEAP")
WLAN_DEFINE_TABLE(WlanCertificateTypeString, "User", "Manufacturing", "DROV", "UnitTest")
WLAN_DEFINE_TABLE(ScanBehaviorString, "Auto", "Single-AP", "Continuous")
WLAN_DEFINE_TABLE(StaticKeyStyleString, "Hex", "ASCII")
WLAN_DEFINE_TABLE(PowerModeString, "Auto", "VeryLongDoze", "LongDozePlus", "ShortDozePlus", "LongDoze",
                  "ShortDoze", "Active")
WLAN_DEFINE_TABLE(CellardStateString, "No profiles are enabled", "Scanning Profiles",
                  "Just moved beyond network", "Scanning to Reconnect", "Connected", "Site Survey Mode")
WLAN_DEFINE_TABLE(UserPriorityString, "Best Effort", "Background", "Spare", "Excellent Effort",
                  "Control Load", "Video", "Voice", "Network Control")
// ACI numbering of the WMM parameter element: 0 Best Effort, 1 Background.
WLAN_DEFINE_TABLE(ACIString, "Best Effort", "Background", "Video", "Voice")
// Order of the per-access-category statistics blocks: 0 Background, 1 Best Effort.
WLAN_DEFINE_TABLE(ACNameString, "Background", "Best Effort", "Video", "Voice")
WLAN_DEFINE_TABLE(WlanEncryptionString, "None", "WEP", "TKIP", "AES")
WLAN_DEFINE_TABLE(WlanKeyType, "Static", "Dynamic")
WLAN_DEFINE_TABLE(WlanAuthenticationModeString, "Open", "Shared", "Auto", "WPA", "WPA/PSK", "WPA/None",
                  "WPA2", "WPA2/PSK")
WLAN_DEFINE_TABLE(WlanKeyMgmtString, "None", "HVDP", "WPA", "WPA + HVDP", "WPA-PSK", "WPA-PSK + HVDP", "WPA2",
                  "WPA2 + HVDP", "WPA2-PSK", "WPA2-PSK + HVDP")
WLAN_DEFINE_TABLE(WlanEAPTypeString, "None", "TLS", "QUIB", "TTLS", "PEAP", "MS CHAP v2", "FAST")
WLAN_DEFINE_TABLE(WlanEAPOnOffString, "Off", "On")
WLAN_DEFINE_TABLE(ConnectionFailString, "Setting up QOS", "Security Parameters", "Regulatory Domain",
                  "Connect", "Association", "Authentication")
WLAN_DEFINE_TABLE(WlanResultCodeString,
                  "No Error",                                                   // 0
                  "wlanAPI is not initialized",                                 // 1
                  "Not yet subscribed to events",                               // 2
                  "Event Socket Closed",                                        // 3
                  "Cellard has too many clients",                               // 4
                  "No more multicast filters",                                  // 5
                  "Multicast Filter not found",                                 // 6
                  "Unsupported IPC Command",                                    // 7
                  "No Network Selected",                                        // 8
                  "No IPC command Response",                                    // 9
                  "Profile number or contents are invalid",                     // 10
                  "classifier ID is invalid",                                   // 11
                  "Power mode is invalid",                                      // 12
                  "WLAN is not currently associated to the selected network.",  // 13
                  "Unable to find the desired AP on final scan.",               // 14
                  "Unsupported radio band",                                     // 15
                  "Invalid User Priority",                                      // 16
                  "Reserved Error Code")                                        // 17
WLAN_DEFINE_TABLE(TsrsEnableString, "Disabled", "Enabled")
WLAN_DEFINE_TABLE(WlanBarColorString, "Green", "Yellow", "White", "Red")
WLAN_DEFINE_TABLE(WlanTrafficTypeString, "Fixed", "Variable")
WLAN_DEFINE_TABLE(WlanTrafficDirectionString, "Reserved", "Uplink", "Downlink", "Bi dir")
WLAN_DEFINE_TABLE(WlanMessageStrings,
                  "Initialize IPC",                        // 0
                  "Deinitialize IPC",                      // 1
                  "Global Wlan Enable/Disable",            // 2
                  "Get Profile",                           // 3
                  "Profile",                               // 4
                  "Subscribe Events",                      // 5
                  "Set Regulatory Domain",                 // 6
                  "Get wlan statistics",                   // 7
                  "Set syslog level",                      // 8
                  "Start Site Survey",                     // 9
                  "Stop Site Survey",                      // 10
                  "User Interface is Active",              // 11
                  "Get station MAC Address",               // 12
                  "Get driver and firmware version",       // 13
                  "Get Transmit Power",                    // 14
                  "Show cellard data.",                    // 15
                  "Tell cellard to crash.",                // 16
                  "Show regulatory information",           // 17
                  "Set Active call status",                // 18
                  "Set VAD status",                        // 19
                  "Set Rx Unicast Status",                 // 20
                  "Set Tx Unicast Status",                 // 21
                  "Set Rx Multicast Status",               // 22
                  "Set Tx Multicast Status",               // 23
                  "Set Call Bandwidth",                    // 24
                  "Add Multicast Address Filter",          // 25
                  "Remove Multicast Address Filter",       // 26
                  "Add Tx Classifier",                     // 27
                  "Remove Tx Classifier",                  // 28
                  "Add Rx Classifier",                     // 29
                  "Remove Rx Classifier",                  // 30
                  "WLAN Active timer",                     // 31
                  "Set Wlan Power Mode",                   // 32
                  "Set PSM",                               // 33
                  "Set IPv4 Address",                      // 34
                  "Get Current Access Point Information",  // 35
                  "RoamKick",                              // 36
                  "Reconnect",                             // 37
                  "ILLEGAL COMMAND")                       // 38
WLAN_DEFINE_TABLE(WlanEventStrings, "Profile Selected", "Signal Strength Changed", "State Changed",
                  "Call Admission", "Connection Fail", "Roam/Connected to new AP",
                  "Request Change in DPM State")

// The protocol's codes and the tables that name them must agree.
static_assert(int{WlanMessageStrings_COUNT} == int{WLAN_IPC_NUM_COMMANDS});
// The macro ties a list of texts to its _COUNT, and this line ties that _COUNT to the number of
// result codes, so a code added on one side alone stops the build. The 18 texts cover codes 0 to
// 17; wlanAPI_default_profile, for instance, returns 10 for a null pointer, which selects "Profile
// number or contents are invalid". Inserting a text in the middle would shift the meaning of each
// later code. Converting both sides to int avoids comparing enumerators of unrelated enumeration
// types.
static_assert(int{WlanResultCodeString_COUNT} == int{WLAN_NUM_RESULTS});
// Seven event texts give valid indexes 0 to 6, with "Profile Selected" at 0. A new event takes
// three edits that belong together: the text, the count in WLAN_STRING_TABLES and WLAN_NUM_EVENTS.
// With the first two done and the last forgotten, the comparison is 8 against 7 and compilation
// fails.
static_assert(int{WlanEventStrings_COUNT} == int{WLAN_NUM_EVENTS});
// WLAN_NUM_SECURITY_MODES is a literal 8 beside enum wlan_security_mode, whose last value is
// WLAN_SECURITY_PEAP = 7, so indexes 0 to 7 are covered. The literal does not follow the enum by
// itself: a new mode needs the enumerator, the literal, the table count and the text changed
// together. Other record enums, such as wlan_band, have no count constant to compare with, so
// their tables must be kept in step by hand.
static_assert(int{WlanSecurityModeString_COUNT} == int{WLAN_NUM_SECURITY_MODES});
