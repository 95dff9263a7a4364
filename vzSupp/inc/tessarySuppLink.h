// The supplicant of one wireless interface: its owner feeds it association information,
// port up/down, received EAPOL frames and driver indications and calls it periodically; it
// runs the interface state machine over its 802.1X side, its key manager, its port
// controller and its pre-authenticator, and reports through one link observer. It also keeps
// the pre-shared-key cache and turns the EAP method's session key into master keys.
//
// Not thread-safe: one caller at a time (only SetPassphrase takes the mutex).
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfcom.h"
#include "dcf/os.h"
#include "tessarySuppAuth.h"
#include "tessarySuppAuthForwarder.h"
#include "tessarySuppInterfaceSM.h"
#include "tessarySuppLinkObserver.h"
#include "tessarySuppNetworkInfo.h"
#include "tessarySuppPortController.h"
#include "tessarySuppPreauthenticator.h"
#include "tessarySuppPreauthenticatorObserver.h"
#include "tessarySuppPskCache.h"
#include "tessarySupplicantKeyManager.h"
#include "tessarySupplicantKeyObserver.h"

class tessarySuppLink : public tessarySupplicantKeyObserver,
                        public tessarySuppAuthForwarder,
                        public tessarySuppPreauthenticatorObserver,
                        public tessarySuppInterfaceSM {
  public:
    static constexpr uint32_t kMaxTimeout = 60000;

    explicit tessarySuppLink(tessarySuppLinkObserver* observer);
    tessarySuppLink(const tessarySuppLink&) = delete;
    tessarySuppLink& operator=(const tessarySuppLink&) = delete;
    ~tessarySuppLink();

    // Entries; each runs the link unless told.
    void Start();
    void Stop();  // final
    void PortUp();
    void PortDown();
    void Disconnect();
    void Logoff();
    // No run; null installs an empty record.
    void SetNetworkInfo(tessarySuppNetworkInfo* info);
    void ReceiveEapol(const byte* frame, uint32_t length);
    void ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length);  // no run
    // Runs, then the milliseconds until the next call is needed (at most 60000).
    uint32_t Process();
    void Reauthenticate();                                                     // no run
    void SetPassphrase(const char* passphrase, const byte* ssid, uint32_t n);  // no run
    void SetResumptionLifetime(uint32_t seconds);
    void SetIdentity(tessarySuppIdentity* identity);
    void ReceiveAuthenticationStatus(uint32_t flags);
    void SetPmkidCandidates(uint32_t count, const tessarySupplicantKeyRSN::PmkidCandidate* records);
    void StartHvdp(const byte* timestamp, const byte* bssid);
    void SetRsnParameter(int32_t a, int32_t b) { m_oKeyMgr.SetRsnParameter(a, b); }
    void FlushSecurityAssociations();
    void SetRoamHoldTime(uint32_t ms) { m_PortController.SetRoamHoldTime(ms); }

    // For tests and the toolkit.
    int32_t GetState() const { return m_nState; }
    tessarySupplicantKeyManager& GetKeyManager() { return m_oKeyMgr; }
    tessarySuppAuth& GetAuth() { return m_oAuth; }
    tessarySuppPreauthenticator& GetPreauthenticator() { return m_Preauthenticator; }
    uint32_t GetReconnectionMark() const { return m_nReconnectionMark; }

    // tessarySupplicantKeyObserver
    void SendEapolKey(const byte* frame, uint32_t length, uint32_t unused) override;
    bool SetWpaKey(uint32_t suite, const byte* key, uint32_t keyLength, uint32_t keyIndex, const byte* peer,
                   uint32_t rscLow, uint32_t rscHigh) override;
    void SetDynamicWepKey(const byte* key, uint32_t keyLength, uint32_t keyIndex) override;
    void RemoveWpaKey(uint32_t keyIndex, const byte* bssid) override;
    void RequestReauthentication(void* unused) override;
    void HvdpRequest(uint32_t kind, const byte* element, uint32_t length) override;
    void HvdpResult(uint32_t result) override;
    void KeyHandshakeFailed(uint32_t code) override;
    bool PmkRequired() override;
    void PmkidMatched() override;
    void PmksaCached() override;
    void SetPmkidList(uint32_t count, const tessaryPmkidMapEntry* entries) override;
    void KeyNotice(uint32_t value1, uint32_t value2) override;
    void MarkAuthenticated(const char* label) override;

    // tessarySuppAuthObserver beyond the reports tessarySuppAuthForwarder hands on (with no
    // target).
    void AuthenticationStarting() override;
    void StartLimitReached() override;
    void Authenticated() override;
    void AuthenticationFailed(uint32_t result) override;
    void MethodSettingRequest(uint32_t* value) override;
    bool KeyPasswordRequest(const byte* thumbprint, char* buffer, uint32_t capacity) override;

    // tessarySuppPreauthenticatorObserver
    bool NextPreauthCandidate(byte* bssid) override;
    void PreauthPmkReady(const byte* bssid, const byte* pmk, uint32_t pmkLength) override;

    // tessarySuppInterfaceSM
    void RunInterfaceSM() override;

  private:
    void Run();
    void DispatchEapol(const byte* frame, uint32_t length);
    bool DeliverMasterKeys();
    // The 32-byte key of the network information's pass phrase and SSID; false (nothing
    // written) for an empty pass phrase or one the cache refuses.
    bool PassphraseKey(byte key[32]);
    void SetAdHocKey();
    bool CheckKeyAuthorization();

    // State machine steps.
    void EnterIdle();
    void EnterPortDisconnected();
    void EnterUnauthenticated();
    void EnterStartTimeout();
    void Dispatch();
    void PortUpProcessing();
    void ProcessFrames();
    void Opening(uint32_t linkState);
    void SuccessReport();
    void RogueReport(uint16_t reason);
    void FallBackToAuthenticating();
    void KeyWait(int32_t state, uint32_t linkState);
    void KeyTimeout();
    void BodyAuthenticating();
    void BodyCachedPmksaKeyWait();
    void BodyKeyWait();
    void BodyAuthenticated();
    void BodyPskKeyWait();
    void BodyStartTimeout();
    uint32_t CurrentEapType() const;

    dcfComPtr<tessarySuppNetworkInfo> m_NetworkInfo;  // never empty
    tessarySuppPortController m_PortController;
    tessarySuppLinkObserver* m_pObserver;  // not owned
    tessarySupplicantKeyManager m_oKeyMgr;
    bool m_bStarted = false;
    bool m_bStop = false;
    int32_t m_nState = SM_NONE;
    uint32_t m_nEvents = 0;
    const byte* m_pFrame = nullptr;  // the received frame, during one run only
    uint32_t m_nFrameLength = 0;
    bool m_bMasterKeysWanted = false;
    uint32_t m_nReconnectionMark = 0;
    uint32_t m_nLastRunTime = 0;
    uint32_t m_nKeyTimer = 0;
    uint32_t m_nAuthenticationTimer = 0;
    bool m_bRogueReportPending = false;
    bool m_bSuccessReportPending = false;
    tessarySuppPskCache m_PskCache;
    os_mutex m_PskLock;
    tessarySuppAuth m_oAuth;
    tessarySuppPreauthenticator m_Preauthenticator;
    dcfPrimitiveArray<byte> m_LastSsid;
    int32_t m_nLastAssociationType = 0;
    bool m_bLastPortUpSeen = false;
};
