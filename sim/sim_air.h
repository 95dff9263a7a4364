// The air around the simulated phone: the station's own identity and the access points
// it can hear, read from a JSON description (or the built-in default). Each access point
// keeps its description so that a test can change one field and have it rebuilt.
//
// Description (every key optional unless marked):
//   { "station_mac": "02:00:00:5e:10:01", "driver_version": "4.5.0.12",
//     "firmware_version": "5.1.2.3", "tx_power_dbm": 17,
//     "timing": { "dwell_ms", "assoc_ms", "join_timeout_ms", "roam_threshold_dbm",
//                 "roam_hysteresis_db", "hear_threshold_dbm" },
//     "aps": [ { "bssid" (required), "ssid" or "ssid_hex" (required), "channel" (required),
//                "band": "2.4" | "5", "signal": dBm, "schedule": [[t_ms, dBm], ...],
//                "security": "open" | "wep" | "wpa-psk" | "wpa-eap" | "wpa2-psk" | "wpa2-eap"
//                            | "wpa-wpa2-psk" | "wpa-wpa2-eap" | "wep-eap",
//                "passphrase" (PSK networks: the AP then runs the key handshakes itself),
//                "hvdp" (true: the RSN or WPA element offers the HVDP AKM too),
//                "preauth" (the RSN capabilities allow pre-authentication; default: true
//                           for the WPA2 802.1X securities, refused for the others),
//                "pairwise": ["tkip", "ccmp"], "group": "tkip" | "ccmp",
//                "capabilities", "spectrum_mgmt", "beacon_interval", "dtim", "hidden",
//                "rates": [Mbit/s], "basic_rates": [Mbit/s], "country": "US",
//                "country_channels": [[first, count, max dBm], ...], "power_constraint",
//                "qbss": {"stations", "utilization", "capacity"}, "wmm": bool | {"uapsd": bool},
//                "ap_name", "proxy_arp", "yrt_version", "tx_power",
//                "ies_hex" (the whole element data, replacing what the fields above build),
//                "ies_unchecked" (true: ies_hex may end inside an element, to test readers),
//                "extra_ies_hex" (appended), "tspec": "accept" | "refuse" | "silent",
//                "auth": "accept" | "reject", "tsf_offset_us" } ] }
// A schedule gives the signal level in steps: from t_ms (since the air was loaded) on,
// the AP is heard at that level, until the next step; "signal" holds before the first.
#pragma once

#include "sim_bytes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tisim {

enum class Band : uint8_t { k24 = 0, k5 = 1 };

// kWepEap: 802.1X with dynamic WEP keys (the AP sends them after EAP-Success).
enum class Security : uint8_t {
    kOpen,
    kWep,
    kWpaPsk,
    kWpaEap,
    kWpa2Psk,
    kWpa2Eap,
    kMixedPsk,
    kMixedEap,
    kWepEap
};

enum class TspecAnswer : uint8_t { kAccept, kRefuse, kSilent };

struct Timing {
    uint32_t dwell_ms = 3;           // per scanned channel
    uint32_t assoc_ms = 5;           // from the join request to the association
    uint32_t join_timeout_ms = 300;  // join for an SSID nobody serves
    int roam_threshold_dbm = -75;    // the driver looks for a better AP below this
    int roam_hysteresis_db = 6;      // the better AP must be this much stronger
    int hear_threshold_dbm = -95;    // weaker than this, an AP is out of range
};

struct SignalStep {
    uint64_t t_ms;
    int dbm;
};

struct AccessPoint {
    Mac bssid{};
    Bytes ssid;
    uint8_t channel = 0;
    Band band = Band::k24;
    int signal_dbm = -60;
    std::vector<SignalStep> schedule;
    uint16_t capabilities = 0;
    uint16_t beacon_interval = 100;
    uint8_t dtim = 1;
    Security security = Security::kOpen;
    uint8_t group_cipher = 0;       // suite type, 0 without WPA/RSN
    std::vector<uint8_t> pairwise;  // suite types
    bool hidden = false;
    SecureBytes psk;       // from the pass phrase; empty without one
    bool hvdp = false;     // the HVDP AKM is offered beside the network's own
    bool preauth = false;  // pre-authentication is allowed (RSN capabilities bit 0)
    // Element data after the SSID element (the SSID element itself depends on who asks:
    // a hidden AP's beacon carries it empty). With raw_ies, the whole element data.
    Bytes elements;
    bool raw_ies = false;
    TspecAnswer tspec = TspecAnswer::kAccept;
    bool reject_auth = false;
    int64_t tsf_offset_us = 0;
    nlohmann::json description;

    uint32_t frequency_khz() const;
    int level_at(uint64_t since_load_ms) const;
    // The next schedule step strictly after t.
    std::optional<uint64_t> next_step_after(uint64_t since_load_ms) const;
    // Element data as a beacon (revealed = false) or a probe response to the SSID gives it.
    Bytes element_data(bool revealed) const;
    bool privacy() const { return security != Security::kOpen; }
};

struct Air {
    Mac station_mac{0x02, 0x00, 0x00, 0x5e, 0x10, 0x01};
    std::array<uint8_t, 4> driver_version{4, 5, 0, 12};
    std::array<uint8_t, 4> firmware_version{5, 1, 2, 3};
    int8_t tx_power_dbm = 17;
    Timing timing;
    std::vector<AccessPoint> aps;

    const AccessPoint* find(const Mac& bssid) const;
};

// Thrown with a message naming the offending field, e.g. "aps[1].channel: ...".
struct AirError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Air parse_air(const nlohmann::json& j);
AccessPoint parse_access_point(const nlohmann::json& j, const std::string& where);
// Fields of a timing object applied onto t (unknown keys are refused).
void apply_timing(const nlohmann::json& j, Timing& t, const std::string& where);
nlohmann::json timing_json(const Timing& t);
// The built-in air: a few APs on both bands, open and secured.
const char* default_air_text();
Air default_air();

}  // namespace tisim
