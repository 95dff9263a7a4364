#include "vzSuppLinkCallbacks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "supp_trace.h"
#include "tessarySuppAuth.h"
#include "tessarySuppCertList.h"
#include "vzlib.h"
#include "vzstk_convert.h"
#include "vzstk_memory.h"

namespace {

const byte kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One callback record: zero-filled, sized for its type (or larger for the types sized from a
// count), wiped when freed (key records carry keys). Answer fields registered with Own are
// the toolkit's once the host returns, and are freed here whatever was read from them.
template <class R>
class Record {
  public:
    // preauthType: the type issued instead when target is set (0: the type has no variant).
    Record(uint32_t type, const byte* target = nullptr, uint32_t preauthType = 0, size_t size = sizeof(R))
        : m_bytes(std::max(size, sizeof(R))), m_block(new byte[m_bytes]) {
        // Every byte, padding included: what a type does not mention reads as zero.
        std::memset(m_block.get(), 0, m_bytes);
        R* r = get();
        r->Header.Size = uint32_t(size);
        r->Header.Type = target != nullptr && preauthType != 0 ? preauthType : type;
        r->Header.PreauthTarget = preauthType != 0 ? target : nullptr;
    }
    ~Record() {
        for (char** text : m_texts)
            if (text != nullptr) VZSTK_Free(std::exchange(*text, nullptr));
        for (VZSTK_BUFFER* buffer : m_buffers)
            if (buffer != nullptr) VZSTK_Free(std::exchange(buffer->pData, nullptr));
        dcfSecureZero(m_block.get(), m_bytes);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // operator new's alignment serves every record.
    R* get() { return reinterpret_cast<R*>(m_block.get()); }
    R* operator->() { return get(); }
    byte* bytes() { return m_block.get(); }
    VZSTK_CALLBACK& header() { return get()->Header; }

    void Own(char*& text) { *std::find(std::begin(m_texts), std::end(m_texts), nullptr) = &text; }
    void Own(VZSTK_BUFFER& buffer) {
        *std::find(std::begin(m_buffers), std::end(m_buffers), nullptr) = &buffer;
    }

  private:
    size_t m_bytes;
    std::unique_ptr<byte[]> m_block;
    char** m_texts[2] = {};
    VZSTK_BUFFER* m_buffers[1] = {};
};

// The types that carry nothing but the header.
struct HeaderOnly {
    VZSTK_CALLBACK Header;
};

// A buffer the host reads: the toolkit's bytes, never written through.
VZSTK_BUFFER View(const byte* data, uint32_t length) {
    return VZSTK_BUFFER{const_cast<uint8_t*>(data), data != nullptr ? length : 0};
}

void CopyAddress(uint8_t (&to)[6], const byte* bssid) {
    std::memcpy(to, bssid != nullptr ? bssid : kBroadcast, 6);
}

// A text answer into the caller's buffer of capacity bytes (the NUL included).
bool TakeText(char*& answer, char* buffer, uint32_t capacity) {
    if (capacity != 0) buffer[0] = '\0';
    if (answer == nullptr) return false;
    const vzstkUtf8Copy text(answer);
    VZSTK_Free(std::exchange(answer, nullptr));
    if (text.GetLength() >= capacity) return false;
    std::memcpy(buffer, text.c_str(), text.GetLength() + 1);
    return true;
}

// A buffer answer replaces the caller's bytes.
bool TakeBuffer(VZSTK_BUFFER& answer, dcfSecureByteArray& to) {
    to.Clear();
    if (answer.pData == nullptr) return false;
    to.Assign(answer.pData, answer.nLength);
    VZSTK_Free(std::exchange(answer.pData, nullptr));
    answer.nLength = 0;
    return true;
}

}  // namespace

void vzSuppLinkCallbacks::IssueCallback(VZSTK_CALLBACK& record) {
    SUPP_TRACE(DETAIL, TOOLKIT, "Issuing callback %u\n", record.Type);
    record.Link = m_handle;
    if (m_callback != nullptr) m_callback(m_userData, &record);
}

void vzSuppLinkCallbacks::OnLinkState(uint32_t state) {
    Record<VZSTK_CB_LINK_STATE_RECORD> r(VZSTK_CB_LINK_STATE);
    r->LinkState = state;
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::IssueAuthState(const byte* target, const AuthState& status) {
    Record<VZSTK_CB_AUTH_STATE_RECORD> r(VZSTK_CB_AUTH_STATE, target, VZSTK_CB_PREAUTH_AUTH_STATE);
    const vzstkUtf8Copy methods(status.methodNames);
    const vzstkUtf8Copy identityRequest(status.identityRequestText);
    const vzstkUtf8Copy notification(status.notificationText);
    r->Authorized = status.authorized ? 1 : 0;
    r->PaeState = status.state;
    r->AuthorizedWithoutAuthentication = status.authorizedWithoutAuthentication ? 1 : 0;
    r->Result = status.result;
    r->CipherSuite = status.tlsCipherSuite < 0 ? 0xFFFFFFFFu : uint32_t(status.tlsCipherSuite) & 0xFFFF;
    r->AuthenticationType = methods.OrNull();
    r->IdentityRequest = identityRequest.OrNull();
    r->Notification = notification.OrNull();
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnAuthState(const byte* target, const tessarySuppAuthStatus& status) {
    IssueAuthState(target, {uint32_t(status.state), status.authorized, status.authorizedWithoutAuthentication,
                            status.result, status.tlsCipherSuite, status.methodNames.GetString(),
                            status.identityRequestText.GetString(), status.notificationText.GetString()});
}

void vzSuppLinkCallbacks::IssueHeaderOnly(uint32_t type, const byte* target, uint32_t preauthType) {
    Record<HeaderOnly> r(type, target, preauthType);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnMediaConnect() { IssueHeaderOnly(VZSTK_CB_MEDIA_CONNECT); }
void vzSuppLinkCallbacks::OnMediaDisconnect() { IssueHeaderOnly(VZSTK_CB_MEDIA_DISCONNECT); }
void vzSuppLinkCallbacks::OnMediaRoam() { IssueHeaderOnly(VZSTK_CB_MEDIA_ROAM); }
void vzSuppLinkCallbacks::OnStartAuthentication(const byte* target) {
    IssueHeaderOnly(VZSTK_CB_START_AUTHENTICATION, target, VZSTK_CB_PREAUTH_START_AUTHENTICATION);
}

void vzSuppLinkCallbacks::OnRogueAp(uint32_t eapType, uint16_t reason, const byte* bssid,
                                    const char* nasIdentifier) {
    Record<VZSTK_CB_ROGUE_AP_RECORD> r(VZSTK_CB_YRT_ROGUE_AP);
    r->EapType = eapType;
    r->Reason = reason;
    if (bssid != nullptr) std::memcpy(r->Bssid, bssid, 6);
    if (nasIdentifier != nullptr)
        std::memcpy(r->NasIdentifier, nasIdentifier, strnlen(nasIdentifier, sizeof r->NasIdentifier));
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnReportRogueAps(uint32_t eapType, const byte* bssid) {
    Record<VZSTK_CB_REPORT_ROGUE_APS_RECORD> r(VZSTK_CB_YRT_REPORT_ROGUE_APS);
    r->EapType = eapType;
    if (bssid != nullptr) std::memcpy(r->Bssid, bssid, 6);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnNotifyAuthSuccess(uint32_t eapType, const byte* ssid, uint32_t ssidLength,
                                              const byte* bssid) {
    Record<VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD> r(VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS);
    r->EapType = eapType;
    r->SsidLength = ssid != nullptr ? std::min<uint32_t>(ssidLength, sizeof r->Ssid) : 0;
    if (r->SsidLength != 0) std::memcpy(r->Ssid, ssid, r->SsidLength);
    if (bssid != nullptr) std::memcpy(r->Bssid, bssid, 6);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnHvdpRequest(uint32_t kind, const byte* element, uint32_t length) {
    if (element == nullptr) length = 0;
    Record<VZSTK_CB_HVDP_REQUEST_RECORD> r(VZSTK_CB_YRT_HVDP_REQUEST, nullptr, 0,
                                           offsetof(VZSTK_CB_HVDP_REQUEST_RECORD, Element) + size_t(length));
    r->Kind = kind;
    r->ElementLength = length;
    if (length != 0)
        std::memcpy(r.bytes() + offsetof(VZSTK_CB_HVDP_REQUEST_RECORD, Element), element, length);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::OnHvdpResult(uint32_t result) {
    Record<VZSTK_CB_HVDP_RESULT_RECORD> r(VZSTK_CB_YRT_HVDP_RESULT);
    r->Result = result;
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::AddKey(uint32_t suite, uint32_t keyIndex, const byte* key, uint32_t keyLength,
                                 const byte* bssid, uint32_t rscLow, uint32_t rscHigh) {
    const bool noIndex = keyIndex == 0xFFFFFFFFu;
    const uint32_t n = key != nullptr ? std::min<uint32_t>(keyLength, sizeof(VZSTK_KEY::KeyMaterial)) : 0;
    Record<VZSTK_CB_ADD_KEY_RECORD> r(noIndex ? VZSTK_CB_ADD_KEY_NO_INDEX : VZSTK_CB_ADD_KEY, nullptr, 0,
                                      offsetof(VZSTK_CB_ADD_KEY_RECORD, Key.KeyMaterial) + n);
    r->CipherSuite = suite;
    r->Key.Length = offsetof(VZSTK_KEY, KeyMaterial) + n;
    r->Key.KeyIndex = noIndex ? 0 : keyIndex;
    r->Key.KeyLength = n;
    CopyAddress(r->Key.Bssid, noIndex ? nullptr : bssid);
    r->Key.RscLow = rscLow;
    r->Key.RscHigh = rscHigh;
    if (n != 0) std::memcpy(r->Key.KeyMaterial, key, n);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::RemoveKey(uint32_t keyIndex, const byte* bssid) {
    Record<VZSTK_CB_REMOVE_KEY_RECORD> r(VZSTK_CB_REMOVE_KEY);
    r->Key.Length = sizeof(VZSTK_REMOVE_KEY);
    r->Key.KeyIndex = keyIndex;
    if (bssid != nullptr) std::memcpy(r->Key.Bssid, bssid, 6);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::SetWepKey(uint32_t keyIndex, const byte* key, uint32_t keyLength) {
    const uint32_t n = key != nullptr ? std::min<uint32_t>(keyLength, sizeof(VZSTK_WEP_KEY::KeyMaterial)) : 0;
    Record<VZSTK_CB_SET_WEP_RECORD> r(VZSTK_CB_SET_WEP, nullptr, 0,
                                      offsetof(VZSTK_CB_SET_WEP_RECORD, Key.KeyMaterial) + n);
    r->Key.Length = offsetof(VZSTK_WEP_KEY, KeyMaterial) + n;
    r->Key.KeyIndex = keyIndex;
    r->Key.KeyLength = n;
    if (n != 0) std::memcpy(r->Key.KeyMaterial, key, n);
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::SendEapol(const byte* target, const byte* frame, uint32_t length) {
    Record<VZSTK_CB_SEND_EAPOL_RECORD> r(VZSTK_CB_SEND_EAPOL, target, VZSTK_CB_PREAUTH_SEND_EAPOL);
    r->Frame = frame;
    r->Length = frame != nullptr ? length : 0;
    IssueCallback(r.header());
}

bool vzSuppLinkCallbacks::RequestPassword(const byte* target, char* buffer, uint32_t capacity) {
    Record<VZSTK_CB_GET_PASSWORD_RECORD> r(VZSTK_CB_GET_PASSWORD, target, VZSTK_CB_PREAUTH_GET_PASSWORD);
    r.Own(r->Password);
    IssueCallback(r.header());
    return TakeText(r->Password, buffer, capacity);
}

uint32_t vzSuppLinkCallbacks::ValidateServerCertificate(const byte* target, tessarySuppContext* context,
                                                        const vzlibCertBlob* chain, uint32_t count) {
    Record<VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD> r(VZSTK_CB_VALIDATE_SERVER_CERTIFICATE, target,
                                                          VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE);
    dcfComPtr<tessarySuppCertList> list;
    list.Attach(tessarySuppCertList::Create(context));
    for (uint32_t i = 0; i < count; ++i) list->AddCertBytes(chain[i].data, chain[i].length);
    r->CertificateList = static_cast<tessarySuppCertList*>(list);
    r->Result = 8;
    IssueCallback(r.header());
    return r->Result;
}

bool vzSuppLinkCallbacks::RequestCredentials(const byte* target, const char* prompt, char* userName,
                                             uint32_t userCapacity, char* password,
                                             uint32_t passwordCapacity) {
    Record<VZSTK_CB_GET_CREDENTIALS_RECORD> r(VZSTK_CB_GET_CREDENTIALS, target,
                                              VZSTK_CB_PREAUTH_GET_CREDENTIALS);
    const vzstkUtf8Copy promptText(prompt);
    r->Prompt = promptText.c_str();
    r.Own(r->UserName);
    r.Own(r->Password);
    IssueCallback(r.header());
    // A refused user name leaves the password buffer as it was; the record frees its answer.
    return TakeText(r->UserName, userName, userCapacity) && TakeText(r->Password, password, passwordCapacity);
}

bool vzSuppLinkCallbacks::RequestResponse(const byte* target, const char* prompt,
                                          dcfSecureByteArray& response) {
    Record<VZSTK_CB_GET_RESPONSE_RECORD> r(VZSTK_CB_GET_RESPONSE, target, VZSTK_CB_PREAUTH_GET_RESPONSE);
    const vzstkUtf8Copy promptText(prompt);
    r->Prompt = promptText.c_str();
    r.Own(r->Response);
    IssueCallback(r.header());
    return TakeBuffer(r->Response, response);
}

void vzSuppLinkCallbacks::OnConnectionError(uint32_t code) {
    Record<VZSTK_CB_CONNECTION_ERROR_RECORD> r(VZSTK_CB_CONNECTION_ERROR);
    r->Error = code;
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::SetPmkidMap(uint32_t count, const tessaryPmkidMapEntry* entries) {
    if (entries == nullptr) count = 0;
    Record<VZSTK_CB_SET_PMKID_MAP_RECORD> r(
        VZSTK_CB_SET_PMKID_MAP, nullptr, 0,
        offsetof(VZSTK_CB_SET_PMKID_MAP_RECORD, Map.Entries) + size_t(count) * sizeof(VZSTK_PMKID_ENTRY));
    r->Map.Length = uint32_t(offsetof(VZSTK_PMKID_MAP, Entries) + size_t(count) * sizeof(VZSTK_PMKID_ENTRY));
    r->Map.Count = count;
    // The link's entries carry two bytes of padding each; the driver's are packed.
    byte* to = r.bytes() + offsetof(VZSTK_CB_SET_PMKID_MAP_RECORD, Map.Entries);
    for (uint32_t i = 0; i < count; ++i, to += sizeof(VZSTK_PMKID_ENTRY)) {
        std::memcpy(to, entries[i].bssid, 6);
        std::memcpy(to + 6, entries[i].pmkid, 16);
    }
    IssueCallback(r.header());
}

bool vzSuppLinkCallbacks::RequestKeyPassword(const byte* thumbprint, char* buffer, uint32_t capacity) {
    Record<VZSTK_CB_GET_KEY_PASSWORD_RECORD> r(VZSTK_CB_GET_KEY_PASSWORD);
    if (thumbprint != nullptr) std::memcpy(r->Thumbprint, thumbprint, sizeof r->Thumbprint);
    r.Own(r->Password);
    IssueCallback(r.header());
    return TakeText(r->Password, buffer, capacity);
}

bool vzSuppLinkCallbacks::PrivateKeyOperation(const byte* target, uint32_t operation, const byte* thumbprint,
                                              const byte* input, uint32_t inputLength, const byte* input2,
                                              uint32_t input2Length, byte* output, uint32_t capacity,
                                              uint32_t* outputLength) {
    if (operation != 114 && operation != 116) return false;
    Record<VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD> r(VZSTK_CB_PRIVATE_KEY_OPERATION, target,
                                                    VZSTK_CB_PREAUTH_PRIVATE_KEY_OPERATION);
    r->Kind = operation == 114 ? VZSTK_PRIVATE_KEY_RSA_SIGN : VZSTK_PRIVATE_KEY_DSA_SIGN;
    if (thumbprint != nullptr) std::memcpy(r->Thumbprint, thumbprint, sizeof r->Thumbprint);
    r->Data = View(input, inputLength);
    r->Input2 = View(input2, input2Length);
    r.Own(r->Output);
    IssueCallback(r.header());
    // A length without bytes is no result.
    const uint32_t length = r->Output.pData != nullptr ? r->Output.nLength : 0;
    if (r->Failed == 0 && length > capacity) r->Failed = 1;
    if (r->Failed == 0 && length != 0) std::memcpy(output, r->Output.pData, length);
    if (r->Failed == 0) *outputLength = length;
    return r->Failed == 0;
}

void vzSuppLinkCallbacks::RequestCachePac(const byte* target, const char* userIdentity, const char* text,
                                          const dcfPrimitiveArrayBase<byte>& authorityId,
                                          const dcfSecureByteArray& pac, uint32_t value) {
    Record<VZSTK_CB_CACHE_PAC_RECORD> r(VZSTK_CB_CACHE_PAC, target, VZSTK_CB_PREAUTH_CACHE_PAC);
    const vzstkUtf8Copy user(userIdentity);
    const vzstkUtf8Copy info(text);
    r->UserIdentity = user.c_str();
    r->AuthorityInfo = info.c_str();
    r->AuthorityId = View(authorityId.GetData(), authorityId.GetSize());
    r->Pac = View(pac.GetData(), pac.GetSize());
    r->Lifetime = value;
    IssueCallback(r.header());
}

bool vzSuppLinkCallbacks::RequestFindPac(const byte* target, const char* userIdentity, const char* text,
                                         const byte* authorityId, uint32_t authorityIdLength,
                                         dcfSecureByteArray& pac) {
    Record<VZSTK_CB_FIND_PAC_RECORD> r(VZSTK_CB_FIND_PAC, target, VZSTK_CB_PREAUTH_FIND_PAC);
    const vzstkUtf8Copy user(userIdentity);
    const vzstkUtf8Copy info(text);
    r->UserIdentity = user.c_str();
    r->AuthorityInfo = info.c_str();
    r->AuthorityId = View(authorityId, authorityIdLength);
    r.Own(r->Pac);
    IssueCallback(r.header());
    if (r->Handled == 0) return false;
    TakeBuffer(r->Pac, pac);
    return true;
}

void vzSuppLinkCallbacks::ReportPacResult(const byte* target, uint32_t result, const char* userIdentity,
                                          const char* text, const dcfPrimitiveArrayBase<byte>& authorityId,
                                          const dcfSecureByteArray& pac) {
    Record<VZSTK_CB_PAC_RESULT_RECORD> r(VZSTK_CB_PAC_RESULT, target, VZSTK_CB_PREAUTH_PAC_RESULT);
    const vzstkUtf8Copy user(userIdentity);
    const vzstkUtf8Copy info(text);
    r->Result = result;
    r->UserIdentity = user.c_str();
    r->AuthorityInfo = info.c_str();
    r->AuthorityId = View(authorityId.GetData(), authorityId.GetSize());
    r->Pac = View(pac.GetData(), pac.GetSize());
    IssueCallback(r.header());
}

bool vzSuppLinkCallbacks::RequestSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                                                dcfSecureStringHolder& identity, uint32_t* status) {
    Record<VZSTK_CB_SIM_GET_IDENTITY_RECORD> r(VZSTK_CB_SIM_GET_IDENTITY, target,
                                               VZSTK_CB_PREAUTH_SIM_GET_IDENTITY);
    r->EapType = eapType;
    r->Kind = kind;
    r.Own(r->Identity);
    IssueCallback(r.header());
    *status = r->Status;
    identity.Set(nullptr);
    if (r->Identity == nullptr) return r->Status != 0;
    const vzstkUtf8Copy text(r->Identity);
    VZSTK_Free(std::exchange(r->Identity, nullptr));
    identity.Set(text.c_str());
    return true;
}

bool vzSuppLinkCallbacks::RunSimAkaAlgorithm(const byte* target, uint32_t eapType,
                                             const dcfPrimitiveArrayBase<byte>& input,
                                             dcfSecureByteArray& output, uint32_t* status) {
    Record<VZSTK_CB_SIM_RUN_ALGORITHM_RECORD> r(VZSTK_CB_SIM_RUN_ALGORITHM, target,
                                                VZSTK_CB_PREAUTH_SIM_RUN_ALGORITHM);
    r->EapType = eapType;
    r->Input = View(input.GetData(), input.GetSize());
    r.Own(r->Output);
    IssueCallback(r.header());
    *status = r->Status;
    return TakeBuffer(r->Output, output) || r->Status != 0;
}

bool vzSuppLinkCallbacks::FetchSimAkaData(const byte* target, uint32_t eapType, dcfSecureByteArray& data,
                                          uint32_t* status) {
    Record<VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD> r(VZSTK_CB_SIM_GET_REAUTH_DATA, target,
                                                  VZSTK_CB_PREAUTH_SIM_GET_REAUTH_DATA);
    r->EapType = eapType;
    r.Own(r->Data);
    IssueCallback(r.header());
    *status = r->Status;
    return TakeBuffer(r->Data, data) || r->Status != 0;
}

void vzSuppLinkCallbacks::StoreSimAkaIdentity(const byte* target, uint32_t eapType, uint32_t kind,
                                              const char* identity) {
    Record<VZSTK_CB_SIM_SET_IDENTITY_RECORD> r(VZSTK_CB_SIM_SET_IDENTITY, target,
                                               VZSTK_CB_PREAUTH_SIM_SET_IDENTITY);
    const vzstkUtf8Copy text(identity);
    r->EapType = eapType;
    r->Kind = kind;
    r->Identity = text.c_str();
    IssueCallback(r.header());
}

void vzSuppLinkCallbacks::StoreSimAkaData(const byte* target, uint32_t eapType,
                                          const dcfPrimitiveArrayBase<byte>& data) {
    Record<VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD> r(VZSTK_CB_SIM_SET_REAUTH_DATA, target,
                                                  VZSTK_CB_PREAUTH_SIM_SET_REAUTH_DATA);
    r->EapType = eapType;
    r->Data = View(data.GetData(), data.GetSize());
    IssueCallback(r.header());
}
