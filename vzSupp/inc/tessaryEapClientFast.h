// EAP-FAST (type 43, RFC 4851) with anonymous in-band PAC provisioning (RFC 5422): the TLS
// method base runs the framing and the handshake; the tunnel side (tessaryEapFastTunnel)
// does the Start, the PAC, the inner TLVs and the keys. Its statuses carry the FAST id.
#pragma once

#include "radEapDefs.h"
#include "radEapFastDefs.h"
#include "tessaryEapClientTls.h"
#include "tessaryEapFastTunnel.h"

class tessaryClientInfo;

class tessaryEapClientFast : public radEapDefs, public radEapFastDefs, public tessaryEapClientTls {
  public:
    explicit tessaryEapClientFast(tessaryClientInfo* info);
    ~tessaryEapClientFast() override;

    tessaryEapStatus BeginAuthentication() override;
    tessaryEapStatus CheckAuthenticated() override;
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override { return m_tunnel.GetMethodName(); }
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    // A run without a PAC provisions one and ends with EAP-Failure: the link starts again.
    bool RestartAfterFailure() override { return !m_tunnel.IsPacHeld(); }

    static constexpr uint32_t kInnerBufferSize = 4096;

  private:
    static int OnStart(void* arg, const uint8_t* bytes, uint32_t length);
    tessaryEapStatus Finish(tessaryEapStatus status);

    tessaryEapFastTunnel m_tunnel;
};
