// EAP header parsing and response building.
#include "radEapDefs.h"

#include <cstring>

bool radEapDefs::ParseEapHeader(const byte* packet, uint32_t length, byte* code, byte* identifier,
                                uint16_t* packetLength) {
    if (packet == nullptr || length < kRadEapHeaderSize) return false;
    const uint16_t field = dcfNetToHost16(packet + 2);
    if (length < field) return false;
    *code = packet[0];
    *identifier = packet[1];
    *packetLength = field;
    return true;
}

bool radEapDefs::ParseEapPacket(const byte* packet, uint32_t length, byte* code, byte* identifier,
                                uint16_t* packetLength, byte* type, const byte** data, uint32_t* dataLength) {
    if (!ParseEapHeader(packet, length, code, identifier, packetLength)) return false;
    if (*code == RAD_EAP_CODE_REQUEST || *code == RAD_EAP_CODE_RESPONSE) {
        if (*packetLength <= kRadEapHeaderSize) return false;
        *type = packet[4];
        *data = packet + kRadEapTypeHeaderSize;
        *dataLength = *packetLength - kRadEapTypeHeaderSize;
        return true;
    }
    // A length field below the header itself would make the data length negative.
    if (*packetLength < kRadEapHeaderSize) return false;
    *type = 0;
    *data = packet + kRadEapHeaderSize;
    *dataLength = *packetLength - kRadEapHeaderSize;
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
