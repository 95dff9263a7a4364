/* The library's headers are valid C and its tables, accessors and records work from C. */
#include <stdio.h>
#include <string.h>

#include "wlan_ipc.h"
#include "wlan_records.h"
#include "wlan_strings.h"

static int failures;

/* The do-while makes the macro one statement, and a failed check is counted rather than fatal, so
   one run reports them all. */
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

int main(void) {
    wlan_profile_t p;
    wlan_ipc_event_t ev;
    char buf[8];

    CHECK(wlanAPI_default_profile(&p, 0) == 0);
    CHECK(strcmp(p.ssid, "pelbo") == 0 && p.enabled == 1);
    CHECK(strcmp(ES_WlanSecurityModeString(p.security_mode), "Open-without-WEP") == 0);
    CHECK(strcmp(ES_WlanResultCodeString(WLAN_ERR_UNSUPPORTED_COMMAND), "Unsupported IPC Command") == 0);
    CHECK(strcmp(ES_WlanEventStrings(7), "ACCESS WlanEventStrings OUT-OF-RANGE") == 0);
    /* Message codes run from 0 to 38, so 39 is the first one refused. */
    CHECK(RC_WlanMessageStrings(38) == 1 && RC_WlanMessageStrings(39) == 0);
    /* Marker 0x01, command 0x04 and length 0x04A4 (1188 bytes) are packed from the top byte down. */
    CHECK(wlan_ipc_header(WLAN_CMD_PROFILE, sizeof(wlan_ipc_message_t)) == 0x010404A4u);
    CHECK(wlan_ipc_command_spec(WLAN_CMD_GET_PROFILE)->reply_len == sizeof(wlan_ipc_reply_t));
    CHECK(sizeof ev == 296 && (size_t)((char*)&ev.u.roam_ap - (char*)&ev) == 4);
    /* Room for 3 holds "pe" and the terminator; the result is the 2 characters copied, not the
       source length 5. */
    CHECK(strlcpy(buf, "pelbo", 3) == 2 && strcmp(buf, "pe") == 0);
    CHECK(TranslateWEPKeyLength(128) == 13);
    return failures == 0 ? 0 : 1;
}
