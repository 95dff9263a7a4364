// The inner authentications of PEAP: EAP through a sequencer of its own over the identity's
// PEAP type list (answering the inner Identity request itself), and the client of a resumed
// TLS session, which counts as authenticated from the start. The outer method writes the
// inner response into the tunnel; those bytes hold MS-CHAPv2 responses and GTC passwords,
// so they are wiped whenever they are replaced or dropped.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "radRadiusDefs.h"
#include "tessaryEapClientSequencer.h"
#include "tessaryEapStatus.h"

class tessaryClientAuthContext;
class tessaryClientInfo;

class tessaryPeapAuthClient : public radRadiusDefs {
  public:
    tessaryPeapAuthClient(tessaryClientAuthContext* context, tessaryEapStatus prefix);
    virtual ~tessaryPeapAuthClient();
    tessaryPeapAuthClient(const tessaryPeapAuthClient&) = delete;
    tessaryPeapAuthClient& operator=(const tessaryPeapAuthClient&) = delete;

    // 0 once authenticated, else the incomplete class with the prefix.
    virtual tessaryEapStatus CheckAuthenticated();
    // The success class once authenticated, else the incomplete class with the prefix.
    virtual tessaryEapStatus GetAuthResult();
    // One inner EAP packet from the tunnel; the answer, if any, is left in the response.
    virtual tessaryEapStatus ProcessPacket(const byte* packet, uint32_t length) = 0;
    virtual const char* GetMethodName() = 0;

    const dcfSecureByteArray& GetResponse() const { return m_response; }

  protected:
    tessaryClientAuthContext* m_pAuthContext;  // not owned
    int32_t m_bAuthenticated = 0;
    tessaryEapStatus m_nPrefix;
    dcfSecureByteArray m_response;
};

class tessaryPeapAuthClientEap : public tessaryPeapAuthClient, public tessaryEapClientSequencer {
  public:
    static constexpr uint32_t kResponseBufferSize = 4096;

    explicit tessaryPeapAuthClientEap(tessaryClientInfo* info);
    ~tessaryPeapAuthClientEap() override;
    tessaryEapStatus CheckAuthenticated() override { return tessaryEapClientSequencer::CheckAuthenticated(); }
    tessaryEapStatus GetAuthResult() override { return tessaryEapClientSequencer::GetAuthResult(); }
    tessaryEapStatus ProcessPacket(const byte* packet, uint32_t length) override;
    const char* GetMethodName() override { return GetMethodNames(); }
};

class tessaryPeapAuthClientResumed : public tessaryPeapAuthClient {
  public:
    explicit tessaryPeapAuthClientResumed(tessaryClientAuthContext* context);
    // A resumed session expects no inner packet.
    tessaryEapStatus ProcessPacket(const byte*, uint32_t) override { return TESSARY_EAP_PROTOCOL_FAILURE; }
    const char* GetMethodName() override { return "Resumed Session"; }
};
