// Builds the attribute-value pairs that tunnelled methods carry inside TLS (the EAP-TTLS
// inner form, RFC 5281 section 10):
//
//   code (4) | flags (1) | length (3) | vendor id (4, only with V) | data | zero padding to 4
//
// The flags and the length are handled together as one 32-bit flags word: the flags in its
// top byte (V 0x80000000, M 0x40000000), the length (header plus data, without padding) in
// its low 24 bits.
//
// The formatted bytes hold User-Password, CHAP and MS-CHAP answers, so the buffer is a wiping
// array: Wipe() clears it once the bytes are in the tunnel, and destruction wipes it too.
#pragma once

#include <cstdint>
#include <cstring>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"

class radDiameterFormatter {
  public:
    static constexpr uint32_t kFlagVendor = 0x80000000u;
    static constexpr uint32_t kFlagMandatory = 0x40000000u;
    static constexpr uint32_t kFlagMask = 0xFF000000u;
    static constexpr uint32_t kLengthMask = 0x00FFFFFFu;
    // The first block the buffer takes; later growth doubles it.
    static constexpr uint32_t kInitialBuffer = 512;

    radDiameterFormatter() = default;
    radDiameterFormatter(const radDiameterFormatter&) = delete;
    radDiameterFormatter& operator=(const radDiameterFormatter&) = delete;

    // Appends one AVP. The flags word carries flag bits only; without V the vendor id must
    // be 0. The data length must leave room for the header in the 24-bit length field.
    void AddAvp(uint32_t nAVPCode, uint32_t nFlags, uint32_t nAVPVendorID, const byte* pData,
                uint32_t nData) {
        const bool vendor = (nFlags & kFlagVendor) != 0;
        if (!vendor && nAVPVendorID != 0) VendorIdAssertFailed();
        const uint32_t header = vendor ? 12 : 8;
        dcfAssert(nData <= kLengthMask - header);
        dcfAssert(nData == 0 || pData != nullptr);

        const uint32_t at = uint32_t(m_nLength);
        Reserve(at + Padded(header + nData));
        byte* p = m_buffer.GetData() + at;
        dcfWriteBigEndian32(p, nAVPCode);
        dcfWriteBigEndian32(p + 4, (nFlags & kFlagMask) | (header + nData));
        if (vendor) dcfWriteBigEndian32(p + 8, nAVPVendorID);
        if (nData != 0) std::memcpy(p + header, pData, nData);
        // The padding bytes were zeroed when the buffer grew, or by Wipe().
        m_nLength = int(at + Padded(header + nData));
    }

    // The text's bytes without the terminating zero; a null text gives an AVP without data.
    void AddAvpString(uint32_t nAVPCode, uint32_t nFlags, uint32_t nAVPVendorID, const char* pText) {
        const uint32_t n = pText != nullptr ? uint32_t(std::strlen(pText)) : 0;
        AddAvp(nAVPCode, nFlags, nAVPVendorID, reinterpret_cast<const byte*>(pText), n);
    }

    // The formatted bytes, padding included.
    const byte* GetData() const { return m_buffer.GetData(); }
    int GetLength() const { return m_nLength; }
    // The size of the buffer behind the formatted bytes (always a multiple of 512).
    uint32_t GetBufferSize() const { return m_buffer.GetSize(); }

    // Overwrites every formatted byte with zeros and starts again at length 0; the buffer is
    // kept, zeroed, for the next AVPs.
    void Wipe() {
        if (m_buffer.GetSize() != 0) dcfSecureZero(m_buffer.GetData(), m_buffer.GetSize());
        m_nLength = 0;
    }

  private:
    static constexpr uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

    // The buffer grows from the larger of its size and 512, doubling until it covers the
    // need; the new bytes are zero.
    void Reserve(uint32_t need) {
        const uint32_t old = m_buffer.GetSize();
        if (old >= need) return;
        uint32_t size = old > kInitialBuffer ? old : kInitialBuffer;
        while (size < need) size *= 2;
        m_buffer.SetSize(size);
        std::memset(m_buffer.GetData() + old, 0, size - old);
    }

    // The formatter's check that a vendor id comes only with V, at its fixed report place.
    [[noreturn]] static void VendorIdAssertFailed() {
        dcfAssertFailed(dcfAssertKind::Plain, "inc/radDiameterFormatter.h", 178, "nAVPVendorID == 0");
    }

    int m_nLength = 0;
    dcfSecureByteArray m_buffer;
};
