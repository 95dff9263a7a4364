// The OpenSSL holders: decoding, thumbprints and ownership (freed once, checked under
// AddressSanitizer).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "vzCertTestSupport.h"
#include "vzOpenSslHolders.h"

using namespace vzcert_test;

namespace {

X509* Client() { return vexa_test::test_pki().client.cert.get(); }

TEST(vzOpenSslCertContext, LoadDerRefusesNullEmptyAndGarbageAndEndsEmpty) {
    const std::vector<uint8_t> der = Der(Client());
    const byte garbage[] = {0x30, 0x03, 0x02, 0x01, 0x05, 0xff};
    struct Case {
        const byte* data;
        uint32_t length;
    };
    for (const Case& c : {Case{nullptr, 10}, Case{der.data(), 0}, Case{garbage, sizeof garbage},
                          Case{der.data(), uint32_t(der.size() / 2)}}) {
        vzOpenSslCertContext holder;
        ASSERT_TRUE(holder.LoadDer(der.data(), uint32_t(der.size())));
        EXPECT_FALSE(holder.LoadDer(c.data, c.length));
        EXPECT_EQ(holder.Get(), nullptr);
    }
}

TEST(vzOpenSslCertContext, ThumbprintIsSha1OfTheDerCachedOrNot) {
    const std::vector<uint8_t> der = Der(Client());
    byte expected[20];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(der.data(), der.size(), expected, &n, EVP_sha1(), nullptr), 1);
    for (bool cached : {false, true}) {
        vzOpenSslCertContext holder;
        ASSERT_TRUE(holder.LoadDer(der.data(), uint32_t(der.size())));
        if (cached) X509_check_purpose(holder.Get(), -1, 0);
        dcfPrimitiveArray<byte> hash;
        holder.GetThumbprint(hash);
        ASSERT_EQ(hash.GetSize(), 20u);
        EXPECT_EQ(memcmp(hash.GetData(), expected, 20), 0);
    }
    vzOpenSslCertContext empty;
    dcfPrimitiveArray<byte> untouched;
    const byte marker[] = {1, 2, 3};
    untouched.Assign(marker, 3);
    empty.GetThumbprint(untouched);
    EXPECT_EQ(untouched.GetSize(), 3u);
}

TEST(vzOpenSslHolders, AttachFreesTheOldObjectOnceAndDetachFreesNothing) {
    X509* first = X509_dup(Client());
    X509* second = X509_dup(Client());
    ASSERT_EQ(X509_up_ref(first), 1);  // our own reference outlives the holder's
    {
        vzOpenSslCertContext holder;
        holder.Attach(first);
        holder.Attach(second);  // drops the holder's reference on first
        holder.Attach(second);  // the same object again: kept, not freed
        EXPECT_EQ(holder.Get(), second);
    }
    // first is still ours to free: a double free or a leak would show under the sanitizer.
    X509_free(first);

    X509* kept = X509_dup(Client());
    {
        vzOpenSslCertContext holder;
        holder.Attach(kept);
        EXPECT_EQ(holder.Detach(), kept);
        EXPECT_EQ(holder.Get(), nullptr);
        holder.Free();  // empty: nothing happens
    }
    X509_free(kept);
}

TEST(vzOpenSslHolders, StackHolderFreesItsCertificatesAndCreateReplaces) {
    vzOpenSslCertStackContext stack;
    ASSERT_TRUE(stack.CreateEmpty());
    for (int i = 0; i < 3; ++i) sk_X509_push(stack.Get(), X509_dup(Client()));
    EXPECT_EQ(sk_X509_num(stack.Get()), 3);
    ASSERT_TRUE(stack.CreateEmpty());  // the full stack goes, with its certificates
    EXPECT_EQ(sk_X509_num(stack.Get()), 0);
    sk_X509_push(stack.Get(), X509_dup(Client()));

    vzOpenSslStoreHandle store;
    ASSERT_TRUE(store.Create());
    X509_STORE_add_cert(store.Get(), Client());
    vzOpenSslChainContext chain;
    ASSERT_TRUE(chain.Create());
    vzOpenSslChainEngineHandle engine;
    engine.Reset();
}

}  // namespace
