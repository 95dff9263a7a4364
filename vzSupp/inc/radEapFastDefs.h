// EAP-FAST (RFC 4851, RFC 5422) on the wire: the TLV numbers, the bounded TLV reader, the
// nesting TLV writer, the PAC's elements and the Crypto-Binding TLV.
//
// Every TLV (and every PAC attribute, which has the same form), big-endian:
//
//   offset 0  M bit (15), R bit (14), type (bits 0-13)
//          2  length of the value
//          4  value
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "tessaryEapStatus.h"

class radEapFastDefs {
  public:
    // TLVs inside the tunnel.
    enum : uint16_t {
        kTlvResult = 3,
        kTlvNak = 4,
        kTlvError = 5,
        kTlvVendorSpecific = 7,
        kTlvEapPayload = 9,
        kTlvIntermediateResult = 10,
        kTlvPac = 11,
        kTlvCryptoBinding = 12,
    };
    // TLVs of the Start payload.
    enum : uint16_t {
        kStartAuthorityId = 4,
        kStartAuthorityIdInfo = 7,
    };
    // Attributes inside a PAC TLV (and inside its PAC-Info).
    enum : uint16_t {
        kPacKey = 1,
        kPacOpaque = 2,
        kPacLifetime = 3,
        kPacAuthorityId = 4,
        kPacInitiatorId = 5,
        kPacAuthorityIdInfo = 7,
        kPacAcknowledgement = 8,
        kPacInfo = 9,
    };
    // Values of Result, Intermediate-Result and PAC-Acknowledgement.
    enum : uint16_t {
        kResultSuccess = 1,
        kResultFailure = 2,
    };

    static constexpr uint16_t kTlvMandatory = 0x8000;
    static constexpr uint16_t kTlvReserved = 0x4000;
    static constexpr uint16_t kTlvTypeMask = 0x3FFF;
    static constexpr uint32_t kTlvHeaderSize = 4;
    // The reader keeps types 0-12; later types are skipped whatever their M bit.
    static constexpr uint32_t kTlvSlotCount = 13;
};

// One TLV as read: views into the reader's input (nothing owned).
struct radEapFastTlv {
    const byte* tlv = nullptr;  // from the header on
    uint32_t tlvLength = 0;     // header included
    const byte* value = nullptr;
    uint32_t valueLength = 0;
    bool mandatory = false;
    bool reserved = false;

    bool IsPresent() const { return tlv != nullptr; }
    // The first two value bytes, big-endian; false when the value is shorter.
    bool GetValue16(uint16_t* out) const;
    // The first four value bytes, big-endian; false when the value is shorter.
    bool GetValue32(uint32_t* out) const;
};

// radEapFastTlvList: one slot per type 0-12 and an understood flag per type. Read walks
// the input: a TLV counts only when its header and whole value lie inside it; a later TLV
// of a type replaces the earlier; a TLV that does not fit stops the walk (those read so far
// stay).
class radEapFastTlvList : public radEapFastDefs {
  public:
    // Clears every slot and every understood flag, then walks the bytes, which must outlive
    // the views.
    void Read(const byte* data, uint32_t length);
    // An empty slot for a type the reader does not keep.
    const radEapFastTlv& Get(uint32_t type) const;
    bool Has(uint32_t type) const { return Get(type).IsPresent(); }
    void SetUnderstood(uint32_t type);
    // True when a TLV with the M bit set sits in a slot not marked understood.
    bool HasUnrecognisedMandatory() const;

  private:
    radEapFastTlv m_slots[kTlvSlotCount];
    bool m_understood[kTlvSlotCount] = {};
};

// radEapFastTlvWriter: a byte array and the position of the innermost open TLV. Open
// writes a header whose length field keeps the previously open position until Close writes
// the real length, so TLVs nest. The bytes may carry an inner method's credentials: they are
// wiped when dropped.
class radEapFastTlvWriter : public radEapFastDefs {
  public:
    radEapFastTlvWriter() { m_bytes.Reserve(256); }

