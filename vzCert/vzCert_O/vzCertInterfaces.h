// The interfaces of the certificate library, its constants and result words.
//
// Every object of the library is a COM-style object (dcf/dcfcom.h): callers hold the
// interface they were given and never navigate between interfaces, since QueryInterface
// answers DCF_E_NOTIMPL. Truth values handed out are 16-bit: -1 true, 0 false. Strings
// handed out are new BSTRs that the caller frees. Sizes and lengths are 32-bit.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "dcf/dcfResult.h"
#include "dcf/dcfcom.h"

typedef struct x509_store_st X509_STORE;

// Result words of every method.
constexpr HRESULT VZ_CERT_S_OK = DCF_S_OK;
// An exception was caught at the method boundary, or the answer is negative.
constexpr HRESULT VZ_CERT_S_FALSE = DCF_S_HANDLED;
constexpr HRESULT VZ_CERT_E_NOTIMPL = DCF_E_NOTIMPL;
constexpr HRESULT VZ_CERT_E_POINTER = DCF_E_POINTER;
constexpr HRESULT VZ_CERT_E_FAIL = DCF_E_FAIL;

constexpr int16_t VZ_CERT_TRUE = -1;
constexpr int16_t VZ_CERT_FALSE = 0;

constexpr int32_t VZ_CERT_EXPORT_FORMAT_PKCS12 = 0;
constexpr int32_t VZ_CERT_EXPORT_FORMAT_DER = 1;

constexpr int32_t VZ_CERT_USAGE_SERVER = 0;
constexpr int32_t VZ_CERT_USAGE_CLIENT = 1;
constexpr int32_t VZ_CERT_USAGE_ANY = 2;

constexpr int32_t VZ_CERT_TRANSFORM_RSA_SIGN = 0;
constexpr int32_t VZ_CERT_TRANSFORM_SIGN_DSA = 1;
constexpr int32_t VZ_CERT_TRANSFORM_RSA_DECRYPT = 2;

// Trust status of a built chain: 0 or exactly one bit.
typedef uint32_t VZ_CERT_TRUST;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_EXPIRED = 0x00000001;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_NOT_TIME_NESTED = 0x00000002;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_REVOKED = 0x00000004;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_NOT_SIGNATURE_VALID = 0x00000008;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_NOT_VALID_FOR_USAGE = 0x00000010;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_UNTRUSTED_ROOT = 0x00000020;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_REVOCATION_UNKNOWN = 0x00000040;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_CYCLE = 0x00000080;
constexpr VZ_CERT_TRUST VZ_CERT_TRUST_NOT_YET_VALID = 0x10000000;

// Certificate property ids (IVzCertLib_V1::GetPropertyId, IVzCert::GetPropertyString).
enum : int32_t {
    VZ_CERT_PROP_VERSION = 1,
    VZ_CERT_PROP_SERIAL_NUMBER = 2,
    VZ_CERT_PROP_SIGNATURE_ALGORITHM = 3,
    VZ_CERT_PROP_ISSUER = 4,
    VZ_CERT_PROP_NOT_BEFORE = 5,
    VZ_CERT_PROP_NOT_AFTER = 6,
    VZ_CERT_PROP_SUBJECT_NAME = 7,
    VZ_CERT_PROP_SUBJECT_PUBLIC_KEY_INFO = 8,
    VZ_CERT_PROP_ISSUER_UNIQUE_ID = 9,
    VZ_CERT_PROP_SUBJECT_UNIQUE_ID = 10,
    VZ_CERT_PROP_ISSUER_ALT_NAME = 11,
    VZ_CERT_PROP_SUBJECT_ALT_NAME = 12,
    VZ_CERT_PROP_BASIC_CONSTRAINTS = 13,
    VZ_CERT_PROP_COMMON_NAME = 14,
    VZ_CERT_PROP_SUBJECT_ALT_NAME_DNS = 15,
    VZ_CERT_PROP_EXTENDED_KEY_USAGE = 16,
    VZ_CERT_PROP_SUBJECT_NAME_SIMPLE = 18,
};

struct IVzCert;
struct IVzCertArray;
struct IVzCertChain;
struct IVzCertChainEngine;
struct IVzCertChainValidation;
struct IVzCertName;
struct IVzCertStore;

// Answers the key-password question of a certificate that must open its private key.
struct IVzCertSecurityProvider : IUnknown {
    // Any result with the top bit clear counts as success; *password may stay NULL (the
    // empty text).
    virtual HRESULT GetPrivateKeyPassword(IVzCert* cert, BSTR* password) = 0;
    // Zeroes n bytes of buffer; DCF_E_POINTER for a NULL buffer.
    virtual HRESULT WipeSecret(void* unused, uint32_t n, void* buffer) = 0;
};

