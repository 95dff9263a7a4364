// EAP-MSCHAPv2: Challenge, Success and Failure, the password change, the MPPE session key.
#include "tessaryEapClientMsChapV2.h"

#include <cstring>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "encodings/dcfUtf.h"
#include "strings/dcfStringHolder.h"
#include "tessaryClientAuthContext.h"

namespace {

// The MS-CHAP error codes of a Failure and the statuses they end the method with; any
// other code is a server reject.
struct ErrorRow {
    uint32_t error;
    tessaryEapStatus status;
};
constexpr ErrorRow kErrors[] = {
    {646, TESSARY_EAP_RESTRICTED_LOGON_HOURS}, {647, TESSARY_EAP_ACCOUNT_DISABLED},
    {648, TESSARY_EAP_PASSWORD_EXPIRED},       {649, TESSARY_EAP_NO_PERMISSION},
    {691, TESSARY_EAP_SERVER_REJECT},          {709, TESSARY_EAP_PASSWORD_CHANGE_ERROR},
};
constexpr uint32_t kPasswordExpired = 648;

tessaryEapStatus StatusOfError(uint32_t error) {
    for (const ErrorRow& r : kErrors)
        if (r.error == error) return r.status;
    return TESSARY_EAP_SERVER_REJECT;
}

constexpr uint32_t kChallengeValueSize = 16;
constexpr uint32_t kResponseValueSize = 49;
// Challenge: opcode, id, MS-Length, Value-Size, 16 challenge bytes.
constexpr uint32_t kMinChallengeLength = 21;

}  // namespace

tessaryEapClientMsChapV2::tessaryEapClientMsChapV2(tessaryClientAuthContext* context)
    : tessaryEapClientBase(context, TESSARY_EAP_ID_MSCHAPV2) {}

tessaryEapClientMsChapV2::~tessaryEapClientMsChapV2() {
    dcfSecureZero(m_ntHash, sizeof m_ntHash);
    dcfSecureZero(m_passwordHashHash, sizeof m_passwordHashHash);
    dcfSecureZero(m_masterKey, sizeof m_masterKey);
}

tessaryEapStatus tessaryEapClientMsChapV2::BeginAuthentication() {
    m_nState = kWaitingForChallenge;
    SetAuthenticated(false);
    return 0;
}

tessaryEapStatus tessaryEapClientMsChapV2::GetAuthResult() {
    if (m_nState == kFailureAcknowledged)
        return MakeStatus(m_nFailureStatus != 0 ? m_nFailureStatus : TESSARY_EAP_INTERNAL_FAILURE);
    return tessaryEapClientBase::GetAuthResult();
}

void tessaryEapClientMsChapV2::SessionKey(byte msk[kTessaryMasterSessionKeySize], bool sendFirst) {
    GetMasterKey(m_passwordHashHash, m_ntResponse, m_masterKey);
    std::memset(msk, 0, kTessaryMasterSessionKeySize);
    GetAsymmetricStartKey(m_masterKey, msk + (sendFirst ? 16 : 0), 16, false, false);  // receive key
    GetAsymmetricStartKey(m_masterKey, msk + (sendFirst ? 0 : 16), 16, true, false);   // send key
}

bool tessaryEapClientMsChapV2::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    SessionKey(msk, true);
    return true;
}

void tessaryEapClientMsChapV2::GetReceiveFirstSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    SessionKey(msk, false);
}

void tessaryEapClientMsChapV2::SetChallenges(const byte authenticatorChallenge[16],
                                             const byte peerChallenge[16]) {
    std::memcpy(m_authenticatorChallenge, authenticatorChallenge, 16);
    std::memcpy(m_peerChallenge, peerChallenge, 16);
    m_bChallengesGiven = true;
}

void tessaryEapClientMsChapV2::BeginResponse() {
    m_response.SetHeader(RAD_EAP_CODE_RESPONSE, m_eapIdentifier, m_eapType);
}

tessaryEapStatus tessaryEapClientMsChapV2::ProcessRequest(const byte* packet, uint32_t length) {
    byte code = 0, type = 0, identifier = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!radEapDefs::ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data,
                                    &dataLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    m_eapIdentifier = identifier;
    m_eapType = type;
    if (code != RAD_EAP_CODE_REQUEST || dataLength < kHeaderSize)
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    const uint32_t msLength = dcfNetToHost16(data + 2);
    // MS-Length counts the four header bytes too: less than that is no length at all.
    if (msLength < kHeaderSize || dataLength < msLength) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    switch (data[0]) {
        case kOpChallenge:
            return OnChallenge(data, msLength);
        case kOpSuccess:
            return OnSuccess(data, msLength);
        case kOpFailure:
            return OnFailure(data, msLength);
        default:
            return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    }
}

