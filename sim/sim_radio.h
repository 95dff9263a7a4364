// The simulated radio: one driver state shared by every client. It answers driver
// requests at once, plays out what takes time on the air (scan dwell, association, join
// time-out, signal changes along a schedule) on its clock, and hands each driver event
// to every registration of that event type. It does no I/O of its own: the server feeds
// it requests and passes on the event messages it produces, so it runs the same in a
// test process as in `tiwlan-sim`.
#pragma once

#include "TI_SimWire.h"
#include "sim_air.h"
#include "sim_authenticator.h"
#include "sim_bytes.h"
#include "sim_clock.h"
#include "sim_records.h"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tisim {

// Where a request came from: the driver socket, or a configuration datagram that the
// stand-in supplicant turned into the driver settings it would have made.
enum class Source : uint8_t { kDriver, kConfig };

struct Request {
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t pid = 0;
    ByteView in;
    uint32_t out_len = 0;
    Source source = Source::kDriver;
};

struct Reply {
    int32_t result = 0;
    Bytes out;
};

// What a refused driver request answers, as a failing ioctl does.
inline constexpr int32_t kRefused = -1;

// Driver event numbers.
namespace ev {
inline constexpr uint32_t kAssociated = 0;
inline constexpr uint32_t kDisassociated = 1;
inline constexpr uint32_t kScanComplete = 4;
inline constexpr uint32_t kHvdpStart = 6;
inline constexpr uint32_t kMediaSpecific = 7;
inline constexpr uint32_t kEapol = 8;
inline constexpr uint32_t kPreauthEapol = 11;
inline constexpr uint32_t kRoam = 16;
inline constexpr uint32_t kAuthFail = 17;
inline constexpr uint32_t kNewRssi = 20;
inline constexpr uint32_t kTspecAccept = 21;
inline constexpr uint32_t kTspecReject = 22;
inline constexpr uint32_t kFirstBeacon = 23;
inline constexpr uint32_t kAuthSuccess = 24;
}  // namespace ev

// Reasons carried by the disassociation event (its first data word).
inline constexpr uint32_t kReasonJoinTimeout = 1;
inline constexpr uint32_t kReasonAuthFailed = 2;
inline constexpr uint32_t kReasonLeaving = 3;
inline constexpr uint32_t kReasonLinkLost = 4;

struct LogEntry {
    uint64_t seq = 0;
    uint64_t t_ms = 0;
    int32_t pid = 0;
    Source source = Source::kDriver;
    uint32_t code = 0;
    uint32_t flags = 0;
    uint32_t in_len = 0;
    uint32_t out_len = 0;
    int32_t result = 0;
    SecureBytes in;  // the first kLogBytes of the input
};

// The radio's record of the station's associations and pre-authentications, for the
// tests, the benchmarks and the demonstration: how each link's port came to open and
// how long that took from the association event to the last key the port waited for.
struct AssociationRecord {
    uint64_t seq = 0;
    Mac bssid{};
    bool roam = false;
    uint64_t associated_us = 0;
    std::optional<uint64_t> open_us;  // when the port opened
    // How the AP let the station in: "open", "station keys" (the AP runs no handshake),
    // "psk", "eap", "pmksa" (a cached PMKSA, no EAP) or "hvdp" (the fast hand-off).
    std::string how;
    bool eap = false;               // EAP ran on this association
    bool preauthenticated = false;  // the PMKSA came from a pre-authentication
};

struct PreauthRecord {
    uint64_t seq = 0;
    Mac target{}, via{};
    uint64_t started_us = 0;
    std::optional<uint64_t> ended_us;
    std::string result = "running";  // then "accepted", or why the target AP gave up
};

class Radio {
  public:
    static constexpr size_t kLogEntries = 4096;
    static constexpr size_t kLogBytes = 2048;

    // Receives one event message for the event connections of pid.
    using EventSink = std::function<void(int32_t pid, const Bytes& message)>;

    Radio(SimClock& clock, Air air);

    Reply request(const Request& r);

    // Time: the earliest moment something is due, running what is due now, and (manual
    // clock) moving time forward with everything due on the way run at its own moment.
    std::optional<uint64_t> next_deadline() const;
    void run_due();
    void advance_to(uint64_t t_ms);

