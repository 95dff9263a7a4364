// EAP-MD5 challenge response.
#include "tessaryEapClientMD5Challenge.h"

#include <cstring>

#include "crypto/dcfMD5.h"
#include "tessaryClientAuthContext.h"

tessaryEapStatus tessaryEapClientMD5Challenge::ProcessRequest(const byte* packet, uint32_t length) {
    byte code = 0, identifier = 0, type = 0;
    uint16_t packetLength = 0;
    const byte* data = nullptr;
    uint32_t dataLength = 0;
    if (!radEapDefs::ParseEapPacket(packet, length, &code, &identifier, &packetLength, &type, &data,
                                    &dataLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    if (code != RAD_EAP_CODE_REQUEST) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    // Value-Size, the value, then a Name field that is not needed.
    if (dataLength < 1 || dataLength < 1u + data[0]) return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    const uint32_t valueSize = data[0];
    const char* password = m_pAuthContext->GetPassword();
    if (password == nullptr) return MakeStatus(TESSARY_EAP_NO_CREDENTIALS);

    byte digest[dcfMD5::kDigestSize];
    dcfMD5 md5;
    md5.Update(&identifier, 1);
    md5.Update(password, std::strlen(password));
    md5.Update(data + 1, valueSize);
    md5.Final(digest);

    m_response.SetHeader(RAD_EAP_CODE_RESPONSE, identifier, type);
    m_response.AppendByte(byte(sizeof digest));
    m_response.AppendBytes(digest, sizeof digest);
    m_response.SetLength();
    SetAuthenticated(true);
    return 0;
}
