// Event subscription and dispatch of the client library against a stand-in daemon: the
// subscription on the wire, each event type at its callback, the event thread through a
// daemon restart, and its end at wlanAPI_deinit.
#include "wlan_applib.h"

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applib_fake_daemon.h"

namespace {

// What the callbacks saw, one line per call.
std::mutex g_seen_lock;
// The event thread appends here while the test's thread reads, so access goes through saw, seen
// and forget, which take g_seen_lock. The strings hold copies of the arguments, so nothing here
// points into an event record after its callback returns.
std::vector<std::string> g_seen;
void saw(std::string s) {
    std::lock_guard<std::mutex> l(g_seen_lock);
    g_seen.push_back(std::move(s));
}
// Returns a copy, so a test can compare the lines without holding the lock while the event thread
// adds more.
std::vector<std::string> seen() {
    std::lock_guard<std::mutex> l(g_seen_lock);
    return g_seen;
}
void forget() {
    std::lock_guard<std::mutex> l(g_seen_lock);
    g_seen.clear();
}
// Polls every 5 ms for at least n lines, ms / 5 times: 3000 gives 600 looks. More than n lines
// also count as success, so tests that need an exact number check seen() afterwards. With ms below
// 5 it returns false without looking.
bool wait_seen(size_t n, int ms = 3000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (seen().size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void on_profile(int profile, wlan_auth_status_t* s) {
    saw("profile " + std::to_string(profile) + " mode " + std::to_string(s->securityMode) + " mgmt " +
        std::to_string(s->keyMgmt));
}
void on_signal(int bars, int colour) { saw("signal " + std::to_string(bars) + " " + std::to_string(colour)); }
void on_state(int state) { saw("state " + std::to_string(state)); }
void on_admission(uint8_t admitted) { saw("admission " + std::to_string(admitted)); }
void on_fail(wlan_ap_info_t* ap, int reason, int profile, int excessive) {
    saw("fail " + std::to_string(reason) + " ch " + std::to_string(ap->channel) + " " + ap->apName +
        " profile " + std::to_string(profile) + " excessive " + std::to_string(excessive));
}
void on_roam(wlan_ap_info_t* ap) { saw("roam ch " + std::to_string(ap->channel) + " " + ap->apName); }
void on_dpm(int value) { saw("dpm " + std::to_string(value)); }

// The order of the members matters: a callback's position is its event type and its bit in the
// subscription mask. on_state is third, so it serves type 2 and sets 0x04; all seven give 0x7F.
const wlan_event_callbacks_t kAll = {&on_profile, &on_signal, &on_state, &on_admission,
                                     &on_fail,    &on_roam,   &on_dpm};

wlan_ipc_event_t event_of(int type) {
    wlan_ipc_event_t ev;
    // Clears the whole record, union included, so bytes that a test does not set go over the
    // socket as zeros and not as stack contents.
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    return ev;
}

class ApplibEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        // g_seen is global and outlives each fixture, so lines from the previous test must go
        // before this one starts counting.
        forget();
        daemon = std::make_unique<FakeDaemon>();
        ASSERT_EQ(wlanAPI_init("events"), 0);
    }
    void TearDown() override {
        // Runs while daemon still exists, since the fixture's members are destroyed after
        // TearDown. Some tests have called deinit by then, so the result of this further call is
        // not checked.
        wlanAPI_deinit();
        wlanAPI_SetResponseTimeout(WLAN_API_RESPONSE_TIMEOUT_MS);
    }
    std::unique_ptr<FakeDaemon> daemon;
};

TEST_F(ApplibEvents, SubscriptionCarriesTheMaskOfTheCallbacksSet) {
    struct Case {
        const char* what;
        wlan_event_callbacks_t callbacks;
        uint32_t mask;  // 0: nothing is sent
    };
    // The masks follow from the callback positions: state is bit 2 and roam bit 5, so 0x04 + 0x20
    // = 0x24; profile is bit 0 and dpm bit 6, so 0x01 + 0x40 = 0x41.
    const Case cases[] = {
        {"state and roam", {nullptr, nullptr, &on_state, nullptr, nullptr, &on_roam, nullptr}, 0x24},
        {"profile and dpm", {&on_profile, nullptr, nullptr, nullptr, nullptr, nullptr, &on_dpm}, 0x41},
        {"all seven", kAll, 0x7F},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        // Starts at a negative value, so a call that returns 0 without storing a descriptor fails
        // the check below.
        int fd = -2;
        const size_t before = daemon->event_messages().size();
        ASSERT_EQ(wlanAPI_SubscribeEvents(&c.callbacks, &fd), 0) << c.what;
        EXPECT_GE(fd, 0) << c.what;
        if (c.mask == 0) {
            // Absence can only be shown by waiting: 100 ms pass with no new message. The call must
            // still succeed and give a descriptor.
            EXPECT_FALSE(daemon->wait_event_messages(before + 1, 100)) << c.what << ": nothing sent";
            continue;
        }
        ASSERT_TRUE(daemon->wait_event_messages(before + 1)) << c.what;
        const std::vector<uint8_t> msg = daemon->event_messages().back();
        ASSERT_EQ(msg.size(), sizeof(wlan_subscribe_message_t)) << c.what;
        wlan_subscribe_message_t sub;
        // The message is a byte vector, so it is copied into a real struct before its fields are
        // read.
        memcpy(&sub, msg.data(), sizeof(sub));
        EXPECT_EQ(sub.header, 0x01050048u) << c.what;
        EXPECT_EQ(sub.mask, c.mask) << c.what;
        EXPECT_STREQ(sub.name, "events") << c.what;
    }
    EXPECT_EQ(daemon->event_connections(), 1);  // later subscriptions go on the open channel
}

TEST_F(ApplibEvents, EventThreadNeedsAnOpenEventChannel) {
    // SetUp has only initialised the library. Without a subscription there is no event channel,
    // and the two calls report that with different error codes.
    EXPECT_EQ(wlanAPI_StartEventThread(), WLAN_ERR_EVENT_SOCKET_CLOSED);
    int fd = 0;
    EXPECT_EQ(wlanAPI_DispatchEvents(&fd), WLAN_ERR_NOT_SUBSCRIBED);
}

TEST_F(ApplibEvents, EachTypeReachesItsCallbackWithItsArguments) {
    struct Case {
        wlan_ipc_event_t ev;
        size_t piece;          // written in pieces of this size (0: whole)
        const char* expected;  // nullptr: no callback runs
    };
    std::vector<Case> cases;
    {
        wlan_ipc_event_t e = event_of(0);
        e.u.profile_selected.profile = 2;
        e.u.profile_selected.status.securityMode = WLAN_SECURITY_PEAP;
        e.u.profile_selected.status.keyMgmt = 3;
        cases.push_back({e, 0, "profile 2 mode 7 mgmt 3"});
    }
    {
        wlan_ipc_event_t e = event_of(1);
        e.u.signal.bars = 4;
        e.u.signal.color = 3;
        cases.push_back({e, 0, "signal 4 3"});
    }
    {
        wlan_ipc_event_t e = event_of(2);
        e.u.state = 4;
        cases.push_back({e, 0, "state 4"});
    }
    {
        wlan_ipc_event_t e = event_of(3);
        // 0x0101 is 257. If the whole value were tested or passed on wider than a byte, the line
        // would differ from "admission 1".
        e.u.admission = 0x0101;  // only the low byte is the result
        cases.push_back({e, 0, "admission 1"});
    }
    {
        wlan_ipc_event_t e = event_of(4);
        e.u.connection_fail.reason = WLAN_FAIL_AUTHENTICATION;
        e.u.connection_fail.ap.channel = 11;
        strcpy(e.u.connection_fail.ap.apName, "lobby");
        e.u.connection_fail.profile = 1;
        e.u.connection_fail.excessiveFailures = 1;
        // The record is sent 37 bytes at a time with pauses, so a single dispatch has to keep
        // reading until it has the whole record.
        cases.push_back({e, 37, "fail 5 ch 11 lobby profile 1 excessive 1"});
    }
    {
        wlan_ipc_event_t e = event_of(5);
        e.u.roam_ap.channel = 36;
        strcpy(e.u.roam_ap.apName, "hall");
        cases.push_back({e, 100, "roam ch 36 hall"});
    }
    {
        wlan_ipc_event_t e = event_of(6);
        e.u.dpm = -1;
        cases.push_back({e, 0, "dpm -1"});
    }
    // Types 7 and -1 lie just outside the valid range 0 to 6. Dispatch must consume the record and
    // return 0 without indexing a callback.
    cases.push_back({event_of(7), 0, nullptr});
    cases.push_back({event_of(-1), 0, nullptr});

    int fd = -1;
    ASSERT_EQ(wlanAPI_SubscribeEvents(&kAll, &fd), 0);
    ASSERT_TRUE(daemon->wait_event_messages(1));
    for (const Case& c : cases) {
        forget();
        daemon->send_event(&c.ev, sizeof(c.ev), c.piece);
        int got_fd = -2;
        // No event thread runs in this test. The callback is called on this thread before the
        // function returns, so seen() can be checked without waiting.
        EXPECT_EQ(wlanAPI_DispatchEvents(&got_fd), 0) << c.ev.type;
        EXPECT_EQ(got_fd, fd);
        if (c.expected != nullptr) {
            EXPECT_EQ(seen(), std::vector<std::string>{c.expected}) << c.ev.type;
        } else {
            EXPECT_TRUE(seen().empty()) << c.ev.type;
        }
    }
}

TEST_F(ApplibEvents, UnwantedTypesAreNotDispatched) {
    const wlan_event_callbacks_t only_state = {nullptr, nullptr, &on_state, nullptr,
                                               nullptr, nullptr, nullptr};
    ASSERT_EQ(wlanAPI_SubscribeEvents(&only_state, nullptr), 0);
    ASSERT_TRUE(daemon->wait_event_messages(1));
    wlan_ipc_event_t dpm = event_of(6);
    daemon->send_event(&dpm, sizeof(dpm));
    int fd;
    EXPECT_EQ(wlanAPI_DispatchEvents(&fd), 0);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ApplibEvents, EventThreadSurvivesADaemonRestartAndStopsAtDeinit) {
    ASSERT_EQ(wlanAPI_SubscribeEvents(&kAll, nullptr), 0);
    ASSERT_EQ(wlanAPI_StartEventThread(), 0);
    EXPECT_EQ(wlanAPI_StartEventThread(), 0);  // running already: no second reader
    ASSERT_TRUE(daemon->wait_event_messages(1));
    wlan_ipc_event_t ev = event_of(2);
    ev.u.state = 1;
    daemon->send_event(&ev, sizeof(ev));
    ASSERT_TRUE(wait_seen(1));

    daemon.reset();
    daemon = std::make_unique<FakeDaemon>();
    ASSERT_TRUE(daemon->wait_event_messages(1, 5000)) << "subscribed again";
    ev.u.state = 4;
    daemon->send_event(&ev, sizeof(ev));
    ASSERT_TRUE(wait_seen(2));
    EXPECT_EQ(seen(), (std::vector<std::string>{"state 1", "state 4"}));

    ASSERT_EQ(wlanAPI_deinit(), 0);
    const int connections = daemon->event_connections();
    daemon.reset();
    daemon = std::make_unique<FakeDaemon>();
    EXPECT_FALSE(daemon->wait_event_connections(1, 1500)) << "nothing reconnects after deinit";
    EXPECT_EQ(connections, 1);
}

// Runs on the event thread, so deinit is called from the very thread it has to end and cannot wait
// for that thread to finish. The line is recorded first, so wait_seen can return while deinit is
// still at work.
void deinit_from_callback(int) {
    saw("deinit");
    wlanAPI_deinit();
}

TEST_F(ApplibEvents, DeinitFromACallbackEndsTheThread) {
    const wlan_event_callbacks_t cb = {nullptr, nullptr, &deinit_from_callback, nullptr, nullptr,
                                       nullptr, nullptr};
    ASSERT_EQ(wlanAPI_SubscribeEvents(&cb, nullptr), 0);
    ASSERT_EQ(wlanAPI_StartEventThread(), 0);
    ASSERT_TRUE(daemon->wait_event_messages(1));
    wlan_ipc_event_t ev = event_of(2);
    daemon->send_event(&ev, sizeof(ev));
    ASSERT_TRUE(wait_seen(1));
    daemon->send_event(&ev, sizeof(ev));  // nobody reads it any more
    daemon.reset();
    daemon = std::make_unique<FakeDaemon>();
    EXPECT_FALSE(daemon->wait_event_connections(1, 1500));
    // Exactly one line: the second event was sent after the first callback ran and must not be
    // dispatched.
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_EQ(wlanAPI_StartEventThread(), WLAN_ERR_EVENT_SOCKET_CLOSED);
}

}  // namespace
