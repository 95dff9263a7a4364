// The supplicant PAE driven as its owner drives it: the clock seam moves time, every run
// first charges the elapsed milliseconds to the timers, and a recording observer writes
// down what the machine did.
#include "tessarySupplicantPAEStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"

namespace {

using PAE = tessarySupplicantPAEStateMachine;
using Events = std::vector<std::string>;

class Recorder : public tessarySupplicantPAEStateMachineObserver {
  public:
    void txLogoff() override { events.push_back("logoff"); }
    void txStart() override {
        events.push_back("start");
        starts.push_back(Now());
    }
    void txRspId(int32_t id, int32_t previous) override {
        events.push_back("rspId " + std::to_string(id) + "/" + std::to_string(previous));
    }
    void txRspAuth(int32_t id, int32_t previous) override {
        events.push_back("rspAuth " + std::to_string(id) + "/" + std::to_string(previous));
    }
    void stateChanged(int32_t state) override {
        events.push_back("state " + std::to_string(state));
        if (onState) onState(state);
    }
    void maxStartReached() override {
        events.push_back("maxStart");
        reports.push_back(Now());
    }

    static uint32_t Now() { return dcfGetMonotonicMilliseconds(); }
    // The events since the last call.
    Events Take() { return std::exchange(events, {}); }

