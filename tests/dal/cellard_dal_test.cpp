// The driver abstraction core against the simulated radio: start and stop of the adapter,
// the connection-state transitions driven by real driver events, connecting and
// disassociating with their waits, the bounded wait itself, and the daemon's start and
// stop with a simulated, a dead and an absent driver.
//
// The adapter picks its transport once per process, so every in-process test here shares
// one simulated radio (started before the first adapter call) and one WLAN_ROOT.
#include "cellard_dal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellard_bssid.h"
#include "cellard_ctx.h"
#include "cellard_services.h"
#include "cellard_ipc.h"
#include "client_events.h"
#include "cellard_process.h"
#include "cellard_scan.h"
#include "fd_server.h"
#include "sim_control.h"
#include "wlan_ipc.h"
#include "temp_root.h"
#include "wlan_records.h"
#include "wlan_wrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tisim::Bytes;

// Request codes as they appear in the radio's log. The process tests search the log for the first
// three, and the others are made to fail on purpose.
constexpr uint32_t kCodeRegister = 0x22382C, kCodeUnregister = 0x223830, kCodeStart = 0x22381C,
                   kCodeSetBssid = 0x222008, kCodeSetPowerMode = 0x223008, kCodeStopScan = 0x224008;

// The Part's registration order: driver event types.
const std::vector<uint32_t> kRegistrationOrder = {0, 1, 17, 24, 4, 20, 16, 21, 22, 23};

// The short timings let a join succeed or fail within milliseconds. One AP accepts and one rejects
// the authentication. No AP carries the SSID "nobody", so a join to it ends after join_timeout_ms.
const json kAir = json::parse(R"({
  "station_mac": "02:00:00:00:44:01",
  "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
  "aps": [
    {"bssid": "02:00:00:00:44:0a", "ssid": "open", "channel": 1, "signal": -50},
    {"bssid": "02:00:00:00:44:0b", "ssid": "refuses", "channel": 6, "signal": -55, "auth": "reject"}
  ]})");

using vexa_test::slurp;

// Lowest byte first, the order in which the event data and the entry fields are built here: 300
// becomes 2C 01 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The inverse of le32. The bytes are widened to uint32_t before the shift, because a byte of 0x80
// or more shifted by 24 as an int would reach the sign bit.
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A directory of its own, removed afterwards.
using TempDir = vexa_test::TempRoot;

// A BSS entry as a scan would report the AP: address, SSID and frequency.
struct ApSpec {
    const char* bssid;
    const char* ssid;
    uint32_t frequency;
};
// Address, SSID and frequency must agree with kAir: 2412000 kHz is channel 1, where "open" sits,
// and 2437000 is channel 6 for "refuses".
const ApSpec kOpenAp = {"02:00:00:00:44:0a", "open", 2412000};
const ApSpec kRefusingAp = {"02:00:00:00:44:0b", "refuses", 2437000};

// Builds the entry as raw bytes and ends it where the first information element would begin. The
// buffer starts zeroed, so fields that are not set here read as 0, and `length` covers the whole
// buffer.
std::vector<uint8_t> entry_for(const ApSpec& ap) {
    std::vector<uint8_t> e(kBssFirstElementOffset, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(e.data() + at, le32(v).data(), 4); };
    put32(offsetof(bss_entry_t, length), uint32_t(e.size()));
    // The address has to be well formed, because the parse result is used without a check. That
    // holds for the two constants above.
    std::optional<tisim::Mac> mac = tisim::parse_mac(ap.bssid);
    std::copy(mac->begin(), mac->end(), e.begin() + offsetof(bss_entry_t, bssid));
    put32(offsetof(bss_entry_t, ssid_length), uint32_t(std::strlen(ap.ssid)));
    std::memcpy(e.data() + offsetof(bss_entry_t, ssid), ap.ssid, std::strlen(ap.ssid));
    put32(offsetof(bss_entry_t, rssi), uint32_t(-50));
    put32(offsetof(bss_entry_t, beacon_period), 100);
    put32(offsetof(bss_entry_t, frequency), ap.frequency);
    put32(offsetof(bss_entry_t, ie_length), 12);
    return e;
}

wlan_profile_t profile_for(const char* ssid) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 0);
    // The default profile may bring an SSID of its own, so the field is cleared first. Copying one
    // byte less than its size keeps a terminator even for a name that fills it.
    std::memset(p.ssid, 0, sizeof(p.ssid));
    std::strncpy(p.ssid, ssid, sizeof(p.ssid) - 1);
    return p;
}

// --- markers: when the event thread has handled everything sent before ---------------------

constexpr uint32_t kMarkerEvent = 7;  // a driver event the connection manager never registers
std::mutex g_marker_lock;
std::condition_variable g_marker_cond;
// The highest marker number handled so far. g_marker_lock guards it, since the event thread writes
// it and the test thread waits on it in settle().
uint32_t g_marker_seen = 0;

// Runs on the event thread. The number is stored and announced under the lock, so a waiter between
// its test and its sleep cannot miss it.
int on_marker(const ipc_event_message_t* event, int) {
    std::lock_guard<std::mutex> guard(g_marker_lock);
    g_marker_seen = get_le32(event->data);
    g_marker_cond.notify_all();
    return 0;
}

// One object for the whole suite, because registering and unregistering must be given the same
// registration.
ipc_event_params_t g_marker_registration = {kMarkerEvent, 0, 0, 0, nullptr, &on_marker, 4};

// One event client of the daemon, on a socket pair: what the callbacks broadcast.
using vexa_test::ClientEvent;

