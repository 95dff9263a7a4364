// The simulated radio as the daemons meet it: through the driver adapter's TI_* calls
// and its event thread. The adapter picks its transport once per process, so every test
// here shares one simulated radio and sets the air it needs.
#include "CTI_WLAN_AdapterAPI.h"
#include "TI_AdapterApi.h"
#include "sim_keys.h"
#include "sim_test_util.h"
#include "sim_wire_client.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

using namespace simtest;
using nlohmann::json;
using tisim::get_le32;

struct Received {
    uint32_t type;
    uint32_t handle;
    Bytes data;
};

std::mutex g_lock;
std::condition_variable g_cond;
std::deque<Received> g_events;

int record_event(const ipc_event_message_t* e, int) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back({e->params.event_type, e->params.event_handle, Bytes(e->data, e->data + e->data_len)});
    g_cond.notify_all();
    return 0;
}

// The next event of type, waiting at most a few seconds; events of other types before it
// are passed over.
std::optional<Received> wait_for(uint32_t type) {
    std::unique_lock<std::mutex> guard(g_lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        while (!g_events.empty()) {
            Received r = g_events.front();
            g_events.pop_front();
            if (r.type == type) return r;
        }
        if (g_cond.wait_until(guard, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

const json kAir = json::parse(R"({
  "station_mac": "02:00:00:00:33:01",
  "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
  "aps": [
    {"bssid": "02:00:00:00:33:0a", "ssid": "road", "channel": 1, "signal": -52, "country": "US"},
    {"bssid": "02:00:00:00:33:0b", "ssid": "road", "channel": 6, "signal": -64},
    {"bssid": "02:00:00:00:33:0c", "ssid": "other", "band": "5", "channel": 36, "signal": -58}
  ]})");

class SimThroughAdapter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.air = kAir;
        sim_ = new tisim::SimProcess(o);
        setenv(tisim::kEnvVar, sim_->dir().c_str(), 1);
        adapter_ = TI_AdapterInit("tiwlan0");
        ASSERT_NE(adapter_, nullptr);
        for (uint32_t type : kAllEvents) {
            auto* p = new ipc_event_params_t{};
            p->event_type = type;
            p->event_callback = &record_event;
            ASSERT_EQ(TI_RegisterEvent(adapter_, p), 0) << type;
            registrations_.push_back(p);
        }
    }
    static void TearDownTestSuite() {
        for (auto* p : registrations_) {
            TI_UnRegisterEvent(adapter_, p);
            delete p;
        }
        registrations_.clear();
        delete sim_;  // stops the process and removes its directory
        sim_ = nullptr;
        unsetenv(tisim::kEnvVar);
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr);
        sim_->control().set_air(kAir);
        TI_Disassociate(adapter_);
        ASSERT_TRUE(wait_for(1));
        sim_->control().clear_log();
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }
    static Bytes list_of(int (*get)(TI_HANDLE, ti_bssid_list_t**)) {
        ti_bssid_list_t* list = nullptr;
        EXPECT_EQ(get(adapter_, &list), 0);
        if (!list) return {};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(list);
        size_t size = 4;
        for (uint32_t i = 0, n = get_le32(p); i < n; ++i) size += get_le32(p + size);
        Bytes out(p, p + size);
        free(list);
        return out;
    }

    static tisim::SimProcess* sim_;
    static TI_HANDLE adapter_;
    static std::vector<ipc_event_params_t*> registrations_;
};

tisim::SimProcess* SimThroughAdapter::sim_ = nullptr;
TI_HANDLE SimThroughAdapter::adapter_ = nullptr;
std::vector<ipc_event_params_t*> SimThroughAdapter::registrations_;

TEST_F(SimThroughAdapter, ScanCompletesOnTheEventThreadAndListsTheAps) {
    Bytes req = scan_request({false, 0, "", {1, 6, 11}, {}});
    ASSERT_EQ(TI_StartScan(adapter_, req.data()), 0);
    auto done = wait_for(4);
    ASSERT_TRUE(done);
    EXPECT_EQ(get_le32(done->data.data()), 2u);
    for (auto get : {&TI_GetFullBSSIDList, &TI_GetBSSIDList}) {
        Bytes list = list_of(get);
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(get_le32(list.data()), 2u);
    }
}

TEST_F(SimThroughAdapter, ListLargerThanTheFirstBufferArrivesWhole) {
    json air = kAir;
    air["aps"] = json::array();
    std::string padding = "dd7f" + std::string(254, 'e');  // a 129-byte vendor element
    for (int i = 0; i < 60; ++i) {
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:44:%02x", i);
        air["aps"].push_back({{"bssid", bssid},
                              {"ssid", "many"},
                              {"channel", 1},
                              {"extra_ies_hex", padding + padding + padding + padding + padding}});
    }
    sim_->control().set_air(air);
    Bytes req = scan_request({false, 0, "", {1}, {}});
    ASSERT_EQ(TI_StartScan(adapter_, req.data()), 0);
    ASSERT_TRUE(wait_for(4));
    Bytes list = list_of(&TI_GetFullBSSIDList);
    EXPECT_GT(list.size(), 40000u) << "more than the adapter offers at first";
    EXPECT_EQ(get_le32(list.data()), 60u);
}

