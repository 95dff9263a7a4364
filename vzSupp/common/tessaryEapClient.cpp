// Defaults shared by every EAP method client, and the status texts.
#include "tessaryEapClient.h"

#include <cstring>

tessaryEapStatus tessaryEapClientBase::CopyResponse(const radEapPacketBuffer& packet, byte* buffer,
                                                    uint32_t size, uint32_t* length) const {
    if (size < packet.GetSize()) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    if (packet.GetSize() != 0) std::memcpy(buffer, packet.GetData(), packet.GetSize());
    *length = packet.GetSize();
    return 0;
}

tessaryEapStatus tessaryEapClientBase::ParseRequest(const byte* packet, uint32_t length, Request& out) const {
    byte code = 0;
    uint16_t packetLength = 0;
    if (!radEapDefs::ParseEapPacket(packet, length, &code, &out.identifier, &packetLength, &out.type,
                                    &out.data, &out.dataLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    return code == RAD_EAP_CODE_REQUEST ? 0 : MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
}

namespace {

struct StatusText {
    tessaryEapStatus statusClass;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {TESSARY_EAP_SUCCESS, "success"},
    {TESSARY_EAP_GENERAL_FAILURE, "general failure"},
    {TESSARY_EAP_TIMEOUT, "timeout"},
    {TESSARY_EAP_INCOMPLETE, "incomplete"},
    {TESSARY_EAP_PARSE_FAILURE, "parse failure"},
    {TESSARY_EAP_NO_CREDENTIALS, "no credentials"},
    {TESSARY_EAP_INTERNAL_FAILURE, "internal failure"},
    {TESSARY_EAP_PROTOCOL_FAILURE, "protocol failure"},
    {TESSARY_EAP_CLIENT_REJECT, "client reject"},
    {TESSARY_EAP_SERVER_REJECT, "server reject"},
    {TESSARY_EAP_TLS_FAILURE, "TLS failure"},
    {TESSARY_EAP_NO_CERTIFICATE, "no certificate"},
    {TESSARY_EAP_NO_AGREED_METHOD, "no agreed method"},
    {TESSARY_EAP_PASSWORD_CHANGE_ERROR, "error changing password"},
    {TESSARY_EAP_RESTRICTED_LOGON_HOURS, "restricted logon hours"},
    {TESSARY_EAP_NO_PERMISSION, "no permission"},
    {TESSARY_EAP_ACCOUNT_DISABLED, "account disabled"},
};

}  // namespace

const char* tessaryEapStatusText(tessaryEapStatus s) {
    for (const StatusText& t : kStatusTexts)
        if (t.statusClass == tessaryEapStatusClass(s)) return t.text;
    return "unknown";
}
