// The on-disk and in-memory store, its enumeration, and certificates looked up in it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "VzCertLib.h"
#include "VzCertStore.h"
#include "pinc/pincUnicodeString.h"
#include "vzCertOutput.h"
#include "vzCertTestSupport.h"

using namespace vzcert_test;
using vexa_test::CertSpec;
using vexa_test::KeyKind;
using vexa_test::TestCert;

namespace {

// Three distinct certificates of the CA.
const std::vector<TestCert>& Leaves() {
    static const std::vector<TestCert> leaves = [] {
        std::vector<TestCert> v;
        for (int i = 0; i < 3; ++i) {
            CertSpec s;
            s.subject = {{"CN", "leaf " + std::to_string(i)}};
            s.serial = 100 + i;
            v.push_back(make_cert(s, vexa_test::cached_key(KeyKind::Rsa1024, 20), &vexa_test::test_pki().ca));
        }
        return v;
    }();
    return leaves;
}

std::vector<byte> Hash(X509* x) {
    const std::vector<uint8_t> der = Der(x);
    std::vector<byte> h(20);
    EVP_Digest(der.data(), der.size(), h.data(), nullptr, EVP_sha1(), nullptr);
    return h;
}

std::string Hex(const std::vector<byte>& h) {
    return std::string(vzCertHexText(h.data(), uint32_t(h.size())));
}

struct Lib {
    dcfComPtr<CComObject<CVzCertLib>> lib;
    Lib() { dcfCreateInstance(&lib); }
    dcfComClient<IVzCertStore> Open(const char16_t* n) {
        pincUnicodeString name(static_cast<const OLECHAR*>(n));
        dcfComClient<IVzCertStore> store;
        EXPECT_EQ(lib->OpenCertStore(name, nullptr, 0, &store), VZ_CERT_S_OK);
        return store;
    }
};

int32_t Count(const dcfComClient<IVzCertStore>& store) {
    dcfComClient<IVzCertArray> all;
    EXPECT_EQ(store->get_Enumeration(&all), VZ_CERT_S_OK);
    int32_t n = -1;
    all->get_NumCerts(&n);
    return n;
}

bool Found(const dcfComClient<IVzCertStore>& store, const std::vector<byte>& h, int32_t count = 20) {
    dcfComClient<IVzCert> cert;
    const HRESULT hr = store->GetCertByHash(h.data(), count, &cert);
    EXPECT_EQ(hr == VZ_CERT_S_OK, cert != nullptr);
    return hr == VZ_CERT_S_OK;
}

TEST(VzCertStore, DirectoryEntriesFollowTheSkipRules) {
    StoreRoot dir;
    const auto& l = Leaves();
    vexa_test::write_bytes(dir.Path("my/x.cer"), Der(l[0].cert.get()));  // five characters: read
    vexa_test::write_bytes(dir.Path("my/.cer"), Der(l[1].cert.get()));   // four: skipped
    vexa_test::write_bytes(dir.Path("my/a.CER"), Der(l[1].cert.get()));  // upper case: skipped
    vexa_test::write_bytes(dir.Path("my/b.cer.bak"), Der(l[1].cert.get()));
    mkdir(dir.Path("my/lost+found").c_str(), 0700);
    Lib lib;
    auto store = lib.Open(u"My");
    EXPECT_EQ(Count(store), 1);
    EXPECT_TRUE(Found(store, Hash(l[0].cert.get())));
    EXPECT_FALSE(Found(store, Hash(l[1].cert.get())));
}

TEST(VzCertStore, OneBadOrRepeatedFileHidesNoOther) {
    StoreRoot dir;
    const auto& l = Leaves();
    // Directory order is the system's, so every kind of bad entry sits beside good ones.
    vexa_test::write_bytes(dir.Path("ca/first.cer"), Der(l[0].cert.get()));
    vexa_test::write_bytes(dir.Path("ca/again.cer"), Der(l[0].cert.get()));
    vexa_test::write_bytes(dir.Path("ca/junk.cer"), {0x30, 0x82, 0x01});
    ASSERT_EQ(symlink("nowhere", dir.Path("ca/gone.cer").c_str()), 0);
    vexa_test::write_bytes(dir.Path("ca/second.cer"), Der(l[1].cert.get()));
    vexa_test::write_bytes(dir.Path("ca/third.cer"), Der(l[2].cert.get()));
    Lib lib;
    dcfComClient<IVzCertStore> store;
    const std::string out = Stdout([&] { store = lib.Open(u"CA"); });
    EXPECT_EQ(Count(store), 3);
    EXPECT_NE(out.find("cert '" + Hex(Hash(l[0].cert.get())) + "' already in store\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("failed to open './ca/gone.cer' with error 'No such file or directory'\n"),
              std::string::npos)
        << out;
    for (const auto& c : l) EXPECT_TRUE(Found(store, Hash(c.cert.get())));
    // The set keeps every certificate for the engine.
    X509_STORE* set = nullptr;
    auto* own = dynamic_cast<IVzCert_OStorePrivate*>(static_cast<IVzCertStore*>(store));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetStoreHandle(&set), VZ_CERT_S_OK);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(set)), 3);
    EXPECT_EQ(own->GetStoreHandle(nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCertStore, LookupsByThumbprintAndKeysBesideCertificates) {
    StoreRoot dir;
    const auto& l = Leaves();
    vexa_test::write_bytes(dir.Path("my/mine.cer"), Der(l[0].cert.get()));
    vexa_test::write_bytes(dir.Path("my/mine.pfx"),
                           vexa_test::make_pkcs12(l[0], {}, "pw", vexa_test::Pkcs12Form::Legacy));
    vexa_test::write_bytes(dir.Path("my/other.cer"), Der(l[1].cert.get()));
    Lib lib;
    auto store = lib.Open(u"my");
    const std::vector<byte> h = Hash(l[0].cert.get());
    struct Case {
        int32_t count;
        bool found;
    };
    for (const Case& c :
         {Case{20, true}, Case{19, false}, Case{21, false}, Case{0, false}, Case{-1, false}}) {
        std::vector<byte> wanted = h;
        wanted.resize(std::max(c.count, 21));
        EXPECT_EQ(Found(store, wanted, c.count), c.found) << c.count;
    }
    dcfComClient<IVzCert> cert;
    EXPECT_EQ(Stdout([&] { store->GetCertByHash(h.data(), 20, &cert); }),
              "cert '" + Hex(h) + "' has private key\n");
    int16_t has = 0;
    cert->get_HasPrivateKey(&has);
    EXPECT_EQ(has, -1);
    IVzCertStore* factory = nullptr;
    cert->get_Factory(&factory);
    EXPECT_EQ(factory, static_cast<IVzCertStore*>(store));
    factory->Release();

    dcfComClient<IVzCert> other;
    EXPECT_EQ(Stdout([&] { store->GetCertByHash(Hash(l[1].cert.get()).data(), 20, &other); }), "");
    other->get_HasPrivateKey(&has);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(store->GetCertByHash(h.data(), 20, nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCertStore, AddCertBlobToNamedUnnamedAndMissingStores) {
    StoreRoot dir;
    const auto& l = Leaves();
    const std::vector<uint8_t> der = Der(l[0].cert.get());
    const std::string file = "./my/" + Hex(Hash(l[0].cert.get())) + ".cer";
    Lib lib;
    auto named = lib.Open(u"my");
    int16_t added = 5;
    EXPECT_EQ(named->AddCertBlob(der.data(), int32_t(der.size()), 1, &added), VZ_CERT_S_OK);
    EXPECT_EQ(added, -1);
    EXPECT_EQ(vexa_test::slurp(file), std::string(der.begin(), der.end()));
    EXPECT_EQ(Stdout([&] { named->AddCertBlob(der.data(), int32_t(der.size()), 1, &added); }),
              "cert '" + Hex(Hash(l[0].cert.get())) + "' already in store\n");
    EXPECT_EQ(added, -1);

    // A fresh store meets the file that is already there and leaves it alone.
    auto again = lib.Open(u"ca");
    const std::string caFile = "./ca/" + Hex(Hash(l[1].cert.get())) + ".cer";
    vexa_test::spit(caFile, "placeholder");
    const std::vector<uint8_t> der1 = Der(l[1].cert.get());
    EXPECT_EQ(Stdout([&] { again->AddCertBlob(der1.data(), int32_t(der1.size()), 1, &added); }),
              "file '" + caFile + "' already exists... assuming they are identical\n");
    EXPECT_EQ(added, -1);
    EXPECT_EQ(vexa_test::slurp(caFile), "placeholder");

    auto unnamed = lib.Open(nullptr);
    EXPECT_EQ(unnamed->AddCertBlob(der.data(), int32_t(der.size()), 1, &added), VZ_CERT_S_OK);
    EXPECT_EQ(added, -1);
    EXPECT_TRUE(Found(unnamed, Hash(l[0].cert.get())));
    EXPECT_FALSE(Found(unnamed, Hash(l[1].cert.get())));
    std::vector<byte> shortHash = Hash(l[0].cert.get());
    EXPECT_FALSE(Found(unnamed, shortHash, 19));

    ASSERT_EQ(rmdir(dir.Path("root").c_str()), 0);
    auto missing = lib.Open(u"Root");
    const std::string out = Stdout([&] { missing->AddCertBlob(der.data(), int32_t(der.size()), 1, &added); });
    EXPECT_EQ(out, "error writing certificate './root/" + Hex(Hash(l[0].cert.get())) +
                       ".cer' to disk.  error: 'No such file or directory'\n");
    EXPECT_EQ(added, 0);

    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(named->AddCertBlob(der.data(), int32_t(der.size()), 2, &added), VZ_CERT_S_FALSE);
              }),
              "ERROR: only VZ_CERT_EXPORT_FORMAT_DER certificate blobs are supported\n");
    EXPECT_EQ(added, 0);
    const byte junk[] = {1, 2, 3};
    EXPECT_EQ(Stdout([&] { named->AddCertBlob(junk, 3, 1, &added); }), "error creating cert from DER blob\n");
    EXPECT_EQ(added, 0);
    EXPECT_EQ(named->AddCertBlob(junk, 3, 1, nullptr), VZ_CERT_E_POINTER);
    // No temporary file is left behind.
    int entries = 0;
    for (const char* d : {"my", "ca"}) {
        std::string cmd = "ls -A " + dir.Path(d) + " | grep -c new- || true";
        FILE* p = popen(cmd.c_str(), "r");
        int n = 0;
        if (fscanf(p, "%d", &n) == 1) entries += n;
        pclose(p);
    }
    EXPECT_EQ(entries, 0);
}

