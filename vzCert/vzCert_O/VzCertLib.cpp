#include "VzCertLib.h"

#include "VzCertChainEngine.h"
#include "VzCertStore.h"
#include "strings/dcfStringUtilityImplementation.h"
#include "unix/VzCertName.h"
#include "vzCertBoundary.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertLib";
enum Line {
    kGetPropertyId = 32,
    kOpenCertStore = 88,
    kCreateEmptyCertChainEngine = 114,
    kCreateCertChainEngine = 151,
    kCreateCertName = 175
};

struct PropertyName {
    int32_t id;
    const OLECHAR* name;
};
constexpr PropertyName kPropertyNames[] = {
    {VZ_CERT_PROP_VERSION, u"Version"},
    {VZ_CERT_PROP_SERIAL_NUMBER, u"Serial Number"},
    {VZ_CERT_PROP_SIGNATURE_ALGORITHM, u"Signature Algorithm"},
    {VZ_CERT_PROP_ISSUER, u"Issuer"},
    {VZ_CERT_PROP_NOT_BEFORE, u"Not Before"},
    {VZ_CERT_PROP_NOT_AFTER, u"Not After"},
    {VZ_CERT_PROP_SUBJECT_NAME, u"Subject Name"},
    {VZ_CERT_PROP_SUBJECT_PUBLIC_KEY_INFO, u"Subject Public Key Info"},
    {VZ_CERT_PROP_ISSUER_UNIQUE_ID, u"Issuer Unique Id"},
    {VZ_CERT_PROP_SUBJECT_UNIQUE_ID, u"Subject Unique Id"},
    {VZ_CERT_PROP_ISSUER_ALT_NAME, u"Issuer Alternate Name"},
    {VZ_CERT_PROP_SUBJECT_ALT_NAME, u"Subject Alternate Name"},
    {VZ_CERT_PROP_BASIC_CONSTRAINTS, u"Basic Constraints"},
    {VZ_CERT_PROP_COMMON_NAME, u"Common Name"},
    {VZ_CERT_PROP_SUBJECT_ALT_NAME_DNS, u"Subject Alt Name DNS Name"},
    {VZ_CERT_PROP_EXTENDED_KEY_USAGE, u"Extended Key Usage"},
    {VZ_CERT_PROP_SUBJECT_NAME_SIMPLE, u"Subject Name Simple Display"},
};

// The store names that are read from their directories.
constexpr const OLECHAR* kLoadedStores[] = {kVzCertStoreMy, kVzCertStoreCA, kVzCertStoreRoot};

OLECHAR FoldAscii(OLECHAR c) { return (c >= u'A' && c <= u'Z') ? OLECHAR(c - u'A' + u'a') : c; }

template <class Fold>
int Compare(const OLECHAR* a, const OLECHAR* b, Fold fold) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (;; ++a, ++b) {
        const int d = int(fold(*a)) - int(fold(*b));
        if (d != 0 || *a == 0) return d;
    }
}

}  // namespace

int vzCertWideCompare(const OLECHAR* a, const OLECHAR* b) {
    return Compare(a, b, [](OLECHAR c) { return c; });
}

int vzCertWideCompareNoCase(const OLECHAR* a, const OLECHAR* b) { return Compare(a, b, FoldAscii); }

uint32_t vzCertWideLength(const OLECHAR* s) {
    uint32_t n = 0;
    if (s != nullptr)
        while (s[n] != 0) ++n;
    return n;
}

int32_t vzCertPropertyId(const OLECHAR* name) {
    if (name == nullptr) return 0;
    for (const PropertyName& p : kPropertyNames)
        if (vzCertWideCompareNoCase(name, p.name) == 0) return p.id;
    return 0;
}

namespace {

bool IsLoadedStore(const OLECHAR* name) {
    for (const OLECHAR* known : kLoadedStores)
        if (vzCertWideCompareNoCase(name, known) == 0) return true;
    return false;
}

}  // namespace

