#include "unix/VzCertName.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>
#include <vector>

#include "pinc/pincUnicodeString.h"
#include "strings/dcfNarrowString.h"
#include "strings/dcfStringTokenizer.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"

namespace {

constexpr char kFile[] = "vzCert/vzCert_O/unix/VzCertName";
enum Line { kGetString = 33, kSetString = 47, kSetDER = 62, kGetDER = 92, kCompare = 126 };

constexpr OLECHAR kRdnSeparator[] = u";";
constexpr size_t kOneLineBuffer = 512;

// One parsed attribute: its object identifier and its value.
struct vzCertNamePart {
    int nid;
    std::string value;  // the low byte of every unit
};

// The short keys the text form spells differently from OpenSSL.
struct KeyAlias {
    const char* key;
    const char* name;
};
constexpr KeyAlias kKeyAliases[] = {{"E", "emailAddress"}, {"S", "ST"}};

bool ParseRdn(const pincUnicodeString& rdn, const dcfNarrowString& whole,
              std::vector<vzCertNamePart>& parts) {
    const uint32_t n = rdn.Length();
    uint32_t start = 0;
    while (start < n && rdn.m_str[start] == u' ') ++start;
    uint32_t eq = start;
    while (eq < n && rdn.m_str[eq] != u'=') ++eq;
    if (eq == n) {
        vzCertPrint("RDN contained no value after '='.  '%s' failed to parse.\n",
                    static_cast<const char*>(whole));
        return false;
    }
    pincUnicodeString key, value;
    key.SetLength(eq - start);
    std::memcpy(key.m_str, rdn.m_str + start, (eq - start) * sizeof(OLECHAR));
    key.m_str[eq - start] = 0;
    value.SetLength(n - eq - 1);
    std::memcpy(value.m_str, rdn.m_str + eq + 1, (n - eq - 1) * sizeof(OLECHAR));
    value.m_str[n - eq - 1] = 0;

    dcfNarrowString narrowKey;
    narrowKey = key.m_str;
    const char* keyText = narrowKey;
    for (const KeyAlias& a : kKeyAliases)
        if (std::strcmp(keyText, a.key) == 0) keyText = a.name;
    const int nid = OBJ_txt2nid(keyText);
    if (nid == NID_undef) {
        // The whole text fails rather than losing an attribute in silence.
        vzCertPrint("Subject Attribute %s has no known NID, skipped\n", keyText);
        return false;
    }
    std::string narrowValue;
    for (uint32_t i = 0; i < value.Length(); ++i) narrowValue += char(value.m_str[i] & 0xFF);
    parts.push_back({nid, std::move(narrowValue)});
    return true;
}

// White space of the PrintableString rule.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// PrintableString: no case, no leading or trailing white space, inner runs as one blank.
int ComparePrintable(const ASN1_STRING* a, const ASN1_STRING* b) {
    const unsigned char* p = ASN1_STRING_get0_data(a);
    const unsigned char* pe = p + ASN1_STRING_length(a);
    const unsigned char* q = ASN1_STRING_get0_data(b);
    const unsigned char* qe = q + ASN1_STRING_length(b);
    while (p < pe && IsSpace(*p)) ++p;
    while (q < qe && IsSpace(*q)) ++q;
    while (pe > p && IsSpace(pe[-1])) --pe;
    while (qe > q && IsSpace(qe[-1])) --qe;
    while (p < pe && q < qe) {
        if (IsSpace(*p) && IsSpace(*q)) {
            while (p < pe && IsSpace(*p)) ++p;
            while (q < qe && IsSpace(*q)) ++q;
            continue;
        }
        const int d = int(Lower(*p)) - int(Lower(*q));
        if (d != 0) return d;
        ++p;
        ++q;
    }
    return int(p < pe) - int(q < qe);
}

int CompareBytes(const ASN1_STRING* a, const ASN1_STRING* b, bool noCase) {
    const int n = ASN1_STRING_length(a);
    if (n != ASN1_STRING_length(b)) return n - ASN1_STRING_length(b);
    const unsigned char* p = ASN1_STRING_get0_data(a);
    const unsigned char* q = ASN1_STRING_get0_data(b);
    for (int i = 0; i < n; ++i) {
        const int d = noCase ? int(Lower(p[i])) - int(Lower(q[i])) : int(p[i]) - int(q[i]);
        if (d != 0) return d;
    }
    return 0;
}

// The T61 form of a BMP value against a T61 value.
int CompareBmpToT61(const ASN1_STRING* bmp, const ASN1_STRING* t61) {
    ASN1_STRING* converted = nullptr;
    if (ASN1_mbstring_copy(&converted, ASN1_STRING_get0_data(bmp), ASN1_STRING_length(bmp), MBSTRING_BMP,
                           B_ASN1_T61STRING) < 0 ||
        converted == nullptr) {
        vzCertPrint("error converting BMP to T61\n");
        return 1;
    }
    const int d = CompareBytes(converted, t61, false);
    ASN1_STRING_free(converted);
    return d;
}

bool IsPair(int ta, int tb, int x, int y) { return (ta == x && tb == y) || (ta == y && tb == x); }

int CompareEntries(const X509_NAME_ENTRY* ea, const X509_NAME_ENTRY* eb) {
    const ASN1_STRING* a = X509_NAME_ENTRY_get_data(ea);
    const ASN1_STRING* b = X509_NAME_ENTRY_get_data(eb);
    const int ta = ASN1_STRING_type(a), tb = ASN1_STRING_type(b);
    const bool email = OBJ_obj2nid(X509_NAME_ENTRY_get_object(ea)) == NID_pkcs9_emailAddress;
    if (ta == tb) {
        int d;
        if (ta == V_ASN1_PRINTABLESTRING)
            d = ComparePrintable(a, b);
        else
            d = CompareBytes(a, b, ta == V_ASN1_IA5STRING && email);
        if (d != 0) return d;
        return X509_NAME_ENTRY_set(ea) - X509_NAME_ENTRY_set(eb);
    }
    if (IsPair(ta, tb, V_ASN1_T61STRING, V_ASN1_BMPSTRING))
        return ta == V_ASN1_BMPSTRING ? CompareBmpToT61(a, b) : CompareBmpToT61(b, a);
    if (email && IsPair(ta, tb, V_ASN1_T61STRING, V_ASN1_IA5STRING)) return CompareBytes(a, b, true);
    return ta - tb;
}

}  // namespace

