// linkshow: prints cellard's text dump of the profiles (-p n), the runtime configuration
// (-c), the internal state (-i), the statistics (-s), or all of them (-a).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "wlan_applib.h"

namespace {

constexpr int kConfig = 0x10, kState = 0x20, kStatistics = 0x40, kAll = 0x7F;

void print_usage() {
    printf("Usage:\n");
    printf("\t-p <n> display profile information n = 0..3\n");
    printf("\t-c display runtime configuration information\n");
    printf("\t-i display internal state information\n");
    printf("\t-s display statistic information\n");
    printf("\t-a display all of the above\n");
}

// The profile bit of a -p argument, 0 when it names no profile 0-3.
int profile_bit(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < 0 || n > 3) return 0;
    return 1 << n;
}

}  // namespace

int main(int argc, char** argv) {
    int mask = 0;
    int c;
    while ((c = getopt(argc, argv, "ascp:i")) != -1) {
        switch (c) {
            case 'a':
                mask = kAll;
                break;
            case 's':
                mask |= kStatistics;
                break;
            case 'c':
                mask |= kConfig;
                break;
            case 'i':
                mask |= kState;
                break;
            case 'p':
                if (const int bit = profile_bit(optarg); bit != 0) {
                    mask |= bit;
                    break;
                }
                print_usage();
                return 2;
            default:
                print_usage();
                return optopt == 'h' ? 0 : 2;
        }
    }
    wlanAPI_init("show wlan");
    wlanAPI_Show(mask);
    return 0;
}
