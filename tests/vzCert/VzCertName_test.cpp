// Distinguished names: the text form, DER and comparison.
#include <gtest/gtest.h>

#include "pinc/pincUnicodeString.h"
#include "unix/VzCertName.h"
#include "vzCertTestSupport.h"

using namespace vzcert_test;

namespace {

dcfComPtr<CComObject<CVzCertName>> NewName() {
    dcfComPtr<CComObject<CVzCertName>> n;
    dcfCreateInstance(&n);
    return n;
}

std::string OneLine(CVzCertName* n) {
    BSTR text = nullptr;
    n->GetString(&text);
    std::string s = Narrow(text);
    SysFreeString(text);
    return s;
}

TEST(VzCertName, TextForms) {
    struct Case {
        const char16_t* text;
        HRESULT hr;
        const char* oneLine;  // of the parsed name
        const char* printed;
    };
    const Case cases[] = {
        {u"CN=Host;O=Example;C=US", VZ_CERT_S_OK, "/C=US/O=Example/CN=Host", ""},
        {u"E=a@b.c;S=Oregon", VZ_CERT_S_OK, "/ST=Oregon/emailAddress=a@b.c", ""},
        {u"CN=Host;;C=US", VZ_CERT_S_OK, "/C=US/CN=Host", ""},
        {u";;CN=Host;", VZ_CERT_S_OK, "/CN=Host", ""},
        // OpenSSL holds a common name to at least one character; an attribute without bounds
        // takes the empty value.
        {u"CN=", VZ_CERT_S_FALSE, "NO X509_NAME", "error adding X509 entry of ''\n"},
        {u"street=", VZ_CERT_S_OK, "/street=", ""},
        {u"  CN=a b ", VZ_CERT_S_OK, "/CN=a b ", ""},
        {u"", VZ_CERT_S_OK, "", ""},
        {u"CN", VZ_CERT_S_FALSE, "NO X509_NAME",
         "RDN contained no value after '='.  'CN' failed to parse.\n"},
        {u"O=x;CN", VZ_CERT_S_FALSE, "NO X509_NAME",
         "RDN contained no value after '='.  'O=x;CN' failed to parse.\n"},
        {u"CN =Host", VZ_CERT_S_FALSE, "NO X509_NAME", "Subject Attribute CN  has no known NID, skipped\n"},
        {u"e=a@b.c", VZ_CERT_S_FALSE, "NO X509_NAME", "Subject Attribute e has no known NID, skipped\n"},
        {u"s=Oregon", VZ_CERT_S_FALSE, "NO X509_NAME", "Subject Attribute s has no known NID, skipped\n"},
        {u"C=USA", VZ_CERT_S_FALSE, "NO X509_NAME", "error adding X509 entry of 'USA'\n"},
    };
    for (const Case& c : cases) {
        auto name = NewName();
        pincUnicodeString text(static_cast<const OLECHAR*>(c.text));
        HRESULT hr = 0;
        const std::string printed = Stdout([&] { hr = name->SetString(text); });
        EXPECT_EQ(hr, c.hr) << Narrow(text);
        EXPECT_EQ(printed, c.printed) << Narrow(text);
        EXPECT_EQ(OneLine(name), c.oneLine) << Narrow(text);
    }
    auto empty = NewName();
    BSTR text = nullptr;
    EXPECT_EQ(empty->GetString(&text), VZ_CERT_S_OK);  // "NO X509_NAME" is a text
    SysFreeString(text);
    auto parsed = NewName();
    parsed->SetString(nullptr);
    EXPECT_EQ(parsed->GetString(&text), VZ_CERT_S_FALSE);  // no entries: an empty text
    SysFreeString(text);
}

TEST(VzCertName, DerRoundTripAndShortBuffer) {
    auto name = NewName();
    pincUnicodeString text(static_cast<const OLECHAR*>(u"CN=Host;O=Example;C=US"));
    ASSERT_EQ(name->SetString(text), VZ_CERT_S_OK);
    uint32_t needed = 0;
    EXPECT_EQ(name->GetDER(nullptr, 0, &needed), VZ_CERT_S_FALSE);
    ASSERT_GT(needed, 0u);
    std::vector<byte> der(needed, 0xAA);
    uint32_t length = 0;
    EXPECT_EQ(name->GetDER(der.data(), needed - 1, &length), VZ_CERT_S_FALSE);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(der[0], 0);
    EXPECT_EQ(name->GetDER(der.data(), needed, &length), VZ_CERT_S_OK);
    auto copy = NewName();
    EXPECT_EQ(copy->SetDER(der.data(), length), VZ_CERT_S_OK);
    EXPECT_EQ(OneLine(copy), "/C=US/O=Example/CN=Host");

    const byte garbage[] = {0x04, 0x01, 0x00};
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(copy->SetDER(garbage, sizeof garbage), VZ_CERT_S_FALSE); }),
              "d2i_X509 failed\n");
    EXPECT_EQ(OneLine(copy), "/C=US/O=Example/CN=Host");  // the former name stays
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(copy->SetDER(nullptr, 4), VZ_CERT_S_FALSE); }),
              "cannot copy into NULL buffer\n");
    auto none = NewName();
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(none->GetDER(der.data(), needed, &length), VZ_CERT_S_FALSE); }),
              "failed to get the projected size of DER blob for cert name\n");
}

