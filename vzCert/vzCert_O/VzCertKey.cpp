// The private-key operations of a certificate: the transforms, the key password, the chain
// collection and the PKCS#12 exports. A key is opened for one operation only and freed at
// its end; passwords live in wiping storage and are never printed.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>

#include "VzCert.h"
#include "vzCertBoundary.h"
#include "vzCertOpenSsl.h"
#include "vzCertOutput.h"
#include "vzCertUtility.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCert";
enum Line { kExportCertChain = 148, kApplyTransform = 201, kApplyTransformEx = 243 };

constexpr int kIterations = 2048;
constexpr uint32_t kRsaSignatureSize = 128;
constexpr uint32_t kDsaSignatureSize = 47;

std::mutex g_fallbackLock;
dcfSecureArray<OLECHAR> g_fallback;  // with its terminator; empty: not configured

// A password BSTR that is zeroed before it is freed.
struct SecretBstr {
    BSTR s = nullptr;
    ~SecretBstr() {
        if (s != nullptr) {
            dcfSecureZero(s, size_t(SysStringLen(s)) * sizeof(OLECHAR));
            SysFreeString(s);
        }
    }
};

// The low byte of every unit, terminated, in wiping storage.
void Narrow(BSTR s, dcfSecureByteArray& out) {
    const uint32_t n = SysStringLen(s);
    out.SetSize(n + 1);
    for (uint32_t i = 0; i < n; ++i) out.GetData()[i] = byte(s[i] & 0xFF);
    out.GetData()[n] = 0;
}

template <class Setup>
bool PkeyOperation(EVP_PKEY* key, Setup setup) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr) return false;
    const bool ok = setup(ctx);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Signs input with key into output, setup readying the context after sign_init: sizeMessage
// when the key's signature may not fit outputSize, failMessage when the signing fails.
template <class Setup>
bool SignWithKey(EVP_PKEY* key, const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                 uint32_t* outputLength, const char* sizeMessage, const char* failMessage, Setup setup) {
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0 || uint32_t(size) > outputSize) {
        vzCertPrint("%s", sizeMessage);
        return false;
    }
    size_t n = outputSize;
    const bool ok = PkeyOperation(key, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_sign_init(ctx) == 1 && setup(ctx) &&
               EVP_PKEY_sign(ctx, output, &n, input, inputLength) == 1;
    });
    if (!ok) {
        vzCertPrint("%s", failMessage);
        return false;
    }
    *outputLength = uint32_t(n);
    return true;
}

}  // namespace

void vzCertSetFallbackKeyPassword(const OLECHAR* password) {
    std::lock_guard<std::mutex> guard(g_fallbackLock);
    g_fallback.Clear();
    if (password == nullptr) return;
    uint32_t n = 0;
    while (password[n] != 0) ++n;
    g_fallback.Assign(password, n + 1);
}

void vzCertClearFallbackKeyPassword() {
    std::lock_guard<std::mutex> guard(g_fallbackLock);
    g_fallback.Clear();
}

bool CVzCert::GetKeyPassword(IVzCertSecurityProvider* provider, BSTR* password) {
    *password = nullptr;
    if (provider != nullptr) return !dcfFailed(provider->GetPrivateKeyPassword(Interface(), password));
    std::lock_guard<std::mutex> guard(g_fallbackLock);
    if (g_fallback.GetSize() == 0) return false;
    *password = SysAllocStringLen(g_fallback.GetData(), g_fallback.GetSize() - 1);
    return *password != nullptr;
}

bool vzCertImpl::OpenTransformKey(const char* name, const char* parseName, int wantedType,
                                  IVzCertSecurityProvider* provider, vzOpenSslKeyContext& key) {
    if (!HasKeyContainer()) {
        vzCertPrint("%s:  certificate does not contain private key\n", name);
        return false;
    }
    SecretBstr password;
    if (!GetKeyPassword(provider, &password.s)) {
        vzCertPrint("%s:  failed to get private key password\n", name);
        return false;
    }
    dcfSecureByteArray narrow;
    Narrow(password.s, narrow);
    vzCertStartProviders();
    EVP_PKEY* pkey = nullptr;
    const int ok = PKCS12_parse(m_KeyContainer.Get(), reinterpret_cast<const char*>(narrow.GetData()), &pkey,
                                nullptr, nullptr);
    key.Attach(pkey);
    if (ok != 1 || pkey == nullptr) {
        vzCertPrint("%s: failed to parse PKCS12 blob (bad password?)\n", parseName);
        return false;
    }
    if (EVP_PKEY_get_base_id(pkey) != wantedType) {
        vzCertPrint("%s: attempt to apply RSA sign using a non-RSA certificate\n", name);
        return false;
    }
    return true;
}

