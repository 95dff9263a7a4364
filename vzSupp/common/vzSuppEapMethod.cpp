#include "vzSuppEapMethod.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "dcf/dcfException.h"
#include "tessarySuppCertList.h"
#include "tessarySuppIdentity.h"
#include "vzlib.h"

namespace {

constexpr uint32_t kFailure = VZSTK_STATUS_GENERAL_FAILURE;
constexpr uint32_t kNoMethod = TESSARY_EAP_GENERAL_FAILURE;
constexpr uint32_t kNotTrusted = 8;

// A block the host allocated with malloc: wiped (it may hold a password) and freed.
void FreeHostBlock(void* p, size_t n) {
    if (p == nullptr) return;
    dcfSecureZero(p, n);
    std::free(p);
}
void FreeHostString(char*& text) {
    if (text == nullptr) return;
    const size_t n = std::strlen(text) + 1;
    FreeHostBlock(std::exchange(text, nullptr), n);
}

// A string answer into the caller's buffer of size bytes (the NUL included); freed either way.
bool TakeString(char*& answer, char* buffer, uint32_t size) {
    if (answer == nullptr) return false;
    const size_t n = std::strlen(answer);
    const bool fits = n < size;
    if (fits) std::memcpy(buffer, answer, n + 1);
    FreeHostString(answer);
    return fits;
}

// One request record, zero-filled, with the host's answers freed when it goes.
template <class R>
struct Request {
    R r{};
    explicit Request(uint32_t kind) {
        std::memset(&r, 0, sizeof r);
        r.Header.Size = sizeof r;
        r.Header.Kind = kind;
    }
};

vzSuppEapMethod* Plugin(VZSTK_HANDLE handle) {
    return static_cast<vzSuppEapMethod*>(static_cast<dcfRefCount*>(handle));
}

template <class F>
uint32_t Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const dcfException&) {
    } catch (const std::bad_alloc&) {
    } catch (...) {
    }
    return kFailure;
}

}  // namespace

tessarySuppEapMethod::tessarySuppEapMethod(tessarySuppContext* context, int32_t eapType)
    : tessaryClientInfo(this), m_parent(context), m_eapType(eapType) {}

tessarySuppEapMethod::~tessarySuppEapMethod() { m_client.reset(); }

uint32_t tessarySuppEapMethod::Begin() {
    if (!LoadCredentials()) return kFailure;
    m_client.reset();
    m_client.reset(CreateEapClient(uint32_t(m_eapType), nullptr));
    if (!m_client) return kFailure;
    return m_client->BeginAuthentication() == 0 ? VZSTK_STATUS_SUCCESS : kFailure;
}

void tessarySuppEapMethod::Poll() {
    if (m_client) (void)m_client->HandlesNonRequestPackets();
}

void tessarySuppEapMethod::ProcessRequest(const byte* packet, uint32_t length) {
    const uint32_t status = m_client ? m_client->ProcessRequest(packet, length) : kNoMethod;
    if (status != 0) ReportStatus(status);
}

void tessarySuppEapMethod::GetResponse(byte* buffer, uint32_t size, uint32_t* length) {
    *length = 0;
    uint32_t produced = 0;
    const uint32_t status = m_client ? m_client->GetResponse(buffer, size, &produced) : kNoMethod;
    if (status == 0)
        *length = produced;
    else
        ReportStatus(status);
}

void tessarySuppEapMethod::GetResult() {
    const uint32_t status = m_client ? m_client->GetAuthResult() : kNoMethod;
    if ((status & 0xFFF000) != TESSARY_EAP_SUCCESS) ReportStatus(status);
}

uint32_t tessarySuppEapMethod::GetMasterSessionKey(VZSTK_BUFFER* key) {
    *key = VZSTK_BUFFER{nullptr, 0};
    byte msk[kTessaryMasterSessionKeySize];
    if (!m_client || !m_client->GetMasterSessionKey(msk)) return kFailure;
    const uint32_t status = VZSTK_SetBuffer(key, msk, sizeof msk);
    dcfSecureZero(msk, sizeof msk);
    return status;
}

