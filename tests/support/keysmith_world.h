// The whole handset on one machine, as processes: an authentication server (hostapd's
// integrated EAP/RADIUS server), the simulated radio relaying its 802.1X APs to that server,
// the supplicant `keysmith` and the connection manager `cellard`, all in one WLAN_ROOT, and
// this process as a client of the connection manager's protocol.
//
// start() brings them up in that order, each bounded in time: keysmith before cellard, so that
// the configuration datagrams cellard sends find keysmith's socket. keysmith works in the root
// (its certificate stores root/, ca/ and my/ are below it). Every program writes its own log in
// the root; the logs are kept (and their place printed) when the test failed. Everything is
// stopped by its pid when the object goes.
//
// The client side is process-wide (the protocol library keeps one command and one event
// channel per process), so only one world may be started at a time in a test program.
//
// VEXA_WORLD_BIN=<dir> takes keysmith and tiwlan-sim from there (e.g. build/asan/bin, to run
// them under the sanitizers; keysmith then also ends on its stop message when the world goes,
// so that the leak check runs); cellard always comes from this build.
//
// Tests that start a world stand under #if VEXA_SERVER_TESTS.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "radius_server.h"
#include "temp_root.h"
#include "wlan_records.h"

namespace tisim {
class SimControl;
}

namespace vexa_test {

struct KeysmithWorldOptions {
    // The authentication server of the 802.1X APs; none: the radio relays to nobody (pre-shared
    // keys only).
    std::optional<RadiusServerOptions> radius;
    // Writes the test PKI into the root first: the CA into keysmith's root/ store
    // (root/ca.cer), the client certificate as my/client.cer with its key and the CA as
    // my/client.pfx under client_key_password, and the server's files (pki/) into the
    // server's TLS settings.
    bool pki = false;
    // With pki: whether the CA goes into root/. keysmith reads its trust anchors when it
    // starts, so a test of an untrusted server leaves the CA out from the beginning.
    bool trust_ca = true;
    std::string client_key_password = "client key pw";
    std::optional<nlohmann::json> air;               // none: the radio's built-in air
    std::vector<std::string> sim_args;               // more options of tiwlan-sim
    std::vector<std::string> cellard_args = {"-z"};  // after the program's name
    std::vector<std::string> keysmith_env;           // NAME=value for keysmith, over the defaults
    std::chrono::milliseconds start_limit = std::chrono::seconds(20);
};

// One event as the client received it.
struct WorldEvent {
    int type = -1;      // WLAN_EVENT_*
    int value = 0;      // state, profile, bars, admitted or DPM value, by type
    int reason = 0;     // Connection Fail
    int profile = 0;    // Connection Fail
    int excessive = 0;  // Connection Fail
    std::string bssid;  // Connection Fail and Roam: the AP named, "02:00:00:a1:00:03"
    double at_s = 0;    // seconds since the world started
    std::string text() const;
};

class KeysmithWorld {
  public:
    explicit KeysmithWorld(KeysmithWorldOptions options = {});
    ~KeysmithWorld();
    KeysmithWorld(const KeysmithWorld&) = delete;
    KeysmithWorld& operator=(const KeysmithWorld&) = delete;

    // Starts everything and subscribes to every event; false with the reason (and the logs'
    // tails) in err.
    bool start(std::string* err);

    const TempRoot& root() const { return root_; }
    const RadiusServer* radius() const { return radius_.get(); }
    tisim::SimControl& sim();
    const std::string& sim_dir() const { return sim_dir_; }
    pid_t keysmith_pid() const { return keysmith_pid_; }
    pid_t cellard_pid() const;
    pid_t sim_pid() const { return sim_pid_; }

    // "Global WLAN Disable" 0, then "Profile": the client's road to a connection.
    int set_profile(const wlan_profile_t& profile);
    int wlan_disable(int value);

