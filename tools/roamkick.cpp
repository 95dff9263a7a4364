// roamkick: asks cellard to trigger a roaming decision, once or every -p seconds, with a
// low (-l) or high (-h, the default) trigger. Any non-zero result counts as not connected.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "wlan_applib.h"

namespace {

constexpr int kLowTrigger = 1, kHighTrigger = 0;

void print_usage() {
    printf("Usage:\n");
    printf("\t-p period\n");
    printf("\t-l Low Trigger\n");
    printf("\t-h High Trigger\n");
}

// A period is a whole number of seconds, 0 for once.
bool parse_period(const char* text, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 86400) return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int period = 0, trigger = kHighTrigger;
    int c;
    while ((c = getopt(argc, argv, "p:lh")) != -1) {
        switch (c) {
            case 'p':
                if (parse_period(optarg, &period)) break;
                print_usage();
                return 2;
            case 'l':
                trigger = kLowTrigger;
                break;
            case 'h':
                trigger = kHighTrigger;
                break;
            default:
                print_usage();
                return 2;
        }
    }
    wlanAPI_init("Roamkick");
    int invoked = 0, not_invoked = 0;
    for (;;) {
        if (wlanAPI_roamkick(trigger) != 0) {
            ++not_invoked;
            printf("%d/%d  Not invoking trigger, not connected...\n", not_invoked, invoked + not_invoked);
        } else {
            ++invoked;
            printf("%d/%d  Invoking roaming trigger, period = %d...\n", invoked, invoked + not_invoked,
                   period);
        }
        // The program runs until killed: every line is out before the next wait.
        fflush(stdout);
        if (period == 0) return 0;
        sleep(unsigned(period));
    }
}
