// The steps of a roam between APs of one network, as the roaming tests and the benchmarks
// take them on a KeysmithWorld: the roam itself (the radio reassociates, telling keysmith
// what the driver tells it), the radio's record of how each association's port opened and
// of the pre-authentications through the AP in use, and keysmith's link states read from
// its trace.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keysmith_world.h"
#include "sim_control.h"

namespace roam_steps {

using Clock = std::chrono::steady_clock;

inline constexpr uint32_t kCodeSetPmkidMap = 0x2234A4;

// The sequence number the radio's next log entry gets.
inline uint64_t next_log_seq(tisim::SimControl& sim) {
    const std::vector<tisim::SimLogEntry> all = sim.log();
    return all.empty() ? 0 : all.back().seq + 1;
}

// The sequence number the radio's next record entry gets.
inline uint64_t next_record_seq(tisim::SimControl& sim) { return sim.record()["next"].get<uint64_t>(); }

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

// Polls (bounded) the radio's record from `since` for an entry of `list` ("associations" or
// "preauthentications") that `match` takes.
template <class Match>
std::optional<nlohmann::json> wait_record(tisim::SimControl& sim, uint64_t since, const char* list,
                                          Match match,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const nlohmann::json record = sim.record(since);
        for (const nlohmann::json& e : record.at(list))
            if (match(e)) return e;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
}

// The association with bssid from `since` on, once its port is open.
inline std::optional<nlohmann::json> wait_open(tisim::SimControl& sim, uint64_t since,
                                               const std::string& bssid,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_record(
        sim, since, "associations",
        [&](const nlohmann::json& a) { return a.at("bssid") == bssid && !a.at("open_us").is_null(); }, limit);
}

// A pre-authentication with target from `since` on, once it ended (whatever the result).
inline std::optional<nlohmann::json> wait_preauth(
    tisim::SimControl& sim, uint64_t since, const std::string& target,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_record(
        sim, since, "preauthentications",
        [&](const nlohmann::json& p) { return p.at("target") == target && !p.at("ended_us").is_null(); },
        limit);
}

// A PMKID map from keysmith, from the log's `since` on, that names bssid.
inline bool wait_pmkid_for(tisim::SimControl& sim, uint64_t since, const std::string& bssid) {
    const std::optional<tisim::Mac> m = tisim::parse_mac(bssid);
    return m && wait_request(sim, since, kCodeSetPmkidMap, [&](const tisim::SimLogEntry& e) {
               constexpr size_t kHeader = 8, kEntry = 22;
               for (size_t at = kHeader; at + kEntry <= e.in.size(); at += kEntry)
                   if (std::equal(m->begin(), m->end(), e.in.begin() + long(at))) return true;
               return false;
           });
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
