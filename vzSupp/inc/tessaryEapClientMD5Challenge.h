// EAP-MD5 (type 4): one CHAP-style challenge answered with MD5 over identifier, password
// and challenge value (RFC 3748 section 5.4, RFC 1994). Authenticated once the Response is
// built; the EAP Success or Failure that follows is the sequencer's to judge. No keys.
#pragma once

#include "radEapDefs.h"
#include "tessaryEapClient.h"

class tessaryEapClientMD5Challenge : public tessaryEapClientKeyless {
  public:
    explicit tessaryEapClientMD5Challenge(tessaryClientAuthContext* context)
        : tessaryEapClientKeyless(context, TESSARY_EAP_ID_MD5) {}

    const char* GetMethodName() override { return "EAP-MD5Challenge"; }
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
};
