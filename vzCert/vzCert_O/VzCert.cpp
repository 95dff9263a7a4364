#include "VzCert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "strings/dcfStringTokenizer.h"
#include "strings/dcfStringUtilityImplementation.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/VzCert";
enum Line {
    kGetHash = 60,
    kCheckUsage = 85,
    kExportCert = 112,
    kHasPrivateKey = 301,
    kGetPropertyString = 318,
    kGetPropertyLong = 341,
    kGetPropertyBytes = 372,
    kGetFactory = 398
};

constexpr size_t kPrinterBuffer = 4096;
constexpr size_t kIssuerBuffer = 256;

// A narrow text into a caller's new BSTR, each byte widened.
HRESULT Widen(const dcfPrimitiveArray<char>& text, BSTR* out) {
    pincUnicodeString s;
    s.SetLength(text.GetSize());
    for (uint32_t i = 0; i < text.GetSize(); ++i)
        s.m_str[i] = OLECHAR(static_cast<unsigned char>(text.GetData()[i]));
    s.m_str[text.GetSize()] = 0;
    *out = s.Detach();
    return VZ_CERT_S_OK;
}

void Set(dcfPrimitiveArray<char>& out, const char* text) { out.Assign(text, uint32_t(std::strlen(text))); }
void Add(dcfPrimitiveArray<char>& out, const char* text) { out.Append(text, uint32_t(std::strlen(text))); }

// What an OpenSSL printer writes into a memory BIO, at most 4095 characters.
template <class Printer>
bool Printed(dcfPrimitiveArray<char>& out, Printer print) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        vzCertPrint("out of memory.  unable to allocate BIO memory buffer.\n");
        return false;
    }
    print(bio);
    char buffer[kPrinterBuffer];
    const int n = BIO_read(bio, buffer, int(sizeof(buffer) - 1));
    BIO_free(bio);
    out.Assign(buffer, n > 0 ? uint32_t(n) : 0);
    return true;
}

bool VersionText(X509* x, dcfPrimitiveArray<char>& out) {
    static constexpr const char* kDigits[] = {"1", "2", "3"};
    const long v = X509_get_version(x);
    Set(out, "Version ");
    Add(out, v >= 0 && v <= 2 ? kDigits[v] : "Unknown");
    return true;
}

bool SerialText(X509* x, dcfPrimitiveArray<char>& out) {
    return Printed(out, [x](BIO* b) { i2a_ASN1_INTEGER(b, X509_get0_serialNumber(x)); });
}

bool SignatureAlgorithmText(X509* x, dcfPrimitiveArray<char>& out) {
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(nullptr, &alg, x);
    const ASN1_OBJECT* obj = nullptr;
    if (alg != nullptr) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    if (obj == nullptr) {
        vzCertPrint("certificate algorithm is unavailable\n");
        return false;
    }
    if (!Printed(out, [obj](BIO* b) { i2a_ASN1_OBJECT(b, obj); })) return false;
    if (out.GetSize() == 0) {
        vzCertPrint("failed to convert certificate algorithm to OID\n");
        return false;
    }
    return true;
}

bool IssuerText(X509* x, dcfPrimitiveArray<char>& out) {
    char buffer[kIssuerBuffer];
    if (X509_NAME_oneline(X509_get_issuer_name(x), buffer, sizeof(buffer)) == nullptr) return false;
    Set(out, buffer);
    return true;
}

bool NotBeforeText(X509* x, dcfPrimitiveArray<char>& out) {
    return Printed(out, [x](BIO* b) { ASN1_TIME_print(b, X509_get0_notBefore(x)); });
}

bool NotAfterText(X509* x, dcfPrimitiveArray<char>& out) {
    return Printed(out, [x](BIO* b) { ASN1_TIME_print(b, X509_get0_notAfter(x)); });
}

// The subject's one-line form with the "\x00" of two-byte strings removed and every "/"
// made a ";".
bool SubjectText(X509* x, dcfPrimitiveArray<char>& out) {
    char* line = X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0);
    if (line == nullptr) return false;
    out.SetSize(0);
    for (const char* p = line; *p != '\0';) {
        if (std::strncmp(p, "\\x00", 4) == 0) {
            p += 4;
            continue;
        }
        out.Add(*p == '/' ? ';' : *p);
        ++p;
    }
    OPENSSL_free(line);
    return true;
}

