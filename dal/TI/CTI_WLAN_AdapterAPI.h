// The TI WLAN adapter object: one per network interface, shared through a registry keyed
// by interface name (or private to its owner). Every driver operation becomes one driver
// request, except in supplicant mode, where the sixteen codes that carry the network's
// identity and security settings go to the supplicant daemon as configuration datagrams.
#pragma once

#include <cstdint>
#include <memory>

#include "TI_IPC_Api.h"
#include "TI_IPC_Supplicant.h"
#include "TI_OAL.h"
#include "TI_OperationTable.h"
#include "TI_WLAN_AdapterAPI.h"

// The adapter's configuration store: it holds nothing; TI_SetSSID requires it and the
// "Mode4x" question is put to it, which it always answers with 1.
class TI_ConfigurationStore {
  public:
    int Query(const char* key, uint32_t value);
};

class CTI_WLAN_AdapterAPI : public TI_WLAN_AdapterAPI {
  public:
    // The shared adapter of `name` (counted), or with `private_instance` a new adapter
    // that is not registered. Null for a null name.
    static CTI_WLAN_AdapterAPI* GetAdapter(const char* name, bool private_instance);
    // Drops one reference of a shared adapter (destroying it with the last one), or
    // destroys a private one. 0, or -1 when the adapter was not registered (it is
    // destroyed all the same). The object must not be used afterwards.
    int ReleaseAdapter(bool private_instance);

