// How long a roam keeps a call's audio waiting: from the association event to the last key
// the port waited for, as the simulated radio records it (its clock, in microseconds), for
// the four ways a roam can go, in one run:
//   - to an AP whose PMKSA keysmith holds from an earlier visit (cached PMKSA),
//   - to an AP keysmith pre-authenticated with through the AP in use and has not visited,
//   - the HVDP fast hand-off (the reassociation elements alone),
//   - a full PEAP authentication against hostapd, the reference beside them.
// The whole handset runs as processes (the end-to-end test world) with nothing injected:
// the radio itself sends the candidate lists and the HVDP start. The air has no simulated
// time (no dwell, no association time), so the interval holds no simulated air time: it is
// keysmith's, the radio's and the transports' own. Each benchmark checks that every roam
// took the way it measures (the record's "how"), and gives the median as median_ms.
//
// keysmith runs with its trace off and cellard with errors only, as on the handset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/keysmith_roam_steps.h"
#include "keysmith_world.h"
#include "sim_control.h"
#include "wlan_ipc.h"

namespace {

using vexa_test::KeysmithWorld;
using vexa_test::KeysmithWorldOptions;
using namespace roam_steps;

constexpr char kSsid[] = "bench-roam";
constexpr int kAps = 16;  // the AP first joined, and as many as a candidate list names after it

std::string bssid(int i) {
    char b[18];
    std::snprintf(b, sizeof b, "02:00:00:00:b7:%02x", i + 1);
    return b;
}

nlohmann::json bench_air(bool preauth, bool hvdp, int aps) {
    nlohmann::json air = {{"station_mac", "02:00:00:00:b7:a0"},
                          {"timing", {{"dwell_ms", 0}, {"assoc_ms", 0}, {"join_timeout_ms", 500}}},
                          {"aps", nlohmann::json::array()}};
    for (int i = 0; i < aps; ++i)
        air["aps"].push_back({{"bssid", bssid(i)},
                              {"ssid", kSsid},
                              {"channel", 1 + 5 * (i % 3)},
                              {"signal", i == 0 ? -40 : -50},
                              {"security", "wpa2-eap"},
                              {"preauth", preauth},
                              {"hvdp", hvdp}});
    return air;
}

// One handset connected by PEAP to the first AP of its air.
class Handset {
  public:
    Handset(nlohmann::json air) : world_(options(std::move(air))) {
        std::string err;
        if (!world_.start(&err)) {
            error_ = "the handset does not start: " + err;
            return;
        }
        const wlan_profile_t p =
            vexa_test::password_profile(kSsid, WLAN_SECURITY_PEAP, "bench-user", "bench pw");
        if (world_.set_profile(p) != 0 || !world_.wait_connected(std::chrono::seconds(30)) ||
            !world_.keys_agree(bssid(0)).empty())
            error_ = "no connection\n" + world_.log_tails();
    }
    const std::string& error() const { return error_; }
    KeysmithWorld& world() { return world_; }

    // Roams to bssid; the record of that association once its port is open, or none.
    std::optional<nlohmann::json> roam_to(const std::string& to) {
        const uint64_t since = next_record_seq(world_.sim());
        roam(world_, to);
        return wait_open(world_.sim(), since, to);
    }

  private:
    static KeysmithWorldOptions options(nlohmann::json air) {
        KeysmithWorldOptions o;
        vexa_test::RadiusServerOptions server;
        server.extra_users = "\"bench-user\" PEAP\n\"bench-user\" MSCHAPV2 \"bench pw\" [2]\n";
        o.radius = server;
        o.pki = true;
        o.air = std::move(air);
        o.keysmith_env = {"WLAN_LOG_STDERR=0"};
        o.cellard_args = {"-z", "-S", "3"};
        return o;
    }

