// EAP-TLS and the TLS method base: the session's life, the failure mapping, the key export
// and the tunnel helpers.
#include "tessaryEapClientTls.h"

#include "supp_trace.h"
#include "tessaryClientInfo.h"

namespace {

constexpr char kKeyLabel[] = "client EAP encryption";
// Alert words of the engine: 0x2000 class, the sender in bits 8-11, the description below.
constexpr int kAlertClass = 0x2000;
constexpr int kAlertSentByClient = 1;
constexpr int kAlertSentByServer = 2;

}  // namespace

tessaryEapClientTls::tessaryEapClientTls(tessaryClientInfo* info, tessaryEapStatus methodId,
                                         bool resumptionAllowed)
    : tessaryEapClientBase(info, methodId), m_pInfo(info), m_bResumptionAllowed(resumptionAllowed) {}

tessaryEapClientTls::~tessaryEapClientTls() {
    if (m_pSession != nullptr) vzlibSessionRelease(m_pSession);
}

tessaryEapStatus tessaryEapClientTls::StartSession(byte type, bool withCertificate) {
    if (m_pSession != nullptr) {
        vzlibSessionRelease(m_pSession);
        m_pSession = nullptr;
    }
    m_nSessionState = 0;
    m_bResumed = false;
    const tessaryEapStatus s = m_pInfo->CreateTlsSession(type, withCertificate, &m_pSession);
    return s != 0 ? MakeStatus(s) : 0;
}

tessaryEapStatus tessaryEapClientTls::BeginAuthentication() { return StartSession(13, true); }

tessaryEapStatus tessaryEapClientTls::ProcessRequest(const byte* packet, uint32_t length) {
    if (m_pSession == nullptr) return 0;
    if (vzlibSessionProcessPacket(m_pSession, packet, length) != vzlibOk) return GetProcessingFailure();
    if (vzlibSessionGetState(m_pSession, &m_nSessionState) != vzlibOk)
        return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    return 0;
}

tessaryEapStatus tessaryEapClientTls::GetResponse(byte* buffer, uint32_t size, uint32_t* length) {
    if (m_pSession == nullptr) return 0;
    if (vzlibSessionBuildPacket(m_pSession, buffer, size, length) != vzlibOk)
        return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    return 0;
}

tessaryEapStatus tessaryEapClientTls::CheckAuthenticated() {
    const tessaryEapStatus f = GetTlsFailure();
    if (f != 0) return f;
    return HandshakeComplete() ? 0 : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryEapClientTls::GetAuthResult() {
    const tessaryEapStatus f = GetTlsFailure();
    if (f != 0) return f;
    if (!HandshakeComplete()) return MakeStatus(TESSARY_EAP_INCOMPLETE);
    m_bResumed = IsResumed();
    return TESSARY_EAP_SUCCESS;
}

const char* tessaryEapClientTls::GetMethodName() { return m_bResumed ? "EAP-TLS (resumed)" : "EAP-TLS"; }

bool tessaryEapClientTls::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    // Through the virtual slot: a derived method that exports differently changes the key.
    return ExportKeyingMaterial(kKeyLabel, msk, kTessaryMasterSessionKeySize);
}

bool tessaryEapClientTls::ExportKeyingMaterial(const char* label, byte* out, uint32_t length) {
    return m_pSession != nullptr && HandshakeComplete() &&
           vzlibSessionExportKey(m_pSession, label, out, length) == vzlibOk;
}

bool tessaryEapClientTls::GetTlsSessionAttribute(uint16_t* value) {
    return m_pSession != nullptr && vzlibSessionGetCipherSuite(m_pSession, value) == vzlibOk;
}

void tessaryEapClientTls::EndAuthentication(bool keep) {
    if (m_pSession == nullptr) return;
    if (keep && m_bResumptionAllowed)
        vzlibSessionSaveResumption(m_pSession);
    else
        vzlibSessionForgetResumption(m_pSession);
}

tessaryEapStatus tessaryEapClientTls::GetTlsFailure() {
    if (m_pSession == nullptr) return 0;
    int alert = 0;
    if (vzlibSessionGetLastAlert(m_pSession, &alert) != vzlibOk)
        return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    if ((alert & 0xF000) == kAlertClass) {
        const int sender = (alert >> 8) & 0xF;
        if (sender == kAlertSentByClient) return MakeStatus(TESSARY_EAP_TLS_ALERT_SENT + (alert & 0xFF));
        if (sender == kAlertSentByServer) return MakeStatus(TESSARY_EAP_TLS_ALERT_RECEIVED + (alert & 0xFF));
    }
    int error = 0;
    if (vzlibSessionGetLastError(m_pSession, &error) != vzlibOk)
        return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    return error == 0 ? 0 : MakeStatus(TESSARY_EAP_GENERAL_FAILURE);
}

tessaryEapStatus tessaryEapClientTls::GetProcessingFailure() {
    const tessaryEapStatus f = GetTlsFailure();
    return f != 0 ? f : MakeStatus(TESSARY_EAP_TLS_FAILURE);
}

bool tessaryEapClientTls::IsResumed() {
    int resumed = 0;
    return m_pSession != nullptr && vzlibSessionIsResumed(m_pSession, &resumed) == vzlibOk && resumed != 0;
}

tessaryEapStatus tessaryEapClientTls::WriteInner(const byte* data, uint32_t length) {
    // The tunnel traces carry the byte count as their length and no data: the bytes hold
    // passwords and MS-CHAP material.
    SUPP_TRACE_DATA(DETAIL, TOOLKIT, nullptr, length, "Inner Write\n");
    if (m_pSession == nullptr) return 0;
    if (vzlibSessionWriteInner(m_pSession, data, length) != vzlibOk) return GetProcessingFailure();
    return 0;
}

tessaryEapStatus tessaryEapClientTls::ReadInner(byte* buffer, uint32_t size, uint32_t* length) {
    if (m_pSession == nullptr) return 0;
    uint32_t n = 0;
    if (vzlibSessionReadInner(m_pSession, buffer, size, &n) != vzlibOk) return GetProcessingFailure();
    *length = n;
    if (n != 0) SUPP_TRACE_DATA(DETAIL, TOOLKIT, nullptr, n, "Inner Read\n");
    return 0;
}
