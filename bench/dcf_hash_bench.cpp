// The foundation library's SHA-1, MD5 and HMAC-SHA1 against OpenSSL's one-shot calls in
// the same run, at 64 B, 1 KiB and 16 KiB.
//
// The handset's CPU has no hash instructions, so the fair reference is OpenSSL's generic
// code. OpenSSL reads its CPU capability mask once, when it starts, from the environment:
//
//   generic:      OPENSSL_ia32cap=0 build/default/bin/dcf_hash_bench
//   accelerated:  build/default/bin/dcf_hash_bench
//
// Compare the bytes_per_second of each BM_Dcf* row with its BM_OpenSsl* row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfMD5.h"
#include "crypto/dcfSHA1.h"

namespace {

std::vector<uint8_t> Message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
    return m;
}

const uint8_t kKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                          0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

template <class Fn>
void Run(benchmark::State& state, Fn fn) {
    const std::vector<uint8_t> m = Message(static_cast<size_t>(state.range(0)));
    uint8_t out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        fn(m, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DcfSha1(benchmark::State& state) {
    Run(state, [](const std::vector<uint8_t>& m, uint8_t* out) { dcfSHA1Digest(out, m.data(), m.size()); });
}
void BM_OpenSslSha1(benchmark::State& state) {
    Run(state, [](const std::vector<uint8_t>& m, uint8_t* out) {
        EVP_Digest(m.data(), m.size(), out, nullptr, EVP_sha1(), nullptr);
    });
}
void BM_DcfMd5(benchmark::State& state) {
    Run(state, [](const std::vector<uint8_t>& m, uint8_t* out) { dcfMD5::Digest(out, m.data(), m.size()); });
}
void BM_OpenSslMd5(benchmark::State& state) {
    Run(state, [](const std::vector<uint8_t>& m, uint8_t* out) {
        EVP_Digest(m.data(), m.size(), out, nullptr, EVP_md5(), nullptr);
    });
}
void BM_DcfHmacSha1(benchmark::State& state) {
    dcfHmacSha1Context hmac;
    Run(state, [&hmac](const std::vector<uint8_t>& m, uint8_t* out) {
        dcfHmacSha1(hmac, kKey, sizeof(kKey), m.data(), m.size(), out);
    });
}
void BM_OpenSslHmacSha1(benchmark::State& state) {
    Run(state, [](const std::vector<uint8_t>& m, uint8_t* out) {
        unsigned int n = 0;
        HMAC(EVP_sha1(), kKey, sizeof(kKey), m.data(), m.size(), out, &n);
    });
}

#define DCF_SIZES Arg(64)->Arg(1024)->Arg(16384)
BENCHMARK(BM_DcfSha1)->DCF_SIZES;
BENCHMARK(BM_OpenSslSha1)->DCF_SIZES;
BENCHMARK(BM_DcfMd5)->DCF_SIZES;
BENCHMARK(BM_OpenSslMd5)->DCF_SIZES;
BENCHMARK(BM_DcfHmacSha1)->DCF_SIZES;
BENCHMARK(BM_OpenSslHmacSha1)->DCF_SIZES;

}  // namespace

int main(int argc, char** argv) {
    const char* cap = getenv("OPENSSL_ia32cap");
    benchmark::AddCustomContext("OPENSSL_ia32cap", cap != nullptr ? cap : "(unset: accelerated)");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
