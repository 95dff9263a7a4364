// EAP-TTLS: the inner client's life inside the tunnel, the AVP round of each request, the
// name and the key.
#include "tessaryEapClientTtls.h"

#include "tessaryClientInfo.h"

namespace {
constexpr char kChallengeLabel[] = "ttls challenge";
constexpr char kKeyLabel[] = "ttls keying material";
}  // namespace

tessaryEapClientTtls::tessaryEapClientTtls(tessaryClientInfo* info)
    : tessaryEapClientTls(info, TESSARY_EAP_ID_TTLS, true) {}

tessaryEapClientTtls::~tessaryEapClientTtls() = default;

tessaryEapStatus tessaryEapClientTtls::BeginAuthentication() {
    m_nInnerProtocol = m_pInfo->GetTtlsInnerProtocol();
    // The client certificate serves only a configuration without an inner authentication.
    return StartSession(21, m_nInnerProtocol == kNone);
}

tessaryEapStatus tessaryEapClientTtls::CheckAuthenticated() {
    if (m_inner.Get() != nullptr) return m_inner->CheckAuthenticated();
    const tessaryEapStatus f = GetTlsFailure();
    return f != 0 ? f : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryEapClientTtls::GetAuthResult() {
    if (m_inner.Get() != nullptr) return m_inner->GetAuthResult();
    return CheckAuthenticated();
}

const char* tessaryEapClientTtls::GetMethodName() {
    if (m_inner.Get() == nullptr) return "EAP-TTLS";
    m_name = "EAP-TTLS [";
    m_name += m_inner->GetName();
    m_name += "]";
    return m_name.GetString();
}

bool tessaryEapClientTtls::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    return ExportKeyingMaterial(kKeyLabel, msk, kTessaryMasterSessionKeySize);
}

bool tessaryEapClientTtls::ExportKeyingMaterial(const char* label, byte* out, uint32_t length) {
    return Session() != nullptr && HandshakeComplete() &&
           vzlibSessionPrf(Session(), label, out, length) == vzlibOk;
}

tessaryTtlsAuthClient* tessaryEapClientTtls::CreateInnerClient() {
    if (IsResumed()) return new tessaryTtlsAuthClientResumed(m_pInfo);
    switch (m_nInnerProtocol) {
        case kPap:
            return new tessaryTtlsAuthClientPap(m_pInfo);
        case kChap:
            return new tessaryTtlsAuthClientChap(m_pInfo);
        case kMschap:
            return new tessaryTtlsAuthClientMschap(m_pInfo);
        case kMschap2:
            return new tessaryTtlsAuthClientMschap2(m_pInfo);
        case kEap:
            return new tessaryTtlsAuthClientEap(m_pInfo);
        case kPapToken:
            return new tessaryTtlsAuthClientPapToken(m_pInfo);
        default:
            return nullptr;  // 5 (certificate only) and unknown protocols have no inner client
    }
}

tessaryEapStatus tessaryEapClientTtls::StartInnerClient() {
    const tessaryEapStatus f = GetTlsFailure();
    if (f != 0) return f;
    dcfAutoPtr<tessaryTtlsAuthClient> inner(CreateInnerClient());
    if (inner.Get() == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    const uint32_t n = inner->GetChallengeLength();
    if (n != 0) {
        dcfSecureByteArray challenge;
        challenge.SetSize(n);
        if (!ExportKeyingMaterial(kChallengeLabel, challenge.GetData(), n))
            return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
        inner->SetChallenge(challenge.GetData(), n);
    }
    m_inner = inner;
    return 0;
}

tessaryEapStatus tessaryEapClientTtls::ProcessRequest(const byte* packet, uint32_t length) {
    tessaryEapStatus s = tessaryEapClientTls::ProcessRequest(packet, length);
    if (s != 0) return s;
    if ((SessionState() & kTunnelReady) == 0) return 0;  // the engine's own output answers

    dcfSecureByteArray tunnel;
    radDiameterFormatter answer;
    if (m_inner.Get() == nullptr) {
        s = StartInnerClient();
        if (s != 0) return s;
        // The first round speaks first: no tunnel data yet.
    } else if ((SessionState() & kOutputSent) != 0) {
        tunnel.SetSize(kTunnelBufferSize);
        uint32_t n = 0;
        s = ReadInner(tunnel.GetData(), kTunnelBufferSize, &n);
        if (s != 0) return s;
        tunnel.SetSize(n <= kTunnelBufferSize ? n : 0);
    }

    s = tessaryTtlsProcessInnerAvps(*m_inner, tunnel.GetData(), tunnel.GetSize(), answer,
                                    TESSARY_EAP_ID_TTLS);
    if (s == 0 && answer.GetLength() != 0) s = WriteInner(answer.GetData(), uint32_t(answer.GetLength()));
    // The answer's passwords and MS-CHAP material are in the tunnel now (or nowhere).
    answer.Wipe();
    return s;
}
