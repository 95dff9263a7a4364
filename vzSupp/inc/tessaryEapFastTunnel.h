// What EAP-FAST does around its TLS handshake: at the Start it looks up a PAC for the
// authority and hands its PAC-Key and PAC-Opaque to the session; once the tunnel opens it
// takes the session_key_seed and the provisioning challenges from the key block, then reads
// each inner message's TLVs, runs the inner EAP exchange, checks and answers the results and
// the Crypto-Binding, chains the compound keys, accepts a new PAC and reports how a stored
// one fared. The EAP-FAST method owns one per authentication and drives it from its TLS
// method base.
#pragma once

#include <cstdint>
#include <memory>

#include "collections/dcfPrimitiveArray.h"
#include "radEapFastDefs.h"
#include "radEapFastKeys.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClient.h"
#include "tessaryFastAuthClient.h"
#include "vzlib.h"

class tessaryClientInfo;

class tessaryEapFastTunnel : public radEapFastDefs, public tessaryFastAuthClientObserver {
  public:
    enum State : uint32_t { kNew = 0, kHandshake = 1, kTunnel = 2, kSucceeded = 3, kFinished = 4 };
    static constexpr uint32_t kKeyBlockExtraSize = 72;
    static constexpr uint32_t kChallengeSize = 16;

    // context: the link's client information (user name, host, inner methods); parent: the
    // EAP-FAST method, handed to the inner methods. Neither is owned.
    tessaryEapFastTunnel(tessaryClientInfo* context, tessaryEapClient* parent);
    ~tessaryEapFastTunnel();

    // The method's TLS session (not owned); NULL until there is one.
    void SetSession(vzlibSession* session) { m_pSession = session; }

    // The EAP-FAST Start payload: finds the PAC for its authority and hands it to the
    // session. A problem is recorded as the final status; the Start itself never fails.
    void OnStart(const byte* payload, uint32_t length);
    // The tunnel carries data for the first time: creates the inner client (with a PAC the
    // identity's inner methods, else provisioning) and reads the key block extra. 0 or the
    // status to finish with.
    tessaryEapStatus OpenTunnel();
    // The two halves of OpenTunnel: the inner client, then the 72 bytes after the key block
    // (session_key_seed, authenticator challenge, peer challenge).
    void CreateInnerClient();
    void UseKeyBlockExtra(const byte extra[kKeyBlockExtraSize]);
    // One inner message: 0 when processed (the answer TLVs wait in GetOutgoing), else the
    // status to finish with. A rejected result is answered and finishes the tunnel itself.
    tessaryEapStatus ProcessTlvs(const byte* data, uint32_t length);
    // ReportPacResult for the stored PAC with the given status (0 for success).
    void ReportStoredPac(tessaryEapStatus status);

    // "EAP-FAST", or "EAP-FAST/v1" once a request was processed, with " [inner names]" when
    // an inner client exists; built the first time it is asked for, then kept.
    const char* GetMethodName();
    // MSK = T-PRF(S-IMCK, "Session Key Generating Function", 64); false without a session.
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) const;

    // The status word of this method for a code without a method id.
    static tessaryEapStatus MakeStatus(tessaryEapStatus code) {
        return (code & kTessaryEapIdMask) == 0 ? code | TESSARY_EAP_ID_FAST : code;
    }
    void Finish(tessaryEapStatus status);
    tessaryEapStatus GetFinalStatus() const { return m_nFinalStatus; }
    State GetState() const { return m_nState; }
    void SetState(State state) { m_nState = state; }
    void SetVersion(int32_t version) { m_nVersion = version; }
    int32_t GetVersion() const { return m_nVersion; }
    bool IsPacHeld() const { return m_bPacHeld; }
    bool HasInnerClient() const { return m_inner != nullptr; }
    radEapFastTlvWriter& GetOutgoing() { return m_outgoing; }

    // tessaryFastAuthClientObserver
    void SendEapPayload(const byte* packet, uint32_t length) override;
    void ApplyProvisioningChallenges(tessaryEapClientMsChapV2* client) override;

  private:
    tessaryEapStatus DeliverEapPayload(const radEapFastTlv& payload);
    tessaryEapStatus UpdateCompoundKeys();
    void StoreReceivedPac(const radEapFastTlv& pac);

    tessaryClientInfo* m_pContext;
    tessaryEapClient* m_pParent;
    vzlibSession* m_pSession = nullptr;
    State m_nState = kNew;
    int32_t m_nVersion = -1;
    tessaryEapStatus m_nFinalStatus = 0;
    std::unique_ptr<tessaryFastAuthClient> m_inner;
    dcfDumbStringImp<char> m_methodName;
    radEapFastCompoundKeys m_keys;
    dcfSecureByteArray m_challenges;  // authenticator challenge, then peer challenge
    radEapFastTlvWriter m_outgoing;
    radEapFastTlvList m_tlvs;
    bool m_bPacHeld = false;
    dcfSecureByteArray m_storedPac;  // a whole PAC TLV, as the host returned it
};
