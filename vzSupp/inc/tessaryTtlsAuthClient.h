// The inner authentications of EAP-TTLS (RFC 5281): once the tunnel is up, one of these
// clients reads the server's attribute-value pairs and writes its answer AVPs, chosen by the
// identity's inner protocol: PAP, PAP with a token code, CHAP, MS-CHAP, MS-CHAP-V2 (with
// MS-CHAP-Error and the password change), EAP through an inner sequencer, and a client for a
// resumed TLS session, which has nothing to say.
//
// A client never touches the tunnel: it gets the decrypted AVP bytes with one understood
// flag per AVP (0 for a mandatory AVP nobody has consumed yet) and a formatter for its answer.
// It sets the flag of every AVP it consumes; a mandatory AVP left unconsumed fails the round.
// The answer formatter holds passwords and MS-CHAP material: its owner wipes it once the
// bytes are in the tunnel.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "radDiameterFormatter.h"
#include "radMschapUtility.h"
#include "radRadiusDefs.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClientSequencer.h"
#include "tessaryEapStatus.h"

class tessaryClientAuthContext;
class tessaryClientInfo;

class tessaryTtlsAuthClient : public radRadiusDefs {
  public:
    tessaryTtlsAuthClient(tessaryClientAuthContext* context, tessaryEapStatus innerId);
    virtual ~tessaryTtlsAuthClient();
    tessaryTtlsAuthClient(const tessaryTtlsAuthClient&) = delete;
    tessaryTtlsAuthClient& operator=(const tessaryTtlsAuthClient&) = delete;

    // 0 once authenticated, else the incomplete class with the inner id.
    virtual tessaryEapStatus CheckAuthenticated();
    // The success class once authenticated, else the incomplete class with the inner id.
    virtual tessaryEapStatus GetAuthResult();
    // Bytes of "ttls challenge" keying material the client needs before its first round.
    virtual uint32_t GetChallengeLength() const { return 0; }
    virtual const char* GetName() = 0;
    // One server message: avps holds count AVPs (already walked), understood their flags.
    virtual tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                                     radDiameterFormatter& answer);

    void SetChallenge(const byte* challenge, uint32_t length) { m_challenge.Assign(challenge, length); }
    bool IsAuthenticated() const { return m_bAuthenticated; }

  protected:
    tessaryEapStatus MakeStatus(tessaryEapStatus s) const { return s | m_nInnerId; }
    // The step number of this call: 0 first, then 1, 2, ...
    uint32_t NextStep() { return m_nStep++; }
    uint32_t Steps() const { return m_nStep; }
    static void MarkUnderstood(byte* understood, uint32_t count, uint32_t index) {
        if (index < count) understood[index] = 1;
    }
    // User-Name with the context's user name.
    void AddUserName(radDiameterFormatter& answer);

    tessaryClientAuthContext* m_pAuthContext;  // not owned
    bool m_bAuthenticated = false;
    tessaryEapStatus m_nInnerId;
    uint32_t m_nStep = 0;
    dcfSecureByteArray m_challenge;
};

// Walks the tunnel data, gives the inner client the AVPs with their understood flags and
// checks that every mandatory AVP was consumed. A malformed AVP gives the parse class, an
// unconsumed mandatory one the protocol class, both with outerId; otherwise the client's
// status. Reads nothing outside data.
tessaryEapStatus tessaryTtlsProcessInnerAvps(tessaryTtlsAuthClient& client, const byte* data, uint32_t length,
                                             radDiameterFormatter& answer, tessaryEapStatus outerId);

// PAP: User-Name and User-Password; a Reply-Message later asks the host for a response that
// goes back as the new User-Password.
class tessaryTtlsAuthClientPap : public tessaryTtlsAuthClient {
  public:
    explicit tessaryTtlsAuthClientPap(tessaryClientAuthContext* context);
    const char* GetName() override { return "PAP"; }
    tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                             radDiameterFormatter& answer) override;

  protected:
    // The first answer: the password (PAP) or the token code (PAP with token).
    virtual tessaryEapStatus FirstAnswer(radDiameterFormatter& answer);
    // PAP with token also reads Prompt; false ends the round without an answer.
    virtual bool TakesPrompt() const { return false; }
};

