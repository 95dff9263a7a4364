// The world the end-to-end tests stand on: hostapd, the simulated radio relaying to it,
// keysmith and cellard come up in one root, the client is subscribed and its profile is
// taken, and everything is gone by pid when the world goes.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keysmith_world.h"
#include "sim_control.h"
#include "wlan_ipc.h"

namespace {

using std::chrono::seconds;

TEST(KeysmithWorld, ComesUpTakesAProfileAndGoesAway) {
    pid_t pids[4];
    std::string root;
    {
        vexa_test::KeysmithWorldOptions o;
        o.radius = vexa_test::RadiusServerOptions{};
        o.pki = true;
        vexa_test::KeysmithWorld world(o);
        std::string err;
        ASSERT_TRUE(world.start(&err)) << err;
        root = world.root().dir;
        pids[0] = world.radius()->pid();
        pids[1] = world.sim_pid();
        pids[2] = world.keysmith_pid();
        pids[3] = world.cellard_pid();
        for (pid_t p : pids) EXPECT_EQ(kill(p, 0), 0) << p;

        // keysmith's socket is its own, and its stores hold what the PKI put there.
        struct stat st;
        ASSERT_EQ(stat((world.root() / "/var/run/echo_server").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        for (const char* f : {"/root/ca.cer", "/my/client.cer", "/my/client.pfx"})
            EXPECT_EQ(access((world.root() / f).c_str(), R_OK), 0) << f;
        EXPECT_EQ(world.sim().call({{"cmd", "ping"}}).value("ok", false), true);

        // cellard finds the network and hands its settings to this keysmith.
        ASSERT_EQ(world.set_profile(vexa_test::world_profile("vexa-open", WLAN_SECURITY_OPEN)), 0);
        const auto joining = world.wait_event(
            [](const vexa_test::WorldEvent& e) { return e.type == WLAN_EVENT_DPM_STATE && e.value == 1; },
            seconds(20));
        EXPECT_TRUE(joining) << world.log_tails();
        const auto until = std::chrono::steady_clock::now() + seconds(5);
        while (world.keysmith_log().find("SetEAPType") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            usleep(10000);
        EXPECT_NE(world.keysmith_log().find("SetEAPType"), std::string::npos) << world.log_tails();
        EXPECT_EQ(world.stop_keysmith(), 0) << "keysmith ends on its stop message\n" << world.log_tails();
    }
    for (pid_t p : pids) EXPECT_NE(kill(p, 0), 0) << "process " << p << " still runs";
    EXPECT_NE(access(root.c_str(), F_OK), 0) << "the root is removed";
}

}  // namespace

#endif
