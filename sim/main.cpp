// tiwlan-sim: the simulated radio that stands in for the TI driver and the air on a
// development machine. The driver adapter finds it through TIWLAN_SIM=<dir>.

#include "sim_air.h"
#include "sim_control.h"
#include "sim_radio.h"
#include "sim_relay.h"
#include "sim_server.h"
#include "wlan_log.h"
#include "wlan_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

const char kUsage[] =
    "usage: tiwlan-sim --dir DIR [--air FILE.json] [--supplicant] [--manual-clock] [--verbose]\n"
    "                  [--radius HOST:PORT --radius-secret-file FILE]\n"
    "       tiwlan-sim --print-default-air\n"
    "       tiwlan-sim --dir DIR --control JSON\n"
    "  --dir DIR          socket directory (the value of TIWLAN_SIM for the daemons)\n"
    "  --air FILE         the air description; without it the built-in default air\n"
    "  --supplicant       stand in for the supplicant on $WLAN_ROOT/var/run/echo_server\n"
    "                     (open networks only)\n"
    "  --manual-clock     start with the clock frozen; the control channel moves it\n"
    "  --verbose          log debug lines too\n"
    "  --radius HOST:PORT the authentication server of the 802.1X APs (IPv4)\n"
    "  --radius-secret-file FILE\n"
    "                     its shared secret (the first line of FILE)\n"
    "  --control JSON     send one command to the radio serving DIR, e.g.\n"
    "                     '{\"cmd\": \"update_ap\", \"bssid\": \"02:00:00:a1:00:04\", \"set\": {\"signal\": "
    "-80}}';\n"
    "                     print its answer; exit status 0 when it succeeded\n";

// What parse leaves for main. An empty string stands for an option that was not given, so an
// argument of "" counts as absent too. radius_host and radius_port are split out of radius while
// parsing.
struct Options {
    std::string dir, air_file, radius, secret_file, control;
    std::string radius_host;
    uint16_t radius_port = 0;
    bool supplicant = false, manual_clock = false, verbose = false, print_air = false;
};

// False sends main to the usage text and exit status 2. When an option is repeated, the last value
// wins. Combinations are judged after the loop, so the order of the options does not matter.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value, so the loop does not read it as an option. False when the
        // option is the last argument.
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
        } else if (a == "--radius") {
            if (!value(o.radius) || !tisim::parse_radius_server(o.radius, o.radius_host, o.radius_port))
                return false;
        } else if (a == "--radius-secret-file") {
            if (!value(o.secret_file)) return false;
        } else if (a == "--control") {
            if (!value(o.control)) return false;
        } else if (a == "--print-default-air") {
            o.print_air = true;
        } else {
            return false;
        }
    }
    // The server and its secret file come as a pair: one without the other is refused.
    if (o.radius.empty() != o.secret_file.empty()) return false;
    // A control command goes to a radio that is already running, so the options that would set up
    // a new one are refused beside it. --verbose is let through.
    if (!o.control.empty() &&
        (o.print_air || o.supplicant || o.manual_clock || !o.radius.empty() || !o.air_file.empty()))
        return false;
    // Printing the default air needs no socket directory; serving and --control do.
    return o.print_air || !o.dir.empty();
}

// One command to the radio that serves dir: its answer on standard output.
int control(const Options& o) {
    // With exceptions turned off, malformed text yields a discarded value. That is not an object
    // either, so the one test below catches bad syntax as well as arrays and plain values.
    const nlohmann::json request = nlohmann::json::parse(o.control, nullptr, false);
    if (!request.is_object()) {
        std::cerr << "tiwlan-sim: --control takes a JSON object\n";
        return 2;
    }
    try {
        tisim::SimControl sim(o.dir);
        const nlohmann::json reply = sim.send(request);
        std::cout << reply.dump() << "\n";
        // An answer without "ok" counts as a failure. Status 1 means the command failed, 2 that
        // the request was never sent.
        return reply.value("ok", false) ? 0 : 1;
    } catch (const tisim::SimError& e) {
        std::cerr << "tiwlan-sim: " << e.what() << "\n";
        return 1;
    }
}

// The first line of the file, read straight into a buffer that is wiped when freed.
bool read_secret(const std::string& path, tisim::SecureBytes& secret) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    secret.resize(4096);
    const ssize_t n = read(fd, secret.data(), secret.size());
    close(fd);
    // A failed read returns -1 and leaves the buffer empty, which the last line reports as false,
    // like an empty file.
    secret.resize(n > 0 ? size_t(n) : 0);
    // Stopping at a carriage return as well makes "abc\r\n" give the three bytes "abc". Without a
    // line end, all that was read is the secret.
    auto end = std::find_if(secret.begin(), secret.end(), [](uint8_t c) { return c == '\n' || c == '\r'; });
    secret.erase(end, secret.end());
    return !secret.empty();
}

// Prints its own message on failure, so main just exits with 1. air is assigned after parsing has
// succeeded and is otherwise left as it was.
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
    // The two modes that serve nothing leave before the log is opened and any radio is built.
    if (o.print_air) {
        std::cout << tisim::default_air_text() << "\n";
        return 0;
    }
    if (!o.control.empty()) return control(o);
    wlan_openlog("tiwlan-sim", LOG_PID, LOG_DAEMON);
    setlogmask(LOG_UPTO(o.verbose ? LOG_DEBUG : LOG_INFO));
    tisim::Air air;
    if (!load_air(o, air)) return 1;
    tisim::SimClock clock;
    // The clock is frozen before the radio is built on it.
    if (o.manual_clock) clock.set_manual(true);
    tisim::Radio radio(clock, std::move(air));
    tisim::ServerOptions so;
    so.dir = o.dir;
    if (o.supplicant) so.config_socket = wlan_path("/var/run/echo_server");
    // The server gets a bare pointer to the relay. Locals are destroyed in reverse order, so
    // declaring the relay before the server, and the radio and clock before both, keeps each alive
    // for as long as its users.
    std::unique_ptr<tisim::RadiusRelay> relay;
    if (!o.radius.empty()) {
        tisim::RadiusClientOptions ro;
        ro.host = o.radius_host;
        ro.port = o.radius_port;
        // The secret is read into the options themselves and then moved into the relay, so main
        // makes no second copy.
        if (!read_secret(o.secret_file, ro.secret)) {
            std::cerr << "tiwlan-sim: cannot read a secret from " << o.secret_file << "\n";
            return 1;
        }
        relay = std::make_unique<tisim::RadiusRelay>(radio, clock, std::move(ro));
        std::string err;
        // The relay has to open before the server is built; a failure here ends the program before
        // the server opens its sockets.
        if (!relay->open(&err)) {
            std::cerr << "tiwlan-sim: " << err << "\n";
            return 1;
        }
        so.relay = relay.get();
    }
    tisim::Server server(radio, clock, so);
    std::string err;
    if (!server.open(&err)) {
        std::cerr << "tiwlan-sim: " << err << "\n";
        return 1;
    }
    return server.run();
}