    Events events;
    std::vector<uint32_t> starts, reports;  // times of EAPOL-Starts and maxStart reports
    std::function<void(int32_t)> onState;
};

// The owner of one machine, on the test clock from 0.
struct Driver {
    Driver() { dcfTestClockSet(0); }
    ~Driver() { dcfTestClockRelease(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void Run() {
        const uint32_t now = Recorder::Now();
        pae.ElapseTimers(now - last);
        last = now;
        pae.RunPAEStateMachine();
    }
    // Runs at every timer expiry (as the owner is asked to) up to and including until.
    void RunUntil(uint32_t until) {
        for (;;) {
            uint32_t next = 60000;
            pae.GetNextTimeout(&next);
            const uint32_t now = Recorder::Now();
            if (now + next > until) {
                dcfTestClockAdvance(int32_t(until - now));
                Run();
                return;
            }
            dcfTestClockAdvance(int32_t(next));
            Run();
        }
    }
    void Advance(uint32_t ms) {
        dcfTestClockAdvance(int32_t(ms));
        Run();
    }
    // Port enabled and run: CONNECTING, waiting for the initial delay.
    void Connect() {
        pae.SetPortEnabled(true);
        Run();
    }
    void ToAcquired(int32_t id = 1) {
        Connect();
        pae.ReceiveReqId(id);
        Run();
    }
    void ToAuthenticated() {
        ToAcquired(1);
        pae.ReceiveReqAuth(2);
        Run();
        pae.SetEapSuccess();
        Run();
    }
    void ToHeld() {
        ToAcquired(1);
        pae.SetEapFail();
        Run();
    }

    Recorder rec;
    PAE pae{&rec};
    uint32_t last = 0;
};
using PAETest = Driver;  // what the case tables call it

TEST(tessarySupplicantPAEStateMachine, StartSeriesTiming) {
    struct Case {
        const char* name;
        uint32_t initialStartDelay, maxStart;
        bool authorize;
        uint32_t until;
        std::vector<uint32_t> starts, reports;
        int32_t finalState;
    };
    const Case cases[] = {
        {"defaults",
         2000,
         3,
         false,
         220000,
         {2000, 32000, 62000, 122000, 152000, 182000},
         {92000, 212000},
         4},
        {"no initial delay",
         0,
         3,
         false,
         215000,
         {0, 30000, 60000, 120000, 150000, 180000},
         {90000, 210000},
         4},
        {"maxStart 0", 2000, 0, false, 100000, {}, {2000, 32000, 62000, 92000}, 4},
        {"authorize after maxStart", 2000, 3, true, 300000, {2000, 32000, 62000}, {}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        Recorder& r = d.rec;
        PAE& m = d.pae;
        m.SetInitialStartDelay(c.initialStartDelay);
        m.SetMaxStart(c.maxStart);
        m.SetAuthorizeAfterMaxStart(c.authorize);
        uint32_t last = 0;
        m.SetPortEnabled(true);
        // The owner's loop for this machine.
        for (;;) {
            const uint32_t now = Recorder::Now();
            m.ElapseTimers(now - last);
            last = now;
            m.RunPAEStateMachine();
            uint32_t next = 60000;
            m.GetNextTimeout(&next);
            if (now >= c.until) break;
            dcfTestClockAdvance(int32_t(std::min(next, c.until - now)));
        }
        EXPECT_EQ(r.starts, c.starts);
        EXPECT_EQ(r.reports, c.reports);
        EXPECT_EQ(m.GetState(), c.finalState);
        EXPECT_EQ(m.IsAuthorizedByMaxStart(), c.authorize);
        EXPECT_EQ(m.GetSuppStatus(), c.authorize);
    }
}

TEST(tessarySupplicantPAEStateMachine, Transitions) {
    struct Case {
        const char* name;
        void (*arrange)(PAETest& t);  // leads the machine to the state the case starts from
        void (*act)(PAETest& t);
        Events expected;  // what the act alone caused
        int32_t state;
    };
    const Case cases[] = {
        {"first run with the port disabled", [](PAETest&) {}, [](PAETest& t) { t.Run(); }, {"state 2"}, 2},
        {"every run with the port disabled reports again",
         [](PAETest& t) { t.Run(); },
         [](PAETest& t) {
             t.Run();
             t.Run();
         },
         {"state 2", "state 2"},
         2},
        {"initialize holds the machine in DISCONNECTED",
         [](PAETest& t) { t.ToAcquired(); },
         [](PAETest& t) {
             t.pae.SetInitialize(true);
             t.Run();
             t.Run();
         },
         {"state 2", "state 2"},
         2},
        {"the first identity answer after DISCONNECTED",
         [](PAETest& t) { t.Connect(); },
         [](PAETest& t) {
             t.pae.ReceiveReqId(7);
             t.Run();
         },
         {"state 5", "rspId 7/256"},
         5},
        {"the same identity request again in ACQUIRED",
         [](PAETest& t) { t.ToAcquired(7); },
         [](PAETest& t) {
             t.pae.ReceiveReqId(7);
             t.Run();
         },
         {"state 5", "rspId 7/7"},
         5},
        {"an identity request in HELD is answered at once",
         [](PAETest& t) { t.ToHeld(); },
         [](PAETest& t) {
             t.pae.ReceiveReqId(2);
             t.Run();
         },
         {"state 5", "rspId 2/1"},
         5},
        {"an identity request in AUTHENTICATED starts over",
         [](PAETest& t) { t.ToAuthenticated(); },
         [](PAETest& t) {
             t.pae.ReceiveReqId(3);
             t.Run();
         },
         {"state 5", "rspId 3/2"},
         5},
        {"a method request in ACQUIRED is answered",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.pae.ReceiveReqAuth(2);
             t.Run();
             t.pae.ReceiveReqAuth(3);
             t.Run();
         },
         {"state 6", "rspAuth 2/1", "state 6", "rspAuth 3/2"},
         6},
        {"a method request in CONNECTING is not answered",
         [](PAETest& t) { t.Connect(); },
         [](PAETest& t) {
             t.pae.ReceiveReqAuth(4);
             t.Run();
         },
         {},
         4},
        {"a method request in HELD is not answered",
         [](PAETest& t) { t.ToHeld(); },
         [](PAETest& t) {
             t.pae.ReceiveReqAuth(4);
             t.Run();
         },
         {},
         3},
        {"a method request in AUTHENTICATED is not answered",
         [](PAETest& t) { t.ToAuthenticated(); },
         [](PAETest& t) {
             t.pae.ReceiveReqAuth(4);
             t.Run();
         },
         {},
         7},
        {"success during the AUTHENTICATING answer",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.rec.onState = [&t](int32_t s) {
                 if (s == PAE::AUTHENTICATING) t.pae.SetEapSuccess();
             };
             t.pae.ReceiveReqAuth(2);
             t.Run();
         },
         {"state 6", "rspAuth 2/1", "state 7"},
         7},
        {"success during the ACQUIRED answer waits for the next run",
         [](PAETest& t) { t.Connect(); },
         [](PAETest& t) {
             t.rec.onState = [&t](int32_t s) {
                 if (s == PAE::ACQUIRED) t.pae.SetEapSuccess();
             };
             t.pae.ReceiveReqId(1);
             t.Run();
             EXPECT_EQ(t.pae.GetState(), PAE::ACQUIRED);
             t.Run();
         },
         {"state 5", "rspId 1/256", "state 7"},
         7},
        {"a pending method request gives way to success",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.pae.ReceiveReqAuth(2);
             t.pae.SetEapSuccess();
             t.Run();
         },
         {"state 7"},
         7},
        {"failure goes to HELD, which waits heldPeriod",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.pae.SetEapFail();
             t.Run();
             t.Advance(59999);
             t.Advance(1);
         },
         {"state 3", "state 4", "start"},
         4},
        {"ACQUIRED times out after authPeriod",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.Advance(29999);
             t.Advance(1);
         },
         {"state 4", "start"},
         4},
        {"logoff ignores initialize, success and failure",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.pae.SetUserLogoff(true);
             t.Run();
             t.pae.SetInitialize(true);
             t.pae.SetEapSuccess();
             t.pae.SetEapFail();
             t.Run();
             EXPECT_EQ(t.pae.GetState(), PAE::LOGOFF);
             t.pae.SetUserLogoff(false);
             t.Run();
         },
         {"state 1", "logoff", "state 2"},
         2},
        {"a logoff ends when the port goes",
         [](PAETest& t) { t.Connect(); },
         [](PAETest& t) {
             t.pae.SetUserLogoff(true);
             t.Run();
             t.pae.SetPortEnabled(false);
             t.Run();
         },
         {"state 1", "logoff", "state 2"},
         2},
        {"failure set during the AUTHENTICATED report",
         [](PAETest& t) { t.ToAcquired(1); },
         [](PAETest& t) {
             t.rec.onState = [&t](int32_t s) {
                 if (s == PAE::AUTHENTICATED) t.pae.SetEapFail();
             };
             t.pae.SetEapSuccess();
             t.Run();
             EXPECT_FALSE(t.pae.GetSuppStatus());
         },
         {"state 7", "state 3"},
         3},
        {"success clears the maxStart authorization",
         [](PAETest& t) { t.Connect(); },
         [](PAETest& t) {
             t.pae.SetAuthorizeAfterMaxStart(true);
             t.pae.SetMaxStart(1);
             t.Advance(2000);
             t.Advance(30000);
             EXPECT_TRUE(t.pae.IsAuthorizedByMaxStart());
             EXPECT_TRUE(t.pae.GetSuppStatus());
             t.pae.ReceiveReqId(9);
             t.Run();
             EXPECT_TRUE(t.pae.IsAuthorizedByMaxStart());  // ACQUIRED leaves it alone
             t.pae.SetEapSuccess();
             t.Run();
             EXPECT_FALSE(t.pae.IsAuthorizedByMaxStart());
         },
         {"start", "state 7", "state 5", "rspId 9/256", "state 7"},
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PAETest t;
        c.arrange(t);
        t.rec.Take();
        c.act(t);
        EXPECT_EQ(t.rec.Take(), c.expected);
        EXPECT_EQ(t.pae.GetState(), c.state);
    }
}

