#include "VzCertChainEngine.h"

#include "VzCertChainValidation.h"
#include "dcf/dcfAssert.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"
#include "vzCertUtility.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertChainEngine";
enum Line {
    kCreateValidation = 64,
    kGetRootStore = 97,
    kPutRootStore = 112,
    kGetIntermediateStore = 133,
    kPutIntermediateStore = 148,
    kGetFactory = 169
};

template <class T>
HRESULT CopyOut(T* held, T** out) {
    if (held != nullptr) held->AddRef();
    *out = held;
    return VZ_CERT_S_OK;
}

}  // namespace

// Trust set, intermediate store, root store, lock, owner, handle: the members' reverse order.
vzCertChainEngineImpl::~vzCertChainEngineImpl() {
    m_TrustSet.Free();
    m_pIntermediateStore = nullptr;
    m_pRootStore = nullptr;
}

bool vzCertChainEngineImpl::CreateEngine() {
    Reset();
    return true;
}

bool vzCertChainEngineImpl::EnsureEngine() {
    if (_bConfigured) return true;
    os_mutex_guard guard(m_EngineLock);
    vzCertPrint("Engine creation lock\n");
    if (_bConfigured) {
        vzCertPrint("Engine just got created, doing nothing\n");
        return true;
    }
    vzCertPrint("Creating engine\n");
    if (!CreateEngine()) return false;
    _bConfigured = true;
    return true;
}

bool vzCertChainEngineImpl::AddStoreCertificates(IVzCertStore* store) {
    if (m_TrustSet.Get() == nullptr && !m_TrustSet.Create()) return false;
    dcfComClient<IVzCertStore> held(store);
    dcfComClient<IVzCertArray> enumeration;
    if (!vzCertUtility::get_Enumeration(held, enumeration) || enumeration.IsNull()) return false;
    int32_t count = 0;
    vzCertUtility::get_NumCerts(enumeration, &count);
    for (int32_t i = 0; i < count; ++i) {
        dcfComClient<IVzCert> cert;
        dcfPrimitiveArray<byte> der;
        vzOpenSslCertContext decoded;
        if (!vzCertUtility::get_Cert(enumeration, i, cert)) return false;
        vzCertUtility::ExportCert(cert, nullptr, 0, der, VZ_CERT_EXPORT_FORMAT_DER);
        if (!decoded.LoadDer(der)) return false;
        // A certificate the set already holds is left out by OpenSSL.
        X509_STORE_add_cert(m_TrustSet.Get(), decoded.Get());
    }
    return true;
}

HRESULT vzCertChainEngineImpl::PutStore(IVzCertStore* store, dcfComPtr<IVzCert_OStorePrivate>& member,
                                        bool dropTrustSet, const char* handleMessage) {
    dcfAssert(!_bConfigured);
    member = nullptr;
    if (dropTrustSet) m_TrustSet.Free();
    if (store == nullptr) return VZ_CERT_S_OK;
    // Only the library's own stores are put; a foreign object is taken as no store.
    IVzCert_OStorePrivate* own = dynamic_cast<IVzCert_OStorePrivate*>(store);
    if (own == nullptr) return VZ_CERT_S_FALSE;
    member = own;
    X509_STORE* handle = nullptr;
    const HRESULT hr = own->GetStoreHandle(&handle);
    if (dcfFailed(hr)) {
        dcfRunTimeException e(handleMessage);
        e.SetHResult(hr);
        DCF_THROW(e);
    }
    if (hr != VZ_CERT_S_OK) return VZ_CERT_S_FALSE;
    AddStoreCertificates(own);
    return VZ_CERT_S_OK;
}

HRESULT CVzCertChainEngine::CreateValidation(IVzCertChainValidation** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kCreateValidation, [&]() -> HRESULT {
        *out = nullptr;
        if (!EnsureEngine()) return VZ_CERT_S_FALSE;
        dcfComPtr<CComObject<CVzCertChainValidation>> validation;
        dcfCreateInstance(&validation);
        if (validation == nullptr) return VZ_CERT_S_FALSE;
        validation->SetEngine(static_cast<vzCertChainEngineImpl*>(this));
        if (!validation->CreateExtraCertStack()) return VZ_CERT_S_FALSE;
        *out = static_cast<IVzCertChainValidation*>(validation.Detach());
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertChainEngine::get_RootStore(IVzCertStore** store) {
    if (store == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetRootStore, [&] {
        return CopyOut<IVzCertStore>(static_cast<IVzCert_OStorePrivate*>(m_pRootStore), store);
    });
}

HRESULT CVzCertChainEngine::put_RootStore(IVzCertStore* store) {
    return vzCertBoundary(kFile, kPutRootStore, [&] {
        return PutStore(store, m_pRootStore, true,
                        "failed to use private interface to retrieve a cert store handle for the root store");
    });
}

HRESULT CVzCertChainEngine::get_IntermediateStore(IVzCertStore** store) {
    if (store == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetIntermediateStore, [&] {
        return CopyOut<IVzCertStore>(static_cast<IVzCert_OStorePrivate*>(m_pIntermediateStore), store);
    });
}

HRESULT CVzCertChainEngine::put_IntermediateStore(IVzCertStore* store) {
    return vzCertBoundary(kFile, kPutIntermediateStore, [&] {
        return PutStore(
            store, m_pIntermediateStore, false,
            "failed to use private interface to retrieve a cert store handle for the intermediate store");
    });
}

HRESULT CVzCertChainEngine::get_Factory(IUnknown** library) {
    if (library == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetFactory, [&] {
        IVzCertLib* lib = m_pFactory;
        if (lib != nullptr) lib->AddRef();
        *library = lib;
        return VZ_CERT_S_OK;
    });
}
