// Single-block DES of the MS-CHAP computations against OpenSSL's DES (its legacy provider)
// in the same run, and the whole MS-CHAPv2 NT-Response for scale.
//
//   build/default/bin/mschap_bench
//
// Compare BM_RadDesBlock with BM_OpenSslDesBlock (items_per_second = blocks per second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "radDes.h"
#include "radMschapUtility.h"

namespace {

const byte kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

void BM_RadDesBlock(benchmark::State& state) {
    byte block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        radDesEncryptBlock(kKey, block, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RadDesBlock);

// A fresh key every block, as MS-CHAP uses DES: the key set-up is part of the cost.
void BM_OpenSslDesBlock(benchmark::State& state) {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (des == nullptr) {
        state.SkipWithError("OpenSSL has no DES here (legacy provider missing)");
        return;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    byte block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(ctx, des, nullptr, kKey, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, block, &n, block, 8);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    OSSL_PROVIDER_unload(deflt);
    OSSL_PROVIDER_unload(legacy);
}
BENCHMARK(BM_OpenSslDesBlock);

void BM_GenerateNTResponse(benchmark::State& state) {
    const byte auth[16] = {0x5B}, peer[16] = {0x21};
    byte hash[16], response[24];
    radMschapUtility::NtPasswordHash("clientPass", hash);
    for (auto _ : state) {
        radMschapUtility::GenerateNTResponse(auth, peer, "User", hash, response);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_GenerateNTResponse);

}  // namespace

BENCHMARK_MAIN();