TEST(VzCertStore, CertificatesByFileName) {
    StoreRoot dir;
    const auto& l = Leaves();
    vexa_test::write_bytes(dir.Path("client.cer"), Der(l[0].cert.get()));
    vexa_test::write_bytes(dir.Path("client.pfx"),
                           vexa_test::make_pkcs12(l[0], {}, "pw", vexa_test::Pkcs12Form::Legacy));
    vexa_test::write_bytes(dir.Path("client.key"),
                           vexa_test::make_pkcs12(l[0], {}, "pw", vexa_test::Pkcs12Form::Legacy));
    vexa_test::spit(dir.Path("junk.cer"), "junk");
    Lib lib;
    auto store = lib.Open(nullptr);
    struct Case {
        const char* cert;
        const char* key;
        HRESULT hr;
        int16_t has;
        const char* printed;
    };
    const Case cases[] = {
        {"client.cer", "client.pfx", VZ_CERT_S_OK, -1, "cert 'client.cer' has private key\n"},
        {"client.cer", nullptr, VZ_CERT_S_OK, 0, "cert 'client.cer' does not have private key\n"},
        {"client.cer", "missing.pfx", VZ_CERT_S_OK, 0, "cert 'client.cer' does not have private key\n"},
        // Reported, then read all the same.
        {"client.cer", "client.key", VZ_CERT_S_OK, -1,
         "Invalid private key filename client.key\ncert 'client.cer' has private key\n"},
        {"client.pfx", nullptr, VZ_CERT_S_FALSE, 0, "Invalid cert name client.pfx\n"},
        {"missing.cer", nullptr, VZ_CERT_S_FALSE, 0,
         "failed to open 'missing.cer' with error 'No such file or directory'\n"},
        {"junk.cer", nullptr, VZ_CERT_S_FALSE, 0, "Invalid Hash from cert junk.cer"},
        {nullptr, nullptr, VZ_CERT_S_FALSE, 0, ""},
    };
    for (const Case& c : cases) {
        dcfComClient<IVzCert> cert;
        HRESULT hr = 0;
        EXPECT_EQ(Stdout([&] { hr = store->GetCertByName(c.cert, c.key, &cert); }), c.printed);
        EXPECT_EQ(hr, c.hr);
        int16_t has = 0;
        if (cert != nullptr) cert->get_HasPrivateKey(&has);
        EXPECT_EQ(has, c.has);
    }
    EXPECT_EQ(Count(store), 0);  // nothing joined the store

    struct Check {
        const char* file;
        HRESULT hr;
        const char* printed;
    };
    for (const Check& c : {Check{"client.cer", VZ_CERT_S_OK, ""},
                           Check{"client.pem", VZ_CERT_S_FALSE, "Invalid cert name client.pem\n"},
                           Check{"junk.cer", VZ_CERT_S_FALSE, "failed to get common name\n"},
                           Check{nullptr, VZ_CERT_S_FALSE, ""}}) {
        HRESULT hr = 0;
        EXPECT_EQ(Stdout([&] { hr = store->CheckCertFile(c.file, 0); }), c.printed);
        EXPECT_EQ(hr, c.hr);
    }
}

