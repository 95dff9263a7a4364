// The authenticator of one port: EAP packets in, EAPOL frames out, the PAE's state reports.
#include "tessarySuppAuth.h"

#include <cstdio>
#include <cstring>

#include "supp_trace.h"

namespace {

constexpr uint32_t kClassMask = 0xFFF000;
constexpr uint32_t kClassSuccess = 0x1000;
constexpr uint32_t kClassIncomplete = 0x4000;
constexpr uint32_t kResultFailure = 0xA000;
constexpr uint32_t kResultNoCredentials = 0x6000;
constexpr uint32_t kVerdictOtherProblem = 8;

// Console lines for the EAP-FAST results a user can act on.
struct HeldMessage {
    uint32_t result;
    const char* text;
};
constexpr HeldMessage kHeldMessages[] = {
    {0x900A000,
     "\n Unable to EAP-FAST authenticate wireless user. Please make sure you have entered the right "
     "user name and password and try again.\n"},
    {0xA00A000,
     "\n Unable to EAP-FAST authenticate wireless user. Please make sure you have entered the right "
     "user name and password and try again.\n"},
    {0x7004000,
     "\n Unable to EAP-FAST authenticate wireless user in a specified amount of time. Network "
     "infrastructure might be down.\n"},
};

struct SimNotification {
    uint16_t code;
    const char* text;
};
constexpr SimNotification kSimNotifications[] = {
    {1026, "User has been temporarily denied access to the requested service"},
    {1031, "User has not subscribed to the requested service"},
};

// A read-only view of foreign bytes for the observer's array parameters.
dcfPrimitiveArrayBase<byte> View(const byte* p, uint32_t n) {
    return {const_cast<byte*>(p), p != nullptr ? n : 0};
}

}  // namespace

void tessarySuppAuthStatus::Reset(int32_t newState) {
    state = newState;
    authorized = false;
    authorizedWithoutAuthentication = false;
    methodNames.Empty();
    result = 0;
    identityRequestText.Empty();
    notificationText.Empty();
}

tessarySuppAuth::tessarySuppAuth(tessarySuppAuthObserver* observer) : m_pObserver(observer), m_pae(this) {}

tessarySuppAuth::~tessarySuppAuth() {
    DropEapSession();
    m_identity = nullptr;
}

// --- PAE controls -------------------------------------------------------------------------

void tessarySuppAuth::SPAESM_SetPortEnabled(bool b) {
    m_pae.SetPortEnabled(b);
    m_pae.RunPAEStateMachine();
}

void tessarySuppAuth::SPAESM_SetInitialize(bool b) {
    m_pae.SetInitialize(b);
    m_pae.RunPAEStateMachine();
}

void tessarySuppAuth::SPAESM_SetUserLogoff(bool b) {
    m_pae.SetUserLogoff(b);
    m_pae.RunPAEStateMachine();
}

void tessarySuppAuth::SPAESM_ForceAuthenticated(const char* text) {
    m_pForcedSuccessText = text;
    m_pae.SetInitialize(false);
    m_pae.SetEapSuccess();
    m_pae.RunPAEStateMachine();
    m_pForcedSuccessText = nullptr;
}

bool tessarySuppAuth::KeyFrameReceived() {
    if (m_pae.GetState() == tessarySupplicantPAEStateMachine::AUTHENTICATING) {
        SUPP_TRACE(NORMAL, AUTH, "EAP-Success apparently dropped; creating synthetic EAP-Success\n");
        m_pae.SetEapSuccess();
        m_pae.RunPAEStateMachine();
    }
    return m_pae.GetSuppStatus();
}

// --- receiving ----------------------------------------------------------------------------

bool tessarySuppAuth::SessionWantsNonRequests() const {
    return m_session != nullptr && m_session->HandlesNonRequestPackets();
}

