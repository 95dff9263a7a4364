// RSN pre-authentication: one candidate at a time, 15 s each, through a second PAE.
#include "tessarySuppPreauthenticator.h"

#include <cstring>

#include "supp_trace.h"

tessarySuppPreauthenticator::tessarySuppPreauthenticator(tessarySuppLinkObserver* observer,
                                                         tessarySuppPreauthenticatorObserver* source)
    : tessarySuppAuthForwarder(observer, m_aTarget), m_pObserver(observer), m_pSource(source), m_auth(this) {
    m_auth.GetPAEStateMachine().SetInitialStartDelay(kStartDelay);
    m_auth.GetPAEStateMachine().SetStartPeriod(kStartPeriod);
}

void tessarySuppPreauthenticator::SetEnabled(bool enabled) {
    m_bEnabled = enabled;
    if (!enabled) m_nCandidateTimer = 0;
}

void tessarySuppPreauthenticator::EndTarget() {
    std::memset(m_aTarget, 0, sizeof m_aTarget);
    m_auth.SPAESM_SetPortEnabled(false);
    m_auth.DropEapSession();
    m_nCandidateTimer = 0;
    m_auth.SPAESM_SetInitialize(true);
    m_nRunState = kIdle;
}

void tessarySuppPreauthenticator::Run() {
    if (m_nRunState != kIdle) {
        if (m_nRunState == kAuthenticating && m_bEnabled) {
            m_auth.SPAESM_Run();
            if (TargetGoesOn()) return;
        }
        EndTarget();
    }
    while (m_bEnabled) {
        if (!m_pSource->NextPreauthCandidate(m_aTarget)) return;
        m_bDone = false;
        m_nCandidateTimer = kCandidateTime;
        m_auth.SetEapolVersion(2);
        m_nRunState = kAuthenticating;
        m_auth.SPAESM_SetPortEnabled(true);
        m_auth.SPAESM_SetInitialize(false);
        m_auth.SPAESM_Run();
        if (TargetGoesOn()) return;
        EndTarget();
    }
}

void tessarySuppPreauthenticator::EndCurrentTarget() {
    const bool enabled = m_bEnabled;
    m_bEnabled = false;
    Run();
    m_bEnabled = enabled;
}

void tessarySuppPreauthenticator::ReceiveEapol(const byte* source, const byte* frame, uint32_t length) {
    SUPP_TRACE_DATA(NORMAL, AUTH, frame, length, "Received EAPOL packet, BSSID = %02X%02X%02X%02X%02X%02X\n",
                    source[0], source[1], source[2], source[3], source[4], source[5]);
    if (m_nRunState != kAuthenticating || std::memcmp(source, m_aTarget, 6) != 0) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: unexpected BSSID\n");
        return;
    }
    vzEapolDefs::ReceivedHeader header;
    const vzEapolDefs::HeaderCheck check = vzEapolDefs::ReadHeader(frame, length, header);
    if (check == vzEapolDefs::HeaderCheck::kNoHeader) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: too small to contain EAPOL header\n");
        return;
    }
    if (check == vzEapolDefs::HeaderCheck::kShortBody) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: length requires longer message\n");
        return;
    }
    if (header.type != vzEapolDefs::kEapolEapPacket) {
        SUPP_TRACE(ERROR, KEYS, "Discarding EAPOL packet: unexpected packet type %u\n", unsigned(frame[1]));
        return;
    }
    m_auth.TakeEapolVersion(header.version);
    m_auth.ReceiveEap(header.body, header.bodyLength);
    m_auth.SPAESM_Run();
}

void tessarySuppPreauthenticator::ElapseTimers(uint32_t ms) {
    m_auth.ElapseTimers(ms);
    m_nCandidateTimer = m_nCandidateTimer > ms ? m_nCandidateTimer - ms : 0;
}

void tessarySuppPreauthenticator::GetNextTimeout(uint32_t* ms) const {
    m_auth.GetNextTimeout(ms);
    if (m_nCandidateTimer != 0 && m_nCandidateTimer < *ms) *ms = m_nCandidateTimer;
}

void tessarySuppPreauthenticator::CreditBack(uint32_t ms) {
    m_auth.ExtendAuthWhile(ms);
    if (m_nCandidateTimer != 0) m_nCandidateTimer += ms;
}

// ---- reports of the second authenticator

void tessarySuppPreauthenticator::AuthenticationStarting() { m_pObserver->OnStartAuthentication(m_aTarget); }
void tessarySuppPreauthenticator::StartLimitReached() { m_bDone = true; }
void tessarySuppPreauthenticator::AuthenticationFailed(uint32_t) { m_bDone = true; }

void tessarySuppPreauthenticator::Authenticated() {
    m_bDone = true;
    dcfSecureByteArray msk;
    msk.SetSize(64);
    bool nonRequestMethod = false;
    if (!m_auth.GetMasterKey(msk.GetData(), &nonRequestMethod)) {
        SUPP_TRACE(ERROR, AUTH,
                   "Cannot get PMK from preauthentication: authentication not complete or method does "
                   "not support session keys\n");
        return;
    }
    SUPP_TRACE(DETAIL, KEYS, "Preauth PMK:\n");
    // The first 16 bytes for a method that handles packets other than requests, else 32.
    m_pSource->PreauthPmkReady(m_aTarget, msk.GetData(), nonRequestMethod ? 16 : 32);
}

void tessarySuppPreauthenticator::MethodSettingRequest(uint32_t*) {}
bool tessarySuppPreauthenticator::KeyPasswordRequest(const byte*, char*, uint32_t) { return false; }
