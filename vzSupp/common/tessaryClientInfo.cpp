// Credentials of one link's EAP client context: name splitting, lazy password hashes, the
// host prompts, the SIM/AKA identity holders and the method factory. Nothing here traces,
// logs or prints a credential.
#include "tessaryClientInfo.h"

#include <cstring>

#include "radMschapUtility.h"
#include "tessaryEapClient.h"

namespace {

// A buffer the host writes a secret into: its last byte is forced to 0 before anything
// reads it, so a host that leaves out the terminator cannot make us read past it, and the
// whole buffer is zeroed when it goes.
template <uint32_t N>
struct HostSecretBuffer {
    char text[N] = {};
    ~HostSecretBuffer() { dcfSecureZero(text, N); }
    const char* Terminated() {
        text[N - 1] = 0;
        return text;
    }
};

// The text before the first '@' (all of it when there is none).
void CutBeforeRealm(const char* name, dcfStringHolder& out) {
    const char* at = std::strchr(name, '@');
    if (at == nullptr) {
        out = name;
        return;
    }
    dcfDumbStringImp<char> cut(name, at - name);
    out = cut.GetString();
}

// The text after the last '\' (all of it when there is none).
const char* AfterDomain(const char* name) {
    const char* slash = std::strrchr(name, '\\');
    return slash != nullptr ? slash + 1 : name;
}

tessaryEapClientFactoryHook g_factoryHook = nullptr;

}  // namespace

void tessarySetEapClientFactoryForTest(tessaryEapClientFactoryHook hook) { g_factoryHook = hook; }

tessaryEapClient* tessaryCreateEapClientFromTable(tessaryClientInfo& info, uint32_t type, bool flag) {
    uint32_t count = 0;
    const tessaryEapMethodRow* rows = tessaryEapMethodRows(&count);
    for (uint32_t i = 0; i < count; ++i)
        if (rows[i].type == type) return rows[i].create(info, flag);
    return nullptr;
}

tessaryClientInfo::tessaryClientInfo(tessaryClientInfoObserver* observer) : m_pObserver(observer) {}

tessaryClientInfo::~tessaryClientInfo() = default;

int32_t tessaryClientInfo::GetTtlsInnerProtocol() const {
    return m_identity != nullptr ? m_identity->GetTtlsInnerProtocol() : 0;
}

bool tessaryClientInfo::LoadCredentials() {
    if (m_identity == nullptr) return false;
    if (m_identity->GetHostCredentials()) {
        dcfStringHolder name;
        if (!m_pObserver->QueryUserName(name)) name = nullptr;
        m_userName = name.c_str();
        CutBeforeRealm(m_userName.c_str(), m_userNameNoRealm);
        // No backslash processing here: the host's name keeps its domain.
        m_userNameNoDomain = m_userNameNoRealm.c_str();
        return true;
    }
    m_userName = m_identity->GetUserName();
    m_realmFreeOverride = m_identity->GetPlainUserName();
    m_domainFreeOverride = m_identity->GetDomain();
    m_configuredPassword = m_identity->GetPassword();
    CutBeforeRealm(m_userName.c_str(), m_userNameNoRealm);
    const char* base =
        m_realmFreeOverride.GetLength() != 0 ? m_realmFreeOverride.c_str() : m_userNameNoRealm.c_str();
    m_userNameNoDomain = AfterDomain(base);
    return true;
}

const char* tessaryClientInfo::GetUserNameNoRealm() {
    return m_realmFreeOverride.GetLength() != 0 ? m_realmFreeOverride.c_str() : m_userNameNoRealm.c_str();
}

const char* tessaryClientInfo::GetUserNameNoDomain() {
    return m_domainFreeOverride.GetLength() != 0 ? m_domainFreeOverride.c_str() : m_userNameNoDomain.c_str();
}

const char* tessaryClientInfo::GetPassword() {
    m_effectivePassword = m_configuredPassword;
    if (m_effectivePassword.GetLength() == 0) {
        HostSecretBuffer<kPasswordBufferSize> buffer;
        if (m_pObserver->QueryPassword(buffer.text, kPasswordBufferSize))
            m_effectivePassword = buffer.Terminated();
    }
    return m_effectivePassword.GetLength() != 0 ? m_effectivePassword.Get() : nullptr;
}

const byte* tessaryClientInfo::GetLmPasswordHash() {
    if (m_lmHash.GetSize() != 16) {
        const char* password = GetPassword();
        if (password == nullptr) return nullptr;
        m_lmHash.SetSize(16);
        radMschapUtility::LmPasswordHash(password, m_lmHash.GetData());
    }
    return m_lmHash.GetData();
}

