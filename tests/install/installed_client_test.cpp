// The installed tree as an application developer gets it: `cmake --install` of this build
// into a temporary prefix, a C program built against that tree with nothing but
// `pkg-config --cflags --libs libvexa`, run against the installed cellard on the installed
// simulated radio. The program must get the radio's own answers through the daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cellard_process.h"
#include "sim_control.h"
#include "temp_root.h"

namespace {

using namespace std::chrono_literals;

#if VEXA_SERVER_TESTS

TEST(InstalledTree, ClientBuiltWithPkgConfigGetsTheRadiosAnswersThroughCellard) {
    vexa_test::TempRoot root("installed");
    const std::string prefix = root.dir + "/prefix", steps = root.dir + "/steps.out";
    auto run = [&](const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        return vexa_test::run_program(argv, vexa_test::environment_with(env), steps, 120s);
    };

    vexa_test::ProgramRun r = run({VEXA_CMAKE_COMMAND, "--install", VEXA_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.out;

    // Only the installed tree's libvexa.pc is seen, and the headers must be clean C11.
    const std::string client = root.dir + "/client";
    r = run(
        {"/bin/sh", "-c",
         "set -e; flags=$(pkg-config --cflags --libs libvexa); "
         "\"$CC\" -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -pedantic -o \"$1\" \"$2\" $flags",
         "sh", client, VEXA_SOURCE_DIR "/tests/install/client/vexa_client.c"},
        {"CC=" VEXA_C_COMPILER, "PKG_CONFIG_LIBDIR=" + prefix + "/lib/pkgconfig", "PKG_CONFIG_PATH"});
    ASSERT_EQ(r.status, 0) << r.out;

    tisim::SimOptions radio;
    radio.binary = prefix + "/bin/tiwlan-sim";
    tisim::SimProcess sim(radio);
    const std::string log = root.dir + "/cellard.log";
    vexa_test::CellardProcess cellard(root.dir, {.program = prefix + "/sbin/cellard",
                                                 .args = {"-z", "-w"},
                                                 .env = {"TIWLAN_SIM=" + sim.dir()},
                                                 .out = log,
                                                 .err = log});
    ASSERT_TRUE(cellard.wait_serving()) << cellard.log();

    r = run({client}, {"WLAN_ROOT=" + root.dir, "LD_LIBRARY_PATH=" + prefix + "/lib"});
    EXPECT_EQ(r.status, 0) << r.out << cellard.log();
    // The built-in air's station address and driver version, as the radio reports them.
    EXPECT_NE(r.out.find("mac 02:00:00:5e:10:01\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("driver 4.5.0.12 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Profile:0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("timer ran\n"), std::string::npos) << r.out;
}

#endif  // VEXA_SERVER_TESTS

}  // namespace
