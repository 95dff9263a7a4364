// Walks the attribute-value pairs of a received tunnel message (layout in
// radDiameterFormatter.h). The parser reads only inside the buffer it was given, which it
// does not own: a step yields an AVP only when its whole length lies inside the buffer and
// covers its header. A refused step (fewer than 8 bytes left, a length field below the
// header, an AVP running past the end) returns false, leaves the position and the current
// AVP as they were, and callers stop there.
#pragma once

#include <cstdint>

#include "dcf/dcfAssert.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"

class radDiameterParser {
  public:
    static constexpr uint32_t kFlagVendor = 0x80000000u;
    static constexpr uint32_t kFlagMandatory = 0x40000000u;
    static constexpr uint32_t kLengthMask = 0x00FFFFFFu;

    radDiameterParser(const byte* pBuffer, uint32_t nLength) : m_pBuffer(pBuffer), m_nLength(nLength) {}
    radDiameterParser(const radDiameterParser&) = delete;
    radDiameterParser& operator=(const radDiameterParser&) = delete;

    // True once the position is at or past the end (a last AVP without padding leaves it
    // past the end).
    bool AtEnd() const { return m_nPosition >= m_nLength; }

    // Steps to the next AVP.
    bool Next() {
        const uint32_t left = AtEnd() ? 0 : m_nLength - m_nPosition;
        if (left < 8) return false;
        const byte* p = m_pBuffer + m_nPosition;
        const uint32_t flags = dcfReadBigEndian32(p + 4);
        const uint32_t length = flags & kLengthMask;
        if (length > left) return false;
        const bool vendor = (flags & kFlagVendor) != 0;
        const uint32_t header = vendor ? 12 : 8;
        if (length < header) return false;

        m_pAVP = p;
        m_nCode = dcfReadBigEndian32(p);
        m_nFlags = flags;
        m_nAvpLength = length;
        m_nVendorId = vendor ? dcfReadBigEndian32(p + 8) : 0;
        m_nHeaderLength = header;
        m_nPosition += (length + 3) & ~3u;
        return true;
    }

    uint32_t GetCode() const {
        Require(221);
        return m_nCode;
    }
    // The flags word: the flags in the top byte, the AVP length in the low 24 bits.
    uint32_t GetFlags() const {
        Require(227);
        return m_nFlags;
    }
    bool IsMandatory() const { return (GetFlags() & kFlagMandatory) != 0; }
    // 0 when the AVP carries no vendor id.
    uint32_t GetVendorId() const {
        Require(245);
        return m_nVendorId;
    }
    const byte* GetData() const {
        Require(251);
        return m_pAVP + m_nHeaderLength;
    }
    uint32_t GetDataLength() const {
        Require(257);
        return m_nAvpLength - m_nHeaderLength;
    }
    // The first four data bytes as a big-endian number; false when there are fewer.
    bool GetUint32(uint32_t& value) const {
        if (GetDataLength() < 4) return false;
        value = dcfReadBigEndian32(GetData());
        return true;
    }

  private:
    // The accessors need a current AVP; each reports its own fixed place when there is none.
    void Require(int line) const {
        if (m_pAVP == nullptr)
            dcfAssertFailed(dcfAssertKind::Plain, "inc/radDiameterParser.h", line, "m_pAVP != NULL");
    }

    const byte* m_pBuffer;
    uint32_t m_nLength;
    uint32_t m_nPosition = 0;
    const byte* m_pAVP = nullptr;
    uint32_t m_nCode = 0;
    uint32_t m_nFlags = 0;
    uint32_t m_nAvpLength = 0;
    uint32_t m_nVendorId = 0;
    uint32_t m_nHeaderLength = 0;
};
