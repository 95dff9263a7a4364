// The supplicant PAE's run: the global transitions in their fixed order, then each entered
// state's entry actions and exits until a state rests.
#include "tessarySupplicantPAEStateMachine.h"

#include <initializer_list>

void tessarySupplicantPAEStateMachine::RunPAEStateMachine() {
    int32_t next = GlobalTransition();
    for (;;) {
        if (next == kExits) next = Exits();
        if (next == kStay) return;
        if (next != kExits) next = Enter(next);
    }
}

int32_t tessarySupplicantPAEStateMachine::GlobalTransition() const {
    if (!portEnabled) return DISCONNECTED;
    // A logoff in force leaves only the port check and the state's own exits.
    if (logoffSent) return kExits;
    if (userLogoff) return LOGOFF;
    if (initialize) return DISCONNECTED;
    if (eapFail) return HELD;
    if (eapSuccess) return AUTHENTICATED;
    return kExits;
}

// The start step of CONNECTING: the initial delay once after DISCONNECTED, otherwise one
// EAPOL-Start of the series. A series of maxStart 0 sends none: the exits then apply the
// maxStart rule at once.
void tessarySupplicantPAEStateMachine::StartStep() {
    if (firstStartPending) {
        firstStartPending = false;
        startWhen = initialStartDelay;
        return;
    }
    if (startCount >= maxStart) return;
    ++startCount;
    startWhen = startPeriod;
    observer->txStart();
}

// Performs the entry actions of a state; returns the state the entry itself leads to, or
// kExits.
int32_t tessarySupplicantPAEStateMachine::Enter(int32_t next) {
    int32_t answered = 0;
    switch (next) {
        case LOGOFF:
            logoffSent = true;
            suppStatus = false;
            authorizedByMaxStart = false;
            state = LOGOFF;
            observer->stateChanged(LOGOFF);
            observer->txLogoff();
            return kExits;
        case DISCONNECTED:
            eapSuccess = eapFail = false;
            startCount = 0;
            logoffSent = false;
            previousId = kNoPreviousId;
            suppStatus = false;
            authorizedByMaxStart = false;
            state = DISCONNECTED;
            observer->stateChanged(DISCONNECTED);
            return kExits;
        case HELD:
            heldWhile = heldPeriod;
            eapFail = eapSuccess = false;
            suppStatus = false;
            authorizedByMaxStart = false;
            state = HELD;
            observer->stateChanged(HELD);
            firstStartPending = false;
            return kExits;
        case CONNECTING:
            startCount = 0;
            reqId = false;
            state = CONNECTING;
            observer->stateChanged(CONNECTING);
            if (eapFail) return HELD;
            StartStep();
            return kExits;
        case ACQUIRED:
            authWhile = authPeriod;
            startCount = 0;
            reqId = reqAuth = false;
            answered = previousId;
            previousId = receivedId;
            state = ACQUIRED;
            observer->stateChanged(ACQUIRED);
            observer->txRspId(receivedId, answered);
            return eapFail ? HELD : kExits;
        case AUTHENTICATING:
            authWhile = authPeriod;
            reqAuth = false;
            answered = previousId;
            previousId = receivedId;
            state = AUTHENTICATING;
            observer->stateChanged(AUTHENTICATING);
            observer->txRspAuth(receivedId, answered);
            if (eapFail) return HELD;
            return eapSuccess ? AUTHENTICATED : kExits;
        case AUTHENTICATED:
        case kAuthenticatedByMaxStart:
            authorizedByMaxStart = next == kAuthenticatedByMaxStart;
            eapSuccess = eapFail = false;
            restartPending = false;
            suppStatus = true;
            state = AUTHENTICATED;
            observer->stateChanged(AUTHENTICATED);
            return eapFail ? HELD : kExits;  // the observer may fail it during the report
    }
    return DISCONNECTED;
}

// The current state's exits, in their order.
int32_t tessarySupplicantPAEStateMachine::Exits() {
    switch (state) {
        case LOGOFF:
            return userLogoff ? kStay : DISCONNECTED;
        case DISCONNECTED:
            if (!portEnabled || initialize) return kStay;
            firstStartPending = true;
            return CONNECTING;
        case HELD:
            if (reqId) return ACQUIRED;
            return heldWhile != 0 ? kStay : CONNECTING;
        case CONNECTING:
            if (reqId) return ACQUIRED;
            if (startWhen != 0) return kStay;
            if (startCount < maxStart) {
                StartStep();  // the next Start of the series, without a state report
                return kExits;
            }
            if (authorizeAfterMaxStart) return kAuthenticatedByMaxStart;
            observer->maxStartReached();
            startWhen = startPeriod;
            startCount = 0;
            return kStay;
        case ACQUIRED:
        case AUTHENTICATING:
            if (reqId) return ACQUIRED;
            if (reqAuth) return AUTHENTICATING;
            return authWhile != 0 ? kStay : CONNECTING;
        case AUTHENTICATED:
            if (reqId) return ACQUIRED;
            return restartPending ? CONNECTING : kStay;
    }
    return DISCONNECTED;  // not yet run, or out of range
}

void tessarySupplicantPAEStateMachine::Restart(uint32_t limitMs) {
    for (uint32_t* t : {&heldWhile, &startWhen, &authWhile})
        if (*t > limitMs) *t = limitMs;
    restartPending = true;
}

void tessarySupplicantPAEStateMachine::ElapseTimers(uint32_t ms) {
    for (uint32_t* t : {&heldWhile, &startWhen, &authWhile}) *t = *t > ms ? *t - ms : 0;
}

void tessarySupplicantPAEStateMachine::GetNextTimeout(uint32_t* ms) const {
    for (uint32_t t : {authWhile, heldWhile, startWhen})
        if (t != 0 && t < *ms) *ms = t;
}
