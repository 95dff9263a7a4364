// The link's interface state machine: when 802.1X runs, when the link waits for keys, when
// the port is open, and what the owner is told. The link holds its data and drives it once
// per run (RunInterfaceSM).
#pragma once

#include <cstdint>

class tessarySuppInterfaceSM {
  public:
    enum State : int32_t {
        SM_NONE = 0,  // before the first run
        SM_IDLE = 1,
        SM_PORT_DISCONNECTED = 2,
        SM_AUTHENTICATING = 3,
        SM_CACHED_PMKSA_KEY_WAIT = 4,
        SM_KEY_WAIT = 5,
        SM_AUTHENTICATED = 6,
        SM_PSK_KEY_WAIT = 7,
        SM_UNAUTHENTICATED = 8,
        SM_START_TIMEOUT = 9,
    };
    enum Event : uint32_t {
        EV_PORT_UP = 0x01,
        EV_PORT_DISCONNECTED = 0x02,
        EV_PORT_DOWN = 0x04,
        EV_KEY_FAILURE = 0x08,
        EV_LOGOFF = 0x10,
    };
    static constexpr uint32_t kKeyTime = 10000;             // every key wait
    static constexpr uint32_t kAuthenticationTime = 30000;  // from port up; only reports a rogue
    static constexpr uint32_t kHalfKeyGrace = 1000;         // dynamic WEP with half the keys

    virtual void RunInterfaceSM() = 0;

  protected:
    ~tessarySuppInterfaceSM() = default;
};
