// PEAP versions 0 and 1: the TLS handshake through the TLS method base, then inner EAP in
// the tunnel through an inner client, the Result TLV, and the answer to the server's success
// or failure indication. No crypto binding and no TLV but the Result TLV; the master session
// key is the plain "client EAP encryption" export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcf/dcfAutoPtr.h"
#include "radEapDefs.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClientTls.h"
#include "tessaryPeapAuthClient.h"

// The EAP-TLV numbers of the Result TLV.
class radEapPeapTlvDefs {
  public:
    static constexpr byte kTypeTlv = 33;
    static constexpr uint16_t kTlvResult = 3;
    static constexpr uint16_t kTlvMandatory = 0x8000;
    static constexpr uint16_t kTlvTypeMask = 0x3FFF;
    static constexpr uint16_t kResultSuccess = 1;
    static constexpr uint16_t kResultFailure = 2;
    static constexpr uint32_t kResultTlvPacketSize = 11;
};

class tessaryEapClientPeap : public radEapDefs, public radEapPeapTlvDefs, public tessaryEapClientTls {
  public:
    enum Phase : int32_t { kNoInnerClient = 0, kInnerRunning = 1, kSucceeded = 2, kFailed = 3 };
    static constexpr uint32_t kTunnelBufferSize = 4096;

    explicit tessaryEapClientPeap(tessaryClientInfo* info);
    ~tessaryEapClientPeap() override;

    tessaryEapStatus BeginAuthentication() override;
    tessaryEapStatus CheckAuthenticated() override;
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override;
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;

    Phase GetPhase() const { return m_nPhase; }
    int32_t GetVersion() const { return m_nVersion; }

  private:
    enum Result { kNoResult, kResultIsSuccess, kResultIsFailure };

    tessaryEapStatus StartInnerClient();
    tessaryEapStatus ReadTunnel(Result* result, bool* resultTlvSeen);
    tessaryEapStatus HandleInnerPacket(const byte* data, uint32_t length, Result* result,
                                       bool* resultTlvSeen);
    tessaryEapStatus HandleTlv(const byte* payload, uint32_t length, Result* result, bool* resultTlvSeen);
    tessaryEapStatus Act(Result result, bool resultTlvSeen);
    tessaryEapStatus WriteResult(bool success, bool asTlv);

    dcfAutoPtr<tessaryPeapAuthClient> m_inner;
    dcfDumbStringImp<char> m_name;
    Phase m_nPhase = kNoInnerClient;
    byte m_nInnerIdentifier = 0;
    int32_t m_nVersion = -1;
    bool m_bResumedInner = false;
    bool m_bResumedThenInnerEap = false;
};