// The test thread owns ctx_mutex from SetUp to TearDown. Driver callbacks can therefore change the
// context only while it is let go: inside settle(), or in a wait of the function under test. That
// is why tests may set and read context fields directly, and why events are checked after a
// settle().
class DalSim : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The adapter keeps the first radio the process chose; another suite of this
        // program may have claimed it already (ctest runs every test in its own process).
        if (const char* chosen = getenv(tisim::kEnvVar); chosen != nullptr && *chosen != '\0') {
            foreign_radio_ = true;
            return;
        }
        root_ = new TempDir("dal_test");
        // Both environment variables must stand before TI_AdapterInit, because the adapter chooses
        // its transport on first use and keeps it.
        setenv("WLAN_ROOT", root_->dir.c_str(), 1);
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.air = kAir;
        o.args = {"--supplicant"};
        o.wlan_root = root_->dir;
        sim_ = new tisim::SimProcess(o);
        setenv(tisim::kEnvVar, sim_->dir().c_str(), 1);
        // An adapter of its own for the marker, so its registration stays in place while each test
        // starts and destroys the adapter of its context.
        marker_adapter_ = TI_AdapterInit("tiwlan0");
        ASSERT_EQ(TI_RegisterEvent(marker_adapter_, &g_marker_registration), 0);
    }
    // Undoes the set-up backwards: the registration goes before its adapter, the adapter before
    // the radio it talks to, and the directory last because the radio runs under it.
    static void TearDownTestSuite() {
        if (foreign_radio_) return;
        TI_UnRegisterEvent(marker_adapter_, &g_marker_registration);
        TI_AdapterDeinit(marker_adapter_);
        delete sim_;
        sim_ = nullptr;
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override {
        if (foreign_radio_) GTEST_SKIP() << "this process already talks to another simulated radio";
        ctx = ctx_holder.get();
        init_cellard_ctx(ctx);  // ctx_mutex taken by this thread
        // The test's own services: its waits are set here only.
        services = *cellard_default_services();
        ctx->services = &services;
        ASSERT_EQ(fd_server_init(&ctx->scan_server, 4, &ctx->ctx_mutex), 0);
        // client_[0] is the daemon's end and client_[1] the test's. The test's end does not block,
        // so reading the events stops once the queue is empty.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client_), 0);
        fcntl(client_[1], F_SETFL, O_NONBLOCK);
        event_client_t& c = ctx->event_client[0];
        c.in_use = 1;
        c.event_fd = client_[0];
        c.mask = 0xFFFFFFFFu;
        std::strcpy(c.name, "test");
        ASSERT_EQ(CellardDAL_Init(ctx), 0);
        adapter = ctx->dal->adapter;
        // Events that the start itself causes are handled and thrown away here, so a test sees
        // only its own broadcasts.
        settle();
        take_client_events();
    }

    void TearDown() override {
        if (foreign_radio_) return;
        // Injected failures and long join times are lifted first. A refusal still pending could
        // otherwise hit the disassociation below, and the radio is shared with the tests that
        // follow.
        sim().call({{"cmd", "clear_failures"}});
        sim().set_timing({{"join_timeout_ms", 50}});
        // Set by hand so that the disassociation event coming next finds an idle record, which the
        // transition table shows to be left alone.
        ctx->connState = CONN_IDLE;
        ctx->wakeup_reason = WAKEUP_NONE;
        settle([&] { TI_Disassociate(adapter); });  // ends a join the radio may have going
        CellardDAL_Destroy(ctx);
        EXPECT_EQ(ctx->dal, nullptr);
        settle();  // nothing for this record is in flight any more
        // The mutex is destroyed last and unlocked, after the server that was given it at the
        // start has been closed.
        pthread_mutex_unlock(&ctx->ctx_mutex);
        fd_server_close(ctx->scan_server);
        pthread_mutex_destroy(&ctx->ctx_mutex);
        close(client_[1]);
        // Closed only if the descriptor is still recorded, so one already given up and marked
        // negative is not closed again.
        if (ctx->event_client[0].event_fd >= 0) close(ctx->event_client[0].event_fd);
    }

    static tisim::SimControl& sim() { return sim_->control(); }

    // Runs `action` with ctx_mutex released, then waits until the event thread has handled
    // every driver event the radio sent before, and takes ctx_mutex again.
    void settle(const std::function<void()>& action = {}) {
        // The caller must hold ctx_mutex. It has to be free here, or the callbacks on the event
        // thread could not finish and the marker behind them would not be reached.
        pthread_mutex_unlock(&ctx->ctx_mutex);
        if (action) action();
        // The number grows with every call and is not reset between tests, so a late marker of an
        // earlier settle() cannot end this wait: it carries a smaller number.
        const uint32_t seq = ++marker_sent_;
        Bytes data = le32(seq);
        // The marker is sent after whatever `action` caused and is handled after it. Once the
        // marker is seen, the earlier events are done.
        sim().inject_event(kMarkerEvent, data, int32_t(getpid()));
        {
            std::unique_lock<std::mutex> guard(g_marker_lock);
            // A missing marker is reported after five seconds, but the function goes on to take
            // the mutex again, so the rest of the test and TearDown still find it held.
            bool seen = g_marker_cond.wait_for(guard, 5s, [&] { return g_marker_seen >= seq; });
            EXPECT_TRUE(seen) << "the event thread did not come round";
        }
        pthread_mutex_lock(&ctx->ctx_mutex);
    }

    // The event goes out as the action, ahead of the marker, so its callback has run when this
    // returns.
    void inject(uint32_t type, const Bytes& data) {
        settle([&] { sim().inject_event(type, data, int32_t(getpid())); });
    }

    std::vector<ClientEvent> take_client_events() { return vexa_test::ReadClientEvents(client_[1]); }

    cellard_services_t services{};
    void set_wait(int kind, int ms) { services.wait_ms[kind] = ms; }
    // Indexed by the awaited kind, in milliseconds: 10 s for a scan, 60 s for a connection and 3 s
    // for a disassociation. Index 0 stands for no wait.
    static inline const int kDefaultWaits[4] = {0, 10000, 60000, 3000};
    static inline tisim::SimProcess* sim_ = nullptr;
    static inline TempDir* root_ = nullptr;
    static inline uint32_t marker_sent_ = 0;
    static inline TI_HANDLE marker_adapter_ = nullptr;
    static inline bool foreign_radio_ = false;

    std::unique_ptr<cellard_ctx_t> ctx_holder = std::make_unique<cellard_ctx_t>();
    cellard_ctx_t* ctx = nullptr;
    TI_HANDLE adapter = nullptr;
    int client_[2] = {-1, -1};
};

// --- transitions ---------------------------------------------------------------------------

constexpr int kNone = DAL_EVENT_NONE, kScan = DAL_EVENT_SCAN_COMPLETE, kConnect = DAL_EVENT_CONNECT,
              kDisassoc = DAL_EVENT_DISASSOCIATION_COMPLETE;
// Type numbers of the events that clients receive, the first value of each broadcast triple below;
// the other two are the event's values.
constexpr int kEvProfile = 0, kEvSignal = 1, kEvState = 2, kEvAdmission = 3, kEvFail = 4, kEvDpm = 6;