void tessarySuppAuth::KeepAsRequest(const byte* packet, uint32_t length, byte identifier) {
    m_lastRequest.Assign(packet, length);
    m_pae.ReceiveReqAuth(identifier);
}

void tessarySuppAuth::ReceiveEap(const byte* packet, uint32_t length) {
    byte code = 0, id = 0, type = 0;
    uint16_t eapLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (packet == nullptr ||
        !ParseEapPacket(packet, length, &code, &id, &eapLength, &type, &data, &dataLength)) {
        SUPP_TRACE(ERROR, AUTH, "Discarding EAPOL packet: error parsing EAP payload\n");
        return;
    }
    switch (code) {
        case RAD_EAP_CODE_REQUEST:
            if (type == RAD_EAP_TYPE_IDENTITY) {
                SUPP_TRACE(NORMAL, AUTH, "Processing EAP-Request/Identity: code = %u, id = %u, length = %u\n",
                           code, id, eapLength);
                SetIdentityRequestText(packet + kRadEapTypeHeaderSize, eapLength - kRadEapTypeHeaderSize);
                m_pae.ReceiveReqId(id);
                return;
            }
            if (type == RAD_EAP_TYPE_NOTIFICATION)
                SUPP_TRACE(NORMAL, AUTH,
                           "Processing EAP-Request/Notification: code = %u, id = %u, length = %u\n", code, id,
                           eapLength);
            else
                SUPP_TRACE(NORMAL, AUTH, "Processing EAP-Request/%u: code = %u, id = %u, length = %u\n", type,
                           code, id, eapLength);
            KeepAsRequest(packet, eapLength, id);
            return;
        case RAD_EAP_CODE_RESPONSE:
            SUPP_TRACE(NORMAL, AUTH, "Processing EAP-Response/%u: code = %u, id = %u, length = %u\n", type,
                       code, id, eapLength);
            if (SessionWantsNonRequests()) KeepAsRequest(packet, eapLength, id);
            return;
        case RAD_EAP_CODE_SUCCESS:
            SUPP_TRACE(NORMAL, AUTH, "Processing EAP-Success: code = %u, id = %u, length = %u\n", code, id,
                       eapLength);
            if (m_session == nullptr) return;
            if (SessionWantsNonRequests()) {
                KeepAsRequest(packet, eapLength, id);
                return;
            }
            m_nFailureRetries = 0;
            m_pae.SetEapSuccess();
            return;
        case RAD_EAP_CODE_FAILURE:
            SUPP_TRACE(NORMAL, AUTH, "Processing EAP-Failure: code = %u, id = %u, length = %u\n", code, id,
                       eapLength);
            if (SessionWantsNonRequests()) {
                KeepAsRequest(packet, eapLength, id);
                return;
            }
            // A provisioning run ends with a Failure after a completed exchange: start again.
            if (m_session != nullptr && m_session->RestartAfterFailure() &&
                m_session->CheckAuthenticated() == 0 && m_nFailureRetries <= 1) {
                ++m_nFailureRetries;
                m_pae.Restart(0);
                return;
            }
            m_nFailureRetries = 0;
            m_pae.SetEapFail();
            return;
        default:
            SUPP_TRACE(ERROR, AUTH, "Discarding EAP message: code unknown: code = %u, id = %u, length = %u\n",
                       code, id, eapLength);
            return;
    }
}

// Zero bytes at either end dropped, every other control byte shown as '.'.
void tessarySuppAuth::SetIdentityRequestText(const byte* data, uint32_t length) {
    uint32_t first = 0, end = length;
    while (first < end && data[first] == 0) ++first;
    while (end > first && data[end - 1] == 0) --end;
    char* p = m_identityRequestText.GetBuffer(end - first);
    for (uint32_t i = first; i < end; ++i) p[i - first] = data[i] < 32 ? '.' : char(data[i]);
    m_identityRequestText.ReleaseBuffer(ptrdiff_t(end - first));
}

