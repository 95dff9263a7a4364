// A supplicant identity: everything one 802.1X authentication needs to know about the user
// (credentials, outer identity, the allowed EAP types outside and inside each tunnel, the
// inner protocol of EAP-TTLS, the client certificate), and the two crypto identities that
// carry the TLS engine's client identities, one without and one with the certificate.
//
// The host fills an identity through the setters and gives it to a link, whose EAP
// sessions and methods read it through the getters.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "strings/dcfDumbString.h"
#include "strings/dcfStringHolder.h"
#include "tessarySuppCertList.h"
#include "tessarySuppContext.h"
#include "vzCertInterfaces.h"

class vzlibIdentity;

// One list of allowed EAP types, in order of preference, with the flag handed along to the
// sequencer that runs it. An EAP-GTC method created from the list answers with the password
// when the flag is true, and asks the host for each challenge's response when it is false.
struct tessaryEapTypeSet {
    dcfPrimitiveArray<int> m_types;
    bool m_bPasswordFlag;

    explicit tessaryEapTypeSet(bool passwordFlag) : m_bPasswordFlag(passwordFlag) {}
};

// The TLS engine's client identity and the certificate behind it: the engine's identity
// handle (one counted reference, dropped with vzlibIdentityRelease) and the certificate
// library's certificate object, which signs with the stored key when the host does not.
class tessaryCryptoIdentity : public dcfRefCount {
  public:
    enum : int32_t { kReady = 0, kTlsIdentityFailed = 0x7000, kCertificateNotFound = 0xC000 };

    tessaryCryptoIdentity() = default;
    ~tessaryCryptoIdentity() override;

    // Releases any previous identity first; takes over the caller's reference.
    void SetTlsIdentity(vzlibIdentity* identity);
    void ReleaseTlsIdentity();
    vzlibIdentity* GetTlsIdentity() const { return m_pTlsIdentity; }

    // NULL marks the thumbprint absent.
    void SetThumbprint(const byte* thumbprint);
    const byte* GetThumbprint() const { return m_bThumbprint ? m_thumbprint : nullptr; }

    void SetCertificate(IVzCert* certificate) { m_certificate = certificate; }
    IVzCert* GetCertificate() const { return m_certificate; }

    void SetStatus(int32_t status) { m_nStatus = status; }
    int32_t GetStatus() const { return m_nStatus; }

  private:
    vzlibIdentity* m_pTlsIdentity = nullptr;  // owned reference
    bool m_bThumbprint = false;
    byte m_thumbprint[20] = {};
    dcfComPtr<IVzCert> m_certificate;
    int32_t m_nStatus = kReady;
};

class tessarySuppIdentity : public dcfRefCount {
  public:
    // Credential kinds.
    enum : int32_t { kNoCredentials = 0, kNoPassword = 1, kPassword = 2 };
    // Selectors of the type sets: the outer list and the lists inside each tunnel.
    enum : int { kOuterTypes = 0, kTtlsTypes = 21, kPeapTypes = 25, kFastTypes = 43 };

    // A new, empty identity with the caller's one reference, for no context (its crypto
    // identities are then set by the host).
    static tessarySuppIdentity* Create();
    // A new, empty identity for the context, holding a reference to it.
    static void Create(tessarySuppContext* context, tessarySuppIdentity** out);

    void SetUserName(const char* text) { m_userName = text; }
    // Overrides of the realm-free and of the domain-free user name the EAP client context
    // derives from the user name.
    void SetPlainUserName(const char* text) { m_plainUserName = text; }
    void SetDomain(const char* text) { m_domain = text; }
    // kind 2 with a text, kind 1 with NULL.
    void SetPassword(int32_t kind, const char* text);
    void SetAnonymousIdentity(const char* text);
    void SetHostCredentials(bool on) { m_bHostCredentials = on; }
    void SetTtlsInnerAuthentication(int32_t value) { m_nTtlsInnerProtocol = value; }
    // Source 0 no client certificate, 1 personal store of the user, 2 of the machine. The
    // names are remembered (as copies) only for a source other than 0.
    void SetClientCertificate(int32_t source, const char* certificateFile, const char* privateKeyFile);

