// The simulated radio and the daemon when things go wrong around them: sockets made under
// a careless umask.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TI_SimWire.h"
#include "sim_control.h"
#include "temp_root.h"

namespace {

// Every socket of the simulated radio carries keys and credentials: the owner's only,
// whatever umask it was started under.
TEST(RadioFaults, SimulatorSocketsAreTheOwnersOnly) {
    for (mode_t mask : {mode_t(022), mode_t(0), mode_t(07)}) {
        SCOPED_TRACE(mask);
        vexa_test::TempRoot root("radio_faults");
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.args = {"--supplicant"};
        o.wlan_root = root.dir;
        const mode_t saved = umask(mask);
        auto sim = std::make_unique<tisim::SimProcess>(o);
        umask(saved);
        for (const std::string& path :
             {sim->dir() + "/" + tisim::kDriverSock, sim->dir() + "/" + tisim::kEventsSock,
              sim->dir() + "/" + tisim::kControlSock, root.dir + "/var/run/echo_server"}) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        }
    }
}

}  // namespace
