// demo_client: a small client of the connection manager for the demonstration and for
// trying things by hand. It subscribes to every event and prints each one as it comes;
// with --ssid it switches the WLAN on and makes profile 0 an open network of that SSID
// (the road of one request: "Global WLAN Disable" 0, then "Profile"); it ends at the
// first event of the kind --until names, or when --seconds have passed, and then shows
// the AP in use.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "wlan_applib.h"
#include "wlan_dump.h"
#include "wlan_strings.h"

namespace {

const char kUsage[] =
    "usage: demo_client [--ssid SSID] [--until roam|fail|connected] [--seconds N]\n"
    "  --ssid SSID    switch the WLAN on and make profile 0 an open network named SSID\n"
    "  --until KIND   stop at the first \"Roam/Connected to new AP\", \"Connection Fail\"\n"
    "                 or \"State Changed\" to Connected\n"
    "  --seconds N    stop after N seconds at the latest (default 20)\n"
    "Set WLAN_ROOT as for cellard. Exit status 0 when --until was met (or not given).\n";

constexpr int kStateConnected = 4;  // CellardStateString

struct Options {
    std::string ssid;
    std::string until;
    int seconds = 20;
};

// What the callbacks saw; they have no user data, so it lives here.
int g_roams = 0, g_fails = 0, g_connected = 0;

double elapsed() {
    static timespec start = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

void say(const char* event, const std::string& what) {
    printf("[%7.3f s] %-28s %s\n", elapsed(), event, what.c_str());
    fflush(stdout);
}

std::string ap_text(const wlan_ap_info_t* ap) {
    char buf[160];
    snprintf(buf, sizeof buf, "%.18s %02x:%02x:%02x:%02x:%02x:%02x channel %u, %d dBm", ap->apName,
             ap->bssid[0], ap->bssid[1], ap->bssid[2], ap->bssid[3], ap->bssid[4], ap->bssid[5], ap->channel,
             ap->rssi);
    return buf;
}

void on_profile_selected(int profile, wlan_auth_status_t*) {
    say(ES_WlanEventStrings(WLAN_EVENT_PROFILE_SELECTED),
        profile < 0 ? std::string("none") : "profile " + std::to_string(profile));
}

void on_signal(int bars, int colour) {
    say(ES_WlanEventStrings(WLAN_EVENT_SIGNAL_STRENGTH),
        std::to_string(bars) + " bars, " + ES_WlanBarColorString(colour));
}

void on_state(int state) {
    if (state == kStateConnected) ++g_connected;
    say(ES_WlanEventStrings(WLAN_EVENT_STATE_CHANGED), ES_CellardStateString(state));
}

void on_admission(uint8_t admitted) {
    say(ES_WlanEventStrings(WLAN_EVENT_CALL_ADMISSION), admitted ? "admitted" : "refused");
}

void on_fail(wlan_ap_info_t* ap, int reason, int profile, int excessive) {
    ++g_fails;
    say(ES_WlanEventStrings(WLAN_EVENT_CONNECTION_FAIL),
        std::string(ES_ConnectionFailString(reason)) + ", profile " + std::to_string(profile) +
            (excessive ? " (excessive)" : "") + ", AP " + ap_text(ap));
}

void on_roam(wlan_ap_info_t* ap) {
    ++g_roams;
    say(ES_WlanEventStrings(WLAN_EVENT_ROAM), ap_text(ap));
}

void on_dpm(int value) { say(ES_WlanEventStrings(WLAN_EVENT_DPM_STATE), std::to_string(value)); }

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--ssid" && strlen(v) <= WLAN_SSID_MAX)
            o.ssid = v;
        else if (a == "--until" && (!strcmp(v, "roam") || !strcmp(v, "fail") || !strcmp(v, "connected")))
            o.until = v;
        else if (a == "--seconds" && atoi(v) > 0)
            o.seconds = atoi(v);
        else
            return false;
    }
    return true;
}

bool until_met(const Options& o) {
    if (o.until == "roam") return g_roams > 0;
    if (o.until == "fail") return g_fails > 0;
    if (o.until == "connected") return g_connected > 0;
    return false;
}

// Dispatches events until --until is met, the event channel fails or `seconds` more have
// passed (never beyond --seconds from the start).
void pump(int& fd, const Options& o, double seconds) {
    const double end = std::min(elapsed() + seconds, double(o.seconds));
    while (!until_met(o) && elapsed() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && wlanAPI_DispatchEvents(&fd) != 0) return;
    }
}

int set_open_profile(const std::string& ssid) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 0);
    memset(p.ssid, 0, sizeof p.ssid);
    memcpy(p.ssid, ssid.data(), ssid.size());
    p.enabled = 1;
    p.security_mode = WLAN_SECURITY_OPEN;
    if (int rc = wlanAPI_global_wlan_disable(0); rc != 0) return rc;
    return wlanAPI_update_profile(&p);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        fputs(kUsage, stderr);
        return 2;
    }
    elapsed();
    if (int rc = wlanAPI_init("demo client"); rc != 0) {
        fprintf(stderr, "demo_client: cellard does not answer (%d)\n", rc);
        return 1;
    }
    const wlan_event_callbacks_t callbacks = {
        &on_profile_selected, &on_signal, &on_state, &on_admission, &on_fail, &on_roam, &on_dpm};
    int fd = -1;
    if (int rc = wlanAPI_SubscribeEvents(&callbacks, &fd); rc != 0 || fd < 0) {
        fprintf(stderr, "demo_client: cannot subscribe to events (%d)\n", rc);
        wlanAPI_deinit();
        return 1;
    }
    // What a new subscriber is told first: the current picture.
    pump(fd, o, 0.2);
    if (!o.ssid.empty()) {
        printf("[%7.3f s] %-28s profile 0: open network \"%s\"\n", elapsed(), "(client) sets",
               o.ssid.c_str());
        if (int rc = set_open_profile(o.ssid); rc != 0)
            fprintf(stderr, "demo_client: the profile was refused: %s\n", ES_WlanResultCodeString(rc));
    }
    pump(fd, o, o.seconds);
    wlan_ap_info_t ap;
    if (wlanAPI_get_currentAP(&ap) == 0) {
        printf("The AP in use, as \"Get Current Access Point Information\" gives it:\n");
        DumpAccessPoint(stdout, &ap);
    }
    wlanAPI_deinit();
    return o.until.empty() || until_met(o) ? 0 : 1;
}
