// Chain engine, validation, built chains and their trust words, certificates by reference,
// and the chain collection behind ExportCertChain.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "VzCertChain.h"
#include "VzCertChainEngine.h"
#include "VzCertLib.h"
#include "pinc/pincUnicodeString.h"
#include "test_chain_pki.h"
#include "vzCertOpenSsl.h"
#include "vzCertUtility.h"
#include "vzCertTestSupport.h"

using namespace vzcert_test;
using vexa_test::chain_pki;

namespace {

using Der = std::vector<uint8_t>;

std::vector<byte> Sha1(const Der& der) {
    std::vector<byte> h(20);
    EVP_Digest(der.data(), der.size(), h.data(), nullptr, EVP_sha1(), nullptr);
    return h;
}

std::string Hex(const std::vector<byte>& h) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (byte b : h) s += std::string{d[b >> 4], d[b & 15]};
    return s;
}

// Store directories with the hierarchy: the root in root/, the intermediate in ca/, the
// client with its key in my/.
struct ChainStores : StoreRoot {
    ChainStores(bool intermediate = true) {
        const auto& p = chain_pki();
        vexa_test::write_bytes(Path("root/" + Hex(Sha1(p.root)) + ".cer"), p.root);
        if (intermediate)
            vexa_test::write_bytes(Path("ca/" + Hex(Sha1(p.intermediate)) + ".cer"), p.intermediate);
        vexa_test::write_bytes(Path("my/client.cer"), p.client);
        vexa_test::write_bytes(Path("my/client.pfx"), vexa_test::chain_client_pkcs12("pw"));
    }
};

struct Lib {
    dcfComPtr<CComObject<CVzCertLib>> lib;
    Lib() { dcfCreateInstance(&lib); }
    dcfComClient<IVzCertChainEngine> Engine() {
        pincUnicodeString location(static_cast<const OLECHAR*>(u"Current User"));
        dcfComClient<IVzCertChainEngine> engine;
        EXPECT_EQ(lib->CreateCertChainEngine(location, &engine), VZ_CERT_S_OK);
        return engine;
    }
    dcfComClient<IVzCertStore> Store(const char16_t* n) {
        pincUnicodeString name(static_cast<const OLECHAR*>(n));
        dcfComClient<IVzCertStore> store;
        EXPECT_EQ(lib->OpenCertStore(name, nullptr, 0, &store), VZ_CERT_S_OK);
        return store;
    }
};

struct Built {
    HRESULT hr = 0;
    dcfComClient<IVzCertChain> chain;
    std::string printed;
};

Built Build(const dcfComClient<IVzCertChainEngine>& engine, const Der& end, int32_t usage,
            const std::vector<Der>& extra = {}) {
    Built b;
    b.printed = Stdout([&] {
        dcfComClient<IVzCertChainValidation> v;
        EXPECT_EQ(engine->CreateValidation(&v), VZ_CERT_S_OK);
        int16_t ok = 0;
        v->SetEndCert(end.data(), uint32_t(end.size()), &ok);
        for (const Der& d : extra) v->AddCert(d.data(), uint32_t(d.size()), &ok);
        b.hr = v->CreateChain(usage, &b.chain);
    });
    return b;
}

std::pair<VZ_CERT_TRUST, std::string> Trust(const dcfComClient<IVzCertChain>& chain) {
    VZ_CERT_TRUST t = 0xFFFF;
    std::string printed = Stdout([&] { EXPECT_EQ(chain->get_Trust(&t), VZ_CERT_S_OK); });
    return {t, printed};
}

int32_t Count(const dcfComClient<IVzCertChain>& chain) {
    int32_t n = -1;
    EXPECT_EQ(chain->get_NumCerts(&n), VZ_CERT_S_OK);
    return n;
}

std::vector<byte> HashAt(const dcfComClient<IVzCertChain>& chain, int32_t i) {
    std::vector<byte> h(20);
    uint32_t n = 0;
    EXPECT_EQ(chain->get_CertHash(i, h.data(), 20, &n), VZ_CERT_S_OK);
    return h;
}

