// EAP-FAST around the TLS handshake: the Start, the key block, the inner message's TLVs,
// results, Crypto-Binding, the compound keys and the PAC calls to the host.
#include "tessaryEapFastTunnel.h"

#include <cstdio>
#include <cstring>

#include "tessaryClientInfo.h"
#include "tessaryClientInfoObserver.h"
#include "tessaryEapClientMsChapV2.h"
#include "tessarySuppIdentity.h"

namespace {

constexpr uint32_t kUnderstood[] = {
    radEapFastDefs::kTlvResult, radEapFastDefs::kTlvEapPayload,    radEapFastDefs::kTlvIntermediateResult,
    radEapFastDefs::kTlvPac,    radEapFastDefs::kTlvCryptoBinding,
};

// A value taken as text: the bytes up to the first zero, terminated.
dcfDumbStringImp<char> TextOf(const radEapFastTlv& tlv) {
    uint32_t n = 0;
    while (n < tlv.valueLength && tlv.value[n] != 0) ++n;
    return dcfDumbStringImp<char>(reinterpret_cast<const char*>(tlv.value), ptrdiff_t(n));
}

}  // namespace

tessaryEapFastTunnel::tessaryEapFastTunnel(tessaryClientInfo* context, tessaryEapClient* parent)
    : m_pContext(context), m_pParent(parent) {}

tessaryEapFastTunnel::~tessaryEapFastTunnel() = default;

void tessaryEapFastTunnel::Finish(tessaryEapStatus status) {
    m_nFinalStatus = MakeStatus(status);
    m_nState = kFinished;
}

void tessaryEapFastTunnel::OnStart(const byte* payload, uint32_t length) {
    radEapFastTlvList start;
    start.Read(payload, length);
    const radEapFastTlv& authorityId = start.Get(kStartAuthorityId);
    if (authorityId.valueLength == 0) {
        Finish(TESSARY_EAP_FAST_NO_AUTHORITY_ID);
        return;
    }
    const dcfDumbStringImp<char> authorityInfo = TextOf(start.Get(kStartAuthorityIdInfo));
    tessaryClientInfoObserver* host = m_pContext->GetObserver();
    m_storedPac.SetSize(0);
    if (!host->FindPac(m_pContext->GetUserName(), authorityInfo.GetString(), authorityId.value,
                       authorityId.valueLength, m_storedPac)) {
        Finish(TESSARY_EAP_NO_CREDENTIALS);
        return;
    }
    if (m_storedPac.GetSize() == 0) return;  // no PAC: the handshake provisions one

    radEapFastPacElements pac;
    radEapFastPac::ReadPac(m_storedPac.GetData(), m_storedPac.GetSize(), pac);
    if (pac.key.valueLength == 0 || pac.opaque.valueLength == 0) {
        Finish(TESSARY_EAP_FAST_PAC_REJECTED);
        host->ReportPacResult(m_nFinalStatus, m_pContext->GetUserName(), authorityInfo.GetString(),
                              authorityId.value, authorityId.valueLength, m_storedPac.GetData(),
                              m_storedPac.GetSize());
        return;
    }
    if (m_pSession == nullptr) {
        Finish(TESSARY_EAP_INTERNAL_FAILURE);
        return;
    }
    vzlibSessionSetPacKey(m_pSession, pac.key.value, pac.key.valueLength);
    vzlibSessionSetPacOpaque(m_pSession, pac.opaque.tlv, pac.opaque.tlvLength);
    m_bPacHeld = true;
}

void tessaryEapFastTunnel::ReportStoredPac(tessaryEapStatus status) {
    radEapFastPacElements pac;
    radEapFastPac::ReadPac(m_storedPac.GetData(), m_storedPac.GetSize(), pac);
    const dcfDumbStringImp<char> authorityInfo = TextOf(pac.authorityIdInfo);
    m_pContext->GetObserver()->ReportPacResult(
        status, pac.hasInitiatorId ? m_pContext->GetUserName() : nullptr, authorityInfo.GetString(),
        pac.authorityId.value, pac.authorityId.valueLength, m_storedPac.GetData(), m_storedPac.GetSize());
}

