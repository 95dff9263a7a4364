// EAP-GTC inside EAP-FAST: challenges, the failure text and the password change.
#include "tessaryEapClientGenericTokenCard_FAST.h"

#include <cstring>

#include "collections/dcfPrimitiveArray.h"
#include "radMschapUtility.h"
#include "tessaryClientAuthContext.h"

namespace {

constexpr char kChallengePrefix[] = "CHALLENGE=";
constexpr uint32_t kChallengePrefixSize = sizeof kChallengePrefix - 1;
constexpr char kResponsePrefix[] = "RESPONSE=";
constexpr uint32_t kPasswordExpired = 648;

// The MS-CHAP error codes of the failure text and the statuses they end the exchange with;
// any other code is a server reject.
struct ErrorRow {
    uint32_t error;
    tessaryEapStatus status;
};
constexpr ErrorRow kErrors[] = {
    {646, TESSARY_EAP_RESTRICTED_LOGON_HOURS}, {647, TESSARY_EAP_ACCOUNT_DISABLED},
    {648, TESSARY_EAP_PASSWORD_EXPIRED},       {649, TESSARY_EAP_NO_PERMISSION},
    {709, TESSARY_EAP_PASSWORD_CHANGE_ERROR},
};

tessaryEapStatus StatusOfError(uint32_t error) {
    for (const ErrorRow& r : kErrors)
        if (r.error == error) return r.status;
    return TESSARY_EAP_SERVER_REJECT;
}

bool SameText(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

tessaryEapStatus tessaryEapClientGenericTokenCard_FAST::GetAuthResult() {
    if (m_nState == kFinished)
        return m_nFinalStatus != 0 ? m_nFinalStatus : MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    return tessaryEapClientBase::GetAuthResult();
}

void tessaryEapClientGenericTokenCard_FAST::Finish(tessaryEapStatus status) {
    m_nFinalStatus = MakeStatus(status);
    m_nState = kFinished;
}

tessaryEapStatus tessaryEapClientGenericTokenCard_FAST::ProcessRequest(const byte* packet, uint32_t length) {
    if (m_nState == kFinished) return m_nFinalStatus;
    byte code = 0, identifier = 0, type = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!radEapDefs::ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data,
                                    &dataLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (code != RAD_EAP_CODE_REQUEST) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);

    m_response.SetHeader(RAD_EAP_CODE_RESPONSE, identifier, type);
    const bool challenge =
        dataLength >= kChallengePrefixSize && std::memcmp(data, kChallengePrefix, kChallengePrefixSize) == 0;
    const tessaryEapStatus status =
        challenge ? OnChallenge(data + kChallengePrefixSize, dataLength - kChallengePrefixSize)
                  : OnFailureText(data, dataLength);
    if (status != 0) {
        m_response.Clear();
        return status;
    }
    m_response.SetLength();
    if (m_nState == kBegun) {
        m_nState = kAnswered;
        // Whether the inner exchange succeeded is for EAP-FAST's Result and Crypto-Binding.
        SetAuthenticated(true);
    }
    return 0;
}

tessaryEapStatus tessaryEapClientGenericTokenCard_FAST::OnChallenge(const byte* challenge, uint32_t length) {
    if (m_nState == kBegun && m_bUsePassword && m_pAuthContext->HasPassword()) {
        const char* password = m_pAuthContext->GetPassword();
        if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
        m_passwordSent = password;
        AppendAnswer(reinterpret_cast<const byte*>(password), uint32_t(std::strlen(password)));
        return 0;
    }
    dcfSecureByteArray answer;
    if (!m_pAuthContext->PromptTokenResponse(reinterpret_cast<const char*>(challenge), length, answer))
        return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    AppendAnswer(answer.GetData(), answer.GetSize());
    return 0;
}

tessaryEapStatus tessaryEapClientGenericTokenCard_FAST::OnFailureText(const byte* text, uint32_t length) {
    radMschapUtility::FailureMessage failure;
    if (!radMschapUtility::ParseFailureMessage(reinterpret_cast<const char*>(text), length, failure))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (failure.error != kPasswordExpired || !failure.retry) {
        Finish(StatusOfError(failure.error));
        return 0;  // answered with an empty Response
    }
    dcfSecureStringHolder oldPassword, newPassword;
    if (!m_pAuthContext->PromptPasswordChange(failure.message.GetString(), oldPassword, newPassword) ||
        !SameText(oldPassword.Get(), m_passwordSent.Get())) {
        Finish(TESSARY_EAP_PASSWORD_CHANGE_ERROR);
        return 0;
    }
    AppendAnswer(reinterpret_cast<const byte*>(newPassword.c_str()), uint32_t(newPassword.GetLength()));
    return 0;
}

void tessaryEapClientGenericTokenCard_FAST::AppendAnswer(const byte* answer, uint32_t length) {
    m_response.AppendString(kResponsePrefix);
    m_response.AppendString(m_pAuthContext->GetUserName());
    m_response.AppendByte(0);
    m_response.AppendBytes(answer, length);
}
