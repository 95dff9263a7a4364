// RSN pre-authentication: one candidate at a time, 15 s each, through a second PAE.
#include "tessarySuppPreauthenticator.h"

#include <cstring>

#include "supp_trace.h"

tessarySuppPreauthenticator::tessarySuppPreauthenticator(tessarySuppLinkObserver* observer,
                                                         tessarySuppPreauthenticatorObserver* source)
    : m_pObserver(observer), m_pSource(source), m_auth(this) {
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
    if (length < 4) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: too small to contain EAPOL header\n");
        return;
    }
    const uint32_t body = uint32_t(frame[2]) << 8 | frame[3];
    if (length < body + 4) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: length requires longer message\n");
        return;
    }
    if (frame[1] != 0) {
        SUPP_TRACE(ERROR, KEYS, "Discarding EAPOL packet: unexpected packet type %u\n", unsigned(frame[1]));
        return;
    }
    m_auth.TakeEapolVersion(frame[0]);
    m_auth.ReceiveEap(frame + 4, body);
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

void tessarySuppPreauthenticator::AuthStateChanged(const tessarySuppAuthStatus& status) {
    m_pObserver->OnAuthState(m_aTarget, status);
}
void tessarySuppPreauthenticator::TransmitEapol(const byte* frame, uint32_t length) {
    m_pObserver->SendEapol(m_aTarget, frame, length);
}
bool tessarySuppPreauthenticator::PasswordRequest(char* buffer, uint32_t capacity) {
    return m_pObserver->RequestPassword(m_aTarget, buffer, capacity);
}
bool tessarySuppPreauthenticator::ResponseRequest(const byte* prompt, uint32_t promptLength,
                                                  dcfSecureByteArray& response) {
    return RequestResponseToPrompt(*m_pObserver, m_aTarget, prompt, promptLength, response);
}
bool tessarySuppPreauthenticator::MethodOptionQuery(uint32_t value) {
    return m_pObserver->QueryMethodOption(m_aTarget, value);
}
bool tessarySuppPreauthenticator::CredentialsRequest(const char* prompt, char* userName,
                                                     uint32_t userCapacity, char* password,
                                                     uint32_t passwordCapacity) {
    return m_pObserver->RequestCredentials(m_aTarget, prompt, userName, userCapacity, password,
                                           passwordCapacity);
}
uint32_t tessarySuppPreauthenticator::ServerCertificateCheck(tessarySuppContext* context,
                                                             const vzlibCertBlob* chain, uint32_t count) {
    return m_pObserver->ValidateServerCertificate(m_aTarget, context, chain, count);
}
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
bool tessarySuppPreauthenticator::PrivateKeyRequest(uint32_t operation, const byte* thumbprint,
                                                    const byte* input, uint32_t inputLength,
                                                    const byte* input2, uint32_t input2Length, byte* output,
                                                    uint32_t capacity, uint32_t* outputLength) {
    return m_pObserver->PrivateKeyOperation(m_aTarget, operation, thumbprint, input, inputLength, input2,
                                            input2Length, output, capacity, outputLength);
}
bool tessarySuppPreauthenticator::MethodOptionQuery2(uint32_t value) {
    return m_pObserver->QueryMethodOption2(value);
}
bool tessarySuppPreauthenticator::MethodOptionQuery3(uint32_t value) {
    return m_pObserver->QueryMethodOption3(value);
}
void tessarySuppPreauthenticator::CachePacRequest(const char* userIdentity, const char* text,
                                                  const dcfPrimitiveArrayBase<byte>& authorityId,
                                                  const dcfSecureByteArray& pac, uint32_t value) {
    m_pObserver->RequestCachePac(m_aTarget, userIdentity, text, authorityId, pac, value);
}
bool tessarySuppPreauthenticator::FindPacRequest(const char* userIdentity, const char* text,
                                                 const byte* authorityId, uint32_t authorityIdLength,
                                                 dcfSecureByteArray& pac) {
    return m_pObserver->RequestFindPac(m_aTarget, userIdentity, text, authorityId, authorityIdLength, pac);
}
void tessarySuppPreauthenticator::PacResultReport(uint32_t result, const char* userIdentity, const char* text,
                                                  const dcfPrimitiveArrayBase<byte>& authorityId,
                                                  const dcfSecureByteArray& pac) {
    m_pObserver->ReportPacResult(m_aTarget, result, userIdentity, text, authorityId, pac);
}
bool tessarySuppPreauthenticator::SimAkaIdentityRequest(uint32_t eapType, uint32_t kind,
                                                        dcfSecureStringHolder& identity, uint32_t* status) {
    return m_pObserver->RequestSimAkaIdentity(m_aTarget, eapType, kind, identity, status);
}
bool tessarySuppPreauthenticator::SimAkaAlgorithmRequest(uint32_t eapType,
                                                         const dcfPrimitiveArrayBase<byte>& input,
                                                         dcfSecureByteArray& output, uint32_t* status) {
    return m_pObserver->RunSimAkaAlgorithm(m_aTarget, eapType, input, output, status);
}
bool tessarySuppPreauthenticator::SimAkaFetchRequest(uint32_t eapType, dcfSecureByteArray& data,
                                                     uint32_t* status) {
    return m_pObserver->FetchSimAkaData(m_aTarget, eapType, data, status);
}
void tessarySuppPreauthenticator::SimAkaIdentityStore(uint32_t eapType, uint32_t kind, const char* identity) {
    m_pObserver->StoreSimAkaIdentity(m_aTarget, eapType, kind, identity);
}
void tessarySuppPreauthenticator::SimAkaDataStore(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& data) {
    m_pObserver->StoreSimAkaData(m_aTarget, eapType, data);
}
