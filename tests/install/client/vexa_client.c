/* An application of the installed tree: built with nothing but the installed headers,
 * libvexa and `pkg-config --cflags --libs libvexa`, it includes every public header, asks
 * the connection manager for the radio's MAC address, the driver's and firmware's
 * versions and the first profile, runs one timer on the library's event loop, and prints
 * what it got. Exit status 0 when every call succeeded. */
#include <stdio.h>

#include "fd_ipc.h"
#include "fd_server.h"
#include "lib_sitesurvey.h"
#include "wlan_applib.h"
#include "wlan_dump.h"
#include "wlan_ipc.h"
#include "wlan_records.h"
#include "wlan_strings.h"

static int failed(const char* call, int result) {
    fprintf(stderr, "%s: %d (%s)\n", call, result, ES_WlanResultCodeString(result));
    return 1;
}

static int timer_ran;

/* Queued again, so that the loop waits once more and then asks its awake callback. */
static int on_timer(fd_server_t* server, fd_timer_t* timer) {
    (void)server;
    (void)timer;
    timer_ran = 1;
    return 1;
}

static int stop_when_ran(fd_server_t* server) {
    (void)server;
    return timer_ran;
}

/* One timer, due now, on a loop of the library's own. */
static int run_one_timer(void) {
    fd_server_t* server = NULL;
    fd_timer_t timer;
    if (fd_server_init(&server, 4, NULL) != 0) return 1;
    fd_server_set_awake_callback(server, stop_when_ran);
    fd_server_init_timer(&timer);
    fd_server_get_time(&timer.expiry);
    timer.callback = on_timer;
    fd_server_add_timer(server, &timer);
    const int result = fd_server(server);
    fd_server_kill_all_timers(server);
    fd_server_close(server);
    return result != 0 || !timer_ran;
}

int main(void) {
    int r = wlanAPI_init("installed-client");
    if (r != 0) return failed("wlanAPI_init", r);
    uint8_t mac[WLAN_MAC_LEN];
    if ((r = wlanAPI_get_macAddr(mac)) != 0) return failed("wlanAPI_get_macAddr", r);
    printf("mac %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    uint8_t version[8];
    if ((r = wlanAPI_get_version(version)) != 0) return failed("wlanAPI_get_version", r);
    printf("driver %u.%u.%u.%u firmware %u.%u.%u.%u\n", version[0], version[1], version[2], version[3],
           version[4], version[5], version[6], version[7]);
    wlan_profile_t profile;
    if ((r = wlanAPI_get_profile(&profile, 0)) != 0) return failed("wlanAPI_get_profile", r);
    dump_wlan_profile(stdout, &profile, 0);
    wlanAPI_deinit();
    if (run_one_timer() != 0) {
        fprintf(stderr, "the event loop did not run its timer\n");
        return 1;
    }
    printf("timer ran\n");
    return 0;
}
