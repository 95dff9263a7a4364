// The control channel of the simulated radio: one JSON object per message,
// {"cmd": NAME, ...arguments}, answered with {"ok": true, ...} or {"ok": false, "error": TEXT}.
//
//   ping                                   -> {}
//   state                                  -> the radio's state (link, scan, registrations, settings...)
//   set_air      {air}                     replace the air (schedules restart from now)
//   update_ap    {bssid, set}              merge set into one AP's description -> {time_us}: when
//                                          it took effect, on the radio's clock (as "state" reads it)
//   add_ap       {ap}     remove_ap {bssid}
//   inject_event {type, data (hex), pid?, count?}  -> {delivered}: to every registration of
//                                          the type (of pid only, when given), count times
//   eapol        {body (hex), preauth?, from?}  a frame to the station from the AP in use (or
//                                          from the AP named, e.g. a pre-authentication target)
//   roam         {bssid}                   reassociate with that AP of the same SSID
//   drop         {kind, count?}            the next count frames of a kind are lost ("eap",
//                                          "start", "m1".."m4", "g1", "g2"; count 1 unless given)
//   hvdp_fault   {count?}                  the next count HVDP response elements carry a wrong
//                                          MIC (count 1 unless given)
//   key_timing   {timeout_ms?, attempts?}  -> {timeout_ms, attempts}: the APs' retries
//   rekey                                  the AP in use sends a new group key
//   log          {since?, max?, code?}     -> {entries: [...], next}
//   clear_log
//   keys                                   -> installed WEP keys, keys, PMKID map
//   record       {since?}                  -> {associations: [...], preauthentications: [...],
//                                          next}: how each association's port opened (how,
//                                          eap, preauthenticated; associated_us, open_us,
//                                          handoff_us on the radio's clock) and each
//                                          pre-authentication through the AP in use
//   fail         {code, result?, count?}   the next count requests with code answer result
//                                          (result -1, count 1 unless given; count -1: until cleared)
//   clear_failures                         (also drops the answers given below)
//   answer       {code, out (hex)}         the next request with code answers these bytes
//                                          (as far as its buffer holds), result 0
//   set_timing   {dwell_ms?, assoc_ms?, join_timeout_ms?, roam_threshold_dbm?, ...} -> {timing}
//   clock        {mode: "manual" | "real"} -> {time_ms}
//   advance      {ms}                      manual clock only: run everything due on the way
//   quit
#pragma once

#include "sim_clock.h"
#include "sim_radio.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace tisim {

class ControlHandler {
  public:
    struct Hooks {
        std::function<void()> quit;
        std::function<nlohmann::json()> server_state;  // connections, dropped events
    };

    ControlHandler(Radio& radio, SimClock& clock, Hooks hooks)
        : radio_(radio), clock_(clock), hooks_(std::move(hooks)) {}

    // Never throws: every failure becomes an {"ok": false} answer.
    nlohmann::json handle(const nlohmann::json& request);

  private:
    using Json = nlohmann::json;
    Json ping(const Json&) { return Json::object(); }
    Json state(const Json&);
    Json set_air(const Json& a);
    Json update_ap(const Json& a);
    Json add_ap(const Json& a);
    Json remove_ap(const Json& a);
    Json inject_event(const Json& a);
    Json eapol(const Json& a);
    Json roam(const Json& a);
    Json drop(const Json& a);
    Json hvdp_fault(const Json& a);
    Json key_timing(const Json& a);
    Json rekey(const Json& a);
    Json log(const Json& a);
    Json clear_log(const Json&);
    Json keys(const Json&) { return radio_.keys_json(); }
    Json record(const Json& a);
    Json fail(const Json& a);
    Json clear_failures(const Json&);
    Json answer(const Json& a);
    Json set_timing(const Json& a);
    Json clock(const Json& a);
    Json advance(const Json& a);
    Json quit(const Json&);

    Radio& radio_;
    SimClock& clock_;
    Hooks hooks_;
};

}  // namespace tisim
