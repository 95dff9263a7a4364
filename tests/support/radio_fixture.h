// A context record with its driver layer on the simulated radio, for the tests of the
// regulatory set-up, the scans, the power and QoS operations and the scan thread: the
// program's one radio (SecuritySim), a DAL record of its own with the ten driver events
// registered, an event client on a socket pair, a scan loop that is not run (its timers
// are looked at instead) and a clock that only the test moves.
//
// What reached the driver is read back from the radio's request log.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TI_AdapterApi.h"
#include "cellard_bssid.h"
#include "cellard_ctx.h"
#include "cellard_services.h"
#include "cellard_dal.h"
#include "client_events.h"
#include "fd_server.h"
#include "security_sim.h"
#include "sim_control.h"
#include "wlan_ipc.h"

namespace radiotest {

using nlohmann::json;
using tisim::Bytes;
using tisim::SimLogEntry;

// Driver command codes, as the radio logs them.
constexpr uint32_t k80211d = 0x222C38, k80211h = 0x222C3C, kCountry24 = 0x222C4C, kCountry5 = 0x222C54,
                   kDfsRange = 0x222C58, kStartScan = 0x224004, kScanPolicy = 0x22400C, kAntenna = 0x223028,
                   kCca = 0x223050, kDisassociate = 0x22201C, kPowerMode = 0x223008, kBeaconFilter = 0x223060,
                   kListenInterval = 0x223058, kSleepNoUnicast = 0x223068, kWakeupTimeout = 0x22304C,
                   kMulticast = 0x22388C, kMeasurements = 0x224A04, kTsrs = 0x224C04, kQos = 0x224408,
                   kTxClassifierAdd = 0x224410, kTxClassifierRemove = 0x224414, kPollAc = 0x224448;

inline uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
inline Bytes le32_bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The clock of every loop of the process, moved by the test.
struct FakeClock {
    static inline timespec now = {1700000000, 0};
    static void read(timespec* t) { *t = now; }
    FakeClock() { fd_server_set_clock(&read); }
    ~FakeClock() { fd_server_set_clock(nullptr); }
    static void advance_ms(long ms) {
        const timespec d = {ms / 1000, (ms % 1000) * 1000000L};
        advance_timespec(&now, &d);
    }
};

// A BSS entry as a scan reports an AP.
struct ApEntry {
    const char* bssid;
    const char* ssid;
    uint32_t frequency;  // kHz
    int32_t rssi;
};

inline Bytes bss_entry_bytes(const ApEntry& ap) {
    Bytes e(kBssFirstElementOffset, 0);
    auto put = [&](size_t at, uint32_t v) {
        const Bytes b = le32_bytes(v);
        std::copy(b.begin(), b.end(), e.begin() + long(at));
    };
    put(offsetof(bss_entry_t, length), uint32_t(e.size()));
    const std::optional<tisim::Mac> mac = tisim::parse_mac(ap.bssid);
    std::copy(mac->begin(), mac->end(), e.begin() + offsetof(bss_entry_t, bssid));
    put(offsetof(bss_entry_t, ssid_length), uint32_t(std::strlen(ap.ssid)));
    std::memcpy(e.data() + offsetof(bss_entry_t, ssid), ap.ssid, std::strlen(ap.ssid));
    put(offsetof(bss_entry_t, rssi), uint32_t(ap.rssi));
    put(offsetof(bss_entry_t, beacon_period), 100);
    put(offsetof(bss_entry_t, frequency), ap.frequency);
    put(offsetof(bss_entry_t, ie_length), 12);
    return e;
}

inline const bss_entry_t* as_entry(const Bytes& b) { return reinterpret_cast<const bss_entry_t*>(b.data()); }

// A driver event the connection manager never registers: when its callback has run, the
// event thread has handled everything the radio sent before it.
namespace marker {
inline std::mutex lock;
inline std::condition_variable cond;
inline uint32_t seen = 0;
inline int on_event(const ipc_event_message_t* event, int) {
    std::lock_guard<std::mutex> g(lock);
    seen = uint32_t(event->data[0]) | uint32_t(event->data[1]) << 8 | uint32_t(event->data[2]) << 16 |
           uint32_t(event->data[3]) << 24;
    cond.notify_all();
    return 0;
}
constexpr uint32_t kEvent = 7;
inline ipc_event_params_t registration = {kEvent, 0, 0, 0, nullptr, &on_event, 4};
inline bool registered = false;
inline uint32_t sent = 0;
}  // namespace marker

using vexa_test::ClientEvent;
constexpr int32_t kEvProfileSelected = 0, kEvSignal = 1, kEvState = 2;

class RadioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One record for the whole program: a late event never meets freed memory. It is
        // there before anything can fail or skip, for the SetUp of a derived fixture.
        static cellard_ctx_t* storage = new cellard_ctx_t{};
        ctx = storage;
        SECURITY_SIM_OR_SKIP();
        sectest::SecuritySim& s = sectest::SecuritySim::get();
        if (!marker::registered) {
            ASSERT_EQ(TI_RegisterEvent(s.adapter(), &marker::registration), 0);
            marker::registered = true;
        }
        sim().set_air(air());
        sim().call({{"cmd", "clear_failures"}});
        init_cellard_ctx(ctx);  // ctx_mutex taken by this thread
        // The test's own services: a test changes its waits or seams here only.
        services = *cellard_default_services();
        ctx->services = &services;
        ctx->global_wlan_disable = 0;
        ASSERT_EQ(fd_server_init(&ctx->scan_server, 4, &ctx->ctx_mutex), 0);
        fd_server_set_server_data(ctx->scan_server, ctx);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client_), 0);
        fcntl(client_[1], F_SETFL, O_NONBLOCK);
        event_client_t& c = ctx->event_client[0];
        c.in_use = 1;
        c.event_fd = client_[0];
        c.mask = 0xFFFFFFFFu;
        std::strcpy(c.name, "test");
        ASSERT_EQ(CellardDAL_Init(ctx), 0);
        mark();
        up_ = true;
    }

    void TearDown() override {
        if (!up_) return;  // skipped, or SetUp failed
        ctx->wakeup_reason = WAKEUP_NONE;
        CellardDAL_Destroy(ctx);
        settle();
        pthread_mutex_unlock(&ctx->ctx_mutex);
        fd_server_close(ctx->scan_server);
        ctx->scan_server = nullptr;
        pthread_mutex_destroy(&ctx->ctx_mutex);
        close(client_[1]);
        if (ctx->event_client[0].event_fd >= 0) close(ctx->event_client[0].event_fd);
    }

    // The air of the test; the default has one AP on each band.
    virtual json air() const {
        return json::parse(R"({
          "station_mac": "02:00:00:00:5c:01",
          "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
          "aps": [{"bssid": "02:00:00:00:7a:01", "ssid": "lobby", "channel": 6, "signal": -55},
                  {"bssid": "02:00:00:00:7a:02", "ssid": "lobby", "channel": 100, "band": "5", "signal": -60}]})");
    }

    static tisim::SimControl& sim() { return sectest::SecuritySim::get().control(); }

    // Forgets the requests logged so far.
    void mark() {
        const std::vector<SimLogEntry> log = sim().log(since_);
        if (!log.empty()) since_ = log.back().seq + 1;
    }

    // The driver requests since the last mark, only those with the given codes (all when
    // none is given), in order.
    std::vector<SimLogEntry> requests(std::set<uint32_t> codes = {}) {
        std::vector<SimLogEntry> out;
        for (SimLogEntry& e : sim().log(since_))
            if (e.source == "driver" && (codes.empty() || codes.count(e.code) != 0)) out.push_back(e);
        return out;
    }

    std::vector<uint32_t> codes_of(const std::vector<SimLogEntry>& log) {
        std::vector<uint32_t> out;
        for (const SimLogEntry& e : log) out.push_back(e.code);
        return out;
    }

    // Lets the event thread handle everything the radio sent so far.
    void settle() {
        pthread_mutex_unlock(&ctx->ctx_mutex);
        const uint32_t seq = ++marker::sent;
        sim().inject_event(marker::kEvent, le32_bytes(seq), int32_t(getpid()));
        {
            std::unique_lock<std::mutex> g(marker::lock);
            const bool seen =
                marker::cond.wait_for(g, std::chrono::seconds(5), [&] { return marker::seen >= seq; });
            EXPECT_TRUE(seen) << "the event thread did not come round";
        }
        pthread_mutex_lock(&ctx->ctx_mutex);
    }

    std::vector<ClientEvent> client_events() { return vexa_test::ReadClientEvents(client_[1]); }

    cellard_services_t services{};
    static inline const int kDefaultWaits[4] = {0, 10000, 60000, 3000};

    cellard_ctx_t* ctx = nullptr;
    int client_[2] = {-1, -1};
    uint64_t since_ = 0;
    bool up_ = false;
};

}  // namespace radiotest
