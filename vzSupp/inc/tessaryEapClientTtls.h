// EAP-TTLS (RFC 5281): the TLS handshake through the TLS method base, then the inner
// authentication as attribute-value pairs inside the tunnel, by the identity's inner
// protocol. A resumed session skips the inner exchange. The master session key is the
// "ttls keying material" of the session's PRF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcf/dcfAutoPtr.h"
#include "radDiameterFormatter.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClientTls.h"
#include "tessaryTtlsAuthClient.h"

class tessaryEapTtlsClientSession {};

class tessaryEapClientTtls : public tessaryEapClientTls, public tessaryEapTtlsClientSession {
  public:
    // Inner protocols of the identity.
    enum : int32_t { kPap = 1, kChap = 2, kMschap = 3, kMschap2 = 4, kNone = 5, kEap = 6, kPapToken = 7 };
    static constexpr uint32_t kTunnelBufferSize = 4096;

    explicit tessaryEapClientTtls(tessaryClientInfo* info);
    ~tessaryEapClientTtls() override;

    tessaryEapStatus BeginAuthentication() override;
    tessaryEapStatus CheckAuthenticated() override;
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override;
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    bool ExportKeyingMaterial(const char* label, byte* out, uint32_t length) override;
    void EndAuthentication(bool keep) override { tessaryEapClientTls::EndAuthentication(keep); }
    void AbortAuthentication() override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;

    tessaryTtlsAuthClient* InnerClient() const { return m_inner.Get(); }

  private:
    tessaryTtlsAuthClient* CreateInnerClient();
    tessaryEapStatus StartInnerClient();

    int32_t m_nInnerProtocol = 0;
    dcfAutoPtr<tessaryTtlsAuthClient> m_inner;
    dcfDumbStringImp<char> m_name;
};
