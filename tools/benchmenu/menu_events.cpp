// The event printers, run on libvexa's event thread while the menu thread prompts.
#include <stdio.h>
#include <string.h>

#include "menu.h"
#include "wlan_strings.h"

namespace benchmenu {

namespace {

void on_profile_selected(int profile, wlan_auth_status_t* status) {
    printf("Profile Selected: %d\n", profile);
    if (profile != -1 && status != nullptr) {
        printf("Security Mode is %s\n", ES_WlanSecurityModeString(status->securityMode));
        printf("Encryption Type is %s\n", ES_WlanEncryptionString(status->encryption));
        printf("Authentication Mode is %s\n", ES_WlanAuthenticationModeString(status->authMode));
    }
    fflush(stdout);
}

void on_signal_strength(int bars, int colour) {
    printf("Signal Strength: %s %d bars\n", ES_WlanBarColorString(colour), bars);
    fflush(stdout);
}

void on_state_changed(int state) {
    printf("cellard state is: %s\n", ES_CellardStateString(state));
    fflush(stdout);
}

void on_call_admission(uint8_t admitted) {
    printf("admission: %d\n", admitted);
    fflush(stdout);
}

// The AP's name as text, however its field ends.
void print_name(const char* format, const wlan_ap_info_t* ap) {
    char name[WLAN_AP_NAME_SIZE + 1];
    memcpy(name, ap->apName, WLAN_AP_NAME_SIZE);
    name[WLAN_AP_NAME_SIZE] = '\0';
    printf(format, name);
}

void on_connection_fail(wlan_ap_info_t* ap, int reason, int profile, int excessive) {
    char name[WLAN_AP_NAME_SIZE + 1];
    memcpy(name, ap->apName, WLAN_AP_NAME_SIZE);
    name[WLAN_AP_NAME_SIZE] = '\0';
    printf("%sConnection failed: %s, Profile Number %d,  RSSI %d AP Name %s Mac Address ",
           excessive ? "Excessive " : "", ES_ConnectionFailString(reason), profile, ap->rssi, name);
    print_mac(ap->bssid);
    printf("\n");
    fflush(stdout);
}

void on_roam(wlan_ap_info_t* ap) {
    print_name("Roamed to new AP: AP Name %s\n", ap);
    print_mac(ap->bssid);
    printf("Beacon Interval:%d DTIM Period:%d Proxy Arp:%d uapsd:%d\n", ap->beaconInterval, ap->dtimPeriod,
           ap->proxyArp, ap->uapsdSupported);
    fflush(stdout);
}

void on_dpm_request(int value) {
    printf("Cellard requests DPM be %s\n", value != 0 ? "Disabled" : "Enabled");
    fflush(stdout);
}

}  // namespace

wlan_event_callbacks_t event_printers() {
    wlan_event_callbacks_t c;
    c.profile_selected = &on_profile_selected;
    c.signal_strength = &on_signal_strength;
    c.state_changed = &on_state_changed;
    c.call_admission = &on_call_admission;
    c.connection_fail = &on_connection_fail;
    c.roam = &on_roam;
    c.dpm_request = &on_dpm_request;
    return c;
}

}  // namespace benchmenu
