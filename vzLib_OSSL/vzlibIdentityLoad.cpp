// What an identity loads: its own certificate and chain, its private key (PEM, DER,
// encrypted PKCS#8) and PKCS#12 files; and the trusted certificates of a store. Every
// parse gives its own code; passwords are wiped once the parse is over.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "dcf/dcfPrimitiveTypes.h"
#include "vzlib.h"
#include "vzlibErrors.h"
#include "vzlibIdentity.h"
#include "vzlibLoad.h"
#include "wlan_platform.h"

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A memory BIO holding bytes: 2 when it cannot be made, 1 when the write fails.
int BytesBio(const uint8_t* bytes, uint32_t length, BioPtr& out) {
    out.reset(BIO_new(BIO_s_mem()));
    if (!out) return vzlibErrNoMemory;
    if (length != 0 && BIO_write(out.get(), bytes, int(length)) != int(length)) return vzlibErrBioWrite;
    return vzlibOk;
}

// A file opened without waiting on it: a path that is no regular file (a FIFO, a device) is
// refused like one that cannot be opened.
int FileBio(const char* path, BioPtr& out) {
    FILE* f = path != nullptr ? wlan_fopen_regular(path) : nullptr;
    out.reset(f != nullptr ? BIO_new_fp(f, BIO_CLOSE) : nullptr);
    if (f != nullptr && !out) std::fclose(f);
    return out ? vzlibOk : vzlibErrFile;
}

// One certificate in format 1 (PEM, 6) or 2 (DER, 7); 4 for another format.
int ReadCert(BIO* bio, int format, X509Ptr& out) {
    if (format == vzlibFormatPem) {
        out.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
        return out ? vzlibOk : vzlibErrPemCert;
    }
    if (format == vzlibFormatDer) {
        out.reset(d2i_X509_bio(bio, nullptr));
        return out ? vzlibOk : vzlibErrDerCert;
    }
    return vzlibErrFormat;
}

bool IsBadPassword(unsigned long e) {
    const int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
    return (lib == ERR_LIB_PEM && (reason == PEM_R_BAD_PASSWORD_READ || reason == PEM_R_BAD_DECRYPT)) ||
           (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
           (lib == ERR_LIB_PROV && reason == EVP_R_BAD_DECRYPT);
}

// True when any queued error says the password was wrong.
bool QueueSaysBadPassword() {
    for (const vzlibQueuedError& e : vzlibPeekErrorQueue())
        if (IsBadPassword(e.code)) return true;
    return false;
}

// The password as OpenSSL takes it: length -1 is the text's length.
int PasswordLength(const char* password, int length) {
    if (password == nullptr) return 0;
    return length < 0 ? int(std::strlen(password)) : length;
}

// Key and certificate must match; checked before the key is used, since OpenSSL 3 refuses
// a mismatched key outright and the caller must learn that it did not match.
int UseKey(SSL_CTX* ctx, EVP_PKEY* key) {
    X509* own = SSL_CTX_get0_certificate(ctx);
    if (own != nullptr && X509_check_private_key(own, key) != 1) return vzlibErrKeyMismatch;
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1) return vzlibErrUseKey;
    if (SSL_CTX_check_private_key(ctx) != 1) return vzlibErrKeyMismatch;
    return vzlibOk;
}

int UseCert(vzlibIdentity* identity, BIO* bio, int format) {
    X509Ptr x;
    if (const int rc = ReadCert(bio, format, x); rc != vzlibOk) return rc;
    return SSL_CTX_use_certificate(identity->m_context.m_pCtx, x.get()) == 1 ? vzlibOk : vzlibErrUseCert;
}

int AddChainCert(vzlibIdentity* identity, BIO* bio, int format) {
    X509Ptr x;
    if (const int rc = ReadCert(bio, format, x); rc != vzlibOk) return rc;
    if (SSL_CTX_add_extra_chain_cert(identity->m_context.m_pCtx, x.get()) != 1) return vzlibErrChainCert;
    x.release();  // the context owns it now
    return vzlibOk;
}

int UseChain(vzlibIdentity* identity, BIO* bio) {
    SSL_CTX* ctx = identity->m_context.m_pCtx;
    X509Ptr first(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (!first) return vzlibErrPemCert;
    if (SSL_CTX_use_certificate(ctx, first.get()) != 1) return vzlibErrUseCert;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add_extra_chain_cert(ctx, x) != 1) {
            X509_free(x);
            return vzlibErrChainCert;
        }
    }
    // The read that found no further certificate is the normal end.
    ERR_clear_error();
    return vzlibOk;
}

// The code of a failed certificate-chain file, from the first queued error.
int ChainFileFailure() {
    const unsigned long first = ERR_peek_error();
    const int reason = ERR_GET_REASON(first);
    if (ERR_SYSTEM_ERROR(first) || reason == ERR_R_SYS_LIB) return vzlibErrFile;
    if (reason == ERR_R_BUF_LIB || reason == ERR_R_MALLOC_FAILURE) return vzlibErrNoMemory;
    if (reason == ERR_R_PEM_LIB) return QueueSaysBadPassword() ? vzlibErrPassword : vzlibErrPemCert;
    if (reason == ERR_R_PASSED_NULL_PARAMETER) return vzlibErrUseCert;
    return vzlibErrPemCert;
}

