// Identity records, their setters and getters.
#include "tessarySuppIdentity.h"

#include <cstring>

#include "vzlib.h"

tessaryCryptoIdentity::~tessaryCryptoIdentity() { ReleaseTlsIdentity(); }

void tessaryCryptoIdentity::SetTlsIdentity(vzlibIdentity* identity) {
    ReleaseTlsIdentity();
    m_pTlsIdentity = identity;
}

void tessaryCryptoIdentity::ReleaseTlsIdentity() {
    vzlibIdentity* old = m_pTlsIdentity;
    m_pTlsIdentity = nullptr;
    if (old != nullptr) vzlibIdentityRelease(old);
}

void tessaryCryptoIdentity::SetThumbprint(const byte* thumbprint) {
    m_bThumbprint = thumbprint != nullptr;
    if (thumbprint != nullptr) std::memcpy(m_thumbprint, thumbprint, sizeof m_thumbprint);
}

tessarySuppIdentity::tessarySuppIdentity() {
    static const int kTunnelled[] = {21, 25, 43};
    m_tunnelledTypes.Assign(kTunnelled, 3);
}

tessarySuppIdentity* tessarySuppIdentity::Create() { return new tessarySuppIdentity(); }

void tessarySuppIdentity::SetPassword(int32_t kind, const char* text) {
    m_nCredentialKind = kind;
    m_password = text;
}

void tessarySuppIdentity::SetAnonymousIdentity(const char* text) { m_anonymousIdentity = text; }

void tessarySuppIdentity::SetClientCertificate(int32_t source, const char* certificateFile,
                                               const char* privateKeyFile) {
    if (source != 0) {
        m_certificateFile = certificateFile;
        m_privateKeyFile = privateKeyFile;
    }
    m_nCertificateSource = source;
}

tessaryEapTypeSet* tessarySuppIdentity::GetEapTypeSet(int selector) {
    struct Row {
        int selector;
        tessaryEapTypeSet tessarySuppIdentity::*set;
    };
    static constexpr Row kSets[] = {{kOuterTypes, &tessarySuppIdentity::m_outer},
                                    {kTtlsTypes, &tessarySuppIdentity::m_ttls},
                                    {kPeapTypes, &tessarySuppIdentity::m_peap},
                                    {kFastTypes, &tessarySuppIdentity::m_fast}};
    for (const Row& r : kSets)
        if (r.selector == selector) return &(this->*r.set);
    return nullptr;
}

bool tessarySuppIdentity::SetEapTypes(int selector, const int32_t* types, uint32_t count) {
    tessaryEapTypeSet* set = GetEapTypeSet(selector);
    if (set == nullptr) return false;
    set->m_types.SetSize(0);
    for (uint32_t i = 0; i < count; ++i) set->m_types.Add(int(types[i]));
    return true;
}

bool tessarySuppIdentity::SetEapTypeFlag(int selector, bool flag) {
    tessaryEapTypeSet* set = GetEapTypeSet(selector);
    if (set == nullptr) return false;
    set->m_bPasswordFlag = flag;
    return true;
}

void tessarySuppIdentity::SetCryptoIdentity(bool withCertificate, tessaryCryptoIdentity* identity) {
    (withCertificate ? m_certificateIdentity : m_plainIdentity) = identity;
}

tessaryCryptoIdentity* tessarySuppIdentity::GetCryptoIdentity(bool withCertificate) const {
    return withCertificate ? m_certificateIdentity : m_plainIdentity;
}

vzlibIdentity* tessarySuppIdentity::GetTlsIdentity(bool withCertificate) const {
    tessaryCryptoIdentity* c = GetCryptoIdentity(withCertificate);
    return c != nullptr ? c->GetTlsIdentity() : nullptr;
}

int32_t tessarySuppIdentity::GetCryptoIdentityStatus(bool withCertificate) const {
    tessaryCryptoIdentity* c = GetCryptoIdentity(withCertificate);
    return c != nullptr ? c->GetStatus() : 0;
}

bool tessarySuppIdentity::CopyPassword(char* buffer, uint32_t size) const {
    const size_t n = m_password.GetLength();
    if (m_nCredentialKind != kPassword || buffer == nullptr || n >= size) return false;
    std::memcpy(buffer, m_password.c_str(), n + 1);
    return true;
}
