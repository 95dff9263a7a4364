// EAP-FAST TLVs: the bounded reader, the nesting writer, the PAC's elements and the
// Crypto-Binding TLV.
#include <openssl/crypto.h>

#include <cstring>

#include "crypto/dcfHMAC.h"
#include "dcf/dcfEndian.h"
#include "radEapFastDefs.h"
#include "wlan_bytes.h"

namespace {

// Walks TLVs from data, calling take for each one whose header and value both fit; stops at
// the first that does not.
template <class F>
void WalkTlvs(const byte* data, uint32_t length, F take) {
    wlan::ByteReader r(data, length);
    for (;;) {
        radEapFastTlv tlv;
        uint16_t word = 0, valueLength = 0;
        tlv.tlv = r.data();
        if (!r.be16(word) || !r.be16(valueLength) || !r.bytes(valueLength, tlv.value)) return;
        tlv.tlvLength = radEapFastDefs::kTlvHeaderSize + valueLength;
        tlv.valueLength = valueLength;
        tlv.mandatory = (word & radEapFastDefs::kTlvMandatory) != 0;
        tlv.reserved = (word & radEapFastDefs::kTlvReserved) != 0;
        take(uint32_t(word & radEapFastDefs::kTlvTypeMask), tlv);
    }
}

const radEapFastTlv kAbsent{};

}  // namespace

bool radEapFastTlv::GetValue16(uint16_t* out) const {
    if (valueLength < 2) return false;
    *out = dcfReadBigEndian16(value);
    return true;
}

bool radEapFastTlv::GetValue32(uint32_t* out) const {
    if (valueLength < 4) return false;
    *out = dcfReadBigEndian32(value);
    return true;
}

void radEapFastTlvList::Read(const byte* data, uint32_t length) {
    for (radEapFastTlv& slot : m_slots) slot = radEapFastTlv{};
    for (bool& understood : m_understood) understood = false;
    WalkTlvs(data, length, [this](uint32_t type, const radEapFastTlv& tlv) {
        if (type < kTlvSlotCount) m_slots[type] = tlv;
    });
}

const radEapFastTlv& radEapFastTlvList::Get(uint32_t type) const {
    return type < kTlvSlotCount ? m_slots[type] : kAbsent;
}

void radEapFastTlvList::SetUnderstood(uint32_t type) {
    if (type < kTlvSlotCount) m_understood[type] = true;
}

bool radEapFastTlvList::HasUnrecognisedMandatory() const {
    for (uint32_t type = 0; type < kTlvSlotCount; ++type)
        if (m_slots[type].IsPresent() && m_slots[type].mandatory && !m_understood[type]) return true;
    return false;
}

void radEapFastTlvWriter::Open(uint16_t typeAndFlags) {
    const uint32_t at = m_bytes.GetSize();
    Append16(typeAndFlags);
    Append16(uint16_t(m_nOpen));  // the enclosing header's offset until Close
    m_nOpen = int32_t(at);
}

bool radEapFastTlvWriter::Close() {
    if (m_nOpen < 0) return false;
    byte* header = m_bytes.GetData() + m_nOpen;
    const uint32_t valueLength = m_bytes.GetSize() - uint32_t(m_nOpen) - kTlvHeaderSize;
    if (valueLength > 0xFFFF) return false;
    const uint16_t previous = dcfReadBigEndian16(header + 2);
    dcfStoreBigEndian16(header + 2, uint16_t(valueLength));
    m_nOpen = previous == 0xFFFF ? -1 : int32_t(previous);
    return true;
}

void radEapFastTlvWriter::Append16(uint16_t value) {
    byte b[2];
    dcfStoreBigEndian16(b, value);
    m_bytes.Append(b, 2);
}

void radEapFastTlvWriter::AppendTlv(uint16_t typeAndFlags, const byte* value, uint32_t n) {
    Append16(typeAndFlags);
    Append16(uint16_t(n));
    if (n != 0) m_bytes.Append(value, n);
}

void radEapFastTlvWriter::AppendResult(uint16_t type, uint16_t value) {
    byte b[2];
    dcfStoreBigEndian16(b, value);
    AppendTlv(uint16_t(kTlvMandatory | type), b, 2);
}

