#include "vzSuppLinkSynchronous.h"

namespace {
constexpr int32_t kDone = 0;
constexpr int32_t kRefused = -1;
}  // namespace

int32_t vzSuppLinkSynchronous::SetCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) {
    if (m_bStarted) return kRefused;
    SetHostCallback(callback, userData);
    return kDone;
}

int32_t vzSuppLinkSynchronous::Start() {
    if (m_bStarted) return kRefused;
    m_bStarted = true;
    DoStart();
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetConfig(const VZSTK_LINK_CONFIG* config) {
    if (!m_bStarted || config == nullptr) return kRefused;
    CopyInConfig(*config);
    ApplyConfig();
    return kDone;
}

int32_t vzSuppLinkSynchronous::GetConfig(VZSTK_LINK_CONFIG** out) {
    if (out == nullptr) return kRefused;
    *out = nullptr;
    if (!m_bStarted) return kRefused;
    *out = CopyOutConfig();
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetRoamHoldTime(uint32_t milliseconds) {
    if (!m_bStarted) return kRefused;
    DoSetRoamHoldTime(milliseconds);
    return kDone;
}

int32_t vzSuppLinkSynchronous::PortDown() {
    if (!m_bStarted) return kRefused;
    DoPortDown();
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetNetworkInfo(tessarySuppNetworkInfo* info) {
    if (!m_bStarted || info == nullptr) return kRefused;
    m_Pending = info;
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetIdentity(tessarySuppIdentity* identity) {
    if (!m_bStarted) return kRefused;
    DoSetIdentity(identity);
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetResumptionLifetime(uint32_t seconds) {
    if (!m_bStarted) return kRefused;
    DoSetResumptionLifetime(seconds);
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) {
    DoSetPassphrase(passphrase, ssid, ssidLength);
    return kDone;
}

int32_t vzSuppLinkSynchronous::PortUp() {
    if (!m_bStarted) return kRefused;
    DoPortUp(m_Pending);
    return kDone;
}

int32_t vzSuppLinkSynchronous::Reauthenticate() {
    if (!m_bStarted) return kRefused;
    DoReauthenticate();
    return kDone;
}

int32_t vzSuppLinkSynchronous::ReceiveEapol(const byte* frame, uint32_t length) {
    if (!m_bStarted) return kRefused;
    DoReceiveEapol(frame, length);
    return kDone;
}

int32_t vzSuppLinkSynchronous::AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) {
    if (!m_bStarted) return kRefused;
    // Only a request for the access point of the pending association reaches the link.
    if (IsForPendingAccessPoint(request, m_Pending)) DoAuthenticationStatus(request->Flags);
    return kDone;
}

int32_t vzSuppLinkSynchronous::PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) {
    if (!m_bStarted || list == nullptr) return kRefused;
    DoPmkidCandidateList(*list);
    return kDone;
}

int32_t vzSuppLinkSynchronous::ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) {
    if (!m_bStarted) return kRefused;
    DoReceivePreauthEapol(source, frame, length);
    return kDone;
}

int32_t vzSuppLinkSynchronous::HvdpStart(const VZSTK_HVDP_START* start) {
    if (!m_bStarted || start == nullptr) return kRefused;
    DoHvdpStart(*start);
    return kDone;
}

int32_t vzSuppLinkSynchronous::SetRsnParameter(int32_t first, int32_t second) {
    if (!m_bStarted) return kRefused;
    DoSetRsnParameter(first, second);
    return kDone;
}

int32_t vzSuppLinkSynchronous::FlushCachedSecurityAssociations() {
    if (!m_bStarted) return kRefused;
    DoFlushCachedSecurityAssociations();
    return kDone;
}

int32_t vzSuppLinkSynchronous::Stop() {
    if (!m_bStarted) return kRefused;
    DoStop();
    return kDone;
}

int32_t vzSuppLinkSynchronous::Process(uint32_t* milliseconds) {
    if (!m_bStarted) return kRefused;
    const uint32_t next = DoProcess();
    if (milliseconds != nullptr) *milliseconds = next;
    return kDone;
}
