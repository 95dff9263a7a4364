// The 802.1X side of one port: the supplicant PAE, received EAP packets turned into PAE
// events, EAPOL-Start, -Logoff and EAP-Response frames built and sent, one EAP session per
// authentication, a status record at every PAE state change, and the EAP methods' questions
// forwarded to the owner's observer. Supplicant thread only.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfcom.h"
#include "radEapDefs.h"
#include "strings/dcfDumbString.h"
#include "tessaryClientInfoObserver.h"
#include "tessarySuppAuthObserver.h"
#include "tessarySuppIdentity.h"
#include "tessarySupplicantEapSession.h"
#include "tessarySupplicantPAEStateMachine.h"
#include "vzEapolDefs.h"

// The authentication status reported with every PAE state change.
struct tessarySuppAuthStatus {
    int32_t state = 0;
    bool authorized = false;
    bool authorizedWithoutAuthentication = false;
    dcfDumbStringImp<char> methodNames;
    uint32_t result = 0;
    int32_t tlsCipherSuite = -1;
    dcfDumbStringImp<char> identityRequestText;
    dcfDumbStringImp<char> notificationText;

    // Everything but the cipher suite back to its starting value, with the state.
    void Reset(int32_t newState);
};

class tessarySuppAuth : public tessarySupplicantPAEStateMachineObserver,
                        public tessaryClientInfoObserver,
                        public vzEapolDefs,
                        public radEapDefs {
  public:
    explicit tessarySuppAuth(tessarySuppAuthObserver* observer);
    virtual ~tessarySuppAuth();
    tessarySuppAuth(const tessarySuppAuth&) = delete;
    tessarySuppAuth& operator=(const tessarySuppAuth&) = delete;

    // tessarySupplicantPAEStateMachineObserver
    void txLogoff() override;
    void txStart() override;
    void txRspId(int32_t receivedId, int32_t previousId) override;
    void txRspAuth(int32_t receivedId, int32_t previousId) override;
    void stateChanged(int32_t state) override;
    void maxStartReached() override;

    // tessaryClientInfoObserver
    void OnNotification(const byte* text, uint32_t length) override;
    void SendEapResponse(const byte* packet, uint32_t length) override;
    bool QueryPassword(char* buffer, uint32_t size) override;
    bool QueryTokenResponse(const char* challenge, uint32_t length, dcfSecureByteArray& response) override;
    bool QueryTokenCode(dcfSecureByteArray& code, tessaryClientInfo* info) override;
    bool QueryPasswordChange(const char* prompt, char* oldPassword, uint32_t oldSize, char* newPassword,
                             uint32_t newSize) override;
    void OnObserverEvent6(uint32_t argument) override;
    void OnSimNotification(uint16_t code) override;
    int32_t VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) override;
    bool PrivateKeyOperation(int32_t algorithm, int32_t keySize, const byte thumbprint[20],
                             const byte* digest, uint32_t digestLength, const byte* handshake,
                             uint32_t handshakeLength, byte* out, uint32_t capacity,
                             uint32_t* outLength) override;
    bool QueryKeyPassword(const byte thumbprint[20], char* buffer, uint32_t size) override;
    void OnMethodSuccess() override;
    bool QuerySimIdentity(byte eapType, int32_t kind, dcfSecureStringHolder& identity,
                          uint32_t* status) override;
    bool RunSimAlgorithmRequest(byte eapType, const byte* challenge, uint32_t length,
                                dcfSecureByteArray& result, uint32_t* status) override;
    bool QuerySimReauthState(byte eapType, dcfSecureByteArray& state, uint32_t* status) override;
    void StoreSimIdentity(byte eapType, int32_t kind, const char* identity) override;
    void StoreSimReauthState(byte eapType, const byte* state, uint32_t length) override;
    bool QueryUserName(dcfStringHolder& name) override;
    bool QueryWidePassword(dcfSecureWideArray& password) override;
    void StorePac(const char* identity, const char* authorityInfo, const byte* authorityId,
                  uint32_t authorityIdLength, const byte* pac, uint32_t pacLength,
                  uint32_t lifetime) override;
    bool FindPac(const char* userName, const char* authorityInfo, const byte* authorityId,
                 uint32_t authorityIdLength, dcfSecureByteArray& pac) override;
    void ReportPacResult(uint32_t result, const char* identity, const char* authorityInfo,
                         const byte* authorityId, uint32_t authorityIdLength, const byte* pac,
                         uint32_t pacLength) override;

    void SetIdentity(tessarySuppIdentity* identity) { m_identity = identity; }
    void SetResumptionLifetime(uint32_t seconds) { m_nResumptionLifetime = seconds; }
    void SetEapolVersion(byte version) { m_nEapolVersion = version; }
    byte GetEapolVersion() const { return m_nEapolVersion; }
    // The version of a received EAP-Packet frame: answered in it, never above 2.
    void TakeEapolVersion(byte received) {
        m_nEapolVersion = received > kMaxEapolVersion ? kMaxEapolVersion : received;
    }
    tessarySupplicantPAEStateMachine& GetPAEStateMachine() { return m_pae; }

    void SPAESM_Run() { m_pae.RunPAEStateMachine(); }
    void SPAESM_SetPortEnabled(bool b);
    void SPAESM_SetInitialize(bool b);
    void SPAESM_SetUserLogoff(bool b);
    bool SPAESM_GetSuppStatus() const { return m_pae.GetSuppStatus(); }
    bool SPAESM_IsAuthorizedByMaxStart() const { return m_pae.IsAuthorizedByMaxStart(); }
    void SPAESM_ForceAuthenticated(const char* text);
    void SPAESM_Reauthenticate() { m_pae.Restart(1000); }
    void ElapseTimers(uint32_t ms) { m_pae.ElapseTimers(ms); }
    void GetNextTimeout(uint32_t* ms) const { m_pae.GetNextTimeout(ms); }
    void ExtendAuthWhile(uint32_t ms) { m_pae.ExtendAuthWhile(ms); }

    // The body of a received EAP-Packet frame; the PAE is not run.
    void ReceiveEap(const byte* packet, uint32_t length);
    // Called once a key frame has verified with the completed method's keys; answers
    // suppStatus.
    bool KeyFrameReceived();
    bool GetMasterKey(byte key[64], bool* nonRequestMethod);
    bool GetEapType(uint32_t* type) const;
    bool GetIdentityRequestAttribute(const char* name, dcfDumbStringImp<char>& value) const;
    const char* GetIdentityRequestText() const { return m_identityRequestText.GetString(); }
    void DropEapSession();
    tessarySupplicantEapSession* GetEapSession() const { return m_session; }
    const tessarySuppAuthStatus& GetStatus() const { return m_status; }

  private:
    void Transmit(byte type, const byte* body, uint32_t length);
    void SetIdentityRequestText(const byte* data, uint32_t length);
    void AppendNotification(const char* text, uint32_t length);
    void Report();
    void ReportHeld();
    void ReportAuthenticated();
    bool SessionWantsNonRequests() const;
    void KeepAsRequest(const byte* packet, uint32_t length, byte identifier);

    tessarySuppAuthObserver* m_pObserver;  // not owned
    tessarySupplicantPAEStateMachine m_pae;
    dcfComPtr<tessarySupplicantEapSession> m_session;
    byte m_nEapolVersion = 1;
    tessarySuppAuthStatus m_status;
    dcfDumbStringImp<char> m_identityRequestText;
    dcfDumbStringImp<char> m_notificationText;
    dcfPrimitiveArray<byte> m_lastRequest;
    dcfComPtr<tessarySuppIdentity> m_identity;
    const char* m_pForcedSuccessText = nullptr;
    uint32_t m_nResumptionLifetime = 0;
    uint32_t m_nFailureRetries = 0;
    // The last EAP-Response sent, for a retransmitted request; wiped when replaced.
    dcfSecureByteArray m_lastResponse;
};
