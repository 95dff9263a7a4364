// demo_client: a small client of the connection manager for the demonstration and for
// trying things by hand. It subscribes to every event and prints each one as it comes;
// with --ssid it switches the WLAN on and makes profile 0 a network of that SSID (the road
// of one request: "Global WLAN Disable" 0, then "Profile"): open, WPA2-PSK (--psk) or PEAP
// with inner EAP-MSCHAPv2 (--peap). Secrets come from a file only the user can read, never
// from the command line, and are wiped once the profile is sent. It ends at the first event
// of the kind --until names, or when --seconds have passed, and then shows the AP in use.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "wlan_applib.h"
#include "wlan_dump.h"
#include "wlan_strings.h"

namespace {

const char kUsage[] =
    "usage: demo_client [--ssid SSID [--psk FILE | --peap USER FILE]] [--until roam|fail|connected]\n"
    "                   [--seconds N]\n"
    "  --ssid SSID    switch the WLAN on and make profile 0 the network named SSID (open\n"
    "                 unless --psk or --peap)\n"
    "  --psk FILE     WPA2-PSK; the pass phrase is the first line of FILE\n"
    "  --peap USER FILE\n"
    "                 PEAP with inner EAP-MSCHAPv2 as USER; the password is the first line\n"
    "                 of FILE\n"
    "                 (FILE: a regular file of this user that no one else may read, e.g. 0600)\n"
    "  --until KIND   stop at the first \"Roam/Connected to new AP\", \"Connection Fail\"\n"
    "                 or \"State Changed\" to Connected\n"
    "  --seconds N    stop after N seconds at the latest (default 20)\n"
    "Set WLAN_ROOT as for cellard. Exit status 0 when --until was met (or not given).\n";

constexpr int kStateConnected = 4;  // CellardStateString

enum class Security { kOpen, kPsk, kPeap };

struct Options {
    std::string ssid;
    Security security = Security::kOpen;
    std::string user;         // --peap
    std::string secret_file;  // --psk, --peap
    std::string until;
    int seconds = 20;
};

// What the callbacks saw; they have no user data, so it lives here. Before the profile is
// set, the current picture is only shown; after it, a Connected that was already there
// counts only once the link has left that state.
int g_roams = 0, g_fails = 0, g_connected = 0;
int g_state = -1;
bool g_counting = false, g_left_connected = false;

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
    g_state = state;
    if (g_counting && state != kStateConnected) g_left_connected = true;
    if (g_counting && state == kStateConnected && g_left_connected) ++g_connected;
    say(ES_WlanEventStrings(WLAN_EVENT_STATE_CHANGED), ES_CellardStateString(state));
}

void on_admission(uint8_t admitted) {
    say(ES_WlanEventStrings(WLAN_EVENT_CALL_ADMISSION), admitted ? "admitted" : "refused");
}

void on_fail(wlan_ap_info_t* ap, int reason, int profile, int excessive) {
    if (g_counting) ++g_fails;
    say(ES_WlanEventStrings(WLAN_EVENT_CONNECTION_FAIL),
        std::string(ES_ConnectionFailString(reason)) + ", profile " + std::to_string(profile) +
            (excessive ? " (excessive)" : "") + ", AP " + ap_text(ap));
}

void on_roam(wlan_ap_info_t* ap) {
    if (g_counting) ++g_roams;
    say(ES_WlanEventStrings(WLAN_EVENT_ROAM), ap_text(ap));
}

void on_dpm(int value) { say(ES_WlanEventStrings(WLAN_EVENT_DPM_STATE), std::to_string(value)); }

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--ssid" && strlen(v) <= WLAN_SSID_MAX) {
            o.ssid = v;
        } else if (a == "--psk" && o.security == Security::kOpen) {
            o.security = Security::kPsk;
            o.secret_file = v;
        } else if (a == "--peap" && o.security == Security::kOpen && i + 1 < argc &&
                   strlen(v) < WLAN_USERNAME_SIZE && *v != '\0') {
            o.security = Security::kPeap;
            o.user = v;
            o.secret_file = argv[++i];
        } else if (a == "--until" && (!strcmp(v, "roam") || !strcmp(v, "fail") || !strcmp(v, "connected"))) {
            o.until = v;
        } else if (a == "--seconds" && atoi(v) > 0) {
            o.seconds = atoi(v);
        } else {
            return false;
        }
    }
    return o.security == Security::kOpen || !o.ssid.empty();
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

