// One EAP peer conversation, from the EAP-Response/Identity to the final status: the client
// information (credentials, method factory, road to the host) and the sequencer (method
// negotiation and the current method) in one object. The authenticator makes one per
// answered EAP-Request/Identity and holds its only reference.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientSequencer.h"

class tessarySupplicantEapSession : public tessaryClientInfo, public tessaryEapClientSequencer {
  public:
    // Bytes of EAP-Response a method may produce for one request.
    static constexpr uint32_t kMaxResponseSize = 1400;

    // identity must not be NULL.
    tessarySupplicantEapSession(tessaryClientInfoObserver* observer, uint32_t resumptionLifetime,
                                tessarySuppIdentity* identity);
    ~tessarySupplicantEapSession() override;

    void SetIdentityRequestText(const char* text) { m_identityRequestText = text; }
    const char* GetIdentityRequestText() const { return m_identityRequestText.c_str(); }

    // Builds and sends the EAP-Response/Identity.
    void RespondToIdentity(byte identifier);
    // 0 while the exchange goes on, otherwise the final status (nothing is then sent).
    uint32_t ProcessRequest(const byte* packet, uint32_t length);
    // Whether the packet is the one last processed, byte for byte.
    bool IsSameRequest(const byte* packet, uint32_t length) const;

  private:
    uint32_t m_nMaxResponseSize = kMaxResponseSize;
    dcfPrimitiveArray<byte> m_lastRequest;
    dcfSecureByteArray m_response;  // may carry a credential (EAP-GTC)
    dcfStringHolder m_identityRequestText;
};
