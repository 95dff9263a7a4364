// The client protocol against the real daemon: a client that speaks raw bytes on the two
// sockets under WLAN_ROOT, the rights of the socket files, and clients that misbehave.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellard_process.h"
#include "temp_root.h"
#include "wlan_ipc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa_test::Bytes;

using vexa_test::read_n;
using vexa_test::send_all;

struct Root : vexa_test::TempRoot {
    Root() : TempRoot("ipc_process_test") {}
};

// cellard under the root (-z: no profile file), standard error kept in a file there;
// killed when the test ends unless it was stopped before.
struct Cellard : vexa_test::CellardProcess {
    Cellard(const Root& root, const std::vector<std::string>& extra_env)
        : CellardProcess(root.dir,
                         {.args = {"-z", "-w"}, .env = extra_env, .err = root.dir + "/cellard.err"}) {}
    bool up(const Root&) const { return wait_for_sockets(10s); }
    int terminate() { return stop(SIGTERM, 10s); }
};

int connect_to(const std::string& path) { return vexa_test::connect_unix(path, 5); }

Bytes words(std::initializer_list<uint32_t> w, size_t size) {
    Bytes b(size, 0);
    size_t at = 0;
    for (uint32_t v : w) {
        memcpy(b.data() + at, &v, 4);
        at += 4;
    }
    return b;
}

int32_t word_at(const Bytes& b, size_t at) {
    int32_t v = -1;
    if (b.size() >= at + 4) memcpy(&v, b.data() + at, 4);
    return v;
}

Bytes init_request(const char* name) {
    Bytes b = words({wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, 68)}, 68);
    memcpy(b.data() + 4, name, strlen(name));
    return b;
}

TEST(IpcProcess, RawClientConversation) {
    Root root;
    Cellard d(root, {});
    ASSERT_TRUE(d.up(root)) << d.log();

    int cmd = connect_to(root.cmd());
    ASSERT_GE(cmd, 0);
    ASSERT_TRUE(send_all(cmd, init_request("raw client")));
    Bytes r = read_n(cmd, 8);
    EXPECT_EQ(word_at(r, 0), 0);
    EXPECT_EQ(word_at(r, 4), 0);

    int ev = connect_to(root.event());
    ASSERT_GE(ev, 0);
    Bytes sub = words({WLAN_IPC_SUBSCRIBE_HEADER, WLAN_EVENT_MASK_ALL}, 72);
    memcpy(sub.data() + 8, "raw events", 10);
    ASSERT_TRUE(send_all(ev, sub));
    // The current picture of a daemon without a network: State Changed, Profile Selected,
    // Signal Strength Changed, Request Change in DPM State, each a whole 296-byte record.
    for (int type : {WLAN_EVENT_STATE_CHANGED, WLAN_EVENT_PROFILE_SELECTED, WLAN_EVENT_SIGNAL_STRENGTH,
                     WLAN_EVENT_DPM_STATE}) {
        Bytes e = read_n(ev, WLAN_IPC_EVENT_SIZE);
        ASSERT_EQ(e.size(), size_t(WLAN_IPC_EVENT_SIZE)) << type;
        EXPECT_EQ(word_at(e, 0), type);
    }

    struct Case {
        const char* what;
        Bytes req;
        int32_t command, result;
    };
    const Case cases[] = {
        {"code 39", words({wlan_ipc_header(39, 4)}, 4), 39, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"subscription on the command socket", sub, 5, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"illegal command", words({wlan_ipc_header(38, 4)}, 4), 38, WLAN_ERR_UNSUPPORTED_COMMAND},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(send_all(cmd, k.req)) << k.what;
        Bytes rep = read_n(cmd, 8);
        EXPECT_EQ(word_at(rep, 0), k.command) << k.what;
        EXPECT_EQ(word_at(rep, 4), k.result) << k.what;
    }

    // Clients that die mid-request or stop halfway leave the daemon serving the others.
    Bytes whole = init_request("half");
    for (size_t part : {size_t(2), size_t(4), size_t(20)}) {
        for (bool dies : {true, false}) {
            int bad = connect_to(root.cmd());
            ASSERT_EQ(send(bad, whole.data(), part, MSG_NOSIGNAL), ssize_t(part));
            if (dies) close(bad);
            ASSERT_TRUE(send_all(cmd, words({wlan_ipc_header(39, 4)}, 4)));
            EXPECT_EQ(word_at(read_n(cmd, 8), 0), 39) << part << (dies ? " dies" : " waits");
            if (!dies) close(bad);
        }
    }
    close(ev);
    close(cmd);
    EXPECT_TRUE(d.alive());
    EXPECT_EQ(d.terminate(), 255) << d.log();
}

TEST(IpcProcess, SocketFilesAreForTheOwnerAndOneGroup) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        gid_t group;
    };
    std::vector<Case> cases = {
        {"the daemon's own group by default", {}, getegid()},
        {"unknown group name: the daemon's own", {"WLAN_IPC_GROUP=no-such-group-for-cellard"}, getegid()},
    };
    // Only root may give a file to a group it is not in.
    if (geteuid() == 0) cases.push_back({"group by number", {"WLAN_IPC_GROUP=4242"}, 4242});
    if (struct group* g = getgrgid(getegid()); g != nullptr)
        cases.push_back({"group by name", {std::string("WLAN_IPC_GROUP=") + g->gr_name}, g->gr_gid});
    for (const Case& k : cases) {
        Root root;
        Cellard d(root, k.env);
        ASSERT_TRUE(d.up(root)) << k.what << d.log();
        for (const std::string& path : {root.cmd(), root.event()}) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << k.what;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << k.what;
            EXPECT_EQ(st.st_mode & 07777, 0660u) << k.what << " " << path;
            EXPECT_EQ(st.st_gid, k.group) << k.what << " " << path;
            EXPECT_EQ(st.st_uid, geteuid()) << k.what << " " << path;
        }
        EXPECT_EQ(d.terminate(), 255) << k.what;
    }
}

}  // namespace
