// The service's configuration: the dispatcher of the configuration datagrams cellard sends
// (code, then the adapter operation's input bytes) and the configuration manager that
// collects one profile's settings and commits them when the SSID arrives.
//
// Everything here runs on the adapter's event thread. What the manager hands to the
// supplicant side goes through TISMgrSupplicant, which the supplicant thread provides;
// without one, a commit changes no driver setting and builds no identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/dcfStringHolder.h"
#include "wlan_records.h"

class CTI_WLAN_AdapterAPI;

// Configuration codes (the TI command codes of the operations that produce them).
enum : uint32_t {
    kCfgSSID = 0x222014,
    kCfgBSSType = 0x222034,
    kCfgAuthenticationMode = 0x222040,
    kCfgWEPKey = 0x223404,
    kCfgEncryption = 0x223410,
    kCfgStart = 0x223458,
    kCfgStop = 0x22345C,
    kCfgPassPhrase = 0x223460,
    kCfgEAPType = 0x223464,
    kCfgUserName = 0x223468,
    kCfgPassword = 0x22346C,
    kCfgPrivateKeyFile = 0x223470,
    kCfgKeyType = 0x223488,
    kCfgYrtConfiguration = 0x22348C,
    kCfgYrtNetworkEAP = 0x223494,
    kCfgCertificate = 0x22349C,
    kCfgDriverParam = 0x2234AC,
    kCfgPrivateKeyFile2 = 0x2234C0,
};

struct WEP_KEY_SLOT {
    wlan_wep_key_t key;
    uint32_t present;
};
static_assert(sizeof(wlan_wep_key_t) == 44);
static_assert(sizeof(WEP_KEY_SLOT) == 48);
inline constexpr size_t kWepSlots = 4;
inline constexpr size_t kFileNameStore = 256;

// The network settings of one commit, as the supplicant thread takes them over.
struct TISMgrNetworkParams {
    int32_t bss_type;             // 1 IBSS, 2 infrastructure, 0 invalid
    int32_t authentication_mode;  // 1 open, 2 shared, -1 automatic, 3 WPA, 4 WPA2, 0 invalid
    int32_t dot1x;                // 1 when 802.1X is needed
    int32_t key_type;             // 1 pre-shared key, 2 dynamic
    int32_t encryption;           // 0 none, 1 WEP, 2 TKIP, 3 AES
    const char* pass_phrase;      // null for none
    const WEP_KEY_SLOT* wep;      // kWepSlots slots
    const uint8_t* ssid;
    uint32_t ssid_length;  // 0-32; 0: the SSID the driver reports is used
};

// The identity one commit asks for.
struct TISMgrIdentityRequest {
    const char* user_name;
    const char* password;
    const int32_t* outer_types;
    uint32_t outer_count;
    const char* anonymous_identity;  // "anonymous" for EAP-FAST, else null
    const char* ttls_inner;          // never given by the commit
    const int32_t* ttls_types;
    uint32_t ttls_count;
    const int32_t* peap_types;
    uint32_t peap_count;
    const int32_t* fast_types;
    uint32_t fast_count;
    const char* certificate_file;  // null without a certificate message
    const char* private_key_file;
    bool validate;
};

// The supplicant side, as the manager uses it.
class TISMgrSupplicant {
  public:
    virtual ~TISMgrSupplicant() = default;
    // 1 when the supplicant runs, 0 when the toolkit failed to initialise.
    virtual int Initialize(const char* interface_name) = 0;
    virtual void Terminate() = 0;
    virtual void ResetStateMachine() = 0;
    // The service's own adapter instance; null before the start.
    virtual CTI_WLAN_AdapterAPI* Adapter() = 0;
    virtual void ReleaseAdapter() = 0;
    // Builds the toolkit identity and hands it to the supplicant thread.
    virtual void CreateIdentity(const TISMgrIdentityRequest& request) = 0;
    // Drops the identity the supplicant thread holds, if any.
    virtual void ResetIdentity() = 0;
    virtual void SetNetworkInfo(const TISMgrNetworkParams& params) = 0;
};

// Installs the supplicant side (null: none).
void TISMgrSetSupplicant(TISMgrSupplicant* supplicant);

class TIS_Manager {
  public:
    TIS_Manager();
    TIS_Manager(const TIS_Manager&) = delete;
    TIS_Manager& operator=(const TIS_Manager&) = delete;