bool vzCertImpl::SignRsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                         IVzCertSecurityProvider* provider, uint32_t* outputLength) {
    static constexpr char kName[] = "DoApplyRsaSign";
    static constexpr char kSizeMessage[] = "DoApplyRsaSign:  output buffer size must be 128 bytes\n";
    *outputLength = kRsaSignatureSize;
    if (Get() == nullptr) return false;
    if (outputSize < kRsaSignatureSize) {
        vzCertPrint(kSizeMessage);
        return false;
    }
    vzOpenSslKeyContext key;
    if (!OpenTransformKey(kName, kName, EVP_PKEY_RSA, provider, key)) return false;
    // PKCS#1 v1.5 block type 1 over the 36-byte MD5 and SHA-1 pair, without a DigestInfo.
    return SignWithKey(key.Get(), input, inputLength, output, outputSize, outputLength, kSizeMessage,
                       "DoApplyRsaSign:  RSA_sign failed\n", [](EVP_PKEY_CTX* ctx) {
                           return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5_sha1()) == 1;
                       });
}

bool vzCertImpl::SignDsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                         IVzCertSecurityProvider* provider, uint32_t* outputLength) {
    // The text says 128 although the limit is 47: callers compare it as it stands.
    static constexpr char kSizeMessage[] = "DoApplyDsaSign:  output buffer size must be 128 bytes\n";
    *outputLength = kDsaSignatureSize;
    if (Get() == nullptr) return false;
    if (outputSize < kDsaSignatureSize) {
        vzCertPrint(kSizeMessage);
        return false;
    }
    vzOpenSslKeyContext key;
    if (!OpenTransformKey("DoApplyDsaSign", "DoApplyRsaSign", EVP_PKEY_DSA, provider, key)) return false;
    // The input is the digest itself; the signature is the DER of (r, s).
    return SignWithKey(key.Get(), input, inputLength, output, outputSize, outputLength, kSizeMessage,
                       "DoApplyDsaSign:  DSA_sign failed\n", [](EVP_PKEY_CTX*) { return true; });
}

bool vzCertImpl::DecryptRsa(const byte* input, uint32_t inputLength, byte* output, uint32_t outputSize,
                            IVzCertSecurityProvider* provider, uint32_t* outputLength) {
    *outputLength = 0;
    if (Get() == nullptr) return false;
    vzOpenSslKeyContext key;
    if (!OpenTransformKey("DoApplyRsaDecrypt", "DoApplyRsaDecrypt", EVP_PKEY_RSA, provider, key))
        return false;
    const int size = EVP_PKEY_get_size(key.Get());
    // PKCS#1 v1.5 leaves at most the modulus size less 11 bytes of plaintext: a smaller
    // output is refused before anything is decrypted.
    const uint32_t most = size > 11 ? uint32_t(size - 11) : 0;
    if (outputSize < most) {
        vzCertPrint("DoApplyRsaDecrypt:  output buffer size must be at least %u bytes\n", most);
        *outputLength = most;
        return false;
    }
    dcfSecureByteArray plain;
    plain.SetSize(uint32_t(size));
    size_t n = plain.GetSize();
    const bool ok = PkeyOperation(key.Get(), [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
               EVP_PKEY_decrypt(ctx, plain.GetData(), &n, input, inputLength) == 1;
    });
    if (!ok || n == 0 || n > outputSize) {
        vzCertPrint("DoApplyRsaDecrypt:  RSA_private_decrypt failed\n");
        return false;
    }
    std::memcpy(output, plain.GetData(), n);
    *outputLength = uint32_t(n);
    return true;
}

HRESULT vzCertImpl::DoApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                     uint32_t outputSize, IVzCertSecurityProvider* provider,
                                     uint32_t* outputLength, int16_t* done) {
    using Transform =
        bool (*)(vzCertImpl&, const byte*, uint32_t, byte*, uint32_t, IVzCertSecurityProvider*, uint32_t*);
    static constexpr Transform kTransforms[] = {
        [](vzCertImpl& c, const byte* i, uint32_t n, byte* o, uint32_t m, IVzCertSecurityProvider* p,
           uint32_t* l) { return c.SignRsa(i, n, o, m, p, l); },
        [](vzCertImpl& c, const byte* i, uint32_t n, byte* o, uint32_t m, IVzCertSecurityProvider* p,
           uint32_t* l) { return c.SignDsa(i, n, o, m, p, l); },
        [](vzCertImpl& c, const byte* i, uint32_t n, byte* o, uint32_t m, IVzCertSecurityProvider* p,
           uint32_t* l) { return c.DecryptRsa(i, n, o, m, p, l); },
    };
    if (transform < 0 || transform >= int32_t(std::size(kTransforms))) {
        dcfUnsupportedPlatformException e(
            "Error: Only VZ_CERT_TRANSFORM_RSA_SIGN and VZ_CERT_TRANSFORM_SIGN_DSA are supported\n");
        DCF_THROW(e);
    }
    dcfComPtr<IVzCertSecurityProvider> held(provider);
    if (kTransforms[transform](*this, input, inputLength, output, outputSize, provider, outputLength)) {
        *done = VZ_CERT_TRUE;
        return VZ_CERT_S_OK;
    }
    std::memset(output, 0, outputSize);
    *done = VZ_CERT_FALSE;
    return VZ_CERT_S_FALSE;
}

