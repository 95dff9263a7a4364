// Replies and events as a daemon on the client library's sockets could write them: the
// library reads each reply only as far as its command's record and the reply buffer go,
// checks a show file's name before it opens anything, reads events in whole records, and
// hands the callbacks only records that lie inside what it read.
//
// Input: a selector byte, then the bytes the daemon writes. Selector below 0x80: one of the
// calls below is made and the bytes are its reply, after which the daemon ends the
// connection. Otherwise the bytes (zero-padded to whole events) are written on the event
// connection and dispatched, one event at a time.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "applib_fake_daemon.h"
#include "wlan_applib.h"
#include "wlan_ipc.h"

namespace {

std::mutex g_lock;
std::vector<uint8_t> g_reply;  // what the daemon answers the next command with

// Every byte a callback is handed is read.
void Touch(const void* p, size_t n) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + static_cast<const uint8_t*>(p)[i]);
}

const wlan_event_callbacks_t kCallbacks = {
    [](int, wlan_auth_status_t* s) { Touch(s, sizeof(*s)); },
    [](int, int) {},
    [](int) {},
    [](uint8_t) {},
    [](wlan_ap_info_t* ap, int, int, int) { Touch(ap, sizeof(*ap)); },
    [](wlan_ap_info_t* ap) { Touch(ap, sizeof(*ap)); },
    [](int) {},
};

using Call = void (*)();
const Call kCalls[] = {
    [] {
        wlan_profile_t p;
        wlanAPI_get_profile(&p, 1);
    },
    [] {
        wlan_statistics_t s;
        wlanAPI_get_wlan_statistics(&s);
    },
    [] {
        uint8_t mac[WLAN_MAC_LEN];
        wlanAPI_get_macAddr(mac);
    },
    [] {
        uint8_t version[8];
        wlanAPI_get_version(version);
    },
    [] {
        float power;
        wlanAPI_get_tx_power(&power);
    },
    [] { wlanAPI_Show(0xFF); },
    [] { wlanAPI_ShowRegulatory("US"); },
    [] {
        wlan_ap_info_t ap;
        wlanAPI_get_currentAP(&ap);
    },
    [] { wlanAPI_global_wlan_disable(1); },
};

FakeDaemon& Daemon() {
    static FakeDaemon* daemon = [] {
        auto* d = new FakeDaemon;
        d->answer = [](const FakeRequest& r) {
            if (r.code == WLAN_CMD_INITIALIZE_IPC) return fake_reply(r.code, 0);
            std::lock_guard<std::mutex> guard(g_lock);
            FakeAnswer a;
            a.bytes = g_reply;
            a.then_hang_up = true;
            return a;
        };
        return d;
    }();
    return *daemon;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The show files the library prints would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    Daemon();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    // A fresh connection for every input, so that nothing of one input's reply or events is
    // read by the next.
    if (wlanAPI_init("fuzz") != 0) abort();
    wlanAPI_SetResponseTimeout(2000);
    if (data[0] < 0x80) {
        const size_t call = data[0] % (sizeof(kCalls) / sizeof(kCalls[0]));
        // A show file the daemon names outside this root would be printed and removed: the
        // fuzzer keeps its names inside (the check itself still sees every other byte).
        constexpr size_t kName = 8;
        if (bytes.size() >= kName + 5 && std::memcmp(bytes.data() + kName, "/tmp/", 5) == 0)
            bytes[kName + 1] = 'x';
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reply = bytes;
        }
        kCalls[call]();
    } else {
        // The subscription read by the daemon: the new connection is the one written to.
        const size_t subscribed = Daemon().event_messages().size();
        int fd = -1;
        if (wlanAPI_SubscribeEvents(&kCallbacks, &fd) != 0 ||
            !Daemon().wait_event_messages(subscribed + 1, 2000))
            abort();
        const size_t events = (bytes.size() + WLAN_IPC_EVENT_SIZE - 1) / WLAN_IPC_EVENT_SIZE;
        bytes.resize(events * WLAN_IPC_EVENT_SIZE);
        Daemon().send_event(bytes.data(), bytes.size());
        for (size_t i = 0; i < events; ++i)
            if (wlanAPI_DispatchEvents(&fd) != 0) abort();
    }
    wlanAPI_deinit();
    return 0;
}