void radEapFastTlvWriter::AppendPacAcknowledgement() {
    Open(uint16_t(kTlvMandatory | kTlvPac));
    const byte ack[2] = {0, kResultSuccess};
    AppendTlv(kPacAcknowledgement, ack, 2);
    Close();
}

void radEapFastTlvWriter::Reset() {
    m_bytes.SetSize(0);
    m_nOpen = -1;
}

bool radEapFastPac::ReadPac(const byte* pac, uint32_t length, radEapFastPacElements& out) {
    out = radEapFastPacElements{};
    radEapFastTlv found;
    WalkTlvs(pac, length, [&found](uint32_t type, const radEapFastTlv& tlv) {
        if (type == kTlvPac) found = tlv;
    });
    if (!found.IsPresent()) return false;
    ReadAttributes(found.value, found.valueLength, out);
    return true;
}

void radEapFastPac::ReadAttributes(const byte* value, uint32_t length, radEapFastPacElements& out) {
    out = radEapFastPacElements{};
    radEapFastTlv info;
    WalkTlvs(value, length, [&](uint32_t type, const radEapFastTlv& tlv) {
        if (type == kPacKey)
            out.key = tlv;
        else if (type == kPacOpaque)
            out.opaque = tlv;
        else if (type == kPacInfo)
            info = tlv;
    });
    WalkTlvs(info.value, info.valueLength, [&out](uint32_t type, const radEapFastTlv& tlv) {
        if (type == kPacLifetime) {
            out.hasLifetime = tlv.valueLength == 4 && tlv.GetValue32(&out.lifetime);
            if (!out.hasLifetime) out.lifetime = 0;
        } else if (type == kPacAuthorityId) {
            out.authorityId = tlv;
        } else if (type == kPacAuthorityIdInfo) {
            out.authorityIdInfo = tlv;
        } else if (type == kPacInitiatorId) {
            out.hasInitiatorId = true;
        }
    });
}

namespace {

constexpr uint32_t kVersionOffset = 5;
constexpr uint32_t kReceivedVersionOffset = 6;
constexpr uint32_t kSubTypeOffset = 7;
constexpr byte kVersion = 1;
constexpr byte kSubTypeRequest = 0;
constexpr byte kSubTypeResponse = 1;

}  // namespace

tessaryEapStatus radEapFastCryptoBinding::CheckRequest(const radEapFastTlv& tlv) {
    if (tlv.tlvLength < kSize) return TESSARY_EAP_PARSE_FAILURE;
    const byte* p = tlv.tlv;
    if (p[kVersionOffset] != kVersion || p[kReceivedVersionOffset] != kVersion ||
        p[kSubTypeOffset] != kSubTypeRequest || (p[kMacOffset - 1] & 1) != 0)
        return TESSARY_EAP_PROTOCOL_FAILURE;
    return 0;
}

void radEapFastCryptoBinding::ComputeMac(const byte cmk[kCmkSize], const byte tlv[kSize],
                                         byte mac[kMacSize]) {
    const byte zeros[kMacSize] = {};
    dcfHmacSha1Context hmac;
    hmac.SetKey(cmk, kCmkSize);
    hmac.Init();
    hmac.Update(tlv, kMacOffset);
    hmac.Update(zeros, kMacSize);
    hmac.Final(mac);
}

bool radEapFastCryptoBinding::VerifyMac(const byte cmk[kCmkSize], const byte request[kSize]) {
    byte mac[kMacSize];
    ComputeMac(cmk, request, mac);
    return CRYPTO_memcmp(mac, request + kMacOffset, kMacSize) == 0;
}

void radEapFastCryptoBinding::BuildResponse(const byte cmk[kCmkSize], const byte request[kSize],
                                            byte response[kSize]) {
    std::memset(response, 0, kSize);
    response[0] = byte((kTlvMandatory | kTlvCryptoBinding) >> 8);
    response[1] = byte(kTlvCryptoBinding);
    response[3] = byte(kSize - kTlvHeaderSize);
    response[kVersionOffset] = kVersion;
    response[kReceivedVersionOffset] = kVersion;
    response[kSubTypeOffset] = kSubTypeResponse;
    std::memcpy(response + kNonceOffset, request + kNonceOffset, kNonceSize);
    response[kMacOffset - 1] |= 1;
    ComputeMac(cmk, response, response + kMacOffset);
}
