/*
 * Turns a JSON description of the simulated air into checked Air and AccessPoint values, and
 * answers what such an access point sends and how strongly at a given time. parse_air reads the
 * station's settings and hands each list entry to parse_access_point, which settles the plain
 * fields first, then the security, and last the element bytes derived from them. Every check
 * reports through fail, which throws an AirError naming the place in the description, so a caller
 * gets a complete value or an exception. The schedule and element methods at the end of the path
 * rely on the order and limits enforced while parsing.
 */
#include "sim_air.h"

#include "sim_elements.h"
#include "sim_hvdp.h"
#include "sim_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <initializer_list>
#include <string_view>

namespace tisim {

using nlohmann::json;

namespace {

// Never returns, so the code after a check may take the value as valid, and functions such as
// get_choice can end in it without a return value. A message reads like "aps[2].channel: must be
// an integer".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw AirError(where + ": " + what);
}

// Refuses unknown fields, so a misspelt key is reported instead of quietly leaving a default in
// force. It also establishes that j is an object, which the getters below take for granted, so it
// has to run before them.
void check_keys(const json& j, const std::string& where, std::initializer_list<std::string_view> allowed) {
    if (!j.is_object()) fail(where, "must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            fail(where, "unknown field \"" + it.key() + "\"");
    }
}

// The limits apply to a value that is present; def is returned unchecked. Callers cast the result
// to narrower types, so lo and hi must stay within the type cast to.
long get_int(const json& j, const char* key, long lo, long hi, long def, const std::string& where) {
    if (!j.contains(key)) return def;
    const json& v = j.at(key);
    if (!v.is_number_integer()) fail(where + "." + key, "must be an integer");
    long n = v.get<long>();
    if (n < lo || n > hi)
        fail(where + "." + key, "must lie in " + std::to_string(lo) + ".." + std::to_string(hi));
    return n;
}

bool get_bool(const json& j, const char* key, bool def, const std::string& where) {
    if (!j.contains(key)) return def;
    if (!j.at(key).is_boolean()) fail(where + "." + key, "must be true or false");
    return j.at(key).get<bool>();
}

std::string get_string(const json& j, const char* key, const std::string& def, const std::string& where) {
    if (!j.contains(key)) return def;
    if (!j.at(key).is_string()) fail(where + "." + key, "must be a string");
    return j.at(key).get<std::string>();
}

// Has no default: a missing key reaches parse_mac as an empty string. Callers with an optional
// address test for the key first.
Mac get_mac(const json& j, const char* key, const std::string& where) {
    auto m = parse_mac(get_string(j, key, "", where));
    if (!m) fail(where + "." + key, "must be a MAC address like 02:00:00:12:34:56");
    return *m;
}

Bytes get_hex(const json& j, const char* key, const std::string& where) {
    auto b = from_hex(get_string(j, key, "", where));
    if (!b) fail(where + "." + key, "must be hex digits");
    return *b;
}

// Maps a word to its value, E being an enum or, for "auth", a bool. A missing key gives def, while
// an unknown word is an error and does not fall back to it.
template <class E>
E get_choice(const json& j, const char* key, E def,
             std::initializer_list<std::pair<std::string_view, E>> choices, const std::string& where) {
    if (!j.contains(key)) return def;
    std::string s = get_string(j, key, "", where);
    for (const auto& [name, value] : choices)
        if (name == s) return value;
    fail(where + "." + key, "unknown value \"" + s + "\"");
}

