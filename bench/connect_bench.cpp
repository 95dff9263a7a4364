// How long the connection manager takes, against the simulated radio, from a profile
// update to "Roam/Connected to new AP", and from the moment the radio's signal of the
// current AP drops to the roam event. The reference in the same run is one request and reply of "Get
// Profile", which the daemon answers from memory: the floor of any client-visible reaction.
//
// Much of a connection is the radio's own simulated time: every scanned channel costs the
// air's dwell time and the join its association time. Each iteration counts the channels
// the daemon asked to scan (from the radio's request log) and reports that simulated part
// as the counter sim_ms; the rest is the daemon's and the transports' own.
//
// cellard runs with -S 3 (errors only): a development machine seldom has a syslog daemon,
// and then every line of the default level 6 goes to the console, which costs more than
// the work being measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "../tests/dil/e2e_fixture.h"
#include "wlan_ipc.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr uint32_t kDwellMs = 2, kAssocMs = 5;
constexpr uint32_t kCodeStartScan = 0x224004;
constexpr size_t kScanChannelCountAt = 68;

json bench_air() {
    json air = json::parse(R"({
      "station_mac": "02:00:00:00:b0:01",
      "aps": [
        {"bssid": "02:00:00:00:b0:0a", "ssid": "bench-a", "channel": 1, "signal": -50},
        {"bssid": "02:00:00:00:b0:0b", "ssid": "bench-b", "channel": 6, "signal": -52},
        {"bssid": "02:00:00:00:b0:0c", "ssid": "bench-roam", "channel": 1, "signal": -50},
        {"bssid": "02:00:00:00:b0:0d", "ssid": "bench-roam", "channel": 11, "signal": -60}
      ]})");
    air["timing"] = {{"dwell_ms", kDwellMs}, {"assoc_ms", kAssocMs}, {"join_timeout_ms", 200}};
    return air;
}

// One system for the whole run, started on first use.
struct Bench {
    Root root;
    std::unique_ptr<tisim::SimProcess> sim = start_sim(root, bench_air());
    Cellard daemon{root, sim->dir(), {"-z", "-w", "-S", "3"}};
    EventClient events{root, "bench events"};
    CmdClient cmd{root, "bench commands"};
    uint64_t log_seq = 0;

    Bench() {
        if (cmd.global_disable(0) != 0) throw E2eError("the WLAN cannot be switched on");
    }
    static Bench& get() {
        static Bench b;
        return b;
    }
    // Reads what the daemon still sends until it has been quiet for a while, so that the
    // next event waited for is one that comes after this.
    void drain() {
        while (events.next(std::chrono::milliseconds(50))) {
        }
        events.take();
    }
    // The roam event for `bssid` within the time, or none.
    bool roam_to(const char* bssid, std::chrono::milliseconds within) {
        return events
            .wait_for(
                [&](const wlan_ipc_event_t& e) {
                    return e.type == WLAN_EVENT_ROAM && mac_text(e.u.roam_ap.bssid) == bssid;
                },
                within)
            .has_value();
    }
    // Simulated time the daemon's requests since the last call cost: dwell per scanned
    // channel, and the association time when it joined.
    double simulated_ms(bool joined) {
        double ms = joined ? kAssocMs : 0;
        for (const tisim::SimLogEntry& e : sim->control().log(log_seq)) {
            log_seq = e.seq + 1;
            if (e.source == "driver" && e.code == kCodeStartScan && e.in.size() > kScanChannelCountAt)
                ms += double(e.in[kScanChannelCountAt]) * kDwellMs;
        }
        return ms;
    }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Profile 0 alternates between the two networks: each update is put in force at once, so
// the daemon leaves the AP in use, searches the profiles again and joins the other one.
void BM_ProfileUpdateToConnected(benchmark::State& state) {
    Bench& b = Bench::get();
    const char* ssid[2] = {"bench-a", "bench-b"};
    const char* bssid[2] = {"02:00:00:00:b0:0a", "02:00:00:00:b0:0b"};
    int next = 0;
    double sim_ms = 0;
    for (auto _ : state) {
        b.events.take();
        b.simulated_ms(false);
        const auto start = Clock::now();
        if (b.cmd.update_profile(profile_for(ssid[next])) != 0 || !b.roam_to(bssid[next], 20s)) {
            state.SkipWithError("no connection");
            break;
        }
        state.SetIterationTime(seconds_since(start));
        sim_ms += b.simulated_ms(true);
        next ^= 1;
    }
    state.counters["sim_ms"] = benchmark::Counter(sim_ms, benchmark::Counter::kAvgIterations);
}

// The radio's clock against this process's: both follow CLOCK_MONOTONIC, the radio's from
// its own start, so they differ by a constant. It is read from the quickest of a few state
// round trips: the radio's reading lies between the request and the answer.
std::chrono::microseconds sim_clock_offset(tisim::SimControl& sim) {
    using std::chrono::microseconds;
    microseconds best = microseconds::max(), offset{};
    for (int i = 0; i < 20; ++i) {
        const auto asked = Clock::now();
        const microseconds radio(sim.state()["time_us"].get<int64_t>());
        const auto answered = Clock::now();
        const auto trip = std::chrono::duration_cast<microseconds>(answered - asked);
        if (trip >= best) continue;
        best = trip;
        offset = std::chrono::duration_cast<microseconds>(asked.time_since_epoch()) + trip / 2 - radio;
    }
    return offset;
}

// Connected to one AP of "bench-roam"; the other grows strong and the current one fades.
// Timed from the moment the radio applied the drop (its clock, read back into this
// process's, and kept within the command's round trip) to the roam event: the driver's
// roam, the event's way through the driver adapter and the daemon to the client. The
// simulated driver roams at once, so sim_ms is 0.
void BM_SignalDropToRoam(benchmark::State& state) {
    Bench& b = Bench::get();
    const char* bssid[2] = {"02:00:00:00:b0:0c", "02:00:00:00:b0:0d"};
    b.events.take();
    if (b.cmd.update_profile(profile_for("bench-roam")) != 0 || !b.roam_to(bssid[0], 20s)) {
        state.SkipWithError("no connection to bench-roam");
        return;
    }
    const std::chrono::microseconds offset = sim_clock_offset(b.sim->control());
    int now = 0;
    for (auto _ : state) {
        const int other = now ^ 1;
        b.sim->control().update_ap(bssid[other], {{"signal", -50}});
        b.drain();
        const auto asked = Clock::now();
        const std::chrono::microseconds dropped(b.sim->control().update_ap(bssid[now], {{"signal", -86}}));
        const auto answered = Clock::now();
        if (!b.roam_to(bssid[other], 10s)) {
            state.SkipWithError("no roam");
            break;
        }
        const auto roamed = Clock::now();
        const auto drop = std::clamp(Clock::time_point(dropped + offset), asked, answered);
        state.SetIterationTime(std::chrono::duration<double>(roamed - drop).count());
        now = other;
    }
    state.counters["sim_ms"] = 0;
}

// The reference: one command request and its reply, answered from memory.
void BM_ReferenceCommandRoundTrip(benchmark::State& state) {
    Bench& b = Bench::get();
    const wlan_ipc_message_t m = {};
    for (auto _ : state) {
        const auto start = Clock::now();
        wlan_ipc_reply_t r = b.cmd.request(WLAN_CMD_GET_PROFILE, m);
        benchmark::DoNotOptimize(r);
        state.SetIterationTime(seconds_since(start));
    }
}

BENCHMARK(BM_ReferenceCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileUpdateToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SignalDropToRoam)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