// PAP with a token code: the host's code is the first password; Prompt AVPs are read too.
class tessaryTtlsAuthClientPapToken : public tessaryTtlsAuthClientPap {
  public:
    explicit tessaryTtlsAuthClientPapToken(tessaryClientAuthContext* context);

  protected:
    tessaryEapStatus FirstAnswer(radDiameterFormatter& answer) override;
    bool TakesPrompt() const override { return true; }
};

// CHAP (RFC 1994) with the challenge and identifier taken from the tunnel keys.
class tessaryTtlsAuthClientChap : public tessaryTtlsAuthClient {
  public:
    explicit tessaryTtlsAuthClientChap(tessaryClientAuthContext* context);
    uint32_t GetChallengeLength() const override { return 17; }
    const char* GetName() override { return "CHAP"; }
    tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                             radDiameterFormatter& answer) override;
};

// MS-CHAP (RFC 2433) with the 8-byte challenge and identifier from the tunnel keys.
class tessaryTtlsAuthClientMschap : public tessaryTtlsAuthClient, public radMschapUtility {
  public:
    explicit tessaryTtlsAuthClientMschap(tessaryClientAuthContext* context);
    uint32_t GetChallengeLength() const override { return 9; }
    const char* GetName() override { return "MS-CHAP"; }
    tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                             radDiameterFormatter& answer) override;
};

// MS-CHAP-V2 (RFC 2759): the response, the server's MS-CHAP2-Success or MS-CHAP-Error, and
// one password change when the server asks for it.
class tessaryTtlsAuthClientMschap2 : public tessaryTtlsAuthClient, public radMschapUtility {
  public:
    enum State : uint32_t { kSendResponse = 0, kWaitResult = 1, kDone = 2 };

    explicit tessaryTtlsAuthClientMschap2(tessaryClientAuthContext* context);
    ~tessaryTtlsAuthClientMschap2() override;
    uint32_t GetChallengeLength() const override { return 17; }
    const char* GetName() override { return "MS-CHAP-V2"; }
    tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                             radDiameterFormatter& answer) override;
    State GetState() const { return m_nState; }

  private:
    tessaryEapStatus SendResponse(radDiameterFormatter& answer);
    tessaryEapStatus ReadResult(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                                radDiameterFormatter& answer);
    tessaryEapStatus CheckSuccess(const byte* data, uint32_t length);
    tessaryEapStatus HandleError(const byte* data, uint32_t length, radDiameterFormatter& answer);
    tessaryEapStatus ChangePassword(const FailureMessage& failure, byte ident, radDiameterFormatter& answer);

    State m_nState = kSendResponse;
    bool m_bPasswordChangeAttempted = false;
    dcfDumbStringImp<char> m_userName;
    byte m_authenticatorChallenge[16] = {};
    byte m_response[kMsChap2ResponseSize] = {};
};

// EAP inside the tunnel, run by a sequencer of its own over the identity's inner type list.
class tessaryTtlsAuthClientEap : public tessaryTtlsAuthClient, public tessaryEapClientSequencer {
  public:
    static constexpr uint32_t kResponseBufferSize = 4096;

    explicit tessaryTtlsAuthClientEap(tessaryClientInfo* info);
    ~tessaryTtlsAuthClientEap() override;
    tessaryEapStatus CheckAuthenticated() override { return tessaryEapClientSequencer::CheckAuthenticated(); }
    tessaryEapStatus GetAuthResult() override { return tessaryEapClientSequencer::GetAuthResult(); }
    const char* GetName() override { return GetMethodNames(); }
    tessaryEapStatus Process(const byte* avps, uint32_t length, byte* understood, uint32_t count,
                             radDiameterFormatter& answer) override;

  private:
    tessaryEapStatus AnswerIdentity(radDiameterFormatter& answer);
    dcfSecureByteArray m_response;  // the inner method's last answer
};

// A resumed TLS session: authenticated from the start, no AVP exchange.
class tessaryTtlsAuthClientResumed : public tessaryTtlsAuthClient {
  public:
    explicit tessaryTtlsAuthClientResumed(tessaryClientAuthContext* context);
    const char* GetName() override { return "Resumed Session"; }
};