TEST(tessarySupplicantPAEStateMachine, RestartFromEachState) {
    struct Case {
        const char* name;
        void (*arrange)(PAETest& t);
        uint32_t wait;  // ms after the restart before the run
        Events expected;
        int32_t state;
    };
    const Case cases[] = {
        {"CONNECTING: the next Start within the limit",
         [](PAETest& t) {
             t.Connect();
             t.Advance(2000);
         },
         1000,
         {"start"},
         4},
        {"ACQUIRED", [](PAETest& t) { t.ToAcquired(); }, 1000, {"state 4", "start"}, 4},
        {"AUTHENTICATING",
         [](PAETest& t) {
             t.ToAcquired(1);
             t.pae.ReceiveReqAuth(2);
             t.Run();
         },
         1000,
         {"state 4", "start"},
         4},
        {"HELD", [](PAETest& t) { t.ToHeld(); }, 1000, {"state 4", "start"}, 4},
        {"AUTHENTICATED: at once", [](PAETest& t) { t.ToAuthenticated(); }, 0, {"state 4", "start"}, 4},
        {"DISCONNECTED", [](PAETest& t) { t.Run(); }, 1000, {"state 2"}, 2},
        {"LOGOFF",
         [](PAETest& t) {
             t.pae.SetPortEnabled(true);
             t.pae.SetUserLogoff(true);
             t.Run();
         },
         1000,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PAETest t;
        c.arrange(t);
        t.rec.Take();
        t.pae.Restart(1000);
        if (c.wait > 1) t.Advance(c.wait - 1);  // not yet
        EXPECT_EQ(t.rec.Take().size(), c.state == 2 && c.wait > 1 ? 1u : 0u);
        t.Advance(c.wait > 0 ? 1 : 0);
        EXPECT_EQ(t.rec.Take(), c.expected);
        EXPECT_EQ(t.pae.GetState(), c.state);
    }
}

TEST(tessarySupplicantPAEStateMachine, Timers) {
    Driver d;
    auto& pae = d.pae;
    uint32_t ms = 12345;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 12345u);  // no timer running
    pae.ExtendAuthWhile(500);
    d.ToAcquired();  // authWhile = 30000, startWhen = 2000 from the initial delay
    ms = 60000;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 2000u);
    d.Advance(2000);
    ms = 60000;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 28000u);
    pae.ExtendAuthWhile(500);
    ms = 60000;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 28500u);
    pae.ElapseTimers(40000);  // a timer not larger than the step becomes 0
    ms = 60000;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 60000u);
    pae.ExtendAuthWhile(500);  // not running: stays stopped
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 60000u);
}

TEST(tessarySupplicantPAEStateMachine, ParametersDefaultAndTakeEffectAtTheNextLoad) {
    Driver d;
    auto& pae = d.pae;
    EXPECT_EQ(pae.GetAuthPeriod(), 30000u);
    EXPECT_EQ(pae.GetHeldPeriod(), 60000u);
    EXPECT_EQ(pae.GetStartPeriod(), 30000u);
    EXPECT_EQ(pae.GetInitialStartDelay(), 2000u);
    EXPECT_EQ(pae.GetMaxStart(), 3u);
    EXPECT_FALSE(pae.GetAuthorizeAfterMaxStart());
    d.ToAcquired();
    pae.SetAuthPeriod(5000);  // the running authWhile keeps its 30000
    uint32_t ms = 60000;
    d.Advance(2000);
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 28000u);
    pae.ReceiveReqAuth(2);
    d.Run();
    ms = 60000;
    pae.GetNextTimeout(&ms);
    EXPECT_EQ(ms, 5000u);
}

}  // namespace