// Each row plants a state and an awaited kind, sends one real driver event and checks what came of
// it. No thread really waits: PostEvent clears awaited_event when the kinds match, and that alone
// shows whether a waiter would have been released.
TEST_F(DalSim, DriverEventsMoveTheConnectionState) {
    struct Case {
        const char* what;
        int from;
        uint32_t event;
        Bytes data;
        int awaited;  // what the scan thread waits for
        int to;
        bool posted;  // that wait ended
        std::vector<ClientEvent> broadcast;
    };
    const Case cases[] = {
        {"auth success while connecting",
         CONN_CONNECTING,
         24,
         {},
         kConnect,
         CONN_CONNECTED,
         true,
         {{kEvState, 4, 0}, {kEvProfile, 2, 0}}},
        {"auth failure while connecting",
         CONN_CONNECTING,
         17,
         {},
         kConnect,
         CONN_CONNECTING,
         true,
         {{kEvFail, 5, 0}}},
        {"disassociated while connecting",
         CONN_CONNECTING,
         1,
         le32(1),
         kConnect,
         CONN_CONNECTING,
         true,
         {{kEvFail, 4, 0}}},
        {"link lost while connected",
         CONN_CONNECTED,
         1,
         le32(4),
         kNone,
         CONN_IDLE,
         false,
         {{kEvSignal, -1, 3}, {kEvState, 2, 0}}},
        {"disassociation confirmed",
         CONN_DISASSOCIATING,
         1,
         le32(3),
         kDisassoc,
         CONN_IDLE,
         true,
         {{kEvSignal, -1, 3}}},
        {"disassociated while idle", CONN_IDLE, 1, le32(3), kConnect, CONN_IDLE, false, {}},
        {"auth failure while idle still tells the clients",
         CONN_IDLE,
         17,
         {},
         kNone,
         CONN_IDLE,
         false,
         {{kEvFail, 5, 0}}},
        {"auth success while idle", CONN_IDLE, 24, {}, kConnect, CONN_IDLE, false, {}},
        {"auth success while connected", CONN_CONNECTED, 24, {}, kConnect, CONN_CONNECTED, false, {}},
        {"auth success while disassociating",
         CONN_DISASSOCIATING,
         24,
         {},
         kConnect,
         CONN_DISASSOCIATING,
         false,
         {}},
        {"roam", CONN_CONNECTED, 16, {}, kNone, CONN_CONNECTED, false, {{kEvDpm, 0, 0}}},
        {"association complete", CONN_CONNECTING, 0, {}, kConnect, CONN_CONNECTING, false, {{kEvDpm, 1, 0}}},
        {"TSPEC accepted", CONN_CONNECTED, 21, le32(6), kNone, CONN_CONNECTED, false, {{kEvAdmission, 1, 0}}},
        {"TSPEC rejected", CONN_CONNECTED, 22, le32(6), kNone, CONN_CONNECTED, false, {{kEvAdmission, 0, 0}}},
        {"signal bars: the raw byte, always green",
         CONN_CONNECTED,
         20,
         {7, 0, 0, 0},
         kNone,
         CONN_CONNECTED,
         false,
         {{kEvSignal, 7, 0}}},
        {"scan complete ends a scan wait", CONN_IDLE, 4, le32(2), kScan, CONN_IDLE, true, {}},
        {"scan complete is not what a connect waits for",
         CONN_CONNECTING,
         4,
         le32(2),
         kConnect,
         CONN_CONNECTING,
         false,
         {}},
    };
    for (const Case& c : cases) {
        ctx->connState = c.from;
        // Appears again as the middle value of the profile event in the first row, which shows
        // that the broadcast names the active profile.
        ctx->active_profile = 2;
        ctx->dal->awaited_event = c.awaited;
        // Every counter starts at 1, so both a clearing and a wrongly kept count are visible
        // afterwards.
        for (auto& row : ctx->failure_count)
            for (unsigned& n : row) n = 1;
        inject(c.event, c.data);
        EXPECT_EQ(ctx->connState, c.to) << c.what;
        EXPECT_EQ(ctx->dal->awaited_event, c.posted ? kNone : c.awaited) << c.what;
        EXPECT_EQ(take_client_events(), c.broadcast) << c.what;
        // Only a success that ends a connection attempt wipes the failure counts. The same event
        // while idle, connected or disassociating leaves them at 1.
        const bool cleared = c.event == 24 && c.from == CONN_CONNECTING;
        EXPECT_EQ(ctx->failure_count[3][5], cleared ? 0u : 1u) << c.what;
    }
}

TEST_F(DalSim, ShortEventDataIsNotRead) {
    // The signal event carries its bars in the first data byte; one without data is dropped
    // by the adapter and changes nothing.
    ctx->connState = CONN_CONNECTED;
    inject(20, {});
    EXPECT_TRUE(take_client_events().empty());
}

// --- connecting and disassociating ---------------------------------------------------------