X509_NAME* vzCertNameParse(BSTR text) {
    pincUnicodeString whole(static_cast<const OLECHAR*>(text));
    dcfNarrowString narrowWhole;
    narrowWhole = whole.m_str;
    std::vector<vzCertNamePart> parts;
    dcfStringTokenizer rdns(whole, kRdnSeparator, 1);
    pincUnicodeString rdn;
    while (rdns.NextToken(rdn))
        if (!ParseRdn(rdn, narrowWhole, parts)) return nullptr;
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) return nullptr;
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
        const unsigned char* value = reinterpret_cast<const unsigned char*>(p->value.c_str());
        if (X509_NAME_add_entry_by_NID(name, p->nid, MBSTRING_ASC, value, -1, -1, 0) != 1) {
            vzCertPrint("error adding X509 entry of '%s'\n", p->value.c_str());
            X509_NAME_free(name);
            return nullptr;
        }
    }
    return name;
}

int vzCertNameCompare(const X509_NAME* a, const X509_NAME* b) {
    if (a == nullptr || b == nullptr) {
        vzCertPrint("NULL cert names are not considered equal\n");
        return 1;
    }
    const int na = X509_NAME_entry_count(a), nb = X509_NAME_entry_count(b);
    if (na != nb) return na - nb;
    for (int i = na - 1; i >= 0; --i) {
        const int d = CompareEntries(X509_NAME_get_entry(a, i), X509_NAME_get_entry(b, i));
        if (d != 0) return d;
    }
    for (int i = na - 1; i >= 0; --i) {
        const int d = OBJ_cmp(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(a, i)),
                              X509_NAME_ENTRY_get_object(X509_NAME_get_entry(b, i)));
        if (d != 0) return d;
    }
    return 0;
}