    // Setters: 0, or -1 (a refused value stores the value its table names).
    int SetBSSType(uint32_t value);
    int SetAuthenticationMode(uint32_t value);
    int SetEncryptionType(uint32_t value);
    int SetKeyType(uint32_t value);
    int SetEAPType(uint32_t value);
    int SetUserName(const char* text);
    int SetPassword(const char* text);
    int SetPSK(const char* text);
    int SetWEPKey(const wlan_wep_key_t& key);
    int SetCertificate(uint8_t flag, const char* file);
    int SetPrivateKeyFile(const char* file);
    int SetYrtConfiguration(uint32_t value);
    int SetYrtNetworkEAP(uint32_t value);
    int SetDriverParam(uint32_t value);
    // Commits the profile: SSID length word, then up to 32 SSID bytes.
    int SetSSID(const uint8_t* ssid, uint32_t length);
    void SetDefaults();

    // What the manager holds (for the dispatcher's callers and the tests).
    int32_t BSSType() const { return bss_type_; }
    int32_t AuthenticationMode() const { return auth_mode_; }
    int32_t Dot1x() const { return dot1x_; }
    int32_t KeyType() const { return key_type_; }
    int32_t Encryption() const { return encryption_; }
    int32_t EAPType() const { return eap_type_; }
    bool EAPFlag() const { return eap_flag_; }
    bool YrtFlag() const { return yrt_flag_; }
    bool DriverParamFlag() const { return driver_param_flag_; }
    const char* PassPhrase() const { return pass_phrase_.Get(); }
    const char* UserName() const { return user_name_.Get(); }
    const char* Password() const { return password_.Get(); }
    const WEP_KEY_SLOT& WEPSlot(size_t i) const { return wep_[i]; }
    const char* CertificateFile() const;
    const char* PrivateKeyFile() const;

  private:
    void ResetIdentity();

    static constexpr int32_t kPeapInner[2] = {26, 6};
    static constexpr int32_t kFastInner[1] = {6};

    bool yrt_flag_ = false;
    const int32_t* peap_list_ = nullptr;
    uint32_t peap_count_ = 0;
    const int32_t* fast_list_ = nullptr;
    uint32_t fast_count_ = 0;
    bool eap_flag_ = false;
    bool certificate_flag_ = false;
    bool driver_param_flag_ = false;
    int32_t bss_type_ = 2;
    int32_t auth_mode_ = 0;
    int32_t dot1x_ = 0;
    int32_t key_type_ = 1;
    int32_t encryption_ = 0;
    dcfSecureStringHolder pass_phrase_;
    dcfSecureStringHolder user_name_;
    dcfSecureStringHolder password_;
    uint8_t validation_ = 0;
    WEP_KEY_SLOT wep_[kWepSlots] = {};
    uint32_t yrt_network_eap_ = 0;
    uint32_t yrt_configuration_ = 0;
    uint32_t driver_param_ = 0;
    int32_t eap_type_ = -1;
};

// The process's manager.
TIS_Manager& TISManager();

// Start message: 1 when the supplicant runs (or already ran), 0 when the toolkit failed.
int InitTIS_Manager(const char* interface_name);
// Stop message.
void TerminateTIS_Manager();
bool TISMgrInitialised();

// The last password, the private-key password the callback handler answers with. Copied
// into `out` under the lock; false when there is none.
bool TISMgrCopyKeyPassword(dcfSecureStringHolder& out);
// The private-key password to answer with: the last password when it is set and not
// empty, else the fallback key password: the first line of the settings file (honoured only
// as a regular file of our uid with mode 0600), else the shipped value "kelp".
inline constexpr const char kKeyPasswordSettingPath[] = "/etc/keysmith_key_password";
inline constexpr const char kKeyPasswordDefault[] = "kelp";
void TISMgrKeyPassword(dcfSecureStringHolder& out);

// The validation flag of the last commit with EAP.
bool TISMgrValidationSetting();

// SHA-1 thumbprint of "my/<name>" into result (20 bytes); result untouched on failure.
void GetMyCertificate(uint8_t* result, const char* name);

// The configuration-message handler: -1 for a null or empty datagram, a code outside the
// table or a refused payload; otherwise the handler's result (start: 0 running, 1 failed).
int ConfigMessageHandler(const uint8_t* message, int length);
