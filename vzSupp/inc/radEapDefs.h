// EAP packets (RFC 3748): the header records, the bounded header parser and the builder
// the methods compose their responses with.
//
//   offset 0  code: 1 Request, 2 Response, 3 Success, 4 Failure
//          1  identifier
//          2  length of the whole packet, header included (big-endian)
//          4  type (Request and Response only)
//          5  type data (Request and Response only)
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"

enum : byte {
    RAD_EAP_CODE_REQUEST = 1,
    RAD_EAP_CODE_RESPONSE = 2,
    RAD_EAP_CODE_SUCCESS = 3,
    RAD_EAP_CODE_FAILURE = 4,
};

// The EAP types the supplicant names.
enum : byte {
    RAD_EAP_TYPE_IDENTITY = 1,
    RAD_EAP_TYPE_NOTIFICATION = 2,
    RAD_EAP_TYPE_NAK = 3,
    RAD_EAP_TYPE_MD5 = 4,
    RAD_EAP_TYPE_GTC = 6,
    RAD_EAP_TYPE_TLS = 13,
    RAD_EAP_TYPE_QUIB = 17,
    RAD_EAP_TYPE_SIM = 18,
    RAD_EAP_TYPE_TTLS = 21,
    RAD_EAP_TYPE_AKA = 23,
    RAD_EAP_TYPE_PEAP = 25,
    RAD_EAP_TYPE_MSCHAPV2 = 26,
    RAD_EAP_TYPE_EXTENSIONS = 33,  // extensions TLV, passed to a running method
    RAD_EAP_TYPE_FAST = 43,
};

constexpr uint32_t kRadEapHeaderSize = 4;
constexpr uint32_t kRadEapTypeHeaderSize = 5;

// The 4-byte header as it lies in a packet. Constructing it leaves the bytes as they are.
struct radEapHeader {
    byte m_code;
    byte m_identifier;
    dcfBigEndian16 m_length;
};
// The header of a Request or Response, with its type.
struct radEapTypeHeader {
    radEapHeader m_header;
    byte m_type;
};
static_assert(sizeof(radEapHeader) == 4 && alignof(radEapHeader) == 1);
static_assert(sizeof(radEapTypeHeader) == 5 && offsetof(radEapTypeHeader, m_type) == 4);

class radEapDefs {
  public:
    // False when fewer than 4 bytes are given, or fewer than the length field claims. A
    // buffer longer than the length field is accepted; packetLength is the field's value.
    static bool ParseEapHeader(const byte* packet, uint32_t length, byte* code, byte* identifier,
                               uint16_t* packetLength);

    // The header, then the type and type data of a Request or Response (whose length field
    // must exceed 4), or the data after the 4-byte header of any other code (type 0).
    // data points into the caller's bytes and lies inside the length field. On false the
    // outputs are not to be used.
    static bool ParseEapPacket(const byte* packet, uint32_t length, byte* code, byte* identifier,
                               uint16_t* packetLength, byte* type, const byte** data, uint32_t* dataLength);
};

// An EAP packet under construction. It may carry a credential (an EAP-GTC response holds
// the password as typed), so its bytes are wiped when dropped.
class radEapPacketBuffer : public radEapDefs {
  public:
    radEapPacketBuffer() { m_bytes.Reserve(256); }

    // Replaces the whole contents with {code, identifier, 2 length bytes, type}; SetLength
    // fills the length once the packet is complete.
    void SetHeader(byte code, byte identifier, byte type);
    void AppendByte(byte value) { m_bytes.Append(&value, 1); }
    void AppendBytes(const byte* p, uint32_t n) { m_bytes.Append(p, n); }
    // The characters without the terminator; nothing for NULL.
    void AppendString(const char* text);
    // Writes the current size, big-endian, into bytes 2-3.
    void SetLength();
    void Clear() { m_bytes.Clear(); }

    const byte* GetData() const { return m_bytes.GetData(); }
    uint32_t GetSize() const { return m_bytes.GetSize(); }

  private:
    dcfSecureByteArray m_bytes;
};