struct IVzCert : IUnknown {
    virtual HRESULT get_Hash(byte* buffer, uint32_t size, uint32_t* length) = 0;
    virtual HRESULT CheckUsage(int32_t usage, int16_t* valid) = 0;
    virtual HRESULT ExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                               uint32_t size, uint32_t* needed) = 0;
    virtual HRESULT ExportCertChain(int32_t format, const char* password, uint32_t passwordLength,
                                    byte* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual HRESULT ApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                   uint32_t outputSize, uint32_t* outputLength, int16_t* done) = 0;
    virtual HRESULT ApplyTransformEx(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                     uint32_t outputSize, IVzCertSecurityProvider* provider,
                                     uint32_t* outputLength, int16_t* done) = 0;
    virtual HRESULT get_HasPrivateKey(int16_t* has) = 0;
    virtual HRESULT GetPropertyString(int32_t id, BSTR* text) = 0;
    virtual HRESULT GetPropertyLong(int32_t id, int32_t* value) = 0;
    // Not implemented.
    virtual HRESULT GetPropertyDate(int32_t id, void* value) = 0;
    virtual HRESULT GetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length) = 0;
    virtual HRESULT get_Factory(IVzCertStore** store) = 0;
};

// An indexed collection of certificates: a store's enumeration or a built chain.
struct IVzCertArray : IUnknown {
    virtual HRESULT get_NumCerts(int32_t* count) = 0;
    virtual HRESULT get_Cert(int32_t position, IVzCert** cert) = 0;
    virtual HRESULT get_CertHash(int32_t position, byte* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual HRESULT get_Factory(IUnknown** factory) = 0;
};

struct IVzCertChain : IVzCertArray {
    virtual HRESULT get_Trust(VZ_CERT_TRUST* trust) = 0;
    // Not implemented.
    virtual HRESULT get_Reserved(int32_t which, void** value) = 0;
};

struct IVzCert_OChainPrivate : IUnknown {
    // Not implemented.
    virtual HRESULT View(void* first, void* second) = 0;
};

struct IVzCertStore : IUnknown {
    virtual HRESULT GetCertByHash(const byte* hash, int32_t count, IVzCert** cert) = 0;
    virtual HRESULT GetCertByName(const char* certFile, const char* keyFile, IVzCert** cert) = 0;
    virtual HRESULT CheckCertFile(const char* file, int32_t unused) = 0;
    virtual HRESULT AddCertBlob(const byte* blob, int32_t count, int32_t format, int16_t* added) = 0;
    virtual HRESULT get_Enumeration(IVzCertArray** enumeration) = 0;
    virtual HRESULT get_Factory(IUnknown** library) = 0;
};

// The library's own view of its stores: the OpenSSL certificate set, still owned by the
// store.
struct IVzCert_OStorePrivate : IVzCertStore {
    virtual HRESULT GetStoreHandle(X509_STORE** handle) = 0;
};

struct IVzCertSecurityInstrumentation : IUnknown {
    virtual HRESULT SetSecurityProvider(IVzCertSecurityProvider* provider) = 0;
};

struct IVzCertChainValidation : IUnknown {
    virtual HRESULT SetEndCert(const byte* der, uint32_t length, int16_t* accepted) = 0;
    virtual HRESULT AddCert(const byte* der, uint32_t length, int16_t* accepted) = 0;
    virtual HRESULT CreateChain(int32_t usage, IVzCertChain** chain) = 0;
    virtual HRESULT get_Factory(IUnknown** engine) = 0;
};

struct IVzCertChainEngine : IUnknown {
    virtual HRESULT CreateValidation(IVzCertChainValidation** validation) = 0;
    virtual HRESULT get_RootStore(IVzCertStore** store) = 0;
    virtual HRESULT put_RootStore(IVzCertStore* store) = 0;
    virtual HRESULT get_IntermediateStore(IVzCertStore** store) = 0;
    virtual HRESULT put_IntermediateStore(IVzCertStore* store) = 0;
    virtual HRESULT get_Factory(IUnknown** library) = 0;
};

// A distinguished name. Match values of Compare: 3 equal, 0 different.
struct IVzCertName : IUnknown {
    virtual HRESULT GetString(BSTR* text) = 0;
    virtual HRESULT SetString(BSTR text) = 0;
    virtual HRESULT SetDER(const byte* der, uint32_t length) = 0;
    virtual HRESULT GetDER(byte* buffer, uint32_t capacity, uint32_t* length) = 0;
    virtual HRESULT Compare(IVzCertName* other, int32_t* match) = 0;
    // Sets *value to 0 and answers S_FALSE.
    virtual HRESULT get_Reserved(int32_t* value) = 0;
};

// The marker of the library's own name objects.
struct IVzCert_ONamePrivate : IUnknown {};

struct IVzCertLib : IUnknown {
    virtual HRESULT OpenCertStore(BSTR name, BSTR location, uint32_t flags, IVzCertStore** store) = 0;
    virtual HRESULT CreateCertChainEngine(BSTR location, IVzCertChainEngine** engine) = 0;
    virtual HRESULT CreateCertName(IVzCertName** name) = 0;
    // Not implemented, whatever the argument.
    virtual HRESULT OpenRemoteStore(void* unused) = 0;
};

struct IVzCertLib_V1 : IUnknown {
    virtual HRESULT GetPropertyId(BSTR name, int32_t* id) = 0;
    // Not implemented: DCF_E_POINTER for a NULL last argument, else DCF_E_NOTIMPL.
    virtual HRESULT GetPropertyName(int32_t id, uint32_t flags, uint32_t size, BSTR* name) = 0;
    virtual HRESULT GetLibraryVersion(uint32_t* version) = 0;
    virtual HRESULT GetStoreLocation(int32_t which, BSTR* location) = 0;
    virtual HRESULT GetStoreName(uint32_t* count) = 0;
};
