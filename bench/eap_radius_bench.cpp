// One whole outer authentication against hostapd's EAP server, through the EAP driver that
// plays the link layer: EAP-MD5 and EAP-MSCHAPv2 by the supplicant's sequencer and methods.
// The reference in the same run is the same EAP-MD5 exchange with the answer computed by
// hand (OpenSSL's MD5) and no EAP stack: the server's and the RADIUS round trips' floor.
//
//   build/default/bin/eap_radius_bench
//
// BM_Peer* minus BM_BareMd5Exchange is the peer's own cost of an authentication.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "../tests/vzSupp/eap_radius_driver.h"
#include "radius_server.h"

namespace {

// hostapd keeps every finished session for a while and serves at most 1000 at once: each
// row runs a fixed number of authentications against the one server start.
constexpr int kIterations = 200;

vexa_test::RadiusServer* Server() {
    static std::unique_ptr<vexa_test::RadiusServer> server;
    if (!server) {
        vexa_test::RadiusServerOptions opt;
        opt.users = {{"alice", "correct horse", {"MD5"}}, {"bob", "clientPass", {"MSCHAPV2"}}};
        server = std::make_unique<vexa_test::RadiusServer>(vexa_test::RadiusServerKind::kHostapd, opt);
        std::string err;
        if (!server->start(&err)) {
            fprintf(stderr, "hostapd did not start: %s\n", err.c_str());
            server.reset();
        }
    }
    return server.get();
}

void Peer(benchmark::State& state, const char* user, const char* password, int32_t type) {
    vexa_test::RadiusServer* server = Server();
    if (server == nullptr) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        eaptest::EapRadiusDriver driver(server->port(), server->secret());
        driver.Configure(user, password, {type});
        const eaptest::EapRunResult r = driver.Run();
        if (r.verdict != tisim::RadiusCode::kAccept) {
            state.SkipWithError(("not accepted: " + r.error).c_str());
            return;
        }
    }
}

void BM_PeerMd5(benchmark::State& state) { Peer(state, "alice", "correct horse", 4); }
BENCHMARK(BM_PeerMd5)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);

void BM_PeerMsChapV2(benchmark::State& state) { Peer(state, "bob", "clientPass", 26); }
BENCHMARK(BM_PeerMsChapV2)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);

void BM_BareMd5Exchange(benchmark::State& state) {
    vexa_test::RadiusServer* server = Server();
    if (server == nullptr) {
        state.SkipWithError("no server");
        return;
    }
    const std::string user = "alice", password = "correct horse";
    for (auto _ : state) {
        tisim::RadiusClientOptions o;
        o.port = server->port();
        o.secret.assign(server->secret().begin(), server->secret().end());
        tisim::RadiusClient client(std::move(o));
        std::string err;
        client.open(&err);
        tisim::Bytes identity = {2, 0, 0, uint8_t(5 + user.size()), 1};
        identity.insert(identity.end(), user.begin(), user.end());
        auto challenge = client.exchange({user, identity, {}}, &err);
        if (!challenge || challenge->eap.size() < 6 + 16) {
            state.SkipWithError("no challenge");
            return;
        }
        const tisim::Bytes& req = challenge->eap;
        tisim::Bytes in = {req[1]};
        in.insert(in.end(), password.begin(), password.end());
        in.insert(in.end(), req.begin() + 6, req.begin() + 6 + req[5]);
        tisim::Bytes answer = {2, req[1], 0, 22, 4, 16};
        answer.resize(22);
        EVP_Digest(in.data(), in.size(), answer.data() + 6, nullptr, EVP_md5(), nullptr);
        auto end = client.exchange({user, answer, challenge->state}, &err);
        if (!end || end->code != tisim::RadiusCode::kAccept) {
            state.SkipWithError("not accepted");
            return;
        }
    }
}
BENCHMARK(BM_BareMd5Exchange)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
