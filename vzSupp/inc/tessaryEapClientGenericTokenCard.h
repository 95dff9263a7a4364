// EAP-GTC (type 6): the Request's type data is a prompt, the Response carries the user's
// answer as typed (RFC 3748 section 5.6) — or, for the first Request when the allowed-type
// list says so, the stored password. Authenticated once a Response is built. No keys.
#pragma once

#include "radEapDefs.h"
#include "tessaryEapClient.h"

class tessaryEapClientGenericTokenCard : public tessaryEapClientBase {
  public:
    // usePassword: the password flag of the allowed-type list whose sequencer asked.
    tessaryEapClientGenericTokenCard(tessaryClientAuthContext* context, bool usePassword)
        : tessaryEapClientBase(context, TESSARY_EAP_ID_GTC), m_bUsePassword(usePassword) {}

    tessaryEapStatus BeginAuthentication() override { return 0; }
    const char* GetMethodName() override { return "EAP-TokenCard"; }
    bool GetMasterSessionKey(byte*) override { return false; }
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }
    bool GeneratesKeys() override { return false; }

  private:
    radEapPacketBuffer m_response;  // holds the password or token in clear: wiped when dropped
    bool m_bUsePassword;
};