bool PublicKeyText(X509* x, dcfPrimitiveArray<char>& out) {
    EVP_PKEY* key = X509_get_pubkey(x);
    if (key == nullptr) {
        vzCertPrint("unable to retrieve public key from certificate\n");
        return false;
    }
    bool have = true;
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA) {
        char text[64];
        std::snprintf(text, sizeof(text),
                      "RSA (%d bit), XXX(more info to be added): ", EVP_PKEY_get_bits(key));
        Set(out, text);
    } else if (type == EVP_PKEY_DSA) {
        Set(out, "DSA Public Key XXX(more info to be added)");
    } else {
        have = false;
    }
    EVP_PKEY_free(key);
    return have;
}

// The first otherName of the subjectAltName that is a user principal name with a UTF8String
// value, its bytes as they stand.
bool UpnText(X509* x, dcfPrimitiveArray<char>& out) {
    const int at = X509_get_ext_by_NID(x, NID_subject_alt_name, -1);
    if (at < 0) return false;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(x, at));
    const unsigned char* p = ASN1_STRING_get0_data(value);
    GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, ASN1_STRING_length(value));
    if (names == nullptr) return false;
    unsigned char upn[32];
    const int upnLength = a2d_ASN1_OBJECT(upn, sizeof(upn), "1.3.6.1.4.1.311.20.2.3", -1);
    bool found = false;
    for (int i = 0; !found && upnLength > 0 && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type != GEN_OTHERNAME) continue;
        const OTHERNAME* other = g->d.otherName;
        const ASN1_OBJECT* type = other->type_id;
        if (OBJ_length(type) != size_t(upnLength) || std::memcmp(OBJ_get0_data(type), upn, upnLength) != 0)
            continue;
        if (other->value == nullptr || other->value->type != V_ASN1_UTF8STRING) continue;
        const ASN1_STRING* s = other->value->value.utf8string;
        out.Assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), uint32_t(ASN1_STRING_length(s)));
        found = true;
    }
    GENERAL_NAMES_free(names);
    return found;
}

bool ExtendedKeyUsageText(X509* x, dcfPrimitiveArray<char>& out) {
    if ((X509_get_extension_flags(x) & EXFLAG_XKUSAGE) == 0) {
        Set(out, "TESSARY_EKU_USAGE_ALL");
        return true;
    }
    const uint32_t xku = X509_get_extended_key_usage(x);
    out.SetSize(0);
    if (xku & XKU_SSL_SERVER) Add(out, "1.3.6.1.5.5.7.3.1");
    if (xku & XKU_SSL_CLIENT) Add(out, "1.3.6.1.5.5.7.3.2");
    if (xku & XKU_CODE_SIGN) Add(out, "1.3.6.1.5.5.7.3.3");
    return true;
}

struct PropertyText {
    int32_t id;
    bool (*make)(X509*, dcfPrimitiveArray<char>&);
};
constexpr PropertyText kPropertyTexts[] = {
    {VZ_CERT_PROP_VERSION, VersionText},
    {VZ_CERT_PROP_SERIAL_NUMBER, SerialText},
    {VZ_CERT_PROP_SIGNATURE_ALGORITHM, SignatureAlgorithmText},
    {VZ_CERT_PROP_ISSUER, IssuerText},
    {VZ_CERT_PROP_NOT_BEFORE, NotBeforeText},
    {VZ_CERT_PROP_NOT_AFTER, NotAfterText},
    {VZ_CERT_PROP_SUBJECT_NAME, SubjectText},
    {VZ_CERT_PROP_SUBJECT_PUBLIC_KEY_INFO, PublicKeyText},
    {VZ_CERT_PROP_SUBJECT_ALT_NAME, UpnText},
    {VZ_CERT_PROP_COMMON_NAME, nullptr},
    {VZ_CERT_PROP_EXTENDED_KEY_USAGE, ExtendedKeyUsageText},
    {VZ_CERT_PROP_SUBJECT_NAME_SIMPLE, nullptr},
};

}  // namespace

// Quotes stay in the name; nothing is trimmed.
bool vzCertCommonName(const char* text, uint32_t n, uint32_t* start, uint32_t* length) {
    int state = 0;
    bool dquote = false, squote = false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (dquote || squote) {
            if (c == '"') dquote = !dquote;
            if (c == '\'') squote = !squote;
            continue;
        }
        switch (c) {
            case '"':
                dquote = true;
                break;
            case '\'':
                squote = true;
                break;
            case 'C':
                if (state != 0) break;
                if (i + 2 < n && text[i + 1] == 'N' && text[i + 2] == '=') {
                    state = 3;
                    i += 2;
                    value = i + 1;
                } else {
                    state = 1;
                }
                break;
            case '=':
                if (state == 1) state = 2;
                break;
            case ';':
                if (state == 2) state = 0;
                if (state == 3) {
                    *start = value;
                    *length = i - value;
                    return i > value;
                }
                break;
            default:
                if (state == 0) state = 1;
        }
    }
    if (state != 3) return false;
    *start = value;
    *length = n - value;
    return n > value;
}

