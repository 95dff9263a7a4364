// The certificate library's hot paths beside the bare OpenSSL calls they wrap, in the same
// run: decoding a DER certificate with its thumbprint, and building and verifying a server
// chain against a trust set.
//
// Compare each BM_VzCert* row with its BM_OpenSsl* row: the difference is the library's
// own cost (objects, counted references, the boundary).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <vector>

#include "VzCertChainEngine.h"
#include "VzCertLib.h"
#include "VzCertStore.h"
#include "clients/dcfComClient.h"
#include "test_chain_pki.h"
#include "vzOpenSslHolders.h"

namespace {

using Der = std::vector<uint8_t>;

void BM_VzCertLoadAndThumbprint(benchmark::State& state) {
    const Der& der = vexa_test::chain_pki().server;
    for (auto _ : state) {
        vzOpenSslCertContext cert;
        cert.LoadDer(der.data(), uint32_t(der.size()));
        dcfPrimitiveArray<byte> hash;
        cert.GetThumbprint(hash);
        benchmark::DoNotOptimize(hash.GetData());
    }
}
BENCHMARK(BM_VzCertLoadAndThumbprint);

void BM_OpenSslLoadAndThumbprint(benchmark::State& state) {
    const Der& der = vexa_test::chain_pki().server;
    for (auto _ : state) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, long(der.size()));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        X509_digest(x, EVP_sha1(), md, &n);
        benchmark::DoNotOptimize(md);
        X509_free(x);
    }
}
BENCHMARK(BM_OpenSslLoadAndThumbprint);

// An engine whose trust set holds the root and the intermediate, from an in-memory store.
struct Engine {
    dcfComPtr<CComObject<CVzCertLib>> lib;
    dcfComClient<IVzCertChainEngine> engine;
    Engine() {
        dcfCreateInstance(&lib);
        dcfComClient<IVzCertStore> store;
        lib->OpenCertStore(nullptr, nullptr, 0, &store);
        int16_t added = 0;
        for (const Der* d : {&vexa_test::chain_pki().root, &vexa_test::chain_pki().intermediate})
            store->AddCertBlob(d->data(), int32_t(d->size()), VZ_CERT_EXPORT_FORMAT_DER, &added);
        lib->CreateEmptyCertChainEngine(&engine);
        engine->put_RootStore(store);
    }
};

void BM_VzCertValidateServerChain(benchmark::State& state) {
    Engine e;
    const Der& der = vexa_test::chain_pki().server;
    // The validation's diagnostic lines go to the console; keep them out of the figures.
    FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        dcfComClient<IVzCertChainValidation> v;
        e.engine->CreateValidation(&v);
        int16_t ok = 0;
        v->SetEndCert(der.data(), uint32_t(der.size()), &ok);
        dcfComClient<IVzCertChain> chain;
        v->CreateChain(VZ_CERT_USAGE_SERVER, &chain);
        VZ_CERT_TRUST trust = 0;
        chain->get_Trust(&trust);
        benchmark::DoNotOptimize(trust);
    }
    std::fclose(stdout);
    stdout = saved;
}
BENCHMARK(BM_VzCertValidateServerChain);

void BM_OpenSslValidateServerChain(benchmark::State& state) {
    X509_STORE* set = X509_STORE_new();
    for (const Der* d : {&vexa_test::chain_pki().root, &vexa_test::chain_pki().intermediate}) {
        const unsigned char* p = d->data();
        X509* x = d2i_X509(nullptr, &p, long(d->size()));
        X509_STORE_add_cert(set, x);
        X509_free(x);
    }
    const Der& der = vexa_test::chain_pki().server;
    for (auto _ : state) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, long(der.size()));
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, set, x, nullptr);
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        benchmark::DoNotOptimize(X509_verify_cert(ctx));
        X509_STORE_CTX_free(ctx);
        X509_free(x);
    }
    X509_STORE_free(set);
}
BENCHMARK(BM_OpenSslValidateServerChain);

}  // namespace

BENCHMARK_MAIN();