tessaryEapStatus tessaryEapFastTunnel::OpenTunnel() {
    if (m_pSession == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    CreateInnerClient();
    byte extra[kKeyBlockExtraSize];
    const bool ok = vzlibSessionGetKeyBlockExtra(m_pSession, extra, kKeyBlockExtraSize) == vzlibOk;
    if (ok) UseKeyBlockExtra(extra);
    dcfSecureZero(extra, sizeof extra);
    return ok ? 0 : MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
}

void tessaryEapFastTunnel::CreateInnerClient() {
    if (m_inner != nullptr) return;
    tessarySuppIdentity* identity = m_pContext->Identity();
    if (m_bPacHeld)
        m_inner = std::make_unique<tessaryFastAuthClientEap>(
            this, m_pContext, m_pParent, identity != nullptr ? &identity->FastTypes() : nullptr);
    else
        m_inner = std::make_unique<tessaryFastAuthClientEapInitialProvisioning>(this, m_pContext, m_pParent);
}

void tessaryEapFastTunnel::UseKeyBlockExtra(const byte extra[kKeyBlockExtraSize]) {
    m_keys.SetSessionKeySeed(extra);
    m_challenges.Assign(extra + radEapFastCompoundKeys::kSimckSize, 2 * kChallengeSize);
}

void tessaryEapFastTunnel::SendEapPayload(const byte* packet, uint32_t length) {
    m_outgoing.AppendTlv(uint16_t(kTlvMandatory | kTlvEapPayload), packet, length);
}

void tessaryEapFastTunnel::ApplyProvisioningChallenges(tessaryEapClientMsChapV2* client) {
    byte zeros[2 * kChallengeSize] = {};
    const byte* c = m_challenges.GetSize() == 2 * kChallengeSize ? m_challenges.GetData() : zeros;
    client->SetChallenges(c, c + kChallengeSize);
}

tessaryEapStatus tessaryEapFastTunnel::DeliverEapPayload(const radEapFastTlv& payload) {
    if (m_inner == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    if (payload.valueLength == 0) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    byte code = 0, identifier = 0;
    uint16_t packetLength = 0;
    if (!radEapDefs::ParseEapHeader(payload.value, payload.valueLength, &code, &identifier, &packetLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (code != RAD_EAP_CODE_REQUEST) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    return m_inner->ProcessEapPayload(payload.value, payload.valueLength);
}

tessaryEapStatus tessaryEapFastTunnel::UpdateCompoundKeys() {
    byte innerKey[kTessaryMasterSessionKeySize] = {};
    if (m_inner != nullptr && !m_inner->GetInnerSessionKey(innerKey))
        std::memset(innerKey, 0, sizeof innerKey);  // a method without keys binds zeros
    const bool ok = m_pSession != nullptr && m_keys.Update(m_pSession, innerKey);
    dcfSecureZero(innerKey, sizeof innerKey);
    return ok ? 0 : MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
}

tessaryEapStatus tessaryEapFastTunnel::ProcessTlvs(const byte* data, uint32_t length) {
    m_tlvs.Read(data, length);
    for (uint32_t type : kUnderstood) m_tlvs.SetUnderstood(type);
    if (m_tlvs.HasUnrecognisedMandatory()) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);

    if (m_tlvs.Has(kTlvEapPayload)) {
        const tessaryEapStatus s = DeliverEapPayload(m_tlvs.Get(kTlvEapPayload));
        if (s != 0) return s;
    }
    uint16_t type = kTlvResult, value = 0;
    if (!m_tlvs.Get(kTlvResult).GetValue16(&value)) {
        type = kTlvIntermediateResult;
        if (!m_tlvs.Get(kTlvIntermediateResult).GetValue16(&value)) return 0;  // the exchange goes on
    }

    tessaryEapStatus status = 0;
    if (m_inner != nullptr) {
        status = m_inner->GetAuthResult();
        if (tessaryEapIsSuccess(status)) status = 0;
        GetMethodName();  // records the inner method's name while it is there
    }
    if (status == 0 && value != kResultSuccess) status = MakeStatus(TESSARY_EAP_SERVER_REJECT);
    if (status == 0 && m_nState != kSucceeded && m_inner == nullptr)
        status = MakeStatus(TESSARY_EAP_CLIENT_REJECT);
    const radEapFastTlv& binding = m_tlvs.Get(kTlvCryptoBinding);
    if (status == 0 && binding.IsPresent()) status = UpdateCompoundKeys();
    m_inner.reset();

    byte response[radEapFastCryptoBinding::kSize];
    bool answerBinding = false;
    if (status == 0) {
        if (binding.IsPresent()) {
            const tessaryEapStatus fields = radEapFastCryptoBinding::CheckRequest(binding);
            if (fields != 0) return MakeStatus(fields);
            if (radEapFastCryptoBinding::VerifyMac(m_keys.GetCmk(), binding.tlv)) {
                radEapFastCryptoBinding::BuildResponse(m_keys.GetCmk(), binding.tlv, response);
                answerBinding = true;
            } else {
                status = MakeStatus(TESSARY_EAP_CLIENT_REJECT);
            }
        } else if (m_nState != kSucceeded) {
            status = MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);  // the first success must be bound
        }
    }
    if (status != 0) {
        Finish(status);
        value = kResultFailure;
    } else {
        m_nState = kSucceeded;
    }
    m_outgoing.AppendResult(type, value);
    if (m_nState == kSucceeded) {
        if (answerBinding) m_outgoing.Append(response, sizeof response);
        if (m_tlvs.Has(kTlvPac)) StoreReceivedPac(m_tlvs.Get(kTlvPac));
    }
    return 0;
}

void tessaryEapFastTunnel::StoreReceivedPac(const radEapFastTlv& pac) {
    m_outgoing.AppendPacAcknowledgement();
    radEapFastPacElements e;
    radEapFastPac::ReadAttributes(pac.value, pac.valueLength, e);
    const dcfDumbStringImp<char> authorityInfo = TextOf(e.authorityIdInfo);
    m_pContext->GetObserver()->StorePac(e.hasInitiatorId ? m_pContext->GetUserName() : nullptr,
                                        authorityInfo.GetString(), e.authorityId.value,
                                        e.authorityId.valueLength, pac.tlv, pac.tlvLength, e.lifetime);
}

const char* tessaryEapFastTunnel::GetMethodName() {
    if (m_methodName.GetLength() != 0) return m_methodName.GetString();
    char head[24];
    if (m_nVersion == -1)
        std::snprintf(head, sizeof head, "EAP-FAST");
    else
        std::snprintf(head, sizeof head, "EAP-FAST/v%1u", unsigned(m_nVersion));
    m_methodName = head;
    if (m_inner != nullptr) {
        m_methodName += " [";
        m_methodName += m_inner->GetMethodName();
        m_methodName += "]";
    }
    return m_methodName.GetString();
}

bool tessaryEapFastTunnel::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) const {
    return m_pSession != nullptr && m_keys.GetMasterSessionKey(m_pSession, msk);
}