vzCertImpl::vzCertImpl() { m_CaCerts.CreateEmpty(); }

// Members go in reverse order: friendly name, CA stack, container, provider, owner, and
// the certificate last (the holder base).
vzCertImpl::~vzCertImpl() = default;

bool vzCertImpl::DeriveFriendlyName() {
    X509* x = Get();
    if (x == nullptr) return false;
    X509_NAME* subject = X509_get_subject_name(x);
    if (subject == nullptr) {
        vzCertPrint("no cert info was generated for cert context\n");
        return false;
    }
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (at < 0) return false;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    pincUnicodeString name;
    const int n = ASN1_STRING_length(value);
    name.SetLength(uint32_t(n));
    for (int i = 0; i < n; ++i) name.m_str[i] = OLECHAR(ASN1_STRING_get0_data(value)[i]);
    name.m_str[n] = 0;
    m_FriendlyName = name;
    return true;
}

HRESULT vzCertImpl::DoGetHash(byte* buffer, uint32_t size, uint32_t* length) {
    *length = 0;
    if (Get() == nullptr || size < 20) {
        std::memset(buffer, 0, size);
        return VZ_CERT_S_FALSE;
    }
    dcfPrimitiveArray<byte> hash;
    GetThumbprint(hash);
    if (hash.GetSize() != 20) {
        std::memset(buffer, 0, size);
        return VZ_CERT_S_FALSE;
    }
    std::memcpy(buffer, hash.GetData(), 20);
    *length = 20;
    return VZ_CERT_S_OK;
}

HRESULT vzCertImpl::DoCheckUsage(int32_t usage, int16_t* valid) {
    *valid = VZ_CERT_FALSE;
    X509* x = Get();
    if (x == nullptr) return VZ_CERT_S_OK;
    X509_check_purpose(x, -1, 0);
    // Both answer every bit when the certificate lacks the extension.
    const uint32_t ku = X509_get_key_usage(x);
    const uint32_t xku = X509_get_extended_key_usage(x);
    bool ok = false;
    if (usage == VZ_CERT_USAGE_SERVER)
        ok = (ku & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT)) != 0 &&
             (xku & (XKU_SSL_SERVER | XKU_SGC)) != 0;
    else if (usage == VZ_CERT_USAGE_CLIENT)
        ok = (ku & KU_DIGITAL_SIGNATURE) != 0 && (xku & XKU_SSL_CLIENT) != 0;
    else if (usage == VZ_CERT_USAGE_ANY)
        ok = true;
    *valid = ok ? VZ_CERT_TRUE : VZ_CERT_FALSE;
    return VZ_CERT_S_OK;
}

HRESULT vzCertImpl::DoExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                                 uint32_t size, uint32_t* needed) {
    *needed = 0;
    dcfPrimitiveArray<byte> encoding;
    bool ok = false;
    X509* x = Get();
    if (x != nullptr) {
        if (format == VZ_CERT_EXPORT_FORMAT_DER) {
            const int n = i2d_X509(x, nullptr);
            if (n > 0) {
                encoding.SetSize(uint32_t(n));
                unsigned char* p = encoding.GetData();
                ok = i2d_X509(x, &p) == n;
            }
        } else if (format == VZ_CERT_EXPORT_FORMAT_PKCS12) {
            ok = ExportPkcs12(password, passwordLength, encoding, false);
        } else {
            vzCertPrint("only PKCS12 and DER formats are presently supported for cert export\n");
        }
    }
    if (!ok) {
        std::memset(buffer, 0, size);
        return VZ_CERT_S_FALSE;
    }
    *needed = encoding.GetSize();
    if (size >= encoding.GetSize() && encoding.GetSize() != 0)
        std::memcpy(buffer, encoding.GetData(), encoding.GetSize());
    return VZ_CERT_S_OK;
}

bool vzCertImpl::PropertyText(int32_t id, dcfPrimitiveArray<char>& text) {
    X509* x = Get();
    if (x == nullptr) return false;
    X509_check_purpose(x, -1, 0);
    for (const auto& p : kPropertyTexts) {
        if (p.id != id) continue;
        if (p.make != nullptr) return p.make(x, text) && text.GetSize() != 0;
        // The common name comes from the subject name text.
        dcfPrimitiveArray<char> subject;
        uint32_t start = 0, length = 0;
        if (!SubjectText(x, subject) ||
            !vzCertCommonName(subject.GetData(), subject.GetSize(), &start, &length))
            return false;
        text.Assign(subject.GetData() + start, length);
        return true;
    }
    return false;
}

