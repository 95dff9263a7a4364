// Real authentication servers for the tests: hostapd's integrated EAP/RADIUS server or
// FreeRADIUS, each with a minimal configuration of its own in a temporary root (neither
// the system's configuration nor its service is touched), on a free loopback port.
//
// start() picks a port, writes the configuration, starts the server and waits (bounded)
// for its "ready" line; a server that cannot bind its port, because a test beside this one
// took it first, is started again on another. The server is stopped by its pid when the
// object goes. When the test failed, the configuration and the log are kept and their
// place printed.
//
// Tests that start servers stand under #if VEXA_SERVER_TESTS: they run in the host's plain
// build only, and in the folders a sanitizer build names (tests/CMakeLists.txt).
#pragma once

#include "temp_root.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa_test {

enum class RadiusServerKind { kHostapd, kFreeRadius };

const char* radius_server_name(RadiusServerKind kind);

struct RadiusUser {
    std::string name;
    std::string password;
    // hostapd's method names ("MD5", "GTC", "PEAP", ...), in the order it offers them;
    // FreeRADIUS proposes its default method (EAP-MD5) and then what the peer asks for.
    std::vector<std::string> methods;
    bool phase2 = false;  // hostapd: a user of the inner methods of a tunnel
};

// Files of the server's TLS methods; without them only password methods are configured.
struct RadiusServerTls {
    std::string ca_cert;
    std::string server_cert;
    std::string server_key;
    std::string server_key_password;  // empty: the key is not encrypted
    std::string dh_file;
    // TLS session caching for resumption, in seconds (hostapd's tls_session_lifetime; the
    // FreeRADIUS cache counts whole hours, so any value turns on a one-hour cache there).
    // 0: no caching.
    int session_lifetime = 0;
    // The servers' fragment_size, as it stands; 0: their default. FreeRADIUS refuses less
    // than 100 and its TLS methods, sharing one configuration, each take 10 header bytes off
    // it: 120 is its least, 90 bytes of TLS data a fragment.
    int fragment_size = 0;
};

struct RadiusServerOptions {
    std::vector<RadiusUser> users;
    std::optional<RadiusServerTls> tls;
    std::string secret = "vexa-radius-test";
    // Lines added to hostapd's eap_user file or FreeRADIUS's users file as they stand.
    std::string extra_users;
    // Lines added as they stand to hostapd.conf (e.g. an external EAP-SIM/AKA vector source)
    // or inside FreeRADIUS's eap module section (e.g. a further EAP method).
    std::string extra_config;
    std::chrono::milliseconds start_limit = std::chrono::seconds(15);
};

class RadiusServer {
  public:
    RadiusServer(RadiusServerKind kind, RadiusServerOptions options);
    ~RadiusServer();
    RadiusServer(const RadiusServer&) = delete;
    RadiusServer& operator=(const RadiusServer&) = delete;

    // True once the server serves; otherwise false, with the reason and its log in err.
    bool start(std::string* err);
    // Stops the server (SIGTERM, then SIGKILL after a bounded wait).
    void stop();

    RadiusServerKind kind() const { return kind_; }
    const char* name() const { return radius_server_name(kind_); }
    uint16_t port() const { return port_; }
    const std::string& secret() const { return options_.secret; }
    pid_t pid() const { return pid_; }
    std::string log_path() const;
    std::string log() const;

  private:
    bool start_on(uint16_t port, std::string* err, bool* port_taken);
    void write_config(uint16_t port) const;
    void write_hostapd(uint16_t port) const;
    void write_freeradius(uint16_t port) const;
    void keep_files();

    RadiusServerKind kind_;
    RadiusServerOptions options_;
    std::unique_ptr<TempRoot> root_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A UDP port of 127.0.0.1 that was free a moment ago.
uint16_t free_udp_port();

}  // namespace vexa_test
