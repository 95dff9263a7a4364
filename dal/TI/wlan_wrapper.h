// The connection manager reaches the adapter only through these wrappers: WRAP_<Name>
// takes the arguments of TI_<Name> (the adapter handle first), calls it and, when the
// result is not 0, logs it at level 3 whatever the module mask, then hands the result
// back unchanged. None retries. Only the result is ever logged, never an argument: some
// carry pass phrases and passwords.
#pragma once

#include <stdint.h>

#include "TI_AdapterApi.h"
#include "wlan_log.h"

// Every adapter call the connection manager makes: X(Name, (parameters after the
// handle), (the same names, as arguments)).
#define WLAN_WRAPPERS(X)                                                                      \
    X(SetSSID, (const char* ssid), (ssid))                                                    \
    X(StartSM, (), ())                                                                        \
    X(Start, (), ())                                                                          \
    X(EnableDisable_802_11d, (uint32_t enable), (enable))                                     \
    X(EnableDisable_802_11h, (uint32_t enable), (enable))                                     \
    X(Set_countryIeFor2_4_Ghz, (ti_country_ie_t element), (element))                          \
    X(Set_countryIeFor5_Ghz, (ti_country_ie_t element), (element))                            \
    X(SetScanPolicy, (const void* policy, uint32_t size), (policy, size))                     \
    X(SetBSSID, (const uint8_t* bssid), (bssid))                                              \
    X(GetFullBSSIDList, (ti_bssid_list_t * *list), (list))                                    \
    X(RegisterEvent, (ipc_event_params_t * params), (params))                                 \
    X(UnRegisterEvent, (ipc_event_params_t * params), (params))                               \
    X(StartScan, (const void* request), (request))                                            \
    X(StopScan, (), ())                                                                       \
    X(SetMeasurementEnableDisable, (uint32_t enable), (enable))                               \
    X(SetPeriodicWakeupTimeout, (uint32_t timeout), (timeout))                                \
    X(Disassociate, (), ())                                                                   \
    X(RemoveClassifierEntry, (const void* classifier), (classifier))                          \
    X(ConfigTxClassifier, (uint32_t size, const void* classifier), (size, classifier))        \
    X(SetPowerMode, (uint32_t mode), (mode))                                                  \
    X(SetQosParameters, (const void* params), (params))                                       \
    X(SetAntennaDiversityParams, (const void* params), (params))                              \
    X(GetTxStatistics, (void* statistics), (statistics))                                      \
    X(GetStatistics, (void* statistics), (statistics))                                        \
    X(GetRoamStats, (void* statistics), (statistics))                                         \
    X(SetListeninterval, (const uint8_t* interval), (interval))                               \
    X(SetMulticastAddressFilter, (const void* filter), (filter))                              \
    X(SetBeaconFiltering, (uint32_t value), (value))                                          \
    X(SetCCAThresholdParams, (ti_cca_threshold_t threshold), (threshold))                     \
    X(SetSleepOnNoUnicast, (uint32_t enable), (enable))                                       \
    X(GetPrimaryBSSIDInfo, (void* entry), (entry))                                            \
    X(Set_minMaxDfsChannels, (uint32_t range), (range))                                       \
    X(GetCurrentAddress, (uint8_t * mac), (mac))                                              \
    X(GetTxPowerDbm, (uint8_t * power), (power))                                              \
    X(GetDriverVersion, (void* version), (version))                                           \
    X(PollApPacketsFromAC, (uint32_t ac), (ac))                                               \
    X(SetCertificateParameters, (const char* cert_file, uint32_t flag, const char* key_file), \
      (cert_file, flag, key_file))                                                            \
    X(SetCredentials, (const char* user_name, const char* password), (user_name, password))   \
    X(SetBSSType, (uint32_t type), (type))                                                    \
    X(SetAuthenticationMode, (uint32_t mode), (mode))                                         \
    X(SetEAPType, (int32_t type), (type))                                                     \
    X(SetEncryptionType, (uint32_t type), (type))                                             \
    X(SetKeyType, (uint32_t type), (type))                                                    \
    X(AddWEPKey, (const void* key), (key))                                                    \
    X(YRT_SetConfiguration, (uint32_t value), (value))                                        \
    X(YRT_SetNetworkEAP, (uint32_t enable), (enable))                                         \
    X(SetPSK, (const char* pass_phrase), (pass_phrase))                                       \
    X(GetAuthenticationMode, (uint32_t * mode), (mode))                                       \
    X(DisplayStats, (const void* record, uint32_t size), (record, size))                      \
    X(SetTSRSEnable, (uint32_t enable), (enable))                                             \
    X(GetSupplicantChannelState, (TI_SupplicantChannelState * state), (state))

// ", a, b" for "(a, b)", nothing for "()": splices a parameter list after the handle.
#define WLAN_WRAP_AFTER_HANDLE(...) __VA_OPT__(, ) __VA_ARGS__

// Turns one row of WLAN_WRAPPERS into one function. The row's params and args arrive with their
// parentheses, so placing them after WLAN_WRAP_AFTER_HANDLE invokes that macro: (ssid) becomes ",
// ssid" and () becomes nothing, leaving no stray comma after hAdapter. The message text joins
// "TI_" and the row's name at compile time. A row's args must repeat its parameter names in order,
// and no parameter may be called hAdapter or result, as both names are taken in the generated
// function. It is inline so that several units can include the header without duplicate
// definitions.
#define WLAN_WRAP_DEFINE(Name, params, args)                                               \
    inline int WRAP_##Name(TI_HANDLE hAdapter WLAN_WRAP_AFTER_HANDLE params) {             \
        const int result = TI_##Name(hAdapter WLAN_WRAP_AFTER_HANDLE args);                \
        if (result != 0) WLAN_LOG(LOG_ERR, "%s returned error %d\n", "TI_" #Name, result); \
        return result;                                                                     \
    }

// Expands the whole list here, after the adapter's declarations and the logging macros it relies
// on. The row SetSSID, for example, gives WRAP_SetSSID(TI_HANDLE hAdapter, const char* ssid),
// which calls TI_SetSSID(hAdapter, ssid); the row StartSM gives WRAP_StartSM(TI_HANDLE hAdapter).
// Supporting another adapter call takes one new row, provided TI_<Name> is declared and its result
// converts to int. The two helper macros are removed afterwards, while WLAN_WRAPPERS itself stays
// defined for units that include this header.
WLAN_WRAPPERS(WLAN_WRAP_DEFINE)

#undef WLAN_WRAP_DEFINE
#undef WLAN_WRAP_AFTER_HANDLE
