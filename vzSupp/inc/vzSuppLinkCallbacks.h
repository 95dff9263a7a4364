// The toolkit link's side of the link observer: each report and question of the link
// becomes one callback record handed to the host while the operation runs, and the host's
// answers are read back out of the record, taken over and freed. A few operations are
// answered here without a record.
//
// The toolkit link derives from this class; the handle in every record is the link's.
#pragma once

#include <cstdint>

#include "tessarySuppLinkObserver.h"
#include "vzstk_records.h"

class vzSuppLinkCallbacks : public tessarySuppLinkObserver {
  public:
    // handle: what the records carry in their Link field.
    explicit vzSuppLinkCallbacks(VZSTK_HANDLE handle) : m_handle(handle) {}
    vzSuppLinkCallbacks(const vzSuppLinkCallbacks&) = delete;
    vzSuppLinkCallbacks& operator=(const vzSuppLinkCallbacks&) = delete;

    void SetHostCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) {
        m_callback = callback;
        m_userData = userData;
    }

    // Builds nothing itself: fills the Link field, traces and hands the record over (the one
    // road of every record to the host).
    void IssueCallback(VZSTK_CALLBACK& record);

    void OnLinkState(uint32_t state) override;
    void OnAuthState(const byte* target, const tessarySuppAuthStatus& status) override;
    void OnMediaConnect() override;
    void OnMediaDisconnect() override;
    void OnMediaDisconnectPending() override {}
    void OnMediaRoam() override;
    void OnRogueAp(uint32_t eapType, uint16_t reason, const byte* bssid, const char* nasIdentifier) override;
    void OnReportRogueAps(uint32_t eapType, const byte* bssid) override;
    void OnNotifyAuthSuccess(uint32_t eapType, const byte* ssid, uint32_t ssidLength,
                             const byte* bssid) override;
    void OnHvdpRequest(uint32_t kind, const byte* element, uint32_t length) override;
    void OnHvdpResult(uint32_t result) override;
    void AddKey(uint32_t suite, uint32_t keyIndex, const byte* key, uint32_t keyLength, const byte* bssid,
                uint32_t rscLow, uint32_t rscHigh) override;
    void RemoveKey(uint32_t keyIndex, const byte* bssid) override;
    void SetWepKey(uint32_t keyIndex, const byte* key, uint32_t keyLength) override;
    void SendEapol(const byte* target, const byte* frame, uint32_t length) override;
    bool RequestPassword(const byte* target, char* buffer, uint32_t capacity) override;
    uint32_t ValidateServerCertificate(const byte* target, tessarySuppContext* context,
                                       const vzlibCertBlob* chain, uint32_t count) override;
    bool RequestCredentials(const byte* target, const char* prompt, char* userName, uint32_t userCapacity,
                            char* password, uint32_t passwordCapacity) override;
    bool RequestResponse(const byte* target, const char* prompt, dcfSecureByteArray& response) override;
    bool QueryMethodOption(const byte*, uint32_t) override { return false; }
    void OnStartAuthentication(const byte* target) override;
    void OnConnectionError(uint32_t code) override;
    void GetMethodSetting(uint32_t* value) override { *value = 0; }
    void SetPmkidMap(uint32_t count, const tessaryPmkidMapEntry* entries) override;
    bool RequestKeyPassword(const byte* thumbprint, char* buffer, uint32_t capacity) override;
    bool PrivateKeyOperation(const byte* target, uint32_t operation, const byte* thumbprint,
                             const byte* input, uint32_t inputLength, const byte* input2,
                             uint32_t input2Length, byte* output, uint32_t capacity,
                             uint32_t* outputLength) override;
    void RequestCachePac(const byte* target, const char* userIdentity, const char* text,
                         const dcfPrimitiveArrayBase<byte>& authorityId, const dcfSecureByteArray& pac,
                         uint32_t value) override;
    bool RequestFindPac(const byte* target, const char* userIdentity, const char* text,
                        const byte* authorityId, uint32_t authorityIdLength,
                        dcfSecureByteArray& pac) override;
    void ReportPacResult(const byte* target, uint32_t result, const char* userIdentity, const char* text,
                         const dcfPrimitiveArrayBase<byte>& authorityId,
                         const dcfSecureByteArray& pac) override;
    bool RequestSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                               dcfSecureStringHolder& identity, uint32_t* status) override;
    bool RunSimAkaAlgorithm(const byte* target, uint32_t eapType, const dcfPrimitiveArrayBase<byte>& input,
                            dcfSecureByteArray& output, uint32_t* status) override;
    bool FetchSimAkaData(const byte* target, uint32_t eapType, dcfSecureByteArray& data,
                         uint32_t* status) override;
    void StoreSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                             const char* identity) override;
    void StoreSimAkaData(const byte* target, uint32_t eapType,
                         const dcfPrimitiveArrayBase<byte>& data) override;
    void OnKeyNotice(uint32_t, uint32_t) override {}
    bool QueryMethodOption2(uint32_t) override { return false; }
    bool QueryMethodOption3(uint32_t) override { return false; }

  protected:
    ~vzSuppLinkCallbacks() = default;

  private:
    // The authentication status as the record carries it (texts may be empty or NULL).
    struct AuthState {
        uint32_t state;
        bool authorized;
        bool authorizedWithoutAuthentication;
        uint32_t result;
        int32_t tlsCipherSuite;  // -1 when none
        const char* methodNames;
        const char* identityRequestText;
        const char* notificationText;
    };
    void IssueAuthState(const byte* target, const AuthState& status);
    void IssueHeaderOnly(uint32_t type, const byte* target = nullptr, uint32_t preauthType = 0);

    VZSTK_HANDLE m_handle;
    VZSTK_CALLBACK_FUNCTION m_callback = nullptr;
    void* m_userData = nullptr;
};
