// The library object, the COM conventions every object follows, and the method boundary.
#include <gtest/gtest.h>

#include <stdexcept>

#include "VzCertLib.h"
#include "pinc/pincUnicodeString.h"
#include "vzCertBoundary.h"
#include "vzCertTestSupport.h"

using namespace vzcert_test;

namespace {

dcfComPtr<CComObject<CVzCertLib>> NewLib() {
    dcfComPtr<CComObject<CVzCertLib>> lib;
    dcfCreateInstance(&lib);
    return lib;
}

TEST(VzCertLib, PropertyIdsByNameWithoutCase) {
    struct Case {
        const char16_t* name;
        int32_t id;
    };
    const Case cases[] = {
        {u"Version", 1},
        {u"serial number", 2},
        {u"SIGNATURE ALGORITHM", 3},
        {u"Issuer", 4},
        {u"Not Before", 5},
        {u"not after", 6},
        {u"sUbJeCt NaMe", 7},
        {u"Subject Public Key Info", 8},
        {u"Issuer Unique Id", 9},
        {u"Subject Unique Id", 10},
        {u"Issuer Alternate Name", 11},
        {u"Subject Alternate Name", 12},
        {u"Basic Constraints", 13},
        {u"Common Name", 14},
        {u"Subject Alt Name DNS Name", 15},
        {u"Extended Key Usage", 16},
        {u"Subject Name Simple Display", 18},
        {u"Subject Name ", 0},  // the whole name must match
        {u"Subject", 0},
        {u"", 0},
        {nullptr, 0},
    };
    auto lib = NewLib();
    for (const Case& c : cases) {
        pincUnicodeString name(static_cast<const OLECHAR*>(c.name));
        int32_t id = -1;
        EXPECT_EQ(lib->GetPropertyId(name, &id), VZ_CERT_S_OK);
        EXPECT_EQ(id, c.id) << (c.name ? Narrow(name) : "NULL");
    }
}

TEST(VzCertLib, NullOutputsAreRefusedAndUnimplementedOperationsSaySo) {
    auto lib = NewLib();
    const int32_t before = lib->GetRefCount();
    EXPECT_EQ(lib->OpenCertStore(nullptr, nullptr, 0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->CreateCertChainEngine(nullptr, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->CreateEmptyCertChainEngine(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->CreateCertName(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetPropertyId(nullptr, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetRefCount(), before);

    EXPECT_EQ(lib->OpenRemoteStore(nullptr), VZ_CERT_E_NOTIMPL);
    BSTR text = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(lib->GetPropertyName(1, 0, 0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetPropertyName(1, 0, 0, &text), VZ_CERT_E_NOTIMPL);
    EXPECT_EQ(lib->GetLibraryVersion(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetLibraryVersion(&n), VZ_CERT_E_NOTIMPL);
    EXPECT_EQ(lib->GetStoreLocation(0, nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetStoreLocation(0, &text), VZ_CERT_E_NOTIMPL);
    EXPECT_EQ(lib->GetStoreName(nullptr), VZ_CERT_E_POINTER);
    EXPECT_EQ(lib->GetStoreName(&n), VZ_CERT_E_NOTIMPL);
}

TEST(VzCertLib, QueryInterfaceAnswersNotImplementedOnEveryObject) {
    auto lib = NewLib();
    IVzCertName* name = nullptr;
    ASSERT_EQ(lib->CreateCertName(&name), VZ_CERT_S_OK);
    IVzCertStore* store = nullptr;
    ASSERT_EQ(lib->OpenCertStore(nullptr, nullptr, 0, &store), VZ_CERT_S_OK);
    IVzCertChainEngine* engine = nullptr;
    ASSERT_EQ(lib->CreateEmptyCertChainEngine(&engine), VZ_CERT_S_OK);
    auto cert = MakeCert(vexa_test::test_pki().client.cert.get());

    IUnknown* objects[] = {static_cast<IVzCertLib*>(lib), name, store, engine, cert->Interface()};
    for (IUnknown* o : objects) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(o->QueryInterface(IUnknown::kIID, &out), VZ_CERT_E_NOTIMPL);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    }
    name->Release();
    store->Release();
    engine->Release();
}

TEST(VzCertLib, UnknownStoreNamesGiveEmptyStoresAndLocationsDecideTheEngineStores) {
    StoreRoot dir;
    auto lib = NewLib();
    for (const char16_t* n : {u"Other", u"", static_cast<const char16_t*>(nullptr)}) {
        pincUnicodeString name(static_cast<const OLECHAR*>(n));
        IVzCertStore* store = nullptr;
        ASSERT_EQ(lib->OpenCertStore(name, nullptr, 0, &store), VZ_CERT_S_OK);
        ASSERT_NE(store, nullptr);
        IVzCertArray* all = nullptr;
        ASSERT_EQ(store->get_Enumeration(&all), VZ_CERT_S_OK);
        int32_t count = -1;
        EXPECT_EQ(all->get_NumCerts(&count), VZ_CERT_S_OK);
        EXPECT_EQ(count, 0);
        all->Release();
        store->Release();
    }
    struct Case {
        const char16_t* location;
        bool stores;
    };
    for (const Case& c : {Case{u"Current User", true}, Case{u"Local Machine", true},
                          Case{u"current user", false}, Case{u"Remote Store", false}, Case{nullptr, false}}) {
        pincUnicodeString location(static_cast<const OLECHAR*>(c.location));
        IVzCertChainEngine* engine = nullptr;
        ASSERT_EQ(lib->CreateCertChainEngine(location, &engine), VZ_CERT_S_OK);
        IVzCertStore* root = nullptr;
        IVzCertStore* ca = nullptr;
        EXPECT_EQ(engine->get_RootStore(&root), VZ_CERT_S_OK);
        EXPECT_EQ(engine->get_IntermediateStore(&ca), VZ_CERT_S_OK);
        EXPECT_EQ(root != nullptr, c.stores);
        EXPECT_EQ(ca != nullptr, c.stores);
        IUnknown* factory = nullptr;
        EXPECT_EQ(engine->get_Factory(&factory), VZ_CERT_S_OK);
        EXPECT_EQ(factory, static_cast<IUnknown*>(static_cast<IVzCertLib*>(lib)));
        for (IUnknown* p : {static_cast<IUnknown*>(root), static_cast<IUnknown*>(ca), factory})
            if (p != nullptr) p->Release();
        engine->Release();
    }
}

TEST(VzCertLib, MyStoreLoadsItsDirectoryInAnyLetterCase) {
    StoreRoot dir;
    vexa_test::write_bytes(dir.Path("my/a.cer"), Der(vexa_test::test_pki().client.cert.get()));
    auto lib = NewLib();
    pincUnicodeString name(static_cast<const OLECHAR*>(u"mY"));
    IVzCertStore* store = nullptr;
    ASSERT_EQ(lib->OpenCertStore(name, nullptr, 0, &store), VZ_CERT_S_OK);
    IVzCertArray* all = nullptr;
    ASSERT_EQ(store->get_Enumeration(&all), VZ_CERT_S_OK);
    int32_t count = 0;
    all->get_NumCerts(&count);
    EXPECT_EQ(count, 1);
    all->Release();
    store->Release();
}

// The boundary every method runs its body in.
TEST(VzCertBoundary, ForeignExceptionBecomesAHandledReportAndSFalse) {
    HRESULT hr = 0;
    const std::string err = Stderr([&] {
        hr = vzCertBoundary("vzCert/vzCert_O/VzCertLib", 32,
                            []() -> HRESULT { throw std::runtime_error("x"); });
    });
    EXPECT_EQ(hr, VZ_CERT_S_FALSE);
    EXPECT_EQ(err.rfind("HANDLED ", 0), 0u) << err;
    EXPECT_NE(err.find("non-DCF exception caught in vzCert implementation"), std::string::npos);
    EXPECT_NE(err.find("Exception Handled"), std::string::npos);
    EXPECT_NE(err.find("vzCert/vzCert_O/VzCertLib:32"), std::string::npos);
}

TEST(VzCertBoundary, DcfExceptionGetsALevelAndFiveLevelsAreTheLimit) {
    struct Case {
        int levelsUsed;
        const char* last;
    };
    for (const Case& c : {Case{0, "Exception Handled"}, Case{4, "!!! exception levels exceeded !!!"}}) {
        HRESULT hr = 0;
        const std::string err = Stderr([&] {
            hr = vzCertBoundary("vzCert/vzCert_O/VzCertLib", 88, [&]() -> HRESULT {
                dcfRangeException e("inner");
                for (int i = 0; i < c.levelsUsed; ++i) e.AddLevel();
                throw e;
            });
        });
        EXPECT_EQ(hr, VZ_CERT_S_FALSE);
        EXPECT_NE(err.find(c.last), std::string::npos) << err;
        EXPECT_NE(err.find("vzCert/vzCert_O/VzCertLib:88"), std::string::npos) << err;
    }
}

TEST(VzCertLib, WideStringRoutines) {
    EXPECT_EQ(vzCertWideCompare(nullptr, nullptr), 0);
    EXPECT_LT(vzCertWideCompare(nullptr, u""), 0);
    EXPECT_GT(vzCertWideCompare(u"a", nullptr), 0);
    EXPECT_LT(vzCertWideCompare(u"Root", u"root"), 0);
    EXPECT_EQ(vzCertWideCompareNoCase(u"Root", u"rOOT"), 0);
    EXPECT_LT(vzCertWideCompareNoCase(u"Roo", u"root"), 0);
    EXPECT_EQ(vzCertWideLength(nullptr), 0u);
    EXPECT_EQ(vzCertWideLength(u"Current User"), 12u);
}

}  // namespace