std::array<uint8_t, 4> get_version(const json& j, const char* key, std::array<uint8_t, 4> def,
                                   const std::string& where) {
    if (!j.contains(key)) return def;
    std::array<uint8_t, 4> v{};
    unsigned a, b, c, d;
    char tail;
    std::string s = get_string(j, key, "", where);
    if (sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        fail(where + "." + key, "must be four numbers 0-255 like \"4.5.0.12\"");
    v = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    return v;
}

// The words "security" may take. The WEP kinds and "open" answer false to both has_wpa and has_rsn
// below, which is how the rest of the code knows that they carry no cipher lists.
constexpr std::pair<std::string_view, Security> kSecurityNames[] = {
    {"open", Security::kOpen},
    {"wep", Security::kWep},
    {"wpa-psk", Security::kWpaPsk},
    {"wpa-eap", Security::kWpaEap},
    {"wpa2-psk", Security::kWpa2Psk},
    {"wpa2-eap", Security::kWpa2Eap},
    {"wpa-wpa2-psk", Security::kMixedPsk},
    {"wpa-wpa2-eap", Security::kMixedEap},
    {"wep-eap", Security::kWepEap},
};

// The mixed kinds are true here and in has_rsn, so their beacons get both a WPA and an RSN
// element.
bool has_wpa(Security s) {
    return s == Security::kWpaPsk || s == Security::kWpaEap || s == Security::kMixedPsk ||
           s == Security::kMixedEap;
}
bool has_rsn(Security s) {
    return s == Security::kWpa2Psk || s == Security::kWpa2Eap || s == Security::kMixedPsk ||
           s == Security::kMixedEap;
}
bool is_psk(Security s) {
    return s == Security::kWpaPsk || s == Security::kWpa2Psk || s == Security::kMixedPsk;
}

uint8_t cipher_named(const std::string& s, const std::string& where) {
    if (s == "tkip") return kCipherTkip;
    if (s == "ccmp") return kCipherCcmp;
    fail(where, "cipher must be \"tkip\" or \"ccmp\"");
}

// Rates in Mbit/s to rate codes of 500 kb/s, the basic ones with the top bit.
std::vector<uint8_t> rate_codes(const json& ap, Band band, const std::string& where) {
    // The order matters: the 802.11b rates lead, so that they fall among the first eight, which is
    // all the plain rates element holds. The remainder belongs in the extended element.
    static const std::vector<double> k24 = {1, 2, 5.5, 11, 6, 9, 12, 18, 24, 36, 48, 54};
    static const std::vector<double> k24basic = {1, 2, 5.5, 11};
    static const std::vector<double> k5 = {6, 9, 12, 18, 24, 36, 48, 54};
    static const std::vector<double> k5basic = {6, 12, 24};
    // An empty list in the description is kept as empty and does not bring the defaults back, so
    // "basic_rates": [] marks no rate as basic.
    auto list = [&](const char* key, const std::vector<double>& def) {
        if (!ap.contains(key)) return def;
        const json& a = ap.at(key);
        if (!a.is_array()) fail(where + "." + key, "must be a list of rates in Mbit/s");
        std::vector<double> out;
        for (const auto& r : a) {
            // Doubled, these bounds give codes 1 to 127, which leaves the top bit free for the
            // basic flag.
            if (!r.is_number() || r.get<double>() < 0.5 || r.get<double>() > 63.5)
                fail(where + "." + key, "rates must be numbers from 0.5 to 63.5");
            out.push_back(r.get<double>());
        }
        return out;
    };
    std::vector<double> rates = list("rates", band == Band::k24 ? k24 : k5);
    std::vector<double> basic = list("basic_rates", band == Band::k24 ? k24basic : k5basic);
    // A basic rate must also be a supported one, so missing ones are appended. On 5 GHz, "rates":
    // [12, 24] without basic rates becomes 12, 24, 6, with the codes 0x98, 0xB0, 0x8C. This also
    // fills an empty "rates" list as long as some rate is basic.
    for (double b : basic)
        if (std::find(rates.begin(), rates.end(), b) == rates.end()) rates.push_back(b);
    if (rates.empty()) fail(where + ".rates", "an AP needs at least one rate");
    // Eight rates fit the plain element and 255 the extended one, whose length is a single byte.
    if (rates.size() > 8 + 255) fail(where + ".rates", "too many rates");
    std::vector<uint8_t> codes;
    for (double r : rates) {
        // 5.5 Mbit/s becomes 11, or 0x8B when basic. The search compares the original numbers, not
        // the codes.
        uint8_t c = uint8_t(std::lround(r * 2));
        if (std::find(basic.begin(), basic.end(), r) != basic.end()) c |= 0x80;
        codes.push_back(c);
    }
    return codes;
}

// Gives the first channel, channel count and power limit of each range. By default 2.4 GHz has
// channels 1 to 11 at 20 dBm; on 5 GHz, where channel numbers step by four, {36, 4, 17} covers 36,
// 40, 44 and 48.
std::vector<CountryTriplet> country_triplets(const json& ap, Band band, const std::string& where) {
    if (!ap.contains("country_channels")) {
        if (band == Band::k24) return {{1, 11, 20}};
        return {{36, 4, 17}, {52, 4, 23}, {100, 11, 23}, {149, 5, 30}};
    }
    const json& a = ap.at("country_channels");
    std::vector<CountryTriplet> out;
    // An element body is at most 255 bytes. 80 triplets of three bytes and the three country
    // characters take 243.
    if (!a.is_array() || a.size() > 80)
        fail(where + ".country_channels", "must be a list of [first, count, dBm]");
    for (const auto& t : a) {
        if (!t.is_array() || t.size() != 3 || !t[0].is_number_integer() || !t[1].is_number_integer() ||
            !t[2].is_number_integer())
            fail(where + ".country_channels", "each entry is [first channel, count, max dBm]");
        long f = t[0].get<long>(), n = t[1].get<long>(), p = t[2].get<long>();
        // Checked while still long, because the casts below would silently wrap a larger number.
        if (f < 1 || f > 200 || n < 1 || n > 200 || p < -128 || p > 127)
            fail(where + ".country_channels", "channel 1-200, count 1-200, power -128..127");
        out.push_back({uint8_t(f), uint8_t(n), int8_t(p)});
    }
    return out;
}

// Without a schedule the list is empty and the level stays at "signal". Times must rise strictly,
// because level_at and next_step_after stop at the first step later than the time asked for.
std::vector<SignalStep> schedule_of(const json& ap, const std::string& where) {
    std::vector<SignalStep> out;
    if (!ap.contains("schedule")) return out;
    const json& a = ap.at("schedule");
    if (!a.is_array()) fail(where + ".schedule", "must be a list of [t_ms, dBm]");
    for (const auto& s : a) {
        if (!s.is_array() || s.size() != 2 || !s[0].is_number_integer() || s[0].get<int64_t>() < 0 ||
            !s[1].is_number_integer())
            fail(where + ".schedule", "each step is [t_ms >= 0, dBm]");
        uint64_t t = uint64_t(s[0].get<int64_t>());
        long dbm = s[1].get<long>();
        if (dbm < -128 || dbm > 0) fail(where + ".schedule", "levels lie in -128..0 dBm");
        if (!out.empty() && t <= out.back().t_ms)
            fail(where + ".schedule", "steps must be in rising time order");
        out.push_back({t, int(dbm)});
    }
    return out;
}

// Sets the security and its ciphers. It has to run before anything that asks for the security
// kind, which includes the passphrase and pre-authentication checks and build_elements.
void build_security(AccessPoint& ap, const json& j, const std::string& where) {
    std::string name = get_string(j, "security", "open", where);
    auto named = std::find_if(std::begin(kSecurityNames), std::end(kSecurityNames),
                              [&](const auto& e) { return e.first == name; });
    if (named == std::end(kSecurityNames)) fail(where + ".security", "unknown value \"" + name + "\"");
    ap.security = named->second;
    bool wpa = has_wpa(ap.security), rsn = has_rsn(ap.security);
    // Open and WEP networks leave here with the cipher fields untouched. Ciphers given for them
    // would have no effect, so they are refused.
    if (!wpa && !rsn) {
        if (j.contains("pairwise") || j.contains("group")) fail(where, "ciphers need a WPA or WPA2 security");
        return;
    }
    // Group frames go to all stations at once, so a network that admits WPA stations defaults to
    // TKIP, the cipher they share. A mixed network thus gets a TKIP group with TKIP and CCMP
    // pairwise; plain WPA2 gets CCMP for both.
    ap.group_cipher = (wpa ? kCipherTkip : kCipherCcmp);
    if (j.contains("group"))
        ap.group_cipher = cipher_named(get_string(j, "group", "", where), where + ".group");
    if (ap.security == Security::kMixedPsk || ap.security == Security::kMixedEap)
        ap.pairwise = {kCipherTkip, kCipherCcmp};
    else
        ap.pairwise = {wpa ? kCipherTkip : kCipherCcmp};
    if (j.contains("pairwise")) {
        const json& p = j.at("pairwise");
        if (!p.is_array() || p.empty() || p.size() > 2)
            fail(where + ".pairwise", "must list one or two ciphers");
        // A given list replaces the default instead of adding to it: ["ccmp"] on a mixed network
        // drops TKIP from the pairwise ciphers but leaves the group cipher alone.
        ap.pairwise.clear();
        for (const auto& c : p) {
            if (!c.is_string()) fail(where + ".pairwise", "ciphers are \"tkip\" or \"ccmp\"");
            ap.pairwise.push_back(cipher_named(c.get<std::string>(), where + ".pairwise"));
        }
    }
}

// The elements after the SSID element, in the order beacons carry them.
Bytes build_elements(const AccessPoint& ap, const json& j, const std::string& where) {
    // Reads the band, channel, DTIM period, security, ciphers and preauth from ap, so the caller
    // must have set them all. The SSID is left out because element_data puts it in front on
    // demand.
    Bytes out;
    // Computed once for two elements: put_rates here and put_ext_rates further down work from the
    // same list, which keeps them in step.
    std::vector<uint8_t> rates = rate_codes(j, ap.band, where);
    put_rates(out, rates);
    put_ds(out, ap.channel);
    put_tim(out, ap.dtim);
    if (j.contains("country")) {
        std::string c = get_string(j, "country", "", where);
        if (c.size() < 2 || c.size() > 3) fail(where + ".country", "must be 2 or 3 characters");
        // The country string is three bytes on the air, so "US" is padded to "US ".
        if (c.size() == 2) c += ' ';
        put_country(out, c, country_triplets(j, ap.band, where));
    } else if (j.contains("country_channels")) {
        // The channel ranges travel inside the country element; without a country they would be
        // dropped unnoticed.
        fail(where + ".country_channels", "needs a country");
    }
    if (j.contains("qbss")) {
        const json& q = j.at("qbss");
        check_keys(q, where + ".qbss", {"stations", "utilization", "capacity"});
        put_qbss_load(out, uint16_t(get_int(q, "stations", 0, 65535, 0, where + ".qbss")),
                      uint8_t(get_int(q, "utilization", 0, 255, 0, where + ".qbss")),
                      uint16_t(get_int(q, "capacity", 0, 65535, 31250, where + ".qbss")));
    }
    if (j.contains("power_constraint"))
        put_power_constraint(out, uint8_t(get_int(j, "power_constraint", 0, 255, 0, where)));
    bool psk = is_psk(ap.security);
    // Open and WEP networks get the 802.1X value here too, but it goes unused, since neither the
    // RSN nor the WPA element is written for them.
    std::vector<uint8_t> akm = {psk ? kAkmPsk : kAkm8021X};
    if (has_rsn(ap.security)) {
        std::vector<uint8_t> pw;
        for (uint8_t c : ap.pairwise) pw.push_back(c);
        put_rsn(out, ap.group_cipher, pw, akm, ap.preauth ? kRsnPreauth : 0);
    }
    put_ext_rates(out, rates);
    // Either key brings the element in, so "proxy_arp" alone sends it with an empty name.
    if (j.contains("ap_name") || j.contains("proxy_arp")) {
        std::string name = get_string(j, "ap_name", "", where);
        if (name.size() > 16) fail(where + ".ap_name", "at most 16 characters");
        put_ap_name(out, name, get_bool(j, "proxy_arp", false, where));
    }
    if (j.contains("tx_power")) put_tx_power(out, int8_t(get_int(j, "tx_power", -128, 127, 0, where)));
    if (has_wpa(ap.security)) put_wpa(out, ap.group_cipher, ap.pairwise, akm);
    // WMM is on unless switched off. "wmm" may be a boolean, or an object, which means on and may
    // ask for U-APSD: {"uapsd": true} sends the element with that flag, false sends none.
    bool wmm = true, uapsd = false;
    if (j.contains("wmm")) {
        const json& w = j.at("wmm");
        if (w.is_boolean()) {
            wmm = w.get<bool>();
        } else {
            check_keys(w, where + ".wmm", {"uapsd"});
            uapsd = get_bool(w, "uapsd", false, where + ".wmm");
        }
    }
    if (wmm) put_wmm(out, uapsd, kDefaultAcParams);
    if (j.contains("yrt_version")) put_yrt_version(out, uint8_t(get_int(j, "yrt_version", 0, 255, 0, where)));
    return out;
}

// Every element's body must lie inside the data, or the driver's readers would walk off it.
void check_elements(const Bytes& data, const std::string& where) {
    std::vector<ElementView> v;
    if (!walk_elements(data, v)) fail(where, "element data ends inside an element");
}

// Largest element data a description may carry: the current-AP query gives the driver
// 1155 bytes for the whole entry (118 fixed bytes, 12 fixed element bytes).
constexpr size_t kMaxElementData = 1155 - 118 - 12;

}  // namespace

