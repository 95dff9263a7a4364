// EAP-GTC inside the EAP-FAST tunnel (RFC 5421): a Request whose data begin "CHALLENGE=" is
// answered "RESPONSE=" <user name> 0 <password or token>; any other Request data are an
// MS-CHAPv2 failure text ("E=... R=... C=... V=... M=..."), which ends the exchange or, for
// an expired password with retry allowed, asks for a new password. Its statuses carry the
// GTC id. No keys: EAP-FAST binds 32 zero bytes for it.
#pragma once

#include "radEapDefs.h"
#include "strings/dcfStringHolder.h"
#include "tessaryEapClient.h"

class tessaryEapClientGenericTokenCard_FAST : public tessaryEapClientBase {
  public:
    enum State : uint32_t {
        kCreated = 0,
        kBegun = 1,
        kAnswered = 2,
        kFinished = 4,
    };

    // usePassword: the flag byte of the identity's EAP-FAST inner type list; the first
    // challenge is then answered with the stored password.
    tessaryEapClientGenericTokenCard_FAST(tessaryClientAuthContext* context, bool usePassword)
        : tessaryEapClientBase(context, TESSARY_EAP_ID_GTC), m_bUsePassword(usePassword) {}

    tessaryEapStatus BeginAuthentication() override {
        m_nState = kBegun;
        return 0;
    }
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override { return "EAP-GTC-FAST"; }
    bool GetMasterSessionKey(byte*) override { return false; }
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }
    bool GeneratesKeys() override { return false; }

    State GetState() const { return m_nState; }

  private:
    tessaryEapStatus OnChallenge(const byte* challenge, uint32_t length);
    tessaryEapStatus OnFailureText(const byte* text, uint32_t length);
    // "RESPONSE=", the user name, one zero byte, the answer, no terminator.
    void AppendAnswer(const byte* answer, uint32_t length);
    void Finish(tessaryEapStatus status);

    State m_nState = kCreated;
    tessaryEapStatus m_nFinalStatus = 0;
    radEapPacketBuffer m_response;  // holds the password or token in clear: wiped when dropped
    bool m_bUsePassword;
    dcfSecureStringHolder m_passwordSent;  // the stored password when it answered a challenge
};
