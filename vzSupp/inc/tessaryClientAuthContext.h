// What the EAP methods ask of the client information: credentials, prompts through the host,
// the SIM/AKA identities and computations, and the method factory. Missing credentials come
// back as NULL, false or an empty text; the methods turn them into the 0x6000 class.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfStringHolder.h"

class tessaryEapClient;

class tessaryClientAuthContext {
  public:
    virtual const char* GetUserName() = 0;
    virtual const char* GetUserNameNoRealm() = 0;
    virtual const char* GetUserNameNoDomain() = 0;
    virtual const char* GetPassword() = 0;        // NULL when there is none
    virtual const byte* GetLmPasswordHash() = 0;  // 16 bytes or NULL
    virtual const byte* GetNtPasswordHash() = 0;  // 16 bytes or NULL
    virtual bool PromptTokenResponse(const char* challenge, uint32_t length,
                                     dcfSecureByteArray& response) = 0;
    virtual bool PromptTokenCode(dcfSecureByteArray& code) = 0;
    // On true both strings hold the host's texts and the new password is the configured one.
    virtual bool PromptPasswordChange(const char* prompt, dcfSecureStringHolder& oldPassword,
                                      dcfSecureStringHolder& newPassword) = 0;
    virtual bool HasPassword() = 0;
    virtual void ReportSimNotification(uint16_t code) = 0;
    virtual void SignalMethodSuccess() = 0;

    virtual const char* GetSimPermanentIdentity(uint32_t* status) = 0;
    virtual const char* GetSimPseudonym(uint32_t* status) = 0;
    virtual const char* GetSimReauthIdentity(uint32_t* status) = 0;
    virtual bool RunSimAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                                 uint32_t* status) = 0;
    virtual bool GetSimReauthState(dcfSecureByteArray& state, uint32_t* status) = 0;
    virtual void StoreSimPseudonym(const char* identity) = 0;
    virtual void StoreSimReauthIdentity(const char* identity) = 0;
    virtual void SaveSimReauthState(const byte* state, uint32_t length) = 0;

    virtual const char* GetAkaPermanentIdentity(uint32_t* status) = 0;
    virtual const char* GetAkaPseudonym(uint32_t* status) = 0;
    virtual const char* GetAkaReauthIdentity(uint32_t* status) = 0;
    virtual bool RunAkaAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                                 uint32_t* status) = 0;
    virtual bool GetAkaReauthState(dcfSecureByteArray& state, uint32_t* status) = 0;
    virtual void StoreAkaPseudonym(const char* identity) = 0;
    virtual void StoreAkaReauthIdentity(const char* identity) = 0;
    virtual void SaveAkaReauthState(const byte* state, uint32_t length) = 0;

    // A new method client for the EAP type, owned by the caller; NULL for a type without one.
    // flag: the password flag kept with the allowed-type list that asks (only EAP-GTC reads it).
    virtual tessaryEapClient* CreateEapClient(uint32_t type, const bool* flag) = 0;

  protected:
    ~tessaryClientAuthContext() = default;
};