// Beyond what any request can carry, the radio copies its list as far as the largest
// buffer holds; the adapter keeps the whole entries and the radio's count of them all.
TEST_F(SimThroughAdapter, ListLongerThanAnyRequestArrivesCut) {
    json air = kAir;
    air["aps"] = json::array();
    std::string padding = "dd7f" + std::string(254, 'e');
    for (int i = 0; i < 100; ++i) {
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:45:%02x", i);
        air["aps"].push_back({{"bssid", bssid},
                              {"ssid", "crowd"},
                              {"channel", 1},
                              {"extra_ies_hex", padding + padding + padding + padding + padding}});
    }
    sim_->control().set_air(air);
    Bytes req = scan_request({false, 0, "", {1}, {}});
    ASSERT_EQ(TI_StartScan(adapter_, req.data()), 0);
    ASSERT_TRUE(wait_for(4));
    ti_bssid_list_t* list = nullptr;
    ASSERT_EQ(TI_GetFullBSSIDList(adapter_, &list), 0);
    ASSERT_NE(list, nullptr);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(list);
    EXPECT_EQ(get_le32(p), 100u);
    size_t at = 4, whole = 0;
    while (at + 4 <= tisim::kMaxRequestData && get_le32(p + at) != 0 &&
           at + get_le32(p + at) <= tisim::kMaxRequestData) {
        at += get_le32(p + at);
        ++whole;
    }
    EXPECT_GT(whole, 50u);
    EXPECT_LT(whole, 100u);
    EXPECT_TRUE(std::all_of(p + at, p + tisim::kMaxRequestData, [](uint8_t b) { return b == 0; }));
    free(list);
}

TEST_F(SimThroughAdapter, AssociationRoadAndTheApInUse) {
    Mac bssid = mac("02:00:00:00:33:0b");
    ASSERT_EQ(TI_SetBSSID(adapter_, bssid.data()), 0);
    ASSERT_EQ(TI_SetSSID(adapter_, "road"), 0);
    for (uint32_t type : {0u, 24u, 23u}) EXPECT_TRUE(wait_for(type)) << type;
    uint8_t got[6];
    ASSERT_EQ(TI_GetBSSID(adapter_, got), 0);
    EXPECT_EQ(Mac(std::to_array(got)), bssid);
    int32_t rssi = 0;
    ASSERT_EQ(TI_GetRSSI(adapter_, &rssi), 0);
    EXPECT_EQ(rssi, -64);
    Bytes entry(1155, 0);
    tisim::put_le32(entry.data(), 1155);
    ASSERT_EQ(TI_GetPrimaryBSSIDInfo(adapter_, entry.data()), 0);
    EXPECT_EQ(Bytes(&entry[4], &entry[10]), Bytes(bssid.begin(), bssid.end()));
    EXPECT_EQ(get_le32(&entry[14]), 4u);
    EXPECT_EQ(std::string(&entry[18], &entry[22]), "road");
    EXPECT_EQ(get_le32(&entry[74]), 2437000u);
    EXPECT_GT(get_le32(&entry[114]), 12u);
    ASSERT_EQ(TI_Disassociate(adapter_), 0);
    EXPECT_TRUE(wait_for(1));
    EXPECT_NE(TI_GetBSSID(adapter_, got), 0) << "nothing in use after the disassociation";
}

TEST_F(SimThroughAdapter, QueriesAndSettingsRoundTrip) {
    uint8_t mac_address[6];
    ASSERT_EQ(TI_GetCurrentAddress(adapter_, mac_address), 0);
    EXPECT_EQ(Mac(std::to_array(mac_address)), mac("02:00:00:00:33:01"));
    uint8_t version[28] = {};
    ASSERT_EQ(TI_GetDriverVersion(adapter_, version), 0);
    EXPECT_EQ(Bytes(version + 4, version + 12), (Bytes{4, 5, 0, 12, 5, 1, 2, 3}));
    uint8_t power = 0;
    ASSERT_EQ(TI_GetTxPowerDbm(adapter_, &power), 0);
    EXPECT_EQ(power, 17);
    uint8_t stats[316] = {};
    ASSERT_EQ(TI_GetStatistics(adapter_, stats), 0);
    EXPECT_EQ(get_le32(&stats[208]), tisim::stat_word(tisim::StatRecord::kReceive, 208));
    uint32_t value = 0;
    ASSERT_EQ(TI_SetAuthenticationMode(adapter_, 7), 0);
    ASSERT_EQ(TI_GetAuthenticationMode(adapter_, &value), 0);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(TI_SetEncryptionType(adapter_, 3), 0);  // the adapter sends the driver's 6 (AES)
    EXPECT_EQ(sim_->control().state()["settings"]["encryption"], 6);
    ASSERT_EQ(TI_GetEncryptionType(adapter_, &value), 0);
    EXPECT_EQ(value, 3u);
}