tessaryEapStatus tessaryEapClientMsChapV2::OnChallenge(const byte* data, uint32_t msLength) {
    if (m_nState != kWaitingForChallenge) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    if (msLength < kMinChallengeLength) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (data[4] != kChallengeValueSize) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    const byte* hash = m_pAuthContext->GetNtPasswordHash();
    const char* name = m_pAuthContext->GetUserNameNoDomain();
    if (hash == nullptr || name == nullptr || name[0] == 0) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    m_userName = name;
    std::memcpy(m_ntHash, hash, 16);
    if (!m_bChallengesGiven) {
        std::memcpy(m_authenticatorChallenge, data + 5, 16);
        dcfGetRandomBytes(m_peerChallenge, 16);
    }
    GenerateNTResponse(m_authenticatorChallenge, m_peerChallenge, m_userName, m_ntHash, m_ntResponse);

    static const byte kZeros[16] = {};
    const uint32_t nameLength = m_userName.GetLength();
    byte header[5] = {kOpResponse, data[1], 0, 0, kResponseValueSize};
    dcfHostToNet16(header + 2, uint16_t(5 + kResponseValueSize + nameLength));
    BeginResponse();
    m_response.AppendBytes(header, sizeof header);
    m_response.AppendBytes(m_bChallengesGiven ? kZeros : m_peerChallenge, 16);
    m_response.AppendBytes(kZeros, 8);
    m_response.AppendBytes(m_ntResponse, 24);
    m_response.AppendByte(0);  // Flags
    m_response.AppendBytes(reinterpret_cast<const byte*>(m_userName.GetString()), nameLength);
    m_response.SetLength();
    m_msChapId = data[1];
    m_nState = kResponseSent;
    return 0;
}

tessaryEapStatus tessaryEapClientMsChapV2::OnSuccess(const byte* data, uint32_t msLength) {
    if (m_nState != kResponseSent && m_nState != kChangePasswordSent)
        return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    HashNtPasswordHash(m_ntHash, m_passwordHashHash);
    byte received[20];
    dcfDumbStringImp<char> message;
    if (!ParseSuccessMessage(reinterpret_cast<const char*>(data + kHeaderSize), msLength - kHeaderSize,
                             received, message))
        return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    if (!CheckAuthenticatorResponse(m_passwordHashHash, m_ntResponse, m_peerChallenge,
                                    m_authenticatorChallenge, m_userName, received))
        return MakeStatus(TESSARY_EAP_CLIENT_REJECT);
    BeginResponse();
    m_response.AppendByte(kOpSuccess);
    m_response.SetLength();
    SetAuthenticated(true);
    m_nState = kSuccessAcknowledged;
    return 0;
}

tessaryEapStatus tessaryEapClientMsChapV2::OnFailure(const byte* data, uint32_t msLength) {
    if (m_nState != kResponseSent && m_nState != kChangePasswordSent)
        return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    FailureMessage failure;
    if (!ParseFailureMessage(reinterpret_cast<const char*>(data + kHeaderSize), msLength - kHeaderSize,
                             failure))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    const tessaryEapStatus mapped = StatusOfError(failure.error);
    if (failure.error == kPasswordExpired && m_nState == kResponseSent) {
        if (failure.version != 3) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
        return ChangePassword(failure, data[1]);
    }
    if (failure.retry && !m_bAlwaysAcknowledgeFailure) return MakeStatus(mapped);
    BeginResponse();
    m_response.AppendByte(kOpFailure);
    m_response.SetLength();
    m_nFailureStatus = mapped;
    m_nState = kFailureAcknowledged;
    return 0;
}

tessaryEapStatus tessaryEapClientMsChapV2::ChangePassword(const FailureMessage& failure, byte failureId) {
    if (failure.challenge.GetSize() != 16) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    PasswordChange change;
    if (!ObtainPasswordChange(*m_pAuthContext, failure.message.GetString(), change))
        return MakeStatus(TESSARY_EAP_PASSWORD_CHANGE_ERROR);
    m_bChallengesGiven = false;

    std::memcpy(m_ntHash, change.newHash.data, 16);
    std::memcpy(m_authenticatorChallenge, failure.challenge.GetData(), 16);
    dcfGetRandomBytes(m_peerChallenge, 16);
    GenerateNTResponse(m_authenticatorChallenge, m_peerChallenge, m_userName, m_ntHash, m_ntResponse);

    dcfSecureFixedArray<byte, kMsChapPasswordBlockSize> encryptedPassword;
    NewPasswordEncryptedWithOldNtPasswordHash(change.newUnits.data, change.oldHash.data,
                                              encryptedPassword.data);
    byte encryptedHash[16];
    OldNtPasswordHashEncryptedWithNewNtPasswordHash(change.oldHash.data, change.newHash.data, encryptedHash);

    static const byte kZeros[8] = {};
    const byte id = failureId == m_msChapId ? byte(failureId + 1) : failureId;
    byte header[4] = {kOpChangePassword, id, 0, 0};
    dcfHostToNet16(header + 2, uint16_t(kChangePasswordLength));
    BeginResponse();
    m_response.AppendBytes(header, sizeof header);
    m_response.AppendBytes(encryptedPassword.data, kMsChapPasswordBlockSize);
    m_response.AppendBytes(encryptedHash, 16);
    m_response.AppendBytes(m_peerChallenge, 16);
    m_response.AppendBytes(kZeros, 8);
    m_response.AppendBytes(m_ntResponse, 24);
    m_response.AppendBytes(kZeros, 2);  // Flags
    m_response.SetLength();
    m_nState = kChangePasswordSent;
    return 0;
}