TEST(VzCertChain, TrustWordsOfTheHierarchy) {
    ChainStores stores;
    Lib lib;
    auto engine = lib.Engine();
    const auto& p = chain_pki();
    struct Case {
        const char* what;
        const Der* end;
        int32_t usage;
        VZ_CERT_TRUST trust;
        const char* line;
        int32_t count;
    };
    const Case cases[] = {
        {"server", &p.server, 0, 0, "\nResult: X509_V_OK\n", 3},
        {"client for any use", &p.client, 2, 0, "\nResult: X509_V_OK\n", 3},
        {"client for its own use", &p.client, 1, 0, "\nResult: X509_V_OK\n", 3},
        {"client as server", &p.client, 0, 0x10, "\nError: X509_V_ERR_INVALID_PURPOSE\n", 3},
        {"issuer in no store", &p.orphan, 0, 0x20, "\nError: X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY\n",
         1},
        {"self-signed leaf", &p.self_signed, 0, 0x08, "\nError: X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT\n", 1},
        {"expired", &p.expired, 0, 0x01, "\nError: X509_V_ERR_CERT_HAS_EXPIRED\n", 3},
        {"valid from tomorrow", &p.not_yet, 0, 0x10000000, "\nError: X509_V_ERR_CERT_NOT_YET_VALID\n", 3},
    };
    for (const Case& c : cases) {
        Built b = Build(engine, *c.end, c.usage);
        ASSERT_EQ(b.hr, VZ_CERT_S_OK) << c.what;
        const auto [trust, line] = Trust(b.chain);
        EXPECT_EQ(trust, c.trust) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
        EXPECT_EQ(Count(b.chain), c.count) << c.what;
        EXPECT_EQ(HashAt(b.chain, 0), Sha1(*c.end)) << c.what;
        if (c.trust == 0) {
            EXPECT_EQ(HashAt(b.chain, c.count - 1), Sha1(p.root)) << c.what;  // the anchor last
        }
    }
    Built ok = Build(engine, p.server, 0);
    EXPECT_NE(
        ok.printed.find("vzCertChainValidationImpl::DoCreateChain: return from X509_verify_cert is 1\n"),
        std::string::npos)
        << ok.printed;
}

TEST(VzCertChain, EveryErrorNameMapsByTheTable) {
    // By OpenSSL's names: what the linked OpenSSL numbers them is what the table maps.
    struct Row {
        int error;
        const char* name;
        VZ_CERT_TRUST trust;
        HRESULT hr;
    };
#define ROW(name, trust, hr) {name, #name, trust, hr}
    std::vector<Row> rows = {
        ROW(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 0x20, 0),
        ROW(X509_V_ERR_UNABLE_TO_GET_CRL, 0x40, 0),
        ROW(X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, 8, 0),
        ROW(X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, 8, 0),
        ROW(X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, 8, 0),
        ROW(X509_V_ERR_CERT_SIGNATURE_FAILURE, 8, 0),
        ROW(X509_V_ERR_CRL_SIGNATURE_FAILURE, 8, 0),
        ROW(X509_V_ERR_CERT_NOT_YET_VALID, 0x10000000, 0),
        ROW(X509_V_ERR_CERT_HAS_EXPIRED, 1, 0),
        ROW(X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, 0x10000000, 0),
        ROW(X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, 1, 0),
        ROW(X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, 0x40, 0),
        ROW(X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, 0x40, 0),
        ROW(X509_V_ERR_OUT_OF_MEM, 0, VZ_CERT_E_FAIL),
        ROW(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 8, 0),
        ROW(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 8, 0),
        ROW(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0x20, 0),
        ROW(X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, 8, 0),
        ROW(X509_V_ERR_CERT_CHAIN_TOO_LONG, 8, 0),
        ROW(X509_V_ERR_CERT_REVOKED, 4, 0),
        ROW(X509_V_ERR_INVALID_CA, 8, 0),
        ROW(X509_V_ERR_PATH_LENGTH_EXCEEDED, 8, 0),
        ROW(X509_V_ERR_INVALID_PURPOSE, 0x10, 0),
        ROW(X509_V_ERR_CERT_UNTRUSTED, 0x20, 0),
        ROW(X509_V_ERR_CERT_REJECTED, 8, 0),
        ROW(X509_V_ERR_SUBJECT_ISSUER_MISMATCH, 8, 0),
        ROW(X509_V_ERR_AKID_SKID_MISMATCH, 8, 0),
        ROW(X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH, 8, 0),
        ROW(X509_V_ERR_KEYUSAGE_NO_CERTSIGN, 0x10, 0),
        ROW(X509_V_ERR_APPLICATION_VERIFICATION, 0x10, 0),
    };
#undef ROW
    for (const Row& r : rows) {
        const vzCertTrustMapping m = vzCertTrustOf(r.error);
        EXPECT_EQ(m.result, r.hr) << r.name;
        if (r.hr != VZ_CERT_E_FAIL) {
            EXPECT_EQ(m.trust, r.trust) << r.name;
        }
        ASSERT_NE(m.text, nullptr) << r.name;
        EXPECT_EQ(std::string(m.text), std::string("\nError: ") + r.name + "\n");
    }
    EXPECT_STREQ(vzCertTrustOf(X509_V_OK).text, "\nResult: X509_V_OK\n");
    EXPECT_EQ(vzCertTrustOf(X509_V_OK).trust, 0u);
    // Numbers the table does not name, among them OpenSSL 3's 24 (no issuer public key),
    // which older versions used for an invalid CA.
    std::vector<int> unknown = {-1,
                                X509_V_ERR_UNSPECIFIED,
                                X509_V_ERR_CRL_NOT_YET_VALID,
                                X509_V_ERR_CRL_HAS_EXPIRED,
                                X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER,
                                51,
                                70,
                                200};
#ifdef X509_V_ERR_NO_ISSUER_PUBLIC_KEY
    unknown.push_back(X509_V_ERR_NO_ISSUER_PUBLIC_KEY);
#endif
    for (int e = 34; e <= 49; ++e) unknown.push_back(e);
    for (int e : unknown) {
        const vzCertTrustMapping m = vzCertTrustOf(e);
        EXPECT_EQ(m.result, VZ_CERT_S_FALSE) << e;
        EXPECT_EQ(m.trust, 0x40u) << e;
        EXPECT_EQ(m.text, nullptr) << e;
    }
}

