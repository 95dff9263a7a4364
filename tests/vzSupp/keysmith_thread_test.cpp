// The supplicant thread against the simulated radio, with cellard played by the adapter's
// own sender: a committed WPA2 profile with a pre-shared key is joined, the access point's
// four-way and group handshakes run through the thread's link, and the keys the thread
// installs are the ones the access point computed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TI_AdapterApi.h"
#include "keysmith_config.h"
#include "keysmith_handover.h"
#include "keysmith_service_env.h"
#include "keysmith_supplicant.h"

namespace {

constexpr const char kVoiceBssid[] = "02:00:00:00:44:0b";

nlohmann::json PskAir() {
    nlohmann::json air = nlohmann::json::parse(keysmith_test::kAir);
    air["aps"].push_back({{"bssid", kVoiceBssid},
                          {"ssid", "vexa-voice"},
                          {"channel", 6},
                          {"signal", -55},
                          {"security", "wpa2-psk"},
                          {"passphrase", "vexa voice pass"}});
    return air;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The service as the program runs it: the real supplicant side behind the manager, and
// cellard's adapter sending it the profile.
class SupplicantService : public ::testing::Test {
  protected:
    void SetUp() override {
        Sim().set_air(PskAir());
        Sim().clear_log();
        TISManager().SetDefaults();
        TISMgrSetSupplicant(&ServiceSupplicant());
        cellard_ = TI_AdapterInit("tiwlan0");
        ASSERT_NE(cellard_, nullptr);
        ASSERT_EQ(TI_StartSM(cellard_), 0);
        ASSERT_TRUE(WaitFor([] { return SuppThreadRunning(); }));
    }
    void TearDown() override {
        if (cellard_ != nullptr) {
            const uint32_t stop = kCfgStop;
            ipc_send_tosuppl(reinterpret_cast<const uint8_t*>(&stop), 4);
            EXPECT_TRUE(WaitFor([] { return !TISMgrInitialised() && !SuppThreadRunning(); }));
            TI_AdapterDeinit(cellard_);
        }
        TISMgrSetSupplicant(nullptr);
        Sim().set_air(nlohmann::json::parse(keysmith_test::kAir));
    }
    static tisim::SimControl& Sim() { return keysmith_test::Air().sim->control(); }

    bool Authorized(const std::string& bssid) {
        const nlohmann::json s = Sim().state();
        return s["link"].is_object() && s["link"]["bssid"] == bssid && s["link"]["authorized"] == true;
    }

    TI_HANDLE cellard_ = nullptr;
};

TEST_F(SupplicantService, AWpa2PskProfileJoinsAndInstallsTheKeysTheAccessPointComputed) {
    EXPECT_EQ(TI_SetAuthenticationMode(cellard_, 7), 0);
    EXPECT_EQ(TI_SetEncryptionTypeRaw(cellard_, 6), 0);
    EXPECT_EQ(TI_SetKeyType(cellard_, 0), 0);
    EXPECT_EQ(TI_SetPSK(cellard_, "vexa voice pass"), 0);
    EXPECT_EQ(TI_SetSSID(cellard_, "vexa-voice"), 0);
    ASSERT_TRUE(WaitFor([&] { return Authorized(kVoiceBssid); })) << Sim().state().dump();

    const nlohmann::json k = Sim().keys();
    const nlohmann::json& ap = k["aps"][kVoiceBssid];
    ASSERT_TRUE(ap["keys_done"].get<bool>());
    const std::string tk = ap["tk"], gtk = ap["gtk"];
    bool pairwise = false, group = false;
    for (const nlohmann::json& key : k["keys"]) {
        const bool is_pairwise = (key["index"].get<uint32_t>() & 0x40000000u) != 0;
        if (is_pairwise && key["bssid"] == kVoiceBssid && key["key"] == tk) pairwise = true;
        if (!is_pairwise && key["key"] == gtk) group = true;
    }
    EXPECT_TRUE(pairwise) << k.dump();
    EXPECT_TRUE(group) << k.dump();
    EXPECT_EQ(SupplicantState().g_nState, STATE_ASSOCIATED);
}

}  // namespace
