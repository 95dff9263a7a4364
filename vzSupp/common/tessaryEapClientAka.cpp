// EAP-AKA (RFC 4187): identity in Identity, RAND and AUTN in Challenge,
// answered with RES, a Synchronization-Failure (AUTS) or an
// Authentication-Reject.
#include "tessaryEapClientSimAka.h"
#include "tessarySimAkaHost.h"

namespace {

const tessarySimAkaHostOps kAkaHost = {
    &tessaryClientAuthContext::GetAkaPermanentIdentity, &tessaryClientAuthContext::GetAkaPseudonym,
    &tessaryClientAuthContext::GetAkaReauthIdentity,    &tessaryClientAuthContext::RunAkaAlgorithm,
    &tessaryClientAuthContext::GetAkaReauthState,       &tessaryClientAuthContext::StoreAkaPseudonym,
    &tessaryClientAuthContext::StoreAkaReauthIdentity,  &tessaryClientAuthContext::SaveAkaReauthState,
};

}  // namespace

tessaryEapClientAka::tessaryEapClientAka(tessaryClientInfo* info)
    : tessaryEapClientSimAkaBase(info, TESSARY_EAP_ID_AKA, kAkaHost, m_akaCrypto) {}

tessaryEapStatus tessaryEapClientAka::Dispatch(byte subtype, radEapSimParser& parser) {
    using Handler = tessaryEapStatus (tessaryEapClientAka::*)(radEapSimParser&);
    static constexpr struct {
        byte subtype;
        Handler handler;
    } kHandlers[] = {
        {kAkaChallenge, &tessaryEapClientAka::HandleChallenge},
        {kAkaIdentity, &tessaryEapClientAka::HandleIdentity},
        {kNotification, &tessaryEapClientAka::HandleNotification},
        {kReauthentication, &tessaryEapClientAka::HandleReauthentication},
    };
    for (const auto& h : kHandlers)
        if (h.subtype == subtype) return (this->*h.handler)(parser);
    return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
}

tessaryEapStatus tessaryEapClientAka::HandleIdentity(radEapSimParser& parser) {
    byte request = 0;
    if (const tessaryEapStatus s = ReadIdentityAttributes(parser, &request)) return s;
    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kAkaIdentity);
    bool reauthIdentity = false;
    if (const tessaryEapStatus s = AnswerIdentityRequest(request, &reauthIdentity)) return s;
    m_response.SetLength();
    return 0;
}

tessaryEapStatus tessaryEapClientAka::HandleChallenge(radEapSimParser& parser) {
    BeginKeyedExchange();
    const byte* rand = nullptr;
    const byte* autn = nullptr;
    const byte* mac = nullptr;
    // Each of the three once, with exactly 16 bytes.
    struct Expected {
        byte type;
        const byte** value;
    } const kExpected[] = {{AT_RAND, &rand}, {AT_AUTN, &autn}, {AT_MAC, &mac}};
    while (!parser.AtEnd()) {
        if (!parser.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = parser.GetType();
        const Expected* e = nullptr;
        for (const Expected& x : kExpected)
            if (x.type == type) e = &x;
        if (e == nullptr) {
            if (const tessaryEapStatus s = Unexpected(type)) return s;
            continue;
        }
        if (*e->value != nullptr || parser.GetValueLength() != 16) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
        *e->value = parser.GetValue();
    }
    if (rand == nullptr || autn == nullptr || mac == nullptr) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    m_akaCrypto.SetRandAutn(rand, autn);

    dcfSecureByteArray result;
    tessaryEapStatus hostStatus, failure;
    if (!RunAlgorithm(result, &hostStatus, &failure)) return failure;
    if (hostStatus == kSynchronizationFailure) {
        // The sequence number is out of range: hand the server the USIM's AUTS.
        if (result.GetSize() != kAutsSize) return Fail(TESSARY_EAP_INTERNAL_FAILURE);
        m_akaCrypto.SetAlgorithmResult(result.GetData(), result.GetSize(),
                                       radEapSimAkaCryptoBase::kAkaResynchronize);
        const byte* auts = m_akaCrypto.GetAuts();
        m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kAkaSynchronizationFailure);
        m_response.AddAttribute(AT_AUTS, dcfReadBigEndian16(auts), auts + 2, kAutsSize - 2);
        m_response.SetLength();
        return 0;
    }
    if (hostStatus == kAutnRejected) {
        m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kAkaAuthenticationReject);
        m_response.SetLength();
        return 0;
    }
    m_akaCrypto.SetAlgorithmResult(result.GetData(), result.GetSize(), radEapSimAkaCryptoBase::kAkaVectors);
    if (const tessaryEapStatus s = CompleteChallenge(parser, mac, nullptr, 0)) return s;

    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kAkaChallenge);
    m_response.AddAttribute(AT_RES, radEapAkaCrypto::kResSize * 8, m_akaCrypto.GetRes(),
                            radEapAkaCrypto::kResSize);
    m_response.AddMac(m_akaCrypto, nullptr, 0);
    SetAuthenticated(true);
    return 0;
}
