// dozeset: sets the minimum power-save level cellard may use, by name (-p), Active (-a)
// or the default VeryLongDoze (-v, or no option). The last option given wins.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "wlan_applib.h"
#include "wlan_strings.h"

namespace {

constexpr int kVeryLongDoze = 1, kActive = 6;

void print_usage() {
    printf("Usage:\n");
    printf("%s%s", "\t-p [", PowerModeString[0]);
    for (int i = 1; i < PowerModeString_COUNT; ++i) printf("%s%s", " | ", PowerModeString[i]);
    printf("] - Set the minimum power save level\n");
    printf("\t-v Default is VeryLongDoze\n");
    printf("\t-a Active\n");
}

// The level a -p argument names, matched as a suboption over the seven names; -1 for none.
int level_named(char* arg) {
    char* names[PowerModeString_COUNT + 1];
    for (int i = 0; i < PowerModeString_COUNT; ++i) names[i] = const_cast<char*>(PowerModeString[i]);
    names[PowerModeString_COUNT] = nullptr;
    char* value = nullptr;
    return getsubopt(&arg, names, &value);
}

}  // namespace

int main(int argc, char** argv) {
    int level = kVeryLongDoze;
    int c;
    while ((c = getopt(argc, argv, "vap:h")) != -1) {
        switch (c) {
            case 'v':
                level = kVeryLongDoze;
                break;
            case 'a':
                level = kActive;
                break;
            case 'p':
                level = level_named(optarg);
                if (level >= 0) break;
                print_usage();
                return 2;
            case 'h':
                print_usage();
                return 0;
            default:
                print_usage();
                return 2;
        }
    }
    printf("Setting power mode to %s\n", PowerModeString[level]);
    fflush(stdout);
    wlanAPI_init("PSM");
    wlanAPI_set_psm(level);
    return 0;
}
