// EAP-TLS (RFC 5216), and the base of every TLS-based method (EAP-TTLS, PEAP, EAP-FAST).
//
// The method owns one session of the TLS engine, which does the EAP-TLS framing (flags,
// fragments, acknowledgements), the handshake and the key derivation. This class starts the
// session, feeds it whole EAP packets, hands out the packets it wants to send and turns its
// state, alerts and errors into status words. The derived methods use the tunnel helpers
// (ReadInner, WriteInner) and the failure mapping.
#pragma once

#include <cstdint>

#include "tessaryEapClient.h"
#include "vzlib.h"

class tessaryClientInfo;

class tessaryEapClientTls : public tessaryEapClientBase {
  public:
    // Bits of the engine's session state.
    enum : int { kHandshakeComplete = 1, kTunnelReady = 2, kOutputSent = 4 };

    tessaryEapClientTls(tessaryClientInfo* info, tessaryEapStatus methodId, bool resumptionAllowed);
    ~tessaryEapClientTls() override;
    tessaryEapClientTls(const tessaryEapClientTls&) = delete;
    tessaryEapClientTls& operator=(const tessaryEapClientTls&) = delete;

    tessaryEapStatus BeginAuthentication() override;
    tessaryEapStatus CheckAuthenticated() override;
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override;
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    bool ExportKeyingMaterial(const char* label, byte* out, uint32_t length) override;
    bool GetTlsSessionAttribute(uint16_t* value) override;
    void EndAuthentication(bool keep) override;
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override;

    // The last alert or engine error as a status, or 0.
    tessaryEapStatus GetTlsFailure();
    // GetTlsFailure, or the TLS class when the engine recorded nothing.
    tessaryEapStatus GetProcessingFailure();
    bool IsResumed();
    // Plain tunnel data in and out; traces carry the byte count only, never the bytes.
    tessaryEapStatus WriteInner(const byte* data, uint32_t length);
    tessaryEapStatus ReadInner(byte* buffer, uint32_t size, uint32_t* length);

  protected:
    // The session for type with or without the client certificate; 0 or a status.
    tessaryEapStatus StartSession(byte type, bool withCertificate);
    bool HandshakeComplete() const { return (m_nSessionState & kHandshakeComplete) != 0; }
    int SessionState() const { return m_nSessionState; }
    vzlibSession* Session() const { return m_pSession; }

    tessaryClientInfo* m_pInfo;  // not owned

  private:
    bool m_bResumptionAllowed;
    vzlibSession* m_pSession = nullptr;  // owned reference
    int m_nSessionState = 0;
    bool m_bResumed = false;
};
