// The pass-phrase key derivation (PBKDF2-HMAC-SHA1, 4096 iterations, 32 bytes) of the
// link's pre-shared-key cache, beside OpenSSL's in the same run.
//
//   BM_PskCacheDerive   tessarySuppPskCache::Update with a new SSID each time
//   BM_OpenSslPbkdf2    PKCS5_PBKDF2_HMAC with SHA-1 on the same input
//
// The handset's CPU has no hash instructions: compare with OPENSSL_ia32cap=0 (OpenSSL's
// generic code) as well as without it.
// Run: build/default/bin/psk_bench; OPENSSL_ia32cap=0 build/default/bin/psk_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "tessarySuppPskCache.h"

namespace {

const char kPassphrase[] = "ThisIsAPassword";

void BM_PskCacheDerive(benchmark::State& state) {
    tessarySuppPskCache cache;
    byte key[32];
    uint32_t n = 0;
    for (auto _ : state) {
        // A changed SSID makes the cache derive again.
        const uint32_t ssid = ++n;
        cache.Update(kPassphrase, reinterpret_cast<const byte*>(&ssid), sizeof ssid, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PskCacheDerive)->Unit(benchmark::kMillisecond);

void BM_OpenSslPbkdf2(benchmark::State& state) {
    unsigned char key[32];
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t ssid = ++n;
        PKCS5_PBKDF2_HMAC(kPassphrase, int(std::strlen(kPassphrase)),
                          reinterpret_cast<const unsigned char*>(&ssid), sizeof ssid, 4096, EVP_sha1(),
                          sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
