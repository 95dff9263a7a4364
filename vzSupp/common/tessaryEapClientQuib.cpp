// `Quib`: access point challenge, client response, EAP Success, client challenge, access
// point response, session key.
#include "tessaryEapClientQuib.h"

#include <cstring>

#include <openssl/crypto.h>

#include "crypto/dcfMD5.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "tessaryClientAuthContext.h"

tessaryEapStatus tessaryEapClientQuib::BeginAuthentication() {
    SetAuthenticated(false);
    m_nState = kWaitingForChallenge;
    return 0;
}

bool tessaryEapClientQuib::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    if (!m_bAuthenticated) return false;
    dcfMD5::Digest(msk, &m_key, sizeof m_key);
    return true;
}

tessaryEapStatus tessaryEapClientQuib::Parse(const byte* packet, uint32_t length, byte expectedCode,
                                             Message& m) {
    byte code = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!radEapDefs::ParseEapPacket(packet, length, &code, &m.identifier, &packetLength, &m.type, &data,
                                    &dataLength))
        return TESSARY_EAP_PARSE_FAILURE;
    if (code != expectedCode) return TESSARY_EAP_PROTOCOL_FAILURE;
    if (dataLength < kHeaderSize) return TESSARY_EAP_PARSE_FAILURE;
    if (data[0] != kVersion) return TESSARY_EAP_PROTOCOL_FAILURE;
    m.count = data[2];
    if (dataLength < kHeaderSize + m.count) return TESSARY_EAP_PARSE_FAILURE;
    m.data = data + kHeaderSize;
    return 0;
}

void tessaryEapClientQuib::Build(byte code, byte identifier, const byte* data, byte count) {
    m_response.SetHeader(code, identifier, m_eapType);
    const byte header[kHeaderSize] = {kVersion, 0, count};
    m_response.AppendBytes(header, kHeaderSize);
    m_response.AppendBytes(data, count);
    m_response.AppendString(m_pAuthContext->GetUserName());
    m_response.SetLength();
}

tessaryEapStatus tessaryEapClientQuib::ProcessRequest(const byte* packet, uint32_t length) {
    m_response.Clear();
    const tessaryEapStatus s = Step(packet, length);
    if (s == 0) return 0;
    m_response.Clear();
    m_nState = kFinished;
    return MakeStatus(s);
}

tessaryEapStatus tessaryEapClientQuib::Step(const byte* packet, uint32_t length) {
    switch (m_nState) {
        case kWaitingForChallenge:
            return OnChallenge(packet, length);
        case kWaitingForSuccess:
            return OnOutcome(packet, length);
        case kWaitingForResponse:
            return OnResponse(packet, length);
        case kIdle:
        case kFinished:
            break;
    }
    return TESSARY_EAP_PROTOCOL_FAILURE;
}

tessaryEapStatus tessaryEapClientQuib::OnChallenge(const byte* packet, uint32_t length) {
    Message m;
    if (const tessaryEapStatus s = Parse(packet, length, RAD_EAP_CODE_REQUEST, m)) return s;
    if (m.count != kChallengeSize) return TESSARY_EAP_PROTOCOL_FAILURE;
    const byte* ntHash = m_pAuthContext->GetNtPasswordHash();
    if (ntHash == nullptr) return TESSARY_EAP_NO_CREDENTIALS;
    m_eapType = m.type;
    std::memcpy(m_key.accessPointChallenge, m.data, kChallengeSize);
    radMschapUtility::ChallengeResponse(m_key.accessPointChallenge, ntHash, m_key.clientResponse);
    Build(RAD_EAP_CODE_RESPONSE, m.identifier, m_key.clientResponse, kResponseSize);
    m_nState = kWaitingForSuccess;
    return 0;
}

tessaryEapStatus tessaryEapClientQuib::OnOutcome(const byte* packet, uint32_t length) {
    byte code = 0, identifier = 0;
    uint16_t packetLength = 0;
    if (!radEapDefs::ParseEapHeader(packet, length, &code, &identifier, &packetLength))
        return TESSARY_EAP_PARSE_FAILURE;
    if (code == RAD_EAP_CODE_FAILURE) return TESSARY_EAP_SERVER_REJECT;
    if (code != RAD_EAP_CODE_SUCCESS) return TESSARY_EAP_PROTOCOL_FAILURE;
    dcfGetRandomBytes(m_key.clientChallenge, kChallengeSize);
    Build(RAD_EAP_CODE_REQUEST, identifier, m_key.clientChallenge, kChallengeSize);
    m_nState = kWaitingForResponse;
    return 0;
}

tessaryEapStatus tessaryEapClientQuib::OnResponse(const byte* packet, uint32_t length) {
    // A Response of another EAP type is not the access point's answer: ignored, whatever
    // it holds.
    byte code = 0, identifier = 0, type = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (radEapDefs::ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data,
                                   &dataLength) &&
        code == RAD_EAP_CODE_RESPONSE && type != m_eapType)
        return 0;
    Message m;
    if (const tessaryEapStatus s = Parse(packet, length, RAD_EAP_CODE_RESPONSE, m)) return s;
    if (m.count != kResponseSize) return TESSARY_EAP_PROTOCOL_FAILURE;
    const byte* ntHash = m_pAuthContext->GetNtPasswordHash();
    if (ntHash == nullptr) return TESSARY_EAP_NO_CREDENTIALS;
    radMschapUtility::HashNtPasswordHash(ntHash, m_key.passwordHashHash);
    radMschapUtility::ChallengeResponse(m_key.clientChallenge, m_key.passwordHashHash,
                                        m_key.accessPointResponse);
    if (CRYPTO_memcmp(m.data, m_key.accessPointResponse, kResponseSize) != 0)
        return TESSARY_EAP_CLIENT_REJECT;
    m_nState = kFinished;
    SetAuthenticated(true);
    m_pAuthContext->SignalMethodSuccess();
    return 0;
}
