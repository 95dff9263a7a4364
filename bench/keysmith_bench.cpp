// What keysmith's own processor time costs for the two key exchanges a voice call feels: a
// roam back to an AP whose PMKSA is cached (from the association event to the last key
// installed) and a whole WPA2-PSK four-way and group handshake with the PSK already derived.
// keysmith runs as its own process on the simulated radio with no simulated air time, and
// each iteration reads its CPU clock (clock_getcpuclockid) before the roam and once the
// radio holds the keys its AP computed; the median over the iterations is the counter
// median_ms. The reference in the same run is the bare cryptography of one handshake with
// OpenSSL in this process (PTK derivation, two MICs made and two checked, the group key
// unwrapped): the floor under any implementation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/keysmith_roam_steps.h"
#include "keysmith_world.h"
#include "sim_control.h"
#include "wlan_ipc.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexa_test::KeysmithWorld;
using vexa_test::KeysmithWorldOptions;

constexpr char kApA[] = "02:00:00:00:b5:0a";
constexpr char kApB[] = "02:00:00:00:b5:0b";

nlohmann::json bench_air(const char* security, const char* ssid) {
    nlohmann::json air = {{"station_mac", "02:00:00:00:b5:01"},
                          {"timing", {{"dwell_ms", 0}, {"assoc_ms", 0}, {"join_timeout_ms", 500}}},
                          {"aps", nlohmann::json::array()}};
    for (const char* bssid : {kApA, kApB}) {
        nlohmann::json ap = {
            {"bssid", bssid}, {"ssid", ssid}, {"channel", 1}, {"signal", -50}, {"security", security}};
        if (std::string(security) == "wpa2-psk") ap["passphrase"] = "bench pass phrase";
        air["aps"].push_back(ap);
    }
    return air;
}

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One handset, connected, roaming between its two APs.
class RoamBench {
  public:
    RoamBench(KeysmithWorldOptions options, const wlan_profile_t& profile) : world_(std::move(options)) {
        std::string err;
        if (!world_.start(&err)) {
            error_ = "the handset does not start: " + err;
            return;
        }
        if (world_.set_profile(profile) != 0 || !world_.wait_connected(std::chrono::seconds(30))) {
            error_ = "no connection\n" + world_.log_tails();
            return;
        }
        if (clock_getcpuclockid(world_.keysmith_pid(), &cpu_) != 0) error_ = "no CPU clock of keysmith";
        current_ = world_.keys_agree(kApA).empty() ? kApA : kApB;
    }
    const std::string& error() const { return error_; }
    KeysmithWorld& world() { return world_; }

    // Roams to the other AP; keysmith's CPU seconds until its keys are in place, or < 0.
    double roam() {
        const char* next = current_ == kApA ? kApB : kApA;
        const double before = cpu_seconds(cpu_);
        roam_steps::roam(world_, next);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!world_.keys_agree(next).empty()) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        current_ = next;
        return cpu_seconds(cpu_) - before;
    }

  private:
    KeysmithWorld world_;
    clockid_t cpu_{};
    std::string error_;
    const char* current_ = kApA;
};

void run_roams(benchmark::State& state, RoamBench& b, int warm_up) {
    if (!b.error().empty()) {
        state.SkipWithError(b.error().c_str());
        return;
    }
    for (int i = 0; i < warm_up; ++i)
        if (b.roam() < 0) {
            state.SkipWithError("no roam");
            return;
        }
    std::vector<double> cpu;
    for (auto _ : state) {
        const double s = b.roam();
        if (s < 0) {
            state.SkipWithError("no roam");
            return;
        }
        state.SetIterationTime(s);
        cpu.push_back(s);
    }
    if (cpu.empty()) return;
    std::nth_element(cpu.begin(), cpu.begin() + long(cpu.size() / 2), cpu.end());
    state.counters["median_ms"] = cpu[cpu.size() / 2] * 1e3;
}

