// The EAP client context of one link: the configured identity and the credentials derived
// from it, offered to the methods as their auth context; the method factory; and the road
// to the host (the observer) for whatever only the host can supply.
//
// The link layer's EAP session derives from it (and from the sequencer), assigns the
// identity and the resumption lifetime, calls LoadCredentials before an authentication, and
// is its only owner. Methods keep plain pointers to it and must not outlive it.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "strings/dcfStringHolder.h"
#include "tessaryClientAuthContext.h"
#include "tessaryClientInfoObserver.h"
#include "tessaryEapStatus.h"
#include "tessarySuppIdentity.h"
#include "vzCertInterfaces.h"
#include "vzlib.h"

class tessaryEapClient;

class tessaryClientInfo : public dcfRefCount,
                          public tessaryClientAuthContext,
                          public IVzCertSecurityProvider {
  public:
    explicit tessaryClientInfo(tessaryClientInfoObserver* observer);
    ~tessaryClientInfo() override;

    // The held identity (NULL until assigned).
    tessarySuppIdentity* Identity() const { return m_identity; }
    void SetIdentity(tessarySuppIdentity* identity) { m_identity = identity; }
    int32_t GetResumptionLifetime() const { return m_nResumptionLifetime; }
    void SetResumptionLifetime(int32_t seconds) { m_nResumptionLifetime = seconds; }
    // The identity text the link layer sent in its EAP-Response/Identity (EAP-SIM and
    // EAP-AKA start from it).
    void SetSentIdentity(const char* text) { m_sentIdentity = text; }
    const char* GetSentIdentity() const { return m_sentIdentity.Get(); }

    // Copies the identity's credentials and derives the two short user names; false when no
    // identity is set. The hash caches are left alone.
    bool LoadCredentials();
    tessaryClientInfoObserver* GetObserver() const { return m_pObserver; }
    int32_t GetTtlsInnerProtocol() const;

    // tessaryClientAuthContext
    const char* GetUserName() override { return m_userName.c_str(); }
    const char* GetUserNameNoRealm() override;
    const char* GetUserNameNoDomain() override;
    const char* GetPassword() override;
    const byte* GetLmPasswordHash() override;
    const byte* GetNtPasswordHash() override;
    bool PromptTokenResponse(const char* challenge, uint32_t length, dcfSecureByteArray& response) override;
    bool PromptTokenCode(dcfSecureByteArray& code) override;
    bool PromptPasswordChange(const char* prompt, dcfSecureStringHolder& oldPassword,
                              dcfSecureStringHolder& newPassword) override;
    bool HasPassword() override;
    void ReportSimNotification(uint16_t code) override { m_pObserver->OnSimNotification(code); }
    void SignalMethodSuccess() override { m_pObserver->OnMethodSuccess(); }

    const char* GetSimPermanentIdentity(uint32_t* status) override { return QueryIdentity(kSim, 1, status); }
    const char* GetSimPseudonym(uint32_t* status) override { return QueryIdentity(kSim, 2, status); }
    const char* GetSimReauthIdentity(uint32_t* status) override { return QueryIdentity(kSim, 3, status); }
    bool RunSimAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                         uint32_t* status) override;
    bool GetSimReauthState(dcfSecureByteArray& state, uint32_t* status) override;
    void StoreSimPseudonym(const char* identity) override;
    void StoreSimReauthIdentity(const char* identity) override;
    void SaveSimReauthState(const byte* state, uint32_t length) override;

    const char* GetAkaPermanentIdentity(uint32_t* status) override { return QueryIdentity(kAka, 1, status); }
    const char* GetAkaPseudonym(uint32_t* status) override { return QueryIdentity(kAka, 2, status); }
    const char* GetAkaReauthIdentity(uint32_t* status) override { return QueryIdentity(kAka, 3, status); }
    bool RunAkaAlgorithm(const byte* challenge, uint32_t length, dcfSecureByteArray& result,
                         uint32_t* status) override;
    bool GetAkaReauthState(dcfSecureByteArray& state, uint32_t* status) override;
    void StoreAkaPseudonym(const char* identity) override;
    void StoreAkaReauthIdentity(const char* identity) override;
    void SaveAkaReauthState(const byte* state, uint32_t length) override;

    tessaryEapClient* CreateEapClient(uint32_t type, const bool* flag) override;

    // The certificate library's face: the counter answers for the interface, and the key
    // password of a stored private key comes from the host.
    HRESULT QueryInterface(const IID&, void**) override { return DCF_E_NOTIMPL; }
    int32_t AddRef() override { return dcfRefCount::AddRef(); }
    int32_t Release() override { return dcfRefCount::Release(); }
    // S_OK with *password NULL when the host supplies none (the key is then tried with the
    // empty password); the caller owns and wipes the string.
    HRESULT GetPrivateKeyPassword(IVzCert* cert, BSTR* password) override;
    HRESULT WipeSecret(void* unused, uint32_t length, void* buffer) override;

    // One configured and started TLS engine session for a TLS-based method (13, 21, 25, 43),
    // on the identity's TLS identity with or without the client certificate. 0, or a class
    // without method id: 0x6000 no identity or session, 0x7000 the TLS identity was not
    // built, 0xC000 the client certificate was not found. *session stays NULL on failure.
    tessaryEapStatus CreateTlsSession(uint32_t type, bool withCertificate, vzlibSession** session);

    // The TLS engine's callbacks on every session of a TLS-based method; arg is the client
    // information. The server chain is judged by the host's verdict alone (0 accepts).
    static int VerifyCallback(void* arg, const vzlibCertBlob* chain, uint32_t count);
    // The host signs first; when it leaves the job (true, length 0) the certificate library
    // signs the digest with the stored key. 0 signed, -1 failed.
    static int SignCallback(void* arg, int algorithm, int keySize, const uint8_t* digest,
                            uint32_t digestLength, const uint8_t* handshake, uint32_t handshakeLength,
                            uint8_t* out, uint32_t capacity, uint32_t* outLength);

    // Sizes of the buffers the host fills.
    static constexpr uint32_t kPasswordBufferSize = 514;
    static constexpr uint32_t kPasswordChangeBufferSize = 257;
    static constexpr uint32_t kKeyPasswordBufferSize = 256;

  private:
    // The two families of SIM-style identities: index into m_simIdentities.
    enum Family { kSim = 0, kAka = 1 };
    static byte EapTypeOf(Family f) { return f == kSim ? 18 : 23; }
    const char* QueryIdentity(Family family, int32_t kind, uint32_t* status);
    bool HostCredentials() const { return m_identity != nullptr && m_identity->GetHostCredentials(); }

    tessaryClientInfoObserver* m_pObserver;  // not owned
    int32_t m_nResumptionLifetime = 0;
    dcfComPtr<tessarySuppIdentity> m_identity;
    dcfStringHolder m_userName;
    dcfStringHolder m_realmFreeOverride;
    dcfStringHolder m_domainFreeOverride;
    dcfStringHolder m_userNameNoRealm;
    dcfStringHolder m_userNameNoDomain;
    dcfSecureStringHolder m_configuredPassword;
    dcfSecureStringHolder m_effectivePassword;
    dcfSecureByteArray m_ntHash;
    dcfSecureByteArray m_lmHash;
    dcfSecureStringHolder m_sentIdentity;
    dcfSecureStringHolder m_simIdentities[2][3];  // [family][kind - 1]
};

// The method factory: one row per EAP type that has a method client. A row creates the
// client for the given client information (methods take it or its auth context) and the
// password flag of the asking list.
struct tessaryEapMethodRow {
    uint32_t type;
    tessaryEapClient* (*create)(tessaryClientInfo& info, bool flag);
};
// The rows of the factory, in one table (tessaryEapMethodTable.cpp).
const tessaryEapMethodRow* tessaryEapMethodRows(uint32_t* count);
// The table's answer for a type: NULL when no row has it.
tessaryEapClient* tessaryCreateEapClientFromTable(tessaryClientInfo& info, uint32_t type, bool flag);

// Test seam: while set, the hook answers every CreateEapClient instead of the table (it may
// fall back on tessaryCreateEapClientFromTable). NULL returns to the table. Tests only.
typedef tessaryEapClient* (*tessaryEapClientFactoryHook)(tessaryClientInfo& info, uint32_t type, bool flag);
void tessarySetEapClientFactoryForTest(tessaryEapClientFactoryHook hook);
