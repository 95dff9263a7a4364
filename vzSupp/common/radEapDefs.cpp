// EAP header parsing and response building.
#include "radEapDefs.h"

#include <cstring>

#include "wlan_bytes.h"

bool radEapDefs::ParseEapHeader(const byte* packet, uint32_t length, byte* code, byte* identifier,
                                uint16_t* packetLength) {
    wlan::ByteReader r(packet, length);
    byte c = 0, id = 0;
    uint16_t field = 0;
    if (!r.u8(c) || !r.u8(id) || !r.be16(field) || length < field) return false;
    *code = c;
    *identifier = id;
    *packetLength = field;
    return true;
}

bool radEapDefs::ParseEapPacket(const byte* packet, uint32_t length, byte* code, byte* identifier,
                                uint16_t* packetLength, byte* type, const byte** data, uint32_t* dataLength) {
    if (!ParseEapHeader(packet, length, code, identifier, packetLength)) return false;
    // A length field below the header itself would make the data length negative.
    if (*packetLength < kRadEapHeaderSize) return false;
    // What the length field covers after the header: a request's or response's type, then
    // the data.
    wlan::ByteReader body(packet + kRadEapHeaderSize, *packetLength - kRadEapHeaderSize);
    byte t = 0;
    if ((*code == RAD_EAP_CODE_REQUEST || *code == RAD_EAP_CODE_RESPONSE) && !body.u8(t)) return false;
    *type = t;
    *data = body.data();
    *dataLength = uint32_t(body.left());
    return true;
}

void radEapPacketBuffer::SetHeader(byte code, byte identifier, byte type) {
    const byte header[kRadEapTypeHeaderSize] = {code, identifier, 0, 0, type};
    m_bytes.Assign(header, sizeof header);
}

void radEapPacketBuffer::AppendString(const char* text) {
    if (text != nullptr) AppendBytes(reinterpret_cast<const byte*>(text), uint32_t(std::strlen(text)));
}

void radEapPacketBuffer::SetLength() {
    if (m_bytes.GetSize() >= kRadEapHeaderSize)
        dcfHostToNet16(m_bytes.GetData() + 2, uint16_t(m_bytes.GetSize()));
}
