// The inner authentication clients of EAP-FAST: each runs one inner EAP exchange with its own
// EAP peer sequencer and hands every inner response to the outer method, which wraps it in an
// EAP-Payload TLV. One runs with a PAC (the identity's EAP-FAST inner types, EAP-GTC in the
// tunnel's own form); one runs anonymous provisioning (EAP-MSCHAPv2 only, its challenges
// taken from the TLS key block).
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "tessaryEapClient.h"
#include "tessaryEapClientSequencer.h"
#include "tessarySuppIdentity.h"

class tessaryClientInfo;
class tessaryEapClientMsChapV2;

// How an inner client reaches the outer method.
class tessaryFastAuthClientObserver {
  public:
    // Wraps one inner EAP packet in an EAP-Payload TLV (M bit set) for the next answer.
    virtual void SendEapPayload(const byte* packet, uint32_t length) = 0;
    // Installs the provisioning challenges (authenticator, then peer) in the client.
    virtual void ApplyProvisioningChallenges(tessaryEapClientMsChapV2* client) = 0;

  protected:
    ~tessaryFastAuthClientObserver() = default;
};

class tessaryFastAuthClient {
  public:
    // Neither is owned; parent is the outer method, handed to each inner method.
    tessaryFastAuthClient(tessaryFastAuthClientObserver* outer, tessaryClientInfo* context,
                          tessaryEapClient* parent)
        : m_pOuter(outer), m_pContext(context), m_pParent(parent) {}
    virtual ~tessaryFastAuthClient() = default;
    tessaryFastAuthClient(const tessaryFastAuthClient&) = delete;
    tessaryFastAuthClient& operator=(const tessaryFastAuthClient&) = delete;

    // The inner method's session key (64 bytes); false without one.
    virtual bool GetInnerSessionKey(byte key[kTessaryMasterSessionKeySize]) {
        (void)key;
        return false;
    }
    virtual tessaryEapStatus CheckAuthenticated() { return TESSARY_EAP_ID_FAST | TESSARY_EAP_INCOMPLETE; }
    virtual tessaryEapStatus GetAuthResult() { return TESSARY_EAP_ID_FAST | TESSARY_EAP_INCOMPLETE; }
    // One inner EAP packet (the value of an EAP-Payload TLV): 0 while the exchange goes on.
    virtual tessaryEapStatus ProcessEapPayload(const byte* packet, uint32_t length) = 0;
    virtual const char* GetMethodName() = 0;

  protected:
    tessaryFastAuthClientObserver* m_pOuter;
    tessaryClientInfo* m_pContext;
    tessaryEapClient* m_pParent;
    bool m_bDone = false;
};

// Inner EAP through an EAP peer sequencer: the Identity request is answered here with the
// user name, everything else goes to the sequencer, which creates the method through
// CreateInnerMethod.
class tessaryFastAuthClientEapBase : public tessaryFastAuthClient, public tessaryEapClientSequencer {
  public:
    tessaryFastAuthClientEapBase(tessaryFastAuthClientObserver* outer, tessaryClientInfo* context,
                                 tessaryEapClient* parent, tessaryEapTypeSet* allowedTypes);

    // EAP-MSCHAPv2 gives its keys receive key first, as the compound key binds them; every
    // other method gives its master session key.
    bool GetInnerSessionKey(byte key[kTessaryMasterSessionKeySize]) override;
    tessaryEapStatus CheckAuthenticated() override { return tessaryEapClientSequencer::CheckAuthenticated(); }
    tessaryEapStatus GetAuthResult() override { return tessaryEapClientSequencer::GetAuthResult(); }
    tessaryEapStatus ProcessEapPayload(const byte* packet, uint32_t length) override;
    const char* GetMethodName() override { return GetMethodNames(); }

    virtual tessaryEapClient* CreateInnerMethod(byte type) = 0;
    tessaryEapClient* CreateMethod(byte type) override;

    static constexpr uint32_t kResponseSize = 4096;

  private:
    tessaryEapClient* m_pMsChapV2 = nullptr;  // the sequencer's method when it is EAP-MSCHAPv2
};

// With a PAC: the identity's EAP-FAST inner types.
class tessaryFastAuthClientEap : public tessaryFastAuthClientEapBase {
  public:
    // types: the identity's EAP-FAST inner type list (not owned).
    tessaryFastAuthClientEap(tessaryFastAuthClientObserver* outer, tessaryClientInfo* context,
                             tessaryEapClient* parent, tessaryEapTypeSet* types)
        : tessaryFastAuthClientEapBase(outer, context, parent, types), m_pTypes(types) {}
    tessaryEapClient* CreateInnerMethod(byte type) override;

  private:
    tessaryEapTypeSet* m_pTypes;
};

// Anonymous provisioning: EAP-MSCHAPv2 only.
class tessaryFastAuthClientEapInitialProvisioning : public tessaryFastAuthClientEapBase {
  public:
    tessaryFastAuthClientEapInitialProvisioning(tessaryFastAuthClientObserver* outer,
                                                tessaryClientInfo* context, tessaryEapClient* parent);
    tessaryEapClient* CreateInnerMethod(byte type) override;

  private:
    // The sequencer's allowed types. It is built after the sequencer base, which only keeps
    // its address until the first request.
    tessaryEapTypeSet m_types{false};
};