bool tessarySuppAuth::GetIdentityRequestAttribute(const char* name, dcfDumbStringImp<char>& value) const {
    const char* s = m_identityRequestText.GetString();
    const size_t nameLength = std::strlen(name);
    while (*s != '\0') {
        while (*s == ',') ++s;
        if (*s == '\0') break;
        const char* pairEnd = std::strchr(s, ',');
        if (pairEnd == nullptr) pairEnd = s + std::strlen(s);
        const char* key = s;
        while (key < pairEnd && *key == '=') ++key;
        const char* keyEnd = key;
        while (keyEnd < pairEnd && *keyEnd != '=') ++keyEnd;
        if (size_t(keyEnd - key) == nameLength && std::strncmp(key, name, nameLength) == 0) {
            const char* v = keyEnd;
            while (v < pairEnd && *v == '=') ++v;
            const char* vEnd = v;
            while (vEnd < pairEnd && *vEnd != '=') ++vEnd;
            value.Assign(v, vEnd - v);
            return true;
        }
        s = pairEnd;
    }
    value.Empty();
    return false;
}

// --- answering ----------------------------------------------------------------------------

void tessarySuppAuth::txRspId(int32_t receivedId, int32_t previousId) {
    SUPP_TRACE(DETAIL, AUTH, "Supplicant state machine: txRspId, id = %d, prev = %d\n", receivedId,
               previousId);
    if (m_identity == nullptr) {
        m_pae.SetEapFail();
        return;
    }
    dcfComPtr<tessarySupplicantEapSession> session;
    session.Attach(new tessarySupplicantEapSession(this, m_nResumptionLifetime, m_identity));
    m_session = session;
    m_lastResponse.SetSize(0);
    m_session->SetIdentityRequestText(m_identityRequestText.GetString());
    m_session->RespondToIdentity(byte(receivedId));
}

void tessarySuppAuth::txRspAuth(int32_t receivedId, int32_t previousId) {
    SUPP_TRACE(DETAIL, AUTH, "Supplicant state machine: txRspAuth, id = %d, prev = %d\n", receivedId,
               previousId);
    if (m_session == nullptr) return;
    if (receivedId == previousId &&
        m_session->IsSameRequest(m_lastRequest.GetData(), m_lastRequest.GetSize())) {
        // A retransmitted request: the methods do not see it again, but the answer may have
        // been lost, so the authenticator gets it once more.
        if (m_lastResponse.GetSize() != 0)
            Transmit(kEapolEapPacket, m_lastResponse.GetData(), m_lastResponse.GetSize());
        return;
    }
    m_lastResponse.SetSize(0);
    if (m_session->ProcessRequest(m_lastRequest.GetData(), m_lastRequest.GetSize()) != 0) m_pae.SetEapFail();
}

void tessarySuppAuth::Transmit(byte type, const byte* body, uint32_t length) {
    dcfSecureByteArray frame;  // an EAP-Response may carry a credential
    frame.SetSize(kEapolHeaderSize + length);
    EAPOL_HEADER* header = reinterpret_cast<EAPOL_HEADER*>(frame.GetData());
    header->version = m_nEapolVersion;
    header->type = type;
    header->SetBodyLength(length);
    if (length != 0) std::memcpy(frame.GetData() + kEapolHeaderSize, body, length);
    m_pObserver->TransmitEapol(frame.GetData(), frame.GetSize());
}

void tessarySuppAuth::txStart() {
    SUPP_TRACE(DETAIL, AUTH, "Supplicant state machine: txStart\n");
    if (VZSTK_TraceEnabled(VZSTK_TRACE_NORMAL)) {
        const byte frame[kEapolHeaderSize] = {m_nEapolVersion, kEapolStart, 0, 0};
        SUPP_TRACE_DATA(NORMAL, AUTH, frame, sizeof frame, "Transmitting EAPOL-Start\n");
    }
    Transmit(kEapolStart, nullptr, 0);
}