    void set_event_sink(EventSink sink) { sink_ = std::move(sink); }

    // The access point's side of the link. Frames the station sends reach the hook (the
    // place for the AP side of the key handshakes, or a relay to an authentication
    // server); frame_to_station hands a frame from the AP in use to the station as the
    // driver's EAPOL event (ethertype 0x888E) or pre-authentication event (0x88C7).
    using StationFrameHook = std::function<void(const Mac& ap, ByteView ethernet_frame)>;
    void set_station_frame_hook(StationFrameHook hook) { station_hook_ = std::move(hook); }
    // False when no AP is in use or the frame cannot travel in one event. The frame comes
    // from the AP in use unless from names another (pre-authentication: the target AP).
    bool frame_to_station(uint16_t ethertype, ByteView body, std::optional<Mac> from = std::nullopt);
    // Hands an event to every registration of its type now; the count of registrations.
    int deliver(uint32_t type, ByteView data, std::optional<int32_t> only_pid = std::nullopt);

    // Control.
    void set_air(Air air);
    // Changes one AP by merging patch into its description (RFC 7396); throws AirError.
    void update_ap(const Mac& bssid, const nlohmann::json& patch);
    void add_ap(AccessPoint ap);
    bool remove_ap(const Mac& bssid);
    const Air& air() const { return air_; }
    Timing& timing() { return air_.timing; }
    void fail_next(uint32_t code, int32_t result, int count);
    void clear_failures() {
        failures_.clear();
        answers_.clear();
    }
    // The next request with this code is answered with these bytes (as far as the
    // caller's buffer holds them), whatever the radio's state.
    void answer_next(uint32_t code, Bytes out) { answers_[code] = std::move(out); }
    const std::deque<LogEntry>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    nlohmann::json state_json() const;
    nlohmann::json keys_json() const;
    // The record from seq since on: {"associations": [...], "preauthentications": [...], "next"}.
    nlohmann::json record_json(uint64_t since) const;
    static constexpr size_t kRecordEntries = 256;  // of each kind; the oldest go first

    // The access points' authentication. An AP authenticates the station itself when it
    // can: a PSK AP with a pass phrase, an 802.1X AP once a relay to an authentication
    // server is set. The relay receives the station's EAP-Responses and answers with
    // radius_answer (on success the MSK, MS-MPPE-Recv-Key || MS-MPPE-Send-Key) or
    // radius_lost.
    // Two conversations may be under way at once: the link's own with the AP in use, and a
    // pre-authentication that the station runs through that AP with another one.
    enum class Conversation : uint8_t { kLink = 0, kPreauth = 1 };
    using RadiusHook = std::function<void(const Mac& ap, const Mac& station, Conversation c, ByteView eap)>;
    void set_radius_hook(RadiusHook hook) { radius_hook_ = std::move(hook); }
    enum class ServerVerdict { kChallenge, kAccept, kReject };
    void radius_answer(ServerVerdict verdict, ByteView eap, ByteView msk,
                       Conversation c = Conversation::kLink);
    void radius_lost(Conversation c = Conversation::kLink);
    KeyRetry& key_retry() { return key_retry_; }
    // The next count frames of a kind are lost on the air: "eap", "start", "m1" to "m4",
    // "g1", "g2" (group messages), whichever way they go. False for an unknown kind.
    bool drop_frames(const std::string& kind, unsigned count);
    // The next count HVDP response elements carry a wrong MIC. The AP itself takes the hand-off
    // as done; an EAPOL-Start from the station after it begins a full authentication.
    void corrupt_hvdp_responses(unsigned count) { hvdp_corrupt_ = count; }
    // Reassociates with the named AP of the same SSID; false when it is not heard. On a link
    // that took the HVDP AKM the driver first tells the station (HVDP start: the target's
    // time stamp and BSSID) and reassociates once the station handed it its request
    // element, or after kHandoffWaitMs without one.
    bool roam_to_bssid(const Mac& bssid);
    static constexpr uint64_t kHandoffWaitMs = 500;
    // The AP in use sends a new group key; false without a completed handshake.
    bool rekey_group();
    const ApAuthenticator* authenticator() const { return auth_.get(); }

    // For the stand-in supplicant: whether a setting was made since start.
    uint32_t setting(uint32_t code, uint32_t def) const;