void tessarySuppEapMethod::End(bool keep) {
    if (m_client) m_client->EndAuthentication(keep);
}

vzSuppEapMethod* vzSuppEapMethod::Create(tessarySuppContext* context, int32_t eapType) {
    return new vzSuppEapMethod(context, eapType);
}

void vzSuppEapMethod::Deliver(VZSTK_EAPPLUGIN_REQUEST& request) {
    request.Plugin = static_cast<dcfRefCount*>(this);
    if (m_callback != nullptr) m_callback(m_userData, &request, request.Plugin);
}

void vzSuppEapMethod::ReportStatus(uint32_t status) {
    Request<VZSTK_EAPPLUGIN_STATUS_REQUEST> q(VZSTK_EAPPLUGIN_REQ_STATUS);
    q.r.Status = status;
    Deliver(q.r.Header);
}

bool vzSuppEapMethod::QueryPassword(char* buffer, uint32_t size) {
    Request<VZSTK_EAPPLUGIN_PASSWORD_REQUEST> q(VZSTK_EAPPLUGIN_REQ_PASSWORD);
    Deliver(q.r.Header);
    return TakeString(q.r.Password, buffer, size);
}

bool vzSuppEapMethod::QueryPasswordChange(const char* prompt, char* userName, uint32_t userSize,
                                          char* password, uint32_t passwordSize) {
    Request<VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST> q(VZSTK_EAPPLUGIN_REQ_CREDENTIALS);
    q.r.Prompt = prompt != nullptr ? prompt : "";
    Deliver(q.r.Header);
    // The password is read only after the user name fitted; unread, it is still freed (the
    // host cannot keep the record, so nobody else could).
    const bool taken =
        TakeString(q.r.UserName, userName, userSize) && TakeString(q.r.Password, password, passwordSize);
    FreeHostString(q.r.UserName);
    FreeHostString(q.r.Password);
    return taken;
}

bool vzSuppEapMethod::QueryTokenResponse(const char* challenge, uint32_t length,
                                         dcfSecureByteArray& response) {
    const std::string text(challenge != nullptr ? challenge : "", challenge != nullptr ? length : 0);
    Request<VZSTK_EAPPLUGIN_RESPONSE_REQUEST> q(VZSTK_EAPPLUGIN_REQ_RESPONSE);
    q.r.Challenge = text.c_str();
    Deliver(q.r.Header);
    if (q.r.Response == nullptr) return false;
    response.Assign(q.r.Response, q.r.ResponseLength);
    FreeHostBlock(q.r.Response, q.r.ResponseLength);
    return true;
}

int32_t vzSuppEapMethod::VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) {
    if (m_callback == nullptr) return kNotTrusted;
    dcfComPtr<tessarySuppCertList> list;
    list.Attach(tessarySuppCertList::Create(GetParent()));
    for (uint32_t i = 0; i < count; ++i) list->AddCertBytes(chain[i].data, chain[i].length);
    Request<VZSTK_EAPPLUGIN_SERVER_CERTIFICATE_REQUEST> q(VZSTK_EAPPLUGIN_REQ_SERVER_CERTIFICATE);
    q.r.CertificateList = static_cast<dcfRefCount*>(static_cast<tessarySuppCertList*>(list));
    // A host that does not answer has not trusted the server.
    q.r.Decision = kNotTrusted;
    Deliver(q.r.Header);
    return int32_t(q.r.Decision);
}

