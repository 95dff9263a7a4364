// The simulated radio and the daemon when things go wrong around them: sockets made under
// a careless umask, a radio that stops answering.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TI_SimWire.h"
#include "cellard_process.h"
#include "lib_sitesurvey.h"
#include "sim_control.h"
#include "temp_root.h"
#include "wlan_ipc.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<tisim::SimProcess> start_radio(const vexa_test::TempRoot& root) {
    tisim::SimOptions o;
    o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
    o.air = nlohmann::json::parse(R"({"station_mac": "02:00:00:00:5c:01",
        "timing": {"dwell_ms": 1, "assoc_ms": 1, "join_timeout_ms": 50},
        "aps": [{"bssid": "02:00:00:00:7a:01", "ssid": "lobby", "channel": 6, "signal": -55}]})");
    o.wlan_root = root.dir;
    return std::make_unique<tisim::SimProcess>(o);
}

// One request on a new, introduced command connection; its result, or -1.
int command(const vexa_test::TempRoot& root, uint32_t code) {
    const int fd = vexa_test::connect_unix(root.cmd(), 5);
    if (fd < 0) return -1;
    vexa_test::Bytes init(68, 0), req(4, 0);
    const uint32_t h0 = wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, 68), h = wlan_ipc_header(code, 4);
    memcpy(init.data(), &h0, 4);
    memcpy(init.data() + 4, "faults", 6);
    memcpy(req.data(), &h, 4);
    int32_t result = -1;
    if (vexa_test::send_all(fd, init) && vexa_test::read_n(fd, 8).size() == 8 &&
        vexa_test::send_all(fd, req)) {
        const vexa_test::Bytes r = vexa_test::read_n(fd, 8);
        if (r.size() == 8) memcpy(&result, r.data() + 4, 4);
    }
    close(fd);
    return result;
}

// A radio frozen in the middle of its work (SIGSTOP) answers nothing: the clean-up's
// driver requests share one short deadline, also a request that was already waiting for
// the radio when SIGTERM came, and the daemon ends with its usual status soon after.
TEST(RadioFaults, FrozenRadioDoesNotHoldUpTheShutDown) {
    for (bool request_waiting : {false, true}) {
        SCOPED_TRACE(request_waiting ? "a command waits for the radio" : "the daemon is idle");
        vexa_test::TempRoot root("radio_frozen");
        auto sim = start_radio(root);
        vexa_test::CellardProcess d(
            root.dir,
            {.args = {"-z", "-w"}, .env = {"TIWLAN_SIM=" + sim->dir()}, .err = root.dir + "/cellard.err"});
        ASSERT_TRUE(d.wait_serving(10s)) << d.log();
        // Start-up is over once the command loop answers.
        ASSERT_EQ(command(root, 38), WLAN_ERR_UNSUPPORTED_COMMAND) << d.log();
        ASSERT_EQ(kill(sim->pid(), SIGSTOP), 0);
        int waiting = -1;
        if (request_waiting) {
            // "Get current AP" asks the driver: the command loop now waits for the radio.
            waiting = vexa_test::connect_unix(root.cmd(), 5);
            vexa_test::Bytes req(4, 0);
            const uint32_t h = wlan_ipc_header(WLAN_CMD_GET_CURRENT_AP, 4);
            memcpy(req.data(), &h, 4);
            ASSERT_TRUE(vexa_test::send_all(waiting, req));
            std::this_thread::sleep_for(200ms);
        }
        const auto started = std::chrono::steady_clock::now();
        const int status = d.stop(SIGTERM, 60s);
        const auto took = std::chrono::steady_clock::now() - started;
        kill(sim->pid(), SIGCONT);
        if (waiting >= 0) close(waiting);
        EXPECT_EQ(status, 255) << d.log();
        // Bounded by the clean-up's shared deadline (about 3 s), far below the stop's 60 s;
        // the margin absorbs a loaded machine.
        EXPECT_LT(took, 15s) << d.log();
        RecordProperty(request_waiting ? "shutdown_waiting_ms" : "shutdown_idle_ms",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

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

// The site-survey table keeps one key across restarts of the daemon, and a daemon that
// stops takes the segment and its semaphore set with it.
TEST(RadioFaults, SiteSurveyTableOutlivesNoDaemon) {
    vexa_test::TempRoot root("radio_survey");
    auto sim = start_radio(root);
    const key_t shm_key = ftok((root.dir + "/tmp").c_str(), SS_SHM_PROJECT_ID);
    const key_t sem_key = ftok((root.dir + "/tmp").c_str(), SS_SEM_PROJECT_ID);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        vexa_test::CellardProcess d(
            root.dir,
            {.args = {"-z", "-w"}, .env = {"TIWLAN_SIM=" + sim->dir()}, .err = root.dir + "/cellard.err"});
        ASSERT_TRUE(d.wait_serving(10s)) << d.log();
        ASSERT_EQ(command(root, WLAN_CMD_START_SITE_SURVEY), 0);
        bool made = false;
        for (auto until = std::chrono::steady_clock::now() + 5s;
             !made && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
            made = shmget(shm_key, 0, 0) != -1 && semget(sem_key, 0, 0) != -1;
        EXPECT_TRUE(made) << "the survey's table under the directory's key";
        EXPECT_EQ(command(root, WLAN_CMD_STOP_SITE_SURVEY), 0);
        EXPECT_EQ(d.stop(), 255) << d.log();
        EXPECT_EQ(shmget(shm_key, 0, 0), -1) << "the segment went with the daemon";
        EXPECT_EQ(semget(sem_key, 0, 0), -1) << "the semaphore set went with the daemon";
    }
}

}  // namespace