// Channel 1 gives 2412000 and channel 36 gives 5180000. Channel 14 lies off the 5 MHz grid of its
// band and has its own case. The band is tested first because low channel numbers may also be
// declared as 5 GHz.
uint32_t AccessPoint::frequency_khz() const {
    if (band == Band::k5) return 5000000 + 5000 * uint32_t(channel);
    if (channel == 14) return 2484000;
    return 2407000 + 5000 * uint32_t(channel);
}

// A step counts from its own time onward. With signal -60 and the steps [1000, -70] and [5000,
// -50], the level is -60 at 999, -70 at 1000 and -50 from 5000 on.
int AccessPoint::level_at(uint64_t t) const {
    int level = signal_dbm;
    for (const auto& s : schedule) {
        if (s.t_ms > t) break;
        level = s.dbm;
    }
    return level;
}

// Strictly later than t, so a caller that wakes at a step and asks again moves on to the following
// one instead of getting the same time back. Empty once the last step is reached.
std::optional<uint64_t> AccessPoint::next_step_after(uint64_t t) const {
    for (const auto& s : schedule)
        if (s.t_ms > t) return s.t_ms;
    return std::nullopt;
}

// Raw elements are returned whole, so "hidden" does not alter them. Otherwise the SSID element is
// put in front at each call, with an empty body for a hidden network until revealed is set, which
// lets one stored copy serve both forms.
Bytes AccessPoint::element_data(bool revealed) const {
    if (raw_ies) return elements;
    Bytes out;
    put_ssid(out, (hidden && !revealed) ? ByteView() : ByteView(ssid));
    out.insert(out.end(), elements.begin(), elements.end());
    return out;
}