void tessarySuppAuth::txLogoff() {
    SUPP_TRACE(DETAIL, AUTH, "Supplicant state machine: txLogoff\n");
    if (VZSTK_TraceEnabled(VZSTK_TRACE_NORMAL)) {
        const byte frame[kEapolHeaderSize] = {m_nEapolVersion, kEapolLogoff, 0, 0};
        SUPP_TRACE_DATA(NORMAL, AUTH, frame, sizeof frame, "Transmitting EAPOL-Logoff\n");
    }
    Transmit(kEapolLogoff, nullptr, 0);
}

void tessarySuppAuth::SendEapResponse(const byte* packet, uint32_t length) {
    // The frame may carry a credential: it is never traced.
    SUPP_TRACE(NORMAL, AUTH, "Transmitting EAP-Response\n");
    m_lastResponse.Assign(packet, length);
    Transmit(kEapolEapPacket, packet, length);
}

// --- state reports ------------------------------------------------------------------------

void tessarySuppAuth::DropEapSession() {
    if (m_session == nullptr) return;
    m_session->AbortAuthentication();
    m_session = nullptr;
    m_lastResponse.SetSize(0);
}

void tessarySuppAuth::Report() {
    m_status.authorized = m_pae.GetSuppStatus();
    m_pObserver->AuthStateChanged(m_status);
}

void tessarySuppAuth::ReportHeld() {
    if (m_session == nullptr) {
        m_status.Reset(tessarySupplicantPAEStateMachine::HELD);
        m_status.result = kResultNoCredentials;
        m_status.identityRequestText = m_identityRequestText;
        m_status.notificationText = m_notificationText;
        Report();
        return;
    }
    uint32_t r = m_session->GetAuthResult();
    for (const HeldMessage& m : kHeldMessages)
        if (m.result == r) std::printf("%s", m.text);
    const uint32_t cls = r & kClassMask;
    if (cls == kClassSuccess || cls == kClassIncomplete) r = kResultFailure;
    std::printf("auth result %08X\n", r);
    m_session->EndAuthentication(false);
    m_status.Reset(tessarySupplicantPAEStateMachine::HELD);
    m_status.methodNames = m_session->GetMethodNames();
    m_status.result = r;
    m_status.tlsCipherSuite = m_session->GetCipherSuite();
    m_status.identityRequestText = m_identityRequestText;
    m_status.notificationText = m_notificationText;
    m_pObserver->AuthenticationFailed(r);
    Report();
}

void tessarySuppAuth::ReportAuthenticated() {
    constexpr int32_t kAuthenticated = tessarySupplicantPAEStateMachine::AUTHENTICATED;
    if (m_pForcedSuccessText != nullptr) {
        m_status.Reset(kAuthenticated);
        m_status.methodNames = m_pForcedSuccessText;
        m_status.result = kClassSuccess;
        m_pObserver->Authenticated();
        Report();
        return;
    }
    if (m_pae.IsAuthorizedByMaxStart()) {
        m_status.Reset(kAuthenticated);
        m_status.authorizedWithoutAuthentication = true;
        m_pObserver->Authenticated();
        Report();
        return;
    }
    if (m_session == nullptr) {
        m_pae.SetEapFail();  // on to HELD in the same run
        return;
    }
    const uint32_t r = m_session->GetAuthResult();
    if ((r & kClassMask) != kClassSuccess) {
        m_pae.SetEapFail();
        return;
    }
    m_session->EndAuthentication(true);
    m_status.Reset(kAuthenticated);
    m_status.methodNames = m_session->GetMethodNames();
    m_status.result = r;
    m_status.tlsCipherSuite = m_session->GetCipherSuite();
    m_status.identityRequestText = m_identityRequestText;
    m_status.notificationText = m_notificationText;
    m_pObserver->Authenticated();
    Report();
}