TEST_F(DalSim, ConnectWaitsForTheOutcome) {
    // Runs whole connections against the radio, each row arranging one way for them to end. An
    // outcome of the join itself leaves the state at CONN_CONNECTED or CONN_CONNECTING, while a
    // setting refused before the join gives its error and CONN_IDLE.
    struct Case {
        const char* what;
        const char* ssid;
        ApSpec ap;
        std::function<void()> arrange;
        int result;
        int state;
        std::vector<int32_t> fail_reasons;  // Connection Fail events
    };
    const std::string server = root_->dir + "/var/run/echo_server";
    // Declared before the table because the last row's lambda fills it through a reference; it is
    // closed after the loop.
    int stuck = -1;
    const Case cases[] = {
        {"open network", "open", kOpenAp, [] {}, 0, CONN_CONNECTED, {}},
        {"authentication refused",
         "refuses",
         kRefusingAp,
         [] {},
         CELLARD_DAL_NOT_CONNECTED,
         CONN_CONNECTING,
         {5}},
        {"nobody serves the SSID", "nobody", kOpenAp, [] {}, CELLARD_DAL_NOT_CONNECTED, CONN_CONNECTING, {4}},
        {"driver refuses the BSSID",
         "open",
         kOpenAp,
         [] { sim().fail(kCodeSetBssid, -5); },
         -5,
         CONN_IDLE,
         {}},
        {"the supplicant is not there for the SSID",
         "open",
         kOpenAp,
         [&] { fs::rename(server, server + ".away"); },
         -1,
         CONN_IDLE,
         {}},
        {"the driver never reports",
         "nobody",
         kOpenAp,
         [this] {
             // The radio would need ten minutes to give up, but the wait lasts 150 ms. The attempt
             // thus ends by the time-out alone, and no Connection Fail event is broadcast.
             sim().set_timing({{"join_timeout_ms", 600000}});
             set_wait(DAL_EVENT_CONNECT, 150);
         },
         CELLARD_DAL_NOT_CONNECTED,
         CONN_CONNECTING,
         {}},
        // Last: a supplicant daemon that stopped reading takes the server path, its queue full.
        {"the supplicant does not take the settings in time",
         "nobody",
         kOpenAp,
         [&] {
             fs::rename(server, server + ".aside");
             stuck = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, server.c_str(), sizeof(a.sun_path) - 1);
             // A failed ASSERT leaves only this lambda, not the test, so the row would still run
             // and fail on its results.
             ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
             const int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
             // Sends until the receiver's queue takes no more. MSG_DONTWAIT turns that point into
             // an error where the call would otherwise block, and that ends the loop.
             while (sendto(filler, "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 1) {
             }
             // What was sent stays in the receiver's queue after the sender closes, so the path
             // remains blocked.
             close(filler);
             set_wait(DAL_EVENT_CONNECT, 300);
         },
         CELLARD_DAL_NOT_CONNECTED,
         CONN_CONNECTING,
         {1}},
    };
    // Far above what the radio needs, far below the built-in minute: a missed outcome fails fast.
    constexpr int kConnectLimit = 4000;
    for (const Case& c : cases) {
        // Set before `arrange`, so that a row can shorten the wait for itself and the next row
        // starts from the normal limit again.
        set_wait(DAL_EVENT_CONNECT, kConnectLimit);
        c.arrange();
        const wlan_profile_t profile = profile_for(c.ssid);
        const std::vector<uint8_t> entry = entry_for(c.ap);
        const auto started = std::chrono::steady_clock::now();
        const int rc = CellardDAL_Connect(ctx, &profile, reinterpret_cast<const bss_entry_t*>(entry.data()));
        // The bound is one second below the wait, 3000 ms against 4000, so a connection that ended
        // only by running into the limit is caught.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kConnectLimit - 1000))
            << c.what;
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_EQ(ctx->connState, c.state) << c.what;
        settle();
        // Only the Connection Fail reasons are collected. The other broadcasts of an attempt are
        // left to the transition table.
        std::vector<int32_t> reasons;
        for (const ClientEvent& e : take_client_events())
            if (e.type == kEvFail) reasons.push_back(e.first);
        EXPECT_EQ(reasons, c.fail_reasons) << c.what;
        if (c.state == CONN_CONNECTED) {
            // Checks the link from both sides: first the radio's own view, then the primary BSS
            // that the driver layer reads back.
            EXPECT_EQ(sim().state()["link"]["bssid"], c.ap.bssid) << c.what;
            uint8_t buffer[kPrimaryBssInfoSize];
            ASSERT_EQ(CellardDAL_ReadPrimaryBSS(ctx, buffer), 0) << c.what;
            EXPECT_EQ(std::memcmp(CellardDAL_BSSID_MAC(reinterpret_cast<const bss_entry_t*>(buffer), nullptr),
                                  entry.data() + offsetof(bss_entry_t, bssid), 6),
                      0)
                << c.what;
            EXPECT_EQ(CellardDAL_DisassociateAndWait(ctx), 0) << c.what;
            EXPECT_EQ(ctx->connState, CONN_IDLE) << c.what;
        }
        // Puts the supplicant's socket back for the rows that follow. The ".aside" name of the
        // last row is handled after the loop, when the link has been left.
        if (fs::exists(server + ".away")) fs::rename(server + ".away", server);
        sim().call({{"cmd", "clear_failures"}});
        sim().set_timing({{"join_timeout_ms", 50}});
        // The same clean-up as between tests: the record is set to idle first, then the radio is
        // made to leave, and the events of that are thrown away.
        ctx->connState = CONN_IDLE;
        settle([&] { TI_Disassociate(adapter); });
        take_client_events();
    }
    // The stand-in supplicant back, once leaving the network withdrew the kept commit.
    fs::rename(server + ".aside", server);
    close(stuck);
}

// The function must return 0 and leave CONN_IDLE even when the driver refuses. The signal event
// with bars -1 tells the cases apart: it is broadcast only when a confirmation arrived.
TEST_F(DalSim, DisassociationEndsIdleWhateverTheDriverDoes) {
    struct Case {
        const char* what;
        int from;
        std::function<void()> arrange;
        bool awaited;  // the confirmation was waited for (bars -1 reported)
    };
    const Case cases[] = {
        {"connected: the driver confirms", CONN_CONNECTED, [] {}, true},
        {"connecting: the driver confirms", CONN_CONNECTING, [] {}, true},
        {"idle: nothing is awaited", CONN_IDLE, [this] { set_wait(DAL_EVENT_DISASSOCIATION_COMPLETE, 5000); },
         false},
        {"the driver refuses: nothing is awaited", CONN_CONNECTED,
         [this] {
             // The refused request means that no confirmation can come. The wait is set to 5 s,
             // beyond the 2 s allowed below, so a call that waited anyway would fail on time.
             sim().fail(0x22201C, -5);
             set_wait(DAL_EVENT_DISASSOCIATION_COMPLETE, 5000);
         },
         false},
    };
    for (const Case& c : cases) {
        c.arrange();
        ctx->connState = c.from;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(CellardDAL_DisassociateAndWait(ctx), 0) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.what;
        EXPECT_EQ(ctx->connState, CONN_IDLE) << c.what;
        EXPECT_EQ(ctx->dal->awaited_event, kNone) << c.what;
        settle();
        std::vector<ClientEvent> expected;
        if (c.awaited) expected.push_back({kEvSignal, -1, 3});
        EXPECT_EQ(take_client_events(), expected) << c.what;
        sim().call({{"cmd", "clear_failures"}});
        // The waits belong to this test's services and outlast a row, so the 5 s of one row are
        // taken back before the next.
        set_wait(DAL_EVENT_DISASSOCIATION_COMPLETE, kDefaultWaits[kDisassoc]);
    }
}

// --- the wait --------------------------------------------------------------------------------

// A stand-in for the scan thread: runs `body` with ctx_mutex held on a thread of its own.
struct WaitingThread {
    cellard_ctx_t* ctx;
    // A value that stays only if `body` ended by throwing, so a thrown restart cannot be mistaken
    // for a returned result.
    int result = 99;
    std::optional<int> restart_reason;
    bool mutex_held_after = false;
    std::thread thread;

    // The caller must have released ctx_mutex, since the new thread takes it first. `body` is
    // copied into the thread because the parameter is gone when the constructor returns, and the
    // thread starts only after the other members have their initial values.
    WaitingThread(cellard_ctx_t* c, std::function<int()> body) : ctx(c) {
        thread = std::thread([this, body] {
            pthread_mutex_lock(&ctx->ctx_mutex);
            try {
                result = body();
            } catch (const scan_restart& r) {
                restart_reason = r.reason;
            }
            // EBUSY means the mutex was still locked when the body ended. Had it been free,
            // trylock would have taken it, so the unlock after it is balanced either way.
            mutex_held_after = pthread_mutex_trylock(&ctx->ctx_mutex) == EBUSY;
            pthread_mutex_unlock(&ctx->ctx_mutex);
        });
    }
    // Joins if the test did not, since destroying a joinable std::thread ends the program.
    ~WaitingThread() {
        if (thread.joinable()) thread.join();
    }
};