// The pointer leads into aps, so it must not be kept across a change to that list. Null when no
// access point has this address.
const AccessPoint* Air::find(const Mac& bssid) const {
    for (const auto& ap : aps)
        if (ap.bssid == bssid) return &ap;
    return nullptr;
}

// Builds one access point from its description, where being the prefix of its error messages.
// Later fields are derived from earlier ones, so the order of the steps below matters.
AccessPoint parse_access_point(const json& j, const std::string& where) {
    check_keys(j, where,
               {"bssid",
                "ssid",
                "ssid_hex",
                "channel",
                "band",
                "signal",
                "schedule",
                "security",
                "passphrase",
                "hvdp",
                "preauth",
                "pairwise",
                "group",
                "capabilities",
                "spectrum_mgmt",
                "beacon_interval",
                "dtim",
                "hidden",
                "rates",
                "basic_rates",
                "country",
                "country_channels",
                "power_constraint",
                "qbss",
                "wmm",
                "ap_name",
                "proxy_arp",
                "yrt_version",
                "tx_power",
                "ies_hex",
                "ies_unchecked",
                "extra_ies_hex",
                "tspec",
                "auth",
                "tsf_offset_us"});
    AccessPoint ap;
    ap.description = j;
    ap.bssid = get_mac(j, "bssid", where);
    // The lowest bit of the first byte marks a group address: 02 passes, 03 does not.
    if (ap.bssid[0] & 1) fail(where + ".bssid", "must be a unicast address");
    // Comparing the two answers refuses both keys together as well as neither.
    if (j.contains("ssid") == j.contains("ssid_hex"))
        fail(where, "needs exactly one of \"ssid\" and \"ssid_hex\"");
    if (j.contains("ssid")) {
        std::string s = get_string(j, "ssid", "", where);
        ap.ssid.assign(s.begin(), s.end());
    } else {
        ap.ssid = get_hex(j, "ssid_hex", where);
    }
    // The limit counts bytes, not characters, so a name with multi-byte characters reaches it
    // sooner.
    if (ap.ssid.size() > 32) fail(where + ".ssid", "at most 32 bytes");
    if (!j.contains("channel")) fail(where, "needs a channel");
    // The key is known to be present, so the default of 1 never applies. The cap of 180 fits the
    // one-byte channel.
    ap.channel = uint8_t(get_int(j, "channel", 1, 180, 1, where));
    // The channel number decides the band unless "band" does: 1 to 14 mean 2.4 GHz, higher ones 5
    // GHz. A low channel may be declared as 5 GHz, but 2.4 GHz above 14 is refused below.
    ap.band = get_choice(j, "band", ap.channel <= 14 ? Band::k24 : Band::k5,
                         {{"2.4", Band::k24}, {"5", Band::k5}}, where);
    if (ap.band == Band::k24 && ap.channel > 14) fail(where + ".channel", "2.4 GHz channels are 1-14");
    ap.signal_dbm = int(get_int(j, "signal", -128, 0, -60, where));
    ap.schedule = schedule_of(j, where);
    ap.beacon_interval = uint16_t(get_int(j, "beacon_interval", 1, 65535, 100, where));
    ap.dtim = uint8_t(get_int(j, "dtim", 1, 255, 1, where));
    ap.hidden = get_bool(j, "hidden", false, where);
    // Needed before the passphrase, preauth, capability and element steps, which all depend on the
    // security chosen here.
    build_security(ap, j, where);
    if (j.contains("passphrase")) {
        const std::string phrase = get_string(j, "passphrase", "", where);
        if (!is_psk(ap.security)) fail(where + ".passphrase", "needs a PSK security");
        const bool printable =
            std::all_of(phrase.begin(), phrase.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (phrase.size() < 8 || phrase.size() > 63 || !printable)
            fail(where + ".passphrase", "must be 8 to 63 printable characters");
        // The SSID is the salt of the key, so it has to be final by now; the same phrase gives
        // another key on another network. A PSK network without a passphrase is accepted, and
        // ap.psk then keeps its initial value.
        ap.psk = psk_of(phrase, ap.ssid);
    }
    // Pre-authentication is 802.1X's, announced in the RSN element.
    const bool rsn_eap = has_rsn(ap.security) && !is_psk(ap.security);
    // On by default for WPA2 802.1X, the mixed kind included, and off for the others. It is set
    // before build_elements, which puts the flag into the RSN element.
    ap.preauth = get_bool(j, "preauth", rsn_eap, where);
    if (ap.preauth && !rsn_eap) fail(where + ".preauth", "needs a WPA2 802.1X security");
    uint16_t caps = 0x0001;  // ESS
    // A protected 2.4 GHz network gets 0x0001 + 0x0010 + 0x0020 + 0x0400 = 0x0431, and 0x0531 with
    // spectrum management.
    if (ap.privacy()) caps |= 0x0010;
    if (ap.band == Band::k24) caps |= 0x0020 | 0x0400;  // short preamble, short slot time
    if (get_bool(j, "spectrum_mgmt", false, where)) caps |= 0x0100;
    // A given "capabilities" replaces the whole computed word, including the spectrum management
    // bit set just above.
    ap.capabilities = uint16_t(get_int(j, "capabilities", 0, 65535, caps, where));
    // Raw elements replace the built ones altogether. build_elements does not run, so keys that it
    // alone reads, such as "rates" or "country", have no effect here.
    if (j.contains("ies_hex")) {
        ap.raw_ies = true;
        ap.elements = get_hex(j, "ies_hex", where);
    } else {
        ap.elements = build_elements(ap, j, where);
    }
    if (j.contains("extra_ies_hex")) {
        Bytes extra = get_hex(j, "extra_ies_hex", where);
        // Checked separately, so that the error names this key, and even when "ies_unchecked" is
        // set.
        check_elements(extra, where + ".extra_ies_hex");
        ap.elements.insert(ap.elements.end(), extra.begin(), extra.end());
    }
    ap.hvdp = get_bool(j, "hvdp", false, where);
    if (ap.hvdp && !has_wpa(ap.security) && !has_rsn(ap.security))
        fail(where + ".hvdp", "needs a WPA or WPA2 security");
    // Splits the finished elements, passes RSN and WPA ones through with_hvdp_akm and joins them
    // again in the same order. The extra elements were appended before this, so an RSN or WPA
    // element among them is changed too. Raw elements stay as given.
    if (ap.hvdp && !ap.raw_ies) {
        // The AKM joins the RSN and WPA elements' lists.
        std::vector<ElementView> v;
        walk_elements(ap.elements, v);
        Bytes patched;
        for (const ElementView& e : v) {
            Bytes whole = {e.id, uint8_t(e.body.size())};
            whole.insert(whole.end(), e.body.begin(), e.body.end());
            // Vendor elements share one id, so the body decides: 00:50:F2 followed by type 1 is
            // WPA. WMM uses the same three bytes with type 2, which is why the fourth is compared.
            const bool wpa = e.id == eid::kVendor && e.body.size() >= 4 && e.body[0] == 0x00 &&
                             e.body[1] == 0x50 && e.body[2] == 0xF2 && e.body[3] == 1;
            if (e.id == eid::kRsn || wpa) whole = with_hvdp_akm(whole);
            patched.insert(patched.end(), whole.begin(), whole.end());
        }
        ap.elements = std::move(patched);
    }
    // Tested with the SSID revealed, the longest form the data takes, and after the step above,
    // which may have lengthened it.
    Bytes full = ap.element_data(true);
    // Only on purpose, to see how the readers cope, may raw elements run past their end.
    bool unchecked = get_bool(j, "ies_unchecked", false, where);
    if (unchecked && !ap.raw_ies) fail(where + ".ies_unchecked", "applies to ies_hex only");
    if (!unchecked) check_elements(full, where + (ap.raw_ies ? ".ies_hex" : ""));
    if (full.size() > kMaxElementData)
        fail(where, "element data of " + std::to_string(full.size()) + " bytes exceeds " +
                        std::to_string(kMaxElementData));
    ap.tspec = get_choice(j, "tspec", TspecAnswer::kAccept,
                          {{"accept", TspecAnswer::kAccept},
                           {"refuse", TspecAnswer::kRefuse},
                           {"silent", TspecAnswer::kSilent}},
                          where);
    ap.reject_auth = get_choice(j, "auth", false, {{"accept", false}, {"reject", true}}, where);
    ap.tsf_offset_us = get_int(j, "tsf_offset_us", 0, 10000000, 0, where);
    return ap;
}

// The current value serves as the default of each field, so an object naming one key changes that
// one and keeps the rest. This lets it act on built-in defaults and on settings already changed.
void apply_timing(const json& j, Timing& t, const std::string& where) {
    check_keys(j, where,
               {"dwell_ms", "assoc_ms", "join_timeout_ms", "roam_threshold_dbm", "roam_hysteresis_db",
                "hear_threshold_dbm"});
    t.dwell_ms = uint32_t(get_int(j, "dwell_ms", 0, 60000, t.dwell_ms, where));
    t.assoc_ms = uint32_t(get_int(j, "assoc_ms", 0, 60000, t.assoc_ms, where));
    t.join_timeout_ms = uint32_t(get_int(j, "join_timeout_ms", 0, 600000, t.join_timeout_ms, where));
    t.roam_threshold_dbm = int(get_int(j, "roam_threshold_dbm", -128, 0, t.roam_threshold_dbm, where));
    t.roam_hysteresis_db = int(get_int(j, "roam_hysteresis_db", 0, 100, t.roam_hysteresis_db, where));
    t.hear_threshold_dbm = int(get_int(j, "hear_threshold_dbm", -128, 0, t.hear_threshold_dbm, where));
}

// Writes the same six keys that apply_timing accepts, so the result can be fed back to it.
json timing_json(const Timing& t) {
    return {{"dwell_ms", t.dwell_ms},
            {"assoc_ms", t.assoc_ms},
            {"join_timeout_ms", t.join_timeout_ms},
            {"roam_threshold_dbm", t.roam_threshold_dbm},
            {"roam_hysteresis_db", t.roam_hysteresis_db},
            {"hear_threshold_dbm", t.hear_threshold_dbm}};
}

// Fields that are missing keep the defaults of Air, so an empty object is a valid air without
// access points.
Air parse_air(const json& j) {
    check_keys(j, "air",
               {"station_mac", "driver_version", "firmware_version", "tx_power_dbm", "timing", "aps"});
    Air air;
    if (j.contains("station_mac")) air.station_mac = get_mac(j, "station_mac", "air");
    if (air.station_mac[0] & 1) fail("air.station_mac", "must be a unicast address");
    air.driver_version = get_version(j, "driver_version", air.driver_version, "air");
    air.firmware_version = get_version(j, "firmware_version", air.firmware_version, "air");
    air.tx_power_dbm = int8_t(get_int(j, "tx_power_dbm", -128, 127, air.tx_power_dbm, "air"));
    if (j.contains("timing")) apply_timing(j.at("timing"), air.timing, "air.timing");
    if (j.contains("aps")) {
        const json& a = j.at("aps");
        if (!a.is_array()) fail("air.aps", "must be a list");
        for (size_t i = 0; i < a.size(); ++i) {
            std::string where = "aps[" + std::to_string(i) + "]";
            AccessPoint ap = parse_access_point(a[i], where);
            // Find returns the first match, so a second entry with the same address could never be
            // reached by it.
            if (air.find(ap.bssid)) fail(where + ".bssid", format_mac(ap.bssid) + " appears twice");
            air.aps.push_back(std::move(ap));
        }
    }
    return air;
}

// One text serves both --print-default-air and default_air, so what is printed is what runs
// without --air. It can be saved, edited and passed back as a file.
const char* default_air_text() {
    return R"({
  "station_mac": "02:00:00:5e:10:01",
  "aps": [
    {"bssid": "02:00:00:a1:00:01", "ssid": "vexa-open", "channel": 1, "signal": -48,
     "country": "US", "ap_name": "lobby-1", "qbss": {"stations": 3, "utilization": 40}},
    {"bssid": "02:00:00:a1:00:02", "ssid": "vexa-open", "channel": 11, "signal": -67,
     "country": "US", "ap_name": "lobby-2", "proxy_arp": true, "dtim": 2},
    {"bssid": "02:00:00:a1:00:03", "ssid": "vexa-voice", "band": "5", "channel": 36, "signal": -55,
     "security": "wpa2-psk", "passphrase": "vexa voice pass", "country": "US", "spectrum_mgmt": true,
     "power_constraint": 3,
     "wmm": {"uapsd": true}, "qbss": {"stations": 5, "utilization": 20, "capacity": 23437},
     "ap_name": "wing-a", "yrt_version": 5, "tx_power": 17},
    {"bssid": "02:00:00:a1:00:04", "ssid": "vexa-corp", "channel": 6, "signal": -62,
     "security": "wpa2-eap", "country": "US", "ap_name": "wing-b", "yrt_version": 5},
    {"bssid": "02:00:00:a1:00:08", "ssid": "vexa-corp", "channel": 11, "signal": -72,
     "security": "wpa2-eap", "country": "US", "ap_name": "wing-c", "yrt_version": 5},
    {"bssid": "02:00:00:a1:00:05", "ssid": "vexa-legacy", "band": "5", "channel": 149, "signal": -72,
     "security": "wep", "wmm": false},
    {"bssid": "02:00:00:a1:00:06", "ssid": "vexa-mixed", "band": "5", "channel": 100, "signal": -80,
     "security": "wpa-wpa2-psk", "country": "US", "spectrum_mgmt": true},
    {"bssid": "02:00:00:a1:00:07", "ssid": "vexa-hidden", "channel": 6, "signal": -70, "hidden": true}
  ]
})";
}

// The built-in text passes through the same checks as a user's file, so an edit that breaks a rule
// throws here when the default air is loaded.
Air default_air() { return parse_air(json::parse(default_air_text())); }

}  // namespace tisim
