// For tests: a client of the simulated radio's control channel, and a simulated radio
// process of its own in a short temporary directory, stopped (and its directory
// removed) when the object goes, also when the test fails.
#pragma once

#include "sim_bytes.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tisim {

struct SimError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SimLogEntry {
    uint64_t seq = 0;
    uint64_t t_ms = 0;
    int32_t pid = 0;
    std::string source;  // "driver" or "config"
    uint32_t code = 0;
    uint32_t flags = 0;
    Bytes in;  // at most the first 2048 bytes
    uint32_t in_len = 0;
    uint32_t out_len = 0;
    int32_t result = 0;
};

class SimControl {
  public:
    // Connects to DIR/control.sock; throws SimError.
    explicit SimControl(const std::string& dir);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // The raw answer, {"ok": false, ...} included; throws SimError on a transport failure.
    nlohmann::json send(const nlohmann::json& request);
    // The answer of a command that must succeed; throws SimError with its error otherwise.
    nlohmann::json call(const nlohmann::json& request);

    nlohmann::json state() { return call({{"cmd", "state"}}); }
    void set_air(const nlohmann::json& air) { call({{"cmd", "set_air"}, {"air", air}}); }
    // When the change took effect, on the radio's clock (microseconds).
    uint64_t update_ap(const std::string& bssid, const nlohmann::json& set) {
        return call({{"cmd", "update_ap"}, {"bssid", bssid}, {"set", set}})["time_us"].get<uint64_t>();
    }
    int inject_event(uint32_t type, ByteView data, std::optional<int32_t> pid = std::nullopt, int count = 1);
    // Every entry from seq since on (paging through the whole log), only code when given.
    std::vector<SimLogEntry> log(uint64_t since = 0, std::optional<uint32_t> code = std::nullopt);
    void clear_log() { call({{"cmd", "clear_log"}}); }
    nlohmann::json keys() { return call({{"cmd", "keys"}}); }
    // The radio's record of associations and pre-authentications from seq since on.
    nlohmann::json record(uint64_t since = 0) { return call({{"cmd", "record"}, {"since", since}}); }
    void fail(uint32_t code, int32_t result = -1, int count = 1) {
        call({{"cmd", "fail"}, {"code", code}, {"result", result}, {"count", count}});
    }
    void set_timing(const nlohmann::json& fields);
    void roam(const std::string& bssid) { call({{"cmd", "roam"}, {"bssid", bssid}}); }
    void drop(const std::string& kind, unsigned count = 1) {
        call({{"cmd", "drop"}, {"kind", kind}, {"count", count}});
    }
    void key_timing(uint64_t timeout_ms, unsigned attempts) {
        call({{"cmd", "key_timing"}, {"timeout_ms", timeout_ms}, {"attempts", attempts}});
    }
    void rekey() { call({{"cmd", "rekey"}}); }
    void manual_clock() { call({{"cmd", "clock"}, {"mode", "manual"}}); }
    uint64_t advance(uint64_t ms) {
        return call({{"cmd", "advance"}, {"ms", ms}})["time_ms"].get<uint64_t>();
    }

  private:
    int fd_ = -1;
    std::vector<char> buf_;
};

struct SimOptions {
    std::string binary;                 // the tiwlan-sim program
    std::optional<nlohmann::json> air;  // written to the directory; none: the built-in air
    std::vector<std::string> args;      // more options, e.g. "--supplicant", "--manual-clock"
    std::string wlan_root;              // WLAN_ROOT of the process (for the stand-in's socket)
};

class SimProcess {
  public:
    // Starts the program in a fresh /tmp/simXXXXXX and waits until it answers; throws SimError.
    explicit SimProcess(const SimOptions& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    SimControl& control() { return *control_; }
    // SIGTERM, then SIGKILL after a grace time; the exit status (-1 when killed).
    int stop();

  private:
    std::string dir_;
    pid_t pid_ = -1;
    std::unique_ptr<SimControl> control_;
};

}  // namespace tisim