    KeysmithWorld world_;
    std::string error_;
};

// One handset at a time (the client side is process-wide): the one asked for, the other
// stopped first.
Handset& handset(const std::string& name, const std::function<nlohmann::json()>& air) {
    static std::string current;
    static std::unique_ptr<Handset> h;
    if (!h || current != name) {
        h.reset();
        h = std::make_unique<Handset>(air());
        current = name;
    }
    return *h;
}

// Roams to next(i) in iteration i; each roam's record must satisfy `took`.
void run_roams(benchmark::State& state, Handset& h, const std::function<std::string(int)>& next,
               const std::function<bool(const nlohmann::json&)>& took) {
    if (!h.error().empty()) {
        state.SkipWithError(h.error().c_str());
        return;
    }
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const std::optional<nlohmann::json> a = h.roam_to(next(i++));
        if (!a) {
            state.SkipWithError("no roam");
            return;
        }
        if (!took(*a)) {
            state.SkipWithError(("the roam went another way: " + a->dump()).c_str());
            return;
        }
        const double us = a->at("handoff_us").get<double>();
        state.SetIterationTime(us * 1e-6);
        ms.push_back(us * 1e-3);
        // Let what follows a roam (the PMKID map, cellard's events) pass outside the timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ms.empty()) return;
    std::nth_element(ms.begin(), ms.begin() + long(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

// Every AP allows pre-authentication: while on the first, keysmith pre-authenticates with
// all the others through it, one after the other.
Handset& preauth_handset() {
    Handset& h = handset("preauth", [] { return bench_air(true, false, kAps); });
    static bool ready = false;
    if (ready || !h.error().empty()) return h;
    for (int i = 1; i < kAps; ++i) {
        const std::optional<nlohmann::json> p =
            wait_preauth(h.world().sim(), 0, bssid(i), std::chrono::seconds(60));
        if (!p || p->at("result") != "accepted") return h;
    }
    ready = true;
    return h;
}

// Each AP visited for the first time, on the PMKSA of its pre-authentication.
void BM_RoamPreauthenticated(benchmark::State& state) {
    Handset& h = preauth_handset();
    run_roams(
        state, h, [](int i) { return bssid(1 + i % (kAps - 1)); },
        [](const nlohmann::json& a) { return a.at("how") == "pmksa" && a.at("preauthenticated") == true; });
}

// Back and forth between two APs already visited: the PMKSA of the last visit.
void BM_RoamCachedPmksa(benchmark::State& state) {
    Handset& h = preauth_handset();
    if (h.error().empty() && (!h.roam_to(bssid(1)) || !h.roam_to(bssid(0)))) {
        state.SkipWithError("no roam between the first two APs");
        return;
    }
    run_roams(
        state, h, [](int i) { return bssid(1 - i % 2); },
        [](const nlohmann::json& a) { return a.at("how") == "pmksa" && a.at("preauthenticated") == false; });
}

// The HVDP AKM: the radio's HVDP start, keysmith's request element, the response element
// with the keys; back and forth between two APs.
void BM_RoamHvdpHandoff(benchmark::State& state) {
    Handset& h = handset("hvdp", [] { return bench_air(false, true, 2); });
    run_roams(
        state, h, [](int i) { return bssid(1 - i % 2); },
        [](const nlohmann::json& a) { return a.at("how") == "hvdp" && a.at("eap") == false; });
}

// No AP takes pre-authentication: each AP visited for the first time runs PEAP.
void BM_RoamFullPeap(benchmark::State& state) {
    Handset& h = handset("peap", [] { return bench_air(false, false, kAps); });
    run_roams(
        state, h, [](int i) { return bssid(1 + i % (kAps - 1)); },
        [](const nlohmann::json& a) { return a.at("how") == "eap"; });
}

BENCHMARK(BM_RoamPreauthenticated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kAps - 1);
BENCHMARK(BM_RoamCachedPmksa)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RoamHvdpHandoff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RoamFullPeap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kAps - 1);

}  // namespace

BENCHMARK_MAIN();
