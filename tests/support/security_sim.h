// The simulated radio that the security and driver-query tests of this program share: one
// tiwlan-sim with its stand-in supplicant, and the adapter of tiwlan0 on it in supplicant
// mode, as the daemon runs it. The adapter picks its transport and its supplicant channel
// once per process, so the radio is started once, on first use, and stopped when the
// program ends.
//
// What reached the supplicant channel is read back from the radio's request log (source
// "config"); a marker datagram, sent last, shows when everything before it has arrived.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TI_AdapterApi.h"
#include "TI_SimWire.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "hex.h"
#include "sim_control.h"
#include "wlan_log.h"

namespace sectest {

using tisim::Bytes;

constexpr uint32_t kCodeStart = 0x223458;
constexpr uint32_t kCodeMarker = 0x2234AC;  // a supplicant code the daemon never sends

inline Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
using vexa_test::Concat;

// One configuration datagram: its code and what followed the code.
struct Datagram {
    uint32_t code;
    Bytes payload;
    bool operator==(const Datagram&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Datagram& d) {
    char code[16];
    snprintf(code, sizeof code, "0x%06X", d.code);
    os << "{" << code << ",";
    for (uint8_t b : d.payload) {
        char h[4];
        snprintf(h, sizeof h, " %02X", b);
        os << h;
    }
    return os << "}";
}

inline const nlohmann::json& default_air() {
    static const nlohmann::json air = nlohmann::json::parse(R"({
      "station_mac": "02:00:00:00:5c:01",
      "tx_power_dbm": 17,
      "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
      "aps": [{"bssid": "02:00:00:00:5c:0a", "ssid": "sec-open", "channel": 6, "signal": -50}]})");
    return air;
}

class SecuritySim {
  public:
    static SecuritySim& get() {
        static SecuritySim sim;
        return sim;
    }
    bool ok() const { return adapter_ != nullptr; }
    // Another suite of this program chose the radio first (ctest runs every test in a
    // process of its own, so this happens only when the whole program runs at once).
    bool foreign() const { return foreign_; }
    TI_HANDLE adapter() const { return adapter_; }
    tisim::SimControl& control() { return sim_->control(); }

    // Sends the marker and returns every configuration datagram that arrived since the
    // previous marker, start messages left out.
    std::vector<Datagram> datagrams() {
        const uint32_t marker = ++markers_;
        EXPECT_EQ(TI_Set_2234AC(adapter_, marker), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::vector<tisim::SimLogEntry> log = control().log(since_);
            for (size_t i = 0; i < log.size(); ++i) {
                const auto& e = log[i];
                if (e.source != "config" || e.code != kCodeMarker || e.in != u32(marker)) continue;
                std::vector<Datagram> out;
                for (size_t j = 0; j < i; ++j)
                    if (log[j].source == "config" && log[j].code != kCodeStart && log[j].code != kCodeMarker)
                        out.push_back({log[j].code, log[j].in});
                since_ = e.seq + 1;
                return out;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "marker " << marker << " never reached the stand-in supplicant";
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Forgets what arrived so far.
    void drain() { datagrams(); }

    // Driver requests (not datagrams) with this code since the last marker.
    std::vector<tisim::SimLogEntry> driver_requests(uint32_t code) {
        std::vector<tisim::SimLogEntry> out;
        for (auto& e : control().log(since_, code))
            if (e.source == "driver") out.push_back(e);
        return out;
    }

    ~SecuritySim() {
        if (adapter_ != nullptr) TI_AdapterDeinit(adapter_);
        sim_.reset();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

  private:
    SecuritySim() {
        if (const char* chosen = getenv(tisim::kEnvVar); chosen != nullptr && *chosen != '\0') {
            foreign_ = true;
            return;
        }
        char tmpl[] = "/tmp/secrootXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/var/run");
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.air = default_air();
        o.args = {"--supplicant"};
        o.wlan_root = root_;
        sim_ = std::make_unique<tisim::SimProcess>(o);
        setenv(tisim::kEnvVar, sim_->dir().c_str(), 1);
        // The supplicant channel finds the stand-in under WLAN_ROOT when it starts; the
        // rest of the program keeps the WLAN_ROOT it had.
        const char* previous = getenv("WLAN_ROOT");
        const std::optional<std::string> saved =
            previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("WLAN_ROOT", root_.c_str(), 1);
        adapter_ = TI_AdapterInit("tiwlan0");
        if (adapter_ != nullptr) TI_StartSM(adapter_);
        if (saved)
            setenv("WLAN_ROOT", saved->c_str(), 1);
        else
            unsetenv("WLAN_ROOT");
    }

    std::string root_;
    std::unique_ptr<tisim::SimProcess> sim_;
    TI_HANDLE adapter_ = nullptr;
    bool foreign_ = false;
    uint32_t markers_ = 0;
    uint64_t since_ = 0;
};

// The first statement of a test that needs the shared radio.
#define SECURITY_SIM_OR_SKIP()                                                       \
    do {                                                                             \
        if (::sectest::SecuritySim::get().foreign())                                 \
            GTEST_SKIP() << "this process already talks to another simulated radio"; \
        ASSERT_TRUE(::sectest::SecuritySim::get().ok());                             \
    } while (0)

// A context record as the driver layer needs it: cleared, with a DAL record on the
// simulator's adapter (or none).
struct DalContext {
    std::unique_ptr<cellard_ctx_t> ctx = std::make_unique<cellard_ctx_t>();
    cellard_dal_t dal{};
    explicit DalContext(TI_HANDLE adapter) {
        dal.adapter = adapter;
        ctx->dal = adapter != nullptr ? &dal : nullptr;
    }
    cellard_ctx_t* get() { return ctx.get(); }
    cellard_ctx_t* operator->() { return ctx.get(); }
};

// The log lines written while it lives, copied from syslog to standard error.
class LogCapture {
  public:
    explicit LogCapture(uint32_t mask = 0xFFFFFFFF) : saved_mask_(__module_mask__) {
        __module_mask__ = mask;
        openlog("security_test", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
    }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
        openlog("security_test", 0, LOG_USER);
        closelog();
        __module_mask__ = saved_mask_;
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

  private:
    uint32_t saved_mask_;
    bool taken_ = false;
};

}  // namespace sectest
