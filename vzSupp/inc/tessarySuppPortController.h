// Turns the link's port events into the media notices its owner sees (connect, disconnect,
// roam, disconnect pending). Two hold times hide short interruptions: while roaming the owner
// hears "roaming" for up to the roaming hold time, and a port-down can be held back for the
// disconnect hold time. With both at 0 it follows connected/disconnected plainly.
#pragma once

#include <cstdint>

#include "tessarySuppLinkObserver.h"

class tessarySuppPortController {
  public:
    enum State : int32_t {
        PORT_NONE = 0,  // before the first event
        PORT_DISCONNECTED = 1,
        PORT_DISCONNECT_PENDING = 2,
        PORT_ROAMING = 3,
        PORT_CONNECTED = 4,
    };
    enum Event : uint32_t {
        PORT_EVENT_TICK = 0,        // after every run of the link's state machine
        PORT_EVENT_RESET = 1,       // link idle, new network at port up, back to authenticating
        PORT_EVENT_DOWN = 2,        // the link's port is disconnected
        PORT_EVENT_UP = 3,          // every port up
        PORT_EVENT_AUTHORIZED = 4,  // the link opened the port
    };

    explicit tessarySuppPortController(tessarySuppLinkObserver* observer) : m_pObserver(observer) {}

    void HandleEvent(uint32_t event);
    // Lowers both timers by ms, stopping at 0.
    void ElapseTimers(uint32_t ms);
    // Lowers timeout to each running timer that is smaller.
    void GetNextTimeout(uint32_t& timeout) const;
    void SetRoamHoldTime(uint32_t ms) { m_nRoamHoldTime = ms; }

    int32_t GetState() const { return m_nState; }
    uint32_t GetDisconnectTimer() const { return m_nDisconnectTimer; }
    uint32_t GetRoamingTimer() const { return m_nRoamingTimer; }

  private:
    void Enter(int32_t state);

    tessarySuppLinkObserver* m_pObserver;  // not owned
    uint32_t m_nDisconnectHoldTime = 0;    // nothing in the system sets it
    uint32_t m_nRoamHoldTime = 0;
    int32_t m_nState = PORT_NONE;
    uint32_t m_nDisconnectTimer = 0;  // 0: not running or expired
    uint32_t m_nRoamingTimer = 0;
};