bool vzCertImpl::ExportPkcs12(const char* password, uint32_t passwordLength, dcfPrimitiveArray<byte>& out,
                              bool withChain) {
    X509* x = Get();
    if (x == nullptr) return false;
    vzCertStartProviders();
    vzOpenSslKeyContext key;
    if (password != nullptr) {
        if (!HasKeyContainer()) {
            vzCertPrint("certificate does not contain private key... aborting export\n");
            return false;
        }
        SecretBstr keyPassword;
        if (!GetKeyPassword(m_pProvider, &keyPassword.s)) {
            vzCertPrint("DoExportCertToPkcs12:  failed to get private key password\n");
            return false;
        }
        dcfSecureByteArray narrow;
        Narrow(keyPassword.s, narrow);
        EVP_PKEY* pkey = nullptr;
        const int ok = PKCS12_parse(m_KeyContainer.Get(), reinterpret_cast<const char*>(narrow.GetData()),
                                    &pkey, nullptr, nullptr);
        key.Attach(pkey);
        if (ok != 1 || pkey == nullptr) {
            vzCertPrint("DoExportCertToPkcs12: failed to parse PKCS12 blob... bad password?\n");
            return false;
        }
    }
    dcfPrimitiveArray<byte> thumbprint;
    GetThumbprint(thumbprint);
    if (thumbprint.GetSize() == 0) {
        vzCertPrint("error retrieving cert hash\n");
        return false;
    }
    const int passLength = password != nullptr ? int(passwordLength) : 0;
    vzCertSafeBags bags;
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(x);
    if (bag == nullptr || !bags.Push(bag)) return false;
    PKCS12_add_friendlyname_asc(bag, "certFriendlyNameXXX", -1);
    PKCS12_add_localkeyid(bag, thumbprint.GetData(), int(thumbprint.GetSize()));
    if (withChain) {
        STACK_OF(X509)* cas = m_CaCerts.Get();
        for (int i = 0; cas != nullptr && i < sk_X509_num(cas); ++i) {
            X509* ca = sk_X509_value(cas, i);
            if (ca == nullptr) {
                vzCertPrint("error duplicating certificate\n");
                return false;
            }
            PKCS12_SAFEBAG* caBag = PKCS12_SAFEBAG_create_cert(ca);
            if (caBag == nullptr || !bags.Push(caBag)) {
                vzCertPrint("PKCS12_x5092certbag failed\n");
                return false;
            }
            PKCS12_add_friendlyname_asc(caBag, "CAFriendlyNameXXX", -1);
        }
    }
    vzCertSafes safes;
    PKCS7* certSafe = PKCS12_pack_p7encdata(NID_pbe_WithSHA1And40BitRC2_CBC, password, passLength, nullptr, 0,
                                            kIterations, bags.Get());
    if (certSafe == nullptr || !safes.Push(certSafe)) {
        vzCertPrint("PKCS12_pack_p7encdata failed\n");
        return false;
    }
    if (key.Get() != nullptr) {
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.Get());
        if (p8 == nullptr) return false;
        PKCS8_add_keyusage(p8, KEY_EX);
        PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create_pkcs8_encrypt(
            NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password, passLength, nullptr, 0, kIterations, p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        vzCertSafeBags keyBags;
        if (keyBag == nullptr || !keyBags.Push(keyBag)) return false;
        PKCS12_add_friendlyname_asc(keyBag, "privateKeyFriendlyNameXXX", -1);
        PKCS12_add_CSPName_asc(keyBag, "cspFriendlyNameXXX", -1);
        PKCS12_add_localkeyid(keyBag, thumbprint.GetData(), int(thumbprint.GetSize()));
        PKCS7* keySafe = PKCS12_pack_p7data(keyBags.Get());
        if (keySafe == nullptr || !safes.Push(keySafe)) return false;
    }
    vzOpenSslPrivateKeyContainerContext p12;
    p12.Attach(PKCS12_init(NID_pkcs7_data));
    if (p12.Get() == nullptr || PKCS12_pack_authsafes(p12.Get(), safes.Get()) != 1) return false;
    if (PKCS12_set_mac(p12.Get(), password, passLength, nullptr, 0, kIterations, nullptr) != 1) return false;
    return vzCertEncodePkcs12(p12.Get(), out);
}

