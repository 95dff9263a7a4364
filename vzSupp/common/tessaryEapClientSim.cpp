// EAP-SIM (RFC 4186): version negotiation and identity in Start, GSM triplets
// in Challenge.
#include <cstring>

#include "dcf/dcfEndian.h"
#include "tessaryEapClientSimAka.h"
#include "tessarySimAkaHost.h"

namespace {

const tessarySimAkaHostOps kSimHost = {
    &tessaryClientAuthContext::GetSimPermanentIdentity, &tessaryClientAuthContext::GetSimPseudonym,
    &tessaryClientAuthContext::GetSimReauthIdentity,    &tessaryClientAuthContext::RunSimAlgorithm,
    &tessaryClientAuthContext::GetSimReauthState,       &tessaryClientAuthContext::StoreSimPseudonym,
    &tessaryClientAuthContext::StoreSimReauthIdentity,  &tessaryClientAuthContext::SaveSimReauthState,
};

// The versions this client speaks, in order of preference.
constexpr uint16_t kSupportedVersions[] = {1};

}  // namespace

tessaryEapClientSim::tessaryEapClientSim(tessaryClientInfo* info)
    : tessaryEapClientSimAkaBase(info, TESSARY_EAP_ID_SIM, kSimHost, m_simCrypto) {
    for (uint16_t v : kSupportedVersions) m_supportedVersions.Add(v);
}

tessaryEapStatus tessaryEapClientSim::Dispatch(byte subtype, radEapSimParser& parser) {
    using Handler = tessaryEapStatus (tessaryEapClientSim::*)(radEapSimParser&);
    static constexpr struct {
        byte subtype;
        Handler handler;
    } kHandlers[] = {
        {kSimStart, &tessaryEapClientSim::HandleStart},
        {kSimChallenge, &tessaryEapClientSim::HandleChallenge},
        {kNotification, &tessaryEapClientSim::HandleNotification},
        {kReauthentication, &tessaryEapClientSim::HandleReauthentication},
    };
    for (const auto& h : kHandlers)
        if (h.subtype == subtype) return (this->*h.handler)(parser);
    return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
}

tessaryEapStatus tessaryEapClientSim::TakeIdentityMessageAttribute(const radEapSimParser& parser) {
    if (parser.GetType() != AT_VERSION_LIST) return Unexpected(parser.GetType());
    const uint32_t listLength = parser.GetShortValue();
    if (m_nSelectedVersion != 0 || listLength % 2 != 0 || listLength > parser.GetValueLength())
        return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    const byte* list = parser.GetValue();
    // Our preference decides, not the order of the server's list.
    for (uint32_t i = 0; i < m_supportedVersions.GetSize() && m_nSelectedVersion == 0; ++i)
        for (uint32_t at = 0; at < listLength; at += 2)
            if (dcfReadBigEndian16(list + at) == *m_supportedVersions.ElementAt(i))
                m_nSelectedVersion = *m_supportedVersions.ElementAt(i);
    if (m_nSelectedVersion == 0) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    m_simCrypto.SetVersionList(list, listLength);
    m_simCrypto.SetSelectedVersion(m_nSelectedVersion);
    return 0;
}

tessaryEapStatus tessaryEapClientSim::HandleStart(radEapSimParser& parser) {
    m_nSelectedVersion = 0;
    byte request = 0;
    if (const tessaryEapStatus s = ReadIdentityAttributes(parser, &request)) return s;
    if (m_nSelectedVersion == 0) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);

    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kSimStart);
    bool reauthIdentity = false;
    if (const tessaryEapStatus s = AnswerIdentityRequest(request, &reauthIdentity)) return s;
    if (!reauthIdentity) {
        m_simCrypto.GenerateNonceMT();
        m_response.AddAttribute(AT_NONCE_MT, 0, m_simCrypto.GetNonceMT(), kNonceSize);
        m_response.AddAttribute(AT_SELECTED_VERSION, m_nSelectedVersion);
    }
    m_response.SetLength();
    return 0;
}

tessaryEapStatus tessaryEapClientSim::HandleChallenge(radEapSimParser& parser) {
    BeginKeyedExchange();
    const byte* rands = nullptr;
    uint32_t n = 0;
    const byte* mac = nullptr;
    while (!parser.AtEnd()) {
        if (!parser.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = parser.GetType();
        if (type == AT_RAND) {
            const uint32_t length = parser.GetValueLength();
            if (rands != nullptr || m_nRandCount != 0 || length % kRandSize != 0 || length / kRandSize > 3)
                return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
            n = length / kRandSize;
            if (n < m_nMinimumRandCount) return Fail(TESSARY_EAP_CLIENT_REJECT);
            rands = parser.GetValue();
            // RFC 4186 has the peer refuse a challenge that repeats a RAND.
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i + 1; j < n; ++j)
                    if (std::memcmp(rands + i * kRandSize, rands + j * kRandSize, kRandSize) == 0)
                        return Fail(TESSARY_EAP_CLIENT_REJECT);
        } else if (type == AT_MAC) {
            if (const tessaryEapStatus s = TakeMac(parser, &mac)) return s;
        } else if (const tessaryEapStatus s = Unexpected(type)) {
            return s;
        }
    }
    if (rands == nullptr || mac == nullptr) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    m_nRandCount = n;
    m_simCrypto.SetRands(rands, n);

    dcfSecureByteArray result;
    tessaryEapStatus hostStatus, failure;
    if (!RunAlgorithm(result, &hostStatus, &failure)) return failure;
    m_simCrypto.SetAlgorithmResult(result.GetData(), result.GetSize(), radEapSimAkaCryptoBase::kSimTriplets);
    if (const tessaryEapStatus s = CompleteChallenge(parser, mac, m_simCrypto.GetNonceMT(), kNonceSize))
        return s;

    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kSimChallenge);
    m_response.AddMac(m_simCrypto, m_simCrypto.GetSres(), m_simCrypto.GetSresLength());
    SetAuthenticated(true);
    return 0;
}
