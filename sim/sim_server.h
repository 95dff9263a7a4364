// The simulated radio's sockets and its single-threaded poll loop: driver requests,
// event connections, the tests' control channel and, when asked, the stand-in
// supplicant's configuration socket. Sending never blocks: every connection has its own
// queue, and an event connection whose queue is full loses the event (logged).
#pragma once

#include "sim_commands.h"
#include "sim_radio.h"
#include "sim_relay.h"
#include "sim_supplicant.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tisim {

struct ServerOptions {
    std::string dir;                  // where driver.sock, events.sock and control.sock go
    std::string config_socket;        // stand-in supplicant's socket; empty: none
    size_t event_queue_limit = 1024;  // messages per event connection
    RadiusRelay* relay = nullptr;     // the authentication server's socket joins the loop
};

class Server {
  public:
    Server(Radio& radio, SimClock& clock, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool open(std::string* err);
    // Serves until SIGTERM, SIGINT or the control command "quit"; 0 then.
    int run();

  private:
    enum class Kind { kDriver, kEvents, kControl };
    struct Conn {
        int fd = -1;
        Kind kind = Kind::kDriver;
        bool hello = false;  // event connections: the hello has arrived
        int32_t pid = 0;
        std::deque<Bytes> out;
        bool dead = false;
    };

    bool listen_on(const char* name, int& fd, std::string* err);
    void accept_on(int listen_fd, Kind kind);
    void on_readable(Conn& c);
    void on_driver_message(Conn& c, ByteView msg);
    void on_event_message(Conn& c, ByteView msg);
    void on_control_message(Conn& c, ByteView msg);
    void queue(Conn& c, Bytes msg);
    void flush(Conn& c);
    void route_event(int32_t pid, const Bytes& msg);
    int poll_timeout() const;
    nlohmann::json server_state() const;

    Radio& radio_;
    SimClock& clock_;
    ServerOptions opt_;
    ControlHandler control_;
    StandInSupplicant supplicant_;
    int driver_fd_ = -1, events_fd_ = -1, control_fd_ = -1, signal_fd_ = -1;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<Conn>> conns_;
    uint64_t dropped_events_ = 0;
    bool quit_ = false;
};

}  // namespace tisim