// Each row starts a real waiter, acts once it sleeps and checks how it ended. A request that
// arrives makes the wait return CELLARD_DAL_WAIT_ABANDONED, whether or not the scan loop is armed;
// it must not throw, so `restart` is empty in each row.
TEST_F(DalSim, WaitEndsWithItsEventItsTimeOutOrARequest) {
    struct Case {
        const char* what;
        int armed;  // inside the scan loop
        std::function<void(cellard_ctx_t*)> meanwhile;
        int result;
        std::optional<int> restart;
    };
    const Case cases[] = {
        {"its event is posted", 0, [](cellard_ctx_t* c) { PostEvent(c, DAL_EVENT_SCAN_COMPLETE); }, 0, {}},
        {"another kind and a bare wake-up do not end it",
         0,
         [](cellard_ctx_t* c) {
             // Neither of these may end the wait: the first posts a kind that is not awaited, and
             // the second wakes the sleeper without posting anything. The row must run into its
             // time-out.
             PostEvent(c, DAL_EVENT_CONNECT);
             pthread_cond_broadcast(&c->dal->event_cond);
         },
         DAL_EVENT_TIMEOUT,
         {}},
        {"a request, nobody wakes the waiter",
         0,
         [](cellard_ctx_t* c) { c->wakeup_reason = WAKEUP_REEVALUATE; },
         CELLARD_DAL_WAIT_ABANDONED,
         {}},
        {"a request with a wake-up",
         0,
         [](cellard_ctx_t* c) {
             c->wakeup_reason = WAKEUP_SHUT_DOWN;
             CellardDAL_WakeWaiter(c);
         },
         CELLARD_DAL_WAIT_ABANDONED,
         {}},
        {"a request inside the scan loop: handed back, never thrown",
         1,
         [](cellard_ctx_t* c) { c->wakeup_reason = WAKEUP_START_SITE_SURVEY; },
         CELLARD_DAL_WAIT_ABANDONED,
         {}},
        {"a request wins over the event posted with it",
         1,
         [](cellard_ctx_t* c) {
             // Both happen under one hold of the mutex, so the waiter finds the request and its
             // event together when it wakes.
             c->wakeup_reason = WAKEUP_STOP_SITE_SURVEY;
             PostEvent(c, DAL_EVENT_SCAN_COMPLETE);
         },
         CELLARD_DAL_WAIT_ABANDONED,
         {}},
    };
    for (const Case& c : cases) {
        // Only the time-out case runs into its limit; the others must end well before theirs.
        const auto limit = c.result == DAL_EVENT_TIMEOUT ? 300ms : 3000ms;
        set_wait(DAL_EVENT_SCAN_COMPLETE, int(limit.count()));
        ctx->scan_restart_armed = c.armed;
        ctx->wakeup_reason = WAKEUP_NONE;
        // Released before the waiter is started, because that thread needs the mutex to begin.
        pthread_mutex_unlock(&ctx->ctx_mutex);
        const auto started = std::chrono::steady_clock::now();
        {
            WaitingThread waiter(ctx, [this] { return WaitForEvent(ctx, DAL_EVENT_SCAN_COMPLETE); });
            // Once it sleeps, the status names what it waits for.
            for (bool asleep = false; !asleep; std::this_thread::sleep_for(1ms)) {
                pthread_mutex_lock(&ctx->ctx_mutex);
                // The waiter holds the mutex while it sets awaited_event and gives it up only by
                // sleeping. Seeing the kind under the mutex therefore means that it is asleep.
                asleep = ctx->dal->awaited_event == DAL_EVENT_SCAN_COMPLETE;
                if (asleep) {
                    EXPECT_STREQ(ctx->scan_status_text, "WaitForEvent Blocking on Scan Complete event")
                        << c.what;
                    // Runs exactly once and with the mutex held, since `asleep` ends the loop
                    // after this round.
                    c.meanwhile(ctx);
                }
                pthread_mutex_unlock(&ctx->ctx_mutex);
            }
            // Gives a waiter that was woken for nothing the time to go back to sleep, so the check
            // below sees whether it is still waiting.
            std::this_thread::sleep_for(20ms);
            pthread_mutex_lock(&ctx->ctx_mutex);
            if (c.result == DAL_EVENT_TIMEOUT) {
                // Still waiting after the wake-ups that were not its event.
                EXPECT_EQ(ctx->dal->awaited_event, DAL_EVENT_SCAN_COMPLETE) << c.what;
                EXPECT_STREQ(ctx->scan_status_text, "WaitForEvent Blocking on Scan Complete event") << c.what;
            }
            pthread_mutex_unlock(&ctx->ctx_mutex);
            // Joining first makes the waiter's fields readable without a lock.
            waiter.thread.join();
            EXPECT_EQ(waiter.result, c.result) << c.what;
            EXPECT_EQ(waiter.restart_reason, c.restart) << c.what;
            EXPECT_TRUE(waiter.mutex_held_after) << c.what;
        }
        const auto took = std::chrono::steady_clock::now() - started;
        // The time-out row must last its full 300 ms, so a spurious wake-up did not cut it short.
        // The others must end within 2500 of their 3000 ms. That also covers the request set
        // without a wake-up: the waiter has to notice it on its own well before the limit.
        if (c.result == DAL_EVENT_TIMEOUT)
            EXPECT_GE(took, limit) << c.what;
        else
            EXPECT_LT(took, limit - 500ms) << c.what;
        pthread_mutex_lock(&ctx->ctx_mutex);
        EXPECT_EQ(ctx->dal->awaited_event, kNone) << c.what;
        EXPECT_STREQ(ctx->scan_status_text, "WaitForEvent not blocking") << c.what;
    }
    ctx->scan_restart_armed = 0;
}

TEST_F(DalSim, ARequestDuringAConnectAbandonsIt) {
    // The driver takes its time; a request arrives while the scan thread waits for the
    // outcome. Inside the scan loop or not, the connection hands the abandonment back at
    // once (the loop above turns it into its restart); the state is left as it was and
    // the mutex is held where the thread goes on.
    sim().set_timing({{"join_timeout_ms", 600000}});
    set_wait(DAL_EVENT_CONNECT, 3000);  // the request must end it well before
    for (int armed : {0, 1}) {
        ctx->scan_restart_armed = armed;
        ctx->wakeup_reason = WAKEUP_NONE;
        const wlan_profile_t profile = profile_for("nobody");
        const std::vector<uint8_t> entry = entry_for(kOpenAp);
        pthread_mutex_unlock(&ctx->ctx_mutex);
        const auto started = std::chrono::steady_clock::now();
        {
            // The lambda holds the profile and the entry by reference, which works because the
            // thread is joined before they go out of scope.
            WaitingThread waiter(ctx, [&] {
                return CellardDAL_Connect(ctx, &profile, reinterpret_cast<const bss_entry_t*>(entry.data()));
            });
            for (bool waiting = false; !waiting; std::this_thread::sleep_for(1ms)) {
                pthread_mutex_lock(&ctx->ctx_mutex);
                waiting = ctx->dal->awaited_event == DAL_EVENT_CONNECT;
                // Only the reason is set and nobody wakes the waiter, so the connection must
                // notice the request by itself.
                if (waiting) ctx->wakeup_reason = WAKEUP_REEVALUATE;
                pthread_mutex_unlock(&ctx->ctx_mutex);
            }
            waiter.thread.join();
            EXPECT_EQ(waiter.result, CELLARD_DAL_WAIT_ABANDONED) << armed;
            EXPECT_FALSE(waiter.restart_reason) << armed;
            EXPECT_TRUE(waiter.mutex_held_after);
        }
        // The wait would take 3000 ms, so ending below 2500 shows that the request, not the
        // time-out, ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << armed;
        pthread_mutex_lock(&ctx->ctx_mutex);
        EXPECT_EQ(ctx->connState, CONN_CONNECTING) << armed;
        EXPECT_EQ(ctx->dal->awaited_event, kNone) << armed;
        // The abandoned attempt leaves the record connecting and the radio still joining. Both are
        // ended here before the next round.
        ctx->connState = CONN_IDLE;
        settle([&] { TI_Disassociate(adapter); });
    }
    ctx->scan_restart_armed = 0;
    ctx->wakeup_reason = WAKEUP_NONE;
}