// A profile with its secret: wiped when it goes.
struct ProfileBuffer {
    wlan_profile_t p;
    ProfileBuffer() { wlanAPI_default_profile(&p, 0); }
    ~ProfileBuffer() { explicit_bzero(&p, sizeof p); }
    ProfileBuffer(const ProfileBuffer&) = delete;
    ProfileBuffer& operator=(const ProfileBuffer&) = delete;
};

// The first line of the file into field (size bytes, NUL-terminated), read only from a
// regular file of this user that group and others cannot read or write. An empty message
// on success, otherwise what is wrong with the file.
std::string read_secret(const std::string& path, char* field, size_t size, size_t min_length) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open it: ") + strerror(errno);
    struct stat st;
    std::string error;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        error = "not a regular file";
    else if (st.st_uid != geteuid())
        error = "it belongs to another user";
    else if ((st.st_mode & 077) != 0)
        error = "others may read or write it (make it 0600)";
    char buf[256];
    ssize_t n = error.empty() ? read(fd, buf, sizeof buf) : 0;
    close(fd);
    if (error.empty() && n < 0) error = std::string("cannot read it: ") + strerror(errno);
    size_t len = 0;
    while (n > 0 && len < size_t(n) && buf[len] != '\n' && buf[len] != '\r') ++len;
    if (error.empty() && (len < min_length || len >= size))
        error = "its first line must hold " + std::to_string(min_length) + " to " + std::to_string(size - 1) +
                " characters";
    if (error.empty()) {
        memset(field, 0, size);
        memcpy(field, buf, len);
    }
    explicit_bzero(buf, sizeof buf);
    return error;
}

// Fills the profile from the options, the secret from its file: an empty message, or what
// is wrong.
std::string build_profile(const Options& o, wlan_profile_t& p) {
    memset(p.ssid, 0, sizeof p.ssid);
    memcpy(p.ssid, o.ssid.data(), o.ssid.size());
    p.enabled = 1;
    switch (o.security) {
        case Security::kOpen:
            p.security_mode = WLAN_SECURITY_OPEN;
            return "";
        case Security::kPsk:  // a pass phrase of 8 to 63 characters, or 64 hex digits
            p.security_mode = WLAN_SECURITY_AKM;
            return read_secret(o.secret_file, p.passPhrase, sizeof p.passPhrase, 8);
        case Security::kPeap:
            p.security_mode = WLAN_SECURITY_PEAP;
            memcpy(p.UserName, o.user.data(), o.user.size());
            return read_secret(o.secret_file, p.Password, sizeof p.Password, 1);
    }
    return "unknown security";
}

// 0 once the profile is sent, otherwise the refusal's result.
int send_profile(const Options& o, const wlan_profile_t& p) {
    static const char* const kKind[] = {"open network", "WPA2-PSK network", "PEAP (EAP-MSCHAPv2) network"};
    printf("[%7.3f s] %-28s profile 0: %s \"%s\"%s%s\n", elapsed(), "(client) sets", kKind[int(o.security)],
           o.ssid.c_str(), o.user.empty() ? "" : " as ", o.user.c_str());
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
    // The secret is read before anything is said to cellard: a file others may read is
    // refused without a word on the air.
    ProfileBuffer profile;
    if (!o.ssid.empty()) {
        if (const std::string error = build_profile(o, profile.p); !error.empty()) {
            fprintf(stderr, "demo_client: %s: %s\n", o.secret_file.c_str(), error.c_str());
            return 1;
        }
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
    g_counting = true;
    g_left_connected = g_state != kStateConnected;
    if (!o.ssid.empty()) {
        const int rc = send_profile(o, profile.p);
        explicit_bzero(&profile.p, sizeof profile.p);
        if (rc != 0) {
            fprintf(stderr, "demo_client: the profile was refused: %s\n", ES_WlanResultCodeString(rc));
            wlanAPI_deinit();
            return 1;
        }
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