bool vzSuppEapMethod::PrivateKeyOperation(int32_t algorithm, int32_t, const byte thumbprint[20],
                                          const byte* digest, uint32_t digestLength, const byte* handshake,
                                          uint32_t handshakeLength, byte* out, uint32_t capacity,
                                          uint32_t* outLength) {
    if (algorithm != 114 && algorithm != 116) return false;
    Request<VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST> q(VZSTK_EAPPLUGIN_REQ_PRIVATE_KEY);
    q.r.Operation = algorithm == 114 ? 1 : 2;
    if (thumbprint != nullptr) std::memcpy(q.r.Thumbprint, thumbprint, sizeof q.r.Thumbprint);
    q.r.Data1 = digest;
    q.r.Data1Length = digest != nullptr ? digestLength : 0;
    q.r.Data2 = handshake;
    q.r.Data2Length = handshake != nullptr ? handshakeLength : 0;
    Deliver(q.r.Header);
    const uint32_t length = q.r.Result != nullptr ? q.r.ResultLength : 0;
    if (q.r.Failed == 0 && length > capacity) q.r.Failed = 1;
    if (q.r.Failed == 0) {
        if (length != 0) std::memcpy(out, q.r.Result, length);
        *outLength = length;
    }
    FreeHostBlock(q.r.Result, q.r.Result != nullptr ? q.r.ResultLength : 0);
    return q.r.Failed == 0;
}

extern "C" {

uint32_t VZSTK_EAPPLUGIN_Create(VZSTK_HANDLE context, int32_t eapType, VZSTK_HANDLE* plugin) {
    *plugin = nullptr;
    return Guarded([&] {
        tessarySuppContext* parent =
            context != nullptr ? static_cast<tessarySuppContext*>(static_cast<dcfRefCount*>(context))
                               : nullptr;
        *plugin = static_cast<dcfRefCount*>(vzSuppEapMethod::Create(parent, eapType));
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_SetCallback(VZSTK_HANDLE plugin, VZSTK_EAPPLUGIN_CALLBACK callback, void* userData) {
    Plugin(plugin)->SetHostCallback(callback, userData);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_EAPPLUGIN_SetIdentity(VZSTK_HANDLE plugin, VZSTK_HANDLE identity) {
    Plugin(plugin)->SetIdentity(identity != nullptr
                                    ? static_cast<tessarySuppIdentity*>(static_cast<dcfRefCount*>(identity))
                                    : nullptr);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_EAPPLUGIN_SetResumptionLifetime(VZSTK_HANDLE plugin, int32_t seconds) {
    Plugin(plugin)->SetResumptionLifetime(seconds);
    return VZSTK_STATUS_SUCCESS;
}

uint32_t VZSTK_EAPPLUGIN_Begin(VZSTK_HANDLE plugin) {
    return Guarded([&] { return Plugin(plugin)->Begin(); });
}

uint32_t VZSTK_EAPPLUGIN_Poll(VZSTK_HANDLE plugin, int32_t) {
    return Guarded([&] {
        Plugin(plugin)->Poll();
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_ProcessRequest(VZSTK_HANDLE plugin, const uint8_t* packet, uint32_t length) {
    return Guarded([&] {
        Plugin(plugin)->ProcessRequest(packet, length);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_GetResponse(VZSTK_HANDLE plugin, uint8_t* buffer, uint32_t size, uint32_t* length) {
    *length = 0;
    return Guarded([&] {
        Plugin(plugin)->GetResponse(buffer, size, length);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_GetResult(VZSTK_HANDLE plugin, int32_t) {
    return Guarded([&] {
        Plugin(plugin)->GetResult();
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_GetMasterSessionKey(VZSTK_HANDLE plugin, VZSTK_BUFFER* key) {
    *key = VZSTK_BUFFER{nullptr, 0};
    return Guarded([&] { return Plugin(plugin)->GetMasterSessionKey(key); });
}

uint32_t VZSTK_EAPPLUGIN_EndSuccess(VZSTK_HANDLE plugin) {
    return Guarded([&] {
        Plugin(plugin)->End(true);
        return VZSTK_STATUS_SUCCESS;
    });
}

uint32_t VZSTK_EAPPLUGIN_EndFailure(VZSTK_HANDLE plugin) {
    return Guarded([&] {
        Plugin(plugin)->End(false);
        return VZSTK_STATUS_SUCCESS;
    });
}
}
