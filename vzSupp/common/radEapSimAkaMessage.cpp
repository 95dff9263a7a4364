// Reading and building EAP-SIM and EAP-AKA messages (RFC 4186 section 8, RFC 4187 section 8).
#include <cstring>

#include "crypto/dcfAES.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "radEapSimAka.h"

// ---- radEapSimPayloadParser ----------------------------------------------------------

void radEapSimPayloadParser::Attach(const byte* area, uint32_t size) {
    m_pArea = area;
    m_nSize = size;
    m_nOffset = 0;
    m_pAVP = nullptr;
    m_nType = 0;
    m_nLength = 0;
    m_nShortValue = 0;
}

bool radEapSimPayloadParser::Next() {
    m_pAVP = nullptr;
    if (m_nOffset > m_nSize || m_nSize - m_nOffset < kAttributeHeaderSize) return false;
    const byte* p = m_pArea + m_nOffset;
    const uint32_t length = uint32_t(p[1]) * 4;
    // A Length of 0 would never advance; an attribute must end inside the area.
    if (length == 0 || length > m_nSize - m_nOffset) return false;
    m_pAVP = p;
    m_nType = p[0];
    m_nLength = uint16_t(length);
    m_nShortValue = dcfReadBigEndian16(p + 2);
    m_nOffset += length;
    return OnAttribute(length);
}

byte radEapSimPayloadParser::GetType() const {
    dcfAssertExists(m_pAVP != NULL);
    return m_nType;
}

uint16_t radEapSimPayloadParser::GetShortValue() const {
    dcfAssertExists(m_pAVP != NULL);
    return m_nShortValue;
}

const byte* radEapSimPayloadParser::GetValue() const {
    dcfAssertExists(m_pAVP != NULL);
    return m_pAVP + kAttributeHeaderSize;
}

uint32_t radEapSimPayloadParser::GetValueLength() const {
    dcfAssertExists(m_pAVP != NULL);
    return uint32_t(m_nLength) - kAttributeHeaderSize;
}

bool radEapSimPayloadParser::OnAttribute(uint32_t) { return true; }

// ---- radEapSimParser -----------------------------------------------------------------

bool radEapSimParser::Attach(const byte* packet, uint32_t length) {
    m_pMessageHeader = nullptr;
    m_nMessageSize = 0;
    m_pIV = m_pEncrData = nullptr;
    m_nEncrDataLength = 0;
    radEapSimPayloadParser::Attach(nullptr, 0);
    if (packet == nullptr || length < kHeaderSize) return false;
    m_pMessageHeader = packet;
    m_nMessageSize = length;
    radEapSimPayloadParser::Attach(packet + kHeaderSize, length - kHeaderSize);
    return true;
}

bool radEapSimParser::ParseHeader(byte& code, byte& identifier, uint16_t& length, byte& type,
                                  byte& subtype) const {
    dcfAssertExists(m_pMessageHeader != NULL);
    const uint16_t declared = dcfReadBigEndian16(m_pMessageHeader + 2);
    if (declared > m_nMessageSize) return false;
    code = m_pMessageHeader[0];
    identifier = m_pMessageHeader[1];
    length = declared;
    type = m_pMessageHeader[4];
    subtype = m_pMessageHeader[5];
    return true;
}

const byte* radEapSimParser::GetMessage() const {
    dcfAssertExists(m_pMessageHeader != NULL);
    return m_pMessageHeader;
}

uint32_t radEapSimParser::GetMessageSize() const {
    dcfAssertExists(m_pMessageHeader != NULL);
    return m_nMessageSize;
}

bool radEapSimParser::OnAttribute(uint32_t length) {
    const uint32_t valueLength = length - kAttributeHeaderSize;
    if (m_nType == AT_IV) {
        if (m_pIV != nullptr || valueLength != kIvSize) return false;
        m_pIV = GetValue();
        m_nType = kTakenOut;
    } else if (m_nType == AT_ENCR_DATA) {
        if (m_pEncrData != nullptr || valueLength % dcfAES::kBlockSize != 0) return false;
        m_pEncrData = GetValue();
        m_nEncrDataLength = valueLength;
        m_nType = kTakenOut;
    }
    return true;
}

bool radEapSimParser::DecryptEncryptedData(const radEapSimAkaCryptoBase& crypto,
                                           radEapSimAkaEncrDataParser& reader) const {
    if (m_pIV == nullptr || m_pEncrData == nullptr) return false;
    reader.Decrypt(crypto.GetKencr(), m_pIV, m_pEncrData, m_nEncrDataLength);
    return true;
}

// ---- the encrypted-data parsers ------------------------------------------------------

void radEapSimAkaEncrDataParser::Decrypt(const byte* kEncr, const byte* iv, const byte* ciphertext,
                                         uint32_t n) {
    m_data.SetSize(n);
    if (n != 0) dcfAES::DecryptCBC(m_data.GetData(), iv, kEncr, ciphertext, n);
    Attach(m_data.GetData(), n);
}

namespace {

bool AllZero(const byte* p, uint32_t n) {
    byte any = 0;
    for (uint32_t i = 0; i < n; ++i) any |= p[i];
    return any == 0;
}

}  // namespace

