// The authenticator's reports that go to the link observer with their target.
#include "tessarySuppAuthForwarder.h"

#include <cstring>

namespace {

// RequestResponse for a prompt of raw bytes, as the authentication hands it up: the prompt is
// made a text first (in one block).
bool RequestResponseToPrompt(tessarySuppLinkObserver& observer, const byte* target, const byte* prompt,
                             uint32_t promptLength, dcfSecureByteArray& response) {
    dcfPrimitiveArray<byte> text;
    text.SetSize(promptLength + 1);
    if (promptLength != 0) std::memcpy(text.GetData(), prompt, promptLength);
    text.GetData()[promptLength] = 0;
    return observer.RequestResponse(target, reinterpret_cast<const char*>(text.GetData()), response);
}

}  // namespace

void tessarySuppAuthForwarder::AuthStateChanged(const tessarySuppAuthStatus& status) {
    m_pForwardTo->OnAuthState(m_pTarget, status);
}
void tessarySuppAuthForwarder::TransmitEapol(const byte* frame, uint32_t length) {
    m_pForwardTo->SendEapol(m_pTarget, frame, length);
}
bool tessarySuppAuthForwarder::PasswordRequest(char* buffer, uint32_t capacity) {
    return m_pForwardTo->RequestPassword(m_pTarget, buffer, capacity);
}
bool tessarySuppAuthForwarder::ResponseRequest(const byte* prompt, uint32_t promptLength,
                                               dcfSecureByteArray& response) {
    return RequestResponseToPrompt(*m_pForwardTo, m_pTarget, prompt, promptLength, response);
}
bool tessarySuppAuthForwarder::MethodOptionQuery(uint32_t value) {
    return m_pForwardTo->QueryMethodOption(m_pTarget, value);
}
bool tessarySuppAuthForwarder::CredentialsRequest(const char* prompt, char* userName, uint32_t userCapacity,
                                                  char* password, uint32_t passwordCapacity) {
    return m_pForwardTo->RequestCredentials(m_pTarget, prompt, userName, userCapacity, password,
                                            passwordCapacity);
}
uint32_t tessarySuppAuthForwarder::ServerCertificateCheck(tessarySuppContext* context,
                                                          const vzlibCertBlob* chain, uint32_t count) {
    return m_pForwardTo->ValidateServerCertificate(m_pTarget, context, chain, count);
}
bool tessarySuppAuthForwarder::PrivateKeyRequest(uint32_t operation, const byte* thumbprint,
                                                 const byte* input, uint32_t inputLength, const byte* input2,
                                                 uint32_t input2Length, byte* output, uint32_t capacity,
                                                 uint32_t* outputLength) {
    return m_pForwardTo->PrivateKeyOperation(m_pTarget, operation, thumbprint, input, inputLength, input2,
                                             input2Length, output, capacity, outputLength);
}
bool tessarySuppAuthForwarder::MethodOptionQuery2(uint32_t value) {
    return m_pForwardTo->QueryMethodOption2(value);
}
bool tessarySuppAuthForwarder::MethodOptionQuery3(uint32_t value) {
    return m_pForwardTo->QueryMethodOption3(value);
}
void tessarySuppAuthForwarder::CachePacRequest(const char* userIdentity, const char* text,
                                               const dcfPrimitiveArrayBase<byte>& authorityId,
                                               const dcfSecureByteArray& pac, uint32_t value) {
    m_pForwardTo->RequestCachePac(m_pTarget, userIdentity, text, authorityId, pac, value);
}
bool tessarySuppAuthForwarder::FindPacRequest(const char* userIdentity, const char* text,
                                              const byte* authorityId, uint32_t authorityIdLength,
                                              dcfSecureByteArray& pac) {
    return m_pForwardTo->RequestFindPac(m_pTarget, userIdentity, text, authorityId, authorityIdLength, pac);
}
void tessarySuppAuthForwarder::PacResultReport(uint32_t result, const char* userIdentity, const char* text,
                                               const dcfPrimitiveArrayBase<byte>& authorityId,
                                               const dcfSecureByteArray& pac) {
    m_pForwardTo->ReportPacResult(m_pTarget, result, userIdentity, text, authorityId, pac);
}
bool tessarySuppAuthForwarder::SimAkaIdentityRequest(uint32_t eapType, uint32_t kind,
                                                     dcfSecureStringHolder& identity, uint32_t* status) {
    return m_pForwardTo->RequestSimAkaIdentity(m_pTarget, eapType, kind, identity, status);
}
bool tessarySuppAuthForwarder::SimAkaAlgorithmRequest(uint32_t eapType,
                                                      const dcfPrimitiveArrayBase<byte>& input,
                                                      dcfSecureByteArray& output, uint32_t* status) {
    return m_pForwardTo->RunSimAkaAlgorithm(m_pTarget, eapType, input, output, status);
}
bool tessarySuppAuthForwarder::SimAkaFetchRequest(uint32_t eapType, dcfSecureByteArray& data,
                                                  uint32_t* status) {
    return m_pForwardTo->FetchSimAkaData(m_pTarget, eapType, data, status);
}
void tessarySuppAuthForwarder::SimAkaIdentityStore(uint32_t eapType, uint32_t kind, const char* identity) {
    m_pForwardTo->StoreSimAkaIdentity(m_pTarget, eapType, kind, identity);
}
void tessarySuppAuthForwarder::SimAkaDataStore(uint32_t eapType, const dcfPrimitiveArrayBase<byte>& data) {
    m_pForwardTo->StoreSimAkaData(m_pTarget, eapType, data);
}
