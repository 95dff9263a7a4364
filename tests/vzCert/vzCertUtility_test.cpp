// The error-checked wrappers, seen through recording fakes of the interfaces they call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vzCertTestSupport.h"
#include "vzCertUtility.h"

using namespace vzcert_test;

namespace {

// Counts nothing: the fakes live on the stack of their test.
template <class I>
struct Uncounted : I {
    HRESULT QueryInterface(const IID&, void**) override { return VZ_CERT_E_NOTIMPL; }
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
};

struct FakeCert : Uncounted<IVzCert> {
    uint32_t derSize = 0;
    HRESULT result = VZ_CERT_S_OK;
    std::vector<uint32_t> offered;
    HRESULT ExportCert(int32_t, const char*, uint32_t, byte* buffer, uint32_t size,
                       uint32_t* needed) override {
        offered.push_back(size);
        *needed = result == VZ_CERT_S_OK ? derSize : 0;
        if (result == VZ_CERT_S_OK && size >= derSize) memset(buffer, 0x42, derSize);
        return result;
    }
    HRESULT get_Hash(byte* b, uint32_t size, uint32_t* length) override {
        offered.push_back(size);
        *length = 20;
        if (size >= 20) memset(b, 0x11, 20);
        return result;
    }
    HRESULT CheckUsage(int32_t usage, int16_t* valid) override {
        *valid = usage == 0 ? VZ_CERT_FALSE : VZ_CERT_TRUE;
        return result;
    }
    HRESULT ExportCertChain(int32_t, const char*, uint32_t, byte*, uint32_t, uint32_t*) override { return 0; }
    HRESULT ApplyTransform(int32_t, const byte*, uint32_t, byte*, uint32_t, uint32_t*, int16_t*) override {
        return 0;
    }
    HRESULT ApplyTransformEx(int32_t, const byte*, uint32_t, byte*, uint32_t, IVzCertSecurityProvider*,
                             uint32_t* length, int16_t* done) override {
        *length = 128;
        *done = VZ_CERT_FALSE;
        return result;
    }
    HRESULT get_HasPrivateKey(int16_t*) override { return 0; }
    HRESULT GetPropertyString(int32_t, BSTR*) override { return 0; }
    HRESULT GetPropertyLong(int32_t, int32_t*) override { return 0; }
    HRESULT GetPropertyDate(int32_t, void*) override { return 0; }
    HRESULT GetPropertyBytes(int32_t, byte*, uint32_t, uint32_t*) override { return 0; }
    HRESULT get_Factory(IVzCertStore**) override { return 0; }
};

TEST(vzCertUtility, ExportGrowsTheArrayUntilTheEncodingFits) {
    struct Case {
        uint32_t der;
        uint32_t capacity;
        std::vector<uint32_t> offered;
    };
    for (const Case& c : {Case{900, 0, {256, 900}}, Case{200, 0, {256}}, Case{200, 512, {512}}}) {
        FakeCert fake;
        fake.derSize = c.der;
        dcfComClient<IVzCert> cert(&fake);
        dcfPrimitiveArray<byte> out;
        out.Reserve(c.capacity);
        EXPECT_TRUE(vzCertUtility::ExportCert(cert, nullptr, 0, out, VZ_CERT_EXPORT_FORMAT_DER));
        EXPECT_EQ(fake.offered, c.offered);
        EXPECT_EQ(out.GetSize(), c.der);
    }
    FakeCert refusing;
    refusing.result = VZ_CERT_S_FALSE;
    dcfComClient<IVzCert> cert(&refusing);
    dcfPrimitiveArray<byte> out;
    EXPECT_FALSE(vzCertUtility::ExportCert(cert, nullptr, 0, out, 2));
    EXPECT_EQ(out.GetSize(), 0u);

    FakeCert hash;
    dcfComClient<IVzCert> h(&hash);
    dcfPrimitiveArray<byte> digest;
    EXPECT_TRUE(vzCertUtility::get_Hash(h, digest));
    EXPECT_EQ(hash.offered, std::vector<uint32_t>{20});
    EXPECT_EQ(digest.GetSize(), 20u);
}

TEST(vzCertUtility, ErrorCodesThrowWithTheWrappersMessage) {
    FakeCert fake;
    fake.result = VZ_CERT_E_FAIL;
    dcfComClient<IVzCert> cert(&fake);
    dcfPrimitiveArray<byte> out;
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"error return from ExportCert call in certificate utility object",
         [&] { vzCertUtility::ExportCert(cert, nullptr, 0, out, 1); }},
        {"error return from get_Hash call in certificate utility object",
         [&] { vzCertUtility::get_Hash(cert, out); }},
        {"error return from get_FriendlyName call in certificate utility object",
         [&] { vzCertUtility::CheckServerUsage(cert); }},
        {"error return from ApplyTransformEx call in certificate utility object",
         [&] {
             uint32_t n = 0;
             byte b[128] = {};
             vzCertUtility::ApplyTransformEx(cert, 0, b, 36, b, 128, nullptr, &n);
         }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (dcfRunTimeException& e) {
            EXPECT_STREQ(e.GetMessage(0), c.message);
            EXPECT_EQ(e.GetHResult(), VZ_CERT_E_FAIL);
            EXPECT_STREQ(e.GetFile(0), "vzSupp/inc/vzCertUtility");
        }
    }
    FakeCert plain;
    dcfComClient<IVzCert> ok(&plain);
    EXPECT_FALSE(vzCertUtility::CheckServerUsage(ok));  // answers 0 for usage 0: false, no exception
    uint32_t n = 0;
    byte b[128] = {};
    EXPECT_FALSE(vzCertUtility::ApplyTransformEx(ok, 0, b, 36, b, 128, nullptr, &n));  // S_OK, done 0
    EXPECT_EQ(n, 128u);
}

