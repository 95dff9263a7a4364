// The driver's vocabulary: every operation of the TI adapter in declaration order
// (numbered 0 to 178), followed by the virtual destructor. CTI_WLAN_AdapterAPI
// implements it; keysmith calls the operations directly, cellard through the flat
// TI_<Name> functions (TI_AdapterApi.h).
#pragma once

#include <cstdint>

#include "TI_IPC_Api.h"

// The BSS list the driver returns (a count, then the entries); its layout belongs to the
// code that reads it. The adapter allocates it with malloc, the caller frees it.
struct ti_bssid_list_t;

// The clear-channel-assessment record, passed by value: two 16-bit levels.
struct ti_cca_threshold_t {
    uint16_t level_g;  // 2.4 GHz
    uint16_t level_a;  // 5 GHz
};
static_assert(sizeof(ti_cca_threshold_t) == 4);

// The 802.11d Country element as the driver takes it, passed by value: the ID, the
// length, the country string and 32 triplets.
struct ti_country_ie_t {
    uint8_t element_id;
    uint8_t length;
    uint8_t country[3];
    uint8_t triplets[32][3];
};
static_assert(sizeof(ti_country_ie_t) == 101);

class TI_WLAN_AdapterAPI {
  public:
    virtual int GetApiVersion(uint32_t* version) = 0;                             // 0
    virtual int GetBSSID(uint8_t* buffer) = 0;                                    // 1
    virtual int SetBSSID(const uint8_t* buffer) = 0;                              // 2
    virtual int GetBSSIDList(ti_bssid_list_t** list) = 0;                         // 3
    virtual int GetFullBSSIDList(ti_bssid_list_t** list) = 0;                     // 4
    virtual int GetCurrentAddress(uint8_t* buffer) = 0;                           // 5
    virtual int Set_222C08(uint32_t value) = 0;                                   // 6
    virtual int Get_222C04(uint32_t* buffer) = 0;                                 // 7
    virtual int Get_222C0C(uint32_t* buffer) = 0;                                 // 8
    virtual int Set_22280C(uint32_t value) = 0;                                   // 9
    virtual int Get_222808(uint32_t* buffer) = 0;                                 // 10
    virtual int Get_222814(uint32_t* buffer) = 0;                                 // 11
    virtual int Set_222408(uint32_t value) = 0;                                   // 12
    virtual int Get_222404(uint32_t* buffer) = 0;                                 // 13
    virtual int SetBSSType(uint32_t value) = 0;                                   // 14
    virtual int GetBSSType(uint32_t* buffer) = 0;                                 // 15
    virtual int Set_22242C(uint32_t value) = 0;                                   // 16
    virtual int Get_222424(uint32_t* buffer) = 0;                                 // 17
    virtual int Set_223040(uint32_t value) = 0;                                   // 18
    virtual int Set_223048(uint32_t value) = 0;                                   // 19
    virtual int SetPeriodicWakeupTimeout(uint32_t value) = 0;                     // 20
    virtual int SetListeninterval(const uint8_t* buffer) = 0;                     // 21
    virtual int GetListeninterval(uint8_t* buffer) = 0;                           // 22
    virtual int SetBeaconFiltering(uint32_t value) = 0;                           // 23
    virtual int GetBeaconFiltering(uint8_t* buffer) = 0;                          // 24
    virtual int SetSleepOnNoUnicast(uint32_t value) = 0;                          // 25
    virtual int GetSleepOnNoUnicast(uint8_t* buffer) = 0;                         // 26
    virtual int Set_222410(uint32_t value) = 0;                                   // 27
    virtual int Get_22240C(uint32_t* buffer) = 0;                                 // 28
    virtual int Set_222418(uint32_t value) = 0;                                   // 29
    virtual int Get_222414(uint32_t* buffer) = 0;                                 // 30
    virtual int Set_222420(uint32_t value) = 0;                                   // 31
    virtual int Get_22241C(uint32_t* buffer) = 0;                                 // 32
    virtual int SetSSID(const char* ssid) = 0;                                    // 33
    virtual int Get_222018(void* buffer) = 0;                                     // 34
    virtual int GetSSID(void* buffer) = 0;                                        // 35
    virtual int GetStatistics(void* buffer) = 0;                                  // 36
    virtual int GetTxStatistics(void* buffer) = 0;                                // 37
    virtual int Set_222810(const void* buffer, uint32_t size) = 0;                // 38
    virtual int Get_222804(void* buffer, uint32_t size) = 0;                      // 39
    virtual int GetDriverVersion(void* buffer) = 0;                               // 40
    virtual int Set_22243C(uint32_t value) = 0;                                   // 41
    virtual int Get_222438(uint32_t* buffer) = 0;                                 // 42
    virtual int Get_223864(uint32_t* buffer) = 0;                                 // 43
    virtual int Set_222434(uint32_t value) = 0;                                   // 44
    virtual int Get_222430(uint32_t* buffer) = 0;                                 // 45
    virtual int Set_223010(uint32_t value) = 0;                                   // 46
    virtual int Get_22300C(uint8_t* buffer) = 0;                                  // 47
    virtual int GetTxPowerDbm(uint8_t* buffer) = 0;                               // 48
    virtual int Query_222024(uint32_t* buffer, uint32_t count) = 0;               // 49
    virtual int Set_22202C(uint32_t value) = 0;                                   // 50
    virtual int Get_222028(uint32_t* buffer) = 0;                                 // 51
    virtual int Get_223014(uint32_t* buffer) = 0;                                 // 52
    virtual int SetAntennaDiversityParams(const void* buffer) = 0;                // 53
    virtual int SetCCAThresholdParams(ti_cca_threshold_t threshold) = 0;          // 54
    virtual int GetCCAThresholdParams(ti_cca_threshold_t* buffer) = 0;            // 55
    virtual int Get_222C30(uint8_t* buffer) = 0;                                  // 56
    virtual int Get_222C34(uint8_t* buffer) = 0;                                  // 57
    virtual int EnableDisable_802_11d(uint32_t value) = 0;                        // 58
    virtual int EnableDisable_802_11h(uint32_t value) = 0;                        // 59
    virtual int Get_222C40(uint8_t* buffer) = 0;                                  // 60
    virtual int Get_222C44(uint8_t* buffer) = 0;                                  // 61
    virtual int Set_countryIeFor2_4_Ghz(ti_country_ie_t element) = 0;             // 62
    virtual int Get_222C48(uint8_t* buffer) = 0;                                  // 63
    virtual int Set_countryIeFor5_Ghz(ti_country_ie_t element) = 0;               // 64
    virtual int Get_222C50(uint8_t* buffer) = 0;                                  // 65
    virtual int Set_minMaxDfsChannels(uint32_t value) = 0;                        // 66
    virtual int Get_minMaxDfsChannels(uint32_t* buffer) = 0;                      // 67
    virtual int Start() = 0;                                                      // 68
    virtual int Stop() = 0;                                                       // 69
    virtual int Set_22384C() = 0;                                                 // 70
    virtual int StartSM() = 0;                                                    // 71
    virtual int StopSM() = 0;                                                     // 72
    virtual int GetRSSI(int32_t* buffer) = 0;                                     // 73
    virtual int Disassociate() = 0;                                               // 74
    virtual int SetAuthenticationMode(uint32_t value) = 0;                        // 75
    virtual int GetAuthenticationMode(uint32_t* buffer) = 0;                      // 76
    virtual int SetEAPType(int32_t value) = 0;                                    // 77
    virtual int Set_2234BC(uint32_t value) = 0;                                   // 78
    virtual int Get_2234B8(uint32_t* buffer) = 0;                                 // 79
    virtual int SetEncryptionType(uint32_t value) = 0;                            // 80
    virtual int GetEncryptionType(uint32_t* buffer) = 0;                          // 81
    virtual int SetCredentials(const char* user_name, const char* password) = 0;  // 82
    virtual int SetPSK(const char* pass_phrase) = 0;                              // 83
    virtual int SetKeyType(uint32_t value) = 0;                                   // 84
    virtual int Set_223470(const void* buffer, uint32_t value) = 0;               // 85
    virtual int SetCertificateParameters(const char* cert_file, uint32_t flag,
                                         const char* key_file) = 0;         // 86
    virtual int AddWEPKey(const void* buffer) = 0;                          // 87
    virtual int Set_223408(uint32_t value) = 0;                             // 88
    virtual int AddKey(const void* buffer) = 0;                             // 89
    virtual int RemoveKey(const void* buffer) = 0;                          // 90
    virtual int Set_223448(uint32_t value) = 0;                             // 91
    virtual int Get_22344C(uint32_t* buffer) = 0;                           // 92
    virtual int SetPMKIDMap(const void* buffer) = 0;                        // 93
    virtual int GetAssociationInfo(uint8_t** info) = 0;                     // 94
    virtual int RegisterEvent(ipc_event_params_t* params) = 0;              // 95
    virtual int UnRegisterEvent(ipc_event_params_t* params) = 0;            // 96
    virtual int Set_22385C(const uint8_t* buffer) = 0;                      // 97
    virtual int Query_223860(void* buffer) = 0;                             // 98
    virtual int GetPrimaryBSSIDInfo(void* buffer) = 0;                      // 99
    virtual int Set_22387C(const void* buffer) = 0;                         // 100
    virtual int Query_223880(void* buffer) = 0;                             // 101
    virtual int Set_223884(uint32_t value) = 0;                             // 102
    virtual int StartScan(const void* buffer) = 0;                          // 103
    virtual int StopScan() = 0;                                             // 104
    virtual int SetScanPolicy(const void* buffer, uint32_t size) = 0;       // 105
    virtual int Get_224010(void* buffer) = 0;                               // 106
    virtual int Get_224014(void* buffer) = 0;                               // 107
    virtual int Command_22440C() = 0;                                       // 108
    virtual int PollApPacketsFromAC(uint32_t value) = 0;                    // 109
    virtual int SetQosParameters(const void* buffer) = 0;                   // 110
    virtual int Query_22441C(void* buffer) = 0;                             // 111
    virtual int Get_224420(void* buffer) = 0;                               // 112
    virtual int Set_224424(const void* buffer) = 0;                         // 113
    virtual int Query_224428(void* buffer) = 0;                             // 114
    virtual int Set_22442C(const void* buffer) = 0;                         // 115
    virtual int Query_224430(void* buffer) = 0;                             // 116
    virtual int Set_224434(const void* buffer) = 0;                         // 117
    virtual int Set_224438(const void* buffer) = 0;                         // 118
    virtual int Query_22443C(void* buffer) = 0;                             // 119
    virtual int Query_224440(void* buffer) = 0;                             // 120
    virtual int Get_22444C(void* buffer) = 0;                               // 121
    virtual int Query_224444(void* buffer) = 0;                             // 122
    virtual int ConfigTxClassifier(uint32_t size, const void* buffer) = 0;  // 123
    virtual int RemoveClassifierEntry(const void* buffer) = 0;              // 124
    virtual int Get_224418(void* buffer) = 0;                               // 125
    virtual int SetMode4x(uint32_t value) = 0;                              // 126
    virtual int Get_223840(uint32_t* buffer) = 0;                           // 127
    virtual int Set_223034(uint32_t value) = 0;                             // 128
    virtual int Get_223030(uint32_t* buffer) = 0;                           // 129
    virtual int SetEncryptionTypeRaw(uint32_t value) = 0;                   // 130
    virtual int GetEncryptionTypeRaw(uint32_t* buffer) = 0;                 // 131
    virtual int Set_222048(const void* buffer) = 0;                         // 132
    virtual int Get_222044(void* buffer) = 0;                               // 133
    virtual int Set_223418(uint32_t value) = 0;                             // 134
    virtual int Get_223414(uint32_t* buffer) = 0;                           // 135
    virtual int Set_222824(uint32_t value) = 0;                             // 136
    virtual int Get_222820(uint32_t* buffer) = 0;                           // 137
    virtual int Set_22281C(uint32_t value) = 0;                             // 138
    virtual int Get_222818(uint32_t* buffer) = 0;                           // 139
    virtual int Get_223818(uint32_t* buffer) = 0;                           // 140
    virtual int Query_223820(uint32_t value, uint32_t* result) = 0;         // 141
    virtual int Set_223824(uint32_t first, uint32_t second) = 0;            // 142
    virtual int Command_223814() = 0;                                       // 143
    virtual int ResetRequestSocket() = 0;                                   // 144
    virtual int Get_223C0C(void* buffer, uint32_t size) = 0;                // 145
    virtual int Set_223C2C(uint32_t value) = 0;                             // 146
    virtual int Get_223C30(uint32_t* buffer) = 0;                           // 147
    virtual int Set_223C34(uint32_t value) = 0;                             // 148
    virtual int Get_223C38(uint32_t* buffer) = 0;                           // 149
    virtual int Set_223C04(uint32_t value) = 0;                             // 150
    virtual int Get_223C04(uint32_t* buffer) = 0;                           // 151
    virtual int DisplayStats(const void* buffer, uint32_t size) = 0;        // 152
    virtual int Set_2234AC(uint32_t value) = 0;                             // 153
    virtual int Get_2234A8(uint32_t* buffer) = 0;                           // 154
    virtual int Command_222C20() = 0;                                       // 155
    virtual int Get_222C1C(uint32_t* buffer) = 0;                           // 156
    virtual int Get_222C18(void* buffer) = 0;                               // 157
    virtual int Get_22380C(void* buffer) = 0;                               // 158
    virtual int SetPowerMode(uint32_t value) = 0;                           // 159
    virtual int GetPowerMode(uint32_t* buffer) = 0;                         // 160
    virtual int Command_22343C() = 0;                                       // 161
    virtual int Command_223440() = 0;                                       // 162
    virtual int SendEAPOLPacket(const void* buffer, uint32_t size) = 0;     // 163
    virtual int Set_224804(const void* buffer, uint32_t size) = 0;          // 164
    virtual int GetRoamStats(void* buffer) = 0;                             // 165
    virtual int SetMulticastAddressFilter(const void* buffer) = 0;          // 166
    virtual int YRT_ReportRogueAPs(const void* buffer) = 0;                 // 167
    virtual int YRT_RogueAPDetected(const void* buffer) = 0;                // 168
    virtual int YRT_NotifyAuthSuccess(const void* buffer) = 0;              // 169
    virtual int YRT_HVDPRequest(const void* buffer) = 0;                    // 170
    virtual int YRT_HVDPResult(uint32_t value) = 0;                         // 171
    virtual int YRT_SetConfiguration(uint32_t value) = 0;                   // 172
    virtual int YRT_GetConfiguration(uint32_t* buffer) = 0;                 // 173
    virtual int YRT_SetNetworkEAP(uint32_t value) = 0;                      // 174
    virtual int YRT_GetNetworkEAP(uint32_t* buffer) = 0;                    // 175
    virtual int SetMeasurementEnableDisable(uint32_t value) = 0;            // 176
    virtual int Set_224A08(uint32_t value) = 0;                             // 177
    virtual int SetTSRSEnable(uint32_t value) = 0;                          // 178
    virtual ~TI_WLAN_AdapterAPI() = default;                                // 179
};
