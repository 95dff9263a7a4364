// How the EAPOL/EAP side of a port (tessarySuppAuth) reports upward: implemented by the link
// and by the pre-authenticator, which own one each and forward most operations to the link
// observer, with a NULL target or with the pre-authentication target.
//
// A pure interface with a fixed operation order; truth-value answers are one byte.
#pragma once

#include <cstdint>

#include "tessarySuppLinkObserver.h"

class tessarySuppAuthObserver {
  public:
    // The PAE entered a state (after every state action).
    virtual void AuthStateChanged(const tessarySuppAuthStatus& status) = 0;
    // An EAPOL frame (Start, Logoff, EAP-Response) is to be sent.
    virtual void TransmitEapol(const byte* frame, uint32_t length) = 0;
    virtual bool PasswordRequest(char* buffer, uint32_t capacity) = 0;
    virtual bool ResponseRequest(const byte* prompt, uint32_t promptLength, dcfSecureByteArray& response) = 0;
    virtual bool MethodOptionQuery(uint32_t value) = 0;
    virtual bool CredentialsRequest(const char* prompt, char* userName, uint32_t userCapacity, char* password,
                                    uint32_t passwordCapacity) = 0;
    virtual uint32_t ServerCertificateCheck(tessarySuppContext* context, const vzlibCertBlob* chain,
                                            uint32_t count) = 0;
    // The PAE entered ACQUIRED: an EAP-Request/Identity arrived.
    virtual void AuthenticationStarting() = 0;
    // maxStart EAPOL-Starts went unanswered and the port may not be authorized without them.
    virtual void StartLimitReached() = 0;
    // The PAE entered AUTHENTICATED (after the status record was reported).
    virtual void Authenticated() = 0;
    // The PAE entered HELD after an EAP failure.
    virtual void AuthenticationFailed(uint32_t result) = 0;
    virtual void MethodSettingRequest(uint32_t* value) = 0;
    virtual bool KeyPasswordRequest(const byte* thumbprint, char* buffer, uint32_t capacity) = 0;
    virtual bool PrivateKeyRequest(uint32_t operation, const byte* thumbprint, const byte* input,
                                   uint32_t inputLength, const byte* input2, uint32_t input2Length,
                                   byte* output, uint32_t capacity, uint32_t* outputLength) = 0;
    virtual bool MethodOptionQuery2(uint32_t value) = 0;
    virtual bool MethodOptionQuery3(uint32_t value) = 0;
    virtual void CachePacRequest(const char* userIdentity, const char* text,
                                 const dcfPrimitiveArrayBase<byte>& authorityId,
                                 const dcfSecureByteArray& pac, uint32_t value) = 0;
    virtual bool FindPacRequest(const char* userIdentity, const char* text, const byte* authorityId,
                                uint32_t authorityIdLength, dcfSecureByteArray& pac) = 0;
    virtual void PacResultReport(uint32_t result, const char* userIdentity, const char* text,
                                 const dcfPrimitiveArrayBase<byte>& authorityId,
                                 const dcfSecureByteArray& pac) = 0;
    virtual bool SimAkaIdentityRequest(uint32_t eapType, uint32_t kind, dcfSecureStringHolder& identity,
                                       uint32_t* status) = 0;
    virtual bool SimAkaAlgorithmRequest(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& input,
                                        dcfSecureByteArray& output, uint32_t* status) = 0;
    virtual bool SimAkaFetchRequest(uint32_t eapType, dcfSecureByteArray& data, uint32_t* status) = 0;
    virtual void SimAkaIdentityStore(uint32_t eapType, uint32_t kind, const char* identity) = 0;
    virtual void SimAkaDataStore(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& data) = 0;

  protected:
    ~tessarySuppAuthObserver() = default;
};
