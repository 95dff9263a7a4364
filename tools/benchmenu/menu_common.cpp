#include <stdio.h>
#include <string.h>

#include "menu.h"
#include "wlan_strings.h"

namespace benchmenu {

wlan_profile_t g_profiles[WLAN_NUM_PROFILES];

void print_result(int r) {
    printf("Completed with result (%d) %s\n", r,
           r >= 0 && r <= 17 ? ES_WlanResultCodeString(r) : strerror(r));
}

void print_mac(const uint8_t* m) {
    printf("%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace benchmenu
