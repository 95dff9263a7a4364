// benchmenu: every client call of cellard's protocol as a numbered menu entry. Each entry
// asks for its arguments with a default (the last answer given, where there is one),
// performs the call and prints the result; events from cellard are printed as they come,
// on libvexa's event thread.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "menu.h"
#include "prompts.h"
#include "wlan_dump.h"
#include "wlan_strings.h"

namespace benchmenu {

namespace {

constexpr int kBandwidthRecords = 16;

// Answers the entries remember for the next time they are asked.
struct Remembered {
    int phone_domain = 4;
    int call_active = 0, vad = 0, rtp_in = 0, rtp_out = 0, rx_multicast = 0, tx_multicast = 0;
    uint8_t multicast_mac[WLAN_MAC_LEN] = {};
    uint32_t tx_peer_address = 0;  // network order
    int tx_peer_port = 0;
    int rx_peer_address = 0;  // as a decimal number
    uint16_t our_rx_port = 0, their_tx_port = 0;
    uint8_t protocol = 0;
    int active_seconds = 0, active_nanoseconds = 0;
    int syslog_level = 0, driver_syslog_level = 0;
    int classifier_id = 0;  // also the last request number of "set call bandwidth"
    int user_priority = 0;
};
Remembered g_last;
wlan_bandwidth_params_t g_bandwidth[kBandwidthRecords];

void wipe_local_profiles() { explicit_bzero(g_profiles, sizeof(g_profiles)); }

// ---- entries ----

void do_nothing() {}
void show_wlan() { print_result(wlanAPI_Show(127)); }

void set_regulatory_domain() {
    struct Domain {
        int answer, a, b;
    };
    static constexpr Domain kDomains[] = {{1, 16, 80}, {2, 48, 81}, {3, 65, 87}};
    printf("1) American Phone\n2) European Phone\n3) Japanese Phone\n4) Worldmode Phone\n");
    g_last.phone_domain = prompt_int("Enter phone domain", g_last.phone_domain);
    int a = 82, b = 82;  // the world-mode phone
    for (const Domain& d : kDomains)
        if (d.answer == g_last.phone_domain) a = d.a, b = d.b;
    print_result(wlanAPI_set_regulatory_domain(a, b));
}

// A profile number 0-3 asked for; -1 for any other answer.
int ask_profile_number() {
    const int n = prompt_int("profile number", 0);
    return n >= 0 && n < WLAN_NUM_PROFILES ? n : -1;
}

void get_profile() {
    const int n = ask_profile_number();
    if (n < 0) return;
    wlan_profile_t p;
    const int r = wlanAPI_get_profile(&p, n);
    print_result(r);
    if (r != 0) return;
    g_profiles[n] = p;
    explicit_bzero(&p, sizeof(p));
    dump_wlan_profile(stdout, &g_profiles[n], 0);
}

void set_profile() {
    const int n = ask_profile_number();
    if (n >= 0) print_result(wlanAPI_update_profile(&g_profiles[n]));
}

void global_disable() { print_result(wlanAPI_global_wlan_disable(1)); }
void global_enable() { print_result(wlanAPI_global_wlan_disable(0)); }

void set_syslog_level() {
    g_last.syslog_level = prompt_int("cellard syslog level", g_last.syslog_level);
    g_last.driver_syslog_level = prompt_int("driver syslog level", g_last.driver_syslog_level);
    wlanAPI_set_syslog_level(g_last.syslog_level, g_last.driver_syslog_level);
}

// The call-status entries: one remembered answer and one call each.
struct StatusEntry {
    const char* prompt;
    int Remembered::*value;
    int (*call)(int);
};
void ask_status(const StatusEntry& e) {
    g_last.*e.value = prompt_int(e.prompt, g_last.*e.value);
    print_result(e.call(g_last.*e.value));
}
void set_call_active() {
    ask_status({"call active", &Remembered::call_active, &wlanAPI_update_call_status_callActive});
}
void set_vad() { ask_status({"VAD enabled", &Remembered::vad, &wlanAPI_update_call_status_vad}); }
void set_rtp_in() {
    ask_status({"RTP Input enabled", &Remembered::rtp_in, &wlanAPI_update_call_status_rtpIn});
}
void set_rtp_out() {
    ask_status({"RTP Output enabled", &Remembered::rtp_out, &wlanAPI_update_call_status_rtpOut});
}
void set_rx_multicast() {
    ask_status({"rx multicast enabled", &Remembered::rx_multicast, &wlanAPI_update_call_status_rx_multicast});
}
void set_tx_multicast() {
    ask_status({"tx multicast enabled", &Remembered::tx_multicast, &wlanAPI_update_call_status_tx_multicast});
}

template <typename T>
void ask_number(const char* prompt, T* field) {
    *field = T(prompt_int(prompt, int(*field)));
}

void set_call_bandwidth() {
    const int n = prompt_int("Request Number 0-15", 0);
    g_last.classifier_id = n;
    if (n < 0 || n >= kBandwidthRecords) return;
    wlan_bandwidth_params_t& b = g_bandwidth[n];
    b.userPriority =
        prompt_list("User Priority", UserPriorityString, UserPriorityString_COUNT, b.userPriority);
    b.trafficType =
        prompt_list("Traffic Type", WlanTrafficTypeString, WlanTrafficTypeString_COUNT, b.trafficType);
    b.direction = prompt_list("Traffic Direction", WlanTrafficDirectionString,
                              WlanTrafficDirectionString_COUNT, b.direction);
    ask_number("Nominal MSDU Size is Fixed", &b.nominalMsduFixed);
    ask_number("Is this bandwidth request is an aggregation", &b.aggregation);
    ask_number("What is the nominal MSDU Size", &b.nominalMsduSize);
    ask_number("What is the max MSDU Size", &b.maxMsduSize);
    ask_number("What is the minimum service interval", &b.minServiceInterval);
    ask_number("What is the maximum service interval", &b.maxServiceInterval);
    ask_number("What is the inactivity interval", &b.inactivityInterval);
    ask_number("What is the minimum data rate", &b.minDataRate);
    ask_number("What is the mean data rate", &b.meanDataRate);
    ask_number("What is the peak data rate", &b.peakDataRate);
    ask_number("What is the burst size", &b.burstSize);
    ask_number("What is the delay bound", &b.delayBound);
    print_result(wlanAPI_set_bandwidth_params(n, &b));
}

void site_survey() { run_site_survey(prompt_int("Number of interations", 3)); }

void add_multicast_filter() {
    prompt_mac("mulicast address", g_last.multicast_mac);
    print_result(wlanAPI_add_multicast_address_filter(g_last.multicast_mac));
}
void remove_multicast_filter() {
    prompt_mac("mulicast address", g_last.multicast_mac);
    print_result(wlanAPI_remove_multicast_address_filter(g_last.multicast_mac));
}

void add_tx_classifier() {
    g_last.tx_peer_address = prompt_ip("their IP Address", g_last.tx_peer_address);
    g_last.tx_peer_port = prompt_int("their port number", g_last.tx_peer_port);
    g_last.user_priority = prompt_int("User Priority", g_last.user_priority);
    g_last.classifier_id = prompt_int("Classifier ID", g_last.classifier_id);
    print_result(wlanAPI_add_tx_classifier(g_last.tx_peer_address, uint16_t(g_last.tx_peer_port),
                                           g_last.user_priority, g_last.classifier_id));
}
void remove_tx_classifier() {
    g_last.classifier_id = prompt_int("classifier ID", g_last.classifier_id);
    print_result(wlanAPI_remove_tx_classifier(g_last.classifier_id));
}

void add_rx_classifier() {
    g_last.rx_peer_address = prompt_int("Their IP address", g_last.rx_peer_address);
    ask_number("Our Rx Port", &g_last.our_rx_port);
    ask_number("Their TX Port", &g_last.their_tx_port);
    ask_number("Protocol", &g_last.protocol);
    g_last.user_priority = prompt_int("userPriority", g_last.user_priority);
    g_last.classifier_id = prompt_int("classifier ID", g_last.classifier_id);
    print_result(wlanAPI_add_rx_classifier(uint32_t(g_last.rx_peer_address), g_last.tx_peer_address,
                                           g_last.our_rx_port, g_last.their_tx_port, g_last.protocol,
                                           g_last.user_priority, g_last.classifier_id));
}
void remove_rx_classifier() {
    g_last.classifier_id = prompt_int("classifier ID", g_last.classifier_id);
    print_result(wlanAPI_remove_rx_classifier(g_last.classifier_id));
}

void active_for_time() {
    g_last.active_seconds = prompt_int("active time seconds", g_last.active_seconds);
    g_last.active_nanoseconds = prompt_int("active time nanoseconds", g_last.active_nanoseconds);
    struct timespec t;
    t.tv_sec = g_last.active_seconds;
    t.tv_nsec = g_last.active_nanoseconds;
    print_result(wlanAPI_make_wlan_active_nsec(&t));
}
void make_active() { print_result(wlanAPI_make_wlan_active()); }
void make_not_active() { print_result(wlanAPI_make_wlan_not_active()); }

void get_statistics() {
    wlan_statistics_t s;
    const int r = wlanAPI_get_wlan_statistics(&s);
    print_result(r);
    if (r == 0) dump_wlan_stats(stdout, &s);
}

void get_version() {
    uint8_t v[8];
    const int r = wlanAPI_get_version(v);
    print_result(r);
    if (r != 0) return;
    printf("driver %d.%d.%d.%d\n", v[0], v[1], v[2], v[3]);
    printf("firmware %d.%d.%d.%d\n", v[4], v[5], v[6], v[7]);
}

void get_tx_power() {
    float power = 0;
    const int r = wlanAPI_get_tx_power(&power);
    print_result(r);
    if (r == 0) printf("Tx power is %f\n", double(power));
}

void get_mac_address() {
    uint8_t mac[WLAN_MAC_LEN];
    const int r = wlanAPI_get_macAddr(mac);
    print_result(r);
    if (r != 0) return;
    print_mac(mac);
    printf("\n");
}

void get_current_ap() {
    wlan_ap_info_t ap;
    if (wlanAPI_get_currentAP(&ap) == 0) DumpAccessPoint(stdout, &ap);
}

void show_regulatory() {
    printf("Enter 2 character contry code: ");
    fflush(stdout);
    // The first two characters of the line typed, then two zero bytes.
    char code[4] = {};
    int c;
    size_t n = 0;
    while ((c = getchar()) != EOF && c != '\n')
        if (n < 2) code[n++] = char(c);
    print_result(wlanAPI_ShowRegulatory(code));
}

void crash_cellard() { print_result(wlanAPI_Crash()); }
void reconnect() { wlanAPI_Reconnect(); }
void deinitialize() { print_result(wlanAPI_deinit()); }
void exit_menu() { exit(0); }

struct menu_entry_t {
    const char* name;
    void (*handler)();
};

constexpr menu_entry_t kMenu[] = {
    {"Do Nothing", &do_nothing},
    {"Show wlan", &show_wlan},
    {"Set the regulatory domain", &set_regulatory_domain},
    {"Get Profile", &get_profile},
    {"Fill Profile", &fill_profile},
    {"Set Profile", &set_profile},
    {"Global Wlan Disable", &global_disable},
    {"Global Wlan Enable", &global_enable},
    {"set syslog level", &set_syslog_level},
    {"set call active", &set_call_active},
    {"set call vad", &set_vad},
    {"set rtp in", &set_rtp_in},
    {"set rtp out", &set_rtp_out},
    {"set rx multicast", &set_rx_multicast},
    {"set tx multicast", &set_tx_multicast},
    {"set call bandwidth", &set_call_bandwidth},
    {"Run SiteSurvey", &site_survey},
    {"add multicast address filter", &add_multicast_filter},
    {"remove multicast address filter", &remove_multicast_filter},
    {"add tx classifier", &add_tx_classifier},
    {"remove tx classifier", &remove_tx_classifier},
    {"add rx classifier", &add_rx_classifier},
    {"remove rx classifier", &remove_rx_classifier},
    {"Make wlan active for time period", &active_for_time},
    {"Make wlan active", &make_active},
    {"Make wlan not active", &make_not_active},
    {"Get wlan statistics", &get_statistics},
    {"Get version", &get_version},
    {"Get tx power", &get_tx_power},
    {"Get mac address", &get_mac_address},
    {"Get current AP", &get_current_ap},
    {"Show Regulatory", &show_regulatory},
    {"Crash Cellard", &crash_cellard},
    {"Reconnect", &reconnect},
    {"De Initialize wlan", &deinitialize},
    {"Exit benchmenu", &exit_menu},
};
constexpr int kMenuEntries = int(sizeof(kMenu) / sizeof(kMenu[0]));
static_assert(kMenuEntries == 36);

void start_up() {
    if (wlanAPI_init("Test Application") == 0) {
        const wlan_event_callbacks_t printers = event_printers();
        wlanAPI_SubscribeEvents(&printers, nullptr);
        wlanAPI_StartEventThread();
    }
    for (int n = 0; n < WLAN_NUM_PROFILES; ++n) {
        wlan_profile_t p;
        if (wlanAPI_get_profile(&p, n) == 0) g_profiles[n] = p;
        explicit_bzero(&p, sizeof(p));
    }
}

[[noreturn]] void run_menu() {
    for (;;) {
        for (int i = 0; i < kMenuEntries; ++i) printf("%u) %s\n", unsigned(i), kMenu[i].name);
        const int choice = prompt_int("Your choice", 0);
        if (input_ended()) exit(0);
        if (choice < 0 || choice >= kMenuEntries) {
            printf("You have chosen poorly, choose again\n");
        } else {
            printf("You have chosen:\n\t %u) %s\n", unsigned(choice), kMenu[choice].name);
            kMenu[choice].handler();
        }
        fflush(stdout);
    }
}

}  // namespace

}  // namespace benchmenu

int main(int argc, char** argv) {
    int c;
    while ((c = getopt(argc, argv, "q")) != -1) {
        // -q is taken and changes nothing; getopt has complained about anything else.
    }
    atexit(&benchmenu::wipe_local_profiles);
    benchmenu::start_up();
    benchmenu::run_menu();
}
