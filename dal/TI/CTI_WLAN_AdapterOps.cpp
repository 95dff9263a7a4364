// The operations of the adapter. The plain ones run from their row of the operation
// table; those below them build their own payloads.
#include <string.h>

#include "wlan_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OperationTable.h"

// ---- plain operations ----

int CTI_WLAN_AdapterAPI::GetBSSID(uint8_t* buffer) { return Run(TI_Op::GetBSSID, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetBSSID(const uint8_t* buffer) { return Run(TI_Op::SetBSSID, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::GetCurrentAddress(uint8_t* buffer) {
    return Run(TI_Op::GetCurrentAddress, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_222C08(uint32_t value) { return Run(TI_Op::Set_222C08, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222C04(uint32_t* buffer) { return Run(TI_Op::Get_222C04, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C0C(uint32_t* buffer) { return Run(TI_Op::Get_222C0C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22280C(uint32_t value) { return Run(TI_Op::Set_22280C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222808(uint32_t* buffer) { return Run(TI_Op::Get_222808, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222814(uint32_t* buffer) { return Run(TI_Op::Get_222814, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_222408(uint32_t value) { return Run(TI_Op::Set_222408, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222404(uint32_t* buffer) { return Run(TI_Op::Get_222404, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetBSSType(uint32_t value) { return Run(TI_Op::SetBSSType, {.value = value}); }
int CTI_WLAN_AdapterAPI::GetBSSType(uint32_t* buffer) { return Run(TI_Op::GetBSSType, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22242C(uint32_t value) { return Run(TI_Op::Set_22242C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222424(uint32_t* buffer) { return Run(TI_Op::Get_222424, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223040(uint32_t value) { return Run(TI_Op::Set_223040, {.value = value}); }
int CTI_WLAN_AdapterAPI::Set_223048(uint32_t value) { return Run(TI_Op::Set_223048, {.value = value}); }
int CTI_WLAN_AdapterAPI::SetPeriodicWakeupTimeout(uint32_t value) {
    return Run(TI_Op::SetPeriodicWakeupTimeout, {.value = value});
}
int CTI_WLAN_AdapterAPI::SetListeninterval(const uint8_t* buffer) {
    return Run(TI_Op::SetListeninterval, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::GetListeninterval(uint8_t* buffer) {
    return Run(TI_Op::GetListeninterval, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::SetBeaconFiltering(uint32_t value) {
    return Run(TI_Op::SetBeaconFiltering, {.value = value});
}
int CTI_WLAN_AdapterAPI::GetBeaconFiltering(uint8_t* buffer) {
    return Run(TI_Op::GetBeaconFiltering, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::SetSleepOnNoUnicast(uint32_t value) {
    return Run(TI_Op::SetSleepOnNoUnicast, {.value = value});
}
int CTI_WLAN_AdapterAPI::GetSleepOnNoUnicast(uint8_t* buffer) {
    return Run(TI_Op::GetSleepOnNoUnicast, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_222410(uint32_t value) { return Run(TI_Op::Set_222410, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_22240C(uint32_t* buffer) { return Run(TI_Op::Get_22240C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_222418(uint32_t value) { return Run(TI_Op::Set_222418, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222414(uint32_t* buffer) { return Run(TI_Op::Get_222414, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_222420(uint32_t value) { return Run(TI_Op::Set_222420, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_22241C(uint32_t* buffer) { return Run(TI_Op::Get_22241C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222018(void* buffer) { return Run(TI_Op::Get_222018, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::GetSSID(void* buffer) { return Run(TI_Op::GetSSID, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::GetStatistics(void* buffer) { return Run(TI_Op::GetStatistics, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::GetTxStatistics(void* buffer) {
    return Run(TI_Op::GetTxStatistics, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_222810(const void* buffer, uint32_t size) {
    return Run(TI_Op::Set_222810, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::Get_222804(void* buffer, uint32_t size) {
    return Run(TI_Op::Get_222804, {.out = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::GetDriverVersion(void* buffer) {
    return Run(TI_Op::GetDriverVersion, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_22243C(uint32_t value) { return Run(TI_Op::Set_22243C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222438(uint32_t* buffer) { return Run(TI_Op::Get_222438, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_222434(uint32_t value) { return Run(TI_Op::Set_222434, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222430(uint32_t* buffer) { return Run(TI_Op::Get_222430, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223010(uint32_t value) { return Run(TI_Op::Set_223010, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_22300C(uint8_t* buffer) { return Run(TI_Op::Get_22300C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::GetTxPowerDbm(uint8_t* buffer) { return Run(TI_Op::GetTxPowerDbm, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22202C(uint32_t value) { return Run(TI_Op::Set_22202C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222028(uint32_t* buffer) { return Run(TI_Op::Get_222028, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_223014(uint32_t* buffer) { return Run(TI_Op::Get_223014, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetAntennaDiversityParams(const void* buffer) {
    return Run(TI_Op::SetAntennaDiversityParams, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::GetCCAThresholdParams(ti_cca_threshold_t* buffer) {
    return Run(TI_Op::GetCCAThresholdParams, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Get_222C30(uint8_t* buffer) { return Run(TI_Op::Get_222C30, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C34(uint8_t* buffer) { return Run(TI_Op::Get_222C34, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::EnableDisable_802_11d(uint32_t value) {
    return Run(TI_Op::EnableDisable_802_11d, {.value = value});
}
int CTI_WLAN_AdapterAPI::EnableDisable_802_11h(uint32_t value) {
    return Run(TI_Op::EnableDisable_802_11h, {.value = value});
}
int CTI_WLAN_AdapterAPI::Get_222C40(uint8_t* buffer) { return Run(TI_Op::Get_222C40, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C44(uint8_t* buffer) { return Run(TI_Op::Get_222C44, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C48(uint8_t* buffer) { return Run(TI_Op::Get_222C48, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C50(uint8_t* buffer) { return Run(TI_Op::Get_222C50, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_minMaxDfsChannels(uint32_t value) {
    return Run(TI_Op::Set_minMaxDfsChannels, {.value = value});
}
int CTI_WLAN_AdapterAPI::Get_minMaxDfsChannels(uint32_t* buffer) {
    return Run(TI_Op::Get_minMaxDfsChannels, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Start() { return Run(TI_Op::Start, {}); }
int CTI_WLAN_AdapterAPI::Stop() { return Run(TI_Op::Stop, {}); }
int CTI_WLAN_AdapterAPI::Set_22384C() { return Run(TI_Op::Set_22384C, {}); }
int CTI_WLAN_AdapterAPI::GetRSSI(int32_t* buffer) { return Run(TI_Op::GetRSSI, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Disassociate() { return Run(TI_Op::Disassociate, {}); }
int CTI_WLAN_AdapterAPI::SetAuthenticationMode(uint32_t value) {
    return Run(TI_Op::SetAuthenticationMode, {.value = value});
}
int CTI_WLAN_AdapterAPI::GetAuthenticationMode(uint32_t* buffer) {
    return Run(TI_Op::GetAuthenticationMode, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_2234BC(uint32_t value) { return Run(TI_Op::Set_2234BC, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_2234B8(uint32_t* buffer) { return Run(TI_Op::Get_2234B8, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetKeyType(uint32_t value) { return Run(TI_Op::SetKeyType, {.value = value}); }
int CTI_WLAN_AdapterAPI::AddWEPKey(const void* buffer) { return Run(TI_Op::AddWEPKey, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223408(uint32_t value) { return Run(TI_Op::Set_223408, {.value = value}); }
int CTI_WLAN_AdapterAPI::AddKey(const void* buffer) { return Run(TI_Op::AddKey, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::RemoveKey(const void* buffer) { return Run(TI_Op::RemoveKey, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223448(uint32_t value) { return Run(TI_Op::Set_223448, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_22344C(uint32_t* buffer) { return Run(TI_Op::Get_22344C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetPMKIDMap(const void* buffer) { return Run(TI_Op::SetPMKIDMap, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22385C(const uint8_t* buffer) { return Run(TI_Op::Set_22385C, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Query_223860(void* buffer) { return Run(TI_Op::Query_223860, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::GetPrimaryBSSIDInfo(void* buffer) {
    return Run(TI_Op::GetPrimaryBSSIDInfo, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_22387C(const void* buffer) { return Run(TI_Op::Set_22387C, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Query_223880(void* buffer) { return Run(TI_Op::Query_223880, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223884(uint32_t value) { return Run(TI_Op::Set_223884, {.value = value}); }
int CTI_WLAN_AdapterAPI::StartScan(const void* buffer) { return Run(TI_Op::StartScan, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::StopScan() { return Run(TI_Op::StopScan, {}); }
int CTI_WLAN_AdapterAPI::SetScanPolicy(const void* buffer, uint32_t size) {
    return Run(TI_Op::SetScanPolicy, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::Get_224010(void* buffer) { return Run(TI_Op::Get_224010, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_224014(void* buffer) { return Run(TI_Op::Get_224014, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Command_22440C() { return Run(TI_Op::Command_22440C, {}); }
int CTI_WLAN_AdapterAPI::PollApPacketsFromAC(uint32_t value) {
    return Run(TI_Op::PollApPacketsFromAC, {.value = value});
}
int CTI_WLAN_AdapterAPI::SetQosParameters(const void* buffer) {
    return Run(TI_Op::SetQosParameters, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::Query_22441C(void* buffer) { return Run(TI_Op::Query_22441C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_224420(void* buffer) { return Run(TI_Op::Get_224420, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_224424(const void* buffer) { return Run(TI_Op::Set_224424, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Query_224428(void* buffer) { return Run(TI_Op::Query_224428, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22442C(const void* buffer) { return Run(TI_Op::Set_22442C, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Query_224430(void* buffer) { return Run(TI_Op::Query_224430, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_224434(const void* buffer) { return Run(TI_Op::Set_224434, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Set_224438(const void* buffer) { return Run(TI_Op::Set_224438, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Query_22443C(void* buffer) { return Run(TI_Op::Query_22443C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Query_224440(void* buffer) { return Run(TI_Op::Query_224440, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_22444C(void* buffer) { return Run(TI_Op::Get_22444C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Query_224444(void* buffer) { return Run(TI_Op::Query_224444, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::ConfigTxClassifier(uint32_t size, const void* buffer) {
    return Run(TI_Op::ConfigTxClassifier, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::RemoveClassifierEntry(const void* buffer) {
    return Run(TI_Op::RemoveClassifierEntry, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::Get_224418(void* buffer) { return Run(TI_Op::Get_224418, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_223840(uint32_t* buffer) { return Run(TI_Op::Get_223840, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223034(uint32_t value) { return Run(TI_Op::Set_223034, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_223030(uint32_t* buffer) { return Run(TI_Op::Get_223030, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetEncryptionTypeRaw(uint32_t value) {
    return Run(TI_Op::SetEncryptionTypeRaw, {.value = value});
}
int CTI_WLAN_AdapterAPI::GetEncryptionTypeRaw(uint32_t* buffer) {
    return Run(TI_Op::GetEncryptionTypeRaw, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::Set_222048(const void* buffer) { return Run(TI_Op::Set_222048, {.in = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222044(void* buffer) { return Run(TI_Op::Get_222044, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223418(uint32_t value) { return Run(TI_Op::Set_223418, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_223414(uint32_t* buffer) { return Run(TI_Op::Get_223414, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_222824(uint32_t value) { return Run(TI_Op::Set_222824, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222820(uint32_t* buffer) { return Run(TI_Op::Get_222820, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_22281C(uint32_t value) { return Run(TI_Op::Set_22281C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_222818(uint32_t* buffer) { return Run(TI_Op::Get_222818, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_223818(uint32_t* buffer) { return Run(TI_Op::Get_223818, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Command_223814() { return Run(TI_Op::Command_223814, {}); }
int CTI_WLAN_AdapterAPI::Get_223C0C(void* buffer, uint32_t size) {
    return Run(TI_Op::Get_223C0C, {.out = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::Set_223C2C(uint32_t value) { return Run(TI_Op::Set_223C2C, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_223C30(uint32_t* buffer) { return Run(TI_Op::Get_223C30, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223C34(uint32_t value) { return Run(TI_Op::Set_223C34, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_223C38(uint32_t* buffer) { return Run(TI_Op::Get_223C38, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Set_223C04(uint32_t value) { return Run(TI_Op::Set_223C04, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_223C04(uint32_t* buffer) { return Run(TI_Op::Get_223C04, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::DisplayStats(const void* buffer, uint32_t size) {
    return Run(TI_Op::DisplayStats, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::Set_2234AC(uint32_t value) { return Run(TI_Op::Set_2234AC, {.value = value}); }
int CTI_WLAN_AdapterAPI::Get_2234A8(uint32_t* buffer) { return Run(TI_Op::Get_2234A8, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Command_222C20() { return Run(TI_Op::Command_222C20, {}); }
int CTI_WLAN_AdapterAPI::Get_222C1C(uint32_t* buffer) { return Run(TI_Op::Get_222C1C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_222C18(void* buffer) { return Run(TI_Op::Get_222C18, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Get_22380C(void* buffer) { return Run(TI_Op::Get_22380C, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetPowerMode(uint32_t value) { return Run(TI_Op::SetPowerMode, {.value = value}); }
int CTI_WLAN_AdapterAPI::GetPowerMode(uint32_t* buffer) { return Run(TI_Op::GetPowerMode, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::Command_22343C() { return Run(TI_Op::Command_22343C, {}); }
int CTI_WLAN_AdapterAPI::Command_223440() { return Run(TI_Op::Command_223440, {}); }
int CTI_WLAN_AdapterAPI::SendEAPOLPacket(const void* buffer, uint32_t size) {
    return Run(TI_Op::SendEAPOLPacket, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::Set_224804(const void* buffer, uint32_t size) {
    return Run(TI_Op::Set_224804, {.in = buffer, .size = size});
}
int CTI_WLAN_AdapterAPI::GetRoamStats(void* buffer) { return Run(TI_Op::GetRoamStats, {.out = buffer}); }
int CTI_WLAN_AdapterAPI::SetMulticastAddressFilter(const void* buffer) {
    return Run(TI_Op::SetMulticastAddressFilter, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::YRT_ReportRogueAPs(const void* buffer) {
    return Run(TI_Op::YRT_ReportRogueAPs, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::YRT_RogueAPDetected(const void* buffer) {
    return Run(TI_Op::YRT_RogueAPDetected, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::YRT_NotifyAuthSuccess(const void* buffer) {
    return Run(TI_Op::YRT_NotifyAuthSuccess, {.in = buffer});
}
int CTI_WLAN_AdapterAPI::YRT_HVDPResult(uint32_t value) {
    return Run(TI_Op::YRT_HVDPResult, {.value = value});
}
int CTI_WLAN_AdapterAPI::YRT_SetConfiguration(uint32_t value) {
    return Run(TI_Op::YRT_SetConfiguration, {.value = value});
}
int CTI_WLAN_AdapterAPI::YRT_GetConfiguration(uint32_t* buffer) {
    return Run(TI_Op::YRT_GetConfiguration, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::YRT_SetNetworkEAP(uint32_t value) {
    return Run(TI_Op::YRT_SetNetworkEAP, {.value = value});
}
int CTI_WLAN_AdapterAPI::YRT_GetNetworkEAP(uint32_t* buffer) {
    return Run(TI_Op::YRT_GetNetworkEAP, {.out = buffer});
}
int CTI_WLAN_AdapterAPI::SetMeasurementEnableDisable(uint32_t value) {
    return Run(TI_Op::SetMeasurementEnableDisable, {.value = value});
}
int CTI_WLAN_AdapterAPI::Set_224A08(uint32_t value) { return Run(TI_Op::Set_224A08, {.value = value}); }
int CTI_WLAN_AdapterAPI::SetTSRSEnable(uint32_t value) { return Run(TI_Op::SetTSRSEnable, {.value = value}); }

// ---- operations with payloads of their own ----

namespace {

constexpr uint32_t kApiVersion = 0x00400002;
constexpr uint32_t kSsidMax = 32;
constexpr uint32_t kParameterRecordWord = 4;  // first word of the 0x223820/0x223824 records

// The SSID record of the driver.
struct ssid_record_t {
    uint32_t length;  // 0 to 32
    uint8_t ssid[kSsidMax];
};
static_assert(sizeof(ssid_record_t) == 36);

struct parameter_record_t {
    uint32_t word0;  // always 4
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(parameter_record_t) == 12);

// Encryption types of the connection manager and the driver's values for them.
struct EncryptionMapping {
    uint32_t type;
    uint32_t driver;
};
constexpr EncryptionMapping kEncryption[] = {{0, 1}, {1, 0}, {2, 4}, {3, 6}};
constexpr uint32_t kEncryptionDefault = 1;

// Folding of the 0x223864 answer's low byte; a byte above 10 leaves the word alone.
constexpr uint8_t kFold223864[] = {0, 1, 2, 3, 4, 4, 5, 4, 0, 4, 4};

}  // namespace

int CTI_WLAN_AdapterAPI::GetApiVersion(uint32_t* version) {
    if (version == nullptr) return -1;
    *version = kApiVersion;
    return 0;
}

int CTI_WLAN_AdapterAPI::GetBSSIDList(ti_bssid_list_t** list) {
    if (list == nullptr) return -1;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t answered = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetBSSIDList);
    int rc = RetrieveList(row.code, &buffer, &size, row.size, &answered, true);
    *list = reinterpret_cast<ti_bssid_list_t*>(buffer);
    return rc;
}

int CTI_WLAN_AdapterAPI::GetFullBSSIDList(ti_bssid_list_t** list) {
    if (list == nullptr) return -1;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t answered = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetFullBSSIDList);
    int rc = RetrieveList(row.code, &buffer, &size, row.size, &answered, true);
    *list = reinterpret_cast<ti_bssid_list_t*>(buffer);
    return rc;
}

int CTI_WLAN_AdapterAPI::GetAssociationInfo(uint8_t** info) {
    // The fixed part of the association information the supplicant reads.
    constexpr uint32_t kMinimum = 44;
    if (info == nullptr) return -1;
    uint32_t size = 0;
    uint32_t answered = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetAssociationInfo);
    int rc = RetrieveList(row.code, info, &size, row.size, &answered);
    if (rc == 0 && answered < kMinimum) {
        std::free(*info);
        *info = nullptr;
        return -1;
    }
    return rc;
}

int CTI_WLAN_AdapterAPI::SetSSID(const char* ssid) {
    if (ssid == nullptr || !store_) return -1;
    ssid_record_t rec{};
    rec.length = static_cast<uint32_t>(strnlen(ssid, kSsidMax));
    std::memcpy(rec.ssid, ssid, rec.length);
    return SendSet(TI_Op::SetSSID, &rec, sizeof(rec));
}

int CTI_WLAN_AdapterAPI::Get_223864(uint32_t* buffer) {
    if (buffer == nullptr) return -1;
    *buffer = 0;
    int rc =
        SendRequest(TI_OperationRow(TI_Op::Get_223864).code, nullptr, 0, buffer, sizeof(*buffer), nullptr);
    const uint32_t low = *buffer & 0xFF;
    if (low < sizeof(kFold223864)) *buffer = kFold223864[low];
    return rc;
}

int CTI_WLAN_AdapterAPI::Query_222024(uint32_t* buffer, uint32_t count) {
    const TI_Operation& row = TI_OperationRow(TI_Op::Query_222024);
    if (count > (kIpcMaxSetGet - sizeof(uint32_t)) / sizeof(uint32_t)) return row.refused;
    const uint32_t bytes = count * static_cast<uint32_t>(sizeof(uint32_t));
    if (!IsValidBuffer(buffer, bytes)) return row.refused;
    wlan::WipedBuffer work;
    if (!work.allocate(bytes + sizeof(uint32_t))) return -6;
    std::memcpy(work.data(), &count, sizeof(count));
    uint32_t answered = 0;
    int rc = SendRequest(row.code, work.data(), work.size(), work.data(), work.size(), &answered);
    if (rc != 0) return rc;
    if (answered == 0) return -1;
    std::memcpy(buffer, work.data() + sizeof(uint32_t), bytes);
    return 0;
}

int CTI_WLAN_AdapterAPI::SetCCAThresholdParams(ti_cca_threshold_t threshold) {
    return SendSet(TI_Op::SetCCAThresholdParams, &threshold, sizeof(threshold));
}

int CTI_WLAN_AdapterAPI::Set_countryIeFor2_4_Ghz(ti_country_ie_t element) {
    return SendSet(TI_Op::Set_countryIeFor2_4_Ghz, &element, sizeof(element));
}

int CTI_WLAN_AdapterAPI::Set_countryIeFor5_Ghz(ti_country_ie_t element) {
    return SendSet(TI_Op::Set_countryIeFor5_Ghz, &element, sizeof(element));
}

int CTI_WLAN_AdapterAPI::SetEAPType(int32_t value) {
    if (value == 0) return -1;
    const uint32_t word = static_cast<uint32_t>(value);  // -1 (no EAP method) goes as 0xFFFFFFFF
    return SendSet(TI_Op::SetEAPType, &word, sizeof(word));
}

int CTI_WLAN_AdapterAPI::SetEncryptionType(uint32_t value) {
    uint32_t word = kEncryptionDefault;
    for (const EncryptionMapping& m : kEncryption)
        if (m.type == value) word = m.driver;
    return SendSet(TI_Op::SetEncryptionType, &word, sizeof(word));
}

int CTI_WLAN_AdapterAPI::GetEncryptionType(uint32_t* buffer) {
    const TI_Operation& row = TI_OperationRow(TI_Op::GetEncryptionType);
    if (!IsValidBuffer(buffer, sizeof(*buffer))) return row.refused;
    uint32_t driver = 0;
    int rc = SendRequest(row.code, nullptr, 0, &driver, sizeof(driver), nullptr);
    if (rc != 0) return rc;
    for (const EncryptionMapping& m : kEncryption) {
        if (m.driver == driver) {
            *buffer = m.type;
            return 0;
        }
    }
    return -1;
}

// A text goes with its NUL; a null text sends the code alone.
int CTI_WLAN_AdapterAPI::SendText(uint32_t code, const char* text) {
    if (text == nullptr) return SendRequest(code, nullptr, 0, nullptr, 0, nullptr);
    return SendRequest(code, text, static_cast<uint32_t>(std::strlen(text) + 1), nullptr, 0, nullptr);
}

int CTI_WLAN_AdapterAPI::SetCredentials(const char* user_name, const char* password) {
    constexpr uint32_t kUserNameCode = 0x223468;
    constexpr uint32_t kPasswordCode = 0x22346C;
    // Two independent steps; an empty text sends nothing. The result is the last
    // request's, unless the first one failed: a lost user name is not a success.
    int rc = -1;
    bool first_failed = false;
    if (user_name == nullptr || *user_name != '\0') {
        rc = SendText(kUserNameCode, user_name);
        first_failed = rc != 0;
    }
    if (password == nullptr || *password != '\0') {
        const int last = SendText(kPasswordCode, password);
        if (!first_failed) rc = last;
    }
    return rc;
}

int CTI_WLAN_AdapterAPI::SetPSK(const char* pass_phrase) {
    if (pass_phrase != nullptr && *pass_phrase == '\0') return -1;
    return SendText(TI_OperationRow(TI_Op::SetPSK).code, pass_phrase);
}

int CTI_WLAN_AdapterAPI::Set_223470(const void* buffer, uint32_t value) {
    constexpr uint32_t kDataBytes = 20;
    const TI_Operation& row = TI_OperationRow(TI_Op::Set_223470);
    if (!IsValidBuffer(buffer, kDataBytes)) return row.refused;
    wlan::WipedBuffer msg;
    if (!msg.allocate(row.size)) return -6;
    std::memcpy(msg.data(), &value, sizeof(value));
    std::memcpy(msg.data() + sizeof(value), buffer, kDataBytes);
    return SendSet(TI_Op::Set_223470, msg.data(), msg.size());
}

int CTI_WLAN_AdapterAPI::SetCertificateParameters(const char* cert_file, uint32_t flag,
                                                  const char* key_file) {
    constexpr uint32_t kKeyFileCode = 0x2234C0;
    int first = 0;
    if (cert_file != nullptr) {
        // u32 flag, then the certificate file name with its NUL.
        const size_t n = std::strlen(cert_file) + 1;
        wlan::WipedBuffer rec;
        if (n > kIpcMaxSetGet || !rec.allocate(sizeof(flag) + n)) return -6;
        std::memcpy(rec.data(), &flag, sizeof(flag));
        std::memcpy(rec.data() + sizeof(flag), cert_file, n);
        first = SendSet(TI_Op::SetCertificateParameters, rec.data(), rec.size());
    }
    // The private-key file name is always sent; an empty name as its NUL alone. A failed
    // certificate request stays the result even when the key-file name went through.
    const int last = SendText(kKeyFileCode, key_file);
    return first != 0 ? first : last;
}

int CTI_WLAN_AdapterAPI::RegisterEvent(ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    return request_.RegisterEvent(params);
}

int CTI_WLAN_AdapterAPI::UnRegisterEvent(ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    return request_.UnRegisterEvent(params);
}

int CTI_WLAN_AdapterAPI::SetMode4x(uint32_t value) { return store_->Query("Mode4x", value); }

int CTI_WLAN_AdapterAPI::Query_223820(uint32_t value, uint32_t* result) {
    if (result == nullptr) return -1;
    parameter_record_t rec{kParameterRecordWord, value, 0};
    const uint32_t code = TI_OperationRow(TI_Op::Query_223820).code;
    int rc = SendRequest(code, &rec, sizeof(rec), &rec, sizeof(rec), nullptr);
    *result = rc == 0 ? rec.second : 0;
    return rc;
}

int CTI_WLAN_AdapterAPI::Set_223824(uint32_t first, uint32_t second) {
    parameter_record_t rec{kParameterRecordWord, first, second};
    return SendSet(TI_Op::Set_223824, &rec, sizeof(rec));
}

int CTI_WLAN_AdapterAPI::ResetRequestSocket() {
    // The new socket becomes the process's request socket and is closed at once; this
    // adapter's requests answer -2 from now on.
    const bool opened = ipc_Transport().OpenRequestSocket();
    request_.Close();
    return opened ? 0 : -1;
}

int CTI_WLAN_AdapterAPI::YRT_HVDPRequest(const void* buffer) {
    constexpr uint32_t kHeader = 8;  // u32 first word, u32 length of the data
    if (buffer == nullptr) return -1;
    uint32_t length = 0;
    std::memcpy(&length, static_cast<const uint8_t*>(buffer) + sizeof(uint32_t), sizeof(length));
    if (length > UINT32_MAX - kHeader) return -1;
    return SendSet(TI_Op::YRT_HVDPRequest, buffer, kHeader + length);
}
