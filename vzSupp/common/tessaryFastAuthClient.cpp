// EAP-FAST's inner EAP clients: the Identity answer, the sequencer's responses handed to the
// outer method, and the inner methods each kind may create.
#include "tessaryFastAuthClient.h"

#include "collections/dcfPrimitiveArray.h"
#include "radEapDefs.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientGenericTokenCard_FAST.h"
#include "tessaryEapClientMsChapV2.h"

tessaryFastAuthClientEapBase::tessaryFastAuthClientEapBase(tessaryFastAuthClientObserver* outer,
                                                           tessaryClientInfo* context,
                                                           tessaryEapClient* parent,
                                                           tessaryEapTypeSet* allowedTypes)
    : tessaryFastAuthClient(outer, context, parent), tessaryEapClientSequencer(allowedTypes, context) {}

tessaryEapClient* tessaryFastAuthClientEapBase::CreateMethod(byte type) {
    tessaryEapClient* method = CreateInnerMethod(type);
    m_pMsChapV2 = type == RAD_EAP_TYPE_MSCHAPV2 ? method : nullptr;
    if (method != nullptr) method->SetParent(m_pParent);
    return method;
}

bool tessaryFastAuthClientEapBase::GetInnerSessionKey(byte key[kTessaryMasterSessionKeySize]) {
    if (Method() == nullptr) return false;
    if (Method() == m_pMsChapV2) {
        static_cast<tessaryEapClientMsChapV2*>(m_pMsChapV2)->GetReceiveFirstSessionKey(key);
        return true;
    }
    return Method()->GetMasterSessionKey(key);
}

tessaryEapStatus tessaryFastAuthClientEapBase::ProcessEapPayload(const byte* packet, uint32_t length) {
    byte code = 0, identifier = 0, type = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data, &dataLength))
        return SetFinalStatus(TESSARY_EAP_PARSE_FAILURE);
    if (code != RAD_EAP_CODE_REQUEST) return SetFinalStatus(TESSARY_EAP_PROTOCOL_FAILURE);

    if (type == RAD_EAP_TYPE_IDENTITY) {
        radEapPacketBuffer identity;
        identity.SetHeader(RAD_EAP_CODE_RESPONSE, identifier, RAD_EAP_TYPE_IDENTITY);
        identity.AppendString(m_pContext->GetUserName());
        identity.SetLength();
        m_pOuter->SendEapPayload(identity.GetData(), identity.GetSize());
        return 0;
    }
    dcfSecureByteArray response;  // may hold an inner credential (EAP-GTC's answer)
    response.SetSize(kResponseSize);
    uint32_t n = 0;
    const tessaryEapStatus status = ProcessEapPacket(packet, length, response.GetData(), kResponseSize, &n);
    if (status != 0) return status;
    if (n != 0) m_pOuter->SendEapPayload(response.GetData(), n);
    return 0;
}

tessaryEapClient* tessaryFastAuthClientEap::CreateInnerMethod(byte type) {
    const bool flag = m_pTypes != nullptr && m_pTypes->m_bPasswordFlag;
    if (type == RAD_EAP_TYPE_GTC) return new tessaryEapClientGenericTokenCard_FAST(m_pContext, flag);
    return m_pContext->CreateEapClient(type, &flag);
}

tessaryFastAuthClientEapInitialProvisioning::tessaryFastAuthClientEapInitialProvisioning(
    tessaryFastAuthClientObserver* outer, tessaryClientInfo* context, tessaryEapClient* parent)
    : tessaryFastAuthClientEapBase(outer, context, parent, &m_types) {
    m_types.m_types.Add(RAD_EAP_TYPE_MSCHAPV2);
}

tessaryEapClient* tessaryFastAuthClientEapInitialProvisioning::CreateInnerMethod(byte type) {
    if (type != RAD_EAP_TYPE_MSCHAPV2) return nullptr;
    auto* client = new tessaryEapClientMsChapV2(m_pContext);
    m_pOuter->ApplyProvisioningChallenges(client);
    client->SetAlwaysAcknowledgeFailure(true);
    return client;
}
