// The simulated radio as the RADIUS client of an authentication server: the station's
// EAP-Responses go out in Access-Requests (the identity of its EAP-Response/Identity as
// User-Name, the State of the last challenge echoed), and the answers come back to the
// access point as EAP-Requests, EAP-Success with the PMK, or EAP-Failure. The radio does
// no I/O: a poll loop owns the socket (fd) and calls on_readable and on_timer.
#pragma once

#include "sim_clock.h"
#include "sim_radio.h"
#include "sim_radius.h"

#include <optional>
#include <string>

namespace tisim {

class RadiusRelay {
  public:
    RadiusRelay(Radio& radio, SimClock& clock, RadiusClientOptions options);
    ~RadiusRelay();
    RadiusRelay(const RadiusRelay&) = delete;
    RadiusRelay& operator=(const RadiusRelay&) = delete;

    // Opens the socket and takes the radio's 802.1X traffic.
    bool open(std::string* err);
    int fd() const { return client_.fd(); }
    void on_readable();
    std::optional<uint64_t> next_timeout() const { return client_.next_timeout(); }
    void on_timer();

  private:
    void to_server(ByteView eap);

    Radio& radio_;
    SimClock& clock_;
    RadiusClient client_;
    std::string user_;
    Bytes state_;
};

// "HOST:PORT" with an IPv4 address and a port 1..65535; false for anything else.
bool parse_radius_server(const std::string& text, std::string& host, uint16_t& port);

}  // namespace tisim
