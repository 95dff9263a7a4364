// Error-checked calls into the certificate library. Each wrapper calls one interface
// operation: a failure code (top bit set) becomes a thrown dcfRunTimeException carrying
// the code and the wrapper's message; S_OK becomes true and every other code false. A
// false answer is an ordinary negative one (not found, not accepted, not valid).
//
// The interfaces are held in dcfComClient pointers; an empty pointer ends the process
// through its "!IsNull()" assertion, so callers pass held interfaces.
#pragma once

#include "clients/dcfComClient.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfException.h"
#include "vzCertInterfaces.h"

namespace vzCertUtility {

inline constexpr char kSource[] = "vzSupp/inc/vzCertUtility";

// Throws when hr is a failure code; otherwise tells whether it is S_OK.
inline bool Check(HRESULT hr, const char* message, int line) {
    if (dcfFailed(hr)) {
        dcfRunTimeException e(message);
        e.SetHResult(hr);
        e.Throw(line, kSource);
    }
    return hr == VZ_CERT_S_OK;
}

// One DER certificate of a list handed to BuildChain.
struct CertBuffer {
    const byte* data;
    uint32_t length;
};

// Offers the array's capacity (at least first), then the size the callee asks for, until
// the answer fits; the array ends holding exactly the answer, or nothing after S_FALSE.
template <class Call>
bool Grow(dcfPrimitiveArray<byte>& out, uint32_t first, Call call, const char* message, int line) {
    uint32_t size = out.GetCapacity() <= first ? first : out.GetCapacity();
    HRESULT hr;
    do {
        out.SetSize(size);
        hr = call(out.GetData(), out.GetSize(), &size);
        Check(hr, message, line);
    } while (out.GetSize() < size);
    if (hr != VZ_CERT_S_OK) size = 0;
    out.SetSize(size);
    return hr == VZ_CERT_S_OK;
}

template <class T>
bool ExportCert(const dcfComClient<T>& cert, const char* password, uint32_t passwordLength,
                dcfPrimitiveArray<byte>& out, int32_t format) {
    return Grow(
        out, 256,
        [&](byte* p, uint32_t n, uint32_t* needed) {
            return cert->ExportCert(format, password, passwordLength, p, n, needed);
        },
        "error return from ExportCert call in certificate utility object", 150);
}

template <class T>
bool get_Hash(const dcfComClient<T>& cert, dcfPrimitiveArray<byte>& out) {
    return Grow(
        out, 20, [&](byte* p, uint32_t n, uint32_t* length) { return cert->get_Hash(p, n, length); },
        "error return from get_Hash call in certificate utility object", 125);
}

template <class T>
bool ApplyTransformEx(const dcfComClient<T>& cert, int32_t transform, const byte* input, uint32_t inputLength,
                      byte* output, uint32_t outputSize, IVzCertSecurityProvider* provider,
                      uint32_t* outputLength) {
    int16_t done = VZ_CERT_FALSE;
    const HRESULT hr = cert->ApplyTransformEx(transform, input, inputLength, output, outputSize, provider,
                                              outputLength, &done);
    return Check(hr, "error return from ApplyTransformEx call in certificate utility object", 200) &&
           done == VZ_CERT_TRUE;
}

template <class T>
bool CheckServerUsage(const dcfComClient<T>& cert) {
    int16_t valid = VZ_CERT_FALSE;
    const HRESULT hr = cert->CheckUsage(VZ_CERT_USAGE_SERVER, &valid);
    return Check(hr, "error return from get_FriendlyName call in certificate utility object", 176) &&
           valid == VZ_CERT_TRUE;
}

template <class T>
bool get_NumCerts(const dcfComClient<T>& array, int32_t* count) {
    return Check(array->get_NumCerts(count),
                 "error return from get_NumCerts call in certificate utility object", 490);
}

template <class T>
bool get_Cert(const dcfComClient<T>& array, int32_t position, IVzCert** cert) {
    const HRESULT hr = array->get_Cert(position, cert);
    return Check(hr, "error return from get_Cert call in certificate utility object", 515) &&
           *cert != nullptr;
}
template <class T>
bool get_Cert(const dcfComClient<T>& array, int32_t position, dcfComClient<IVzCert>& cert) {
    return get_Cert(array, position, &cert);
}

template <class T>
bool get_Trust(const dcfComClient<T>& chain, VZ_CERT_TRUST* trust) {
    return Check(chain->get_Trust(trust), "error return from get_Trust in vzCertChain", 540);
}

template <class T>
bool get_Enumeration(const dcfComClient<T>& store, IVzCertArray** enumeration) {
    return Check(store->get_Enumeration(enumeration), "error return from get_Enumeration in vzCertStore",
                 560);
}
template <class T>
bool get_Enumeration(const dcfComClient<T>& store, dcfComClient<IVzCertArray>& enumeration) {
    return get_Enumeration(store, &enumeration);
}

template <class T>
bool GetCertByHash(const dcfComClient<T>& store, const byte* hash, int32_t length, IVzCert** cert) {
    return Check(store->GetCertByHash(hash, length, cert), "error return from GetCertByHash in vzCertStore",
                 578);
}
template <class T>
bool GetCertByHash(const dcfComClient<T>& store, const byte* hash, int32_t length,
                   dcfComClient<IVzCert>& cert) {
    return GetCertByHash(store, hash, length, &cert);
}

template <class T>
bool GetCertByName(const dcfComClient<T>& store, const char* certFile, const char* keyFile, IVzCert** cert) {
    return Check(store->GetCertByName(certFile, keyFile, cert),
                 "error return from GetCertByName in vzCertStore", 603);
}
template <class T>
bool GetCertByName(const dcfComClient<T>& store, const char* certFile, const char* keyFile,
                   dcfComClient<IVzCert>& cert) {
    return GetCertByName(store, certFile, keyFile, &cert);
}

template <class T>
bool OpenCertStore(const dcfComClient<T>& lib, BSTR name, BSTR location, uint32_t flags,
                   IVzCertStore** store) {
    return Check(lib->OpenCertStore(name, location, flags, store),
                 "error return from OpenCertStore call in certificate utility object", 989);
}
template <class T>
bool OpenCertStore(const dcfComClient<T>& lib, BSTR name, BSTR location, uint32_t flags,
                   dcfComClient<IVzCertStore>& store) {
    return OpenCertStore(lib, name, location, flags, &store);
}

template <class T>
bool CreateCertChainEngine(const dcfComClient<T>& lib, BSTR location, IVzCertChainEngine** engine) {
    return Check(lib->CreateCertChainEngine(location, engine),
                 "error return from CreateCertChainEngine call in certificate utility object", 1010);
}
template <class T>
bool CreateCertChainEngine(const dcfComClient<T>& lib, BSTR location,
                           dcfComClient<IVzCertChainEngine>& engine) {
    return CreateCertChainEngine(lib, location, &engine);
}
// An engine with the "Root" and "CA" stores of the library that the store belongs to.
inline bool CreateCertChainEngine(const dcfComClient<IVzCertStore>& store,
                                  dcfComClient<IVzCertChainEngine>& engine) {
    IUnknown* factory = nullptr;
    store->get_Factory(&factory);
    if (factory == nullptr) return false;  // a store of no library makes no engine
    // A store's factory is the library's IVzCertLib part.
    dcfComClient<IVzCertLib> lib(static_cast<IVzCertLib*>(factory));
    factory->Release();
    static constexpr OLECHAR kLocalMachine[] = u"Local Machine";
    return CreateCertChainEngine(lib, const_cast<BSTR>(kLocalMachine), engine);
}

template <class T>
bool CreateValidation(const dcfComClient<T>& engine, dcfComClient<IVzCertChainValidation>& validation) {
    return Check(engine->CreateValidation(&validation),
                 "error return from CreateValidation in vzCertChainEngine", 850);
}

template <class T>
bool put_RootStore(const dcfComClient<T>& engine, IVzCertStore* store) {
    return Check(engine->put_RootStore(store), "error return from put_RootStore in vzCertChainEngine", 838);
}

template <class T>
bool put_IntermediateStore(const dcfComClient<T>& engine, IVzCertStore* store) {
    return Check(engine->put_IntermediateStore(store),
                 "error return from put_IntermediateStore in vzCertChainEngine", 827);
}

template <class T>
bool SetEndCert(const dcfComClient<T>& validation, const byte* der, uint32_t length) {
    int16_t accepted = VZ_CERT_FALSE;
    const HRESULT hr = validation->SetEndCert(der, length, &accepted);
    return Check(hr, "error return from SetEndCert in vzCertChainValidation", 705) &&
           accepted == VZ_CERT_TRUE;
}
// The certificate's DER form as end certificate.
template <class T>
bool SetEndCert(const dcfComClient<T>& validation, const dcfComClient<IVzCert>& cert) {
    dcfPrimitiveArray<byte> der;
    ExportCert(cert, nullptr, 0, der, VZ_CERT_EXPORT_FORMAT_DER);
    return SetEndCert(validation, der.GetData(), der.GetSize());
}

template <class T>
bool AddCert(const dcfComClient<T>& validation, const byte* der, uint32_t length) {
    int16_t accepted = VZ_CERT_FALSE;
    const HRESULT hr = validation->AddCert(der, length, &accepted);
    return Check(hr, "error return from AddCert in vzCertChainValidation", 727) && accepted == VZ_CERT_TRUE;
}

template <class T>
bool CreateChain(const dcfComClient<T>& validation, int32_t usage, IVzCertChain** chain) {
    return Check(validation->CreateChain(usage, chain),
                 "error return from CreateChain in vzCertChainValidation", 750);
}
template <class T>
bool CreateChain(const dcfComClient<T>& validation, int32_t usage, dcfComClient<IVzCertChain>& chain) {
    return CreateChain(validation, usage, &chain);
}

// Validates certs[0] as end certificate with the others as helpers, for the usage. The
// validation is released in every case.
template <class T>
bool BuildChain(const dcfComClient<T>& engine, const CertBuffer* certs, uint32_t count,
                dcfComClient<IVzCertChain>* chain, int32_t usage) {
    if (chain == nullptr) {
        dcfTargetDoesNotExistException e("target location for out parameter must not be NULL");
        e.Throw(769, kSource);
    }
    *chain = dcfComClient<IVzCertChain>();
    if (count == 0) return false;
    dcfComClient<IVzCertChainValidation> validation;
    if (!CreateValidation(engine, validation)) return false;
    if (!SetEndCert(validation, certs[0].data, certs[0].length)) return false;
    for (uint32_t i = 1; i < count; ++i)
        if (!AddCert(validation, certs[i].data, certs[i].length)) return false;
    return CreateChain(validation, usage, *chain);
}

// A usage check for 0 TLS server, 1 TLS client or 2 any: true when the certificate may be
// used so.
template <class T>
bool CheckUsage(const dcfComClient<T>& cert, int32_t usage) {
    int16_t valid = VZ_CERT_FALSE;
    const HRESULT hr = cert->CheckUsage(usage, &valid);
    return Check(hr, "error return from CheckUsage call in certificate utility object", 176) &&
           valid == VZ_CERT_TRUE;
}

// As BuildChain, answering whether a chain came back.
template <class T>
bool CreateChainFromBuffers(const dcfComClient<T>& engine, const CertBuffer* certs, uint32_t count,
                            dcfComClient<IVzCertChain>* chain, int32_t usage) {
    return BuildChain(engine, certs, count, chain, usage) && !chain->IsNull();
}

}  // namespace vzCertUtility