// A PEM chain read as the library's chain-file loader reads one (auxiliary trust data on the
// first certificate, which becomes the context's own; the others replace its chain), from a
// stream the caller opened.
bool UseChainFile(SSL_CTX* ctx, BIO* bio) {
    pem_password_cb* callback = SSL_CTX_get_default_passwd_cb(ctx);
    void* user = SSL_CTX_get_default_passwd_cb_userdata(ctx);
    X509Ptr first(PEM_read_bio_X509_AUX(bio, nullptr, callback, user));
    if (!first) {
        ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
        return false;
    }
    if (SSL_CTX_use_certificate(ctx, first.get()) != 1 || ERR_peek_error() != 0) return false;
    if (SSL_CTX_clear_chain_certs(ctx) != 1) return false;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, callback, user)) {
        if (SSL_CTX_add0_chain_cert(ctx, x) != 1) {
            X509_free(x);
            return false;
        }
    }
    // The read that found no further certificate is the normal end.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return false;
    ERR_clear_error();
    return true;
}

int LoadKey(vzlibIdentity* identity, int flags, BIO* bio, const char* password, int password_length) {
    vzlibTlsContext& c = identity->m_context;
    const int plen = PasswordLength(password, password_length);
    PkeyPtr key;
    if (flags & vzlibKeyPkcs8) {
        X509_SIG* p8 = nullptr;
        int parse_error;
        if (flags & vzlibKeyPem) {
            p8 = PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr);
            parse_error = vzlibErrPemPkcs8;
        } else if (flags & vzlibKeyDer) {
            p8 = d2i_PKCS8_bio(bio, nullptr);
            parse_error = vzlibErrDerPkcs8;
        } else {
            return vzlibErrFormat;
        }
        if (p8 == nullptr) return parse_error;
        PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(p8, password, plen);
        X509_SIG_free(p8);
        if (info == nullptr) return vzlibErrPassword;
        key.reset(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
        if (!key) return vzlibErrPkcs8Convert;
    } else {
        c.m_password.Assign(reinterpret_cast<const byte*>(password), uint32_t(plen));
        if (flags & vzlibKeyPem) {
            ERR_clear_error();
            key.reset(PEM_read_bio_PrivateKey(bio, nullptr, vzlibPasswordCallback, &c));
            if (!key) {
                c.m_password.Clear();
                return QueueSaysBadPassword() ? vzlibErrPassword : vzlibErrPemKey;
            }
        } else if (flags & vzlibKeyDer) {
            key.reset(d2i_PrivateKey_bio(bio, nullptr));
            if (!key) {
                c.m_password.Clear();
                return vzlibErrDerKey;
            }
        } else {
            c.m_password.Clear();
            return vzlibErrFormat;
        }
        c.m_password.Clear();
    }
    return UseKey(c.m_pCtx, key.get());
}

// ---- PKCS#12 ----

bool IsSelfSigned(X509* x) {
    if (X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) != 0) return false;
    EVP_PKEY* pub = X509_get0_pubkey(x);
    ERR_set_mark();
    const bool ok = pub != nullptr && X509_verify(x, pub) == 1;
    ERR_pop_to_mark();
    return ok;
}

bool IsCa(X509* x) {
    X509_check_purpose(x, -1, 0);
    return (X509_get_extension_flags(x) & EXFLAG_CA) != 0;
}

struct Pkcs12Contents {
    PkeyPtr key;
    X509Ptr end;
};

// Takes what one bag holds: the first key, CA certificates into the chain, the last other
// certificate as the end certificate. 15 when the chain refuses a CA certificate.
int TakeBag(SSL_CTX* ctx, const PKCS12_SAFEBAG* bag, const char* pass, int plen, Pkcs12Contents& out) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (!out.key) {
                if (const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag))
                    out.key.reset(EVP_PKCS82PKEY(info));
            }
            return vzlibOk;
        case NID_pkcs8ShroudedKeyBag:
            if (!out.key) {
                if (PKCS8_PRIV_KEY_INFO* info = PKCS12_decrypt_skey(bag, pass, plen)) {
                    out.key.reset(EVP_PKCS82PKEY(info));
                    PKCS8_PRIV_KEY_INFO_free(info);
                }
            }
            return vzlibOk;
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return vzlibOk;
            X509Ptr x(PKCS12_SAFEBAG_get1_cert(bag));
            if (!x || IsSelfSigned(x.get())) return vzlibOk;
            if (IsCa(x.get())) {
                if (SSL_CTX_add_extra_chain_cert(ctx, x.get()) != 1) return vzlibErrChainCert;
                x.release();
                return vzlibOk;
            }
            out.end = std::move(x);
            return vzlibOk;
        }
        default:
            return vzlibOk;
    }
}

