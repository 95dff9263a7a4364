// EAP-TLS framing: the L/M/S flags, fragments of one TLS message, and the PEAP / EAP-FAST
// version bits in the low bits of the flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"

enum : uint8_t { kEapTlsLength = 0x80, kEapTlsMore = 0x40, kEapTlsStart = 0x20, kEapTlsVersionMask = 0x03 };

// Results of Parse.
enum vzlibParseResult : int {
    kParseError = 0,
    kParseComplete = 1,
    kParseFragment = 2,
    kParseStart = 3,
    kParseEmpty = 4
};

class vzlibEapTlsFramer {
  public:
    // Parses the bytes after the type byte; data/length give the TLS bytes (or Start payload).
    int Parse(const uint8_t* p, size_t n, const uint8_t** data, size_t* length);

    // Each writes one packet into out (capacity bytes) and returns its length, or -1.
    int BuildAck(uint8_t code, uint8_t id, uint8_t* out, size_t capacity) const;
    int BuildStart(uint8_t code, uint8_t id, uint8_t* out, size_t capacity) const;
    int BuildFragment(uint8_t code, uint8_t id, uint8_t* out, size_t capacity);
    static int BuildNak(uint8_t id, uint8_t proposal, uint8_t* out, size_t capacity);

    void SetType(uint8_t type, bool versioned);
    bool HasOutput() const { return m_out.GetSize() > m_nSendPos; }
    bool LastFragmentSent() const { return m_out.GetSize() == 0; }

    byte m_bServer = 0;
    byte m_nType = 0;
    bool m_bVersioned = false;  // PEAP and EAP-FAST carry their version in the flags
    dcfPrimitiveArray<byte> m_out;
    uint32_t m_nSendPos = 0;
    uint32_t m_nExpected = 0;
    byte m_nVersion = 0;
    byte m_nMinVersion = 0;
    byte m_nMaxVersion = 1;
    byte m_nInnerId = 0;
    byte m_bInnerHeader = 0;
    byte m_bVersionNegotiated = 0;
    byte m_bInnerWritten = 0;
    dcfPrimitiveArray<byte> m_startPayload;

  private:
    bool CheckVersion(uint8_t flags);
    uint8_t VersionBits() const { return m_bVersioned ? uint8_t(m_nVersion & kEapTlsVersionMask) : 0; }
    void Header(uint8_t code, uint8_t id, size_t length, uint8_t flags, uint8_t* out) const;
};
