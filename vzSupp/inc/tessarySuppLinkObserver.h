// How a link, its port controller and its pre-authenticator report to their owner (the
// toolkit's link implementation turns each call into one host callback record).
//
// A pure interface: the operation order is fixed and the callers and the toolkit are built
// against it. Most operations take a target first: NULL for the link's own association,
// the 6-byte BSSID of the pre-authentication target when the pre-authenticator forwards
// the same request. Truth-value answers are one byte: false means "no answer given".
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfStringHolder.h"

struct tessarySuppAuthStatus;
class tessarySuppContext;
struct vzlibCertBlob;  // DER bytes and length of one certificate (TLS engine)

// One entry of the PMKID list handed to the driver.
struct tessaryPmkidMapEntry {
    byte bssid[6];
    byte pmkid[16];
    byte reserved[2];  // zero
};
static_assert(sizeof(tessaryPmkidMapEntry) == 24);

// Link states as reported by OnLinkState.
enum tessarySuppLinkState : uint32_t {
    kLinkStateIdle = 1,
    kLinkStateAuthenticating = 2,
    kLinkStateKeyWait = 3,
    kLinkStateOpenAuthenticated = 4,
    kLinkStateUnauthenticatedKeyWait = 5,
    kLinkStateOpenUnauthenticated = 6,
    kLinkStateOpenTimeout = 7,
    kLinkStateOpenHvdpHandoff = 8,
};

// Connection error codes of OnConnectionError.
enum tessarySuppConnectionError : uint32_t {
    kConnectionErrorKeyTimeout = 1,
    kConnectionErrorElementMismatch = 2,  // message 3's element missing or not the beacon's
    kConnectionErrorGroupKey = 3,         // GTK missing, unencrypted or unparsable
    kConnectionErrorDecrypt = 4,          // key data or group key failed to decrypt
    kConnectionErrorStartLimit = 5,       // EAPOL-Start limit reached, port not authorized
    kConnectionErrorHvdpResponse = 6,     // fast hand-off response invalid
};

// Rogue-AP reasons of OnRogueAp.
enum tessarySuppRogueReason : uint16_t {
    kRogueAuthTimeout = 2,
    kRogueAuthFailed = 3,
    kRogueAuthFailedClass9 = 4,  // failed with a result of class 0x9000
};

class tessarySuppLinkObserver {
  public:
    virtual void OnLinkState(uint32_t state) = 0;
    virtual void OnAuthState(const byte* target, const tessarySuppAuthStatus& status) = 0;
    virtual void OnMediaConnect() = 0;
    virtual void OnMediaDisconnect() = 0;
    virtual void OnMediaDisconnectPending() = 0;
    virtual void OnMediaRoam() = 0;
    virtual void OnRogueAp(uint32_t eapType, uint16_t reason, const byte* bssid,
                           const char* nasIdentifier) = 0;
    virtual void OnReportRogueAps(uint32_t eapType, const byte* bssid) = 0;
    virtual void OnNotifyAuthSuccess(uint32_t eapType, const byte* ssid, uint32_t ssidLength,
                                     const byte* bssid) = 0;
    // kind 0: first-time association (no element); 1: fast hand-off (26-byte element).
    virtual void OnHvdpRequest(uint32_t kind, const byte* element, uint32_t length) = 0;
    // 0: fast hand-off successful; 1: failed.
    virtual void OnHvdpResult(uint32_t result) = 0;
    // suite: 32-bit selector; index: key index word (all bits set: the special index -1);
    // bssid NULL: the broadcast address.
    virtual void AddKey(uint32_t suite, uint32_t keyIndex, const byte* key, uint32_t keyLength,
                        const byte* bssid, uint32_t rscLow, uint32_t rscHigh) = 0;
    virtual void RemoveKey(uint32_t keyIndex, const byte* bssid) = 0;
    // keyIndex bit 31: unicast.
    virtual void SetWepKey(uint32_t keyIndex, const byte* key, uint32_t keyLength) = 0;
    virtual void SendEapol(const byte* target, const byte* frame, uint32_t length) = 0;
    virtual bool RequestPassword(const byte* target, char* buffer, uint32_t capacity) = 0;
    // 0: trusted; otherwise a failure code.
    virtual uint32_t ValidateServerCertificate(const byte* target, tessarySuppContext* context,
                                               const vzlibCertBlob* chain, uint32_t count) = 0;
    virtual bool RequestCredentials(const byte* target, const char* prompt, char* userName,
                                    uint32_t userCapacity, char* password, uint32_t passwordCapacity) = 0;
    virtual bool RequestResponse(const byte* target, const char* prompt, dcfSecureByteArray& response) = 0;
    virtual bool QueryMethodOption(const byte* target, uint32_t value) = 0;
    virtual void OnStartAuthentication(const byte* target) = 0;
    virtual void OnConnectionError(uint32_t code) = 0;
    virtual void GetMethodSetting(uint32_t* value) = 0;
    // At most 16 entries.
    virtual void SetPmkidMap(uint32_t count, const tessaryPmkidMapEntry* entries) = 0;
    virtual bool RequestKeyPassword(const byte* thumbprint, char* buffer, uint32_t capacity) = 0;
    // operation 114 (RSA) or 116 (DSA); any other is refused at once.
    virtual bool PrivateKeyOperation(const byte* target, uint32_t operation, const byte* thumbprint,
                                     const byte* input, uint32_t inputLength, const byte* input2,
                                     uint32_t input2Length, byte* output, uint32_t capacity,
                                     uint32_t* outputLength) = 0;
    virtual void RequestCachePac(const byte* target, const char* userIdentity, const char* text,
                                 const dcfPrimitiveArrayBase<byte>& authorityId,
                                 const dcfSecureByteArray& pac, uint32_t value) = 0;
    virtual bool RequestFindPac(const byte* target, const char* userIdentity, const char* text,
                                const byte* authorityId, uint32_t authorityIdLength,
                                dcfSecureByteArray& pac) = 0;
    virtual void ReportPacResult(const byte* target, uint32_t result, const char* userIdentity,
                                 const char* text, const dcfPrimitiveArrayBase<byte>& authorityId,
                                 const dcfSecureByteArray& pac) = 0;
    // eapType 18 or 23; kind 1 permanent, 2 pseudonym, 3 fast re-authentication identity.
    virtual bool RequestSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                                       dcfSecureStringHolder& identity, uint32_t* status) = 0;
    virtual bool RunSimAkaAlgorithm(const byte* target, uint32_t eapType,
                                    const dcfPrimitiveArrayBase<byte>& input, dcfSecureByteArray& output,
                                    uint32_t* status) = 0;
    virtual bool FetchSimAkaData(const byte* target, uint32_t eapType, dcfSecureByteArray& data,
                                 uint32_t* status) = 0;
    virtual void StoreSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                                     const char* identity) = 0;
    virtual void StoreSimAkaData(const byte* target, uint32_t eapType,
                                 const dcfPrimitiveArrayBase<byte>& data) = 0;
    virtual void OnKeyNotice(uint32_t value1, uint32_t value2) = 0;
    virtual bool QueryMethodOption2(uint32_t value) = 0;
    virtual bool QueryMethodOption3(uint32_t value) = 0;

  protected:
    // Not deleted through the interface: the owner holds the implementation.
    ~tessarySuppLinkObserver() = default;
};
