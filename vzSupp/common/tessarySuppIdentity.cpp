// Identity records, their setters and getters, finalising, and the TLS identities the
// context builds for them.
#include "tessarySuppIdentity.h"

#include <cstdio>
#include <cstring>

#include "crypto/dcfSHA1.h"
#include "supp_trace.h"
#include "vzCertUtility.h"
#include "vzlib.h"
#include "vzlibIdentity.h"
#include "wlan_platform.h"

tessaryCryptoIdentity::~tessaryCryptoIdentity() { ReleaseTlsIdentity(); }

// Takes over the caller's reference: the pointer is stored as it is and given back later by
// ReleaseTlsIdentity. The old identity goes first, so the one already held must not be passed in
// again.
void tessaryCryptoIdentity::SetTlsIdentity(vzlibIdentity* identity) {
    ReleaseTlsIdentity();
    m_pTlsIdentity = identity;
}

void tessaryCryptoIdentity::ReleaseTlsIdentity() {
    vzlibIdentity* old = m_pTlsIdentity;
    // The member is cleared before the release, so nothing reached from that call finds the old
    // pointer here. A second call sees null and does nothing, which lets the destructor, the
    // setter and BuildCryptoIdentity all use this path.
    m_pTlsIdentity = nullptr;
    if (old != nullptr) vzlibIdentityRelease(old);
}

void tessaryCryptoIdentity::SetThumbprint(const byte* thumbprint) {
    // Null marks the thumbprint as absent but leaves the old bytes in place, so the flag must be
    // looked at before the bytes. Anything else must point to at least sizeof m_thumbprint bytes.
    m_bThumbprint = thumbprint != nullptr;
    if (thumbprint != nullptr) std::memcpy(m_thumbprint, thumbprint, sizeof m_thumbprint);
}

tessarySuppIdentity::tessarySuppIdentity() {
    // EAP type numbers of TTLS, PEAP and FAST, the methods that carry an inner one. TrimOuterTypes
    // compares against this list, so a new tunnelled method needs its number here and the count
    // raised with it.
    static const int kTunnelled[] = {21, 25, 43};
    m_tunnelledTypes.Assign(kTunnelled, 3);
}

tessarySuppIdentity* tessarySuppIdentity::Create() { return new tessarySuppIdentity(); }

void tessarySuppIdentity::Create(tessarySuppContext* context, tessarySuppIdentity** out) {
    // An identity made here has a context, so Finalize builds both crypto identities itself. One
    // from the other Create has none and relies on SetCryptoIdentity.
    tessarySuppIdentity* identity = new tessarySuppIdentity();
    identity->m_context = context;
    *out = identity;
}

// The crypto identities (with their TLS identities and certificates) go first, then the
// certificate list, then the context they were made from.
tessarySuppIdentity::~tessarySuppIdentity() {
    // Cleared by hand because members would otherwise go in reverse order of their declaration,
    // and the order needed here would hang on the header.
    m_certificateIdentity = nullptr;
    m_plainIdentity = nullptr;
    m_certificateList = nullptr;
    m_context = nullptr;
}

void tessarySuppIdentity::SetPassword(int32_t kind, const char* text) {
    // Text of any kind is stored, but CopyPassword hands it out only while the kind is kPassword.
    m_nCredentialKind = kind;
    m_password = text;
}

void tessarySuppIdentity::SetAnonymousIdentity(const char* text) { m_anonymousIdentity = text; }

void tessarySuppIdentity::SetClientCertificate(int32_t source, const char* certificateFile,
                                               const char* privateKeyFile) {
    // With source 0 the file names are left alone, so names from an earlier call survive and
    // Finalize still sees them.
    if (source != 0) {
        m_certificateFile = certificateFile;
        m_privateKeyFile = privateKeyFile;
    }
    m_nCertificateSource = source;
}