    // typeAndFlags: the type with the M (and R) bits as they go on the wire.
    void Open(uint16_t typeAndFlags);
    // Closes the innermost open TLV; false (nothing changed) when none is open or its
    // value outgrew the 16-bit length field.
    bool Close();
    void Append(const byte* p, uint32_t n) { m_bytes.Append(p, n); }
    void Append16(uint16_t value);
    // A whole TLV: header and value.
    void AppendTlv(uint16_t typeAndFlags, const byte* value, uint32_t n);
    // A Result or Intermediate-Result answer: M bit, the type, length 2, the value.
    void AppendResult(uint16_t type, uint16_t value);
    // The PAC TLV that acknowledges a received PAC: 80 0B 00 06 00 08 00 02 00 01.
    void AppendPacAcknowledgement();
    void Reset();

    const byte* GetData() const { return m_bytes.GetData(); }
    uint32_t GetSize() const { return m_bytes.GetSize(); }
    bool IsEmpty() const { return m_bytes.GetSize() == 0; }

  private:
    dcfSecureByteArray m_bytes;
    int32_t m_nOpen = -1;  // offset of the innermost open header, -1 when none
};

// The elements of a PAC TLV (type 11, header included), as views into its bytes.
struct radEapFastPacElements {
    radEapFastTlv key;     // attribute 1: its value is the PAC-Key
    radEapFastTlv opaque;  // attribute 2: the whole attribute goes into the ClientHello
    // From the PAC-Info (attribute 9).
    bool hasLifetime = false;
    uint32_t lifetime = 0;  // attribute 3, 0 when absent or not 4 bytes
    radEapFastTlv authorityId;
    radEapFastTlv authorityIdInfo;
    bool hasInitiatorId = false;
};

class radEapFastPac : public radEapFastDefs {
  public:
    // Reads a whole PAC TLV: the value of its type-11 TLV is the attribute list. False when
    // the bytes hold no type-11 TLV; the elements that were found are filled either way.
    static bool ReadPac(const byte* pac, uint32_t length, radEapFastPacElements& out);
    // Reads the attributes of a PAC TLV's value (the form a received PAC TLV's slot gives).
    static void ReadAttributes(const byte* value, uint32_t length, radEapFastPacElements& out);
};

// The Crypto-Binding TLV, 60 bytes in all:
//   0 M bit and type 12, 2 length 56, 4 reserved, 5 Version, 6 Received-Version,
//   7 Sub-Type (0 request, 1 response), 8 Nonce (32), 40 Compound MAC (20)
class radEapFastCryptoBinding : public radEapFastDefs {
  public:
    static constexpr uint32_t kSize = 60;
    static constexpr uint32_t kNonceOffset = 8;
    static constexpr uint32_t kNonceSize = 32;
    static constexpr uint32_t kMacOffset = 40;
    static constexpr uint32_t kMacSize = 20;
    static constexpr uint32_t kCmkSize = 20;

    // The fields of a server's request: 0 when they hold; the 0x5000 class for a TLV shorter
    // than 60 bytes; the 0x8000 class for a Version, Received-Version or Sub-Type other than
    // 1, 1, 0, or a nonce whose last byte has bit 0 set. No method id.
    static tessaryEapStatus CheckRequest(const radEapFastTlv& tlv);
    // HMAC-SHA1(CMK, bytes 0-39 of the TLV followed by 20 zero bytes).
    static void ComputeMac(const byte cmk[kCmkSize], const byte tlv[kSize], byte mac[kMacSize]);
    // The request's Compound MAC checked in constant time.
    static bool VerifyMac(const byte cmk[kCmkSize], const byte request[kSize]);
    // The peer's answer: 0x800C, 56, reserved 0, versions 1, Sub-Type 1, the server's nonce
    // with bit 0 of its last byte set, and its own Compound MAC.
    static void BuildResponse(const byte cmk[kCmkSize], const byte request[kSize], byte response[kSize]);
};
