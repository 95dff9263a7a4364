// The inner clients of PEAP.
#include "tessaryPeapAuthClient.h"

#include "radEapDefs.h"
#include "tessaryClientAuthContext.h"
#include "tessaryClientInfo.h"

tessaryPeapAuthClient::tessaryPeapAuthClient(tessaryClientAuthContext* context, tessaryEapStatus prefix)
    : m_pAuthContext(context), m_nPrefix(prefix) {}

tessaryPeapAuthClient::~tessaryPeapAuthClient() = default;

tessaryEapStatus tessaryPeapAuthClient::CheckAuthenticated() {
    return m_bAuthenticated ? 0 : (TESSARY_EAP_INCOMPLETE | m_nPrefix);
}

tessaryEapStatus tessaryPeapAuthClient::GetAuthResult() {
    return m_bAuthenticated ? TESSARY_EAP_SUCCESS : (TESSARY_EAP_INCOMPLETE | m_nPrefix);
}

namespace {
tessaryEapTypeSet* PeapTypes(tessaryClientInfo* info) {
    tessarySuppIdentity* identity = info->Identity();
    return identity != nullptr ? identity->GetEapTypeSet(tessarySuppIdentity::kPeapTypes) : nullptr;
}
}  // namespace

tessaryPeapAuthClientEap::tessaryPeapAuthClientEap(tessaryClientInfo* info)
    : tessaryPeapAuthClient(info, TESSARY_EAP_ID_SEQUENCER),
      tessaryEapClientSequencer(PeapTypes(info), info) {}

tessaryPeapAuthClientEap::~tessaryPeapAuthClientEap() = default;

tessaryEapStatus tessaryPeapAuthClientEap::ProcessPacket(const byte* packet, uint32_t length) {
    byte code, identifier, type;
    uint16_t packetLength;
    const byte* data;
    uint32_t dataLength;
    if (!ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data, &dataLength))
        return SetFinalStatus(TESSARY_EAP_PARSE_FAILURE);
    if (code != RAD_EAP_CODE_REQUEST) return SetFinalStatus(TESSARY_EAP_PROTOCOL_FAILURE);

    if (type == RAD_EAP_TYPE_IDENTITY) {
        radEapPacketBuffer answer;
        answer.SetHeader(RAD_EAP_CODE_RESPONSE, identifier, RAD_EAP_TYPE_IDENTITY);
        answer.AppendString(m_pAuthContext->GetUserName());
        answer.SetLength();
        m_response.Assign(answer.GetData(), answer.GetSize());
        return 0;
    }

    m_response.SetSize(kResponseBufferSize);
    uint32_t n = 0;
    const tessaryEapStatus s =
        ProcessEapPacket(packet, length, m_response.GetData(), kResponseBufferSize, &n);
    m_response.SetSize(s == 0 && n <= kResponseBufferSize ? n : 0);
    return s;
}

tessaryPeapAuthClientResumed::tessaryPeapAuthClientResumed(tessaryClientAuthContext* context)
    : tessaryPeapAuthClient(context, TESSARY_EAP_ID_NONE) {
    m_bAuthenticated = 1;
}
