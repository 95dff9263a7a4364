// The EAP-SIM (RFC 4186, type 18) and EAP-AKA (RFC 4187, type 23) clients. The
// SIM or USIM lives in the host: identities, the GSM or UMTS algorithm and the
// storage of pseudonyms, fast re-authentication identities and states are asked
// through the client context. Both clients share identity selection, fast
// re-authentication and notifications; they differ in the first message (Start
// or Identity) and the Challenge.
//
// Statuses carry the method id: 0x5000 a malformed message or attribute, 0x6000
// no permanent identity, 0x7000 a host failure without status or a short
// response buffer, 0x8000 an unexpected, duplicate, missing or out-of-order
// attribute or message, 0x9000 a MAC that does not verify or a challenge
// refused. A status the host gives is passed on.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "radEapSimAka.h"
#include "strings/dcfStringHolder.h"
#include "tessaryEapClient.h"

class tessaryClientInfo;
struct tessarySimAkaHostOps;

class tessaryEapClientSimAkaBase : public tessaryEapClientBase, public radEapSimDefs {
  public:
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    tessaryEapStatus BeginAuthentication() override { return 0; }
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override;

  protected:
    // identity: the text sent in the EAP-Response/Identity, the identity in force
    // at first.
    tessaryEapClientSimAkaBase(tessaryClientInfo* info, tessaryEapStatus methodId,
                               const tessarySimAkaHostOps& host, radEapSimAkaCryptoBase& crypto);

    // Hands a request of the given subtype to its handler; protocol failure for a
    // subtype the method does not serve.
    virtual tessaryEapStatus Dispatch(byte subtype, radEapSimParser& parser) = 0;
    tessaryEapStatus HandleReauthentication(radEapSimParser& parser);
    tessaryEapStatus HandleNotification(radEapSimParser& parser);

    static bool IsIdentityRequest(byte type) {
        return type == AT_PERMANENT_ID_REQ || type == AT_ANY_ID_REQ || type == AT_FULLAUTH_ID_REQ;
    }
    // Walks the attributes of a Start or Identity request: at most one identity
    // request (its type in *request, 0 when there is none); every other attribute
    // goes to TakeIdentityMessageAttribute.
    tessaryEapStatus ReadIdentityAttributes(radEapSimParser& parser, byte* request);
    // An attribute of a Start or Identity request other than an identity request:
    // Unexpected unless the method reads it.
    virtual tessaryEapStatus TakeIdentityMessageAttribute(const radEapSimParser& parser) {
        return Unexpected(parser.GetType());
    }
    // Answers the identity request (0 for none) of a Start or Identity request in
    // the response begun: AT_IDENTITY with the chosen identity, or nothing.
    // *reauthIdentity tells whether a fast re-authentication identity went out.
    tessaryEapStatus AnswerIdentityRequest(byte request, bool* reauthIdentity);
    // The status for an attribute the handler does not name: protocol failure
    // below 128, else 0 (skipped).
    tessaryEapStatus Unexpected(byte type) const {
        return type < kFirstSkippable ? Fail(TESSARY_EAP_PROTOCOL_FAILURE) : 0;
    }
    tessaryEapStatus Fail(tessaryEapStatus code) const { return MakeStatus(code); }
    // Decrypts and reads AT_NEXT_PSEUDONYM and AT_NEXT_REAUTH_ID of a Challenge
    // and hands them to the host once the whole encrypted part was read.
    tessaryEapStatus TakeNextIdentities(const radEapSimParser& parser);
    // The state after a full authentication (counter 0), to the host.
    void SaveFullAuthState();
    // The host's algorithm on the crypto object's challenge; false with the
    // status to return.
    bool RunAlgorithm(dcfSecureByteArray& result, tessaryEapStatus* hostStatus, tessaryEapStatus* failure);
    // Sets the crypto identity to the identity in force and forgets the stored
    // fast re-authentication identity (it is used once).
    void BeginKeyedExchange();
    // The master session key: the next 64 bytes of the key stream.
    void TakeMsk();
    // Takes the AT_MAC attribute the parser stands on: protocol failure for a second one
    // or one of the wrong size.
    tessaryEapStatus TakeMac(const radEapSimParser& parser, const byte** mac) const;
    // The end of a Challenge whose algorithm result the crypto object holds: derives the
    // keys, checks the MAC over the message and extra (the keys forgotten and the
    // challenge refused when it does not verify), hands the next identities and the state
    // to the host and takes the MSK.
    tessaryEapStatus CompleteChallenge(const radEapSimParser& parser, const byte* mac, const byte* extra,
                                       uint32_t extraLength);

    tessaryClientAuthContext* Host() const { return m_pAuthContext; }

    const tessarySimAkaHostOps& m_host;
    radEapSimAkaCryptoBase& m_crypto;
    radEapSimPacketBuilder m_response{256 + kHeaderSize};
    byte m_nIdentifier = 0;
    byte m_nType = 0;
    bool m_bReauthIdentityUsed = false;
    bool m_bPseudonymUsed = false;
    bool m_bPermanentIdentityUsed = false;
    dcfSecureStringHolder m_identity;
    dcfSecureByteArray m_msk;
};

class tessaryEapClientSim : public tessaryEapClientSimAkaBase {
  public:
    explicit tessaryEapClientSim(tessaryClientInfo* info);
    const char* GetMethodName() override { return "EAP-SIM"; }
    radEapSimCrypto& Crypto() { return m_simCrypto; }

  protected:
    tessaryEapStatus Dispatch(byte subtype, radEapSimParser& parser) override;
    // AT_VERSION_LIST: once, and naming a version this client speaks.
    tessaryEapStatus TakeIdentityMessageAttribute(const radEapSimParser& parser) override;

  private:
    tessaryEapStatus HandleStart(radEapSimParser& parser);
    tessaryEapStatus HandleChallenge(radEapSimParser& parser);

    radEapSimCrypto m_simCrypto;
    uint16_t m_nSelectedVersion = 0;
    uint32_t m_nRandCount = 0;
    uint32_t m_nMinimumRandCount = 1;
    dcfPrimitiveArray<uint16_t> m_supportedVersions;
};

class tessaryEapClientAka : public tessaryEapClientSimAkaBase {
  public:
    // Statuses of the host's algorithm that are answers, not failures.
    static constexpr tessaryEapStatus kSynchronizationFailure = 0x14001;
    static constexpr tessaryEapStatus kAutnRejected = 0x14002;

    explicit tessaryEapClientAka(tessaryClientInfo* info);
    const char* GetMethodName() override { return "EAP-AKA"; }
    radEapAkaCrypto& Crypto() { return m_akaCrypto; }

  protected:
    tessaryEapStatus Dispatch(byte subtype, radEapSimParser& parser) override;

  private:
    tessaryEapStatus HandleIdentity(radEapSimParser& parser);
    tessaryEapStatus HandleChallenge(radEapSimParser& parser);

    radEapAkaCrypto m_akaCrypto;
};