CVzCertName::~CVzCertName() { Replace(nullptr); }

void CVzCertName::Replace(X509_NAME* name) {
    if (m_pName != nullptr) X509_NAME_free(m_pName);
    m_pName = name;
}

// The name operations check their out pointers as every other method does: a NULL one is
// answered with E_POINTER rather than written through.
HRESULT CVzCertName::GetString(BSTR* text) {
    if (text == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetString, [&] {
        char line[kOneLineBuffer];
        if (X509_NAME_oneline(m_pName, line, sizeof(line)) == nullptr) line[0] = '\0';
        pincUnicodeString wide(static_cast<const char*>(line));
        const bool empty = wide.Length() == 0;
        *text = wide.Detach();
        return empty ? VZ_CERT_S_FALSE : VZ_CERT_S_OK;
    });
}

HRESULT CVzCertName::SetString(BSTR text) {
    return vzCertBoundary(kFile, kSetString, [&] {
        Replace(nullptr);
        Replace(vzCertNameParse(text));
        return m_pName != nullptr ? VZ_CERT_S_OK : VZ_CERT_S_FALSE;
    });
}

HRESULT CVzCertName::SetDER(const byte* der, uint32_t length) {
    return vzCertBoundary(kFile, kSetDER, [&] {
        if (der == nullptr || length == 0) {
            vzCertPrint("cannot copy into NULL buffer\n");
            return VZ_CERT_S_FALSE;
        }
        const unsigned char* p = der;
        X509_NAME* name = length <= INT32_MAX ? d2i_X509_NAME(nullptr, &p, long(length)) : nullptr;
        if (name == nullptr) {
            vzCertPrint("d2i_X509 failed\n");
            return VZ_CERT_S_FALSE;
        }
        Replace(name);
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertName::GetDER(byte* buffer, uint32_t capacity, uint32_t* length) {
    if (length == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kGetDER, [&] {
        if (buffer != nullptr && capacity != 0) buffer[0] = 0;
        *length = 0;
        const int n = m_pName != nullptr ? i2d_X509_NAME(m_pName, nullptr) : 0;
        if (n <= 0) {
            vzCertPrint("failed to get the projected size of DER blob for cert name\n");
            return VZ_CERT_S_FALSE;
        }
        *length = uint32_t(n);
        if (buffer == nullptr || uint32_t(n) > capacity) return VZ_CERT_S_FALSE;
        unsigned char* p = buffer;
        i2d_X509_NAME(m_pName, &p);
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertName::Compare(IVzCertName* other, int32_t* match) {
    if (match == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kFile, kCompare, [&] {
        *match = 0;
        if (other == nullptr) {
            vzCertPrint("ERROR: attempt to compare a NULL IVzCert to one from vzCert_O\n");
            return VZ_CERT_S_FALSE;
        }
        auto* own = dynamic_cast<CVzCertName*>(other);
        if (own == nullptr || dynamic_cast<IVzCert_ONamePrivate*>(other) == nullptr) {
            vzCertPrint(
                "ERROR: attempt to compare a non-vzCert_O implementation of IVzCert to one from vzCert_O\n");
            return VZ_CERT_S_FALSE;
        }
        *match = vzCertNameCompare(m_pName, own->Name()) == 0 ? 3 : 0;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertName::get_Reserved(int32_t* value) {
    if (value == nullptr) return VZ_CERT_E_POINTER;
    *value = 0;
    return VZ_CERT_S_FALSE;
}