    // The dispatcher: in supplicant mode the sixteen supplicant codes go to the supplicant
    // channel (input only), everything else to the driver.
    int SendRequest(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                    uint32_t* bytes_returned);
    bool IsValidBuffer(const void* buffer, uint32_t size);
    // Fetches a driver list into a buffer the adapter allocates (the caller frees it with
    // free); a list longer than the buffer is fetched again into a larger one.
    int RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size, uint32_t initial_size);
    // Sends the 4-byte value followed by *size bytes of data with code 0x223808.
    int Set_223808(uint32_t value, const void* data, uint32_t* size);

    bool InSupplicantMode() const { return supplicant_mode_ != 0; }
    const char* InterfaceName() const { return name_.get(); }
    TI_IPC_Supplicant* SupplicantChannel() const { return supplicant_.get(); }

    ~CTI_WLAN_AdapterAPI() override;

    int GetApiVersion(uint32_t* version) override;
    int GetBSSID(uint8_t* buffer) override;
    int SetBSSID(const uint8_t* buffer) override;
    int GetBSSIDList(ti_bssid_list_t** list) override;
    int GetFullBSSIDList(ti_bssid_list_t** list) override;
    int GetCurrentAddress(uint8_t* buffer) override;
    int Set_222C08(uint32_t value) override;
    int Get_222C04(uint32_t* buffer) override;
    int Get_222C0C(uint32_t* buffer) override;
    int Set_22280C(uint32_t value) override;
    int Get_222808(uint32_t* buffer) override;
    int Get_222814(uint32_t* buffer) override;
    int Set_222408(uint32_t value) override;
    int Get_222404(uint32_t* buffer) override;
    int SetBSSType(uint32_t value) override;
    int GetBSSType(uint32_t* buffer) override;
    int Set_22242C(uint32_t value) override;
    int Get_222424(uint32_t* buffer) override;
    int Set_223040(uint32_t value) override;
    int Set_223048(uint32_t value) override;
    int SetPeriodicWakeupTimeout(uint32_t value) override;
    int SetListeninterval(const uint8_t* buffer) override;
    int GetListeninterval(uint8_t* buffer) override;
    int SetBeaconFiltering(uint32_t value) override;
    int GetBeaconFiltering(uint8_t* buffer) override;
    int SetSleepOnNoUnicast(uint32_t value) override;
    int GetSleepOnNoUnicast(uint8_t* buffer) override;
    int Set_222410(uint32_t value) override;
    int Get_22240C(uint32_t* buffer) override;
    int Set_222418(uint32_t value) override;
    int Get_222414(uint32_t* buffer) override;
    int Set_222420(uint32_t value) override;
    int Get_22241C(uint32_t* buffer) override;
    int SetSSID(const char* ssid) override;
    int Get_222018(void* buffer) override;
    int GetSSID(void* buffer) override;
    int GetStatistics(void* buffer) override;
    int GetTxStatistics(void* buffer) override;
    int Set_222810(const void* buffer, uint32_t size) override;
    int Get_222804(void* buffer, uint32_t size) override;
    int GetDriverVersion(void* buffer) override;
    int Set_22243C(uint32_t value) override;
    int Get_222438(uint32_t* buffer) override;
    int Get_223864(uint32_t* buffer) override;
    int Set_222434(uint32_t value) override;
    int Get_222430(uint32_t* buffer) override;
    int Set_223010(uint32_t value) override;
    int Get_22300C(uint8_t* buffer) override;
    int GetTxPowerDbm(uint8_t* buffer) override;
    int Query_222024(uint32_t* buffer, uint32_t count) override;
    int Set_22202C(uint32_t value) override;
    int Get_222028(uint32_t* buffer) override;
    int Get_223014(uint32_t* buffer) override;
    int SetAntennaDiversityParams(const void* buffer) override;
    int SetCCAThresholdParams(ti_cca_threshold_t threshold) override;
    int GetCCAThresholdParams(ti_cca_threshold_t* buffer) override;
    int Get_222C30(uint8_t* buffer) override;
    int Get_222C34(uint8_t* buffer) override;
    int EnableDisable_802_11d(uint32_t value) override;
    int EnableDisable_802_11h(uint32_t value) override;
    int Get_222C40(uint8_t* buffer) override;
    int Get_222C44(uint8_t* buffer) override;
    int Set_countryIeFor2_4_Ghz(ti_country_ie_t element) override;
    int Get_222C48(uint8_t* buffer) override;
    int Set_countryIeFor5_Ghz(ti_country_ie_t element) override;
    int Get_222C50(uint8_t* buffer) override;
    int Set_minMaxDfsChannels(uint32_t value) override;
    int Get_minMaxDfsChannels(uint32_t* buffer) override;
    int Start() override;
    int Stop() override;
    int Set_22384C() override;
    int StartSM() override;
    int StopSM() override;
    int GetRSSI(int32_t* buffer) override;
    int Disassociate() override;
    int SetAuthenticationMode(uint32_t value) override;
    int GetAuthenticationMode(uint32_t* buffer) override;
    int SetEAPType(int32_t value) override;
    int Set_2234BC(uint32_t value) override;
    int Get_2234B8(uint32_t* buffer) override;
    int SetEncryptionType(uint32_t value) override;
    int GetEncryptionType(uint32_t* buffer) override;
    int SetCredentials(const char* user_name, const char* password) override;
    int SetPSK(const char* pass_phrase) override;
    int SetKeyType(uint32_t value) override;
    int Set_223470(const void* buffer, uint32_t value) override;
    int SetCertificateParameters(const char* cert_file, uint32_t flag, const char* key_file) override;
    int AddWEPKey(const void* buffer) override;
    int Set_223408(uint32_t value) override;
    int AddKey(const void* buffer) override;
    int RemoveKey(const void* buffer) override;
    int Set_223448(uint32_t value) override;
    int Get_22344C(uint32_t* buffer) override;
    int SetPMKIDMap(const void* buffer) override;
    int GetAssociationInfo(uint8_t** info) override;
    int RegisterEvent(ipc_event_params_t* params) override;
    int UnRegisterEvent(ipc_event_params_t* params) override;
    int Set_22385C(const uint8_t* buffer) override;
    int Query_223860(void* buffer) override;
    int GetPrimaryBSSIDInfo(void* buffer) override;
    int Set_22387C(const void* buffer) override;
    int Query_223880(void* buffer) override;
    int Set_223884(uint32_t value) override;
    int StartScan(const void* buffer) override;
    int StopScan() override;
    int SetScanPolicy(const void* buffer, uint32_t size) override;
    int Get_224010(void* buffer) override;
    int Get_224014(void* buffer) override;
    int Command_22440C() override;
    int PollApPacketsFromAC(uint32_t value) override;
    int SetQosParameters(const void* buffer) override;
    int Query_22441C(void* buffer) override;
    int Get_224420(void* buffer) override;
    int Set_224424(const void* buffer) override;
    int Query_224428(void* buffer) override;
    int Set_22442C(const void* buffer) override;
    int Query_224430(void* buffer) override;
    int Set_224434(const void* buffer) override;
    int Set_224438(const void* buffer) override;
    int Query_22443C(void* buffer) override;
    int Query_224440(void* buffer) override;
    int Get_22444C(void* buffer) override;
    int Query_224444(void* buffer) override;
    int ConfigTxClassifier(uint32_t size, const void* buffer) override;
    int RemoveClassifierEntry(const void* buffer) override;
    int Get_224418(void* buffer) override;
    int SetMode4x(uint32_t value) override;
    int Get_223840(uint32_t* buffer) override;
    int Set_223034(uint32_t value) override;
    int Get_223030(uint32_t* buffer) override;
    int SetEncryptionTypeRaw(uint32_t value) override;
    int GetEncryptionTypeRaw(uint32_t* buffer) override;
    int Set_222048(const void* buffer) override;
    int Get_222044(void* buffer) override;
    int Set_223418(uint32_t value) override;
    int Get_223414(uint32_t* buffer) override;
    int Set_222824(uint32_t value) override;
    int Get_222820(uint32_t* buffer) override;
    int Set_22281C(uint32_t value) override;
    int Get_222818(uint32_t* buffer) override;
    int Get_223818(uint32_t* buffer) override;
    int Query_223820(uint32_t value, uint32_t* result) override;
    int Set_223824(uint32_t first, uint32_t second) override;
    int Command_223814() override;
    int ResetRequestSocket() override;
    int Get_223C0C(void* buffer, uint32_t size) override;
    int Set_223C2C(uint32_t value) override;
    int Get_223C30(uint32_t* buffer) override;
    int Set_223C34(uint32_t value) override;
    int Get_223C38(uint32_t* buffer) override;
    int Set_223C04(uint32_t value) override;
    int Get_223C04(uint32_t* buffer) override;
    int DisplayStats(const void* buffer, uint32_t size) override;
    int Set_2234AC(uint32_t value) override;
    int Get_2234A8(uint32_t* buffer) override;
    int Command_222C20() override;
    int Get_222C1C(uint32_t* buffer) override;
    int Get_222C18(void* buffer) override;
    int Get_22380C(void* buffer) override;
    int SetPowerMode(uint32_t value) override;
    int GetPowerMode(uint32_t* buffer) override;
    int Command_22343C() override;
    int Command_223440() override;
    int SendEAPOLPacket(const void* buffer, uint32_t size) override;
    int Set_224804(const void* buffer, uint32_t size) override;
    int GetRoamStats(void* buffer) override;
    int SetMulticastAddressFilter(const void* buffer) override;
    int YRT_ReportRogueAPs(const void* buffer) override;
    int YRT_RogueAPDetected(const void* buffer) override;
    int YRT_NotifyAuthSuccess(const void* buffer) override;
    int YRT_HVDPRequest(const void* buffer) override;
    int YRT_HVDPResult(uint32_t value) override;
    int YRT_SetConfiguration(uint32_t value) override;
    int YRT_GetConfiguration(uint32_t* buffer) override;
    int YRT_SetNetworkEAP(uint32_t value) override;
    int YRT_GetNetworkEAP(uint32_t* buffer) override;
    int SetMeasurementEnableDisable(uint32_t value) override;
    int Set_224A08(uint32_t value) override;
    int SetTSRSEnable(uint32_t value) override;

  private:
    explicit CTI_WLAN_AdapterAPI(const char* name);

    // The arguments of a plain operation, as its table row reads them.
    struct OpArgs {
        uint32_t value = 0;
        const void* in = nullptr;
        void* out = nullptr;
        uint32_t size = 0;
    };
    int Run(TI_Op op, OpArgs args);
    int SendSet(TI_Op op, const void* data, uint32_t size);
    int SendText(uint32_t code, const char* text);
    // With cut_at_limit, a list longer than the largest request is asked for with the
    // largest one and handed out as far as that holds: its whole entries, zeroes after
    // them, the driver's count (the caller keeps the entries that lie in the buffer).
    int RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size, uint32_t initial_size,
                     uint32_t* answered, bool cut_at_limit = false);

    // Fields in construction order.
    TI_OAL* oal_;
    std::unique_ptr<TI_ConfigurationStore> store_;
    ipc_interface_t request_;
    int supplicant_mode_ = 0;
    std::unique_ptr<TI_IPC_Supplicant> supplicant_;
    std::unique_ptr<char[]> name_;
};
