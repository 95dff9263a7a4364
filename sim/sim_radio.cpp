// What the simulated driver does on the air: scans, joins, authorisation, roaming, the
// queries about the AP in use, keys, and the timers that make these take time.

#include "sim_radio.h"

#include "sim_elements.h"
#include "wlan_log.h"

#include <algorithm>
#include <climits>

namespace tisim {

using nlohmann::json;

namespace {

constexpr uint32_t kCodeBssType = 0x222034;
constexpr uint32_t kCodeAuthMode = 0x222040;
constexpr uint32_t kCodeEncryption = 0x223410;
constexpr uint32_t kCodeListenInterval = 0x223058;
constexpr uint32_t kCodeStart = 0x22381C;

// Driver values of the authentication and encryption settings.
constexpr uint32_t kAuthWpa = 3, kAuthWpaPsk = 4, kAuthWpa2 = 6, kAuthWpa2Psk = 7;
// WEP is the value 0 and no encryption is 1, so code that wants no encryption as its fallback must
// pass kEncNone to setting(), not a plain zero.
constexpr uint32_t kEncWep = 0, kEncNone = 1, kEncTkip = 4, kEncAes = 6;

// Private commands carried by the scan-policy request (its first word).
constexpr uint32_t kPolicyClearSiteTable = 3;
constexpr uint32_t kPolicyRoamTrigger = 5;
constexpr uint32_t kPolicyTspec = 7;
constexpr size_t kTspecCommandMin = 38;  // command, parameters, user priority, element length

// This bit of a key index tells a pairwise key from a group key. op_add_key and op_remove_key
// compare it together with the low byte, and only a key that carries it can open the port without
// an authenticator.
constexpr uint32_t kPairwiseKey = 0x40000000;

Bytes mac_bytes(const Mac& m) { return Bytes(m.begin(), m.end()); }

Bytes word_bytes(uint32_t v) {
    Bytes b;
    ByteWriter(b).le32(v);
    return b;
}

// The record is a little-endian length and a 32-byte name field, 36 bytes in all. A five-byte SSID
// fills 9 bytes and the resize adds 27 zeros. The name must not exceed 32 bytes, or the resize
// would cut it while the length still gave the full count.
Bytes ssid_record(ByteView ssid) {
    Bytes b;
    ByteWriter w(b);
    w.le32(uint32_t(ssid.size()));
    w.bytes(ssid);
    b.resize(36, 0);
    return b;
}

// An answer larger than the caller's buffer: the length it needs, so that it asks again.
Reply too_long(size_t needed) { return {kResultTooLong, word_bytes(uint32_t(needed))}; }

// An empty view counts as printable, so an empty SSID shows as an empty string and not as null.
bool printable(ByteView v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// The hex form is given for any SSID. The text form is null as soon as one byte is not printable
// ASCII, because an SSID may hold arbitrary bytes and a JSON string must be valid UTF-8.
json ssid_json(ByteView v) {
    json j = {{"ssid_hex", to_hex(v)}};
    j["ssid"] = printable(v) ? json(std::string(v.begin(), v.end())) : json(nullptr);
    return j;
}

// Zero means that the setting names no pairwise cipher. compatible() treats it as false, so no WPA
// or WPA2 network matches such a setting.
uint8_t pairwise_suite(uint32_t encryption) {
    return encryption == kEncTkip ? kCipherTkip : encryption == kEncAes ? kCipherCcmp : 0;
}

}  // namespace

Radio::Radio(SimClock& clock, Air air) : clock_(clock), air_(std::move(air)), air_epoch_(clock.now_ms()) {
    // The driver starts as an infrastructure station with open authentication and no
    // encryption; the gets of these settings answer so before anyone sets them.
    for (auto [code, value] :
         {std::pair{kCodeBssType, 1u}, {kCodeAuthMode, 0u}, {kCodeEncryption, kEncNone}}) {
        Bytes b = word_bytes(value);
        store_[code].assign(b.begin(), b.end());
    }
    arm_signal_timer();
}

// ---------------------------------------------------------------- time

std::optional<uint64_t> Radio::next_deadline() const {
    // The earliest of three sources: raised events, the radio's own timers and the retries of the
    // two authenticators. An empty result means that nothing is pending, which ends the loop in
    // advance_to().
    std::optional<uint64_t> d;
    if (!deferred_.empty()) d = deferred_.begin()->first;
    for (const auto& t : timers_)
        if (t && (!d || *t < *d)) d = t;
    for (const ApAuthenticator* a : {auth_.get(), preauth_.get()})
        if (auto t = a ? a->next_timeout() : std::nullopt; t && (!d || *t < *d)) d = t;
    return d;
}

// Handles one due item per pass and then looks at everything afresh, because a handler may raise
// events, arm timers or replace an authenticator. At equal times the order is raised events, then
// the radio's timers, then the APs' retries. It returns once nothing is due at the present time.
void Radio::run_due() {
    for (;;) {
        uint64_t now = clock_.now_ms();
        int kind = -1;
        // With no timer armed this stays at the maximum, so the comparisons against kt below let
        // events and retries through. The strict comparison in the loop gives a tie between two
        // timers to the lower index.
        uint64_t kt = UINT64_MAX;
        for (int k = 0; k < kTimerCount; ++k)
            if (timers_[k] && *timers_[k] < kt) kt = *timers_[k], kind = k;
        // Events already raised go out before anything that happens at the same moment.
        if (!deferred_.empty() && deferred_.begin()->first <= now && deferred_.begin()->first <= kt) {
            Deferred d = std::move(deferred_.begin()->second);
            deferred_.erase(deferred_.begin());
            deliver(d.type, d.data);
            continue;
        }
        // The APs' retries come after the radio's own timers of the same moment.
        bool retried = false;
        // One authenticator at most is served in a pass, so whatever the first raises goes out
        // before the second has its turn. With a radio timer and a retry both due at 100, the
        // retry is skipped here, the timer runs, and the next pass takes the retry.
        for (ApAuthenticator* a : {auth_.get(), preauth_.get()}) {
            const auto at = a ? a->next_timeout() : std::nullopt;
            if (retried || !at || *at > now || *at >= kt) continue;
            a->on_timer(now);
            retried = true;
        }
        if (retried) continue;
        if (kind < 0 || kt > now) return;
        // The timer is cleared before its handler runs, because a handler may arm the same one
        // again, as finish_join() does. Clearing it afterwards would wipe out the new deadline.
        timers_[kind].reset();
        if (kind == kTimerScan) scan_done();
        if (kind == kTimerJoin) finish_join();
        // The link may have ended since this timer was armed. Without the test a second
        // disassociation would be raised for a link that is already gone.
        if (kind == kTimerAuthFailed && link_) leave(kReasonAuthFailed);
        if (kind == kTimerHandoff) {
            WLAN_LOG(LOG_INFO, "no HVDP request from the station in %llu ms: reassociating without one\n",
                     static_cast<unsigned long long>(kHandoffWaitMs));
            finish_handoff();
        }
        if (kind == kTimerSignal) {
            update_link();
            arm_signal_timer();
        }
    }
}

// Moves the clock from deadline to deadline instead of jumping to t, so that each handler sees the
// time at which it was due. Going from 0 to 1000 with deadlines at 300 and 700 runs the work at
// 300, at 700 and once more at 1000.
void Radio::advance_to(uint64_t t) {
    while (auto d = next_deadline()) {
        if (*d > t) break;
        clock_.set_ms(*d);
        // A clock that does not follow set_ms() may still stand before the deadline. Nothing would
        // then come due, and the loop would find the same deadline again without end.
        if (clock_.now_ms() < *d) return;  // not a manual clock
        run_due();
    }
    clock_.set_ms(t);
    run_due();
}

// The level steps of the APs are timed from the moment the air was loaded, so air_epoch_ is added
// to get clock time. Only the nearest step is armed, and run_due() arms the next one after it.
// Whatever changes the AP list must call this again, or the timer would follow steps that no
// longer apply.
void Radio::arm_signal_timer() {
    std::optional<uint64_t> next;
    uint64_t t = since_load();
    for (const auto& ap : air_.aps) {
        auto s = ap.next_step_after(t);
        if (s && (!next || *s < *next)) next = s;
    }
    if (next)
        arm(kTimerSignal, air_epoch_ + *next);
    else
        timers_[kTimerSignal].reset();
}

// The event is queued under the present time and not sent at once. The caller can finish changing
// the radio's state before run_due() hands the event to a listener.
void Radio::emit(uint32_t type, Bytes data) {
    deferred_.emplace(clock_.now_ms(), Deferred{type, std::move(data)});
}

// Sends one message per matching registration, each led by that registration's own record. A
// process registered twice for a type therefore gets two messages, told apart by their handles.
// The result is the number of matches, counted even when no sink is set.
int Radio::deliver(uint32_t type, ByteView data, std::optional<int32_t> only_pid) {
    int n = 0;
    for (const auto& reg : registrations_) {
        if (reg.record.event_type != type || (only_pid && reg.record.pid != *only_pid)) continue;
        Bytes msg(sizeof(event_msg_hdr_t) + data.size());
        event_msg_hdr_t h{reg.record, uint32_t(data.size())};
        std::memcpy(msg.data(), &h, sizeof h);
        std::copy(data.begin(), data.end(), msg.begin() + sizeof h);
        if (sink_) sink_(reg.record.pid, msg);
        ++n;
    }
    if (n == 0) WLAN_LOG(LOG_DEBUG, "event %u has no registration\n", type);
    return n;
}

// ---------------------------------------------------------------- the air

void Radio::set_air(Air air) {
    air_ = std::move(air);
    // The epoch restarts with the new air, so its level steps count from now. It must be set
    // before the signal timer is armed and the link is judged, since both depend on the time since
    // loading. A link whose BSSID also exists in the new air can survive the change.
    air_epoch_ = clock_.now_ms();
    std::erase_if(site_, [&](const SiteEntry& e) { return !air_.find(e.bssid); });
    arm_signal_timer();
    update_link();
}

void Radio::update_ap(const Mac& bssid, const json& patch) {
    auto it = std::find_if(air_.aps.begin(), air_.aps.end(),
                           [&](const AccessPoint& a) { return a.bssid == bssid; });
    if (it == air_.aps.end()) throw AirError("no AP " + format_mac(bssid));
    // The patch is applied to the AP's JSON description, and the whole result is parsed again. If
    // parsing throws, the old AP is still in place. By the rules of a merge patch, a null value
    // removes a field.
    json desc = it->description;
    desc.merge_patch(patch);
    AccessPoint ap = parse_access_point(desc, "ap " + format_mac(bssid));
    // The site table and the link refer to an AP by its BSSID, so a changed one would leave them
    // pointing at nothing.
    if (ap.bssid != bssid) throw AirError("ap " + format_mac(bssid) + ": the BSSID cannot change");
    *it = std::move(ap);
    arm_signal_timer();
    update_link();
}

void Radio::add_ap(AccessPoint ap) {
    if (air_.find(ap.bssid)) throw AirError("ap " + format_mac(ap.bssid) + " exists already");
    air_.aps.push_back(std::move(ap));
    arm_signal_timer();
    update_link();
}

// The link is not touched directly. If its AP was the one removed, update_link() finds it missing
// and either roams or ends the link as lost.
bool Radio::remove_ap(const Mac& bssid) {
    size_t n = std::erase_if(air_.aps, [&](const AccessPoint& a) { return a.bssid == bssid; });
    std::erase_if(site_, [&](const SiteEntry& e) { return e.bssid == bssid; });
    arm_signal_timer();
    update_link();
    return n > 0;
}

// Tells whether the station's present settings fit the AP's security. With authentication 7 and
// encryption 6, a WPA2-PSK AP matches if its pairwise list holds CCMP. With encryption 4 the same
// AP matches only if it also lists TKIP. The mixed kinds accept either generation.
bool Radio::compatible(const AccessPoint& ap) const {
    uint32_t auth = setting(kCodeAuthMode, 0), enc = setting(kCodeEncryption, kEncNone);
    if (setting(kCodeBssType, 1) != 1) return false;  // only infrastructure networks are on the air
    uint8_t suite = pairwise_suite(enc);
    bool cipher = suite && std::find(ap.pairwise.begin(), ap.pairwise.end(), suite) != ap.pairwise.end();
    switch (ap.security) {
        case Security::kOpen:
            return (auth == 0 || auth == 2) && enc == kEncNone;
        case Security::kWep:
        case Security::kWepEap:
            return auth <= 2 && enc == kEncWep;
        case Security::kWpaPsk:
            return auth == kAuthWpaPsk && cipher;
        case Security::kWpaEap:
            return auth == kAuthWpa && cipher;
        case Security::kWpa2Psk:
            return auth == kAuthWpa2Psk && cipher;
        case Security::kWpa2Eap:
            return auth == kAuthWpa2 && cipher;
        case Security::kMixedPsk:
            return (auth == kAuthWpaPsk || auth == kAuthWpa2Psk) && cipher;
        case Security::kMixedEap:
            return (auth == kAuthWpa || auth == kAuthWpa2) && cipher;
    }
    return false;
}

// Picks the loudest AP that is heard, has exactly this SSID and fits the settings; on equal levels
// the earlier in the list wins. Joins pass honour_bssid as true, while roaming passes false and so
// may leave the desired BSSID. The pointer leads into air_.aps and must not be kept across a
// change of that list.
const AccessPoint* Radio::best_candidate(ByteView ssid, const Mac* exclude, bool honour_bssid) const {
    const AccessPoint* best = nullptr;
    for (const auto& ap : air_.aps) {
        if (!heard(ap) || !std::equal(ap.ssid.begin(), ap.ssid.end(), ssid.begin(), ssid.end())) continue;
        if (exclude && ap.bssid == *exclude) continue;
        if (honour_bssid && desired_bssid_ && ap.bssid != *desired_bssid_) continue;
        if (!compatible(ap)) continue;
        if (!best || level_of(ap) > level_of(*best)) best = &ap;
    }
    return best;
}

// Rounds the time down to the last beacon and adds the AP's own offset. With an interval of 100
// the period is 102400 us, so at 250 ms the result is 204800 plus the offset. The interval is a
// divisor and must not be zero.
uint64_t Radio::tsf_of(const AccessPoint& ap) const {
    // Beacons go out at target beacon transmission times, multiples of the interval in
    // time units of 1024 us.
    uint64_t us = clock_.now_ms() * 1000, period = uint64_t(ap.beacon_interval) * 1024;
    return us - us % period + uint64_t(ap.tsf_offset_us);
}

// The level is passed in because a site table entry reports what its last scan measured, while the
// AP in use can be reported at its present level. A hidden AP keeps its SSID empty unless revealed
// is set.
BssEntry Radio::entry_of(const AccessPoint& ap, int32_t rssi, bool revealed) const {
    BssEntry e;
    e.bssid = ap.bssid;
    e.capabilities = ap.capabilities;
    if (!ap.hidden || revealed) e.ssid = ap.ssid;
    e.rssi = rssi;
    e.beacon_period = ap.beacon_interval;
    e.frequency_khz = ap.frequency_khz();
    e.tsf = tsf_of(ap);
    e.elements = ap.element_data(revealed);
    return e;
}

// ---------------------------------------------------------------- scanning

Reply Radio::op_start_scan(const Request& r, const OpSpec&) {
    // A second request is refused rather than queued, which leaves the running scan and its timer
    // as they were.
    if (scan_) {
        WLAN_LOG(LOG_WARNING, "scan request while a scan runs\n");
        return {kRefused, {}};
    }
    std::string why;
    auto req = parse_scan_request(r.in, &why);
    if (!req) {
        WLAN_LOG(LOG_WARNING, "scan request refused: %s\n", why.c_str());
        return {kRefused, {}};
    }
    Scan s{{}, {}, req->ssid, req->type == 1, req->band};
    for (const auto& c : req->channels) {
        s.channels.push_back(c.channel);
        s.bssids.push_back(c.bssid);
    }
    // The scan takes one dwell time per listed channel: three channels at 30 ms finish after 90
    // ms. The timer is armed first because the line below moves the channel list away.
    arm(kTimerScan, clock_.now_ms() + uint64_t(air_.timing.dwell_ms) * s.channels.size());
    scan_ = std::move(s);
    return {};
}

// A stopped scan raises no completion event and leaves the site table as it was. Stopping succeeds
// even when no scan is running.
Reply Radio::op_stop_scan(const Request&, const OpSpec&) {
    scan_.reset();
    timers_[kTimerScan].reset();
    return {};
}

void Radio::scan_done() {
    if (!scan_) return;
    Scan s = std::move(*scan_);
    scan_.reset();
    Band band = s.band == 1 ? Band::k5 : Band::k24;
    // An AP on a band or channel outside this scan was not looked for, so its silence proves
    // nothing and its entry stays in the site table.
    auto scanned = [&](const AccessPoint& ap) {
        return ap.band == band &&
               std::find(s.channels.begin(), s.channels.end(), ap.channel) != s.channels.end();
    };
    // What can no longer be heard on the channels just scanned leaves the site table.
    std::erase_if(site_, [&](const SiteEntry& e) {
        const AccessPoint* ap = air_.find(e.bssid);
        return !ap || (scanned(*ap) && !heard(*ap));
    });
    // A probe for a named SSID is answered only by its APs, and their answer names it.
    bool directed = s.active && !s.ssid.empty();
    uint32_t found = 0;
    for (const auto& ap : air_.aps) {
        if (!heard(ap)) continue;
        bool answers = false;
        // Channels and BSSIDs are parallel lists, and the broadcast address accepts any AP on that
        // channel. A channel may be listed several times with different BSSIDs; the flag makes
        // sure that an AP matching more than once is still counted and stored once.
        for (size_t i = 0; i < s.channels.size(); ++i) {
            if (ap.band != band || ap.channel != s.channels[i]) continue;
            if (s.bssids[i] != kBroadcastMac && s.bssids[i] != ap.bssid) continue;
            if (directed && ap.ssid != s.ssid) continue;
            answers = true;
        }
        if (!answers) continue;
        ++found;
        auto e =
            std::find_if(site_.begin(), site_.end(), [&](const SiteEntry& x) { return x.bssid == ap.bssid; });
        if (e == site_.end()) {
            site_.push_back({ap.bssid, level_of(ap), directed});
        } else {
            e->rssi = level_of(ap);
            // Once a directed scan has learnt a hidden name, a later undirected scan must not hide
            // it again. The level, in contrast, is replaced by each scan that the AP answers.
            e->revealed = e->revealed || directed;
        }
    }
    // This counts the APs that answered this scan. The site table can hold more, from earlier
    // scans of other channels.
    emit(ev::kScanComplete, word_bytes(found));
    announce_candidates();
}

Reply Radio::op_scan_policy(const Request& r, const OpSpec& s) {
    op_store(r, s);
    uint32_t command = get_le32(r.in.data());
    if (command == kPolicyClearSiteTable) site_.clear();
    if (command == kPolicyRoamTrigger && link_) {
        // A requested roam takes the strongest other AP even if it is weaker than the one in use.
        // The threshold and hysteresis apply only in update_link().
        const AccessPoint* other = best_candidate(link_->ssid, &link_->bssid, false);
        if (other) roam_to(*other);
    }
    if (command == kPolicyTspec) {
        // tspec() reads as far as byte 36, so the size has to be checked before the call. The
        // command has already been stored by then, even when it is refused here.
        if (r.in.size() < kTspecCommandMin) return {kRefused, {}};
        tspec(r.in);
    }
    return {};
}

void Radio::tspec(ByteView command) {
    if (!link_) return;
    const AccessPoint* ap = air_.find(link_->bssid);
    if (!ap) return;
    // The fields are read at fixed offsets from the start of the request, whose first word is the
    // command. The user priority is one byte but goes back in the event as a 32-bit word.
    uint32_t nominal = get_le32(&command[8]), mean = get_le32(&command[12]);
    uint8_t up = command[36];
    if (nominal == 0 && mean == 0) return;  // no traffic asked for: nothing to admit
    if (ap->tspec == TspecAnswer::kAccept) emit(ev::kTspecAccept, word_bytes(up));
    if (ap->tspec == TspecAnswer::kRefuse) emit(ev::kTspecReject, word_bytes(up));
}

Reply Radio::op_bss_list(const Request& r, const OpSpec&) {
    std::vector<BssEntry> entries;
    bool current_listed = false;
    for (const auto& e : site_) {
        const AccessPoint* ap = air_.find(e.bssid);
        if (!ap) continue;
        // The network in use is shown with its name even if it is hidden and no directed scan has
        // revealed it.
        bool current = link_ && link_->bssid == e.bssid;
        current_listed = current_listed || current;
        entries.push_back(entry_of(*ap, e.rssi, e.revealed || current));
    }
    // The AP in use is always in the list.
    const AccessPoint* cur = link_ ? air_.find(link_->bssid) : nullptr;
    if (cur && !current_listed) entries.push_back(entry_of(*cur, level_of(*cur), true));
    // The count word at the head of the list takes the first four bytes.
    size_t total = 4;
    for (const auto& e : entries) total += bss_entry_size(e);
    if (total <= r.out_len) return {0, build_bss_list(entries, total)};
    // A caller that can still enlarge its buffer is told the size it needs. One already at the
    // request limit could never satisfy that, so it gets the cut list with a success result
    // instead.
    if (r.out_len < kMaxRequestData) return too_long(total);
    // No request can be larger: like the driver, copy the list as far as the buffer holds,
    // its count still that of the whole list. The last entry may be cut anywhere.
    Bytes out = build_bss_list(entries, total);
    out.resize(r.out_len);
    return {0, out};
}

// ---------------------------------------------------------------- association

Reply Radio::op_set_bssid(const Request& r, const OpSpec& s) {
    op_store(r, s);
    Mac m;
    std::copy_n(r.in.begin(), 6, m.begin());
    // The broadcast and the all-zero address both lift the restriction. The choice takes effect at
    // the next join; an existing link to another AP is not dropped.
    if (m == kBroadcastMac || m == kZeroMac)
        desired_bssid_.reset();
    else
        desired_bssid_ = m;
    return {};
}

Reply Radio::op_set_ssid(const Request& r, const OpSpec&) {
    uint32_t len = get_le32(r.in.data());
    // The name field of the record holds 32 bytes. This check must precede the subspan below,
    // which takes the caller's length as it is.
    if (len > 32) {
        WLAN_LOG(LOG_WARNING, "SSID length %u above 32\n", len);
        return {kRefused, {}};
    }
    // The record is kept whether or not the join succeeds, so op_desired_ssid() answers with what
    // was last asked for, while op_get_ssid() answers only from an existing link.
    desired_ssid_record_.assign(r.in.begin(), r.in.begin() + 36);
    start_join(r.in.subspan(4, len), r.source);
    return {};
}

Reply Radio::op_desired_ssid(const Request&, const OpSpec&) {
    if (desired_ssid_record_.empty()) return {0, Bytes(36, 0)};
    return {0, desired_ssid_record_};
}

Reply Radio::op_get_ssid(const Request&, const OpSpec&) {
    if (!link_) return {kRefused, {}};
    return {0, ssid_record(link_->ssid)};
}

Reply Radio::op_get_bssid(const Request&, const OpSpec&) {
    if (!link_) return {kRefused, {}};
    return {0, mac_bytes(link_->bssid)};
}

// Unlike leave(), this also gives up a join that is still waiting, so no association can follow
// the request.
Reply Radio::op_disassociate(const Request&, const OpSpec&) {
    join_.reset();
    timers_[kTimerJoin].reset();
    cancel_handoff();
    link_.reset();
    auth_.reset();
    // Answered with the event whether or not there was anything to leave.
    emit(ev::kDisassociated, word_bytes(kReasonLeaving));
    return {};
}

// An existing link is given up even if it already serves the same SSID, and its event is raised
// before any event of the new join. A join still waiting is replaced and its time-out starts
// afresh.
void Radio::start_join(ByteView ssid, Source source) {
    if (link_) leave(kReasonLeaving);
    join_ = Join{Bytes(ssid.begin(), ssid.end()), source, clock_.now_ms()};
    arm(kTimerJoin, clock_.now_ms() + air_.timing.assoc_ms);
}

// Looks for an AP once after the association time and, failing that, once more at the deadline.
// With 50 ms and a time-out of 1000 ms the attempts fall at 50 and 1000, so an AP that appears at
// 200 is joined at 1000. If the second look fails too, the join ends with a disassociation event.
void Radio::finish_join() {
    if (!join_) return;
    if (const AccessPoint* ap = best_candidate(join_->ssid, nullptr, true)) {
        Join j = std::move(*join_);
        join_.reset();
        associate(*ap, j.source, false);
        return;
    }
    uint64_t deadline = join_->started + air_.timing.join_timeout_ms;
    if (clock_.now_ms() < deadline) {
        arm(kTimerJoin, deadline);  // the AP may come into range before the time-out
        return;
    }
    WLAN_LOG(LOG_INFO, "join time-out: no AP serves the SSID\n");
    join_.reset();
    emit(ev::kDisassociated, word_bytes(kReasonJoinTimeout));
}

// Replaces whatever link there was, for a join as for a roam. State tied to the previous AP goes
// first: a leftover failure timer could end the new link, and an old response would show up in
// op_assoc_info(). The link starts unauthorised, and the steps below decide who opens the port.
void Radio::associate(const AccessPoint& ap, Source source, bool roam) {
    auth_.reset();
    hvdp_response_.clear();
    fast_handoff_ = false;
    timers_[kTimerAuthFailed].reset();
    link_ = Link{ap.bssid, ap.ssid, source, false, signal_bars(level_of(ap)), next_aid_++};
    WLAN_LOG(LOG_INFO, "%s %s\n", roam ? "roamed to" : "associated with", format_mac(ap.bssid).c_str());
    AssociationRecord rec;
    rec.seq = record_seq();
    rec.bssid = ap.bssid;
    rec.roam = roam;
    rec.associated_us = clock_.now_us();
    rec.how = "station keys";
    // The record goes in at the back, where the code below amends it, and the oldest leaves from
    // the front once the limit is passed.
    associations_.push_back(std::move(rec));
    if (associations_.size() > kRecordEntries) associations_.pop_front();
    emit(ev::kAssociated, mac_bytes(ap.bssid));
    if (roam) emit(ev::kRoam, mac_bytes(ap.bssid));
    announce_candidates();
    // The AP accepts the association but not the authentication: the link stays in place,
    // unauthorised, and no authenticator is started.
    if (ap.reject_auth) {
        emit(ev::kAuthFail, word_bytes(1));
        return;
    }
    uint32_t auth = setting(kCodeAuthMode, 0);
    // Modes below WPA need no handshake, with one exception: a WEP network with EAP whose AP can
    // authenticate goes on to the authenticator below.
    if (auth < kAuthWpa && !(ap.security == Security::kWepEap && can_authenticate(ap))) {
        associations_.back().how = "open";
        authorize();  // open system or static keys: the port is open at association
        return;
    }
    if (source == Source::kConfig) {
        WLAN_LOG(LOG_WARNING, "the stand-in supplicant authenticates open networks only\n");
        emit(ev::kAuthFail, word_bytes(1));
        return;
    }
    // An AP that cannot authenticate leaves the port to the supplicant's pairwise key
    // (op_add_key).
    if (can_authenticate(ap)) start_authenticator(ap);
}

// Needs a link. The opening time is written only if the record has none yet, so a later
// authorisation of the same association keeps the first time.
void Radio::authorize() {
    link_->authorized = true;
    if (AssociationRecord* rec = current_record(); rec && !rec->open_us) rec->open_us = clock_.now_us();
    emit(ev::kAuthSuccess, mac_bytes(link_->bssid));
    emit(ev::kFirstBeacon, mac_bytes(link_->bssid));
}

// The link is gone when this returns, so a caller must read what it needs from it beforehand, as
// update_link() does for its log line.
void Radio::leave(uint32_t reason) {
    cancel_handoff();
    link_.reset();
    auth_.reset();
    emit(ev::kDisassociated, word_bytes(reason));
}

void Radio::roam_to(const AccessPoint& ap) {
    // update_link() runs at each change of levels and would otherwise start another hand-off while
    // one is under way.
    if (handoff_) return;  // the driver is already on its way to an AP
    if (fast_roaming(ap)) {
        start_handoff(ap);
        return;
    }
    reassociate(ap);
}

void Radio::reassociate(const AccessPoint& ap) {
    // associate() replaces the link, so the old bar count must be saved first. It raises no signal
    // event itself; one follows here only if the count differs.
    uint8_t bars = link_->bars;
    associate(ap, link_->source, true);
    if (link_ && link_->bars != bars) {
        // The event carries the bars in one byte, three zero bytes and the level as a signed
        // 32-bit word. Three bars at -60 dBm give 03 00 00 00 C4 FF FF FF. update_link() builds
        // the same layout.
        Bytes data = {link_->bars, 0, 0, 0};
        ByteWriter(data).le32(uint32_t(level_of(ap)));
        emit(ev::kNewRssi, data);
    }
}

// Judges the link against the present air and must run after any change of APs or levels. A lost
// AP is replaced by any usable one or the link ends; a weak one is left only for a clearly better
// one. Otherwise a change in the bar count is reported.
void Radio::update_link() {
    if (!link_) return;
    const AccessPoint* cur = air_.find(link_->bssid);
    bool lost = !cur || !heard(*cur);
    if (lost || level_of(*cur) < air_.timing.roam_threshold_dbm) {
        const AccessPoint* other = best_candidate(link_->ssid, &link_->bssid, false);
        // The margin keeps the station from bouncing between two APs of similar strength. With a
        // threshold of -70 and a hysteresis of 10, an AP at -75 is left only for one at -65 or
        // better. For a lost AP the minimum integer lets any candidate pass.
        int need = lost ? INT_MIN : level_of(*cur) + air_.timing.roam_hysteresis_db;
        if (other && level_of(*other) >= need) {
            roam_to(*other);
            return;
        }
        if (lost) {
            WLAN_LOG(LOG_INFO, "lost %s\n", format_mac(link_->bssid).c_str());
            leave(kReasonLinkLost);
            return;
        }
    }
    // A lost AP has returned on both paths above, so cur is not null from here on.
    uint8_t bars = signal_bars(level_of(*cur));
    if (bars == link_->bars) return;
    link_->bars = bars;
    Bytes data = {bars, 0, 0, 0};
    ByteWriter(data).le32(uint32_t(level_of(*cur)));
    emit(ev::kNewRssi, data);
}

// ---------------------------------------------------------------- registrations

Reply Radio::op_register(const Request& r, const OpSpec&) {
    if (r.out_len < sizeof(event_record_t)) return {kRefused, {}};
    Registration reg;
    std::memcpy(&reg.record, r.in.data(), sizeof reg.record);
    // Handle zero is never given out: when the counter wraps round to it, it is moved on to 1. The
    // caller gets the whole record back with its handle filled in, and op_unregister() needs that
    // handle.
    if (next_handle_ == 0) next_handle_ = 1;
    reg.record.event_handle = next_handle_++;
    registrations_.push_back(reg);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&reg.record);
    return {0, Bytes(p, p + sizeof reg.record)};
}

Reply Radio::op_unregister(const Request& r, const OpSpec&) {
    uint32_t handle = get_le32(r.in.data());
    size_t n =
        std::erase_if(registrations_, [&](const Registration& g) { return g.record.event_handle == handle; });
    return {n ? 0 : kRefused, {}};
}

// ---------------------------------------------------------------- queries

Reply Radio::op_mac(const Request&, const OpSpec&) { return {0, mac_bytes(air_.station_mac)}; }

Reply Radio::op_version(const Request&, const OpSpec&) {
    return {0, build_version_record(air_.driver_version, air_.firmware_version)};
}

Reply Radio::op_tx_power(const Request&, const OpSpec&) { return {0, Bytes{uint8_t(air_.tx_power_dbm)}}; }

Reply Radio::op_rssi(const Request&, const OpSpec&) {
    const AccessPoint* ap = link_ ? air_.find(link_->bssid) : nullptr;
    if (!ap) return {kRefused, {}};
    return {0, word_bytes(uint32_t(level_of(*ap)))};
}

Reply Radio::op_statistics(const Request& r, const OpSpec&) {
    // Any code other than the two named here gets the roaming record, so a further statistics code
    // served by this handler needs its own branch.
    StatRecord rec = r.code == 0x223810   ? StatRecord::kReceive
                     : r.code == 0x223878 ? StatRecord::kTransmit
                                          : StatRecord::kRoam;
    return {0, build_statistics(rec)};
}

Reply Radio::op_primary_info(const Request& r, const OpSpec&) {
    const AccessPoint* ap = link_ ? air_.find(link_->bssid) : nullptr;
    if (!ap) return {kRefused, {}};
    // The caller writes the size of its buffer into the first word, and the smaller of that and
    // the real output length counts. A 2048-byte output with 1024 in the word is treated as 1024.
    size_t capacity = std::min<size_t>(r.out_len, get_le32(r.in.data()));
    BssEntry e = entry_of(*ap, level_of(*ap), true);
    if (bss_entry_size(e) > capacity) return too_long(bss_entry_size(e));
    Bytes out;
    append_bss_entry(out, e);
    return {0, out};
}

// The frames are not recorded at association but rebuilt from the AP's present description, so a
// change to the AP shows here without a new association. The request repeats the AP's rates as if
// the station supported them all.
Reply Radio::op_assoc_info(const Request& r, const OpSpec&) {
    const AccessPoint* ap = link_ ? air_.find(link_->bssid) : nullptr;
    if (!ap) return {kRefused, {}};
    Bytes req, resp;
    put_ssid(req, link_->ssid);
    std::vector<ElementView> elements;
    Bytes data = ap->element_data(true);
    walk_elements(data, elements);
    for (const auto& e : elements) {
        bool rates = e.id == eid::kRates || e.id == eid::kExtRates;
        // A vendor element with the bytes 00 50 F2 and type 2 is WMM. It goes into the response
        // only, while the rates go into both. The length test must come first because five body
        // bytes are needed.
        bool wmm = e.id == eid::kVendor && e.body.size() >= 5 && e.body[0] == 0x00 && e.body[1] == 0x50 &&
                   e.body[2] == 0xF2 && e.body[3] == 2;
        if (rates) put_element(req, e.id, e.body);
        if (rates || wmm) put_element(resp, e.id, e.body);
    }
    // The station's own security element, as the association request carried it.
    const Bytes own = station_element(*ap);
    req.insert(req.end(), own.begin(), own.end());
    req.insert(req.end(), hvdp_request_.begin(), hvdp_request_.end());
    resp.insert(resp.end(), hvdp_response_.begin(), hvdp_response_.end());
    auto li = store_.find(kCodeListenInterval);
    // Only the first byte of the stored setting is used, and 1 stands in when nothing has been
    // stored.
    uint16_t listen = (li != store_.end() && !li->second.empty()) ? li->second[0] : 1;
    Bytes info = build_assoc_info(link_->bssid, ap->capabilities, listen, link_->aid, req, resp);
    if (info.size() > r.out_len) return too_long(info.size());
    return {0, info};
}

// ---------------------------------------------------------------- keys and frames

Reply Radio::op_add_wep_key(const Request& r, const OpSpec&) {
    uint32_t index = get_le32(&r.in[4]), length = get_le32(&r.in[8]);
    // The low byte selects one of four slots, and the top bit makes that slot the default for
    // sending. An index of 0x80000002 fills slot 2 and makes it the default.
    uint32_t slot = index & 0xFF;
    if (slot > 3 || length > 32) {
        WLAN_LOG(LOG_WARNING, "WEP key refused: slot %u, length %u\n", slot, length);
        return {kRefused, {}};
    }
    wep_[slot].present = true;
    wep_[slot].key.assign(r.in.begin() + 12, r.in.begin() + 12 + length);
    if (index & 0x80000000u) default_wep_ = int(slot);
    check_authorized();
    return {};
}

Reply Radio::op_add_key(const Request& r, const OpSpec&) {
    // {length, key index, key length, BSSID, 2 spare, receive sequence counter, key}
    uint32_t length = get_le32(&r.in[0]), index = get_le32(&r.in[4]), key_len = get_le32(&r.in[8]);
    // The key length is limited before it is added to 28, so the sum cannot wrap. A 16-byte key
    // needs a record length of at least 44, and that length must lie within the input, which keeps
    // the reads below inside the buffer.
    if (length < 28 || length > r.in.size() || key_len > 32 || 28 + key_len > length) {
        WLAN_LOG(LOG_WARNING, "key record refused: length %u of %zu, key length %u\n", length, r.in.size(),
                 key_len);
        return {kRefused, {}};
    }
    InstalledKey k;
    k.index = index;
    std::copy_n(&r.in[12], 6, k.bssid.begin());
    k.rsc = wlan::load_le64(&r.in[20]);
    k.key.assign(&r.in[28], &r.in[28] + key_len);
    // Two keys are the same if the pairwise bit, the low byte of the index and the BSSID agree.
    // Other index bits are ignored, so a key sent again with different flags replaces the old one
    // instead of standing beside it.
    auto same = [&](const InstalledKey& x) {
        return (x.index & (kPairwiseKey | 0xFF)) == (k.index & (kPairwiseKey | 0xFF)) && x.bssid == k.bssid;
    };
    std::erase_if(keys_, same);
    keys_.push_back(std::move(k));
    // With an authenticator at work, check_authorized() decides, and it runs after the key is
    // stored. Without one, the supplicant's pairwise key is the sign that the handshake is over. A
    // group key alone does not open the port, and a port already open raises no second success
    // event.
    if (auth_)
        check_authorized();
    else if ((index & kPairwiseKey) && link_ && !link_->authorized && setting(kCodeAuthMode, 0) >= kAuthWpa)
        authorize();
    return {};
}

// The BSSID stands at byte 8 here, not at byte 12 as in op_add_key(), because this record has no
// key length. The broadcast address removes the matching key for all APs.
Reply Radio::op_remove_key(const Request& r, const OpSpec&) {
    uint32_t index = get_le32(&r.in[4]);
    Mac bssid;
    std::copy_n(&r.in[8], 6, bssid.begin());
    std::erase_if(keys_, [&](const InstalledKey& x) {
        return (x.index & (kPairwiseKey | 0xFF)) == (index & (kPairwiseKey | 0xFF)) &&
               (bssid == kBroadcastMac || x.bssid == bssid);
    });
    return {};
}

Reply Radio::op_pmkid_map(const Request& r, const OpSpec&) {
    // The length in the first word counts that word too, so it is at least 4. Bytes beyond it are
    // left out, and the new map replaces the old one whole.
    uint32_t length = get_le32(r.in.data());
    if (length < 4 || length > r.in.size()) return {kRefused, {}};
    pmkid_map_.assign(r.in.begin(), r.in.begin() + length);
    return {};
}

Reply Radio::op_send_eapol(const Request& r, const OpSpec&) {
    if (!link_) return {kRefused, {}};  // no AP to hand the frame to
    // The frame is counted and shown to the hook before it is sorted, so both include frames that
    // are dropped or find no authenticator further down.
    ++eapol_sent_;
    if (station_hook_) station_hook_(link_->bssid, r.in);
    constexpr size_t kEthernetHeader = 14;
    const ByteView body = r.in.subspan(kEthernetHeader);
    if (r.in[12] == 0x88 && r.in[13] == 0xC7) {
        // Pre-authentication: the AP in use bridges the frame to the AP it names.
        Mac target;
        std::copy_n(r.in.begin(), 6, target.begin());
        preauth_frame(target, body);
        return {};
    }
    const bool eapol = r.in[12] == 0x88 && r.in[13] == 0x8E;
    constexpr uint8_t kEapolStart = 1;
    if (fast_handoff_ && eapol && body.size() >= 2 && body[1] == kEapolStart && !drop(body)) {
        // The station did not take the hand-off: it starts over, and so does the AP.
        fast_handoff_ = false;
        hvdp_request_.clear();
        if (const AccessPoint* ap = air_.find(link_->bssid)) {
            WLAN_LOG(LOG_INFO, "EAPOL-Start after a fast hand-off: full authentication\n");
            start_authenticator(*ap);
        }
        return {};
    }
    // The frame is accepted even when no authenticator takes it; only a missing link makes the
    // request fail.
    if (auth_ && eapol && !drop(body)) auth_->on_frame(body, clock_.now_ms());
    return {};
}

bool Radio::frame_to_station(uint16_t ethertype, ByteView body, std::optional<Mac> from) {
    constexpr size_t kEthernetHeader = 14;
    // deliver() puts the event header in front, so the limit is checked against header, Ethernet
    // header and body together. False tells the caller that nothing was queued.
    if (!link_ || sizeof(event_msg_hdr_t) + kEthernetHeader + body.size() > kMaxEventMessage) return false;
    Bytes frame;
    ByteWriter w(frame);
    w.bytes(air_.station_mac);
    // A source address is given when the frame comes from an AP other than the one in use;
    // otherwise the AP in use is the sender.
    w.bytes(from ? *from : link_->bssid);
    w.be16(ethertype);
    w.bytes(body);
    emit(ethertype == 0x88C7 ? ev::kPreauthEapol : ev::kEapol, std::move(frame));
    return true;
}

// ---------------------------------------------------------------- control views

json Radio::state_json() const {
    json s;
    s["time_ms"] = clock_.now_ms();
    s["time_us"] = clock_.now_us();
    s["started"] = setting(kCodeStart, 0) != 0;
    s["scanning"] = scan_.has_value();
    s["joining"] = join_ ? ssid_json(join_->ssid) : json(nullptr);
    if (link_) {
        const AccessPoint* ap = air_.find(link_->bssid);
        json l = ssid_json(link_->ssid);
        l["bssid"] = format_mac(link_->bssid);
        l["authorized"] = link_->authorized;
        // A level of 0 stands for an AP that can no longer be found in the air.
        l["rssi"] = ap ? level_of(*ap) : 0;
        l["bars"] = link_->bars;
        s["link"] = l;
    } else {
        s["link"] = nullptr;
    }
    s["desired_bssid"] = desired_bssid_ ? json(format_mac(*desired_bssid_)) : json(nullptr);
    s["site_table"] = json::array();
    for (const auto& e : site_) s["site_table"].push_back(format_mac(e.bssid));
    s["registrations"] = json::array();
    for (const auto& g : registrations_)
        s["registrations"].push_back(
            {{"type", g.record.event_type}, {"handle", g.record.event_handle}, {"pid", g.record.pid}});
    s["aps"] = json::array();
    for (const auto& ap : air_.aps)
        s["aps"].push_back({{"bssid", format_mac(ap.bssid)}, {"level", level_of(ap)}});
    s["settings"] = {{"bss_type", setting(kCodeBssType, 1)},
                     {"auth_mode", setting(kCodeAuthMode, 0)},
                     {"encryption", setting(kCodeEncryption, kEncNone)},
                     {"key_type", setting(0x223488, 0)},
                     {"eap_type", setting(0x223464, 0)},
                     {"network_eap", setting(0x223494, 0)},
                     {"yrt_config", setting(0x22348C, 0)}};
    s["eapol_sent"] = eapol_sent_;
    s["timing"] = timing_json(air_.timing);
    return s;
}

json Radio::keys_json() const {
    json k;
    k["wep"] = json::array();
    for (size_t i = 0; i < wep_.size(); ++i)
        if (wep_[i].present)
            k["wep"].push_back({{"slot", i}, {"tx", int(i) == default_wep_}, {"key", to_hex(wep_[i].key)}});
    k["keys"] = json::array();
    for (const auto& x : keys_)
        k["keys"].push_back(
            {{"index", x.index}, {"bssid", format_mac(x.bssid)}, {"rsc", x.rsc}, {"key", to_hex(x.key)}});
    k["pmkid_map"] = to_hex(pmkid_map_);
    // What the APs computed: the control socket is the owner's alone (0600).
    json aps = json::object();
    // The three sources are merged by BSSID, each adding its fields to the same object. An AP with
    // a group key but no cached master key therefore shows only the first.
    for (const auto& [bssid, g] : groups_) aps[format_mac(bssid)]["gtk"] = to_hex(g.gtk);
    for (const auto& [bssid, p] : pmksa_) aps[format_mac(bssid)]["pmksa"] = to_hex(p.pmk);
    if (auth_ && link_) {
        json& a = aps[format_mac(link_->bssid)];
        a["pmk"] = to_hex(auth_->pmk());
        a["tk"] = to_hex(auth_->temporal_key());
        a["keys_done"] = auth_->keys_done();
    }
    k["aps"] = aps;
    return k;
}

}  // namespace tisim