// A name from raw entries {field, ASN.1 type, bytes}, through its DER.
dcfComPtr<CComObject<CVzCertName>> Raw(
    std::initializer_list<std::tuple<const char*, int, std::string>> entries) {
    X509_NAME* n = X509_NAME_new();
    for (const auto& [field, type, bytes] : entries)
        X509_NAME_add_entry_by_txt(n, field, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   int(bytes.size()), -1, 0);
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(n, &der);
    X509_NAME_free(n);
    auto name = NewName();
    EXPECT_EQ(name->SetDER(der, uint32_t(len)), VZ_CERT_S_OK);
    OPENSSL_free(der);
    return name;
}

TEST(VzCertName, Comparison) {
    const int P = V_ASN1_PRINTABLESTRING, T = V_ASN1_T61STRING, B = V_ASN1_BMPSTRING, I = V_ASN1_IA5STRING,
              U = V_ASN1_UTF8STRING;
    struct Case {
        const char* what;
        dcfComPtr<CComObject<CVzCertName>> a, b;
        int32_t match;
    };
    Case cases[] = {
        {"printable folding", Raw({{"O", P, " Example  Org "}}), Raw({{"O", P, "example org"}}), 3},
        {"printable differs", Raw({{"O", P, "Example"}}), Raw({{"O", P, "Exampel"}}), 0},
        {"T61 against BMP", Raw({{"CN", T, "Caf\xe9"}}), Raw({{"CN", B, std::string("\0C\0a\0f\0\xe9", 8)}}),
         3},
        {"BMP against T61", Raw({{"CN", B, std::string("\0U\0n", 4)}}), Raw({{"CN", T, "Un"}}), 3},
        {"UTF-8 is exact", Raw({{"CN", U, "Host"}}), Raw({{"CN", U, "host"}}), 0},
        {"e-mail IA5 without case", Raw({{"emailAddress", I, "A@B.C"}}), Raw({{"emailAddress", I, "a@b.c"}}),
         3},
        {"e-mail T61 against IA5", Raw({{"emailAddress", T, "A@B.C"}}), Raw({{"emailAddress", I, "a@b.c"}}),
         3},
        {"other types differ", Raw({{"CN", P, "Host"}}), Raw({{"CN", U, "Host"}}), 0},
        {"entry counts", Raw({{"CN", U, "Host"}}), Raw({{"C", P, "US"}, {"CN", U, "Host"}}), 0},
        {"attribute differs", Raw({{"CN", U, "Host"}}), Raw({{"OU", U, "Host"}}), 0},
    };
    for (Case& c : cases) {
        int32_t match = -1;
        EXPECT_EQ(c.a->Compare(c.b, &match), VZ_CERT_S_OK) << c.what;
        EXPECT_EQ(match, c.match) << c.what;
    }

    auto name = NewName();
    int32_t match = -1;
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(name->Compare(nullptr, &match), VZ_CERT_S_FALSE); }),
              "ERROR: attempt to compare a NULL IVzCert to one from vzCert_O\n");
    EXPECT_EQ(match, 0);
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(name->Compare(name, &match), VZ_CERT_S_OK); }),
              "NULL cert names are not considered equal\n");
    EXPECT_EQ(match, 0);
    int32_t reserved = 9;
    EXPECT_EQ(name->get_Reserved(&reserved), VZ_CERT_S_FALSE);
    EXPECT_EQ(reserved, 0);
}

TEST(VzCertName, ForeignObjectsAreNotCompared) {
    struct Foreign : IVzCertName {
        HRESULT QueryInterface(const IID&, void**) override { return VZ_CERT_E_NOTIMPL; }
        int32_t AddRef() override { return 1; }
        int32_t Release() override { return 1; }
        HRESULT GetString(BSTR*) override { return 0; }
        HRESULT SetString(BSTR) override { return 0; }
        HRESULT SetDER(const byte*, uint32_t) override { return 0; }
        HRESULT GetDER(byte*, uint32_t, uint32_t*) override { return 0; }
        HRESULT Compare(IVzCertName*, int32_t*) override { return 0; }
        HRESULT get_Reserved(int32_t*) override { return 0; }
    } foreign;
    auto name = NewName();
    int32_t match = -1;
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(name->Compare(&foreign, &match), VZ_CERT_S_FALSE); }),
              "ERROR: attempt to compare a non-vzCert_O implementation of IVzCert to one from vzCert_O\n");
    EXPECT_EQ(match, 0);
}

}  // namespace
