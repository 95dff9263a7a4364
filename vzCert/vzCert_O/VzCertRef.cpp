#include "VzCertRef.h"

#include <cstring>

#include "vzCertBoundary.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCertRef";
enum Line {
    kGetHash = 40,
    kCheckUsage = 52,
    kExportCert = 64,
    kExportCertChain = 78,
    kApplyTransform = 92,
    kApplyTransformEx = 110,
    kHasPrivateKey = 128,
    kGetPropertyString = 139,
    kGetPropertyBytes = 157,
    kGetFactory = 175
};

}  // namespace

// The borrowed certificate is let go without freeing before the chain is released; the
// chain frees it.
CVzCertRef::~CVzCertRef() {
    Detach();
    m_pOwner = nullptr;
}

bool CVzCertRef::GetKeyPassword(IVzCertSecurityProvider* provider, BSTR* password) {
    *password = nullptr;
    return provider != nullptr && !dcfFailed(provider->GetPrivateKeyPassword(Interface(), password));
}

HRESULT CVzCertRef::get_Hash(byte* buffer, uint32_t size, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetHash, [&] { return DoGetHash(buffer, size, length); });
}

HRESULT CVzCertRef::CheckUsage(int32_t usage, int16_t* valid) {
    if (valid == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kCheckUsage, [&] { return DoCheckUsage(usage, valid); });
}

HRESULT CVzCertRef::ExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                               uint32_t size, uint32_t* needed) {
    if (buffer == nullptr || needed == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    return vzCertBoundary(kFile, kExportCert, [&] {
        return DoExportCert(format, password, passwordLength, buffer, size, needed);
    });
}

HRESULT CVzCertRef::ExportCertChain(int32_t format, const char* password, uint32_t passwordLength,
                                    byte* buffer, uint32_t size, uint32_t* needed) {
    if (needed == nullptr || buffer == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    return vzCertBoundary(kFile, kExportCertChain, [&] {
        return DoExportWithChain(format, password, passwordLength, buffer, size, needed);
    });
}

HRESULT CVzCertRef::ApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                   uint32_t outputSize, uint32_t* outputLength, int16_t* done) {
    return ApplyTransformEx(transform, input, inputLength, output, outputSize, nullptr, outputLength, done);
}

HRESULT CVzCertRef::ApplyTransformEx(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                     uint32_t outputSize, IVzCertSecurityProvider* provider,
                                     uint32_t* outputLength, int16_t* done) {
    if (outputLength == nullptr) return VZ_CERT_E_POINTER;
    *outputLength = 0;
    if (done == nullptr) return VZ_CERT_E_POINTER;
    *done = VZ_CERT_FALSE;
    if (output == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, provider != nullptr ? kApplyTransformEx : kApplyTransform, [&] {
        return DoApplyTransform(
            transform, input, inputLength, output, outputSize,
            provider != nullptr ? provider : static_cast<IVzCertSecurityProvider*>(m_pProvider), outputLength,
            done);
    });
}

HRESULT CVzCertRef::get_HasPrivateKey(int16_t* has) {
    if (has == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kHasPrivateKey, [&] {
        *has = Get() != nullptr && HasKeyContainer() ? VZ_CERT_TRUE : VZ_CERT_FALSE;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertRef::GetPropertyString(int32_t id, BSTR* text) {
    if (text == nullptr) return VZ_CERT_E_POINTER;
    *text = nullptr;
    return vzCertBoundary(kFile, kGetPropertyString, [&] { return DoGetPropertyString(id, text); });
}

HRESULT CVzCertRef::GetPropertyLong(int32_t, int32_t*) { return VZ_CERT_E_NOTIMPL; }

HRESULT CVzCertRef::GetPropertyDate(int32_t, void*) { return VZ_CERT_E_NOTIMPL; }

HRESULT CVzCertRef::GetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length) {
    if (length == nullptr) return VZ_CERT_E_POINTER;
    *length = 0;
    if (buffer == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetPropertyBytes, [&] {
        const HRESULT hr = DoGetPropertyBytes(id, buffer, size, length);
        if (hr != VZ_CERT_S_OK) std::memset(buffer, 0, size);
        return hr;
    });
}

HRESULT CVzCertRef::get_Factory(IVzCertStore** store) {
    if (store == nullptr) return VZ_CERT_E_POINTER;
    *store = nullptr;
    return vzCertBoundary(kFile, kGetFactory, [&] { return DoGetFactory(store); });
}
