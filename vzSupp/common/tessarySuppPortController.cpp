// The port controller's machine: one table of what each event does in each state.
#include "tessarySuppPortController.h"

#include <initializer_list>

namespace {

using PC = tessarySuppPortController;

// What an event does: nothing, enter a state, or (for the holding states) leave for
// PORT_DISCONNECTED once the state's timer has run out.
enum Action : int8_t {
    kNothing = 0,
    kEnterDisconnected = PC::PORT_DISCONNECTED,
    kEnterDisconnectPending = PC::PORT_DISCONNECT_PENDING,
    kEnterRoaming = PC::PORT_ROAMING,
    kEnterConnected = PC::PORT_CONNECTED,
    kTimerCheck = 8,
};

constexpr uint32_t kColumns = 6;  // tick, reset, down, up, authorized, any other
// clang-format off
constexpr Action kTable[5][kColumns] = {
    // tick                reset               down                    up                  authorized          other
    {kEnterDisconnected, kEnterDisconnected, kEnterDisconnected,     kEnterDisconnected, kEnterDisconnected, kEnterDisconnected},
    {kNothing,           kNothing,           kNothing,               kNothing,           kEnterConnected,    kNothing},
    {kTimerCheck,        kEnterDisconnected, kTimerCheck,            kTimerCheck,        kEnterConnected,    kTimerCheck},
    {kTimerCheck,        kEnterDisconnected, kEnterDisconnectPending, kTimerCheck,       kEnterConnected,    kTimerCheck},
    {kNothing,           kEnterDisconnected, kEnterDisconnectPending, kEnterRoaming,     kNothing,           kNothing},
};
// clang-format on

}  // namespace

void tessarySuppPortController::Enter(int32_t state) {
    if (state == PORT_DISCONNECT_PENDING && m_nDisconnectHoldTime == 0) state = PORT_DISCONNECTED;
    if (state == PORT_ROAMING && m_nRoamHoldTime == 0) state = PORT_DISCONNECTED;
    switch (state) {
        case PORT_DISCONNECTED:
            m_pObserver->OnMediaDisconnect();
            break;
        case PORT_DISCONNECT_PENDING:
            m_pObserver->OnMediaDisconnectPending();
            if (m_nDisconnectTimer == 0 || m_nDisconnectTimer > m_nDisconnectHoldTime)
                m_nDisconnectTimer = m_nDisconnectHoldTime;
            break;
        case PORT_ROAMING:
            m_pObserver->OnMediaRoam();
            if (m_nRoamingTimer == 0 || m_nRoamingTimer > m_nRoamHoldTime) m_nRoamingTimer = m_nRoamHoldTime;
            break;
        default:
            m_pObserver->OnMediaConnect();
            break;
    }
    m_nState = state;
}

void tessarySuppPortController::HandleEvent(uint32_t event) {
    const uint32_t column = event < kColumns - 1 ? event : kColumns - 1;
    // After an entry action the same event is examined again in the new state; every
    // chain ends within a few steps (no state re-enters itself on the same event).
    for (;;) {
        Action action = kTable[m_nState][column];
        if (action == kTimerCheck) {
            const uint32_t timer = m_nState == PORT_DISCONNECT_PENDING ? m_nDisconnectTimer : m_nRoamingTimer;
            action = timer == 0 ? kEnterDisconnected : kNothing;
        }
        if (action == kNothing) return;
        Enter(action);
    }
}

void tessarySuppPortController::ElapseTimers(uint32_t ms) {
    for (uint32_t* timer : {&m_nDisconnectTimer, &m_nRoamingTimer}) *timer = *timer > ms ? *timer - ms : 0;
}

void tessarySuppPortController::GetNextTimeout(uint32_t& timeout) const {
    for (uint32_t timer : {m_nDisconnectTimer, m_nRoamingTimer})
        if (timer != 0 && timer < timeout) timeout = timer;
}
