// EAP-MSCHAPv2 (type 26): MS-CHAPv2 (RFC 2759) in EAP, with mutual authentication through
// the authenticator response, the password change of an expired password, and a master
// session key from the MPPE keys (RFC 3079). Outer, or the inner method of PEAP and
// EAP-TTLS; EAP-FAST creates it directly with challenges from its TLS handshake.
#pragma once

#include "radEapDefs.h"
#include "radMschapUtility.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClient.h"

// The EAP-MSCHAPv2 type data: opcode, MS-CHAPv2-ID, MS-Length (big-endian, from the opcode).
class radEapMschapV2Defs {
  public:
    enum : byte {
        kOpChallenge = 1,
        kOpResponse = 2,
        kOpSuccess = 3,
        kOpFailure = 4,
        kOpChangePassword = 7,
    };
    static constexpr uint32_t kHeaderSize = 4;              // opcode, id, MS-Length
    static constexpr uint32_t kChangePasswordLength = 586;  // MS-Length of a Change-Password
};

class tessaryEapClientMsChapV2 : public tessaryEapClientBase,
                                 public radEapMschapV2Defs,
                                 public radMschapUtility {
  public:
    enum State : uint32_t {
        kIdle = 0,
        kWaitingForChallenge = 1,
        kResponseSent = 2,
        kChangePasswordSent = 3,
        kSuccessAcknowledged = 4,
        kFailureAcknowledged = 5,
    };

    explicit tessaryEapClientMsChapV2(tessaryClientAuthContext* context);
    ~tessaryEapClientMsChapV2() override;

    tessaryEapStatus BeginAuthentication() override;
    tessaryEapStatus GetAuthResult() override;
    const char* GetMethodName() override { return "EAP-MS-CHAP-V2"; }
    // The outer master session key: the client's send key (bytes 0-15), its receive key
    // (16-31), 32 zero bytes; meaningful after Success. Its first 32 bytes are what the
    // server hands the access point as MS-MPPE-Recv-Key and MS-MPPE-Send-Key.
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    // The same keys with the receive key first, as EAP-FAST's inner session key takes them.
    void GetReceiveFirstSessionKey(byte msk[kTessaryMasterSessionKeySize]);
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }

    // EAP-FAST provisioning: both challenges come from the TLS handshake; the Response then
    // carries 16 zero bytes as Peer-Challenge.
    void SetChallenges(const byte authenticatorChallenge[16], const byte peerChallenge[16]);
    // Answer every Failure with a Failure response, retry allowed or not.
    void SetAlwaysAcknowledgeFailure(bool on) { m_bAlwaysAcknowledgeFailure = on; }

    State GetState() const { return m_nState; }

  private:
    tessaryEapStatus OnChallenge(const byte* data, uint32_t msLength);
    tessaryEapStatus OnSuccess(const byte* data, uint32_t msLength);
    tessaryEapStatus OnFailure(const byte* data, uint32_t msLength);
    tessaryEapStatus ChangePassword(const FailureMessage& failure, byte failureId);
    // Starts a Response: EAP header with the request's identifier and type.
    void BeginResponse();
    void SessionKey(byte msk[kTessaryMasterSessionKeySize], bool sendFirst);

    State m_nState = kIdle;
    tessaryEapStatus m_nFailureStatus = 0;
    byte m_eapIdentifier = 0;
    byte m_eapType = 0;
    byte m_msChapId = 0;
    radEapPacketBuffer m_response;
    dcfDumbStringImp<char> m_userName;
    bool m_bChallengesGiven = false;
    bool m_bAlwaysAcknowledgeFailure = false;
    byte m_ntHash[16] = {};
    byte m_passwordHashHash[16] = {};
    byte m_authenticatorChallenge[16] = {};
    byte m_peerChallenge[16] = {};
    byte m_ntResponse[24] = {};
    byte m_masterKey[16] = {};
};
