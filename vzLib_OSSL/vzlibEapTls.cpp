#include "vzlibEapTls.h"

#include <cstring>

#include "dcf/dcfEndian.h"
#include "wlan_bytes.h"
void vzlibEapTlsFramer::SetType(uint8_t type, bool versioned) {
    m_nType = type;
    m_bVersioned = versioned;
}

bool vzlibEapTlsFramer::CheckVersion(uint8_t flags) {
    if (!m_bVersioned) return true;
    const uint8_t bits = flags & kEapTlsVersionMask;
    if (!m_bVersionNegotiated) {
        if (m_bServer) {
            if (bits < m_nMinVersion || bits > m_nMaxVersion) return false;
            m_nVersion = bits;
        } else {
            if (bits < m_nMinVersion) return false;
            m_nVersion = bits > m_nMaxVersion ? m_nMaxVersion : bits;
        }
        m_bVersionNegotiated = 1;
        return true;
    }
    // A server speaking version 1 also takes packets marked 0.
    return bits == m_nVersion || (m_bServer && m_nVersion == 1 && bits == 0);
}

int vzlibEapTlsFramer::Parse(const uint8_t* p, size_t n, const uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    wlan::ByteReader r(p, n);
    uint8_t flags = 0;
    if (!r.u8(flags)) return kParseEmpty;
    if (!CheckVersion(flags)) return kParseError;
    if ((flags & kEapTlsLength) && r.left() != 0 && r.data()[0] == 0) {
        uint32_t total = 0;
        if (!r.be32(total)) return kParseError;
        if (m_nExpected == 0) m_nExpected = total;
        if (total == 0) return kParseEmpty;
    }
    n = r.left();
    *data = r.data();
    *length = n;
    if (m_nExpected == 0) {
        if (flags & kEapTlsStart) return kParseStart;
        if (n == 0) return kParseEmpty;
        if (flags & kEapTlsMore) return kParseError;
        return kParseComplete;
    }
    if (n > m_nExpected || n == 0) return kParseError;
    m_nExpected -= uint32_t(n);
    if (flags & kEapTlsMore) return m_nExpected != 0 ? kParseFragment : kParseError;
    return m_nExpected == 0 ? kParseComplete : kParseError;
}

void vzlibEapTlsFramer::Header(uint8_t code, uint8_t id, size_t length, uint8_t flags, uint8_t* out) const {
    out[0] = code;
    out[1] = id;
    dcfStoreBigEndian16(out + 2, uint16_t(length));
    out[4] = m_nType;
    out[5] = uint8_t(flags | VersionBits());
}

int vzlibEapTlsFramer::BuildAck(uint8_t code, uint8_t id, uint8_t* out, size_t capacity) const {
    if (capacity <= 5 || m_nType == 0) return -1;
    Header(code, id, 6, 0, out);
    return 6;
}

int vzlibEapTlsFramer::BuildStart(uint8_t code, uint8_t id, uint8_t* out, size_t capacity) const {
    if (capacity <= 5 || m_nType == 0) return -1;
    const size_t payload = m_startPayload.GetSize();
    if (6 + payload > capacity || 6 + payload > 0xFFFF) return -1;
    Header(code, id, 6 + payload, kEapTlsStart, out);
    if (payload != 0) std::memcpy(out + 6, m_startPayload.GetData(), payload);
    return int(6 + payload);
}

int vzlibEapTlsFramer::BuildFragment(uint8_t code, uint8_t id, uint8_t* out, size_t capacity) {
    if (capacity <= 10 || m_nType == 0) return -1;
    if (capacity > 0xFFFF) capacity = 0xFFFF;
    const size_t total = m_out.GetSize();
    const size_t left = total - m_nSendPos;
    size_t header = 6;
    uint8_t flags = 0;
    if (m_nSendPos == 0) {
        // A PEAP or EAP-FAST message that fits whole after inner data was written goes
        // without its length.
        const bool whole_fits = 6 + left <= capacity;
        if (!(m_bVersioned && whole_fits && m_bInnerWritten)) {
            header = 10;
            flags |= kEapTlsLength;
        }
    }
    size_t take = left;
    if (header + take > capacity) {
        take = capacity - header;
        flags |= kEapTlsMore;
    }
    Header(code, id, header + take, flags, out);
    if (header == 10) dcfWriteBigEndian32(out + 6, uint32_t(total));
    std::memcpy(out + header, m_out.GetData() + m_nSendPos, take);
    m_nSendPos += uint32_t(take);
    if (m_nSendPos == total) {
        m_out.SetSize(0);
        m_nSendPos = 0;
    }
    return int(header + take);
}

int vzlibEapTlsFramer::BuildNak(uint8_t id, uint8_t proposal, uint8_t* out, size_t capacity) {
    if (capacity < 6) return -1;
    const uint8_t nak[6] = {2, id, 0, 6, 3, proposal};
    std::memcpy(out, nak, sizeof nak);
    return 6;
}
