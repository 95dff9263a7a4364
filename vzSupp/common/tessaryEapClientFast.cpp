// EAP-FAST: the request loop around the TLS method base.
#include "tessaryEapClientFast.h"

#include "collections/dcfPrimitiveArray.h"
#include "tessaryClientInfo.h"

tessaryEapClientFast::tessaryEapClientFast(tessaryClientInfo* info)
    : tessaryEapClientTls(info, TESSARY_EAP_ID_FAST, false), m_tunnel(info, this) {}

tessaryEapClientFast::~tessaryEapClientFast() = default;

tessaryEapStatus tessaryEapClientFast::Finish(tessaryEapStatus status) {
    m_tunnel.Finish(status);
    return m_tunnel.GetFinalStatus();
}

int tessaryEapClientFast::OnStart(void* arg, const uint8_t* bytes, uint32_t length) {
    static_cast<tessaryEapClientFast*>(arg)->m_tunnel.OnStart(bytes, length);
    return 0;  // a problem is the method's final status, never the Start's
}

tessaryEapStatus tessaryEapClientFast::BeginAuthentication() {
    const tessaryEapStatus s = StartSession(RAD_EAP_TYPE_FAST, false);
    if (s != 0) return Finish(s);
    m_tunnel.SetSession(Session());
    vzlibSessionSetStartCallback(Session(), &OnStart, this);
    return 0;
}

tessaryEapStatus tessaryEapClientFast::CheckAuthenticated() {
    return m_tunnel.GetState() == tessaryEapFastTunnel::kSucceeded ? 0 : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryEapClientFast::GetAuthResult() {
    if (m_tunnel.GetState() == tessaryEapFastTunnel::kSucceeded) return TESSARY_EAP_SUCCESS;
    if (m_tunnel.GetState() == tessaryEapFastTunnel::kFinished) return m_tunnel.GetFinalStatus();
    const tessaryEapStatus f = GetTlsFailure();
    return Finish(f != 0 ? f : MakeStatus(TESSARY_EAP_INCOMPLETE));
}

bool tessaryEapClientFast::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    return m_tunnel.GetMasterSessionKey(msk);
}

tessaryEapStatus tessaryEapClientFast::ProcessRequest(const byte* packet, uint32_t length) {
    if (m_tunnel.GetState() == tessaryEapFastTunnel::kFinished) return m_tunnel.GetFinalStatus();
    if (m_tunnel.GetState() == tessaryEapFastTunnel::kNew)
        m_tunnel.SetState(tessaryEapFastTunnel::kHandshake);
    m_tunnel.GetOutgoing().Reset();

    tessaryEapStatus s = tessaryEapClientTls::ProcessRequest(packet, length);
    if (s != 0) return Finish(s);
    if (m_tunnel.GetFinalStatus() != 0) return m_tunnel.GetFinalStatus();  // from the Start
    if (m_tunnel.GetVersion() == -1) m_tunnel.SetVersion(1);

    const int state = SessionState();
    if (m_tunnel.GetState() == tessaryEapFastTunnel::kHandshake && m_tunnel.IsPacHeld()) {
        const tessaryEapStatus f = GetTlsFailure();
        if (f != 0)
            m_tunnel.ReportStoredPac(f);
        else if (state & kHandshakeComplete)
            m_tunnel.ReportStoredPac(0);
    }
    if (state & kOutputSent) {
        if (m_tunnel.GetState() == tessaryEapFastTunnel::kHandshake) {
            m_tunnel.SetState(tessaryEapFastTunnel::kTunnel);
            if (!m_tunnel.HasInnerClient()) {
                s = tessaryEapClientTls::CheckAuthenticated();
                if (s != 0) return Finish(s);
                s = m_tunnel.OpenTunnel();
                if (s != 0) return Finish(s);
            }
        }
        dcfSecureByteArray inner;  // inner methods' credentials pass through here
        inner.SetSize(kInnerBufferSize);
        uint32_t n = 0;
        s = ReadInner(inner.GetData(), kInnerBufferSize, &n);
        if (s != 0) return Finish(s);
        s = m_tunnel.ProcessTlvs(inner.GetData(), n);
        if (s != 0) return Finish(s);
    }
    radEapFastTlvWriter& out = m_tunnel.GetOutgoing();
    if ((state & kTunnelReady) && !out.IsEmpty()) WriteInner(out.GetData(), out.GetSize());
    return 0;
}