TEST(VzCertChain, ValidationsAndTheirChains) {
    ChainStores stores;
    Lib lib;
    auto engine = lib.Engine();
    const auto& p = chain_pki();

    // No end certificate: a chain of none, untrusted.
    Built none;
    none.printed = Stdout([&] {
        dcfComClient<IVzCertChainValidation> v;
        engine->CreateValidation(&v);
        none.hr = v->CreateChain(0, &none.chain);
    });
    ASSERT_EQ(none.hr, VZ_CERT_S_OK);
    EXPECT_NE(none.printed.find("return from X509_verify_cert is -1\n"), std::string::npos) << none.printed;
    EXPECT_EQ(Count(none.chain), 0);
    EXPECT_EQ(Trust(none.chain), (std::pair<VZ_CERT_TRUST, std::string>{0x20, ""}));
    dcfComClient<IVzCert> cert;
    EXPECT_EQ(none.chain->get_Cert(0, &cert), VZ_CERT_S_FALSE);
    byte buffer[24];
    memset(buffer, 0xAA, sizeof buffer);
    uint32_t needed = 9;
    EXPECT_EQ(none.chain->get_CertHash(0, buffer, sizeof buffer, &needed), VZ_CERT_S_FALSE);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(std::vector<byte>(buffer, buffer + 24), std::vector<byte>(24, 0));

    dcfComClient<IVzCertChainValidation> v;
    ASSERT_EQ(engine->CreateValidation(&v), VZ_CERT_S_OK);
    int16_t ok = 5;
    const byte junk[] = {0x30, 0x01, 0x00};
    EXPECT_EQ(v->SetEndCert(p.server.data(), uint32_t(p.server.size()), &ok), VZ_CERT_S_OK);
    EXPECT_EQ(ok, -1);
    EXPECT_EQ(v->SetEndCert(junk, sizeof junk, &ok), VZ_CERT_S_FALSE);  // and the server is gone
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(v->AddCert(junk, sizeof junk, &ok), VZ_CERT_S_FALSE);
    EXPECT_EQ(ok, 0);
    dcfComClient<IVzCertChain> chain;
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(v->CreateChain(3, &chain), VZ_CERT_S_FALSE); }), "");
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(v->CreateChain(0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(v->SetEndCert(junk, 3, nullptr), VZ_CERT_E_POINTER);
    Stdout([&] { EXPECT_EQ(v->CreateChain(0, &chain), VZ_CERT_S_OK); });
    EXPECT_EQ(Count(chain), 0);

    // Two chains of one validation are independent; the root passed as extra is culled.
    v->SetEndCert(p.server.data(), uint32_t(p.server.size()), &ok);
    v->AddCert(p.root.data(), uint32_t(p.root.size()), &ok);
    dcfComClient<IVzCertChain> first, second;
    std::string printed = Stdout([&] {
        v->CreateChain(0, &first);
        v->CreateChain(2, &second);
    });
    EXPECT_NE(printed.find("skipping self-signed cert in chain\n"), std::string::npos);
    EXPECT_NE(first.GetInterfacePtr(), second.GetInterfacePtr());
    EXPECT_EQ(Trust(first).first, 0u);
    EXPECT_EQ(Trust(second).first, 0u);
    IUnknown* factory = nullptr;
    EXPECT_EQ(first->get_Factory(&factory), VZ_CERT_S_OK);
    EXPECT_NE(factory, nullptr);
    factory->Release();
    v = dcfComClient<IVzCertChainValidation>();  // the chains keep the validation
    EXPECT_EQ(Count(first), 3);

    // Thumbprints by position.
    byte big[64];
    memset(big, 0xAA, sizeof big);
    EXPECT_EQ(first->get_CertHash(1, big, 19, &needed), VZ_CERT_S_OK);
    EXPECT_EQ(needed, 20u);
    EXPECT_EQ(std::vector<byte>(big, big + 64), std::vector<byte>(64, 0xAA));
    EXPECT_EQ(first->get_CertHash(1, big, 64, &needed), VZ_CERT_S_OK);
    EXPECT_EQ(std::vector<byte>(big, big + 20), Sha1(p.intermediate));
    EXPECT_EQ(std::vector<byte>(big + 20, big + 64), std::vector<byte>(44, 0xAA));
    EXPECT_EQ(first->get_CertHash(3, big, 64, &needed), VZ_CERT_S_FALSE);
    EXPECT_EQ(first->get_CertHash(-1, big, 64, &needed), VZ_CERT_S_FALSE);
    EXPECT_EQ(first->get_Cert(-1, &cert), VZ_CERT_S_FALSE);
    EXPECT_EQ(first->get_Cert(3, &cert), VZ_CERT_S_FALSE);
    EXPECT_EQ(cert, nullptr);
    void* reserved = nullptr;
    EXPECT_EQ(first->get_Reserved(0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(first->get_Reserved(0, &reserved), VZ_CERT_E_NOTIMPL);
    auto* priv = dynamic_cast<IVzCert_OChainPrivate*>(static_cast<IVzCertChain*>(first));
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->View(nullptr, nullptr), VZ_CERT_E_NOTIMPL);
    EXPECT_EQ(first->get_NumCerts(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(first->get_Trust(nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCertChainEngine, StoresAndTheTrustSet) {
    const auto& p = chain_pki();
    // The root only in the intermediate store is an anchor all the same.
    {
        StoreRoot dir;
        vexa_test::write_bytes(dir.Path("ca/root.cer"), p.root);
        vexa_test::write_bytes(dir.Path("ca/inter.cer"), p.intermediate);
        Lib lib;
        auto engine = lib.Engine();
        EXPECT_EQ(Trust(Build(engine, p.server, 0).chain).first, 0u);
    }
    StoreRoot dir;
    vexa_test::write_bytes(dir.Path("root/root.cer"), p.root);
    vexa_test::write_bytes(dir.Path("root/inter.cer"), p.intermediate);
    vexa_test::write_bytes(dir.Path("ca/inter.cer"), p.intermediate);
    Lib lib;
    auto root = lib.Store(u"Root");
    auto ca = lib.Store(u"CA");
    struct Case {
        const char* what;
        std::vector<int> puts;  // 1 root, 2 ca, -1 root NULL, -2 ca NULL
        bool trustSet;
        int held;
        VZ_CERT_TRUST serverTrust;
    };
    const Case cases[] = {
        {"both, in both orders", {1, 2}, true, 2, 0},
        {"ca then root drops ca's", {2, 1}, true, 2, 0},
        {"ca alone", {2}, true, 1, 0x20},
        {"root NULL", {-1}, false, 0, 0},
        {"ca NULL after ca keeps its certificates", {1, 2, -2}, true, 2, 0},
    };
    for (const Case& c : cases) {
        dcfComClient<IVzCertChainEngine> engine;
        ASSERT_EQ(lib.lib->CreateEmptyCertChainEngine(&engine), VZ_CERT_S_OK);
        for (int put : c.puts) {
            if (put == 1) {
                EXPECT_EQ(engine->put_RootStore(root), VZ_CERT_S_OK);
            }
            if (put == 2) {
                EXPECT_EQ(engine->put_IntermediateStore(ca), VZ_CERT_S_OK);
            }
            if (put == -1) {
                EXPECT_EQ(engine->put_RootStore(nullptr), VZ_CERT_S_OK);
            }
            if (put == -2) {
                EXPECT_EQ(engine->put_IntermediateStore(nullptr), VZ_CERT_S_OK);
            }
        }
        auto* impl = static_cast<vzCertChainEngineImpl*>(
            static_cast<CVzCertChainEngine*>(static_cast<IVzCertChainEngine*>(engine)));
        X509_STORE* set = impl->TrustSet();
        EXPECT_EQ(set != nullptr, c.trustSet) << c.what;
        if (set != nullptr) {
            EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(set)), c.held) << c.what;
        }
        dcfComClient<IVzCertChainValidation> v;
        std::string out = Stdout([&] { EXPECT_EQ(engine->CreateValidation(&v), VZ_CERT_S_OK); });
        EXPECT_EQ(out, "Engine creation lock\nCreating engine\n") << c.what;
        EXPECT_EQ(Stdout([&] {
                      dcfComClient<IVzCertChainValidation> again;
                      engine->CreateValidation(&again);
                  }),
                  "");
        int16_t ok = 0;
        v->SetEndCert(p.server.data(), uint32_t(p.server.size()), &ok);
        dcfComClient<IVzCertChain> chain;
        HRESULT hr = 0;
        Stdout([&] { hr = v->CreateChain(0, &chain); });
        EXPECT_EQ(hr, c.trustSet ? VZ_CERT_S_OK : VZ_CERT_S_FALSE) << c.what;
        if (chain != nullptr) {
            EXPECT_EQ(Trust(chain).first, c.serverTrust) << c.what;
        }
    }
    dcfComClient<IVzCertChainEngine> fresh;
    lib.lib->CreateEmptyCertChainEngine(&fresh);
    IVzCertStore* none = reinterpret_cast<IVzCertStore*>(0x1);
    EXPECT_EQ(fresh->get_RootStore(&none), VZ_CERT_S_OK);
    EXPECT_EQ(none, nullptr);
    fresh->put_IntermediateStore(ca);
    IVzCertStore* got = nullptr;
    fresh->get_IntermediateStore(&got);
    EXPECT_EQ(got, static_cast<IVzCertStore*>(ca));
    got->Release();
    EXPECT_EQ(fresh->CreateValidation(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(fresh->get_Factory(nullptr), VZ_CERT_E_POINTER);
}

TEST(VzCertChainEngineDeathTest, PutAfterTheFirstValidationStops) {
    StoreRoot dir;
    Lib lib;
    dcfComClient<IVzCertChainEngine> engine;
    lib.lib->CreateEmptyCertChainEngine(&engine);
    dcfComClient<IVzCertChainValidation> v;
    Stdout([&] { engine->CreateValidation(&v); });
    EXPECT_DEATH(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            engine->put_RootStore(nullptr);
        },
        "!_bConfigured");
}

TEST(VzCertRef, ChainMembersAsCertificates) {
    ChainStores stores;
    Lib lib;
    const auto& p = chain_pki();
    const int32_t libCount = lib.lib->GetRefCount();
    dcfComClient<IVzCert> member;
    {
        auto engine = lib.Engine();
        Built b = Build(engine, p.client, 1);
        ASSERT_EQ(b.chain->get_Cert(0, &member), VZ_CERT_S_OK);
    }
    // The member alone keeps chain, validation, engine and library alive.
    EXPECT_GT(lib.lib->GetRefCount(), libCount);
    int16_t has = 5;
    EXPECT_EQ(member->get_HasPrivateKey(&has), VZ_CERT_S_OK);
    EXPECT_EQ(has, 0);  // although my/ holds the key
    int32_t value = 0;
    EXPECT_EQ(member->GetPropertyLong(1, &value), VZ_CERT_E_NOTIMPL);
    uint32_t length = 9;
    EXPECT_EQ(member->GetPropertyBytes(7, nullptr, 0, &length), VZ_CERT_E_POINTER);
    EXPECT_EQ(length, 0u);
    byte small[4] = {1, 2, 3, 4};
    EXPECT_EQ(member->GetPropertyBytes(7, small, 4, &length), VZ_CERT_S_FALSE);
    EXPECT_GT(length, 4u);
    EXPECT_EQ(std::vector<byte>(small, small + 4), std::vector<byte>(4, 0));
    IVzCertStore* store = reinterpret_cast<IVzCertStore*>(0x1);
    EXPECT_EQ(member->get_Factory(&store), VZ_CERT_S_OK);
    EXPECT_EQ(store, nullptr);

    std::vector<byte> in(36, 7), out(128);
    uint32_t n = 0;
    int16_t done = 0;
    struct Provider : IVzCertSecurityProvider {
        HRESULT QueryInterface(const IID&, void**) override { return VZ_CERT_E_NOTIMPL; }
        int32_t AddRef() override { return 2; }
        int32_t Release() override { return 1; }
        HRESULT GetPrivateKeyPassword(IVzCert*, BSTR* pw) override {
            *pw = nullptr;
            return 0;
        }
        HRESULT WipeSecret(void*, uint32_t, void*) override { return 0; }
    } provider;
    EXPECT_EQ(Stdout([&] {
                  EXPECT_EQ(member->ApplyTransformEx(0, in.data(), 36, out.data(), 128, &provider, &n, &done),
                            VZ_CERT_S_FALSE);
              }),
              "DoApplyRsaSign:  certificate does not contain private key\n");

    // Its DER equals the store's certificate.
    dcfPrimitiveArray<byte> fromChain, fromStore;
    ASSERT_TRUE(vzCertUtility::ExportCert(member, nullptr, 0, fromChain, 1));
    auto my = lib.Store(u"my");
    dcfComClient<IVzCert> stored;
    const std::vector<byte> h = Sha1(p.client);
    Stdout([&] { ASSERT_EQ(my->GetCertByHash(h.data(), 20, &stored), VZ_CERT_S_OK); });
    ASSERT_TRUE(vzCertUtility::ExportCert(stored, nullptr, 0, fromStore, 1));
    EXPECT_TRUE(fromChain == fromStore);
    EXPECT_EQ(Der(fromChain.GetData(), fromChain.GetData() + fromChain.GetSize()), p.client);
    member = dcfComClient<IVzCert>();
    stored = dcfComClient<IVzCert>();
    my = dcfComClient<IVzCertStore>();
    EXPECT_EQ(lib.lib->GetRefCount(), libCount);  // everything went with the member
}

// The bags of an exported PKCS#12: {bag type, friendly name, local key id}.
struct Bag {
    int nid;
    std::string name;
    std::vector<byte> keyId;
};
std::vector<Bag> Bags(const std::vector<byte>& der, const char* password) {
    std::vector<Bag> out;
    const unsigned char* p = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
    EXPECT_NE(p12, nullptr);
    if (p12 == nullptr) return out;
    const int passLength = password ? -1 : 0;
    EXPECT_EQ(PKCS12_verify_mac(p12, password, passLength), 1);
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted
                                             ? PKCS12_unpack_p7encdata(safe, password, passLength)
                                             : PKCS12_unpack_p7data(safe);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            Bag b;
            b.nid = PKCS12_SAFEBAG_get_nid(bag);
            char* name = PKCS12_get_friendlyname(bag);
            b.name = name ? name : "";
            OPENSSL_free(name);
            const ASN1_TYPE* id = PKCS12_get_attr_gen(PKCS12_SAFEBAG_get0_attrs(bag), NID_localKeyID);
            if (id != nullptr && id->type == V_ASN1_OCTET_STRING)
                b.keyId.assign(id->value.octet_string->data,
                               id->value.octet_string->data + id->value.octet_string->length);
            out.push_back(b);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    return out;
}

struct PasswordProvider : IVzCertSecurityProvider {
    HRESULT QueryInterface(const IID&, void**) override { return VZ_CERT_E_NOTIMPL; }
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    HRESULT GetPrivateKeyPassword(IVzCert*, BSTR* pw) override {
        *pw = SysAllocString(u"pw");
        return 0;
    }
    HRESULT WipeSecret(void*, uint32_t, void*) override { return 0; }
};

TEST(VzCertChainExport, ClientWithItsChain) {
    ChainStores stores;
    Lib lib;
    const auto& p = chain_pki();
    auto my = lib.Store(u"my");
    PasswordProvider provider;
    auto* instrumentation = dynamic_cast<IVzCertSecurityInstrumentation*>(static_cast<IVzCertStore*>(my));
    ASSERT_NE(instrumentation, nullptr);
    instrumentation->SetSecurityProvider(&provider);
    const std::vector<byte> h = Sha1(p.client);
    dcfComClient<IVzCert> cert;
    Stdout([&] { ASSERT_EQ(my->GetCertByHash(h.data(), 20, &cert), VZ_CERT_S_OK); });

    std::vector<byte> out(16384);
    uint32_t needed = 0;
    std::string printed = Stdout(
        [&] { EXPECT_EQ(cert->ExportCertChain(0, "export", 6, out.data(), 16384, &needed), VZ_CERT_S_OK); });
    EXPECT_NE(printed.find("cert chain with trust '0x00' is '3' certs long including end cert\n"),
              std::string::npos)
        << printed;
    out.resize(needed);
    vzCertStartProviders();
    const std::vector<Bag> withKey = Bags(out, "export");
    ASSERT_EQ(withKey.size(), 4u);
    EXPECT_EQ(withKey[0].nid, NID_certBag);
    EXPECT_EQ(withKey[0].name, "certFriendlyNameXXX");
    EXPECT_EQ(withKey[0].keyId, h);
    for (int i : {1, 2}) {
        EXPECT_EQ(withKey[i].nid, NID_certBag);
        EXPECT_EQ(withKey[i].name, "CAFriendlyNameXXX");
        EXPECT_TRUE(withKey[i].keyId.empty());
    }
    EXPECT_EQ(withKey[3].nid, NID_pkcs8ShroudedKeyBag);
    EXPECT_EQ(withKey[3].name, "privateKeyFriendlyNameXXX");
    EXPECT_EQ(withKey[3].keyId, h);
    vexa_test::write_bytes(stores.Path("chain.p12"), out);
    // The host's openssl, with its own provider modules (the test may run emulated).
    const std::string cmd = "env -u OPENSSL_MODULES openssl pkcs12 -legacy -in " + stores.Path("chain.p12") +
                            " -passin pass:export -nodes -out " + stores.Path("chain.pem") + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    const std::string pem = vexa_test::slurp(stores.Path("chain.pem"));
    size_t certs = 0;
    for (size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = pem.find("BEGIN CERTIFICATE", at + 1))
        ++certs;
    EXPECT_EQ(certs, 3u);
    EXPECT_NE(pem.find("PRIVATE KEY"), std::string::npos);

    // The collection is not repeated; without a password there is no key bag.
    std::vector<byte> plain(16384);
    printed = Stdout(
        [&] { EXPECT_EQ(cert->ExportCertChain(0, nullptr, 0, plain.data(), 16384, &needed), VZ_CERT_S_OK); });
    EXPECT_EQ(printed, "");
    plain.resize(needed);
    EXPECT_EQ(Bags(plain, nullptr).size(), 3u);

    // Format 1 after a successful collection is the handled range exception.
    std::string err = Stderr(
        [&] { EXPECT_EQ(cert->ExportCertChain(1, nullptr, 0, plain.data(), 16, &needed), VZ_CERT_S_FALSE); });
    EXPECT_NE(err.find("only pkcs12 format is presently supported for cert chain export"), std::string::npos)
        << err;
}

TEST(VzCertChainExport, FailedCollectionIsNotRetried) {
    const Der& der = chain_pki().client;
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    auto cert = MakeCert(x);  // no store: no library to build with
    X509_free(x);
    std::vector<byte> out(64, 0xAA);
    uint32_t needed = 0;
    HRESULT hr = 0;
    EXPECT_EQ(Stdout([&] { hr = cert->ExportCertChain(0, nullptr, 0, out.data(), 64, &needed); }),
              "failed to create chain engine\n");
    EXPECT_EQ(hr, VZ_CERT_S_FALSE);
    EXPECT_EQ(out, std::vector<byte>(64, 0xAA));
    std::string err;
    EXPECT_EQ(Stdout([&] {
                  err = Stderr([&] { hr = cert->ExportCertChain(1, nullptr, 0, out.data(), 64, &needed); });
              }),
              "");
    EXPECT_EQ(hr, VZ_CERT_S_FALSE);
    EXPECT_EQ(err, "");  // failed at once, before the format rule
    EXPECT_EQ(cert->ExportCertChain(0, nullptr, 0, nullptr, 0, &needed), VZ_CERT_E_POINTER);
}

}  // namespace