// One handset at a time (the client side is process-wide): the one the benchmark asks for,
// the other stopped first. keysmith runs with its trace off, as on the handset.
RoamBench& handset(const std::string& name, KeysmithWorldOptions options, const wlan_profile_t& profile) {
    static std::string current;
    static std::unique_ptr<RoamBench> bench;
    if (!bench || current != name) {
        bench.reset();
        options.keysmith_env = {"WLAN_LOG_STDERR=0"};
        bench = std::make_unique<RoamBench>(std::move(options), profile);
        current = name;
    }
    return *bench;
}

// A roam back to an AP whose PMKSA keysmith holds: the four-way and group handshake under
// the cached PMK, no EAP. Both APs are authenticated once first, and the radio's candidate
// list (the other AP, at each association) has keysmith map it to its PMKID.
void BM_KeysmithRoamWithCachedPmksa(benchmark::State& state) {
    KeysmithWorldOptions o;
    vexa_test::RadiusServerOptions server;
    server.extra_users = "\"bench-user\" PEAP\n\"bench-user\" MSCHAPV2 \"bench pw\" [2]\n";
    o.radius = server;
    o.pki = true;
    o.air = bench_air("wpa2-eap", "bench-corp");
    RoamBench& b = handset(
        "pmksa", o, vexa_test::password_profile("bench-corp", WLAN_SECURITY_PEAP, "bench-user", "bench pw"));
    if (b.error().empty() && b.roam() < 0) {
        state.SkipWithError("no roam to the second AP");
        return;
    }
    const size_t log_at = b.world().sim_log().size();
    run_roams(state, b, 0);
    // Every measured roam took the cached PMKSA: the APs ran no EAP.
    const std::string log = b.world().sim_log().substr(log_at);
    size_t eap = 0;
    for (size_t at = log.find("EAP authentication"); at != std::string::npos;
         at = log.find("EAP authentication", at + 1))
        ++eap;
    state.counters["eap_runs"] = double(eap);
}

// A whole WPA2-PSK four-way and group handshake; keysmith derived the PSK at the first
// connection and keeps it.
void BM_KeysmithPskHandshake(benchmark::State& state) {
    KeysmithWorldOptions o;
    o.air = bench_air("wpa2-psk", "bench-voice");
    RoamBench& b = handset("psk", o, vexa_test::psk_profile("bench-voice", "bench pass phrase"));
    run_roams(state, b, 1);
}

// The reference: one handshake's cryptography with OpenSSL, in this process.
void BM_ReferenceHandshakeCrypto(benchmark::State& state) {
    const std::vector<uint8_t> pmk(32, 0x11), data(76, 0x22), frame(121, 0x33), wrapped(40, 0x44);
    const std::vector<uint8_t> kek(16, 0x55);
    const std::string label = "Pairwise key expansion";
    std::vector<uint8_t> prf_input(label.begin(), label.end());
    prf_input.push_back(0);
    prf_input.insert(prf_input.end(), data.begin(), data.end());
    for (auto _ : state) {
        uint8_t ptk[80], mic[20];
        for (uint8_t i = 0; i < 4; ++i) {  // PRF-384: four HMAC-SHA1 blocks
            std::vector<uint8_t> in = prf_input;
            in.push_back(i);
            unsigned n = 0;
            HMAC(EVP_sha1(), pmk.data(), int(pmk.size()), in.data(), in.size(), ptk + 20 * i, &n);
        }
        for (int i = 0; i < 4; ++i) {  // messages 2 and 4 signed, 1 and 3 checked
            unsigned n = 0;
            HMAC(EVP_sha1(), ptk, 16, frame.data(), frame.size(), mic, &n);
            benchmark::DoNotOptimize(mic);
        }
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        uint8_t out[48];
        int n = 0;
        EVP_DecryptInit_ex(c, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
        EVP_DecryptUpdate(c, out, &n, wrapped.data(), int(wrapped.size()));
        EVP_CIPHER_CTX_free(c);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_ReferenceHandshakeCrypto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeysmithRoamWithCachedPmksa)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_KeysmithPskHandshake)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
