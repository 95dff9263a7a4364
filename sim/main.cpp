// tiwlan-sim: the simulated radio that stands in for the TI driver and the air on a
// development machine. The driver adapter finds it through TIWLAN_SIM=<dir>.

#include "sim_air.h"
#include "sim_radio.h"
#include "sim_server.h"
#include "wlan_log.h"
#include "wlan_platform.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const char kUsage[] =
    "usage: tiwlan-sim --dir DIR [--air FILE.json] [--supplicant] [--manual-clock] [--verbose]\n"
    "       tiwlan-sim --print-default-air\n"
    "  --dir DIR          socket directory (the value of TIWLAN_SIM for the daemons)\n"
    "  --air FILE         the air description; without it the built-in default air\n"
    "  --supplicant       stand in for the supplicant on $WLAN_ROOT/var/run/echo_server\n"
    "                     (open networks only)\n"
    "  --manual-clock     start with the clock frozen; the control channel moves it\n"
    "  --verbose          log debug lines too\n";

struct Options {
    std::string dir, air_file;
    bool supplicant = false, manual_clock = false, verbose = false, print_air = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--dir") {
            if (!value(o.dir)) return false;
        } else if (a == "--air") {
            if (!value(o.air_file)) return false;
        } else if (a == "--supplicant") {
            o.supplicant = true;
        } else if (a == "--manual-clock") {
            o.manual_clock = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--print-default-air") {
            o.print_air = true;
        } else {
            return false;
        }
    }
    return o.print_air || !o.dir.empty();
}

bool load_air(const Options& o, tisim::Air& air) {
    try {
        if (o.air_file.empty()) {
            air = tisim::default_air();
            return true;
        }
        std::ifstream in(o.air_file);
        if (!in) {
            std::cerr << "tiwlan-sim: cannot read " << o.air_file << "\n";
            return false;
        }
        air = tisim::parse_air(nlohmann::json::parse(in));
        return true;
    } catch (const std::exception& e) {
        std::cerr << "tiwlan-sim: " << o.air_file << ": " << e.what() << "\n";
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << kUsage;
        return 2;
    }
    if (o.print_air) {
        std::cout << tisim::default_air_text() << "\n";
        return 0;
    }
    wlan_openlog("tiwlan-sim", LOG_PID, LOG_DAEMON);
    setlogmask(LOG_UPTO(o.verbose ? LOG_DEBUG : LOG_INFO));
    tisim::Air air;
    if (!load_air(o, air)) return 1;
    tisim::SimClock clock;
    if (o.manual_clock) clock.set_manual(true);
    tisim::Radio radio(clock, std::move(air));
    tisim::ServerOptions so;
    so.dir = o.dir;
    if (o.supplicant) so.config_socket = wlan_path("/var/run/echo_server");
    tisim::Server server(radio, clock, so);
    std::string err;
    if (!server.open(&err)) {
        std::cerr << "tiwlan-sim: " << err << "\n";
        return 1;
    }
    return server.run();
}
