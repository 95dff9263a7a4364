// EAP-GTC: the stored password once, when the list allows it, otherwise the user's answer.
#include "tessaryEapClientGenericTokenCard.h"

#include <cstring>

#include "collections/dcfPrimitiveArray.h"
#include "tessaryClientAuthContext.h"

tessaryEapStatus tessaryEapClientGenericTokenCard::ProcessRequest(const byte* packet, uint32_t length) {
    Request request;
    if (const tessaryEapStatus s = ParseRequest(packet, length, request)) return s;
    const byte* data = request.data;
    const uint32_t dataLength = request.dataLength;

    dcfSecureByteArray answer;  // the password or token as typed
    if (m_bUsePassword && m_pAuthContext->HasPassword()) {
        const char* password = m_pAuthContext->GetPassword();
        if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
        answer.Assign(reinterpret_cast<const byte*>(password), uint32_t(std::strlen(password)));
    } else if (!m_pAuthContext->PromptTokenResponse(reinterpret_cast<const char*>(data), dataLength,
                                                    answer)) {
        return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);
    }
    m_bUsePassword = false;

    m_response.SetHeader(RAD_EAP_CODE_RESPONSE, request.identifier, request.type);
    m_response.AppendBytes(answer.GetData(), answer.GetSize());
    m_response.SetLength();
    SetAuthenticated(true);
    return 0;
}