// --- scan results and the chip recovery ------------------------------------------------------

TEST_F(DalSim, FailedScanReadsOutOfRangeForceOneRecovery) {
    // Connected, so that the driver's list holds the AP in use; the counting looks only at
    // the context's own state.
    const wlan_profile_t profile = profile_for("open");
    const std::vector<uint8_t> entry = entry_for(kOpenAp);
    ASSERT_EQ(CellardDAL_Connect(ctx, &profile, reinterpret_cast<const bss_entry_t*>(entry.data())), 0);
    struct Case {
        const char* what;
        int state, oor;
        std::vector<bool> reads;  // true: the read succeeds
        int recoveries;
        // The counter goes on after the recovery: seven failures leave 7, but the recovery is
        // forced only when it reaches 5. A success sets it back to 0, so four failures and a
        // success end at 0 without one.
        int failures_after;
    };
    const Case cases[] = {
        {"four failures, then a success", CONN_IDLE, 1, {false, false, false, false, true}, 0, 0},
        {"five failures force one recovery", CONN_IDLE, 1, {false, false, false, false, false}, 1, 5},
        {"a sixth and seventh force none",
         CONN_IDLE,
         1,
         {false, false, false, false, false, false, false},
         1,
         7},
        {"not counted while connected", CONN_CONNECTED, 1, {false, false, false, false, false, false}, 0, 0},
        {"not counted while connecting",
         CONN_CONNECTING,
         1,
         {false, false, false, false, false, false},
         0,
         0},
        {"not counted in range", CONN_IDLE, 0, {false, false, false, false, false, false}, 0, 0},
    };
    for (const Case& c : cases) {
        // State and range flag are planted over a link that really stands, so a successful read
        // has an entry to return even where the record says idle.
        ctx->connState = c.state;
        ctx->oor_active = c.oor;
        ctx->dal->scan_failures = 0;
        // Empties the radio's log, so the recoveries counted below belong to this row alone.
        sim().clear_log();
        for (bool ok : c.reads) {
            // The failure holds for one request, so it is set again before each read that must
            // fail. The fifth read of the first row succeeds without any clearing.
            if (!ok) sim().fail(0x22204C, -5);
            // Impossible start values: a failed read must replace them with a null list and a
            // count of 0, not merely leave them alone.
            ti_bssid_list_t* list = reinterpret_cast<ti_bssid_list_t*>(1);
            int count = -1;
            const int rc = CellardDAL_GetScanResults(ctx, &list, &count);
            if (ok) {
                EXPECT_EQ(rc, 0) << c.what;
                ASSERT_NE(list, nullptr) << c.what;
                ASSERT_GE(count, 1) << c.what;
                bool listed = false;  // the AP in use is always in the driver's list
                const bss_entry_t* e = CellardDAL_FirstBSSID(list);
                // The step to the next entry is taken only while i is still below count, so the
                // walk does not go beyond the last entry. With count 1 no step is taken.
                for (int i = 0; i < count; ++i, e = i < count ? CellardDAL_NextBSSID(list, e) : e)
                    listed = listed || std::memcmp(CellardDAL_BSSID_MAC(e, nullptr),
                                                   entry.data() + offsetof(bss_entry_t, bssid), 6) == 0;
                EXPECT_TRUE(listed) << c.what;
            } else {
                EXPECT_NE(rc, 0) << c.what;
                EXPECT_EQ(list, nullptr) << c.what;
                EXPECT_EQ(count, 0) << c.what;
            }
            // Called after failed reads as well, where the list is null.
            CellardDAL_FreeScanResults(ctx, list);
        }
        const std::vector<tisim::SimLogEntry> recoveries = sim().log(0, 0x223C20);
        EXPECT_EQ(int(recoveries.size()), c.recoveries) << c.what;
        for (const auto& r : recoveries) EXPECT_EQ(r.in, (Bytes{0x66, 3, 0, 0, 4, 0, 0, 0})) << c.what;
        EXPECT_EQ(ctx->dal->scan_failures, c.failures_after) << c.what;
    }
    // The last row left the record idle although the link is up. The state is corrected first,
    // because an idle record would not wait for the driver's confirmation.
    ctx->connState = CONN_CONNECTED;
    EXPECT_EQ(CellardDAL_DisassociateAndWait(ctx), 0);
    // With no AP on the air and no link the driver's list is empty: -2, nothing handed out.
    sim().set_air(json{{"aps", json::array()}});
    ti_bssid_list_t* list = nullptr;
    int count = -1;
    EXPECT_EQ(CellardDAL_GetScanResults(ctx, &list, &count), CELLARD_DAL_EMPTY_LIST);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    // The radio serves the whole suite, so the emptied air is filled again for the tests that
    // follow.
    sim().set_air(kAir);
}

// --- wrappers --------------------------------------------------------------------------------

// Collects what syslog copies to standard error while it lives.
class LogCapture {
  public:
    // Flushing first sends older buffered text to the real standard error. After that descriptor 2
    // points into the pipe, and openlog with LOG_PERROR makes syslog copy its lines there.
    LogCapture() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        EXPECT_EQ(pipe(pipe_), 0);
        // Lets the read in text() end when the pipe is empty, even if some process still holds a
        // copy of the write end.
        fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        dup2(pipe_[1], STDERR_FILENO);
        openlog("dal_test", LOG_PERROR | LOG_NDELAY, LOG_USER);
    }
    ~LogCapture() { restore(); }
    // Ends the capture before reading, so later log lines go to the real standard error. Nobody
    // empties the pipe until then: a capture must stay smaller than the pipe's buffer, or the
    // logging thread would block.
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(pipe_[0], buf, sizeof(buf))) > 0;) out.append(buf, size_t(n));
        return out;
    }

  private:
    void restore() {
        // text() and the destructor both come here. The mark of -1 makes the second call do
        // nothing, so no descriptor is closed twice.
        if (saved_ < 0) return;
        closelog();
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(pipe_[1]);
        saved_ = -1;
    }
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
};

