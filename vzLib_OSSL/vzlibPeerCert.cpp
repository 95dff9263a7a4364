// Queries on the peer certificate of a finished handshake.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vzlibImp.h"

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The peer certificate: -1 before the data phase, 22 when the peer sent none.
int Peer(vzlibSession* session, X509Ptr& out) {
    vzlibTlsConnection* c = session->m_connection.get();
    if (c == nullptr || c->m_nState != kConnData) return vzlibFailure;
    out.reset(SSL_get1_peer_certificate(c->m_pSsl));
    return out ? vzlibOk : vzlibErrNoPeerCert;
}

// A text with its terminating zero, counted in the length.
int PutText(const std::string& text, char* buffer, uint32_t capacity, uint32_t* out_length) {
    *out_length = text.empty() ? 0 : uint32_t(text.size() + 1);
    if (*out_length == 0) return vzlibOk;
    if (capacity < *out_length) return vzlibErrBufferTooSmall;
    std::memcpy(buffer, text.c_str(), *out_length);
    return vzlibOk;
}

// The one-line name without the escapes of zero bytes, '/' turned into ';'.
std::string CleanName(X509_NAME* name) {
    char* line = X509_NAME_oneline(name, nullptr, 0);
    std::string s = line ? line : "";
    OPENSSL_free(line);
    for (size_t at; (at = s.find("\\x00")) != std::string::npos;) s.erase(at, 4);
    for (char& ch : s)
        if (ch == '/') ch = ';';
    return s;
}

// The first subjectAltName entry that pick() takes.
template <class Pick>
std::string FromAltNames(X509* x, Pick pick) {
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    std::string out;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && out.empty(); ++i)
        out = pick(sk_GENERAL_NAME_value(names, i));
    GENERAL_NAMES_free(names);
    return out;
}

std::string AsnText(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       size_t(ASN1_STRING_length(s)));
}

std::string Upn(X509* x) {
    return FromAltNames(x, [](GENERAL_NAME* g) -> std::string {
        if (g->type != GEN_OTHERNAME) return {};
        char oid[64];
        OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
        const ASN1_TYPE* v = g->d.otherName->value;
        if (std::strcmp(oid, "1.3.6.1.4.1.311.20.2.3") != 0 || v == nullptr || v->type != V_ASN1_UTF8STRING)
            return {};
        return AsnText(v->value.utf8string);
    });
}

std::string DnsName(X509* x) {
    return FromAltNames(x, [](GENERAL_NAME* g) -> std::string {
        return g->type == GEN_DNS ? AsnText(g->d.dNSName) : std::string();
    });
}

// The certificate-template-name extension: a BMPString (tag 0x1E, one length byte) as
// 8-bit text.
std::string TemplateName(X509* x) {
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.311.20.2", 1);
    const int at = oid ? X509_get_ext_by_OBJ(x, oid, -1) : -1;
    ASN1_OBJECT_free(oid);
    if (at < 0) return {};
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(X509_get_ext(x, at));
    const uint8_t* p = ASN1_STRING_get0_data(v);
    const int n = ASN1_STRING_length(v);
    if (n < 2 || p[0] != 0x1E || p[1] > 0x7F || p[1] + 2 > n) return {};
    std::string out;
    for (int i = 0; i + 1 < p[1]; i += 2) out += char(p[2 + i + 1]);
    return out;
}

template <class Text>
int TextQuery(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length, Text text) {
    *out_length = 0;
    X509Ptr x;
    if (const int rc = Peer(session, x); rc != vzlibOk) return rc;
    return PutText(text(x.get()), buffer, capacity, out_length);
}

}  // namespace

int vzlibSessionGetPeerCertificate(vzlibSession* session, vzlibCert** out) {
    *out = nullptr;
    X509Ptr x;
    if (const int rc = Peer(session, x); rc != vzlibOk) return rc;
    unsigned char* der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    if (n <= 0) return vzlibErrNoMemory;
    *out = new (std::nothrow) vzlibCert(vzlibFormatDer, der, uint32_t(n));
    OPENSSL_free(der);
    return *out ? vzlibOk : vzlibErrNoMemory;
}

int vzlibSessionGetPeerSubject(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length) {
    return TextQuery(session, buffer, capacity, out_length,
                     [](X509* x) { return CleanName(X509_get_subject_name(x)); });
}

int vzlibSessionGetPeerIssuer(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length) {
    return TextQuery(session, buffer, capacity, out_length,
                     [](X509* x) { return CleanName(X509_get_issuer_name(x)); });
}

int vzlibSessionGetPeerUpn(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length) {
    return TextQuery(session, buffer, capacity, out_length, Upn);
}

int vzlibSessionGetPeerDnsName(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length) {
    return TextQuery(session, buffer, capacity, out_length, DnsName);
}

int vzlibSessionGetPeerCertTypeName(vzlibSession* session, char* buffer, uint32_t capacity,
                                    uint32_t* out_length) {
    return TextQuery(session, buffer, capacity, out_length, TemplateName);
}

int vzlibSessionGetPeerSerialNumber(vzlibSession* session, char* buffer, uint32_t capacity,
                                    uint32_t* out_length) {
    *out_length = 0;
    X509Ptr x;
    if (const int rc = Peer(session, x); rc != vzlibOk) return rc;
    BIO* b = BIO_new(BIO_s_mem());
    if (b == nullptr || i2a_ASN1_INTEGER(b, X509_get0_serialNumber(x.get())) <= 0) {
        BIO_free(b);
        return 44;
    }
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    const std::string text(p, size_t(n));
    BIO_free(b);
    return PutText(text, buffer, capacity, out_length);
}

int vzlibSessionGetPeerThumbprint(vzlibSession* session, int digest, uint8_t* buffer, uint32_t capacity,
                                  uint32_t* out_length) {
    *out_length = 0;
    X509Ptr x;
    if (const int rc = Peer(session, x); rc != vzlibOk) return rc;
    const EVP_MD* md = digest == NID_md5 ? EVP_md5() : digest == NID_sha1 ? EVP_sha1() : nullptr;
    if (md == nullptr) return vzlibErrDigest;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(x.get(), md, out, &n) != 1) return vzlibErrDigest;
    *out_length = n;
    if (capacity < n) return vzlibErrBufferTooSmall;
    std::memcpy(buffer, out, n);
    return vzlibOk;
}
