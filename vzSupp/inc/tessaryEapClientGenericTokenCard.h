// EAP-GTC (type 6): the Request's type data is a prompt, the Response carries the user's
// answer as typed (RFC 3748 section 5.6) — or, for the first Request when the allowed-type
// list says so, the stored password. Authenticated once a Response is built. No keys.
#pragma once

#include "radEapDefs.h"
#include "tessaryEapClient.h"

class tessaryEapClientGenericTokenCard : public tessaryEapClientKeyless {
  public:
    // usePassword: the password flag of the allowed-type list whose sequencer asked.
    tessaryEapClientGenericTokenCard(tessaryClientAuthContext* context, bool usePassword)
        : tessaryEapClientKeyless(context, TESSARY_EAP_ID_GTC), m_bUsePassword(usePassword) {}

    const char* GetMethodName() override { return "EAP-TokenCard"; }
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;

  private:
    bool m_bUsePassword;
};
