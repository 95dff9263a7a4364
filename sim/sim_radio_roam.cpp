// What the simulated driver tells the station around a roam: the PMKID candidate list of
// the network's other APs it hears (a media-specific indication), the HVDP start before a
// fast hand-off, and the record of how each association's port came to open.

#include "sim_elements.h"
#include "sim_hvdp.h"
#include "sim_radio.h"
#include "wlan_log.h"

#include <algorithm>

namespace tisim {

using nlohmann::json;

namespace {

constexpr uint32_t kCodeAuthMode = 0x222040;
constexpr uint32_t kAuthWpa2 = 6, kAuthWpa2Psk = 7;

// The media-specific indication's status type of a candidate list, the list's version,
// and the most candidates the driver names.
constexpr uint32_t kStatusPmkidCandidateList = 2;
constexpr uint32_t kCandidateListVersion = 1;
constexpr size_t kMaxCandidates = 16;
constexpr uint32_t kCandidatePreauth = 0x00000001;

json us_json(const std::optional<uint64_t>& us) { return us ? json(*us) : json(nullptr); }

}  // namespace

// ---------------------------------------------------------------- the candidate list

void Radio::announce_candidates() {
    const uint32_t auth = setting(kCodeAuthMode, 0);
    if (!link_ || (auth != kAuthWpa2 && auth != kAuthWpa2Psk)) return;
    struct Candidate {
        const AccessPoint* ap;
        uint32_t flags;
    };
    std::vector<Candidate> found;
    for (const AccessPoint& ap : air_.aps) {
        if (ap.bssid == link_->bssid || ap.ssid != link_->ssid || !heard(ap)) continue;
        // The flags come from what the AP announces, whoever built its elements.
        const std::optional<uint16_t> caps = rsn_capabilities(ap.element_data(true));
        if (!caps) continue;
        found.push_back({&ap, (*caps & kRsnPreauth) ? kCandidatePreauth : 0});
    }
    if (found.empty()) return;
    // Strongest first, as the driver ranks its scan results.
    std::stable_sort(found.begin(), found.end(), [&](const Candidate& a, const Candidate& b) {
        return level_of(*a.ap) > level_of(*b.ap);
    });
    if (found.size() > kMaxCandidates) found.resize(kMaxCandidates);
    // {u32 status type, u32 version, u32 count, {BSSID, u32 flags} per candidate}, packed.
    Bytes data;
    ByteWriter w(data);
    w.le32(kStatusPmkidCandidateList);
    w.le32(kCandidateListVersion);
    w.le32(uint32_t(found.size()));
    for (const Candidate& c : found) {
        w.bytes(c.ap->bssid);
        w.le32(c.flags);
    }
    emit(ev::kMediaSpecific, std::move(data));
}

// ---------------------------------------------------------------- the HVDP hand-off

bool Radio::fast_roaming(const AccessPoint& target) const {
    const AccessPoint* cur = link_ ? air_.find(link_->bssid) : nullptr;
    if (!cur || link_->source != Source::kDriver) return false;
    if (!lists_hvdp_akm(station_element(*cur)) || !lists_hvdp_akm(station_element(target))) return false;
    // Nobody to tell: the driver roams at once.
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [](const Registration& g) { return g.record.event_type == ev::kHvdpStart; });
}

void Radio::start_handoff(const AccessPoint& target) {
    // {8-byte time stamp, the target's BSSID}: the target's TSF, as its beacons carry it.
    Handoff h{target.bssid, {}};
    const uint64_t tsf = tsf_of(target);
    for (size_t i = 0; i < h.timestamp.size(); ++i) h.timestamp[i] = uint8_t(tsf >> (8 * i));
    Bytes data(h.timestamp.begin(), h.timestamp.end());
    data.insert(data.end(), target.bssid.begin(), target.bssid.end());
    handoff_ = h;
    hvdp_request_.clear();
    WLAN_LOG(LOG_INFO, "hand-off to %s: HVDP start, waiting for the station's request\n",
             format_mac(target.bssid).c_str());
    emit(ev::kHvdpStart, std::move(data));
    arm(kTimerHandoff, clock_.now_ms() + kHandoffWaitMs);
}

void Radio::finish_handoff() {
    if (!handoff_) return;
    const Handoff h = *handoff_;
    cancel_handoff();
    const AccessPoint* ap = air_.find(h.target);
    if (!link_ || !ap || !heard(*ap) || !compatible(*ap)) {
        WLAN_LOG(LOG_INFO, "hand-off to %s given up: the AP is gone\n", format_mac(h.target).c_str());
        update_link();  // the AP in use may be gone too, or another one better
        return;
    }
    handoff_tsf_ = h.timestamp;
    reassociate(*ap);
}

void Radio::cancel_handoff() {
    handoff_.reset();
    timers_[kTimerHandoff].reset();
}

// ---------------------------------------------------------------- the record

AssociationRecord* Radio::current_record() {
    if (!link_ || associations_.empty() || associations_.back().bssid != link_->bssid) return nullptr;
    return &associations_.back();
}

json Radio::record_json(uint64_t since) const {
    json out = {
        {"associations", json::array()}, {"preauthentications", json::array()}, {"next", next_record_}};
    for (const AssociationRecord& a : associations_) {
        if (a.seq < since) continue;
        out["associations"].push_back(
            {{"seq", a.seq},
             {"bssid", format_mac(a.bssid)},
             {"roam", a.roam},
             {"associated_us", a.associated_us},
             {"open_us", us_json(a.open_us)},
             {"handoff_us", us_json(a.open_us ? std::optional(*a.open_us - a.associated_us) : std::nullopt)},
             {"how", a.how},
             {"eap", a.eap},
             {"preauthenticated", a.preauthenticated}});
    }
    for (const PreauthRecord& p : preauths_) {
        if (p.seq < since) continue;
        out["preauthentications"].push_back({{"seq", p.seq},
                                             {"target", format_mac(p.target)},
                                             {"via", format_mac(p.via)},
                                             {"started_us", p.started_us},
                                             {"ended_us", us_json(p.ended_us)},
                                             {"result", p.result}});
    }
    return out;
}

}  // namespace tisim