    struct OpSpec;
    // The driver's command codes, one row each (sim_ops.h).
    static std::span<const OpSpec> op_rows();

  private:
    enum TimerKind { kTimerScan, kTimerJoin, kTimerSignal, kTimerAuthFailed, kTimerHandoff, kTimerCount };

    struct Registration {
        tisim::event_record_t record;
    };
    struct SiteEntry {
        Mac bssid;
        int32_t rssi;
        bool revealed;  // a probe response told the hidden SSID
    };
    struct Join {
        Bytes ssid;
        Source source;
        uint64_t started;
    };
    struct Link {
        Mac bssid;
        Bytes ssid;
        Source source;
        bool authorized;
        uint8_t bars;
        uint16_t aid;
    };
    struct WepSlot {
        bool present = false;
        SecureBytes key;
    };
    struct InstalledKey {
        uint32_t index;
        Mac bssid;
        uint64_t rsc;
        SecureBytes key;
    };
    struct Failure {
        int32_t result;
        int remaining;  // -1: until cleared
    };
    struct Deferred {
        uint32_t type;
        Bytes data;
    };
    struct Handoff {
        Mac target;
        std::array<uint8_t, 8> timestamp;  // what the HVDP start gave the station
    };
    struct ApPmksa {
        SecureBytes pmk;
        bool from_preauth = false;
    };

    static const OpSpec kOpRows[];
    static const OpSpec* find_op(uint32_t code);
    Reply dispatch(const Request& r);
    void record(const Request& r, const Reply& reply);

    // Generic operations of the table.
    Reply op_store(const Request& r, const OpSpec& s);
    Reply op_load(const Request& r, const OpSpec& s);
    Reply op_echo(const Request& r, const OpSpec& s);
    Reply op_command(const Request& r, const OpSpec& s);
    Reply op_store_or_load(const Request& r, const OpSpec& s);
    // Operations with a meaning of their own.
    Reply op_register(const Request& r, const OpSpec& s);
    Reply op_unregister(const Request& r, const OpSpec& s);
    Reply op_set_bssid(const Request& r, const OpSpec& s);
    Reply op_get_bssid(const Request& r, const OpSpec& s);
    Reply op_set_ssid(const Request& r, const OpSpec& s);
    Reply op_get_ssid(const Request& r, const OpSpec& s);
    Reply op_desired_ssid(const Request& r, const OpSpec& s);
    Reply op_disassociate(const Request& r, const OpSpec& s);
    Reply op_start_scan(const Request& r, const OpSpec& s);
    Reply op_stop_scan(const Request& r, const OpSpec& s);
    Reply op_scan_policy(const Request& r, const OpSpec& s);
    Reply op_bss_list(const Request& r, const OpSpec& s);
    Reply op_primary_info(const Request& r, const OpSpec& s);
    Reply op_assoc_info(const Request& r, const OpSpec& s);
    Reply op_mac(const Request& r, const OpSpec& s);
    Reply op_version(const Request& r, const OpSpec& s);
    Reply op_tx_power(const Request& r, const OpSpec& s);
    Reply op_rssi(const Request& r, const OpSpec& s);
    Reply op_statistics(const Request& r, const OpSpec& s);
    Reply op_add_wep_key(const Request& r, const OpSpec& s);
    Reply op_add_key(const Request& r, const OpSpec& s);
    Reply op_remove_key(const Request& r, const OpSpec& s);
    Reply op_pmkid_map(const Request& r, const OpSpec& s);
    Reply op_hvdp_request(const Request& r, const OpSpec& s);
    Reply op_send_eapol(const Request& r, const OpSpec& s);

    // The air.
    uint64_t since_load() const { return clock_.now_ms() - air_epoch_; }
    int level_of(const AccessPoint& ap) const { return ap.level_at(since_load()); }
    bool heard(const AccessPoint& ap) const { return level_of(ap) >= air_.timing.hear_threshold_dbm; }
    bool compatible(const AccessPoint& ap) const;
    const AccessPoint* best_candidate(ByteView ssid, const Mac* exclude, bool honour_bssid) const;
    BssEntry entry_of(const AccessPoint& ap, int32_t rssi, bool revealed) const;
    uint64_t tsf_of(const AccessPoint& ap) const;

