// The site survey as benchmenu shows it: the shared table's fresh entries, strongest first.
#include <stdio.h>
#include <unistd.h>

#include "lib_sitesurvey.h"
#include "menu.h"
#include "wlan_dump.h"

namespace benchmenu {

namespace {

// Warning bits in the order they are listed.
struct Warning {
    int bit;
    const char* text;
};
constexpr Warning kWarnings[] = {
    {0, "Warning beaconInterval\n"},
    {1, "Warning dtimPeriod\n"},
    {2, "Warning capability\n"},
    {4, "Warning rateBitMap\n"},
    {3, "Warning basicRateMap\n"},
    {5, "Warning frequencyHopping\n"},
    {6, "Warning cfie\n"},
    {7, "Warning ibss\n"},
    {8, "Warning countryString\n"},
    {9, "Warning regulatoryDomain\n"},
    {10, "Warning wmm\n"},
    {11, "Warning uapsd\n"},
    {12, "Warning proxyArp\n"},
    {13, "Warning security\n"},
    {14, "Warning dot11d_disabled\n"},
    {15, "Warning noSpectrumMgmt\n"},
    {16, "Warning channelUnsupported\n"},
    {17, "Warning channelProfile\n"},
    {18, "Warning qbss\n"},
    {19, "Warning privacy\n"},
    {20, "Warning lowRate\n"},
};

void print_survey_warnings(uint32_t warnings) {
    for (const Warning& w : kWarnings)
        if (warnings & (1u << w.bit)) fputs(w.text, stdout);
}

void print_survey_entry(const site_survey_entry_t* e) {
    DumpAccessPoint(stdout, &e->ap);
    printf("RSSI current:%d  highest:%d  lowest:%d\n", e->rssi_avg, e->rssi_high, e->rssi_low);
    printf("Reference AP:%s Warning Flags %x\n", e->slot != 0 ? "FALSE" : "TRUE", e->warnings);
    print_survey_warnings(e->warnings);
    printf("bssLostCount=%d\n", int(e->bss_lost));
    printf("\n");
}

void show_site_survey() {
    wlanAPI_SS_BeginUpdate();
    for (uint32_t i = 0; i < SS_MAX_ENTRIES; ++i) {
        const site_survey_entry_t* e = wlanAPI_SS_GetBSSID(i);
        if (e == nullptr) break;
        print_survey_entry(e);
    }
    wlanAPI_SS_EndUpdate();
}

// The surveyed SSID as text, however the field ends.
void print_ssid(const char* field) { printf("SSID = %.*s\n", SS_SSID_SIZE, field); }

}  // namespace

void run_site_survey(int count) {
    printf("Starting Site Survey\n");
    fflush(stdout);
    const int rc = wlanAPI_SS_Start();
    const char* ssid = rc == 0 ? wlanAPI_SS_GetSSID() : nullptr;
    if (rc != 0 || ssid == nullptr) {
        printf("SiteSurvey unable to start properly %d\n", rc);
        return;
    }
    // The daemon names the surveyed network once its first sweep is in.
    do {
        sleep(1);
        print_ssid(ssid);
        fflush(stdout);
    } while (ssid[0] == '\0');
    print_ssid(ssid);
    for (int i = 0; i < count; ++i) {
        sleep(1);
        printf("------ Display %d -------\n", i);
        show_site_survey();
        fflush(stdout);
    }
    wlanAPI_SS_Stop();
}

}  // namespace benchmenu