struct FakeArray : Uncounted<IVzCertChain> {
    HRESULT certResult = VZ_CERT_S_OK;
    HRESULT get_NumCerts(int32_t* n) override {
        *n = 0;
        return 0;
    }
    HRESULT get_Cert(int32_t, IVzCert** cert) override {
        *cert = nullptr;
        return certResult;
    }
    HRESULT get_CertHash(int32_t, byte*, uint32_t, uint32_t*) override { return 0; }
    HRESULT get_Factory(IUnknown**) override { return 0; }
    HRESULT get_Trust(VZ_CERT_TRUST* t) override {
        *t = 0x20;
        return 0;
    }
    HRESULT get_Reserved(int32_t, void**) override { return VZ_CERT_E_NOTIMPL; }
};

TEST(vzCertUtility, GetCertNeedsACertificate) {
    FakeArray fake;
    dcfComClient<IVzCertChain> chain(&fake);
    dcfComClient<IVzCert> cert;
    EXPECT_FALSE(vzCertUtility::get_Cert(chain, 0, cert));
    VZ_CERT_TRUST trust = 0;
    EXPECT_TRUE(vzCertUtility::get_Trust(chain, &trust));
    EXPECT_EQ(trust, 0x20u);
    fake.certResult = 0x80004003u;
    EXPECT_THROW(vzCertUtility::get_Cert(chain, 0, cert), dcfRunTimeException);
}

// A validation and an engine that write down every call made to them.
struct Recorder {
    std::vector<std::string> calls;
};
struct FakeValidation : Uncounted<IVzCertChainValidation> {
    Recorder* r;
    int16_t accept = VZ_CERT_TRUE;
    HRESULT SetEndCert(const byte* der, uint32_t n, int16_t* ok) override {
        r->calls.push_back("SetEndCert " + std::string(reinterpret_cast<const char*>(der), n));
        *ok = accept;
        return 0;
    }
    HRESULT AddCert(const byte* der, uint32_t n, int16_t* ok) override {
        r->calls.push_back("AddCert " + std::string(reinterpret_cast<const char*>(der), n));
        *ok = VZ_CERT_TRUE;
        return 0;
    }
    HRESULT CreateChain(int32_t usage, IVzCertChain** chain) override {
        r->calls.push_back("CreateChain " + std::to_string(usage));
        *chain = nullptr;
        return 0;
    }
    HRESULT get_Factory(IUnknown**) override { return 0; }
    int32_t Release() override {
        r->calls.push_back("Release");
        return 1;
    }
};
struct FakeEngine : Uncounted<IVzCertChainEngine> {
    Recorder* r;
    FakeValidation* v;
    HRESULT CreateValidation(IVzCertChainValidation** out) override {
        r->calls.push_back("CreateValidation");
        *out = v;
        return 0;
    }
    HRESULT get_RootStore(IVzCertStore**) override { return 0; }
    HRESULT put_RootStore(IVzCertStore*) override { return 0; }
    HRESULT get_IntermediateStore(IVzCertStore**) override { return 0; }
    HRESULT put_IntermediateStore(IVzCertStore*) override { return 0; }
    HRESULT get_Factory(IUnknown**) override { return 0; }
};

TEST(vzCertUtility, BuildChainCallsInOrder) {
    Recorder r;
    FakeValidation v;
    v.r = &r;
    FakeEngine e;
    e.r = &r;
    e.v = &v;
    dcfComClient<IVzCertChainEngine> engine(&e);
    const vzCertUtility::CertBuffer certs[] = {{reinterpret_cast<const byte*>("end"), 3},
                                               {reinterpret_cast<const byte*>("ca1"), 3},
                                               {reinterpret_cast<const byte*>("ca2"), 3}};
    dcfComClient<IVzCertChain> chain;
    // CreateChain's S_OK is the answer, whatever came back.
    EXPECT_TRUE(vzCertUtility::BuildChain(engine, certs, 3, std::addressof(chain), 1));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"CreateValidation", "SetEndCert end", "AddCert ca1",
                                                 "AddCert ca2", "CreateChain 1", "Release"}));
    r.calls.clear();
    EXPECT_FALSE(vzCertUtility::BuildChain(engine, certs, 0, std::addressof(chain), 1));
    EXPECT_TRUE(r.calls.empty());
    v.accept = VZ_CERT_FALSE;
    EXPECT_FALSE(vzCertUtility::BuildChain(engine, certs, 3, std::addressof(chain), 0));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"CreateValidation", "SetEndCert end", "Release"}));
    try {
        vzCertUtility::BuildChain(engine, certs, 3, static_cast<dcfComClient<IVzCertChain>*>(nullptr), 0);
        ADD_FAILURE();
    } catch (dcfTargetDoesNotExistException& ex) {
        EXPECT_STREQ(ex.GetMessage(0), "target location for out parameter must not be NULL");
    }
}

}  // namespace
