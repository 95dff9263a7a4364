// One simulated radio for every service test of this program: the adapter picks its
// transport once per process, and the event thread serves the configuration socket that
// exists when it starts. Both are set up on first use, in a WLAN_ROOT of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "TI_IPC_Api.h"
#include "TI_IPC_Supplicant.h"
#include "keysmith_config.h"
#include "sim_control.h"
#include "temp_root.h"

namespace keysmith_test {

inline constexpr const char kAir[] = R"({
  "station_mac": "02:00:00:00:44:01",
  "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
  "aps": [
    {"bssid": "02:00:00:00:44:0a", "ssid": "vexa-open", "channel": 1, "signal": -50}
  ]})";

// The event thread runs until the program ends: its deliveries end once every test has
// run, before the objects its callbacks reach (the manager, the hand-over area) go.
struct StopEventsAtTheEnd : ::testing::Environment {
    void TearDown() override { ipc_StopEvents(); }
};

struct ServiceAir {
    vexa_test::TempRoot root{"ks_service"};
    std::unique_ptr<tisim::SimProcess> sim;

    ServiceAir() {
        setenv("WLAN_ROOT", root.dir.c_str(), 1);
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.air = nlohmann::json::parse(kAir);
        sim = std::make_unique<tisim::SimProcess>(o);
        setenv("TIWLAN_SIM", sim->dir().c_str(), 1);
        EXPECT_EQ(config_ipc_server_init(), 0);
        EXPECT_EQ(ipc_Init(), 0);
        ::testing::AddGlobalTestEnvironment(new StopEventsAtTheEnd);
        config_ipc_params_t params{0, ConfigMessageHandler, 0};
        EXPECT_EQ(ipc_RegisterConfigMessages(&params, sizeof(params)), 0);
    }
};

// Started by the first caller, stopped when the program ends.
inline ServiceAir& Air() {
    static ServiceAir air;
    return air;
}

}  // namespace keysmith_test
