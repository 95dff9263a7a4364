#include "TI_AdapterApi.h"

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OAL.h"

namespace {

using Api = TI_WLAN_AdapterAPI;

Api* adapter(TI_HANDLE h) { return static_cast<CTI_WLAN_AdapterAPI*>(h); }

// Every flat function: refuse an invalid handle, else call the operation unchanged.
template <auto Operation, typename... Args>
int call(TI_HANDLE h, Args... args) {
    if (!TI_IsValidHandle(h)) return -1;
    return (adapter(h)->*Operation)(args...);
}

}  // namespace

TI_HANDLE TI_AdapterInit(const char* interface_name) {
    return CTI_WLAN_AdapterAPI::GetAdapter(interface_name, false);
}

int TI_AdapterDeinit(TI_HANDLE hAdapter) {
    if (!TI_IsValidHandle(hAdapter)) return -1;
    static_cast<CTI_WLAN_AdapterAPI*>(hAdapter)->ReleaseAdapter(false);
    return 0;
}

bool TI_IsValidHandle(TI_HANDLE hAdapter) {
    TI_OAL* oal = TI_OAL::GetInstance();
    bool valid =
        oal != nullptr && hAdapter != nullptr && oal->CheckMemory(hAdapter, sizeof(CTI_WLAN_AdapterAPI)) == 0;
    TI_OAL::ReleaseInstance();
    return valid;
}

