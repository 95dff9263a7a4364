// PEAP: phases, version, the inner client, the Result TLV and the answers written into the
// tunnel.
#include "tessaryEapClientPeap.h"

#include <cstdio>

#include "dcf/dcfEndian.h"
#include "tessaryClientInfo.h"

tessaryEapClientPeap::tessaryEapClientPeap(tessaryClientInfo* info)
    : tessaryEapClientTls(info, TESSARY_EAP_ID_PEAP, true) {}

tessaryEapClientPeap::~tessaryEapClientPeap() = default;

tessaryEapStatus tessaryEapClientPeap::BeginAuthentication() { return StartSession(25, false); }

tessaryEapStatus tessaryEapClientPeap::CheckAuthenticated() {
    return m_nPhase == kSucceeded ? 0 : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

tessaryEapStatus tessaryEapClientPeap::GetAuthResult() {
    if (m_inner.Get() != nullptr) {
        if (m_nPhase == kSucceeded) return m_inner->GetAuthResult();
        // A resumed version-1 session counts as success before the Result exchange.
        if (m_nPhase == kInnerRunning && m_nVersion == 1 && m_bResumedInner) return m_inner->GetAuthResult();
    }
    const tessaryEapStatus f = GetTlsFailure();
    return f != 0 ? f : MakeStatus(TESSARY_EAP_INCOMPLETE);
}

const char* tessaryEapClientPeap::GetMethodName() {
    if (m_nVersion == -1) {
        m_name = "EAP-PEAP";
    } else {
        char text[24];
        std::snprintf(text, sizeof text, "EAP-PEAP/v%1u", unsigned(m_nVersion));
        m_name = text;
    }
    if (m_inner.Get() != nullptr) {
        m_name += " [";
        if (m_bResumedThenInnerEap) m_name += "Resumed, ";
        m_name += m_inner->GetMethodName();
        m_name += "]";
    }
    return m_name.GetString();
}

tessaryEapStatus tessaryEapClientPeap::StartInnerClient() {
    if (Session() == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    const tessaryEapStatus s = tessaryEapClientTls::CheckAuthenticated();
    if (s != 0) return s;
    tessaryPeapAuthClient* inner;
    if (IsResumed()) {
        m_bResumedInner = true;
        inner = new tessaryPeapAuthClientResumed(m_pInfo);
    } else {
        inner = new tessaryPeapAuthClientEap(m_pInfo);
    }
    dcfAutoPtr<tessaryPeapAuthClient> next(inner);
    m_inner = next;
    return 0;
}

tessaryEapStatus tessaryEapClientPeap::ProcessRequest(const byte* packet, uint32_t length) {
    tessaryEapStatus s = tessaryEapClientTls::ProcessRequest(packet, length);
    if (s != 0) return s;
    if (m_nVersion == -1 && Session() != nullptr) {
        int version = -1;
        if (vzlibSessionGetVersion(Session(), &version) == vzlibOk) m_nVersion = version;
    }
    // Tunnel data arrives only with a whole message (bit 1). A fragment round, a fragment
    // of the server's message or its acknowledgement of one of ours, holds none: the
    // engine's acknowledgement or next fragment answers it.
    if ((SessionState() & kTunnelReady) == 0) return 0;
    Result result = kNoResult;
    bool resultTlvSeen = false;
    if ((SessionState() & kOutputSent) != 0) {
        s = ReadTunnel(&result, &resultTlvSeen);
        if (s != 0) return s;
    }
    return Act(result, resultTlvSeen);
}

tessaryEapStatus tessaryEapClientPeap::ReadTunnel(Result* result, bool* resultTlvSeen) {
    dcfSecureByteArray data;
    data.SetSize(kTunnelBufferSize);
    uint32_t n = 0;
    tessaryEapStatus s = ReadInner(data.GetData(), kTunnelBufferSize, &n);
    if (s != 0) return s;
    data.SetSize(n <= kTunnelBufferSize ? n : 0);
    switch (m_nPhase) {
        case kNoInnerClient:
            if (data.GetSize() == 0) return 0;
            s = StartInnerClient();
            if (s != 0) return s;
            m_nPhase = kInnerRunning;
            [[fallthrough]];
        case kInnerRunning:
            if (m_inner.Get() == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
            if (data.GetSize() == 0) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
            return HandleInnerPacket(data.GetData(), data.GetSize(), result, resultTlvSeen);
        default:
            return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    }
}

tessaryEapStatus tessaryEapClientPeap::HandleInnerPacket(const byte* data, uint32_t length, Result* result,
                                                         bool* resultTlvSeen) {
    byte code, identifier, type;
    uint16_t packetLength;
    const byte* payload;
    uint32_t payloadLength;
    if (!ParseEapPacket(data, length, &code, &identifier, &packetLength, &type, &payload, &payloadLength))
        return MakeStatus(TESSARY_EAP_PARSE_FAILURE);
    m_nInnerIdentifier = identifier;
    if (code == RAD_EAP_CODE_SUCCESS) {
        const tessaryEapStatus s = m_inner->CheckAuthenticated();
        if (s != 0) return MakeStatus(s);
        *result = kResultIsSuccess;
        return 0;
    }
    if (code == RAD_EAP_CODE_FAILURE) {
        *result = kResultIsFailure;
        return 0;
    }
    if (code != RAD_EAP_CODE_REQUEST) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    if (type == kTypeTlv) return HandleTlv(payload, payloadLength, result, resultTlvSeen);

    if (m_bResumedInner) {
        // The server runs an inner method on a resumed session after all: once, a full client.
        m_bResumedInner = false;
        m_bResumedThenInnerEap = true;
        dcfAutoPtr<tessaryPeapAuthClient> next(new tessaryPeapAuthClientEap(m_pInfo));
        m_inner = next;
    }
    const tessaryEapStatus s = m_inner->ProcessPacket(data, length);
    return s != 0 ? MakeStatus(s) : 0;
}

// Only the first TLV is examined.
tessaryEapStatus tessaryEapClientPeap::HandleTlv(const byte* payload, uint32_t length, Result* result,
                                                 bool* resultTlvSeen) {
    if (length < 4) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    const uint16_t tlvType = dcfReadBigEndian16(payload);
    const uint32_t tlvLength = dcfReadBigEndian16(payload + 2);
    if (tlvLength + 4 > length) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    if ((tlvType & kTlvTypeMask) != kTlvResult)
        return (tlvType & kTlvMandatory) != 0 ? MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE) : 0;
    if (tlvLength < 2) return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
    *resultTlvSeen = true;
    const uint16_t value = dcfReadBigEndian16(payload + 4);
    if (value == kResultSuccess) {
        const tessaryEapStatus s = m_inner->CheckAuthenticated();
        if (s != 0) return MakeStatus(s);
        *result = kResultIsSuccess;
        return 0;
    }
    if (value == kResultFailure) {
        *result = kResultIsFailure;
        return 0;
    }
    return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
}

tessaryEapStatus tessaryEapClientPeap::Act(Result result, bool resultTlvSeen) {
    switch (m_nPhase) {
        case kNoInnerClient: {
            const tessaryEapStatus s = StartInnerClient();
            if (s != 0) return s;
            m_nPhase = kInnerRunning;
            return 0;
        }
        case kInnerRunning:
            break;
        case kSucceeded:
        case kFailed:
            return MakeStatus(TESSARY_EAP_PROTOCOL_FAILURE);
        default:
            return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    }
    if (m_inner.Get() == nullptr) return MakeStatus(TESSARY_EAP_INTERNAL_FAILURE);
    if (result == kResultIsFailure) {
        m_nPhase = kFailed;
        if (m_nVersion == 1 && !resultTlvSeen) return MakeStatus(TESSARY_EAP_SERVER_REJECT);
        return WriteResult(false, m_nVersion == 1);
    }
    if (result == kResultIsSuccess) {
        tessaryEapStatus s = 0;
        if (m_nVersion != 1)
            s = WriteResult(true, false);
        else if (resultTlvSeen)
            s = WriteResult(true, true);
        m_nPhase = kSucceeded;
        return s;
    }
    // No result: the inner client's (last) response goes into the tunnel.
    const dcfSecureByteArray& response = m_inner->GetResponse();
    return response.GetSize() != 0 ? WriteInner(response.GetData(), response.GetSize()) : 0;
}

tessaryEapStatus tessaryEapClientPeap::WriteResult(bool success, bool asTlv) {
    if (!asTlv) {
        // Version 0: a bare EAP Success or Failure, which the engine sends as the Result TLV.
        byte p[4] = {byte(success ? RAD_EAP_CODE_SUCCESS : RAD_EAP_CODE_FAILURE), m_nInnerIdentifier, 0, 4};
        return WriteInner(p, sizeof p);
    }
    byte p[kResultTlvPacketSize] = {RAD_EAP_CODE_RESPONSE, m_nInnerIdentifier, 0, byte(kResultTlvPacketSize),
                                    kTypeTlv};
    dcfStoreBigEndian16(p + 5, kTlvResult);  // the mandatory bit stays clear
    dcfStoreBigEndian16(p + 7, 2);
    dcfStoreBigEndian16(p + 9, success ? kResultSuccess : kResultFailure);
    return WriteInner(p, sizeof p);
}