tessaryEapTypeSet* tessarySuppIdentity::GetEapTypeSet(int selector) {
    struct Row {
        int selector;
        // A pointer to member rather than to an object, so one constant table serves all
        // identities; the loop below binds it to this one.
        tessaryEapTypeSet tessarySuppIdentity::*set;
    };
    static constexpr Row kSets[] = {{kOuterTypes, &tessarySuppIdentity::m_outer},
                                    {kTtlsTypes, &tessarySuppIdentity::m_ttls},
                                    {kPeapTypes, &tessarySuppIdentity::m_peap},
                                    {kFastTypes, &tessarySuppIdentity::m_fast}};
    for (const Row& r : kSets)
        if (r.selector == selector) return &(this->*r.set);
    // An unknown selector gives null, which SetEapTypes and SetEapTypeFlag turn into false without
    // changing anything. A non-null result points into this object and must not outlive it.
    return nullptr;
}

bool tessarySuppIdentity::SetEapTypes(int selector, const int32_t* types, uint32_t count) {
    tessaryEapTypeSet* set = GetEapTypeSet(selector);
    if (set == nullptr) return false;
    // Emptying first makes the call a replacement, not an addition. A count of 0 therefore leaves
    // an empty set, and types is not read in that case.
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
    // The pointer is lent, and null until Finalize or the host has filled that slot. With a
    // context Finalize replaces both slots, so an identity set by the host before that does not
    // last.
    return withCertificate ? m_certificateIdentity : m_plainIdentity;
}

vzlibIdentity* tessarySuppIdentity::GetTlsIdentity(bool withCertificate) const {
    tessaryCryptoIdentity* c = GetCryptoIdentity(withCertificate);
    // Null has two causes: there is no crypto identity, or its build failed and
    // BuildCryptoIdentity released the TLS identity. GetCryptoIdentity tells them apart.
    return c != nullptr ? c->GetTlsIdentity() : nullptr;
}

int32_t tessarySuppIdentity::GetCryptoIdentityStatus(bool withCertificate) const {
    tessaryCryptoIdentity* c = GetCryptoIdentity(withCertificate);
    // A missing crypto identity also answers 0, so 0 alone does not show that one exists.
    return c != nullptr ? c->GetStatus() : 0;
}

bool tessarySuppIdentity::CopyPassword(char* buffer, uint32_t size) const {
    const size_t n = m_password.GetLength();
    // The terminator needs room too: a password of 8 characters is refused for size 8 and copied
    // as 9 bytes for size 9. On false the buffer is untouched.
    if (m_nCredentialKind != kPassword || buffer == nullptr || n >= size) return false;
    std::memcpy(buffer, m_password.c_str(), n + 1);
    return true;
}