    // Reads events until one satisfies pred or the limit passes. Each wait looks at the
    // events after the one the previous wait ended at; every event read is kept in events().
    std::optional<WorldEvent> wait_event(const std::function<bool(const WorldEvent&)>& pred,
                                         std::chrono::milliseconds limit);
    // "State Changed" to Connected.
    std::optional<WorldEvent> wait_connected(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The first "Connection Fail".
    std::optional<WorldEvent> wait_fail(std::chrono::milliseconds limit = std::chrono::seconds(20));
    const std::vector<WorldEvent>& events() const { return events_; }
    std::string events_text() const;

    // What the radio's "keys" command answers: the keys the station installed and what its
    // APs computed.
    nlohmann::json keys();
    // The AP's temporal key equals the pairwise key the station installed for that AP, and its
    // group key a group key the station installed. Empty when so; otherwise what differs.
    std::string keys_agree(const std::string& bssid);

    // Which of the secrets, or of the keys the radio's APs computed (PMK, temporal and group
    // keys, also as spaced or upper-case hex dumps), stand in keysmith's, cellard's or the
    // radio's log; empty when none.
    std::string secrets_in_logs(const std::vector<std::string>& secrets);

    // Stops cellard and keysmith (SIGTERM, then SIGKILL), starts keysmith again in the same
    // root, then cellard (which sends the start message when it starts), and subscribes again;
    // the events seen so far stay in events().
    bool restart_keysmith(std::string* err);
    // keysmith alone, cellard untouched: a signal to it (SIGSTOP, SIGCONT, SIGKILL, ...);
    // whether it still runs (an ended one is reaped); a new keysmith in the same root once the
    // old one has ended (killed with SIGKILL first when it still runs), as the handset's init
    // starts it again.
    void signal_keysmith(int sig);
    bool keysmith_running();
    bool start_keysmith_again(std::string* err);
    // Stops cellard (SIGTERM) and starts it again, keysmith untouched, and subscribes again.
    bool restart_cellard(std::string* err);
    // Sends keysmith its stop message and waits for its end (SIGTERM, then SIGKILL, when it
    // does not end within five seconds): its exit status, -1 when it had to be killed or was
    // not running.
    int stop_keysmith();

    // The logs' last lines (keysmith, cellard, the radio, the server), for failure messages.
    std::string log_tails(size_t lines = 40) const;
    std::string keysmith_log() const;
    std::string cellard_log() const;
    std::string sim_log() const;

  private:
    struct Cellard;
    void write_pki();
    bool start_radius(std::string* err);
    bool start_sim(std::string* err);
    bool start_keysmith(std::string* err);
    bool start_cellard(std::string* err);
    bool start_client(std::string* err);
    void send_keysmith_stop();
    int wait_keysmith();
    void stop_all();
    void stop_client_and_cellard();
    void keep_logs();
    void dispatch_once(int wait_ms);

    KeysmithWorldOptions options_;
    TempRoot root_;
    std::unique_ptr<RadiusServer> radius_;
    std::string sim_dir_;
    pid_t sim_pid_ = -1;
    std::unique_ptr<tisim::SimControl> sim_;
    pid_t keysmith_pid_ = -1;
    std::unique_ptr<Cellard> cellard_;
    bool client_ = false;
    int event_fd_ = -1;
    std::vector<WorldEvent> events_;
    size_t cursor_ = 0;  // the first event the next wait looks at
    std::chrono::steady_clock::time_point started_;
};

// Profile 0 of the factory defaults, enabled, for the SSID: the start of every profile below.
wlan_profile_t world_profile(const std::string& ssid, int security_mode);
// WPA2-PSK (security mode "AKM") with the pass phrase.
wlan_profile_t psk_profile(const std::string& ssid, const std::string& pass_phrase);
// PEAP with inner EAP-MSCHAPv2, or EAP-FAST, with user name and password.
wlan_profile_t password_profile(const std::string& ssid, int security_mode, const std::string& user,
                                const std::string& password);
// EAP-TLS with the client certificate and private-key files and the key's password.
wlan_profile_t tls_profile(const std::string& ssid, const std::string& user, const std::string& cert_file,
                           const std::string& key_file, const std::string& key_password);

}  // namespace vexa_test