    // Association.
    void start_join(ByteView ssid, Source source);
    void finish_join();
    void associate(const AccessPoint& ap, Source source, bool roam);
    void authorize();
    void leave(uint32_t reason);
    void update_link();
    void roam_to(const AccessPoint& ap);
    void reassociate(const AccessPoint& ap);
    bool fast_roaming(const AccessPoint& target) const;
    void start_handoff(const AccessPoint& target);
    void finish_handoff();
    void cancel_handoff();
    // The driver's PMKID candidate list: the other APs of the link's SSID that it hears.
    void announce_candidates();
    void scan_done();
    void tspec(ByteView command);

    // The access point's authentication of the link (sim_radio_auth.cpp).
    void start_authenticator(const AccessPoint& ap);
    bool can_authenticate(const AccessPoint& ap) const;
    Bytes station_element(const AccessPoint& ap) const;
    void check_authorized();
    bool drop(ByteView eapol);
    bool try_fast_handoff(const AccessPoint& ap, const AuthenticatorConfig& cfg);
    GroupKey& group_of(const Mac& ap);
    std::optional<std::array<uint8_t, 16>> offered_pmkid(const Mac& ap) const;
    // Pre-authentication frames (0x88C7) the station sends through the AP in use.
    void preauth_frame(const Mac& target, ByteView eapol);
    void start_preauth(const AccessPoint& target);
    void end_preauth(const char* result);
    AssociationRecord* current_record();
    uint64_t record_seq() { return next_record_++; }

    void emit(uint32_t type, Bytes data);
    void arm(TimerKind k, uint64_t due) { timers_[k] = due; }
    void arm_signal_timer();

    SimClock& clock_;
    Air air_;
    uint64_t air_epoch_ = 0;
    EventSink sink_;
    StationFrameHook station_hook_;

    std::map<uint32_t, SecureBytes> store_;  // last input of each set code
    std::vector<Registration> registrations_;
    uint32_t next_handle_ = 1;
    std::vector<SiteEntry> site_;
    std::optional<Mac> desired_bssid_;
    Bytes desired_ssid_record_;
    std::optional<Join> join_;
    std::optional<Link> link_;
    uint16_t next_aid_ = 1;
    struct Scan {
        std::vector<uint8_t> channels;
        std::vector<Mac> bssids;  // per channel entry: only this AP answers (broadcast: any)
        Bytes ssid;
        bool active;
        uint32_t band;
    };
    std::optional<Scan> scan_;
    std::array<WepSlot, 4> wep_;
    int default_wep_ = -1;
    std::vector<InstalledKey> keys_;
    SecureBytes pmkid_map_;
    uint32_t eapol_sent_ = 0;

    RadiusHook radius_hook_;
    std::unique_ptr<ApAuthenticator> auth_;
    std::map<Mac, GroupKey> groups_;
    std::map<Mac, ApPmksa> pmksa_;              // per AP: the PMK of the station's last 802.1X
    std::unique_ptr<ApAuthenticator> preauth_;  // the target AP's side of a pre-authentication
    Mac preauth_target_{};
    std::map<std::string, unsigned> drops_;
    KeyRetry key_retry_;
    std::optional<HvdpBase> hvdp_;                       // the air's base keys of the station
    Bytes hvdp_request_;                                 // the request element the station handed over
    Bytes hvdp_response_;                                // the response element of the last reassociation
    unsigned hvdp_corrupt_ = 0;                          // responses still to be sent with a wrong MIC
    bool fast_handoff_ = false;                          // the link in use came up through an HVDP response
    std::optional<Handoff> handoff_;                     // a hand-off waiting for the request
    std::optional<std::array<uint8_t, 8>> handoff_tsf_;  // the time stamp the request must carry

    std::array<std::optional<uint64_t>, kTimerCount> timers_;
    std::multimap<uint64_t, Deferred> deferred_;
    std::map<uint32_t, Failure> failures_;
    std::map<uint32_t, Bytes> answers_;
    std::deque<LogEntry> log_;
    uint64_t next_seq_ = 1;
    std::deque<AssociationRecord> associations_;
    std::deque<PreauthRecord> preauths_;
    uint64_t next_record_ = 1;
};

}  // namespace tisim