TEST_F(SimThroughAdapter, LogAndInjectedFailuresSeeWhatTheAdapterSends) {
    sim_->control().fail(kGetMac, -5, 1);
    uint8_t mac_address[6];
    EXPECT_EQ(TI_GetCurrentAddress(adapter_, mac_address), -5);
    EXPECT_EQ(TI_GetCurrentAddress(adapter_, mac_address), 0);
    ASSERT_EQ(TI_SetSSID(adapter_, "nobody-serves-this"), 0);
    auto log = sim_->control().log(0, kSetSsid);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].pid, getpid());
    EXPECT_EQ(log[0].flags, uint32_t(tisim::kFlagInput));
    EXPECT_EQ(log[0].in, ssid_record("nobody-serves-this"));
    EXPECT_TRUE(wait_for(1)) << "the join times out with a disassociation";
}

}  // namespace

namespace {

// A PSK AP that runs the handshake: message 1 reaches the station from the AP, the
// station's message 2 goes out through the adapter, and message 3 comes back.
TEST_F(SimThroughAdapter, EapolBothWaysWithTheRightAddresses) {
    json air = kAir;
    air["aps"] = json::array({{{"bssid", "02:00:00:00:33:0d"},
                               {"ssid", "locked"},
                               {"channel", 11},
                               {"signal", -50},
                               {"security", "wpa2-psk"},
                               {"passphrase", "adapter pass phrase"}}});
    sim_->control().set_air(air);
    ipc_event_params_t eapol{};
    eapol.event_type = 8;
    eapol.event_callback = &record_event;
    ASSERT_EQ(TI_RegisterEvent(adapter_, &eapol), 0);
    struct Unregister {
        ipc_event_params_t* p;
        ~Unregister() {  // and the open settings the other tests expect
            TI_UnRegisterEvent(adapter_, p);
            TI_SetAuthenticationMode(adapter_, 0);
            TI_SetEncryptionTypeRaw(adapter_, 1);
        }
    } unregister{&eapol};
    const Mac ap = mac("02:00:00:00:33:0d"), sta = mac("02:00:00:00:33:01");
    ASSERT_EQ(TI_SetBSSID(adapter_, tisim::kBroadcastMac.data()), 0);  // any AP of the SSID
    ASSERT_EQ(TI_SetAuthenticationMode(adapter_, 7), 0);
    ASSERT_EQ(TI_SetEncryptionTypeRaw(adapter_, 6), 0);
    ASSERT_EQ(TI_SetSSID(adapter_, "locked"), 0);
    auto m1 = wait_for(8);
    ASSERT_TRUE(m1) << sim_->control().state().dump();
    ASSERT_GE(m1->data.size(), 14u + 99u);
    EXPECT_EQ(Bytes(m1->data.begin(), m1->data.begin() + 6), Bytes(sta.begin(), sta.end()));
    EXPECT_EQ(Bytes(m1->data.begin() + 6, m1->data.begin() + 12), Bytes(ap.begin(), ap.end()));
    const auto f1 = tisim::decode_key_frame(tisim::ByteView(m1->data).subspan(14));
    ASSERT_TRUE(f1);

    const std::string phrase = "adapter pass phrase", ssid = "locked";
    const tisim::SecureBytes pmk =
        tisim::psk_of(phrase, tisim::ByteView(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
    tisim::KeyFrame m2;
    m2.info = 2 | tisim::keyinfo::kPairwise | tisim::keyinfo::kMic;
    m2.replay = f1->replay;
    m2.nonce.fill(0x42);
    m2.data = *tisim::from_hex("30140100000fac040100000fac040100000fac020000");
    const tisim::SecureBytes ptk = tisim::pairwise_transient_key(pmk, ap, sta, f1->nonce, m2.nonce, 48);
    Bytes body = tisim::encode_key_frame(m2);
    tisim::sign_key_frame(body, 2, tisim::ByteView(ptk).first(16));
    Bytes frame(ap.begin(), ap.end());
    frame.insert(frame.end(), sta.begin(), sta.end());
    frame.insert(frame.end(), {0x88, 0x8E});
    frame.insert(frame.end(), body.begin(), body.end());
    auto* api = static_cast<CTI_WLAN_AdapterAPI*>(adapter_);
    ASSERT_EQ(api->SendEAPOLPacket(frame.data(), uint32_t(frame.size())), 0);
    auto m3 = wait_for(8);
    ASSERT_TRUE(m3) << "message 3 after the station's message 2";
    EXPECT_TRUE(
        tisim::key_frame_mic_ok(tisim::ByteView(m3->data).subspan(14), 2, tisim::ByteView(ptk).first(16)));
    EXPECT_EQ(Bytes(m3->data.begin() + 6, m3->data.begin() + 12), Bytes(ap.begin(), ap.end()));
}

}  // namespace
