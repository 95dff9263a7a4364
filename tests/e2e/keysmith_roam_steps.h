// The steps of a roam between two APs of one network, as the roaming tests and keysmith's
// benchmark take them on a KeysmithWorld: the driver's announcements that the radio leaves
// to the host (the PMKID candidate list, the start of a fast hand-off), the roam itself,
// and keysmith's link states read from its trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "keysmith_world.h"
#include "sim_control.h"

namespace roam_steps {

using Clock = std::chrono::steady_clock;

inline constexpr uint32_t kMediaSpecificEvent = 7;
inline constexpr uint32_t kHvdpStartEvent = 6;
inline constexpr uint32_t kStatusCandidateList = 2;
inline constexpr uint32_t kCodeSetPmkidMap = 0x2234A4;
inline constexpr uint32_t kCodeHvdpRequest = 0x22347C;

inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void put_mac(std::vector<uint8_t>& out, const std::string& text) {
    unsigned b[6] = {};
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (unsigned x : b) out.push_back(uint8_t(x));
}

// The sequence number the radio's next log entry gets.
inline uint64_t next_log_seq(tisim::SimControl& sim) {
    const std::vector<tisim::SimLogEntry> all = sim.log();
    return all.empty() ? 0 : all.back().seq + 1;
}

// Polls (bounded) the radio's log from `since` for a request with `code` that `match` takes.
template <class Match>
bool wait_request(tisim::SimControl& sim, uint64_t since, uint32_t code, Match match,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        for (const tisim::SimLogEntry& e : sim.log(since, code))
            if (match(e)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The driver's PMKID candidate list (no pre-authentication) naming the APs; true once
// keysmith answered with a PMKID map of `entries` entries.
inline bool announce_candidates(vexa_test::KeysmithWorld& w, const std::vector<std::string>& aps,
                                uint32_t entries) {
    tisim::SimControl& sim = w.sim();
    const uint64_t since = next_log_seq(sim);
    std::vector<uint8_t> data;
    put_le32(data, kStatusCandidateList);
    put_le32(data, 1);  // version
    put_le32(data, uint32_t(aps.size()));
    for (const std::string& ap : aps) {
        put_mac(data, ap);
        put_le32(data, 0);  // flags
    }
    if (sim.inject_event(kMediaSpecificEvent, data, w.keysmith_pid()) < 1) return false;
    return wait_request(sim, since, kCodeSetPmkidMap, [&](const tisim::SimLogEntry& e) {
        return e.in.size() >= 8 && (e.in[4] | e.in[5] << 8) == int(entries);
    });
}

// The driver's start of a fast hand-off to bssid; true once keysmith answered it with its
// request element (kind 1).
inline bool announce_handoff(vexa_test::KeysmithWorld& w, const std::string& bssid) {
    tisim::SimControl& sim = w.sim();
    const uint64_t since = next_log_seq(sim);
    std::vector<uint8_t> data(8, 0x5A);  // the AP's time stamp
    put_mac(data, bssid);
    if (sim.inject_event(kHvdpStartEvent, data, w.keysmith_pid()) < 1) return false;
    return wait_request(sim, since, kCodeHvdpRequest,
                        [](const tisim::SimLogEntry& e) { return e.in.size() >= 4 && e.in[0] == 1; });
}

inline void roam(vexa_test::KeysmithWorld& w, const std::string& bssid) {
    w.sim().call({{"cmd", "roam"}, {"bssid", bssid}});
}

// The link states keysmith traced in `log`, in order.
inline std::vector<std::string> link_states(const std::string& log) {
    static constexpr char kTag[] = "Link state: ";
    std::vector<std::string> out;
    for (size_t at = log.find(kTag); at != std::string::npos; at = log.find(kTag, at + 1)) {
        const size_t from = at + sizeof kTag - 1;
        out.push_back(log.substr(from, log.find('\n', from) - from));
    }
    return out;
}

}  // namespace roam_steps
