// Whole EAP-TLS authentications (TLS 1.0, full handshakes, RSA client certificate signed by
// the host) and PEAPv0/EAP-MSCHAPv2 authentications against hostapd's EAP server on loopback,
// through the EAP driver that plays the link layer. Counters per authentication:
//   peer_cpu_ms  thread CPU inside the sequencer and the method (RADIUS client and server
//                excluded), plus, in the cold rows, building the crypto identity;
//   wall_ms      the whole authentication as the station waits for it;
//   peak_rss_kib the process's peak resident set (getrusage).
// Warm: the TLS identity is built once, as the toolkit does per configuration. Cold: the
// crypto object, the identity, and the certificate and key loading inside each iteration.
// The reference in the same run is BM_BareOpenSslHandshake: one TLS 1.0 handshake between two
// bare OpenSSL memory connections with the same keys, client and server together.
//
//   build/default/bin/eap_tls_bench
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "../tests/vzSupp/eap_radius_driver.h"
#include "../tests/vzSupp/tls_method_world.h"
#include "radius_server.h"

namespace {

// hostapd keeps finished sessions for a while: a fixed number of runs per row.
constexpr int kIterations = 100;

struct Files {
    vexa_test::TempRoot root{"eaptls_bench"};
    Files() { vexa_test::write_test_pki(root.dir); }
};

vexa_test::RadiusServer* Server() {
    static Files files;
    static std::unique_ptr<vexa_test::RadiusServer> server;
    if (!server) {
        vexa_test::RadiusServerOptions opt;
        opt.users = {{"station", "", {"TLS"}}, {"peap", "peap pw", {"MSCHAPV2"}, true}};
        opt.extra_users = "\"peap\" PEAP [ver=0]\n";
        opt.tls =
            vexa_test::RadiusServerTls{files.root.dir + "/ca.pem", files.root.dir + "/server.pem",
                                       files.root.dir + "/server.key", "", files.root.dir + "/dh2048.pem"};
        server = std::make_unique<vexa_test::RadiusServer>(vexa_test::RadiusServerKind::kHostapd, opt);
        std::string err;
        if (!server->start(&err)) {
            fprintf(stderr, "hostapd did not start: %s\n", err.c_str());
            server.reset();
        }
    }
    return server.get();
}

double PeakRssKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss);
}

bool RunOnce(vexa_test::RadiusServer& server, const tlstest::StationCrypto& crypto, double* cpu,
             bool peap = false) {
    eaptest::EapRadiusDriver driver(server.port(), server.secret());
    if (peap) {
        driver.Configure("peap", "peap pw", {25});
        const int32_t inner[] = {26};
        driver.Identity().SetEapTypes(tessarySuppIdentity::kPeapTypes, inner, 1);
        crypto.InstallPlain(driver.Identity());
    } else {
        driver.Configure("station", nullptr, {13});
        crypto.Install(driver.Identity());
    }
    driver.host.hostSigner = [](int32_t, const byte* d, uint32_t n, byte* out, uint32_t cap) {
        return tlstest::SignDigest(vexa_test::test_pki().client.key.get(), d, n, out, cap);
    };
    const eaptest::EapRunResult r = driver.Run();
    *cpu += r.peerCpuSeconds;
    return r.verdict == tisim::RadiusCode::kAccept && r.mskMatchesMppe;
}

void Report(benchmark::State& state, double cpu, double wall) {
    const double n = double(state.iterations());
    state.counters["peer_cpu_ms"] = cpu * 1e3 / n;
    state.counters["wall_ms"] = wall * 1e3 / n;
    state.counters["peak_rss_kib"] = PeakRssKib();
}

void Warm(benchmark::State& state, bool peap) {
    vexa_test::RadiusServer* server = Server();
    if (server == nullptr) {
        state.SkipWithError("no server");
        return;
    }
    tlstest::Library library;
    tlstest::StationCrypto crypto;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunOnce(*server, crypto, &cpu, peap)) {
            state.SkipWithError("not accepted");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, cpu, wall);
}
void BM_EapTlsWarm(benchmark::State& state) { Warm(state, false); }
BENCHMARK(BM_EapTlsWarm)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
void BM_PeapMsChapV2Warm(benchmark::State& state) { Warm(state, true); }
BENCHMARK(BM_PeapMsChapV2Warm)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

void Cold(benchmark::State& state, bool peap) {
    vexa_test::RadiusServer* server = Server();
    if (server == nullptr) {
        state.SkipWithError("no server");
        return;
    }
    tlstest::Library library;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double before = eaptest::ThreadCpuSeconds();
        auto crypto = std::make_unique<tlstest::StationCrypto>();
        cpu += eaptest::ThreadCpuSeconds() - before;
        if (!RunOnce(*server, *crypto, &cpu, peap)) {
            state.SkipWithError("not accepted");
            return;
        }
        const double release = eaptest::ThreadCpuSeconds();
        crypto.reset();
        cpu += eaptest::ThreadCpuSeconds() - release;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, cpu, wall);
}
void BM_EapTlsCold(benchmark::State& state) { Cold(state, false); }
BENCHMARK(BM_EapTlsCold)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
void BM_PeapMsChapV2Cold(benchmark::State& state) { Cold(state, true); }
BENCHMARK(BM_PeapMsChapV2Cold)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

// The floor: a bare OpenSSL TLS 1.0 handshake in memory with the same certificates, both
// ends in this thread (so its CPU counts client and server).
void BM_BareOpenSslHandshake(benchmark::State& state) {
    const auto& pki = vexa_test::test_pki();
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    for (SSL_CTX* c : {sctx, cctx}) {
        SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_VERSION);
        SSL_CTX_set_security_level(c, 0);
        SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    }
    SSL_CTX_use_certificate(sctx, pki.server.cert.get());
    SSL_CTX_use_PrivateKey(sctx, pki.server.key.get());
    SSL_CTX_use_certificate(cctx, pki.client.cert.get());
    SSL_CTX_use_PrivateKey(cctx, pki.client.key.get());
    SSL_CTX_set_verify(sctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_OFF);
    double cpu = 0;
    for (auto _ : state) {
        const double before = eaptest::ThreadCpuSeconds();
        SSL* s = SSL_new(sctx);
        SSL* c = SSL_new(cctx);
        BIO *bc = nullptr, *bs = nullptr;
        BIO_new_bio_pair(&bc, 0, &bs, 0);
        SSL_set_bio(c, bc, bc);
        SSL_set_bio(s, bs, bs);
        SSL_set_connect_state(c);
        SSL_set_accept_state(s);
        for (int i = 0; i < 20 && !(SSL_is_init_finished(c) && SSL_is_init_finished(s)); ++i) {
            SSL_do_handshake(c);
            SSL_do_handshake(s);
        }
        if (!SSL_is_init_finished(c)) {
            state.SkipWithError("bare handshake failed");
            break;
        }
        SSL_free(c);
        SSL_free(s);
        cpu += eaptest::ThreadCpuSeconds() - before;
    }
    state.counters["cpu_ms"] = cpu * 1e3 / double(state.iterations());
    SSL_CTX_free(sctx);
    SSL_CTX_free(cctx);
}
BENCHMARK(BM_BareOpenSslHandshake)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