bool radEapSimAkaEncrDataParser::OnAttribute(uint32_t length) {
    const uint32_t valueLength = length - kAttributeHeaderSize;
    switch (m_nType) {
        case AT_PADDING:
            if (m_nShortValue != 0 || !AllZero(GetValue(), valueLength)) return false;
            m_nType = kTakenOut;
            return true;
        case AT_NEXT_PSEUDONYM: {
            // The actual length counts the text; a pseudonym carries no realm, so no at-sign may
            // come before the text's end or its first NUL.
            if (m_nShortValue < 2 || m_nShortValue > valueLength) return false;
            const byte* text = GetValue();
            for (uint32_t i = 0; i < m_nShortValue && text[i] != 0; ++i)
                if (text[i] == '@') return false;
            return true;
        }
        case AT_NEXT_REAUTH_ID:
            return m_nShortValue >= 3 && m_nShortValue <= valueLength;
        default:
            return true;
    }
}

void radEapSimAkaEncrDataParser::GetIdentityText(dcfSecureByteArray& out) const {
    const uint32_t n = GetShortValue();
    dcfAssertRange(n <= GetValueLength());
    out.SetSize(n + 1);
    std::memcpy(out.GetData(), GetValue(), n);
    out.GetData()[n] = 0;
}

// ---- radEapSimPacketBuilder ----------------------------------------------------------

radEapSimPacketBuilder::radEapSimPacketBuilder(uint32_t reserve) {
    if (reserve != 0) {
        Grow(reserve);
        m_nUsed = 0;
    }
}

byte* radEapSimPacketBuilder::Grow(uint32_t n) {
    const uint32_t capacity = m_data.GetSize();
    dcfAssertRange(n <= UINT32_MAX / 4 - m_nUsed);
    const uint32_t needed = m_nUsed + n;
    if (needed > capacity) {
        uint32_t grown = capacity > 512 ? capacity : 512;
        while (grown < needed) grown *= 2;
        m_data.SetSize(grown);
        std::memset(m_data.GetData() + capacity, 0, grown - capacity);
    }
    byte* p = m_data.GetData() + m_nUsed;
    // Bytes behind the used ones may hold an earlier message: new bytes start as zero.
    std::memset(p, 0, n);
    m_nUsed = needed;
    return p;
}

void radEapSimPacketBuilder::SetHeader(byte code, byte identifier, byte type, byte subtype) {
    m_nUsed = 0;
    byte* p = Grow(kHeaderSize);
    p[0] = code;
    p[1] = identifier;
    p[4] = type;
    p[5] = subtype;
}

void radEapSimPacketBuilder::AddAttribute(byte type, uint16_t shortValue) {
    byte* p = Grow(kAttributeHeaderSize);
    p[0] = type;
    p[1] = 1;
    dcfStoreBigEndian16(p + 2, shortValue);
}

bool radEapSimPacketBuilder::AddAttribute(byte type, uint16_t shortValue, const byte* data, uint32_t length) {
    if (length > kMaxAttributeSize - kAttributeHeaderSize) return false;
    const uint32_t padded = (length + 3) & ~3u;
    byte* p = Grow(kAttributeHeaderSize + padded);
    p[0] = type;
    p[1] = byte((padded + kAttributeHeaderSize) / 4);
    dcfStoreBigEndian16(p + 2, shortValue);
    if (length != 0) std::memcpy(p + kAttributeHeaderSize, data, length);
    return true;
}

void radEapSimPacketBuilder::SetLength() {
    dcfAssert(m_nUsed >= 4 && m_nUsed <= 0xFFFF);
    dcfStoreBigEndian16(m_data.GetData() + 2, uint16_t(m_nUsed));
}

void radEapSimPacketBuilder::AddMac(const radEapSimAkaCryptoBase& crypto, const byte* extra,
                                    uint32_t extraLength) {
    byte* p = Grow(kAttributeHeaderSize + kMacSize);
    p[0] = AT_MAC;
    p[1] = byte((kAttributeHeaderSize + kMacSize) / 4);
    const uint32_t macOffset = m_nUsed - kMacSize;
    SetLength();
    byte* mac = m_data.GetData() + macOffset;
    crypto.ComputeMac(mac, m_data.GetData(), m_nUsed, mac, extra, extraLength);
}

bool radEapSimPacketBuilder::AddEncryptedData(radEapSimPacketBuilder& plaintext,
                                              const radEapSimAkaCryptoBase& crypto) {
    if (plaintext.GetSize() == 0) return true;
    const uint32_t rest = plaintext.GetSize() % dcfAES::kBlockSize;
    // Attributes are multiples of 4, so AT_PADDING of 4, 8 or 12 bytes fills the last block.
    if (rest != 0) {
        static constexpr byte kZeros[12] = {};
        plaintext.AddAttribute(AT_PADDING, 0, kZeros, 12 - rest);
    }
    const uint32_t nEncrDataSize = plaintext.GetSize();
    dcfAssert(nEncrDataSize % AES_BLOCK_SIZE == 0);
    if (nEncrDataSize > kMaxAttributeSize - kAttributeHeaderSize) return false;

    byte iv[kIvSize];
    dcfGetRandomBytes(iv, kIvSize);
    dcfPrimitiveArray<byte> ciphertext;
    ciphertext.SetSize(nEncrDataSize);
    dcfAES aes;
    aes.SetEncryptKey(crypto.GetKencr());
    aes.CBC(ciphertext.GetData(), iv, plaintext.GetData(), nEncrDataSize);
    AddAttribute(AT_IV, 0, iv, kIvSize);
    AddAttribute(AT_ENCR_DATA, 0, ciphertext.GetData(), nEncrDataSize);
    return true;
}
