// The IEEE 802.1X-2001 supplicant PAE (port access entity) in milliseconds.
//
// A record of the standard's variables, timers and parameters with one run operation; it
// does no input or output itself: every action goes to its observer (the owning
// tessarySuppAuth). The owner feeds it EAP events and port controls, counts its timers
// down and runs it. This system's own rules: the first CONNECTING after DISCONNECTED waits
// an initial delay instead of sending an EAPOL-Start at once; the start counter restarts
// at every entry to CONNECTING; reaching maxStart either authorizes the port or reports
// and starts another series after one start period; a restart sends an authenticated
// supplicant back to CONNECTING; and while a logoff is in force only the port-enabled
// check of the global transitions applies.
#pragma once

#include <cstdint>

class tessarySupplicantPAEStateMachineObserver {
  public:
    virtual void txLogoff() = 0;
    virtual void txStart() = 0;
    // previousId: the value before this entry updated it (256 when none).
    virtual void txRspId(int32_t receivedId, int32_t previousId) = 0;
    virtual void txRspAuth(int32_t receivedId, int32_t previousId) = 0;
    // The machine has just entered state (after the entry assignments, before the entry's
    // transmit action). The observer may set eapFail, eapSuccess, reqId or reqAuth here.
    virtual void stateChanged(int32_t state) = 0;
    // maxStart EAPOL-Starts went unanswered and the port is not to be authorized for it.
    virtual void maxStartReached() = 0;

  protected:
    ~tessarySupplicantPAEStateMachineObserver() = default;
};

class tessarySupplicantPAEStateMachine {
  public:
    enum State : int32_t {
        kNotRun = 0,
        LOGOFF = 1,
        DISCONNECTED = 2,
        HELD = 3,
        CONNECTING = 4,
        ACQUIRED = 5,
        AUTHENTICATING = 6,
        AUTHENTICATED = 7,
    };
    static constexpr int32_t kNoPreviousId = 256;

    explicit tessarySupplicantPAEStateMachine(tessarySupplicantPAEStateMachineObserver* observer)
        : observer(observer) {}
    tessarySupplicantPAEStateMachine(const tessarySupplicantPAEStateMachine&) = delete;
    tessarySupplicantPAEStateMachine& operator=(const tessarySupplicantPAEStateMachine&) = delete;

    // Runs the machine until it rests. Never called from inside an observer action.
    void RunPAEStateMachine();

    void SetPortEnabled(bool b) { portEnabled = b; }
    void SetInitialize(bool b) { initialize = b; }
    void SetUserLogoff(bool b) { userLogoff = b; }
    void SetEapSuccess() { eapSuccess = true; }
    void SetEapFail() { eapFail = true; }
    void ReceiveReqId(int32_t id) {
        receivedId = id;
        reqId = true;
        reqAuth = false;
    }
    void ReceiveReqAuth(int32_t id) {
        receivedId = id;
        reqAuth = true;
        reqId = false;
    }
    // Caps each running timer at limitMs and asks AUTHENTICATED to start over; the machine
    // is not run.
    void Restart(uint32_t limitMs);
    void ElapseTimers(uint32_t ms);
    // Lowers ms to the smallest running timer; ms is unchanged when none is smaller.
    void GetNextTimeout(uint32_t* ms) const;
    // Gives the authenticator back the time the station itself spent (only while running).
    void ExtendAuthWhile(uint32_t ms) {
        if (ms != 0 && authWhile != 0) authWhile += ms;
    }

    int32_t GetState() const { return state; }
    bool GetSuppStatus() const { return suppStatus; }
    bool IsAuthorizedByMaxStart() const { return authorizedByMaxStart; }

    void SetAuthPeriod(uint32_t v) { authPeriod = v; }
    uint32_t GetAuthPeriod() const { return authPeriod; }
    void SetHeldPeriod(uint32_t v) { heldPeriod = v; }
    uint32_t GetHeldPeriod() const { return heldPeriod; }
    void SetStartPeriod(uint32_t v) { startPeriod = v; }
    uint32_t GetStartPeriod() const { return startPeriod; }
    void SetInitialStartDelay(uint32_t v) { initialStartDelay = v; }
    uint32_t GetInitialStartDelay() const { return initialStartDelay; }
    void SetMaxStart(uint32_t v) { maxStart = v; }
    uint32_t GetMaxStart() const { return maxStart; }
    void SetAuthorizeAfterMaxStart(bool b) { authorizeAfterMaxStart = b; }
    bool GetAuthorizeAfterMaxStart() const { return authorizeAfterMaxStart; }

  private:
    // What a step of the run leads to: a state to enter, its exits to evaluate, or rest.
    static constexpr int32_t kExits = 0;
    static constexpr int32_t kStay = -1;
    // AUTHENTICATED entered by the maxStart rule.
    static constexpr int32_t kAuthenticatedByMaxStart = 8;

    int32_t GlobalTransition() const;
    int32_t Enter(int32_t next);
    int32_t Exits();
    void StartStep();

    tessarySupplicantPAEStateMachineObserver* observer;  // not owned
    int32_t state = kNotRun;
    bool eapSuccess = false;
    bool eapFail = false;
    bool logoffSent = false;
    bool suppStatus = false;
    bool reqId = false;
    bool reqAuth = false;
    int32_t receivedId = 0;
    int32_t previousId = kNoPreviousId;
    uint32_t startCount = 0;
    uint32_t authWhile = 0;
    uint32_t heldWhile = 0;
    uint32_t startWhen = 0;
    bool authorizedByMaxStart = false;
    bool firstStartPending = false;
    bool portEnabled = false;
    bool userLogoff = false;
    bool initialize = false;
    bool restartPending = false;
    uint32_t authPeriod = 30000;
    uint32_t heldPeriod = 60000;
    uint32_t startPeriod = 30000;
    uint32_t maxStart = 3;
    bool authorizeAfterMaxStart = false;
    uint32_t initialStartDelay = 2000;
};
