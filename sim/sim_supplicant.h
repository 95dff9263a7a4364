// A stand-in for the supplicant daemon on the configuration datagram socket, for as long
// as the real one is not there: it takes the connection manager's settings and makes, in
// the simulated driver, the settings the supplicant would have made; the SSID, sent
// last, starts the join. It authenticates nothing, so only open networks (and static
// WEP keys) come up through it; a secured network ends in an authentication failure.
#pragma once

#include "sim_radio.h"

#include <string>

namespace tisim {

class StandInSupplicant {
  public:
    StandInSupplicant() = default;
    ~StandInSupplicant();
    StandInSupplicant(const StandInSupplicant&) = delete;
    StandInSupplicant& operator=(const StandInSupplicant&) = delete;

    // Binds the datagram socket at path (a stale socket file there is removed first).
    bool open(const std::string& path, std::string* err);
    int fd() const { return fd_; }
    // Reads one datagram and hands it to the radio.
    void on_readable(Radio& radio);
    // One datagram: a 4-byte code, then the operation's input bytes.
    static void apply(Radio& radio, ByteView datagram);

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace tisim