HRESULT CVzCertLib::OpenCertStore(BSTR name, BSTR /*location*/, uint32_t /*flags*/, IVzCertStore** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kFile, kOpenCertStore, [&]() -> HRESULT {
        dcfComPtr<CComObject<CVzCertStore>> store;
        dcfCreateInstance(&store);
        store->SetFactory(Interface());
        if (!store->CreateStoreHandle()) return VZ_CERT_E_FAIL;
        const uint32_t n = vzCertWideLength(name);
        if (n != 0 && IsLoadedStore(name)) {
            pincUnicodeString lowered(static_cast<const OLECHAR*>(name));
            dcfBstrToLower(lowered.m_str, lowered.m_str, n);
            store->LoadFromDirectory(lowered);
        }
        *out = static_cast<IVzCert_OStorePrivate*>(store.Detach());
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertLib::NewEngine(IVzCertChainEngine** out, bool withStores) {
    dcfComPtr<CComObject<CVzCertChainEngine>> engine;
    dcfCreateInstance(&engine);
    if (engine == nullptr) return VZ_CERT_S_FALSE;
    engine->SetFactory(Interface());
    if (withStores) {
        // The engine keeps its own references; the results are not examined, as an engine
        // without stores still creates validations.
        IVzCertStore* root = nullptr;
        OpenCertStore(const_cast<BSTR>(kVzCertStoreRoot), nullptr, 0, &root);
        engine->put_RootStore(root);
        IVzCertStore* ca = nullptr;
        OpenCertStore(const_cast<BSTR>(kVzCertStoreCA), nullptr, 0, &ca);
        engine->put_IntermediateStore(ca);
        if (root != nullptr) root->Release();
        if (ca != nullptr) ca->Release();
    }
    *out = engine.Detach();
    return VZ_CERT_S_OK;
}

HRESULT CVzCertLib::CreateCertChainEngine(BSTR location, IVzCertChainEngine** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kFile, kCreateCertChainEngine, [&] {
        const bool known = vzCertWideCompare(location, kVzCertLocationLocalMachine) == 0 ||
                           vzCertWideCompare(location, kVzCertLocationCurrentUser) == 0;
        return NewEngine(out, known);
    });
}

HRESULT CVzCertLib::CreateEmptyCertChainEngine(IVzCertChainEngine** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kFile, kCreateEmptyCertChainEngine, [&] { return NewEngine(out, false); });
}

HRESULT CVzCertLib::CreateCertName(IVzCertName** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kFile, kCreateCertName, [&]() -> HRESULT {
        dcfComPtr<CComObject<CVzCertName>> name;
        dcfCreateInstance(&name);
        if (name == nullptr) return VZ_CERT_S_FALSE;
        *out = static_cast<IVzCertName*>(name.Detach());
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertLib::OpenRemoteStore(void*) { return VZ_CERT_E_NOTIMPL; }

HRESULT CVzCertLib::GetPropertyId(BSTR name, int32_t* id) {
    if (id == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetPropertyId, [&] {
        *id = vzCertPropertyId(name);
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertLib::GetPropertyName(int32_t, uint32_t, uint32_t, BSTR* name) {
    return name == nullptr ? VZ_CERT_E_POINTER : VZ_CERT_E_NOTIMPL;
}
HRESULT CVzCertLib::GetLibraryVersion(uint32_t* version) {
    return version == nullptr ? VZ_CERT_E_POINTER : VZ_CERT_E_NOTIMPL;
}
HRESULT CVzCertLib::GetStoreLocation(int32_t, BSTR* location) {
    return location == nullptr ? VZ_CERT_E_POINTER : VZ_CERT_E_NOTIMPL;
}
HRESULT CVzCertLib::GetStoreName(uint32_t* count) {
    return count == nullptr ? VZ_CERT_E_POINTER : VZ_CERT_E_NOTIMPL;
}
