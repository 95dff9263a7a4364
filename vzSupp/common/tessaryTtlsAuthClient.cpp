// The inner clients of EAP-TTLS and the walk that hands them the tunnel's AVPs.
#include "tessaryTtlsAuthClient.h"

#include <cstdio>
#include <cstring>

#include "crypto/dcfMD5.h"
#include "encodings/dcfUtf.h"
#include "radDiameterParser.h"
#include "radEapDefs.h"
#include "strings/dcfStringHolder.h"
#include "tessaryClientAuthContext.h"
#include "tessaryClientInfo.h"

namespace {

// Visits every AVP of data with its index; false at the first malformed one.
template <class Visit>
bool ForEachAvp(const byte* data, uint32_t length, Visit visit) {
    radDiameterParser parser(data, length);
    for (uint32_t index = 0; !parser.AtEnd(); ++index) {
        if (!parser.Next()) return false;
        if (!visit(parser, index)) break;
    }
    return true;
}

bool IsAvp(const radDiameterParser& p, uint32_t vendor, uint32_t code) {
    return p.GetVendorId() == vendor && p.GetCode() == code;
}

// The MS-CHAP-Error numbers and the statuses they end the inner client with; 648 (password
// expired) may lead to a password change instead, and any number not here is a reject.
struct ErrorRow {
    uint32_t error;
    tessaryEapStatus status;
};
constexpr ErrorRow kMsChapErrors[] = {
    {646, TESSARY_EAP_RESTRICTED_LOGON_HOURS}, {647, TESSARY_EAP_ACCOUNT_DISABLED},
    {648, TESSARY_EAP_PASSWORD_EXPIRED},       {649, TESSARY_EAP_NO_PERMISSION},
    {709, TESSARY_EAP_PASSWORD_CHANGE_ERROR},
};
constexpr uint32_t kPasswordExpired = 648;

tessaryEapStatus StatusOfError(uint32_t error) {
    for (const ErrorRow& r : kMsChapErrors)
        if (r.error == error) return r.status;
    return TESSARY_EAP_SERVER_REJECT;
}

// MS-CHAP2-Success: the identifier and the 42 characters "S=<40 hex digits>", then more.
constexpr uint32_t kMinSuccessData = 1 + kMsChapAuthResponseTextSize;
// MS-CHAP2-CPW: the peer challenge, reserved bytes and NT-Response the server checks next.
constexpr uint32_t kCpwResponseOffset = 18;
constexpr uint32_t kResponseTailSize = kMsChap2ResponseSize - 2;

}  // namespace

// ---- base ---------------------------------------------------------------------------

tessaryTtlsAuthClient::tessaryTtlsAuthClient(tessaryClientAuthContext* context, tessaryEapStatus innerId)
    : m_pAuthContext(context), m_nInnerId(innerId) {}

tessaryTtlsAuthClient::~tessaryTtlsAuthClient() = default;