namespace {

bool IsSet(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

// Fits the outer types and the anonymous identity to each other. With an anonymous identity set,
// outer types {25, 13} become {25}, {21, 25} stay as they are, and {13} keeps its type but loses
// the anonymous identity.
void tessarySuppIdentity::TrimOuterTypes() {
    if (m_anonymousIdentity.GetLength() == 0) return;
    dcfPrimitiveArray<int>& outer = m_outer.m_types;
    dcfPrimitiveArray<int> rest;
    for (uint32_t i = 0; i < outer.GetSize(); ++i)
        if (!m_tunnelledTypes.Contains(*outer.ElementAt(i))) rest.Add(*outer.ElementAt(i));
    // Nothing to remove: all types are tunnelled, or the list is empty. This test must stay ahead
    // of the size comparison, since an empty list would compare 0 with 0 there and clear the
    // anonymous identity.
    if (rest.GetSize() == 0) return;
    if (rest.GetSize() == outer.GetSize()) {
        // No outer method carries an anonymous identity: it would never be sent.
        m_anonymousIdentity = "";
        return;
    }
    dcfPrimitiveArray<int> tunnelled;
    for (uint32_t i = 0; i < outer.GetSize(); ++i)
        if (m_tunnelledTypes.Contains(*outer.ElementAt(i))) tunnelled.Add(*outer.ElementAt(i));
    // The name is a reference to m_outer.m_types, so this assignment changes the identity itself.
    // The tunnelled types were gathered in a separate array because the loop reads the list that
    // is replaced here.
    outer = tunnelled;
}

// Meant to run once, after the setters. Later changes to the certificate source, files or list no
// longer reach the crypto identities, because a second call stops at the flag.
void tessarySuppIdentity::Finalize() {
    if (m_bFinalized) {
        SUPP_TRACE(WARNING, AUTH, "tessarySuppIdentity::Finalize: identity already finalized");
        return;
    }
    // Set before the work, so it holds even when there is no context or a build fails; a failed
    // build is not tried again.
    m_bFinalized = true;
    // Ahead of the context test, so identities whose crypto objects come from the host are trimmed
    // as well.
    TrimOuterTypes();
    if (m_context == nullptr) return;  // the host sets the crypto identities

    tessaryCryptoIdentity* built = nullptr;
    m_context->CreateCryptoIdentity(&built);
    // Attach takes over the reference that BuildCryptoIdentity let go with Detach. The bool result
    // can be ignored because an object arrives in either case and carries its own status.
    m_plainIdentity.Attach(built);

    // Needed because the branches below may build nothing. Without the reset, the plain identity
    // would be attached a second time as the certificate identity.
    built = nullptr;
    const char* certificateFile = m_certificateFile.Get();
    const char* privateKeyFile = m_privateKeyFile.Get();
    // Files come before the list, and the list before the store. Both names are needed: with only
    // one set, the choice moves on to the list. With both set and kNoCertificate as the source,
    // nothing is built and the list is not tried.
    if (IsSet(certificateFile) && IsSet(privateKeyFile)) {
        if (m_nCertificateSource != tessarySuppContext::kNoCertificate)
            m_context->CreateCryptoIdentityFromFiles(certificateFile, privateKeyFile, &built);
    } else if (m_certificateList != nullptr) {
        m_context->CreateCryptoIdentity(m_certificateList, &built);
    } else if (m_nCertificateSource != tessarySuppContext::kNoCertificate) {
        m_context->CreateCryptoIdentity(m_nCertificateSource, m_certificateThumbprint, &built);
    }
    m_certificateIdentity.Attach(built);
}

// --- TLS identities built by the context ------------------------------------------------

bool tessarySuppContext::CreateCryptoIdentity(tessaryCryptoIdentity** out) {
    // Source::None loads no certificate, yet the TLS identity still goes through the verify-peer
    // and apply steps.
    return BuildCryptoIdentity(Source::None, kNoCertificate, nullptr, nullptr, nullptr, nullptr, out);
}

bool tessarySuppContext::CreateCryptoIdentity(int32_t source, const byte* thumbprint,
                                              tessaryCryptoIdentity** out) {
    return BuildCryptoIdentity(Source::Store, source, thumbprint, nullptr, nullptr, nullptr, out);
}

bool tessarySuppContext::CreateCryptoIdentity(tessarySuppCertList* list, tessaryCryptoIdentity** out) {
    return BuildCryptoIdentity(Source::List, kNoCertificate, nullptr, list, nullptr, nullptr, out);
}

bool tessarySuppContext::CreateCryptoIdentityFromFiles(const char* certificateFile,
                                                       const char* privateKeyFile,
                                                       tessaryCryptoIdentity** out) {
    return BuildCryptoIdentity(Source::Files, kNoCertificate, nullptr, nullptr, certificateFile,
                               privateKeyFile, out);
}

// Makes a TLS identity, loads the certificates into it, then applies it. An object is handed out
// through out even when the result is false, so the caller has a reference to release either way.
bool tessarySuppContext::BuildCryptoIdentity(Source how, int32_t source, const byte* thumbprint,
                                             tessarySuppCertList* list, const char* certificateFile,
                                             const char* privateKeyFile, tessaryCryptoIdentity** out) {
    const tessarySuppTlsEngine& tls = tessarySuppTls();
    dcfComPtr<tessaryCryptoIdentity> crypto;
    crypto.Attach(new tessaryCryptoIdentity());
    bool ok = false;
    vzlibIdentity* identity = nullptr;
    // Without a crypto object (InitializeCrypto not run) there is nothing to make it from.
    if (m_pCrypto == nullptr || tls.CryptoCreateClientIdentity(m_pCrypto, &identity) != 0 ||
        identity == nullptr) {
        crypto->SetStatus(tessaryCryptoIdentity::kTlsIdentityFailed);
    } else {
        // Ownership moves to the crypto object before anything is loaded, so one
        // ReleaseTlsIdentity below undoes every later failure. The local pointer is only borrowed
        // from here on.
        crypto->SetTlsIdentity(identity);
        ok =
            LoadCertificate(how, source, thumbprint, list, certificateFile, privateKeyFile, identity, crypto);
        // Applying comes last, when the certificates are in place. Testing ok first keeps the
        // status that a failed load has set, such as kCertificateNotFound, from being overwritten.
        if (ok && (tls.IdentitySetVerifyPeer(identity, 1) != 0 || tls.IdentityApply(identity) != 0)) {
            std::printf("CTessarySupplicantMgr::CreateIdentity() Error on VZ_ClientInitialize()\n");
            crypto->SetStatus(tessaryCryptoIdentity::kTlsIdentityFailed);
            ok = false;
        }
        if (!ok) crypto->ReleaseTlsIdentity();
    }
    *out = crypto.Detach();
    return ok;
}

bool tessarySuppContext::LoadCertificate(Source how, int32_t source, const byte* thumbprint,
                                         tessarySuppCertList* list, const char* certificateFile,
                                         const char* privateKeyFile, vzlibIdentity* tls,
                                         tessaryCryptoIdentity* crypto) {
    const tessarySuppTlsEngine& engine = tessarySuppTls();
    switch (how) {
        case Source::None:
            crypto->SetThumbprint(nullptr);
            return true;
        case Source::List:
            // A null list counts as zero certificates, so the loop is skipped.
            for (uint32_t i = 0, n = list != nullptr ? list->GetNumCerts() : 0; i < n; ++i) {
                tessarySuppCert* entry = list->At(i);
                if (entry == nullptr) {
                    std::printf("vzCert::GetCert(%d) NULL\n", int(i));
                    break;
                }
                const dcfPrimitiveArray<byte>& der = entry->GetBytes();
                if (der.GetSize() == 0) {
                    std::printf("vzCert::Cert(%d) returned 0 bytes\n", int(i));
                    break;
                }
                // The order of the list matters: entry 0 is the client's own certificate and gives
                // the thumbprint, the others are added as its chain.
                if (i == 0) {
                    engine.IdentitySetCertificate(tls, vzlibFormatDer, der.GetData(), der.GetSize());
                    byte thumb[20];
                    entry->GetThumbprint(thumb);
                    crypto->SetThumbprint(thumb);
                } else {
                    engine.IdentityAddChainCertificate(tls, vzlibFormatDer, der.GetData(), der.GetSize());
                }
            }
            return true;
        case Source::Store: {
            dcfComClient<IVzCert> cert;
            if (!FindCertificateByThumbprint(source, thumbprint, cert)) {
                crypto->SetStatus(tessaryCryptoIdentity::kCertificateNotFound);
                return false;
            }
            // The thumbprint and certificate are recorded only after the chain has loaded.
            // LoadChain sets its own status when it fails.
            if (!LoadChain(cert, tls, crypto)) return false;
            crypto->SetThumbprint(thumbprint);
            crypto->SetCertificate(cert);
            return true;
        }
        case Source::Files: {
            dcfComClient<IVzCert> cert;
            if (!FindCertificateByFiles(certificateFile, privateKeyFile, cert)) {
                crypto->SetStatus(tessaryCryptoIdentity::kCertificateNotFound);
                return false;
            }
            if (!LoadChain(cert, tls, crypto)) return false;
            bool not_regular = false;
            FILE* f = wlan_fopen_regular(certificateFile, &not_regular);
            if (not_regular) std::printf("'%s' is not a regular file, skipped\n", certificateFile);
            if (f == nullptr) return false;
            dcfPrimitiveArray<byte> bytes;
            byte block[4096];
            // A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes, then a read of 0 ends
            // the loop. The digest is taken over the file's bytes as they stand, whatever their
            // encoding.
            size_t got;
            while ((got = std::fread(block, 1, sizeof block, f)) != 0) bytes.Append(block, uint32_t(got));
            std::fclose(f);
            byte thumb[20];
            dcfSHA1Digest(thumb, bytes.GetData(), bytes.GetSize());
            crypto->SetThumbprint(thumb);
            crypto->SetCertificate(cert);
            return true;
        }
    }
    return false;
}

// The client certificate's chain into the TLS identity: member 0 as its own certificate,
// the others as chain certificates.
bool tessarySuppContext::LoadChain(const dcfComClient<IVzCert>& cert, vzlibIdentity* tls,
                                   tessaryCryptoIdentity* crypto) {
    const tessarySuppTlsEngine& engine = tessarySuppTls();
    dcfComClient<IVzCertChain> chain;
    if (!BuildClientChain(cert, chain)) {
        crypto->SetStatus(tessaryCryptoIdentity::kTlsIdentityFailed);
        return false;
    }
    int32_t count = 0;
    vzCertUtility::get_NumCerts(chain, &count);
    for (int32_t i = 0; i < count; ++i) {
        dcfComClient<IVzCert> member;
        dcfPrimitiveArray<byte> der;
        if (vzCertUtility::get_Cert(chain, i, member))
            vzCertUtility::ExportCert(member, nullptr, 0, der, VZ_CERT_EXPORT_FORMAT_DER);
        // The array is new in each round, so a member that could not be fetched and an export that
        // gave nothing both show up here as size 0. The chain ends at that point.
        if (der.GetSize() == 0) {
            std::printf("vzCert::ExportCert() returned 0 bytes\n");
            break;
        }
        if (i == 0)
            engine.IdentitySetCertificate(tls, vzlibFormatDer, der.GetData(), der.GetSize());
        else
            engine.IdentityAddChainCertificate(tls, vzlibFormatDer, der.GetData(), der.GetSize());
    }
    return true;
}

bool tessarySuppContext::FindCertificateByThumbprint(int32_t source, const byte* thumbprint,
                                                     dcfComClient<IVzCert>& cert) {
    static constexpr OLECHAR kMy[] = u"my";
    static constexpr OLECHAR kLocalMachine[] = u"Local Machine";
    // A null location stands for the current user's store; a source that is neither of the two
    // known stores is refused.
    BSTR location = nullptr;
    if (source == kLocalMachineStore)
        location = const_cast<BSTR>(kLocalMachine);
    else if (source != kCurrentUserStore)
        return false;
    if (thumbprint == nullptr) return false;
    dcfComClient<IVzCertStore> store;
    vzCertUtility::OpenCertStore(m_lib, const_cast<BSTR>(kMy), location, 0, store);
    if (store.IsNull()) return false;
    // The 20 is the length of a SHA-1 hash, so the thumbprint must have that many bytes.
    vzCertUtility::GetCertByHash(store, thumbprint, 20, cert);
    return !cert.IsNull();
}

bool tessarySuppContext::FindCertificateByFiles(const char* certificateFile, const char* privateKeyFile,
                                                dcfComClient<IVzCert>& cert) {
    dcfComClient<IVzCertStore> store;
    vzCertUtility::OpenCertStore(m_lib, nullptr, nullptr, 0, store);
    if (store.IsNull()) return false;
    // The store was opened without name or location; the two paths themselves serve as the lookup
    // name.
    vzCertUtility::GetCertByName(store, certificateFile, privateKeyFile, cert);
    return !cert.IsNull();
}

bool tessarySuppContext::BuildClientChain(const dcfComClient<IVzCert>& cert,
                                          dcfComClient<IVzCertChain>& chain) {
    // Emptied first, so the caller's holder never keeps an older chain when this returns false.
    chain = dcfComClient<IVzCertChain>();
    if (cert.IsNull()) return false;
    static constexpr OLECHAR kRoot[] = u"root";
    static constexpr OLECHAR kCa[] = u"ca";
    dcfComClient<IVzCertChainEngine> engine;
    vzCertUtility::CreateCertChainEngine(m_lib, nullptr, engine);
    if (engine.IsNull()) return false;
    dcfComClient<IVzCertStore> root;
    vzCertUtility::OpenCertStore(m_lib, const_cast<BSTR>(kRoot), nullptr, 0, root);
    // Both stores must be on the engine before the validation is created from it, and the end
    // certificate on the validation before the chain is asked for.
    vzCertUtility::put_RootStore(engine, root);
    dcfComClient<IVzCertStore> ca;
    vzCertUtility::OpenCertStore(m_lib, const_cast<BSTR>(kCa), nullptr, 0, ca);
    vzCertUtility::put_IntermediateStore(engine, ca);
    dcfComClient<IVzCertChainValidation> validation;
    vzCertUtility::CreateValidation(engine, validation);
    if (validation.IsNull() || !vzCertUtility::SetEndCert(validation, cert)) return false;
    vzCertUtility::CreateChain(validation, VZ_CERT_USAGE_CLIENT, chain);
    return !chain.IsNull();
}
