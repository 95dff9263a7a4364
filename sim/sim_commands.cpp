/*
 * Turns one JSON request into one action on the simulated radio or its clock, and the outcome into
 * one JSON answer. handle() picks a member function by the command's name; that function checks
 * its arguments with the small helpers below and then calls the radio. A refused argument or a
 * radio call that reports failure is thrown as an exception, which handle() turns into an {"ok":
 * false} answer. Handlers therefore return just their own fields and leave "ok" to handle(). What
 * they change lives in the radio and the clock, so a command sees what the ones before it left
 * behind.
 */
#include "sim_commands.h"

#include <stdexcept>
#include <string_view>

namespace tisim {

using nlohmann::json;

namespace {

// Thrown by the helpers and handlers to refuse a request; its text goes unchanged into the
// answer's "error", so it should name the argument at fault.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The result refers into the request itself and is valid just as long as that request.
const json& need(const json& a, const char* key) {
    if (!a.contains(key)) throw CommandError(std::string("missing \"") + key + "\"");
    return a.at(key);
}

// Both bounds are inclusive. A JSON 5.0 or "5" is refused, as only integer values pass. Callers
// choose bounds that fit the type they cast the result to, so the cast loses nothing:
// 0..UINT32_MAX before uint32_t, for example.
int64_t need_int(const json& a, const char* key, int64_t lo, int64_t hi) {
    const json& v = need(a, key);
    if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
        throw CommandError(std::string("\"") + key + "\" must be an integer in " + std::to_string(lo) + ".." +
                           std::to_string(hi));
    return v.get<int64_t>();
}

// A present but wrong value is an error and does not fall back to def. The default itself is not
// checked against the range.
int64_t opt_int(const json& a, const char* key, int64_t lo, int64_t hi, int64_t def) {
    return a.contains(key) ? need_int(a, key, lo, hi) : def;
}

// A value that is not a string takes the same path as text that does not parse, so both give the
// same message.
Mac need_mac(const json& a, const char* key) {
    const json& v = need(a, key);
    auto m = v.is_string() ? parse_mac(v.get<std::string>()) : std::nullopt;
    if (!m) throw CommandError(std::string("\"") + key + "\" must be a MAC address");
    return *m;
}

const char* source_name(Source s) { return s == Source::kConfig ? "config" : "driver"; }

}  // namespace

json ControlHandler::handle(const json& request) {
    using Handler = json (ControlHandler::*)(const json&);
    // A new command needs a row here and a handler of this signature; the table is searched in
    // order and the first equal name wins.
    static constexpr std::pair<std::string_view, Handler> kCommands[] = {
        {"ping", &ControlHandler::ping},
        {"state", &ControlHandler::state},
        {"set_air", &ControlHandler::set_air},
        {"update_ap", &ControlHandler::update_ap},
        {"add_ap", &ControlHandler::add_ap},
        {"remove_ap", &ControlHandler::remove_ap},
        {"inject_event", &ControlHandler::inject_event},
        {"eapol", &ControlHandler::eapol},
        {"roam", &ControlHandler::roam},
        {"drop", &ControlHandler::drop},
        {"hvdp_fault", &ControlHandler::hvdp_fault},
        {"key_timing", &ControlHandler::key_timing},
        {"rekey", &ControlHandler::rekey},
        {"log", &ControlHandler::log},
        {"clear_log", &ControlHandler::clear_log},
        {"keys", &ControlHandler::keys},
        {"record", &ControlHandler::record},
        {"fail", &ControlHandler::fail},
        {"clear_failures", &ControlHandler::clear_failures},
        {"answer", &ControlHandler::answer},
        {"set_timing", &ControlHandler::set_timing},
        {"clock", &ControlHandler::clock},
        {"advance", &ControlHandler::advance},
        {"quit", &ControlHandler::quit},
    };
    try {
        if (!request.is_object() || !request.contains("cmd") || !request.at("cmd").is_string())
            throw CommandError("a command is an object with a \"cmd\" string");
        std::string name = request.at("cmd").get<std::string>();
        for (const auto& [n, h] : kCommands) {
            if (n != name) continue;
            // The handler must return a JSON object, since "ok" is added to it as a member. An
            // exception skips that step, so a failed command's partial reply is never sent.
            json reply = (this->*h)(request);
            reply["ok"] = true;
            return reply;
        }
        throw CommandError("unknown command \"" + name + "\"");
    } catch (const std::exception& e) {
        // Catching std::exception also covers what the JSON library throws, such as a type error
        // in a nested argument.
        return {{"ok", false}, {"error", e.what()}};
    }
}

// The radio knows neither the mode of the clock nor the server's figures, so both are added to its
// own state here. Without a server_state hook the "server" member is absent.
json ControlHandler::state(const json&) {
    json s = radio_.state_json();
    s["clock"] = clock_.manual() ? "manual" : "real";
    if (hooks_.server_state) s["server"] = hooks_.server_state();
    return s;
}

json ControlHandler::set_air(const json& a) {
    radio_.set_air(parse_air(need(a, "air")));
    return json::object();
}

json ControlHandler::update_ap(const json& a) {
    // Both arguments are looked up before the call, so a missing one leaves the radio as it was.
    radio_.update_ap(need_mac(a, "bssid"), need(a, "set"));
    // When the change took effect (a roam it causes starts then), on the radio's clock.
    return {{"time_us", clock_.now_us()}};
}

json ControlHandler::add_ap(const json& a) {
    radio_.add_ap(parse_access_point(need(a, "ap"), "ap"));
    return json::object();
}

json ControlHandler::remove_ap(const json& a) {
    if (!radio_.remove_ap(need_mac(a, "bssid"))) throw CommandError("no such AP");
    return json::object();
}

json ControlHandler::inject_event(const json& a) {
    uint32_t type = uint32_t(need_int(a, "type", 0, UINT32_MAX));
    Bytes data;
    if (a.contains("data")) {
        auto d = a.at("data").is_string() ? from_hex(a.at("data").get<std::string>()) : std::nullopt;
        if (!d) throw CommandError("\"data\" must be hex digits");
        data = std::move(*d);
    }
    // The limit is on header and data together, so the room for data is kMaxEventMessage less the
    // header's size. Checking first means that an oversized event is delivered to nobody.
    if (data.size() + sizeof(event_msg_hdr_t) > kMaxEventMessage)
        throw CommandError("event data longer than an event message can carry");
    std::optional<int32_t> pid;
    if (a.contains("pid")) pid = int32_t(need_int(a, "pid", INT32_MIN, INT32_MAX));
    int count = int(opt_int(a, "count", 1, 100000, 1)), delivered = 0;
    // Sums over the repeats: if each deliver() reports 3, a count of 2 answers 6.
    for (int i = 0; i < count; ++i) delivered += radio_.deliver(type, data, pid);
    return {{"delivered", delivered}};
}

json ControlHandler::eapol(const json& a) {
    const json& b = need(a, "body");
    auto body = b.is_string() ? from_hex(b.get<std::string>()) : std::nullopt;
    if (!body) throw CommandError("\"body\" must be hex digits");
    // This compares JSON values, so only a literal true selects pre-authentication; 1 or "true"
    // does not.
    bool preauth = a.contains("preauth") && a.at("preauth") == true;
    std::optional<Mac> from;
    if (a.contains("from")) from = need_mac(a, "from");
    // The two numbers are EtherTypes: 0x88C7 for RSN pre-authentication, 0x888E for ordinary
    // EAPOL.
    if (!radio_.frame_to_station(preauth ? 0x88C7 : 0x888E, *body, from))
        throw CommandError("no AP in use, or the frame is too long for one event");
    return json::object();
}

json ControlHandler::roam(const json& a) {
    if (!radio_.roam_to_bssid(need_mac(a, "bssid")))
        throw CommandError(
            "no link, or that AP is not heard, serves another SSID or does not suit the settings");
    return json::object();
}

json ControlHandler::drop(const json& a) {
    const json& k = need(a, "kind");
    const unsigned count = unsigned(opt_int(a, "count", 0, 1000, 1));
    // The radio decides which kinds exist. The string test must come first, or get() would throw a
    // type error instead of the message that lists the kinds.
    if (!k.is_string() || !radio_.drop_frames(k.get<std::string>(), count))
        throw CommandError("\"kind\" is one of \"eap\", \"start\", \"m1\"..\"m4\", \"g1\", \"g2\"");
    return json::object();
}

json ControlHandler::hvdp_fault(const json& a) {
    radio_.corrupt_hvdp_responses(unsigned(opt_int(a, "count", 0, 1000, 1)));
    return json::object();
}

json ControlHandler::key_timing(const json& a) {
    // r refers to the radio's live settings, so assigning to it is the change. Each absent
    // argument defaults to the present value, and a request with neither just reads them.
    KeyRetry& r = radio_.key_retry();
    r.timeout_ms = uint64_t(opt_int(a, "timeout_ms", 1, 600000, int64_t(r.timeout_ms)));
    r.attempts = unsigned(opt_int(a, "attempts", 1, 100, r.attempts));
    return {{"timeout_ms", r.timeout_ms}, {"attempts", r.attempts}};
}

json ControlHandler::rekey(const json&) {
    if (!radio_.rekey_group()) throw CommandError("no completed key handshake on the link");
    return json::object();
}

// Answers one page. With short entries 0 to 299 and the default max of 256, since 0 gives 0 to 255
// and next 256; since 256 gives the other 44 and next 300; since 300 gives nothing and next 300,
// which tells the client to stop.
json ControlHandler::log(const json& a) {
    uint64_t since = uint64_t(opt_int(a, "since", 0, INT64_MAX, 0));
    size_t max = size_t(opt_int(a, "max", 1, 4096, 256));
    std::optional<uint32_t> code;
    if (a.contains("code")) code = uint32_t(need_int(a, "code", 0, UINT32_MAX));
    json entries = json::array();
    uint64_t next = since;
    size_t bytes = 0;
    for (const auto& e : radio_.log()) {
        if (e.seq < since) continue;
        // Keep one answer well inside what a control message can carry.
        if (entries.size() >= max || bytes > 96 * 1024) break;
        // Moved on before the code filter, so skipped entries are not scanned again on the next
        // page. The break above comes earlier still, so the entry that did not fit starts that
        // page.
        next = e.seq + 1;
        if (code && e.code != *code) continue;
        // An estimate: two hex digits per input octet and 160 for the other fields. An entry with
        // 2048 octets counts 4256, so the page closes after 24 of them, at 102144.
        bytes += e.in.size() * 2 + 160;
        entries.push_back({{"seq", e.seq},
                           {"t_ms", e.t_ms},
                           {"pid", e.pid},
                           {"source", source_name(e.source)},
                           {"code", e.code},
                           {"flags", e.flags},
                           {"in", to_hex(e.in)},
                           {"in_len", e.in_len},
                           {"out_len", e.out_len},
                           {"result", e.result}});
    }
    if (!radio_.log().empty() && next < radio_.log().front().seq) next = radio_.log().front().seq;
    return {{"entries", entries}, {"next", next}};
}

json ControlHandler::clear_log(const json&) {
    radio_.clear_log();
    return json::object();
}

json ControlHandler::record(const json& a) {
    return radio_.record_json(uint64_t(opt_int(a, "since", 0, INT64_MAX, 0)));
}

json ControlHandler::fail(const json& a) {
    radio_.fail_next(uint32_t(need_int(a, "code", 0, UINT32_MAX)),
                     int32_t(opt_int(a, "result", INT32_MIN, INT32_MAX, kRefused)),
                     int(opt_int(a, "count", -1, 1000000, 1)));
    return json::object();
}

json ControlHandler::answer(const json& a) {
    const json& b = need(a, "out");
    auto out = b.is_string() ? from_hex(b.get<std::string>()) : std::nullopt;
    if (!out) throw CommandError("\"out\" must be hex digits");
    radio_.answer_next(uint32_t(need_int(a, "code", 0, UINT32_MAX)), std::move(*out));
    return json::object();
}

json ControlHandler::clear_failures(const json&) {
    radio_.clear_failures();
    return json::object();
}

json ControlHandler::set_timing(const json& a) {
    // Works on a copy that is stored after apply_timing() succeeds, so a bad field leaves the
    // radio's timing untouched.
    Timing t = radio_.timing();
    json fields = a;
    // "cmd" is no timing field, so it is taken out before the rest is applied.
    fields.erase("cmd");
    try {
        apply_timing(fields, t, "timing");
    } catch (const AirError& e) {
        throw CommandError(e.what());
    }
    radio_.timing() = t;
    return {{"timing", timing_json(t)}};
}

json ControlHandler::clock(const json& a) {
    // A mode that is not a string equals neither name and ends in the same error.
    const json& m = need(a, "mode");
    if (m == "manual")
        clock_.set_manual(true);
    else if (m == "real")
        clock_.set_manual(false);
    else
        throw CommandError("\"mode\" is \"manual\" or \"real\"");
    return {{"time_ms", clock_.now_ms()}};
}

json ControlHandler::advance(const json& a) {
    if (!clock_.manual()) throw CommandError("advance needs the manual clock");
    // The bound of 2^40 ms, nearly 35 years, keeps the sum below far from overflow.
    uint64_t ms = uint64_t(need_int(a, "ms", 0, int64_t(1) << 40));
    // The radio takes an absolute time: at 1500, an ms of 250 becomes the target 1750.
    radio_.advance_to(clock_.now_ms() + ms);
    return {{"time_ms", clock_.now_ms()}};
}

json ControlHandler::quit(const json&) {
    // The hook runs before the answer is returned, so it should request the shutdown and come back
    // if the client is to hear "ok".
    if (hooks_.quit) hooks_.quit();
    return json::object();
}

}  // namespace tisim