int LoadPkcs12(vzlibIdentity* identity, BIO* bio, const char* password, int password_length) {
    SSL_CTX* ctx = identity->m_context.m_pCtx;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio, nullptr), &PKCS12_free);
    if (!p12) return vzlibErrPkcs12;
    int plen = PasswordLength(password, password_length);
    const char* pass = password;
    // An empty password may have been applied as no password at all.
    if (PKCS12_verify_mac(p12.get(), pass, plen) != 1) {
        if (plen != 0 || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) return vzlibErrPassword;
        pass = nullptr;
    }
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12.get());
    if (safes == nullptr) return vzlibErrPkcs12Unpack;
    Pkcs12Contents found;
    int rc = vzlibOk;
    for (int i = 0; rc == vzlibOk && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = OBJ_obj2nid(safe->type);  // PKCS7 is an open structure
        if (nid == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(safe);
        else if (nid == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(safe, pass, plen);
        if (bags == nullptr) continue;
        for (int b = 0; rc == vzlibOk && b < sk_PKCS12_SAFEBAG_num(bags); ++b)
            rc = TakeBag(ctx, sk_PKCS12_SAFEBAG_value(bags, b), pass, plen, found);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (rc != vzlibOk) return rc;
    if (!found.key || !found.end) return vzlibErrKeyMismatch;
    if (X509_check_private_key(found.end.get(), found.key.get()) != 1) return vzlibErrKeyMismatch;
    if (X509_cmp_current_time(X509_get0_notBefore(found.end.get())) > 0) return vzlibErrCertNotYetValid;
    if (X509_cmp_current_time(X509_get0_notAfter(found.end.get())) < 0) return vzlibErrCertExpired;
    if (SSL_CTX_use_certificate(ctx, found.end.get()) != 1) return vzlibErrUseCert;
    if (SSL_CTX_use_PrivateKey(ctx, found.key.get()) != 1) return vzlibErrUseKey;
    return vzlibOk;
}

int AddTrusted(X509_STORE* store, BIO* bio, int format) {
    X509Ptr x;
    if (const int rc = ReadCert(bio, format, x); rc != vzlibOk) return rc;
    return X509_STORE_add_cert(store, x.get()) == 1 ? vzlibOk : vzlibErrTrustStore;
}

}  // namespace

int vzlibAddTrustedFile(X509_STORE* store, int format, const char* path) {
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    return AddTrusted(store, bio.get(), format);
}

int vzlibAddTrustedBytes(X509_STORE* store, int format, const uint8_t* bytes, uint32_t length) {
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return AddTrusted(store, bio.get(), format);
}

// ---- flat entries ----

int vzlibIdentitySetCertificate(vzlibIdentity* identity, int format, const uint8_t* bytes, uint32_t length) {
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return UseCert(identity, bio.get(), format);
}

int vzlibIdentitySetCertificateFile(vzlibIdentity* identity, int format, const char* path) {
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    return UseCert(identity, bio.get(), format);
}

int vzlibIdentityAddChainCertificate(vzlibIdentity* identity, int format, const uint8_t* bytes,
                                     uint32_t length) {
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return AddChainCert(identity, bio.get(), format);
}

int vzlibIdentityAddChainCertificateFile(vzlibIdentity* identity, int format, const char* path) {
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    return AddChainCert(identity, bio.get(), format);
}

int vzlibIdentitySetCertificateChain(vzlibIdentity* identity, int format, const uint8_t* bytes,
                                     uint32_t length) {
    if (format != vzlibFormatPem) return vzlibErrFormat;
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return UseChain(identity, bio.get());
}

int vzlibIdentitySetCertificateChainFile(vzlibIdentity* identity, int format, const char* path) {
    if (format != vzlibFormatPem) return vzlibErrFormat;
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    ERR_clear_error();
    return UseChainFile(identity->m_context.m_pCtx, bio.get()) ? vzlibOk : ChainFileFailure();
}

int vzlibIdentitySetPrivateKey(vzlibIdentity* identity, int key_flags, const uint8_t* bytes, uint32_t length,
                               const char* password, int password_length) {
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return LoadKey(identity, key_flags, bio.get(), password, password_length);
}

int vzlibIdentitySetPrivateKeyFile(vzlibIdentity* identity, int key_flags, const char* path,
                                   const char* password, int password_length) {
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    return LoadKey(identity, key_flags, bio.get(), password, password_length);
}

int vzlibIdentitySetPkcs12(vzlibIdentity* identity, int format, const uint8_t* bytes, uint32_t length,
                           const char* password, int password_length) {
    if (format != vzlibFormatPkcs12) return vzlibErrFormat;
    BioPtr bio;
    if (const int rc = BytesBio(bytes, length, bio); rc != vzlibOk) return rc;
    return LoadPkcs12(identity, bio.get(), password, password_length);
}

int vzlibIdentitySetPkcs12File(vzlibIdentity* identity, int format, const char* path, const char* password,
                               int password_length) {
    if (format != vzlibFormatPkcs12) return vzlibErrFormat;
    BioPtr bio;
    if (const int rc = FileBio(path, bio); rc != vzlibOk) return rc;
    return LoadPkcs12(identity, bio.get(), password, password_length);
}