const byte* tessaryClientInfo::GetNtPasswordHash() {
    if (m_ntHash.GetSize() == 16) return m_ntHash.GetData();
    if (HostCredentials()) {
        dcfSecureWideArray wide;
        if (!m_pObserver->QueryWidePassword(wide) || wide.GetSize() == 0) return nullptr;
        m_ntHash.SetSize(16);
        radMschapUtility::NtPasswordHash(wide.GetData(), wide.GetSize(), m_ntHash.GetData());
        return m_ntHash.GetData();
    }
    const char* password = GetPassword();
    if (password == nullptr) return nullptr;
    m_ntHash.SetSize(16);
    radMschapUtility::NtPasswordHash(password, m_ntHash.GetData());
    return m_ntHash.GetData();
}

bool tessaryClientInfo::PromptTokenResponse(const char* challenge, uint32_t length,
                                            dcfSecureByteArray& response) {
    return m_pObserver->QueryTokenResponse(challenge, length, response);
}

bool tessaryClientInfo::PromptTokenCode(dcfSecureByteArray& code) {
    return m_pObserver->QueryTokenCode(code, this);
}

bool tessaryClientInfo::PromptPasswordChange(const char* prompt, dcfSecureStringHolder& oldPassword,
                                             dcfSecureStringHolder& newPassword) {
    if (HostCredentials()) return false;
    HostSecretBuffer<kPasswordChangeBufferSize> oldBuffer, newBuffer;
    if (!m_pObserver->QueryPasswordChange(prompt, oldBuffer.text, kPasswordChangeBufferSize, newBuffer.text,
                                          kPasswordChangeBufferSize)) {
        newPassword = nullptr;
        return false;
    }
    m_ntHash.Clear();
    m_lmHash.Clear();
    oldPassword = oldBuffer.Terminated();
    newPassword = newBuffer.Terminated();
    m_configuredPassword = newPassword;
    return true;
}

bool tessaryClientInfo::HasPassword() {
    return m_identity != nullptr && m_identity->GetCredentialKind() != tessarySuppIdentity::kNoCredentials;
}

const char* tessaryClientInfo::QueryIdentity(Family family, int32_t kind, uint32_t* status) {
    dcfSecureStringHolder& field = m_simIdentities[family][kind - 1];
    field = nullptr;
    dcfSecureStringHolder answer;
    if (m_pObserver->QuerySimIdentity(EapTypeOf(family), kind, answer, status)) field = answer;
    return field.Get();
}

bool tessaryClientInfo::RunSimAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                                        uint32_t* status) {
    return m_pObserver->RunSimAlgorithmRequest(EapTypeOf(kSim), challenge, length, result, status);
}
bool tessaryClientInfo::GetSimReauthState(dcfSecureByteArray& state, uint32_t* status) {
    return m_pObserver->QuerySimReauthState(EapTypeOf(kSim), state, status);
}
void tessaryClientInfo::StoreSimPseudonym(const char* identity) {
    m_pObserver->StoreSimIdentity(EapTypeOf(kSim), 2, identity);
}
void tessaryClientInfo::StoreSimReauthIdentity(const char* identity) {
    m_pObserver->StoreSimIdentity(EapTypeOf(kSim), 3, identity);
}
void tessaryClientInfo::SaveSimReauthState(const byte* state, uint32_t length) {
    m_pObserver->StoreSimReauthState(EapTypeOf(kSim), state, length);
}

bool tessaryClientInfo::RunAkaAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                                        uint32_t* status) {
    return m_pObserver->RunSimAlgorithmRequest(EapTypeOf(kAka), challenge, length, result, status);
}
bool tessaryClientInfo::GetAkaReauthState(dcfSecureByteArray& state, uint32_t* status) {
    return m_pObserver->QuerySimReauthState(EapTypeOf(kAka), state, status);
}
void tessaryClientInfo::StoreAkaPseudonym(const char* identity) {
    m_pObserver->StoreSimIdentity(EapTypeOf(kAka), 2, identity);
}
void tessaryClientInfo::StoreAkaReauthIdentity(const char* identity) {
    m_pObserver->StoreSimIdentity(EapTypeOf(kAka), 3, identity);
}
void tessaryClientInfo::SaveAkaReauthState(const byte* state, uint32_t length) {
    m_pObserver->StoreSimReauthState(EapTypeOf(kAka), state, length);
}

tessaryEapClient* tessaryClientInfo::CreateEapClient(uint32_t type, const bool* flag) {
    const bool f = flag != nullptr && *flag;
    if (g_factoryHook != nullptr) return g_factoryHook(*this, type, f);
    return tessaryCreateEapClientFromTable(*this, type, f);
}
