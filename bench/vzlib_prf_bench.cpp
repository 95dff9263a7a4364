// The TLS engine's TLS 1.0 PRF (the EAP-TLS key export) beside OpenSSL's own TLS1-PRF KDF,
// over the same 48-byte secret, label and 64-byte seed.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>

#include "vzlibFast.h"
#include "vzlibPrf_OSSL.h"

namespace {

uint8_t g_secret[48], g_seed[64];
const char kLabel[] = "client EAP encryption";

void BM_VzlibPrf(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(state.range(0)));
    for (auto _ : state) {
        vzlibTls1Prf(g_secret, sizeof g_secret, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1,
                     g_seed, sizeof g_seed, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSslTls1Prf(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(state.range(0)));
    uint8_t seed[sizeof kLabel - 1 + sizeof g_seed];
    std::memcpy(seed, kLabel, sizeof kLabel - 1);
    std::memcpy(seed + sizeof kLabel - 1, g_seed, sizeof g_seed);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    char md[] = "MD5-SHA1";
    for (auto _ : state) {
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, g_secret, 48),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed, sizeof seed),
            OSSL_PARAM_construct_end()};
        EVP_KDF_derive(ctx, out.data(), out.size(), params);
        EVP_KDF_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_KDF_free(kdf);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_VzlibTPrf(benchmark::State& state) {
    uint8_t out[48];
    for (auto _ : state) {
        tls_t_prf(g_secret, 32, "PAC to master secret label hash", g_seed, sizeof g_seed, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_VzlibPrf)->Arg(64)->Arg(176);
BENCHMARK(BM_OpenSslTls1Prf)->Arg(64)->Arg(176);
BENCHMARK(BM_VzlibTPrf);

}  // namespace

BENCHMARK_MAIN();
