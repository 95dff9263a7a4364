// The EAP session: identity response, one request at a time, memory of the last request.
#include "tessarySupplicantEapSession.h"

#include <cstring>

#include "dcf/dcfAssert.h"
#include "radEapDefs.h"

tessarySupplicantEapSession::tessarySupplicantEapSession(tessaryClientInfoObserver* observer,
                                                         uint32_t resumptionLifetime,
                                                         tessarySuppIdentity* identity)
    : tessaryClientInfo(observer),
      tessaryEapClientSequencer(identity != nullptr ? &identity->OuterTypes() : nullptr, this) {
    SetResumptionLifetime(int32_t(resumptionLifetime));
    SetIdentity(identity);
    LoadCredentials();
}

// The buffers (the response wiped), then the sequencer's method, then the client
// information (wiping its credentials): the bases go after the members.
tessarySupplicantEapSession::~tessarySupplicantEapSession() = default;

void tessarySupplicantEapSession::RespondToIdentity(byte identifier) {
    tessarySuppIdentity* identity = Identity();
    dcfAssert(identity != nullptr);
    radEapPacketBuffer packet;
    packet.SetHeader(RAD_EAP_CODE_RESPONSE, identifier, RAD_EAP_TYPE_IDENTITY);
    const char* outer = identity->GetAnonymousIdentity();
    const dcfPrimitiveArray<int>& types = identity->OuterTypes().m_types;
    if (outer == nullptr || *outer == '\0') {
        // A lone EAP-TTLS never needs the real name outside its tunnel.
        if (types.GetSize() == 1 && *types.ElementAt(0) == 21)
            outer = "anonymous";
        else
            outer = GetUserName();
    }
    packet.AppendString(outer);
    SetSentIdentity(outer);
    packet.SetLength();
    GetObserver()->SendEapResponse(packet.GetData(), packet.GetSize());
}

uint32_t tessarySupplicantEapSession::ProcessRequest(const byte* packet, uint32_t length) {
    dcfAssert(Identity() != nullptr);
    m_lastRequest.SetSize(0);
    if (const tessaryEapStatus done = GetFinalStatus(); done != 0) return done;
    m_response.SetSize(m_nMaxResponseSize);
    uint32_t produced = 0;
    ProcessEapPacket(packet, length, m_response.GetData(), m_response.GetSize(), &produced);
    if (const tessaryEapStatus done = GetFinalStatus(); done != 0) return done;
    m_response.SetSize(produced);
    m_lastRequest.Assign(packet, length);
    if (produced != 0) GetObserver()->SendEapResponse(m_response.GetData(), produced);
    return 0;
}

bool tessarySupplicantEapSession::IsSameRequest(const byte* packet, uint32_t length) const {
    if (length != m_lastRequest.GetSize()) return false;
    return length == 0 || std::memcmp(packet, m_lastRequest.GetData(), length) == 0;
}
