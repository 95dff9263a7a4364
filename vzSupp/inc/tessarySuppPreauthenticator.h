// RSN pre-authentication: while the link is open after an 802.1X authentication, the
// station authenticates in turn with each neighbouring access point the driver named as a
// candidate, through the current access point, and hands each PMK to the link, which caches
// it as a PMKSA for that BSSID. It owns a second authenticator (PAE and EAP session) whose
// reports it forwards to the link observer with the target BSSID.
#pragma once

#include <cstdint>

#include "radEapDefs.h"
#include "tessarySuppAuth.h"
#include "tessarySuppAuthForwarder.h"
#include "tessarySuppLinkObserver.h"
#include "tessarySuppPreauthenticatorObserver.h"

class tessarySuppPreauthenticator : public tessarySuppAuthForwarder, public radEapDefs {
  public:
    enum RunState : int32_t { kConstructed = 0, kIdle = 1, kAuthenticating = 2 };
    static constexpr uint32_t kCandidateTime = 15000;  // ms per candidate
    static constexpr uint32_t kStartDelay = 20;
    static constexpr uint32_t kStartPeriod = 3000;

    tessarySuppPreauthenticator(tessarySuppLinkObserver* observer,
                                tessarySuppPreauthenticatorObserver* source);
    tessarySuppPreauthenticator(const tessarySuppPreauthenticator&) = delete;
    tessarySuppPreauthenticator& operator=(const tessarySuppPreauthenticator&) = delete;

    // Disabling also stops the candidate timer.
    void SetEnabled(bool enabled);
    // The candidate loop; after every run of the link's state machine.
    void Run();
    // Gives up the current target; no new one is taken before the next run.
    void EndCurrentTarget();
    // A pre-authentication frame from source (a 6-byte address).
    void ReceiveEapol(const byte* source, const byte* frame, uint32_t length);

    // The link's run: the PAE's timers and the candidate timer.
    void ElapseTimers(uint32_t ms);
    void GetNextTimeout(uint32_t* ms) const;
    // The run's own duration given back to the PAE's authWhile and the candidate timer,
    // each only while running.
    void CreditBack(uint32_t ms);
    void SetResumptionLifetime(uint32_t seconds) { m_auth.SetResumptionLifetime(seconds); }
    void SetIdentity(tessarySuppIdentity* identity) { m_auth.SetIdentity(identity); }

    int32_t GetRunState() const { return m_nRunState; }
    const byte* GetTarget() const { return m_aTarget; }
    uint32_t GetCandidateTimer() const { return m_nCandidateTimer; }
    tessarySuppAuth& GetAuth() { return m_auth; }

    // tessarySuppAuthObserver beyond the reports tessarySuppAuthForwarder hands on with the
    // target: where the target's authentication ends; no method setting or key password.
    void AuthenticationStarting() override;
    void StartLimitReached() override;
    void Authenticated() override;
    void AuthenticationFailed(uint32_t result) override;
    void MethodSettingRequest(uint32_t* value) override;
    bool KeyPasswordRequest(const byte* thumbprint, char* buffer, uint32_t capacity) override;

  private:
    void EndTarget();
    // The target stays while its authentication is not done and its time runs.
    bool TargetGoesOn() const { return !m_bDone && m_nCandidateTimer != 0; }

    tessarySuppLinkObserver* m_pObserver;            // not owned
    tessarySuppPreauthenticatorObserver* m_pSource;  // the link; not owned
    int32_t m_nRunState = kConstructed;
    byte m_aTarget[6] = {};
    bool m_bEnabled = false;
    bool m_bDone = false;
    uint32_t m_nCandidateTimer = 0;  // 0: not running
    tessarySuppAuth m_auth;
};