int TI_GetApiVersion(TI_HANDLE h, uint32_t* version) { return call<&Api::GetApiVersion>(h, version); }
int TI_GetBSSID(TI_HANDLE h, uint8_t* buffer) { return call<&Api::GetBSSID>(h, buffer); }
int TI_SetBSSID(TI_HANDLE h, const uint8_t* buffer) { return call<&Api::SetBSSID>(h, buffer); }
int TI_GetBSSIDList(TI_HANDLE h, ti_bssid_list_t** list) { return call<&Api::GetBSSIDList>(h, list); }
int TI_GetFullBSSIDList(TI_HANDLE h, ti_bssid_list_t** list) { return call<&Api::GetFullBSSIDList>(h, list); }
int TI_GetCurrentAddress(TI_HANDLE h, uint8_t* buffer) { return call<&Api::GetCurrentAddress>(h, buffer); }
int TI_Set_222C08(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222C08>(h, value); }
int TI_Get_222C04(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222C04>(h, buffer); }
int TI_Get_222C0C(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222C0C>(h, buffer); }
int TI_Set_22280C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_22280C>(h, value); }
int TI_Get_222808(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222808>(h, buffer); }
int TI_Get_222814(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222814>(h, buffer); }
int TI_Set_222408(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222408>(h, value); }
int TI_Get_222404(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222404>(h, buffer); }
int TI_SetBSSType(TI_HANDLE h, uint32_t value) { return call<&Api::SetBSSType>(h, value); }
int TI_GetBSSType(TI_HANDLE h, uint32_t* buffer) { return call<&Api::GetBSSType>(h, buffer); }
int TI_Set_22242C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_22242C>(h, value); }
int TI_Get_222424(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222424>(h, buffer); }
int TI_Set_223040(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223040>(h, value); }
int TI_Set_223048(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223048>(h, value); }
int TI_SetPeriodicWakeupTimeout(TI_HANDLE h, uint32_t value) {
    return call<&Api::SetPeriodicWakeupTimeout>(h, value);
}
int TI_SetListeninterval(TI_HANDLE h, const uint8_t* buffer) {
    return call<&Api::SetListeninterval>(h, buffer);
}
int TI_GetListeninterval(TI_HANDLE h, uint8_t* buffer) { return call<&Api::GetListeninterval>(h, buffer); }
int TI_SetBeaconFiltering(TI_HANDLE h, uint32_t value) { return call<&Api::SetBeaconFiltering>(h, value); }
int TI_GetBeaconFiltering(TI_HANDLE h, uint8_t* buffer) { return call<&Api::GetBeaconFiltering>(h, buffer); }
int TI_SetSleepOnNoUnicast(TI_HANDLE h, uint32_t value) { return call<&Api::SetSleepOnNoUnicast>(h, value); }
int TI_GetSleepOnNoUnicast(TI_HANDLE h, uint8_t* buffer) {
    return call<&Api::GetSleepOnNoUnicast>(h, buffer);
}
int TI_Set_222410(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222410>(h, value); }
int TI_Get_22240C(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_22240C>(h, buffer); }
int TI_Set_222418(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222418>(h, value); }
int TI_Get_222414(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222414>(h, buffer); }
int TI_Set_222420(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222420>(h, value); }
int TI_Get_22241C(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_22241C>(h, buffer); }
int TI_SetSSID(TI_HANDLE h, const char* ssid) { return call<&Api::SetSSID>(h, ssid); }
int TI_Get_222018(TI_HANDLE h, void* buffer) { return call<&Api::Get_222018>(h, buffer); }
int TI_GetSSID(TI_HANDLE h, void* buffer) { return call<&Api::GetSSID>(h, buffer); }
int TI_GetStatistics(TI_HANDLE h, void* buffer) { return call<&Api::GetStatistics>(h, buffer); }
int TI_GetTxStatistics(TI_HANDLE h, void* buffer) { return call<&Api::GetTxStatistics>(h, buffer); }
int TI_Set_222810(TI_HANDLE h, const void* buffer, uint32_t size) {
    return call<&Api::Set_222810>(h, buffer, size);
}
int TI_Get_222804(TI_HANDLE h, void* buffer, uint32_t size) {
    return call<&Api::Get_222804>(h, buffer, size);
}
int TI_GetDriverVersion(TI_HANDLE h, void* buffer) { return call<&Api::GetDriverVersion>(h, buffer); }
int TI_Set_22243C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_22243C>(h, value); }
int TI_Get_222438(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222438>(h, buffer); }
int TI_Get_223864(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223864>(h, buffer); }
int TI_Set_222434(TI_HANDLE h, uint32_t value) { return call<&Api::Set_222434>(h, value); }
int TI_Get_222430(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222430>(h, buffer); }
int TI_Set_223010(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223010>(h, value); }
int TI_Get_22300C(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_22300C>(h, buffer); }
int TI_GetTxPowerDbm(TI_HANDLE h, uint8_t* buffer) { return call<&Api::GetTxPowerDbm>(h, buffer); }
int TI_Query_222024(TI_HANDLE h, uint32_t* buffer, uint32_t count) {
    return call<&Api::Query_222024>(h, buffer, count);
}
int TI_Set_22202C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_22202C>(h, value); }
int TI_Get_222028(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222028>(h, buffer); }
int TI_Get_223014(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223014>(h, buffer); }
int TI_SetAntennaDiversityParams(TI_HANDLE h, const void* buffer) {
    return call<&Api::SetAntennaDiversityParams>(h, buffer);
}
int TI_SetCCAThresholdParams(TI_HANDLE h, ti_cca_threshold_t threshold) {
    return call<&Api::SetCCAThresholdParams>(h, threshold);
}
int TI_GetCCAThresholdParams(TI_HANDLE h, ti_cca_threshold_t* buffer) {
    return call<&Api::GetCCAThresholdParams>(h, buffer);
}
int TI_Get_222C30(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C30>(h, buffer); }
int TI_Get_222C34(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C34>(h, buffer); }
int TI_EnableDisable_802_11d(TI_HANDLE h, uint32_t value) {
    return call<&Api::EnableDisable_802_11d>(h, value);
}
int TI_EnableDisable_802_11h(TI_HANDLE h, uint32_t value) {
    return call<&Api::EnableDisable_802_11h>(h, value);
}
int TI_Get_222C40(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C40>(h, buffer); }
int TI_Get_222C44(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C44>(h, buffer); }
int TI_Set_countryIeFor2_4_Ghz(TI_HANDLE h, ti_country_ie_t element) {
    return call<&Api::Set_countryIeFor2_4_Ghz>(h, element);
}
int TI_Get_222C48(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C48>(h, buffer); }
int TI_Set_countryIeFor5_Ghz(TI_HANDLE h, ti_country_ie_t element) {
    return call<&Api::Set_countryIeFor5_Ghz>(h, element);
}
int TI_Get_222C50(TI_HANDLE h, uint8_t* buffer) { return call<&Api::Get_222C50>(h, buffer); }
int TI_Set_minMaxDfsChannels(TI_HANDLE h, uint32_t value) {
    return call<&Api::Set_minMaxDfsChannels>(h, value);
}
int TI_Get_minMaxDfsChannels(TI_HANDLE h, uint32_t* buffer) {
    return call<&Api::Get_minMaxDfsChannels>(h, buffer);
}
int TI_Start(TI_HANDLE h) { return call<&Api::Start>(h); }
int TI_Stop(TI_HANDLE h) { return call<&Api::Stop>(h); }
int TI_StartSM(TI_HANDLE h) { return call<&Api::StartSM>(h); }
int TI_StopSM(TI_HANDLE h) { return call<&Api::StopSM>(h); }
int TI_GetRSSI(TI_HANDLE h, int32_t* buffer) { return call<&Api::GetRSSI>(h, buffer); }
int TI_Disassociate(TI_HANDLE h) { return call<&Api::Disassociate>(h); }
int TI_SetAuthenticationMode(TI_HANDLE h, uint32_t value) {
    return call<&Api::SetAuthenticationMode>(h, value);
}
int TI_GetAuthenticationMode(TI_HANDLE h, uint32_t* buffer) {
    return call<&Api::GetAuthenticationMode>(h, buffer);
}
int TI_SetEAPType(TI_HANDLE h, int32_t value) { return call<&Api::SetEAPType>(h, value); }
int TI_Set_2234BC(TI_HANDLE h, uint32_t value) { return call<&Api::Set_2234BC>(h, value); }
int TI_Get_2234B8(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_2234B8>(h, buffer); }
int TI_SetEncryptionType(TI_HANDLE h, uint32_t value) { return call<&Api::SetEncryptionType>(h, value); }
int TI_GetEncryptionType(TI_HANDLE h, uint32_t* buffer) { return call<&Api::GetEncryptionType>(h, buffer); }
int TI_SetCredentials(TI_HANDLE h, const char* user_name, const char* password) {
    return call<&Api::SetCredentials>(h, user_name, password);
}
int TI_SetPSK(TI_HANDLE h, const char* pass_phrase) { return call<&Api::SetPSK>(h, pass_phrase); }
int TI_SetKeyType(TI_HANDLE h, uint32_t value) { return call<&Api::SetKeyType>(h, value); }
int TI_SetCertificateParameters(TI_HANDLE h, const char* cert_file, uint32_t flag, const char* key_file) {
    return call<&Api::SetCertificateParameters>(h, cert_file, flag, key_file);
}
int TI_AddWEPKey(TI_HANDLE h, const void* buffer) { return call<&Api::AddWEPKey>(h, buffer); }
int TI_Set_223408(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223408>(h, value); }
int TI_RemoveKey(TI_HANDLE h, const void* buffer) { return call<&Api::RemoveKey>(h, buffer); }
int TI_Set_223448(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223448>(h, value); }
int TI_Get_22344C(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_22344C>(h, buffer); }
int TI_RegisterEvent(TI_HANDLE h, ipc_event_params_t* params) { return call<&Api::RegisterEvent>(h, params); }
int TI_UnRegisterEvent(TI_HANDLE h, ipc_event_params_t* params) {
    return call<&Api::UnRegisterEvent>(h, params);
}
int TI_Set_22385C(TI_HANDLE h, const uint8_t* buffer) { return call<&Api::Set_22385C>(h, buffer); }
int TI_Query_223860(TI_HANDLE h, void* buffer) { return call<&Api::Query_223860>(h, buffer); }
int TI_GetPrimaryBSSIDInfo(TI_HANDLE h, void* buffer) { return call<&Api::GetPrimaryBSSIDInfo>(h, buffer); }
int TI_Set_22387C(TI_HANDLE h, const void* buffer) { return call<&Api::Set_22387C>(h, buffer); }
int TI_Query_223880(TI_HANDLE h, void* buffer) { return call<&Api::Query_223880>(h, buffer); }
int TI_Set_223884(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223884>(h, value); }
int TI_StartScan(TI_HANDLE h, const void* buffer) { return call<&Api::StartScan>(h, buffer); }
int TI_StopScan(TI_HANDLE h) { return call<&Api::StopScan>(h); }
int TI_SetScanPolicy(TI_HANDLE h, const void* buffer, uint32_t size) {
    return call<&Api::SetScanPolicy>(h, buffer, size);
}
int TI_Get_224010(TI_HANDLE h, void* buffer) { return call<&Api::Get_224010>(h, buffer); }
int TI_Get_224014(TI_HANDLE h, void* buffer) { return call<&Api::Get_224014>(h, buffer); }
int TI_Command_22440C(TI_HANDLE h) { return call<&Api::Command_22440C>(h); }
int TI_PollApPacketsFromAC(TI_HANDLE h, uint32_t value) { return call<&Api::PollApPacketsFromAC>(h, value); }
int TI_SetQosParameters(TI_HANDLE h, const void* buffer) { return call<&Api::SetQosParameters>(h, buffer); }
int TI_Query_22441C(TI_HANDLE h, void* buffer) { return call<&Api::Query_22441C>(h, buffer); }
int TI_Get_224420(TI_HANDLE h, void* buffer) { return call<&Api::Get_224420>(h, buffer); }
int TI_Set_224424(TI_HANDLE h, const void* buffer) { return call<&Api::Set_224424>(h, buffer); }
int TI_Query_224428(TI_HANDLE h, void* buffer) { return call<&Api::Query_224428>(h, buffer); }
int TI_Set_22442C(TI_HANDLE h, const void* buffer) { return call<&Api::Set_22442C>(h, buffer); }
int TI_Query_224430(TI_HANDLE h, void* buffer) { return call<&Api::Query_224430>(h, buffer); }
int TI_Set_224434(TI_HANDLE h, const void* buffer) { return call<&Api::Set_224434>(h, buffer); }
int TI_Set_224438(TI_HANDLE h, const void* buffer) { return call<&Api::Set_224438>(h, buffer); }
int TI_Query_22443C(TI_HANDLE h, void* buffer) { return call<&Api::Query_22443C>(h, buffer); }
int TI_Query_224440(TI_HANDLE h, void* buffer) { return call<&Api::Query_224440>(h, buffer); }
int TI_Get_22444C(TI_HANDLE h, void* buffer) { return call<&Api::Get_22444C>(h, buffer); }
int TI_ConfigTxClassifier(TI_HANDLE h, uint32_t size, const void* buffer) {
    return call<&Api::ConfigTxClassifier>(h, size, buffer);
}
int TI_RemoveClassifierEntry(TI_HANDLE h, const void* buffer) {
    return call<&Api::RemoveClassifierEntry>(h, buffer);
}
int TI_Get_224418(TI_HANDLE h, void* buffer) { return call<&Api::Get_224418>(h, buffer); }
int TI_SetMode4x(TI_HANDLE h, uint32_t value) { return call<&Api::SetMode4x>(h, value); }
int TI_Get_223840(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223840>(h, buffer); }
int TI_Set_223034(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223034>(h, value); }
int TI_Get_223030(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223030>(h, buffer); }
int TI_SetEncryptionTypeRaw(TI_HANDLE h, uint32_t value) {
    return call<&Api::SetEncryptionTypeRaw>(h, value);
}
int TI_GetEncryptionTypeRaw(TI_HANDLE h, uint32_t* buffer) {
    return call<&Api::GetEncryptionTypeRaw>(h, buffer);
}
int TI_Set_222048(TI_HANDLE h, const void* buffer) { return call<&Api::Set_222048>(h, buffer); }
int TI_Get_222044(TI_HANDLE h, void* buffer) { return call<&Api::Get_222044>(h, buffer); }
int TI_Set_223418(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223418>(h, value); }
int TI_Get_223414(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223414>(h, buffer); }
int TI_Set_22281C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_22281C>(h, value); }
int TI_Get_222818(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222818>(h, buffer); }
int TI_Get_223818(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223818>(h, buffer); }
int TI_Query_223820(TI_HANDLE h, uint32_t value, uint32_t* result) {
    return call<&Api::Query_223820>(h, value, result);
}
int TI_Set_223824(TI_HANDLE h, uint32_t first, uint32_t second) {
    return call<&Api::Set_223824>(h, first, second);
}
int TI_Command_223814(TI_HANDLE h) { return call<&Api::Command_223814>(h); }
int TI_ResetRequestSocket(TI_HANDLE h) { return call<&Api::ResetRequestSocket>(h); }
int TI_Get_223C0C(TI_HANDLE h, void* buffer, uint32_t size) {
    return call<&Api::Get_223C0C>(h, buffer, size);
}
int TI_Set_223C2C(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223C2C>(h, value); }
int TI_Get_223C30(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223C30>(h, buffer); }
int TI_Set_223C34(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223C34>(h, value); }
int TI_Get_223C38(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223C38>(h, buffer); }
int TI_Set_223C04(TI_HANDLE h, uint32_t value) { return call<&Api::Set_223C04>(h, value); }
int TI_Get_223C04(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_223C04>(h, buffer); }
int TI_DisplayStats(TI_HANDLE h, const void* buffer, uint32_t size) {
    return call<&Api::DisplayStats>(h, buffer, size);
}
int TI_Set_2234AC(TI_HANDLE h, uint32_t value) { return call<&Api::Set_2234AC>(h, value); }
int TI_Command_222C20(TI_HANDLE h) { return call<&Api::Command_222C20>(h); }
int TI_Get_222C1C(TI_HANDLE h, uint32_t* buffer) { return call<&Api::Get_222C1C>(h, buffer); }
int TI_Get_222C18(TI_HANDLE h, void* buffer) { return call<&Api::Get_222C18>(h, buffer); }
int TI_Get_22380C(TI_HANDLE h, void* buffer) { return call<&Api::Get_22380C>(h, buffer); }
int TI_SetPowerMode(TI_HANDLE h, uint32_t value) { return call<&Api::SetPowerMode>(h, value); }
int TI_GetPowerMode(TI_HANDLE h, uint32_t* buffer) { return call<&Api::GetPowerMode>(h, buffer); }
int TI_Set_224804(TI_HANDLE h, const void* buffer, uint32_t size) {
    return call<&Api::Set_224804>(h, buffer, size);
}
int TI_GetRoamStats(TI_HANDLE h, void* buffer) { return call<&Api::GetRoamStats>(h, buffer); }
int TI_SetMulticastAddressFilter(TI_HANDLE h, const void* buffer) {
    return call<&Api::SetMulticastAddressFilter>(h, buffer);
}
int TI_YRT_SetConfiguration(TI_HANDLE h, uint32_t value) {
    return call<&Api::YRT_SetConfiguration>(h, value);
}
int TI_YRT_GetConfiguration(TI_HANDLE h, uint32_t* buffer) {
    return call<&Api::YRT_GetConfiguration>(h, buffer);
}
int TI_YRT_SetNetworkEAP(TI_HANDLE h, uint32_t value) { return call<&Api::YRT_SetNetworkEAP>(h, value); }
int TI_YRT_GetNetworkEAP(TI_HANDLE h, uint32_t* buffer) { return call<&Api::YRT_GetNetworkEAP>(h, buffer); }
int TI_SetMeasurementEnableDisable(TI_HANDLE h, uint32_t value) {
    return call<&Api::SetMeasurementEnableDisable>(h, value);
}
int TI_Set_224A08(TI_HANDLE h, uint32_t value) { return call<&Api::Set_224A08>(h, value); }
int TI_SetTSRSEnable(TI_HANDLE h, uint32_t value) { return call<&Api::SetTSRSEnable>(h, value); }