// A FIFO in a store, or named by a caller, is reported and skipped, never waited on: the
// certificates and keys beside it are read as before, and a certificate added under the
// FIFO's name replaces it.
TEST(VzCertStore, FifosAreSkippedUnread) {
    StoreRoot dir;
    const auto& l = Leaves();
    vexa_test::write_bytes(dir.Path("root/good.cer"), Der(l[0].cert.get()));
    vexa_test::write_bytes(dir.Path("my/mine.cer"), Der(l[1].cert.get()));
    vexa_test::write_bytes(dir.Path("mine.cer"), Der(l[1].cert.get()));
    const std::vector<uint8_t> der = Der(l[2].cert.get());
    const std::string added = "my/" + Hex(Hash(l[2].cert.get())) + ".cer";
    Lib lib;
    auto unnamed = lib.Open(nullptr);
    auto my = lib.Open(u"my");
    struct Case {
        const char* what;
        std::string fifo;
        std::function<void()> use;
        std::string printed;  // a line the use prints
    };
    const Case cases[] = {
        {"a certificate of a store", "root/pipe.cer", [&] { EXPECT_EQ(Count(lib.Open(u"root")), 1); },
         "'./root/pipe.cer' is not a regular file, skipped\n"},
        {"the key beside a certificate", "my/mine.pfx",
         [&] {
             dcfComClient<IVzCert> cert;
             EXPECT_EQ(my->GetCertByHash(Hash(l[1].cert.get()).data(), 20, &cert), VZ_CERT_S_OK);
             int16_t has = 5;
             if (cert != nullptr) cert->get_HasPrivateKey(&has);
             EXPECT_EQ(has, 0);
         },
         "'./my/mine.pfx' is not a regular file, skipped\n"},
        {"a certificate file by name", "pipe.cer",
         [&] {
             dcfComClient<IVzCert> cert;
             EXPECT_EQ(unnamed->GetCertByName("pipe.cer", nullptr, &cert), VZ_CERT_S_FALSE);
         },
         "'pipe.cer' is not a regular file, skipped\n"},
        {"a key file by name", "pipe.pfx",
         [&] {
             dcfComClient<IVzCert> cert;
             EXPECT_EQ(unnamed->GetCertByName("mine.cer", "pipe.pfx", &cert), VZ_CERT_S_OK);
         },
         "'pipe.pfx' is not a regular file, skipped\ncert 'mine.cer' does not have private key\n"},
        {"a file checked by name", "check.cer",
         [&] { EXPECT_EQ(unnamed->CheckCertFile("check.cer", 0), VZ_CERT_S_FALSE); },
         "'check.cer' is not a regular file, skipped\n"},
        {"the name a certificate is added under", added,
         [&] {
             int16_t ok = 0;
             EXPECT_EQ(my->AddCertBlob(der.data(), int32_t(der.size()), 1, &ok), VZ_CERT_S_OK);
             EXPECT_EQ(ok, -1);
         },
         "is not a regular file, skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_TRUE(vexa_test::returns_despite_fifo(dir.Path(c.fifo), [&] { out = Stdout(c.use); }));
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    EXPECT_EQ(vexa_test::slurp(dir.Path(added)), std::string(der.begin(), der.end()));
}

TEST(VzCertStoreEnumeration, SnapshotInThumbprintOrder) {
    StoreRoot dir;
    const auto& l = Leaves();
    for (int i = 0; i < 3; ++i)
        vexa_test::write_bytes(dir.Path("root/" + std::to_string(i) + "c.cer"), Der(l[i].cert.get()));
    Lib lib;
    auto store = lib.Open(u"root");
    dcfComClient<IVzCertArray> all;
    ASSERT_EQ(store->get_Enumeration(&all), VZ_CERT_S_OK);
    std::vector<std::vector<byte>> hashes;
    for (const auto& c : l) hashes.push_back(Hash(c.cert.get()));
    std::sort(hashes.begin(), hashes.end());
    int32_t count = 0;
    ASSERT_EQ(all->get_NumCerts(&count), VZ_CERT_S_OK);
    ASSERT_EQ(count, 3);
    for (int32_t i = 0; i < count; ++i) {
        byte buffer[24];
        memset(buffer, 0xAA, sizeof buffer);
        uint32_t needed = 0;
        EXPECT_EQ(all->get_CertHash(i, buffer, sizeof buffer, &needed), VZ_CERT_S_OK);
        EXPECT_EQ(needed, 20u);
        EXPECT_EQ(std::vector<byte>(buffer, buffer + 20), hashes[i]);
        EXPECT_EQ(buffer[20], 0xAA);
        dcfComClient<IVzCert> cert;
        ASSERT_EQ(all->get_Cert(i, &cert), VZ_CERT_S_OK);
        byte h[20];
        uint32_t n = 0;
        cert->get_Hash(h, 20, &n);
        EXPECT_EQ(std::vector<byte>(h, h + 20), hashes[i]);
    }
    byte ten[10];
    memset(ten, 0xAA, sizeof ten);
    uint32_t needed = 0;
    EXPECT_EQ(all->get_CertHash(0, ten, sizeof ten, &needed), VZ_CERT_S_OK);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(std::vector<byte>(ten, ten + 10), std::vector<byte>(10, 0xAA));

    byte past[24];
    memset(past, 0xAA, sizeof past);
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(all->get_CertHash(3, past, sizeof past, &needed), VZ_CERT_S_FALSE); }),
              "array index out of bounds in CVzCertStoreEnumeration::get_CertHash\n");
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(std::vector<byte>(past, past + 24), std::vector<byte>(24, 0));
    EXPECT_EQ(all->get_CertHash(0, nullptr, 0, &needed), VZ_CERT_E_POINTER);
    EXPECT_EQ(all->get_CertHash(0, past, 24, nullptr), VZ_CERT_E_POINTER);
    dcfComClient<IVzCert> none;
    EXPECT_EQ(all->get_Cert(-1, &none), VZ_CERT_S_FALSE);
    EXPECT_EQ(all->get_Cert(3, &none), VZ_CERT_S_FALSE);
    EXPECT_EQ(all->get_Cert(0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(all->get_NumCerts(nullptr), VZ_CERT_E_POINTER);

    // Later additions are not in the snapshot; a file removed since is not found.
    const std::vector<uint8_t> extra = Der(vexa_test::test_pki().server.cert.get());
    int16_t added = 0;
    store->AddCertBlob(extra.data(), int32_t(extra.size()), 1, &added);
    all->get_NumCerts(&count);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) unlink(dir.Path("root/" + std::to_string(i) + "c.cer").c_str());
    EXPECT_EQ(all->get_Cert(0, &none), VZ_CERT_S_FALSE);
    EXPECT_EQ(none, nullptr);

    IUnknown* factory = nullptr;
    EXPECT_EQ(all->get_Factory(&factory), VZ_CERT_S_OK);
    EXPECT_EQ(factory, static_cast<IUnknown*>(static_cast<IVzCertStore*>(store)));
    factory->Release();
    EXPECT_EQ(store->get_Factory(&factory), VZ_CERT_S_OK);
    EXPECT_EQ(factory, static_cast<IUnknown*>(static_cast<IVzCertLib*>(lib.lib)));
    factory->Release();
    EXPECT_EQ(store->get_Enumeration(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(store->get_Factory(nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCertStoreEnumeration, EmptyStore) {
    StoreRoot dir;
    Lib lib;
    auto store = lib.Open(u"my");
    dcfComClient<IVzCertArray> all;
    ASSERT_EQ(store->get_Enumeration(&all), VZ_CERT_S_OK);
    int32_t count = -1;
    EXPECT_EQ(all->get_NumCerts(&count), VZ_CERT_S_OK);
    EXPECT_EQ(count, 0);
    dcfComClient<IVzCert> cert;
    EXPECT_EQ(all->get_Cert(0, &cert), VZ_CERT_S_FALSE);
}

}  // namespace