HRESULT vzCertImpl::DoExportWithChain(int32_t format, const char* password, uint32_t passwordLength,
                                      byte* buffer, uint32_t size, uint32_t* needed) {
    if (format != VZ_CERT_EXPORT_FORMAT_PKCS12) {
        dcfRangeException e("only pkcs12 format is presently supported for cert chain export");
        DCF_THROW(e);
    }
    dcfPrimitiveArray<byte> encoding;
    if (!ExportPkcs12(password, passwordLength, encoding, true)) {
        std::memset(buffer, 0, size);
        return VZ_CERT_S_FALSE;
    }
    *needed = encoding.GetSize();
    if (size >= encoding.GetSize() && encoding.GetSize() != 0)
        std::memcpy(buffer, encoding.GetData(), encoding.GetSize());
    return VZ_CERT_S_OK;
}

bool CVzCert::CollectChain() {
    if (m_bChainCollected) return m_bChainCollectionResult;
    m_bChainCollected = true;
    m_bChainCollectionResult = false;
    dcfComClient<IVzCertStore> store(m_pFactory);
    dcfComClient<IVzCertChainEngine> engine;
    if (store.IsNull() || !vzCertUtility::CreateCertChainEngine(store, engine) || engine.IsNull()) {
        vzCertPrint("failed to create chain engine\n");
        return false;
    }
    dcfComClient<IVzCertChainValidation> validation;
    if (!vzCertUtility::CreateValidation(engine, validation) || validation.IsNull()) {
        vzCertPrint("failed to create chain validation\n");
        return false;
    }
    if (!vzCertUtility::SetEndCert(validation, dcfComClient<IVzCert>(Interface()))) {
        vzCertPrint("failed to set end cert\n");
        return false;
    }
    dcfComClient<IVzCertChain> chain;
    if (!vzCertUtility::CreateChain(validation, VZ_CERT_USAGE_ANY, chain) || chain.IsNull()) {
        vzCertPrint("failed to create chain\n");
        return false;
    }
    int32_t count = 0;
    VZ_CERT_TRUST trust = 0;
    vzCertUtility::get_NumCerts(chain, &count);
    vzCertUtility::get_Trust(chain, &trust);
    vzCertPrint("cert chain with trust '0x%02x' is '%i' certs long including end cert\n", trust, count);
    for (int32_t i = 1; i < count; ++i) {
        dcfComClient<IVzCert> member;
        dcfPrimitiveArray<byte> der;
        vzOpenSslCertContext decoded;
        STACK_OF(X509)* cas = m_CaCerts.Get();
        const int before = cas != nullptr ? sk_X509_num(cas) : 0;
        bool pushed = false;
        if (vzCertUtility::get_Cert(chain, i, member) &&
            vzCertUtility::ExportCert(member, nullptr, 0, der, VZ_CERT_EXPORT_FORMAT_DER) &&
            decoded.LoadDer(der) && cas != nullptr && sk_X509_push(cas, decoded.Get()) == before + 1) {
            decoded.Detach();
            pushed = true;
        }
        if (!pushed) {
            vzCertPrint("failed to push cert onto stack\n");
            vzCertPrint("failed to save chain\n");
            return false;
        }
    }
    m_bChainCollectionResult = true;
    return true;
}

HRESULT CVzCert::ExportCertChain(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                                 uint32_t size, uint32_t* needed) {
    if (needed == nullptr || buffer == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    return vzCertBoundary(kFile, kExportCertChain, [&]() -> HRESULT {
        if (!CollectChain()) return VZ_CERT_S_FALSE;
        return DoExportWithChain(format, password, passwordLength, buffer, size, needed);
    });
}

HRESULT CVzCert::ApplyTransform(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                uint32_t outputSize, uint32_t* outputLength, int16_t* done) {
    if (outputLength == nullptr) return VZ_CERT_E_POINTER;
    *outputLength = 0;
    if (done == nullptr) return VZ_CERT_E_POINTER;
    *done = VZ_CERT_FALSE;
    if (output == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kApplyTransform, [&] {
        return DoApplyTransform(transform, input, inputLength, output, outputSize, m_pProvider, outputLength,
                                done);
    });
}

HRESULT CVzCert::ApplyTransformEx(int32_t transform, const byte* input, uint32_t inputLength, byte* output,
                                  uint32_t outputSize, IVzCertSecurityProvider* provider,
                                  uint32_t* outputLength, int16_t* done) {
    if (outputLength == nullptr) return VZ_CERT_E_POINTER;
    *outputLength = 0;
    if (done == nullptr) return VZ_CERT_E_POINTER;
    *done = VZ_CERT_FALSE;
    if (output == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kApplyTransformEx, [&] {
        return DoApplyTransform(
            transform, input, inputLength, output, outputSize,
            provider != nullptr ? provider : static_cast<IVzCertSecurityProvider*>(m_pProvider), outputLength,
            done);
    });
}
