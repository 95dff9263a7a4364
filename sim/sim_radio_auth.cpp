// The access point's authentication of the station: which APs run it, the element the
// station's association request carried, the authenticator of the link and its
// callbacks, the relay's answers, and the rule that opens the port (event 24) once the
// station installed the keys the AP computed.

#include "sim_elements.h"
#include "sim_hvdp.h"
#include "sim_radio.h"
#include "wlan_log.h"

#include <openssl/rand.h>

#include <string_view>
#include <utility>

namespace tisim {

namespace {

// Settings are read back through setting() with 0 as the default, so a station that never set an
// authentication mode reads as 0. can_authenticate() then accepts it only at a kWepEap AP.
constexpr uint32_t kCodeAuthMode = 0x222040;
constexpr uint32_t kCodeEncryption = 0x223410;
constexpr uint32_t kAuthWpa = 3, kAuthWpaPsk = 4, kAuthWpa2 = 6, kAuthWpa2Psk = 7;
constexpr uint32_t kEncTkip = 4, kEncAes = 6;
// This bit in an installed key's index marks a pairwise key. check_authorized() treats a key
// without it as a group key.
constexpr uint32_t kPairwiseKey = 0x40000000;
constexpr uint32_t kCodeYrtConfig = 0x22348C;
constexpr size_t kPmkidEntry = 22;  // BSSID and PMKID

bool psk_security(Security s) {
    return s == Security::kWpaPsk || s == Security::kWpa2Psk || s == Security::kMixedPsk;
}

bool eap_security(Security s) {
    return s == Security::kWpaEap || s == Security::kWpa2Eap || s == Security::kMixedEap;
}

void random_bytes(uint8_t* p, size_t n) { RAND_bytes(p, int(n)); }

// The AP's own RSN element, or its WPA element, whole, among its beacon's elements.
Bytes beacon_element(const AccessPoint& ap, bool rsn) {
    std::vector<ElementView> v;
    const Bytes data = ap.element_data(true);
    walk_elements(data, v);
    // A vendor element counts as WPA only if its body starts with 00 50 F2 and type 1; the size
    // test comes first so that a short vendor body is not indexed. The element is rebuilt with its
    // id and length bytes in front. An AP without the wanted element gives an empty result.
    for (const ElementView& e : v) {
        const bool wpa = e.id == eid::kVendor && e.body.size() >= 4 && e.body[0] == 0x00 &&
                         e.body[1] == 0x50 && e.body[2] == 0xF2 && e.body[3] == 1;
        if ((rsn && e.id == eid::kRsn) || (!rsn && wpa)) {
            Bytes whole = {e.id, uint8_t(e.body.size())};
            whole.insert(whole.end(), e.body.begin(), e.body.end());
            return whole;
        }
    }
    return {};
}

// A frame's kind, as the control command that drops frames names it.
std::string frame_kind(ByteView eapol) {
    // Byte 1 of the EAPOL header is the packet type: 0 an EAP packet, 1 a Start, 3 a key frame.
    // Anything else, or a key frame that does not decode, gives an empty kind, which drop_frames()
    // does not accept and which therefore matches no entry in drops_.
    if (eapol.size() < 4) return "";
    if (eapol[1] == 0) return "eap";
    if (eapol[1] == 1) return "start";
    const std::optional<KeyFrame> f = decode_key_frame(eapol);
    if (eapol[1] != 3 || !f) return "";
    // The AP sets the ack bit on frames it wants answered, so ack gives the direction. For
    // pairwise frames, ack without a MIC is m1 and ack with one is m3. From the station, m2
    // carries its element as key data and m4 carries none, so only the data tells them apart.
    const bool ack = f->info & keyinfo::kAck, mic = f->info & keyinfo::kMic;
    if (!(f->info & keyinfo::kPairwise)) return ack ? "g1" : "g2";
    if (ack) return mic ? "m3" : "m1";
    return f->data.empty() ? "m4" : "m2";
}

constexpr const char* kFrameKinds[] = {"eap", "start", "m1", "m2", "m3", "m4", "g1", "g2"};

}  // namespace

// A kWepEap AP needs a mode of at most 2, the others one of the four WPA modes. After that the AP
// must have something to check the station with: a PSK of its own, or a relay hook for 802.1X.
// Setting the hook later changes the answer.
bool Radio::can_authenticate(const AccessPoint& ap) const {
    const uint32_t auth = setting(kCodeAuthMode, 0);
    if (ap.security == Security::kWepEap) return auth <= 2 && radius_hook_ != nullptr;
    if (auth != kAuthWpa && auth != kAuthWpaPsk && auth != kAuthWpa2 && auth != kAuthWpa2Psk) return false;
    if (psk_security(ap.security)) return !ap.psk.empty();
    return eap_security(ap.security) && radius_hook_ != nullptr;
}

std::optional<std::array<uint8_t, 16>> Radio::offered_pmkid(const Mac& ap) const {
    if (pmkid_map_.size() < 8) return std::nullopt;
    const size_t n = get_le32(&pmkid_map_[4]);
    // The map has its entry count at offset 4 and 22-byte entries from offset 8. The count comes
    // from the station, so the loop also stops at the end of the stored bytes: a map of 52 bytes
    // yields at most two entries (8 + 2 * 22) even if it claims five. The first entry for the AP
    // wins.
    for (size_t i = 0; i < n && 8 + (i + 1) * kPmkidEntry <= pmkid_map_.size(); ++i) {
        const uint8_t* e = &pmkid_map_[8 + i * kPmkidEntry];
        if (!std::equal(ap.begin(), ap.end(), e)) continue;
        std::array<uint8_t, 16> id{};
        std::copy_n(e + 6, 16, id.begin());
        return id;
    }
    return std::nullopt;
}

// Rebuilds the element from the station's current settings. start_authenticator() calls it once
// and hands the result to the authenticator, so later changes of the settings do not reach a
// handshake under way.
Bytes Radio::station_element(const AccessPoint& ap) const {
    const uint32_t auth = setting(kCodeAuthMode, 0);
    const uint32_t enc = setting(kCodeEncryption, 0);
    // An encryption setting other than TKIP or AES leaves suite 0.
    const uint8_t suite = enc == kEncTkip ? kCipherTkip : enc == kEncAes ? kCipherCcmp : 0;
    const bool psk = auth == kAuthWpaPsk || auth == kAuthWpa2Psk;
    const std::vector<uint8_t> akm = {psk ? kAkmPsk : kAkm8021X};
    Bytes out;
    if (auth == kAuthWpa || auth == kAuthWpaPsk) put_wpa(out, ap.group_cipher, {suite}, akm);
    // The driver takes the HVDP AKM when the YRT configuration is on and the AP offers it;
    // its request names the one AKM it selected.
    const bool hvdp = ap.hvdp && setting(kCodeYrtConfig, 0) != 0;
    if (hvdp && !out.empty()) out = hvdp_akm_only(out);
    if (auth != kAuthWpa2 && auth != kAuthWpa2Psk) return out;
    put_rsn(out, ap.group_cipher, {suite}, akm);
    // The HVDP AKM keys a hand-off without PMKSAs: the element stays the one of the full
    // handshake, which both sides sign.
    if (hvdp) return hvdp_akm_only(out);
    // The PMKIDs the station holds for this AP follow the capabilities.
    std::vector<std::array<uint8_t, 16>> ids;
    if (auto id = offered_pmkid(ap.bssid)) ids.push_back(*id);
    if (ids.empty()) return out;
    ByteWriter w(out);
    // The PMKID count and list go behind what put_rsn() wrote, so the length byte has to be set
    // again. An element of 22 bytes with length 20 grows by 2 + 16 to 40 bytes, and its length
    // becomes 38.
    w.le16(uint16_t(ids.size()));
    for (const auto& id : ids) w.bytes(id);
    out[1] = uint8_t(out.size() - 2);
    return out;
}

GroupKey& Radio::group_of(const Mac& ap) {
    // The group key is made on first use and then kept per AP, across links and
    // pre-authentications. The returned reference stays valid when other APs are added, because
    // std::map does not move its entries.
    GroupKey& g = groups_[ap];
    if (g.gtk.empty()) {
        const AccessPoint* a = air_.find(ap);
        // Dynamic WEP: the broadcast key, WEP-104.
        g.gtk.resize(!a                                 ? 32
                     : a->security == Security::kWepEap ? 13
                     : a->group_cipher == kCipherCcmp   ? 16
                                                        : 32);
        random_bytes(g.gtk.data(), g.gtk.size());
    }
    return g;
}

void Radio::start_authenticator(const AccessPoint& ap) {
    const uint32_t auth = setting(kCodeAuthMode, 0);
    const uint32_t enc = setting(kCodeEncryption, 0);
    AuthenticatorConfig cfg;
    cfg.aa = ap.bssid;
    cfg.spa = air_.station_mac;
    cfg.rsn = auth == kAuthWpa2 || auth == kAuthWpa2Psk;
    cfg.pairwise = enc == kEncAes ? kCipherCcmp : kCipherTkip;
    cfg.ap_element = beacon_element(ap, cfg.rsn);
    cfg.station_element = station_element(ap);
    cfg.eap = eap_security(ap.security) || ap.security == Security::kWepEap;
    cfg.dynamic_wep = ap.security == Security::kWepEap;
    cfg.first_replay = 1;
    cfg.hvdp = lists_hvdp_akm(cfg.station_element);
    cfg.retry = key_retry_;
    // The hooks run long after this call, so they capture the address by value and look the AP up
    // again when they need it; the AP may have been changed or removed by then.
    const Mac bssid = ap.bssid;
    ApAuthenticator::Hooks hooks;
    hooks.send = [this](ByteView f) {
        // A dropped frame vanishes without word to the authenticator, which sees the same as when
        // a real frame is lost.
        if (!drop(f)) frame_to_station(0x888E, f);
    };
    hooks.eap_to_server = [this, bssid](ByteView eap) {
        if (radius_hook_) radius_hook_(bssid, air_.station_mac, Conversation::kLink, eap);
    };
    hooks.keys_done = [this, bssid] {
        // The base keys are replaced only when this handshake produced new ones, so a link without
        // them leaves the earlier ones in place for a later hand-off.
        if (auth_ && auth_->hvdp_base()) hvdp_ = auth_->hvdp_base();
        // Only WPA-style 802.1X leaves a PMKSA; a PSK or dynamic WEP link does not. The entry is
        // written with from_preauth false, even when the PMK came from a pre-authentication.
        if (auth_ && auth_->pmk().size() &&
            eap_security(air_.find(bssid) ? air_.find(bssid)->security : Security::kOpen))
            pmksa_[bssid] = {auth_->pmk(), false};
        // The port needs both the finished handshake and the installed keys. Checking here covers
        // keys that the station installed before the AP considered the handshake done.
        check_authorized();
    };
    hooks.gave_up = [this](const char*) {
        // Leaving the link ends this authenticator: it happens on the timer, outside its call.
        emit(ev::kAuthFail, Bytes{1, 0, 0, 0});
        // The timer is due at once, so the link is left on the next run of due timers.
        arm(kTimerAuthFailed, clock_.now_ms());
    };
    hooks.random = random_bytes;
    // An 802.1X AP that holds the PMKSA the station names skips EAP.
    const std::optional<std::array<uint8_t, 16>> offered = cfg.rsn ? offered_pmkid(bssid) : std::nullopt;
    const auto cached = pmksa_.find(bssid);
    // Naming a PMKID is not enough: it must equal the one computed from the PMK this AP cached for
    // the station. A stale or foreign PMKID, or an AP without a cached entry, leads to full EAP.
    // Without RSN nothing is offered, so WPA does not reuse a PMKSA.
    const bool reuse = cfg.eap && offered && cached != pmksa_.end() &&
                       pmkid_of(cached->second.pmk, bssid, air_.station_mac) == *offered;
    if (reuse) cfg.pmkid = offered;
    const bool eap = cfg.eap;
    // cfg is moved into the authenticator below, while try_fast_handoff() still needs its
    // contents.
    const AuthenticatorConfig kept = cfg;
    // auth_ must be in place before any of the start calls below, since the keys_done hook reads
    // the keys through it.
    auth_ = std::make_unique<ApAuthenticator>(std::move(cfg), group_of(bssid), std::move(hooks));
    AssociationRecord* rec = current_record();
    // Does nothing when there is no record. The eap flag is only ever raised, so a later path on
    // the same record does not erase that EAP ran.
    const auto how = [rec](const char* path) {
        if (rec == nullptr) return;
        rec->how = path;
        rec->eap = rec->eap || std::string_view(path) == "eap";
    };
    // The paths are tried from shortest to longest: HVDP, cached PMKSA, then EAP or the pre-shared
    // key. A refused HVDP request falls through to the others on the same authenticator.
    if (try_fast_handoff(ap, kept)) {
        WLAN_LOG(LOG_INFO, "AP %s: fast hand-off through the HVDP elements\n", format_mac(bssid).c_str());
        how("hvdp");
        return;
    }
    if (reuse) {
        WLAN_LOG(LOG_INFO, "AP %s: cached PMKSA%s, message 1 names its PMKID\n", format_mac(bssid).c_str(),
                 cached->second.from_preauth ? " from a pre-authentication" : "");
        how("pmksa");
        // The flag is copied before the handshake starts, because its keys_done hook overwrites
        // the cached entry with from_preauth false.
        if (rec != nullptr) rec->preauthenticated = cached->second.from_preauth;
        auth_->start_keys(cached->second.pmk, clock_.now_ms());
    } else if (eap) {
        WLAN_LOG(LOG_INFO, "AP %s: EAP authentication\n", format_mac(bssid).c_str());
        how("eap");
        auth_->start_eap(clock_.now_ms());
    } else {
        how("psk");
        auth_->start_keys(ap.psk, clock_.now_ms());
    }
}

Reply Radio::op_hvdp_request(const Request& r, const OpSpec&) {
    // {u32 kind (0 first-time association, 1 fast hand-off), u32 length, element}
    const uint32_t kind = get_le32(r.in.data()), len = get_le32(&r.in[4]);
    // The declared length may not exceed what follows the 8-byte header: an input of 100 bytes can
    // declare at most 92.
    if (len > r.in.size() - 8) return {kRefused, {}};
    hvdp_request_.assign(r.in.begin() + 8, r.in.begin() + 8 + len);
    // An empty request makes try_fast_handoff() decline, so a first-time association goes through
    // the full authentication. A waiting hand-off is still released below.
    if (kind == 0) hvdp_request_.clear();
    // The driver waited for this to reassociate.
    if (handoff_) finish_handoff();
    return {};
}

// A reassociation that carries a valid HVDP request element needs neither EAP nor the
// four-way handshake: the AP answers with its response element and the keys are in place.
bool Radio::try_fast_handoff(const AccessPoint& ap, const AuthenticatorConfig& cfg) {
    // The time stamp is taken out before any early return, so it binds one reassociation only and
    // cannot be held against a later one.
    const std::optional<std::array<uint8_t, 8>> tsf = std::exchange(handoff_tsf_, std::nullopt);
    if (!cfg.hvdp || !hvdp_ || hvdp_request_.empty()) return false;
    // After an HVDP start the request must carry the time stamp the driver gave.
    constexpr size_t kTimestampAt = 6;
    // The eight bytes of the stamp sit at offset 6, so the request needs at least 14 bytes.
    // Without a preceding HVDP start there is no stamp and this test is skipped.
    if (tsf && (hvdp_request_.size() < kTimestampAt + tsf->size() ||
                !std::equal(tsf->begin(), tsf->end(), hvdp_request_.begin() + kTimestampAt))) {
        WLAN_LOG(LOG_INFO,
                 "HVDP request element without the time stamp of the HVDP start: full authentication\n");
        return false;
    }
    const std::optional<uint32_t> rn = hvdp_check_request(*hvdp_, hvdp_request_, air_.station_mac, ap.bssid);
    if (!rn) {
        WLAN_LOG(LOG_INFO, "HVDP request element refused by %s: full authentication\n",
                 format_mac(ap.bssid).c_str());
        return false;
    }
    const SecureBytes ptk = hvdp_ptk(hvdp_->btk, *rn, ap.bssid, 64);
    GroupKey& g = group_of(ap.bssid);
    HvdpGroup group{g.gtk, g.index, g.rsc, cfg.pairwise == kCipherCcmp};
    hvdp_response_ = hvdp_response(*hvdp_, *rn, ptk, air_.station_mac, cfg.ap_element, group);
    if (hvdp_response_.empty()) return false;
    constexpr size_t kResponseMicAt = 22;
    // The MIC is spoiled after the response was computed, by flipping one bit at offset 22. The
    // counter goes down only when a response is really altered.
    if (hvdp_corrupt_ != 0 && hvdp_response_.size() > kResponseMicAt) {
        --hvdp_corrupt_;
        hvdp_response_[kResponseMicAt] ^= 0x01;
        WLAN_LOG(LOG_INFO, "HVDP response element sent with a wrong MIC as asked\n");
    }
    fast_handoff_ = true;
    // The accepted number is kept in the base keys, which are what the next request is checked
    // against.
    hvdp_->rn = *rn;
    // The authenticator gets the 32 bytes in front of the temporal key plus the temporal key
    // itself: 48 of the 64 bytes for a tk_len of 16, all 64 for 32.
    auth_->start_fast(ByteView(ptk).first(32 + hvdp_->tk_len));
    return true;
}

void Radio::check_authorized() {
    // Can be called at any moment and as often as wanted: it returns early until the handshake is
    // done, and again once the port is open, so authorize() is not repeated for a link.
    if (!link_ || link_->authorized || !auth_ || !auth_->keys_done()) return;
    const GroupKey& g = groups_[link_->bssid];
    if (!auth_->unicast_wep_key().empty()) {
        // Dynamic WEP: both keys the AP sent are among the installed WEP keys.
        auto installed = [&](const SecureBytes& key) {
            return std::any_of(wep_.begin(), wep_.end(),
                               [&](const WepSlot& s) { return s.present && s.key == key; });
        };
        if (installed(auth_->unicast_wep_key()) && installed(g.gtk)) authorize();
        return;
    }
    const ByteView tk = auth_->temporal_key();
    bool pairwise = false, group = false;
    // The keys may have been installed in any order. A pairwise key must also carry the AP's
    // address, while a group key is matched by its bytes alone. Both comparisons include the
    // length, so a truncated key does not match.
    for (const InstalledKey& k : keys_) {
        const bool is_pairwise = k.index & kPairwiseKey;
        if (is_pairwise && k.bssid == link_->bssid &&
            std::equal(k.key.begin(), k.key.end(), tk.begin(), tk.end()))
            pairwise = true;
        if (!is_pairwise && std::equal(k.key.begin(), k.key.end(), g.gtk.begin(), g.gtk.end())) group = true;
    }
    if (pairwise && group) authorize();
}

void Radio::radius_answer(ServerVerdict verdict, ByteView eap, ByteView msk, Conversation c) {
    ApAuthenticator* a = c == Conversation::kPreauth ? preauth_.get() : auth_.get();
    // An answer may arrive after the link or the pre-authentication is gone; it is then ignored.
    if (!a) return;
    const uint64_t now = clock_.now_ms();
    // A challenge goes on without key material; only an accept hands over the MSK.
    if (verdict == ServerVerdict::kChallenge) a->from_server(eap, std::nullopt, now);
    if (verdict == ServerVerdict::kAccept) a->from_server(eap, msk, now);
    if (verdict == ServerVerdict::kReject) a->server_failed(eap, now);
}

void Radio::radius_lost(Conversation c) {
    ApAuthenticator* a = c == Conversation::kPreauth ? preauth_.get() : auth_.get();
    // A lost server counts as a failure with no EAP message to pass to the station.
    if (a) a->server_failed({}, clock_.now_ms());
}

bool Radio::drop(ByteView eapol) {
    auto it = drops_.find(frame_kind(eapol));
    if (it == drops_.end() || it->second == 0) return false;
    --it->second;
    WLAN_LOG(LOG_INFO, "a %s frame is lost on the air as asked\n", it->first.c_str());
    return true;
}

bool Radio::drop_frames(const std::string& kind, unsigned count) {
    if (std::find(std::begin(kFrameKinds), std::end(kFrameKinds), kind) == std::end(kFrameKinds))
        return false;
    // The count replaces what was left from an earlier call, so 0 cancels the losses.
    drops_[kind] = count;
    return true;
}

bool Radio::roam_to_bssid(const Mac& bssid) {
    const AccessPoint* ap = air_.find(bssid);
    if (!link_ || !ap || !heard(*ap) || ap->ssid != link_->ssid || !compatible(*ap)) return false;
    roam_to(*ap);
    return true;
}

bool Radio::rekey_group() {
    if (!link_ || !auth_ || !auth_->keys_done()) return false;
    GroupKey& g = group_of(link_->bssid);
    // The key keeps its size and is refilled in place. The index alternates between 1 and 2, so
    // that the new key does not take the old one's slot, and the receive counter starts again at
    // 0. All this precedes the authenticator's call, which announces the new key.
    random_bytes(g.gtk.data(), g.gtk.size());
    g.index = g.index == 1 ? 2 : 1;
    g.rsc = 0;
    auth_->rekey_group(clock_.now_ms());
    return true;
}

// ---------------------------------------------------------------- pre-authentication

void Radio::preauth_frame(const Mac& target, ByteView eapol) {
    const AccessPoint* t = air_.find(target);
    // The AP in use bridges to the APs of its own network that take pre-authentication.
    const char* refused = !t                       ? "no such AP"
                          : target == link_->bssid ? "it is the AP in use"
                          : t->ssid != link_->ssid ? "it serves another network"
                          : !t->preauth            ? "it takes no pre-authentication"
                          : !radius_hook_          ? "it has no authentication server"
                                                   : nullptr;
    if (refused != nullptr) {
        WLAN_LOG(LOG_INFO, "pre-authentication frame for %s dropped: %s\n", format_mac(target).c_str(),
                 refused);
        return;
    }
    constexpr uint8_t kEapolStart = 1;
    const bool running =
        preauth_ && preauth_target_ == target && !preauth_->keys_done() && !preauth_->failed();
    // A Start opens a new conversation if none is running with this target, including after one
    // that finished or failed. During a running one it goes to the authenticator like other
    // frames, and without one, frames other than a Start are ignored.
    if (!running && eapol.size() >= 4 && eapol[1] == kEapolStart) {
        start_preauth(*t);
        return;
    }
    if (running) preauth_->on_frame(eapol, clock_.now_ms());
}

void Radio::start_preauth(const AccessPoint& target) {
    end_preauth("the station began another");
    AuthenticatorConfig cfg;
    cfg.aa = target.bssid;
    cfg.spa = air_.station_mac;
    cfg.eap = true;
    // The conversation ends with the PMK: no key handshake follows, as the station is not
    // associated with the target.
    cfg.eap_only = true;
    cfg.retry = key_retry_;
    const Mac bssid = target.bssid;
    ApAuthenticator::Hooks hooks;
    // These frames name the target as sender, not the AP in use, and do not pass through drop(),
    // so drop_frames() has no effect on them.
    hooks.send = [this, bssid](ByteView f) { frame_to_station(0x88C7, f, bssid); };
    hooks.eap_to_server = [this, bssid](ByteView eap) {
        if (radius_hook_) radius_hook_(bssid, air_.station_mac, Conversation::kPreauth, eap);
    };
    hooks.keys_done = [this, bssid] {
        // from_preauth is true here so that start_authenticator() can note on the next association
        // where the PMKSA came from.
        pmksa_[bssid] = {preauth_->pmk(), true};
        WLAN_LOG(LOG_INFO, "AP %s: pre-authentication done, the PMKSA is kept\n", format_mac(bssid).c_str());
        end_preauth("accepted");
    };
    // The record only: the authenticator stays (idle) until the next one replaces it.
    hooks.gave_up = [this](const char* why) { end_preauth(why); };
    hooks.random = random_bytes;
    preauth_ = std::make_unique<ApAuthenticator>(std::move(cfg), group_of(bssid), std::move(hooks));
    preauth_target_ = bssid;
    PreauthRecord rec;
    rec.seq = record_seq();
    rec.target = bssid;
    rec.via = link_->bssid;
    rec.started_us = clock_.now_us();
    // The record is added before EAP starts, because end_preauth() closes whichever record is
    // last.
    preauths_.push_back(std::move(rec));
    if (preauths_.size() > kRecordEntries) preauths_.pop_front();
    WLAN_LOG(LOG_INFO, "AP %s: pre-authentication of %s through %s\n", format_mac(bssid).c_str(),
             format_mac(air_.station_mac).c_str(), format_mac(link_->bssid).c_str());
    preauth_->start_eap(clock_.now_ms());
}

void Radio::end_preauth(const char* result) {
    // The first outcome stands: a record that already has an end time is left alone, so the call
    // made by start_preauth() does not overwrite an accepted or failed result.
    if (preauths_.empty() || preauths_.back().ended_us) return;
    preauths_.back().ended_us = clock_.now_us();
    preauths_.back().result = result;
}

}  // namespace tisim