    // The client certificate chain, end entity first (NULL allowed).
    void SetCertificateList(tessarySuppCertList* list) { m_certificateList = list; }
    tessarySuppCertList* GetCertificateList() const { return m_certificateList; }

    // Completes the identity once: trims the outer types when an anonymous identity is set
    // and builds the two crypto identities. A second call is refused.
    void Finalize();
    bool IsFinalized() const { return m_bFinalized; }
    // The owning context, without a reference.
    tessarySuppContext* GetContext() const { return m_context; }

    // NULL for a selector that names no set.
    tessaryEapTypeSet* GetEapTypeSet(int selector);
    // Both false, changing nothing, for a selector that names no set.
    bool SetEapTypes(int selector, const int32_t* types, uint32_t count);
    bool SetEapTypeFlag(int selector, bool flag);

    // Until the context builds them, the host or a test sets the crypto identities.
    void SetCryptoIdentity(bool withCertificate, tessaryCryptoIdentity* identity);
    tessaryCryptoIdentity* GetCryptoIdentity(bool withCertificate) const;
    vzlibIdentity* GetTlsIdentity(bool withCertificate) const;
    // 0 when that crypto identity is absent.
    int32_t GetCryptoIdentityStatus(bool withCertificate) const;

    // True, with the terminator, when a password is given and fits the buffer.
    bool CopyPassword(char* buffer, uint32_t size) const;

    const char* GetUserName() const { return m_userName.c_str(); }
    const char* GetPlainUserName() const { return m_plainUserName.c_str(); }
    const char* GetDomain() const { return m_domain.c_str(); }
    const char* GetPassword() const { return m_password.c_str(); }
    int32_t GetCredentialKind() const { return m_nCredentialKind; }
    bool GetHostCredentials() const { return m_bHostCredentials; }
    int32_t GetTtlsInnerProtocol() const { return m_nTtlsInnerProtocol; }
    const char* GetAnonymousIdentity() const { return m_anonymousIdentity.GetString(); }
    int32_t GetCertificateSource() const { return m_nCertificateSource; }
    const char* GetCertificateFile() const { return m_certificateFile.Get(); }
    const char* GetPrivateKeyFile() const { return m_privateKeyFile.Get(); }
    const byte* GetCertificateThumbprint() const { return m_certificateThumbprint; }
    // The types that carry an anonymous outer identity: EAP-TTLS, PEAP, EAP-FAST.
    const dcfPrimitiveArray<int>& GetTunnelledTypes() const { return m_tunnelledTypes; }
    tessaryEapTypeSet& OuterTypes() { return m_outer; }
    tessaryEapTypeSet& TtlsTypes() { return m_ttls; }
    tessaryEapTypeSet& PeapTypes() { return m_peap; }
    tessaryEapTypeSet& FastTypes() { return m_fast; }

  private:
    tessarySuppIdentity();
    ~tessarySuppIdentity() override;
    void TrimOuterTypes();

    dcfComPtr<tessaryCryptoIdentity> m_certificateIdentity;
    dcfComPtr<tessaryCryptoIdentity> m_plainIdentity;
    dcfComPtr<tessarySuppContext> m_context;
    dcfStringHolder m_userName;
    dcfStringHolder m_plainUserName;
    dcfStringHolder m_domain;
    dcfSecureStringHolder m_password;
    dcfDumbStringImp<char> m_anonymousIdentity;
    int32_t m_nCredentialKind = kNoCredentials;
    bool m_bHostCredentials = false;
    int32_t m_nTtlsInnerProtocol = 0;
    tessaryEapTypeSet m_outer{false};
    tessaryEapTypeSet m_ttls{false};
    tessaryEapTypeSet m_peap{true};
    tessaryEapTypeSet m_fast{true};
    int32_t m_nCertificateSource = 0;
    byte m_certificateThumbprint[20] = {};
    dcfStringHolder m_certificateFile;
    dcfStringHolder m_privateKeyFile;
    dcfComPtr<tessarySuppCertList> m_certificateList;
    dcfPrimitiveArray<int> m_tunnelledTypes;
    bool m_bFinalized = false;
};