TEST_F(DalSim, WrappersLogAFailureAndPassTheResultOn) {
    const std::string server = root_->dir + "/var/run/echo_server";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<int()> call;
        int result;
        const char* line;  // what the log shows, or null for nothing
    };
    const Case cases[] = {
        {"a set the driver refuses", [] { sim().fail(kCodeSetPowerMode, -5); },
         [this] { return WRAP_SetPowerMode(adapter, 1); }, -5,
         "Func: WRAP_SetPowerMode TI_SetPowerMode returned error -5\n"},
        {"a command the driver refuses", [] { sim().fail(kCodeStopScan, 7); },
         [this] { return WRAP_StopScan(adapter); }, 7, "Func: WRAP_StopScan TI_StopScan returned error 7\n"},
        {"success is not logged", [] {}, [this] { return WRAP_SetPowerMode(adapter, 1); }, 0, nullptr},
        {"a secret never reaches the log", [&] { fs::rename(server, server + ".away"); },
         [this] { return WRAP_SetCredentials(adapter, "alice", "Sesame-Secret-77"); }, -1,
         "Func: WRAP_SetCredentials TI_SetCredentials returned error -1\n"},
    };
    // The wrappers are called with ctx_mutex released, and it is taken again at the end because
    // TearDown expects to hold it.
    pthread_mutex_unlock(&ctx->ctx_mutex);
    for (const Case& c : cases) {
        c.arrange();
        std::string log;
        int rc;
        {
            // The capture lives in a block of its own, so standard error is back in place before
            // the checks run.
            LogCapture capture;
            rc = c.call();
            log = capture.text();
        }
        EXPECT_EQ(rc, c.result) << c.what;
        if (c.line != nullptr) {
            // File name and "Line: " are checked without the number, which would change with every
            // edit of the header.
            EXPECT_NE(log.find(std::string("File: wlan_wrapper.h Line: ")), std::string::npos)
                << c.what << log;
            EXPECT_NE(log.find(c.line), std::string::npos) << c.what << log;
        } else {
            EXPECT_EQ(log.find("returned error"), std::string::npos) << c.what << log;
        }
        // Checked in each row, but it matters in the last: the call fails and is logged, and the
        // password passed to it must not be part of the line.
        EXPECT_EQ(log.find("Sesame"), std::string::npos) << c.what;
        if (fs::exists(server + ".away")) fs::rename(server + ".away", server);
        sim().call({{"cmd", "clear_failures"}});
    }
    pthread_mutex_lock(&ctx->ctx_mutex);
}

// --- without the record ------------------------------------------------------------------------

TEST(DalWithoutRecord, EveryOperationRefusesAndNoCallbackActs) {
    auto holder = std::make_unique<cellard_ctx_t>();
    cellard_ctx_t* ctx = holder.get();
    init_cellard_ctx(ctx);  // as after a failed CellardDAL_Init: ctx->dal stays empty
    const wlan_profile_t profile = profile_for("open");
    const std::vector<uint8_t> entry = entry_for(kOpenAp);
    const auto* e = reinterpret_cast<const bss_entry_t*>(entry.data());
    uint8_t buffer[kPrimaryBssInfoSize];
    ti_bssid_list_t* list = reinterpret_cast<ti_bssid_list_t*>(1);
    int count = 7;
    EXPECT_EQ(CellardDAL_GetScanResults(ctx, &list, &count), CELLARD_DAL_NO_LIST);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(WaitForEvent(ctx, DAL_EVENT_SCAN_COMPLETE), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(CellardDAL_Connect(ctx, &profile, e), CELLARD_DAL_NO_ADAPTER);
    // Without a record there is nothing to leave, so this counts as done and gives 0, unlike the
    // operations around it, which report the missing adapter or list.
    EXPECT_EQ(CellardDAL_DisassociateAndWait(ctx), 0);
    EXPECT_EQ(CellardDAL_ReadPrimaryBSS(ctx, buffer), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(PerformTNETRecovery(ctx), CELLARD_DAL_NO_ADAPTER);
    // These three return nothing; the test is that they come back without a record to work on.
    PostEvent(ctx, DAL_EVENT_CONNECT);
    CellardDAL_WakeWaiter(ctx);
    CellardDAL_Destroy(ctx);
    EXPECT_EQ(ctx->connState, CONN_IDLE);
    EXPECT_EQ(ctx->dal, nullptr);

    // A driver event delivered after the stop (or to a daemon without the record).
    pthread_mutex_unlock(&ctx->ctx_mutex);
    // Connecting is the state in which an authentication event has an effect, as the transition
    // table shows. A callback that acted here would change it or overwrite one of the 99 marks.
    ctx->connState = CONN_CONNECTING;
    ctx->last_fail_reason = 99;
    ctx->last_state = 99;
    const uint8_t bars = 4;
    ipc_event_message_t ev{};
    // The callbacks find their context through this pointer. The one data byte satisfies the
    // signal event's need for a bar value, so the refusal is due to the missing record and not to
    // short data.
    ev.params.event_user_param = ctx;
    ev.data = &bars;
    ev.data_len = 1;
    using Callback = int (*)(const ipc_event_message_t*, int);
    for (Callback cb :
         {&wlan_receive_assoc_complete_event_callback, &wlan_disassociated_event_callback,
          &wlan_receive_auth_fail_event_callback, &wlan_receive_auth_succ_event_callback,
          &wlan_receive_scan_results_event_callback, &wlan_receive_new_rssi_event_callback,
          &wlan_receive_roam_event_callback, &wlan_receive_tspec_accept_event_callback,
          &wlan_receive_tspec_reject_event_callback, &wlan_receive_first_beacon_event_callback}) {
        EXPECT_EQ(cb(&ev, 29), -1);
        EXPECT_EQ(cb(nullptr, 0), -1);
    }
    EXPECT_EQ(ctx->connState, CONN_CONNECTING);
    EXPECT_EQ(ctx->last_fail_reason, 99);
    EXPECT_EQ(ctx->last_state, 99);
    // Taking the mutex succeeds only if each callback that locked it also released it on its way
    // out.
    EXPECT_EQ(pthread_mutex_trylock(&ctx->ctx_mutex), 0) << "a callback kept the mutex";
    pthread_mutex_unlock(&ctx->ctx_mutex);
    pthread_mutex_destroy(&ctx->ctx_mutex);
}

TEST(DalEventTexts, KindsAndTheirRange) {
    const char* expected[] = {"no", "Scan Complete", "Connect", "Disassociation Complete", "Timeout"};
    for (int kind = 0; kind < 5; ++kind) EXPECT_STREQ(ES_CellardDALEventStrings(kind), expected[kind]);
    // The nearest values on both sides of the range 0 to 4, and one far outside, must give the
    // fixed text.
    for (int kind : {-1, 5, 1000})
        EXPECT_STREQ(ES_CellardDALEventStrings(kind), "ACCESS CellardDALEventStrings OUT-OF-RANGE");
}

// --- the daemon as a process -----------------------------------------------------------------

// cellard under a root of its own, with its log on standard error in a file there.
struct Daemon : vexa_test::CellardProcess {
    std::string err;
    Daemon(const TempDir& root, const std::vector<std::string>& extra_env)
        : CellardProcess(root.dir,
                         {.args = {"-z", "-S", "7"}, .env = extra_env, .err = root / "/cellard.err"}),
          err(err_path()) {}
    // SIGTERM; the exit status once it ended within the limit, -1 otherwise.
    int terminate(std::chrono::milliseconds limit) { return stop(SIGTERM, limit); }
};

bool wait_for_file(const std::string& path) { return vexa_test::wait_for_file(path, 10s); }

// Command 0 on the command socket and its 8-byte reply; the reply's result, or -1 when
// none came.
int initialize_ipc(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    int result = -1;
    // The daemon may not listen yet, so connecting is tried up to 200 times with 10 ms between,
    // about two seconds in all.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
        std::this_thread::sleep_for(10ms);
    }
    // A daemon that accepts but stays silent makes the read fail after five seconds, and the
    // result is -1 where the test would otherwise hang.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    wlan_ipc_message_t m{};
    m.header = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, 68);
    std::strcpy(m.payload.name, "dal test");
    int32_t reply[2];
    // Only the first 68 bytes of the message are sent, the length named in its header. A short
    // write, a short reply or a reply to another command leaves the result at -1.
    if (write(fd, &m, 68) == 68 && read(fd, reply, sizeof(reply)) == ssize_t(sizeof(reply)) && reply[0] == 0)
        result = reply[1];
    close(fd);
    return result;
}