tessaryEapStatus tessaryTtlsAuthClient::CheckAuthenticated() {
    return m_bAuthenticated ? 0 : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryTtlsAuthClient::GetAuthResult() {
    return m_bAuthenticated ? TESSARY_EAP_SUCCESS : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryTtlsAuthClient::Process(const byte*, uint32_t, byte*, uint32_t,
                                                radDiameterFormatter&) {
    return 0;
}

void tessaryTtlsAuthClient::AddUserName(radDiameterFormatter& answer) {
    answer.AddAvpString(kUserName, M, 0, m_pAuthContext->GetUserName());
}

tessaryEapStatus tessaryTtlsProcessInnerAvps(tessaryTtlsAuthClient& client, const byte* data, uint32_t length,
                                             radDiameterFormatter& answer, tessaryEapStatus outerId) {
    dcfPrimitiveArray<byte> understood;
    const bool wellFormed = ForEachAvp(data, length, [&](const radDiameterParser& p, uint32_t) {
        understood.Add(p.IsMandatory() ? 0 : 1);
        return true;
    });
    if (!wellFormed) return TESSARY_EAP_PARSE_FAILURE | outerId;
    const tessaryEapStatus s =
        client.Process(data, length, understood.GetData(), understood.GetSize(), answer);
    if (s == 0 && understood.Contains(0)) return TESSARY_EAP_PROTOCOL_FAILURE | outerId;
    return s;
}

// ---- PAP ----------------------------------------------------------------------------

tessaryTtlsAuthClientPap::tessaryTtlsAuthClientPap(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClient(context, TESSARY_EAP_ID_TTLS_PAP) {}

tessaryEapStatus tessaryTtlsAuthClientPap::FirstAnswer(radDiameterFormatter& answer) {
    const char* password = m_pAuthContext->GetPassword();
    if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    AddUserName(answer);
    answer.AddAvpString(kUserPassword, M, 0, password);
    m_bAuthenticated = true;
    return 0;
}

tessaryEapStatus tessaryTtlsAuthClientPap::Process(const byte* avps, uint32_t length, byte* understood,
                                                   uint32_t count, radDiameterFormatter& answer) {
    if (NextStep() == 0) {
        std::printf("PAP: step 0\n");
        return FirstAnswer(answer);
    }
    std::printf("PAP: step %u\n", Steps());

    const byte* reply = nullptr;
    uint32_t replyLength = 0;
    bool seen = false, shortPrompt = false;
    const bool wellFormed = ForEachAvp(avps, length, [&](const radDiameterParser& p, uint32_t index) {
        if (IsAvp(p, 0, kReplyMessage)) {
            MarkUnderstood(understood, count, index);
            reply = p.GetData();
            replyLength = p.GetDataLength();
            seen = true;
        } else if (TakesPrompt() && IsAvp(p, 0, kPrompt)) {
            MarkUnderstood(understood, count, index);
            uint32_t prompt;  // read, and changes nothing
            if (!p.GetUint32(prompt)) {
                shortPrompt = true;
                return false;
            }
        }
        return true;
    });
    if (!wellFormed) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (shortPrompt || !seen) return 0;

    dcfSecureByteArray response;
    if (!m_pAuthContext->PromptTokenResponse(reinterpret_cast<const char*>(reply), replyLength, response))
        return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    AddUserName(answer);
    answer.AddAvp(kUserPassword, M, 0, response.GetData(), response.GetSize());
    return 0;
}

tessaryTtlsAuthClientPapToken::tessaryTtlsAuthClientPapToken(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClientPap(context) {}

tessaryEapStatus tessaryTtlsAuthClientPapToken::FirstAnswer(radDiameterFormatter& answer) {
    dcfSecureByteArray code;
    if (!m_pAuthContext->PromptTokenCode(code)) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    AddUserName(answer);
    answer.AddAvp(kUserPassword, M, 0, code.GetData(), code.GetSize());
    m_bAuthenticated = true;
    return 0;
}

// ---- CHAP ---------------------------------------------------------------------------

tessaryTtlsAuthClientChap::tessaryTtlsAuthClientChap(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClient(context, TESSARY_EAP_ID_TTLS_CHAP) {}

tessaryEapStatus tessaryTtlsAuthClientChap::Process(const byte*, uint32_t, byte*, uint32_t,
                                                    radDiameterFormatter& answer) {
    if (NextStep() != 0) return 0;
    if (m_challenge.GetSize() < 17) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    const char* password = m_pAuthContext->GetPassword();
    if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    // CHAP-Password: the identifier, then MD5 over identifier, password and challenge.
    const byte* challenge = m_challenge.GetData();
    dcfSecureFixedArray<byte, 17> chapPassword;
    chapPassword.data[0] = challenge[16];
    dcfMD5 md5;
    md5.Init();
    md5.Update(chapPassword.data, 1);
    md5.Update(password, std::strlen(password));
    md5.Update(challenge, 16);
    md5.Final(chapPassword.data + 1);

    AddUserName(answer);
    answer.AddAvp(kChapChallenge, M, 0, challenge, 16);
    answer.AddAvp(kChapPassword, M, 0, chapPassword.data, 17);
    m_bAuthenticated = true;
    return 0;
}

// ---- MS-CHAP ------------------------------------------------------------------------

tessaryTtlsAuthClientMschap::tessaryTtlsAuthClientMschap(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClient(context, TESSARY_EAP_ID_TTLS_MSCHAP) {}

tessaryEapStatus tessaryTtlsAuthClientMschap::Process(const byte*, uint32_t, byte*, uint32_t,
                                                      radDiameterFormatter& answer) {
    if (NextStep() != 0) return 0;
    if (m_challenge.GetSize() < 9) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    const byte* lmHash = m_pAuthContext->GetLmPasswordHash();
    const byte* ntHash = m_pAuthContext->GetNtPasswordHash();
    if (lmHash == nullptr || ntHash == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    const byte* challenge = m_challenge.GetData();
    dcfSecureFixedArray<byte, kMsChapResponseSize> response;
    BuildMsChapResponse(challenge, challenge[8], 1, lmHash, ntHash, response.data);
    AddUserName(answer);
    answer.AddAvp(kMsChapChallenge, VM, kVendorMicrosoft, challenge, 8);
    answer.AddAvp(kMsChapResponse, VM, kVendorMicrosoft, response.data, kMsChapResponseSize);
    m_bAuthenticated = true;
    return 0;
}

// ---- MS-CHAP-V2 ---------------------------------------------------------------------

tessaryTtlsAuthClientMschap2::tessaryTtlsAuthClientMschap2(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClient(context, TESSARY_EAP_ID_TTLS_MSCHAPV2) {}

tessaryTtlsAuthClientMschap2::~tessaryTtlsAuthClientMschap2() {
    dcfSecureZero(m_authenticatorChallenge, sizeof m_authenticatorChallenge);
    dcfSecureZero(m_response, sizeof m_response);
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::Process(const byte* avps, uint32_t length, byte* understood,
                                                       uint32_t count, radDiameterFormatter& answer) {
    NextStep();
    switch (m_nState) {
        case kSendResponse:
            return SendResponse(answer);
        case kWaitResult:
            return ReadResult(avps, length, understood, count, answer);
        case kDone:
            break;
    }
    return 0;
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::SendResponse(radDiameterFormatter& answer) {
    if (m_challenge.GetSize() < 17) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    std::memcpy(m_authenticatorChallenge, m_challenge.GetData(), 16);
    const byte ident = m_challenge.GetData()[16];
    const byte* ntHash = m_pAuthContext->GetNtPasswordHash();
    m_userName = m_pAuthContext->GetUserNameNoDomain();
    if (ntHash == nullptr || m_userName.GetLength() == 0) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    BuildMsChap2Response(m_authenticatorChallenge, ident, 0, m_userName.GetString(), ntHash, m_response);
    AddUserName(answer);
    answer.AddAvp(kMsChapChallenge, VM, kVendorMicrosoft, m_authenticatorChallenge, 16);
    answer.AddAvp(kMsChap2Response, VM, kVendorMicrosoft, m_response, kMsChap2ResponseSize);
    m_nState = kWaitResult;
    return 0;
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::ReadResult(const byte* avps, uint32_t length, byte* understood,
                                                          uint32_t count, radDiameterFormatter& answer) {
    const byte* result = nullptr;
    uint32_t resultLength = 0, resultCode = 0;
    const bool wellFormed = ForEachAvp(avps, length, [&](const radDiameterParser& p, uint32_t index) {
        if (p.GetVendorId() != kVendorMicrosoft) return true;
        const uint32_t code = p.GetCode();
        if (code == kMsChapDomain) {
            MarkUnderstood(understood, count, index);
        } else if (code == kMsChap2Success || code == kMsChapError) {
            MarkUnderstood(understood, count, index);
            result = p.GetData();
            resultLength = p.GetDataLength();
            resultCode = code;
            return false;  // the first result decides
        }
        return true;
    });
    if (!wellFormed) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (resultCode == kMsChap2Success) return CheckSuccess(result, resultLength);
    if (resultCode == kMsChapError) return HandleError(result, resultLength, answer);
    return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::CheckSuccess(const byte* data, uint32_t length) {
    if (length < kMinSuccessData) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    const byte* ntHash = m_pAuthContext->GetNtPasswordHash();
    if (ntHash == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    dcfSecureFixedArray<byte, 16> hashHash;
    HashNtPasswordHash(ntHash, hashHash.data);
    if (!CheckMsChap2Success(data, length, m_authenticatorChallenge, m_response, m_userName.GetString(),
                             hashHash.data))
        return MakeStatus(TESSARY_EAP_CLIENT_REJECT);
    m_bAuthenticated = true;
    m_nState = kDone;
    return 0;
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::HandleError(const byte* data, uint32_t length,
                                                           radDiameterFormatter& answer) {
    if (length == 0) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    FailureMessage failure;
    if (!ParseFailureMessage(reinterpret_cast<const char*>(data + 1), length - 1, failure))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (failure.error == kPasswordExpired && failure.version == 3 && failure.retry)
        return ChangePassword(failure, data[0], answer);
    return MakeStatus(StatusOfError(failure.error));
}

tessaryEapStatus tessaryTtlsAuthClientMschap2::ChangePassword(const FailureMessage& failure, byte ident,
                                                              radDiameterFormatter& answer) {
    if (m_bPasswordChangeAttempted) return MakeStatus(TESSARY_EAP_PASSWORD_CHANGE_ERROR);
    m_bPasswordChangeAttempted = true;
    if (failure.challenge.GetSize() != 16) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    std::memcpy(m_authenticatorChallenge, failure.challenge.GetData(), 16);
    PasswordChange change;
    if (!ObtainPasswordChange(*m_pAuthContext, failure.message.GetString(), change))
        return MakeStatus(TESSARY_EAP_PASSWORD_CHANGE_ERROR);

    dcfSecureFixedArray<byte, kMsChapNtEncPwSize> encPw;
    BuildNtEncPw(ident, change.newUnits.data, change.oldHash.data, encPw.data);
    dcfSecureFixedArray<byte, kMsChap2CpwSize> cpw;
    BuildMsChap2Cpw(m_authenticatorChallenge, ident, m_userName.GetString(), change.oldHash.data,
                    change.newHash.data, 0, cpw.data);
    answer.AddAvp(kMsChapNtEncPw, VM, kVendorMicrosoft, encPw.data, kMsChapNtEncPwSize);
    answer.AddAvp(kMsChap2Cpw, VM, kVendorMicrosoft, cpw.data, kMsChap2CpwSize);
    answer.AddAvp(kMsChapChallenge, VM, kVendorMicrosoft, m_authenticatorChallenge, 16);

    // The following MS-CHAP2-Success answers the response inside the CPW block.
    m_response[0] = ident;
    std::memcpy(m_response + 2, cpw.data + kCpwResponseOffset, kResponseTailSize);
    return 0;
}

// ---- EAP ----------------------------------------------------------------------------

namespace {
tessaryEapTypeSet* TtlsTypes(tessaryClientInfo* info) {
    tessarySuppIdentity* identity = info->Identity();
    return identity != nullptr ? identity->GetEapTypeSet(tessarySuppIdentity::kTtlsTypes) : nullptr;
}
}  // namespace

tessaryTtlsAuthClientEap::tessaryTtlsAuthClientEap(tessaryClientInfo* info)
    : tessaryTtlsAuthClient(info, TESSARY_EAP_ID_TTLS), tessaryEapClientSequencer(TtlsTypes(info), info) {}

tessaryTtlsAuthClientEap::~tessaryTtlsAuthClientEap() = default;

tessaryEapStatus tessaryTtlsAuthClientEap::AnswerIdentity(radDiameterFormatter& answer) {
    const char* name = m_pAuthContext->GetUserName();
    const uint32_t n = name != nullptr ? uint32_t(std::strlen(name)) : 0;
    if (n > 0xFFFF - kRadEapTypeHeaderSize) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    dcfPrimitiveArray<byte> packet;
    packet.SetSize(kRadEapTypeHeaderSize + n);
    byte* p = packet.GetData();
    p[0] = RAD_EAP_CODE_RESPONSE;
    p[1] = 0;
    dcfHostToNet16(p + 2, uint16_t(kRadEapTypeHeaderSize + n));
    p[4] = RAD_EAP_TYPE_IDENTITY;
    if (n != 0) std::memcpy(p + kRadEapTypeHeaderSize, name, n);
    answer.AddAvp(kEapMessage, M, 0, p, packet.GetSize());
    return 0;
}

tessaryEapStatus tessaryTtlsAuthClientEap::Process(const byte* avps, uint32_t length, byte* understood,
                                                   uint32_t count, radDiameterFormatter& answer) {
    if (NextStep() == 0) {
        std::printf("EAP: step 0\n");
        return AnswerIdentity(answer);
    }
    std::printf("EAP: step %u\n", Steps());

    const byte* message = nullptr;
    uint32_t messageLength = 0;
    bool shortPrompt = false;
    const bool wellFormed = ForEachAvp(avps, length, [&](const radDiameterParser& p, uint32_t index) {
        if (IsAvp(p, 0, kPrompt)) {
            MarkUnderstood(understood, count, index);
            uint32_t prompt;
            if (!p.GetUint32(prompt)) {
                shortPrompt = true;
                return false;
            }
        } else if (IsAvp(p, 0, kEapMessage)) {
            // Only the last EAP-Message of a server message counts.
            MarkUnderstood(understood, count, index);
            message = p.GetData();
            messageLength = p.GetDataLength();
        }
        return true;
    });
    if (!wellFormed || shortPrompt) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);

    if (message != nullptr) {
        byte code, identifier;
        uint16_t packetLength;
        if (!ParseEapHeader(message, messageLength, &code, &identifier, &packetLength))
            return SetFinalStatus(TESSARY_EAP_PARSE_FAILURE);
        if (code == RAD_EAP_CODE_FAILURE) return SetFinalStatus(TESSARY_EAP_SERVER_REJECT);
        if (code == RAD_EAP_CODE_SUCCESS) return Finish();
    }

    m_response.SetSize(kResponseBufferSize);
    uint32_t responseLength = 0;
    const tessaryEapStatus s =
        ProcessEapPacket(message, messageLength, m_response.GetData(), kResponseBufferSize, &responseLength);
    if (s != 0) return s;
    if (responseLength > kResponseBufferSize) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    answer.AddAvp(kEapMessage, M, 0, m_response.GetData(), responseLength);
    return 0;
}

// ---- resumed ------------------------------------------------------------------------

tessaryTtlsAuthClientResumed::tessaryTtlsAuthClientResumed(tessaryClientAuthContext* context)
    : tessaryTtlsAuthClient(context, TESSARY_EAP_ID_NONE) {
    m_bAuthenticated = true;
}
