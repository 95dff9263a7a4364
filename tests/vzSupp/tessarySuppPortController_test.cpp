// The port controller's table walked through scripts of port events, ticks and elapsed time.
#include "tessarySuppPortController.h"

#include <gtest/gtest.h>

#include <sstream>

#include "link_test_observer.h"

namespace {

using PC = tessarySuppPortController;

// A script: words separated by spaces. "reset", "down", "up", "open" (authorized), "tick",
// "+N" (N ms pass), "other" (an unknown event 9).
std::string RunScript(uint32_t roamHold, const std::string& script, PC::State* end = nullptr) {
    LinkTestObserver observer;
    PC pc(&observer);
    pc.SetRoamHoldTime(roamHold);
    std::istringstream in(script);
    for (std::string w; in >> w;) {
        if (w[0] == '+') {
            pc.ElapseTimers(uint32_t(std::stoul(w.substr(1))));
            continue;
        }
        const std::pair<const char*, uint32_t> events[] = {
            {"tick", PC::PORT_EVENT_TICK}, {"reset", PC::PORT_EVENT_RESET},     {"down", PC::PORT_EVENT_DOWN},
            {"up", PC::PORT_EVENT_UP},     {"open", PC::PORT_EVENT_AUTHORIZED}, {"other", 9}};
        bool known = false;
        for (auto [name, event] : events)
            if (w == name) {
                pc.HandleEvent(event);
                known = true;
            }
        EXPECT_TRUE(known) << w;
    }
    if (end != nullptr) *end = PC::State(pc.GetState());
    std::string out;
    for (const std::string& m : observer.media) out += (out.empty() ? "" : " ") + m;
    return out;
}

TEST(tessarySuppPortController, Scripts) {
    struct Case {
        const char* name;
        uint32_t roamHold;
        const char* script;
        const char* notices;
        PC::State end;
    };
    const Case cases[] = {
        {"the first event reports disconnected once", 0, "reset reset tick", "disconnect",
         PC::PORT_DISCONNECTED},
        {"authorized as the first event", 0, "open", "disconnect connect", PC::PORT_CONNECTED},
        {"an unknown first event", 0, "other", "disconnect", PC::PORT_DISCONNECTED},
        {"silence while disconnected", 0, "reset down up up tick other", "disconnect", PC::PORT_DISCONNECTED},
        {"hold 0: a roam reports disconnected, then connected", 0, "reset up open up open",
         "disconnect connect disconnect connect", PC::PORT_CONNECTED},
        {"hold 0: a new network resets first", 0, "reset up open reset up open",
         "disconnect connect disconnect connect", PC::PORT_CONNECTED},
        {"hold 0: port down while connected", 0, "reset up open down", "disconnect connect disconnect",
         PC::PORT_DISCONNECTED},
        {"hold 3000: roaming, connected within the hold", 3000, "reset up open up +1000 tick +1999 tick open",
         "disconnect connect roam connect", PC::PORT_CONNECTED},
        {"hold 3000: disconnected at the first tick after the hold", 3000,
         "reset up open up +2999 tick +1 tick tick", "disconnect connect roam disconnect",
         PC::PORT_DISCONNECTED},
        {"hold 3000: a second up while roaming keeps the timer", 3000, "reset up open up +2000 up +1000 tick",
         "disconnect connect roam disconnect", PC::PORT_DISCONNECTED},
        {"hold 3000: a reset while roaming", 3000, "reset up open up reset",
         "disconnect connect roam disconnect", PC::PORT_DISCONNECTED},
        {"hold 3000: port down while roaming, no disconnect hold", 3000, "reset up open up down",
         "disconnect connect roam disconnect", PC::PORT_DISCONNECTED},
        // The roaming timer runs on after the port opens: a roam soon after another gets what is
        // left of the first hold, a later one a whole hold.
        {"hold 3000: a roam soon after another", 3000, "reset up open up +2500 open up +500 tick",
         "disconnect connect roam connect roam disconnect", PC::PORT_DISCONNECTED},
        {"hold 3000: a roam after the first hold ran out", 3000,
         "reset up open up +2500 open +600 up +2500 tick", "disconnect connect roam connect roam",
         PC::PORT_ROAMING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PC::State end;
        EXPECT_EQ(RunScript(c.roamHold, c.script, &end), c.notices);
        EXPECT_EQ(end, c.end);
    }
}

TEST(tessarySuppPortController, Timers) {
    LinkTestObserver observer;
    PC pc(&observer);
    uint32_t timeout = 60000;
    pc.GetNextTimeout(timeout);
    EXPECT_EQ(timeout, 60000u);  // nothing running
    pc.SetRoamHoldTime(3000);
    for (uint32_t e : {PC::PORT_EVENT_RESET, PC::PORT_EVENT_UP, PC::PORT_EVENT_AUTHORIZED, PC::PORT_EVENT_UP})
        pc.HandleEvent(e);
    EXPECT_EQ(pc.GetRoamingTimer(), 3000u);
    pc.ElapseTimers(1200);
    timeout = 60000;
    pc.GetNextTimeout(timeout);
    EXPECT_EQ(timeout, 1800u);
    timeout = 500;
    pc.GetNextTimeout(timeout);
    EXPECT_EQ(timeout, 500u);  // only ever lowered
    pc.ElapseTimers(5000);     // stops at 0
    EXPECT_EQ(pc.GetRoamingTimer(), 0u);
    timeout = 60000;
    pc.GetNextTimeout(timeout);
    EXPECT_EQ(timeout, 60000u);
}

}  // namespace