HRESULT vzCertImpl::DoGetPropertyString(int32_t id, BSTR* text) {
    *text = nullptr;
    dcfPrimitiveArray<char> narrow;
    if (!PropertyText(id, narrow)) return VZ_CERT_S_FALSE;
    return Widen(narrow, text);
}

HRESULT vzCertImpl::DoGetPropertyLong(int32_t id, int32_t* value) {
    *value = 0;
    pincUnicodeString text;
    if (DoGetPropertyString(id, &text) != VZ_CERT_S_OK) return VZ_CERT_S_FALSE;
    dcfStringTokenizer tokens(text);
    if (tokens.HasMoreTokens() == 0) return VZ_CERT_S_FALSE;
    const OLECHAR* end = text.m_str;
    int32_t n = 0;
    try {
        n = dcfStrToLong(text.m_str, &end, 10);
    } catch (dcfRangeException&) {
        // A number beyond 32 signed bits is no number.
        return VZ_CERT_S_FALSE;
    }
    if (end == text.m_str) return VZ_CERT_S_FALSE;
    *value = n;
    return VZ_CERT_S_OK;
}

HRESULT vzCertImpl::DoGetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length) {
    *length = 0;
    X509* x = Get();
    if (id != VZ_CERT_PROP_SUBJECT_NAME || x == nullptr) return VZ_CERT_S_FALSE;
    X509_NAME* subject = X509_get_subject_name(x);
    const int n = i2d_X509_NAME(subject, nullptr);
    if (n <= 0) return VZ_CERT_S_FALSE;
    *length = uint32_t(n);
    if (buffer == nullptr || size < uint32_t(n)) return VZ_CERT_S_FALSE;
    unsigned char* p = buffer;
    i2d_X509_NAME(subject, &p);
    return VZ_CERT_S_OK;
}

HRESULT vzCertImpl::DoGetFactory(IVzCertStore** store) {
    *store = m_pFactory;
    if (*store != nullptr) (*store)->AddRef();
    return VZ_CERT_S_OK;
}

HRESULT CVzCert::get_Hash(byte* buffer, uint32_t size, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetHash, [&] { return DoGetHash(buffer, size, length); });
}

HRESULT CVzCert::CheckUsage(int32_t usage, int16_t* valid) {
    if (valid == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kCheckUsage, [&] { return DoCheckUsage(usage, valid); });
}

HRESULT CVzCert::ExportCert(int32_t format, const char* password, uint32_t passwordLength, byte* buffer,
                            uint32_t size, uint32_t* needed) {
    if (buffer == nullptr || needed == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    return vzCertBoundary(kFile, kExportCert, [&] {
        return DoExportCert(format, password, passwordLength, buffer, size, needed);
    });
}

HRESULT CVzCert::get_HasPrivateKey(int16_t* has) {
    if (has == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kHasPrivateKey, [&] {
        *has = Get() != nullptr && HasKeyContainer() ? VZ_CERT_TRUE : VZ_CERT_FALSE;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCert::GetPropertyString(int32_t id, BSTR* text) {
    if (text == nullptr) return VZ_CERT_E_POINTER;
    *text = nullptr;
    return vzCertBoundary(kFile, kGetPropertyString, [&] { return DoGetPropertyString(id, text); });
}

HRESULT CVzCert::GetPropertyLong(int32_t id, int32_t* value) {
    if (value == nullptr) return VZ_CERT_E_POINTER;
    *value = 0;
    return vzCertBoundary(kFile, kGetPropertyLong, [&] { return DoGetPropertyLong(id, value); });
}

HRESULT CVzCert::GetPropertyDate(int32_t, void*) { return VZ_CERT_E_NOTIMPL; }

HRESULT CVzCert::GetPropertyBytes(int32_t id, byte* buffer, uint32_t size, uint32_t* length) {
    if (length == nullptr) return VZ_CERT_E_POINTER;
    *length = 0;
    return vzCertBoundary(kFile, kGetPropertyBytes,
                          [&] { return DoGetPropertyBytes(id, buffer, size, length); });
}

HRESULT CVzCert::get_Factory(IVzCertStore** store) {
    if (store == nullptr) return VZ_CERT_E_POINTER;
    *store = nullptr;
    return vzCertBoundary(kFile, kGetFactory, [&] { return DoGetFactory(store); });
}