// Runs the whole daemon against a radio of its own and judges it by the radio's log. The daemon
// has to be stopped before the log is read, since the unregistrations are sent while it ends.
TEST(CellardWithDriver, RegistersTheTenEventsInOrderAndRemovesThemAtTheEnd) {
    TempDir root("dal_proc");
    tisim::SimOptions o;
    o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
    o.air = kAir;
    o.wlan_root = root.dir;
    tisim::SimProcess sim(o);
    // The radio is passed in the child's environment only, so the choice this test process has
    // made for itself is not touched.
    Daemon d(root, {std::string("TIWLAN_SIM=") + sim.dir()});
    ASSERT_TRUE(wait_for_file(root / "/tmp/wlan_ipc_event")) << slurp(d.err);
    EXPECT_EQ(initialize_ipc(root / "/tmp/wlan_ipc_cmd"), 0);
    EXPECT_EQ(d.terminate(5s), 255) << slurp(d.err);

    std::vector<uint32_t> registered, handles, removed;
    // 0 stands for not seen yet, so only the first start and the first registration are kept.
    uint64_t start_seq = 0, first_registration_seq = 0;
    for (const tisim::SimLogEntry& e : sim.control().log()) {
        if (e.code == kCodeStart && start_seq == 0) start_seq = e.seq;
        // Entries with fewer than four bytes of input are passed over, because get_le32 reads
        // four.
        if (e.code == kCodeRegister && e.in.size() >= 4) {
            if (first_registration_seq == 0) first_registration_seq = e.seq;
            registered.push_back(get_le32(e.in.data()));
        }
        if (e.code == kCodeUnregister && e.in.size() >= 4) removed.push_back(get_le32(e.in.data()));
    }
    EXPECT_EQ(registered, kRegistrationOrder);
    EXPECT_NE(start_seq, 0u) << "the driver was not started";
    EXPECT_LT(start_seq, first_registration_seq);
    // The handles the radio gave, in registration order, come back in the same order.
    json regs = sim.control().state()["registrations"];
    EXPECT_TRUE(regs.empty()) << regs.dump();
    ASSERT_EQ(removed.size(), 10u);
    // Handles that strictly increase show that the events were removed in the order in which they
    // were registered.
    for (size_t i = 1; i < removed.size(); ++i) EXPECT_LT(removed[i - 1], removed[i]);
}

// The daemon must answer its clients and stop in good time whether the driver is absent, never
// answers or disappears. Both 0 results come from the command socket, so serving clients does not
// depend on the radio.
TEST(CellardWithoutDriver, ServesAndStopsPromptly) {
    struct Case {
        const char* what;
        bool sim_dir;   // TIWLAN_SIM names a directory
        bool sim_runs;  // a simulated radio is there at the start
        bool kill_sim;  // and dies while the daemon runs
    };
    const Case cases[] = {
        {"no simulator and no driver", false, false, false},
        {"the simulator's directory without a simulator", true, false, false},
        {"the simulator dies while the daemon runs", true, true, true},
    };
    for (const Case& c : cases) {
        TempDir root("dal_nodrv");
        std::unique_ptr<tisim::SimProcess> sim;
        std::vector<std::string> env;
        // Created for every row but named in the environment only by the second, where the
        // directory exists and no radio runs in it.
        TempDir empty("dal_nosim");
        if (c.sim_runs) {
            tisim::SimOptions o;
            o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
            o.air = kAir;
            o.wlan_root = root.dir;
            sim = std::make_unique<tisim::SimProcess>(o);
            env.push_back(std::string("TIWLAN_SIM=") + sim->dir());
        } else if (c.sim_dir) {
            env.push_back("TIWLAN_SIM=" + empty.dir);
        }
        // Declared after the radio and the directories, so it is destroyed before them, also when
        // an ASSERT leaves the loop early.
        Daemon d(root, env);
        ASSERT_TRUE(wait_for_file(root / "/tmp/wlan_ipc_event")) << c.what << slurp(d.err);
        if (c.kill_sim) {
            EXPECT_EQ(initialize_ipc(root / "/tmp/wlan_ipc_cmd"), 0) << c.what;
            // SIGKILL leaves the radio no chance to close down in order. The command before it
            // shows that the daemon was serving, and the one after it that it still is.
            kill(sim->pid(), SIGKILL);
        }
        EXPECT_EQ(initialize_ipc(root / "/tmp/wlan_ipc_cmd"), 0) << c.what;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(d.terminate(5s), 255) << c.what << slurp(d.err);
        // Tighter than the five seconds allowed for the stop itself, so a slow stop is reported as
        // slow and not as a daemon that did not end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
        // The line shows that the scan thread came to its own end and was not just cut off with
        // the process.
        EXPECT_NE(slurp(d.err).find("Ending ScanServerThread"), std::string::npos) << c.what;
    }
}

}  // namespace
