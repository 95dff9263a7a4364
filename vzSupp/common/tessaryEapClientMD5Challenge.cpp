// EAP-MD5 challenge response.
#include "tessaryEapClientMD5Challenge.h"

#include <cstring>

#include "crypto/dcfMD5.h"
#include "tessaryClientAuthContext.h"

tessaryEapStatus tessaryEapClientMD5Challenge::ProcessRequest(const byte* packet, uint32_t length) {
    Request request;
    if (const tessaryEapStatus s = ParseRequest(packet, length, request)) return s;
    const byte* data = request.data;
    const uint32_t dataLength = request.dataLength;
    // Value-Size, the value, then a Name field that is not needed.
    if (dataLength < 1 || dataLength < 1u + data[0]) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    const uint32_t valueSize = data[0];
    const char* password = m_pAuthContext->GetPassword();
    if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    byte digest[dcfMD5::kDigestSize];
    dcfMD5 md5;
    md5.Update(&request.identifier, 1);
    md5.Update(password, std::strlen(password));
    md5.Update(data + 1, valueSize);
    md5.Final(digest);

    m_response.SetHeader(RAD_EAP_CODE_RESPONSE, request.identifier, request.type);
    m_response.AppendByte(byte(sizeof digest));
    m_response.AppendBytes(digest, sizeof digest);
    m_response.SetLength();
    SetAuthenticated(true);
    return 0;
}