void tessarySuppAuth::stateChanged(int32_t state) {
    using PAE = tessarySupplicantPAEStateMachine;
    switch (state) {
        case PAE::LOGOFF:
        case PAE::DISCONNECTED:
            DropEapSession();
            m_status.Reset(state);
            break;
        case PAE::HELD:
            ReportHeld();
            return;
        case PAE::CONNECTING:
            DropEapSession();
            m_status.state = state;
            break;
        case PAE::ACQUIRED:
            DropEapSession();
            m_status.state = state;
            m_notificationText.Empty();
            m_pObserver->AuthenticationStarting();
            break;
        case PAE::AUTHENTICATING:
            if (m_nFailureRetries > 0) --m_nFailureRetries;
            m_status.state = state;
            break;
        case PAE::AUTHENTICATED:
            ReportAuthenticated();
            return;
        default:
            return;
    }
    Report();
}

void tessarySuppAuth::maxStartReached() { m_pObserver->StartLimitReached(); }

bool tessarySuppAuth::GetMasterKey(byte key[64], bool* nonRequestMethod) {
    if (m_session == nullptr || m_session->CheckAuthenticated() != 0 || !m_session->GetMasterSessionKey(key))
        return false;
    *nonRequestMethod = m_session->HandlesNonRequestPackets();
    return true;
}

bool tessarySuppAuth::GetEapType(uint32_t* type) const {
    if (m_session == nullptr) return false;
    *type = m_session->GetCurrentType();
    return true;
}

// --- the EAP methods' questions -----------------------------------------------------------

void tessarySuppAuth::AppendNotification(const char* text, uint32_t length) {
    if (m_notificationText.GetLength() != 0) m_notificationText += "\n";
    dcfDumbStringImp<char> piece(text, ptrdiff_t(length));
    m_notificationText += piece.GetString();
}

void tessarySuppAuth::OnNotification(const byte* text, uint32_t length) {
    AppendNotification(reinterpret_cast<const char*>(text), length);
}

bool tessarySuppAuth::QueryPassword(char* buffer, uint32_t size) {
    return m_pObserver->PasswordRequest(buffer, size);
}

bool tessarySuppAuth::QueryTokenResponse(const char* challenge, uint32_t length,
                                         dcfSecureByteArray& response) {
    return m_pObserver->ResponseRequest(reinterpret_cast<const byte*>(challenge), length, response);
}

// The host's one-argument question; the link observer carries no token code back.
bool tessarySuppAuth::QueryTokenCode(dcfSecureByteArray& /*code*/, tessaryClientInfo* /*info*/) {
    return m_pObserver->MethodOptionQuery(0);
}

bool tessarySuppAuth::QueryPasswordChange(const char* prompt, char* oldPassword, uint32_t oldSize,
                                          char* newPassword, uint32_t newSize) {
    return m_pObserver->CredentialsRequest(prompt, oldPassword, oldSize, newPassword, newSize);
}

void tessarySuppAuth::OnObserverEvent6(uint32_t argument) { m_pObserver->MethodSettingRequest(&argument); }

void tessarySuppAuth::OnSimNotification(uint16_t code) {
    char text[96];
    const char* known = nullptr;
    for (const SimNotification& n : kSimNotifications)
        if (n.code == code) known = n.text;
    if (known != nullptr)
        std::snprintf(text, sizeof text, "%s", known);
    else
        std::snprintf(text, sizeof text, "Unknown EAP-SIM notification code %d received", int(code));
    AppendNotification(text, uint32_t(std::strlen(text)));
}

int32_t tessarySuppAuth::VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) {
    tessarySuppContext* context = m_identity != nullptr ? m_identity->GetContext() : nullptr;
    if (context == nullptr) return int32_t(kVerdictOtherProblem);
    return int32_t(m_pObserver->ServerCertificateCheck(context, chain, count));
}

