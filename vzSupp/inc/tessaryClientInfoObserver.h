// What the EAP layer asks of the host: everything only the host or the user can supply
// (passwords, token codes, certificate verdicts, SIM/AKA computations, EAP-FAST PACs) and
// where outgoing EAP packets go. The link layer implements it. A bool answer is true when
// the host supplied what was asked.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfStringHolder.h"

class tessaryClientInfo;
struct vzlibCertBlob;  // DER bytes and length of one certificate (TLS engine)

class tessaryClientInfoObserver {
  public:
    // The text of an EAP-Request/Notification; called only when it is not empty.
    virtual void OnNotification(const byte* text, uint32_t length) = 0;
    // One whole EAP packet for the link layer to transmit.
    virtual void SendEapResponse(const byte* packet, uint32_t length) = 0;
    // On true the buffer holds a zero-terminated password.
    virtual bool QueryPassword(char* buffer, uint32_t size) = 0;
    virtual bool QueryTokenResponse(const char* challenge, uint32_t length, dcfSecureByteArray& response) = 0;
    virtual bool QueryTokenCode(dcfSecureByteArray& code, tessaryClientInfo* info) = 0;
    // On true buffer 1 holds the old password and buffer 2 the new one, zero-terminated.
    virtual bool QueryPasswordChange(const char* prompt, char* oldPassword, uint32_t oldSize,
                                     char* newPassword, uint32_t newSize) = 0;
    // Never called by the EAP layer.
    virtual void OnObserverEvent6(uint32_t argument) = 0;
    virtual void OnSimNotification(uint16_t code) = 0;
    // The server chain in the order received. Verdict: 0 accept, 1 not yet valid, 2 expired,
    // 3 revoked, 4 bad signature, 5 wrong purpose, 6 untrusted, 7 revocation unknown,
    // 9 issuer unknown, anything else rejected.
    virtual int32_t VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) = 0;
    // False fails the operation; true with outLength 0 leaves it to the certificate library.
    virtual bool PrivateKeyOperation(int32_t algorithm, int32_t keySize, const byte thumbprint[20],
                                     const byte* digest, uint32_t digestLength, const byte* handshake,
                                     uint32_t handshakeLength, byte* out, uint32_t capacity,
                                     uint32_t* outLength) = 0;
    virtual bool QueryKeyPassword(const byte thumbprint[20], char* buffer, uint32_t size) = 0;
    // The method verified the server by itself: treated like an EAP-Success.
    virtual void OnMethodSuccess() = 0;
    // eapType 18 (EAP-SIM) or 23 (EAP-AKA); kind 1 permanent, 2 pseudonym, 3 re-authentication.
    virtual bool QuerySimIdentity(byte eapType, int32_t kind, dcfSecureStringHolder& identity,
                                  uint32_t* status) = 0;
    virtual bool RunSimAlgorithmRequest(byte eapType, const byte* challenge, uint32_t length,
                                        dcfSecureByteArray& result, uint32_t* status) = 0;
    virtual bool QuerySimReauthState(byte eapType, dcfSecureByteArray& state, uint32_t* status) = 0;
    // kind 2 or 3; NULL forgets the stored one.
    virtual void StoreSimIdentity(byte eapType, int32_t kind, const char* identity) = 0;
    virtual void StoreSimReauthState(byte eapType, const byte* state, uint32_t length) = 0;
    virtual bool QueryUserName(dcfStringHolder& name) = 0;
    // On true the array holds the password, one 32-bit character each.
    virtual bool QueryWidePassword(dcfSecureWideArray& password) = 0;
    virtual void StorePac(const char* identity, const char* authorityInfo, const byte* authorityId,
                          uint32_t authorityIdLength, const byte* pac, uint32_t pacLength,
                          uint32_t lifetime) = 0;
    // False fails EAP-FAST; true with an empty array means no PAC.
    virtual bool FindPac(const char* userName, const char* authorityInfo, const byte* authorityId,
                         uint32_t authorityIdLength, dcfSecureByteArray& pac) = 0;
    virtual void ReportPacResult(uint32_t result, const char* identity, const char* authorityInfo,
                                 const byte* authorityId, uint32_t authorityIdLength, const byte* pac,
                                 uint32_t pacLength) = 0;

  protected:
    ~tessaryClientInfoObserver() = default;
};
