// The reports of an authenticator (PAE and EAP session) that reach the link observer as they
// are, with the target they concern: NULL for the link's own association, the 6-byte BSSID of
// the pre-authentication target for the pre-authenticator. The link and the pre-authenticator
// derive from it and answer the rest (the authentication's course, the method settings and
// key passwords) each in its own way.
#pragma once

#include <cstdint>

#include "tessarySuppAuthObserver.h"
#include "tessarySuppLinkObserver.h"

class tessarySuppAuthForwarder : public tessarySuppAuthObserver {
  public:
    void AuthStateChanged(const tessarySuppAuthStatus& status) override;
    void TransmitEapol(const byte* frame, uint32_t length) override;
    bool PasswordRequest(char* buffer, uint32_t capacity) override;
    bool ResponseRequest(const byte* prompt, uint32_t promptLength, dcfSecureByteArray& response) override;
    bool MethodOptionQuery(uint32_t value) override;
    bool CredentialsRequest(const char* prompt, char* userName, uint32_t userCapacity, char* password,
                            uint32_t passwordCapacity) override;
    uint32_t ServerCertificateCheck(tessarySuppContext* context, const vzlibCertBlob* chain,
                                    uint32_t count) override;
    bool PrivateKeyRequest(uint32_t operation, const byte* thumbprint, const byte* input,
                           uint32_t inputLength, const byte* input2, uint32_t input2Length, byte* output,
                           uint32_t capacity, uint32_t* outputLength) override;
    bool MethodOptionQuery2(uint32_t value) override;
    bool MethodOptionQuery3(uint32_t value) override;
    void CachePacRequest(const char* userIdentity, const char* text,
                         const dcfPrimitiveArrayBase<byte>& authorityId, const dcfSecureByteArray& pac,
                         uint32_t value) override;
    bool FindPacRequest(const char* userIdentity, const char* text, const byte* authorityId,
                        uint32_t authorityIdLength, dcfSecureByteArray& pac) override;
    void PacResultReport(uint32_t result, const char* userIdentity, const char* text,
                         const dcfPrimitiveArrayBase<byte>& authorityId,
                         const dcfSecureByteArray& pac) override;
    bool SimAkaIdentityRequest(uint32_t eapType, uint32_t kind, dcfSecureStringHolder& identity,
                               uint32_t* status) override;
    bool SimAkaAlgorithmRequest(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& input,
                                dcfSecureByteArray& output, uint32_t* status) override;
    bool SimAkaFetchRequest(uint32_t eapType, dcfSecureByteArray& data, uint32_t* status) override;
    void SimAkaIdentityStore(uint32_t eapType, uint32_t kind, const char* identity) override;
    void SimAkaDataStore(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& data) override;

  protected:
    // target: NULL, or 6 bytes that live as long as this object (read at every report, so
    // they may change between reports).
    tessarySuppAuthForwarder(tessarySuppLinkObserver* observer, const byte* target)
        : m_pForwardTo(observer), m_pTarget(target) {}
    ~tessarySuppAuthForwarder() = default;

  private:
    tessarySuppLinkObserver* m_pForwardTo;  // not owned
    const byte* m_pTarget;
};
