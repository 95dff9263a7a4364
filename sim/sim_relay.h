// The simulated radio as the RADIUS client of an authentication server: the station's
// EAP-Responses go out in Access-Requests (the identity of its EAP-Response/Identity as
// User-Name, the State of the last challenge echoed), and the answers come back to the
// access point as EAP-Requests, EAP-Success with the PMK, or EAP-Failure. The link's own
// conversation and a pre-authentication through it each have a socket of their own, so
// that neither gives up the other's outstanding request. The radio does no I/O: a poll
// loop owns the sockets (fd) and calls on_readable and on_timer.
#pragma once

#include "sim_clock.h"
#include "sim_radio.h"
#include "sim_radius.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace tisim {

class RadiusRelay {
  public:
    using Conversation = Radio::Conversation;
    static constexpr Conversation kConversations[] = {Conversation::kLink, Conversation::kPreauth};

    RadiusRelay(Radio& radio, SimClock& clock, RadiusClientOptions options);
    ~RadiusRelay();
    RadiusRelay(const RadiusRelay&) = delete;
    RadiusRelay& operator=(const RadiusRelay&) = delete;

    // Opens the sockets and takes the radio's 802.1X traffic.
    bool open(std::string* err);
    int fd(Conversation c) const { return talk(c).client.fd(); }
    void on_readable(Conversation c);
    std::optional<uint64_t> next_timeout() const;
    void on_timer();

  private:
    struct Talk {
        explicit Talk(RadiusClientOptions options) : client(std::move(options)) {}
        RadiusClient client;
        std::string user;
        Bytes state;
    };
    Talk& talk(Conversation c) { return *talks_[size_t(c)]; }
    const Talk& talk(Conversation c) const { return *talks_[size_t(c)]; }
    void to_server(Conversation c, ByteView eap);

    Radio& radio_;
    SimClock& clock_;
    std::array<std::unique_ptr<Talk>, std::size(kConversations)> talks_;
};

// "HOST:PORT" with an IPv4 address and a port 1..65535; false for anything else.
bool parse_radius_server(const std::string& text, std::string& host, uint16_t& port);

}  // namespace tisim