bool tessarySuppAuth::PrivateKeyOperation(int32_t algorithm, int32_t /*keySize*/, const byte thumbprint[20],
                                          const byte* digest, uint32_t digestLength, const byte* handshake,
                                          uint32_t handshakeLength, byte* out, uint32_t capacity,
                                          uint32_t* outLength) {
    return m_pObserver->PrivateKeyRequest(uint32_t(algorithm), thumbprint, digest, digestLength, handshake,
                                          handshakeLength, out, capacity, outLength);
}

bool tessarySuppAuth::QueryKeyPassword(const byte thumbprint[20], char* buffer, uint32_t size) {
    return m_pObserver->KeyPasswordRequest(thumbprint, buffer, size);
}

void tessarySuppAuth::OnMethodSuccess() { m_pae.SetEapSuccess(); }

bool tessarySuppAuth::QuerySimIdentity(byte eapType, int32_t kind, dcfSecureStringHolder& identity,
                                       uint32_t* status) {
    return m_pObserver->SimAkaIdentityRequest(eapType, uint32_t(kind), identity, status);
}

bool tessarySuppAuth::RunSimAlgorithmRequest(byte eapType, const byte* challenge, uint32_t length,
                                             dcfSecureByteArray& result, uint32_t* status) {
    const dcfPrimitiveArrayBase<byte> input = View(challenge, length);
    return m_pObserver->SimAkaAlgorithmRequest(eapType, input, result, status);
}

bool tessarySuppAuth::QuerySimReauthState(byte eapType, dcfSecureByteArray& state, uint32_t* status) {
    return m_pObserver->SimAkaFetchRequest(eapType, state, status);
}

void tessarySuppAuth::StoreSimIdentity(byte eapType, int32_t kind, const char* identity) {
    m_pObserver->SimAkaIdentityStore(eapType, uint32_t(kind), identity);
}

void tessarySuppAuth::StoreSimReauthState(byte eapType, const byte* state, uint32_t length) {
    const dcfPrimitiveArrayBase<byte> data = View(state, length);
    m_pObserver->SimAkaDataStore(eapType, data);
}

// The link observer's user-name and wide-password questions carry one value and no answer
// text: the host's answer decides, the text stays empty.
bool tessarySuppAuth::QueryUserName(dcfStringHolder& /*name*/) { return m_pObserver->MethodOptionQuery2(0); }

bool tessarySuppAuth::QueryWidePassword(dcfSecureWideArray& /*password*/) {
    return m_pObserver->MethodOptionQuery3(0);
}

void tessarySuppAuth::StorePac(const char* identity, const char* authorityInfo, const byte* authorityId,
                               uint32_t authorityIdLength, const byte* pac, uint32_t pacLength,
                               uint32_t lifetime) {
    const dcfPrimitiveArrayBase<byte> aid = View(authorityId, authorityIdLength);
    dcfSecureByteArray copy;
    if (pac != nullptr && pacLength != 0) copy.Assign(pac, pacLength);
    m_pObserver->CachePacRequest(identity, authorityInfo, aid, copy, lifetime);
}

bool tessarySuppAuth::FindPac(const char* userName, const char* authorityInfo, const byte* authorityId,
                              uint32_t authorityIdLength, dcfSecureByteArray& pac) {
    return m_pObserver->FindPacRequest(userName, authorityInfo, authorityId, authorityIdLength, pac);
}

void tessarySuppAuth::ReportPacResult(uint32_t result, const char* identity, const char* authorityInfo,
                                      const byte* authorityId, uint32_t authorityIdLength, const byte* pac,
                                      uint32_t pacLength) {
    const dcfPrimitiveArrayBase<byte> aid = View(authorityId, authorityIdLength);
    dcfSecureByteArray copy;
    if (pac != nullptr && pacLength != 0) copy.Assign(pac, pacLength);
    m_pObserver->PacResultReport(result, identity, authorityInfo, aid, copy);
}
