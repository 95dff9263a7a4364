// The one-shot tools as processes against cellard on the simulated radio: dozeset's level
// as cellard holds it, roamkick's triggers in the radio's request log, linkshow's dump.
#include <dirent.h>

#include <gtest/gtest.h>

#include <string>

#include "tool_system.h"

namespace {

using namespace tools_test;

constexpr int kShowConfig = 0x10;

// The level cellard keeps for the command-line client, as its dump names it.
std::string cli_level(System& s) {
    const std::string dump = s.show(kShowConfig);
    const std::string key = "CLI Requested power mode is ";
    const size_t at = dump.find(key);
    if (at == std::string::npos) return "";
    return dump.substr(at + key.size(), dump.find('\n', at) - at - key.size());
}

TEST(Dozeset, LevelsAsATable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* level;  // what cellard then holds; null: unchanged
        const char* first_line;
    };
    const Case cases[] = {
        {{"-a"}, 0, "Active", "Setting power mode to Active\n"},
        {{}, 0, "VeryLongDoze", "Setting power mode to VeryLongDoze\n"},
        {{"-p", "Active"}, 0, "Active", "Setting power mode to Active\n"},
        {{"-a", "-v"}, 0, "VeryLongDoze", "Setting power mode to VeryLongDoze\n"},
        {{"-p", "ShortDoze,Active"}, 0, "ShortDoze", "Setting power mode to ShortDoze\n"},
        {{"-p", "Auto=3"}, 0, "Auto", "Setting power mode to Auto\n"},
        {{"-a", "-p", "Fast"}, 2, nullptr, "Usage:\n"},
        {{"-x"}, 2, nullptr, "Usage:\n"},
        {{"-h"}, 0, nullptr, "Usage:\n"},
    };
    System s(open_air(), false);
    std::string before = cli_level(s);
    for (const Case& k : cases) {
        const std::string what = k.args.empty() ? "no option" : k.args[0] + " ...";
        Tool t(s.root.dir(), "dozeset", k.args);
        EXPECT_EQ(t.wait_exit(), k.status) << what;
        EXPECT_NE(t.out().find(k.first_line), std::string::npos) << what << "\n" << t.out();
        const std::string now = cli_level(s);
        EXPECT_EQ(now, k.level != nullptr ? k.level : before) << what;
        before = now;
    }
    Tool usage(s.root.dir(), "dozeset", {"-h"});
    usage.wait_exit();
    EXPECT_EQ(
        usage.out(),
        "Usage:\n\t-p [Auto | VeryLongDoze | LongDozePlus | ShortDozePlus | LongDoze | ShortDoze | Active] - "
        "Set the minimum power save level\n\t-v Default is VeryLongDoze\n\t-a Active\n");
}

TEST(Roamkick, OnceWhileConnectedAndPeriodicLow) {
    System s(open_air(), true);
    ASSERT_TRUE(s.connected);
    Tool once(s.root.dir(), "roamkick", {});
    EXPECT_EQ(once.wait_exit(), 0);
    EXPECT_EQ(once.out(), "1/1  Invoking roaming trigger, period = 0...\n");
    std::vector<tisim::SimLogEntry> kicks = policy_requests(s, kPolicyRoamTrigger);
    ASSERT_EQ(kicks.size(), 1u);

    Tool periodic(s.root.dir(), "roamkick", {"-p", "1", "-l"});
    ASSERT_TRUE(periodic.wait_text("2/2  Invoking roaming trigger, period = 1...\n", 5s)) << periodic.out();
    EXPECT_EQ(periodic.stop(SIGTERM), 128 + SIGTERM);
    const std::string out = periodic.out();
    EXPECT_EQ(
        out.rfind(
            "1/1  Invoking roaming trigger, period = 1...\n2/2  Invoking roaming trigger, period = 1...\n",
            0),
        0u)
        << out;
    kicks = policy_requests(s, kPolicyRoamTrigger);
    ASSERT_GE(kicks.size(), 3u);
    for (const auto& k : kicks) ASSERT_GE(k.in.size(), 8u);
    // The request's argument: 0 for the high trigger, 1 for the low one.
    EXPECT_EQ(kicks[0].in[4], 0) << "high";
    EXPECT_EQ(kicks[1].in[4], 1) << "low";
}

TEST(Roamkick, NotConnectedAndBadOptions) {
    System s(open_air(), false);
    Tool t(s.root.dir(), "roamkick", {"-l"});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.out(), "1/1  Not invoking trigger, not connected...\n");
    EXPECT_TRUE(policy_requests(s, kPolicyRoamTrigger).empty());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x"}, {"-p", "-3"}, {"-p", "soon"}, {"-p"}}) {
        Tool bad(s.root.dir(), "roamkick", args);
        EXPECT_EQ(bad.wait_exit(), 2) << args[0];
        EXPECT_NE(bad.out().find("Usage:\n\t-p period\n\t-l Low Trigger\n\t-h High Trigger\n"),
                  std::string::npos)
            << bad.out();
    }
}

// Show files cellard left under the root.
int show_files(const System& s) {
    int n = 0;
    DIR* d = opendir(s.root.path("/tmp").c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("file", 0) == 0;
    closedir(d);
    return n;
}

TEST(Linkshow, MasksAsATable) {
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> present, absent;
    };
    const char *kProfiles = "Show WLAN Profile", *kConfig = "Show WLAN Config", *kStatus = "Show WLAN Status",
               *kStats = "Show WLAN Statistics";
    const Case cases[] = {
        {{"-p", "0", "-p", "2", "-s"},
         {kProfiles, "Profile:0 ", "Profile:2 ", kStats},
         {"Profile:1 ", "Profile:3 ", kConfig, kStatus}},
        {{"-c", "-a"},
         {"Profile:0 ", "Profile:1 ", "Profile:2 ", "Profile:3 ", kConfig, kStatus, kStats},
         {}},
        {{"-i"}, {kStatus}, {kProfiles, kConfig, kStats}},
    };
    System s(open_air(), true);
    for (const Case& k : cases) {
        Tool t(s.root.dir(), "linkshow", k.args);
        EXPECT_EQ(t.wait_exit(), 0);
        const std::string out = t.out();
        for (const char* p : k.present)
            EXPECT_NE(out.find(p), std::string::npos) << k.args[0] << " " << p << "\n" << out;
        for (const char* a : k.absent) EXPECT_EQ(out.find(a), std::string::npos) << k.args[0] << " " << a;
        EXPECT_EQ(show_files(s), 0) << "the file is removed";
    }
    // What -p 0 -p 2 -s prints is cellard's dump of the mask 0x45.
    Tool t(s.root.dir(), "linkshow", {"-s", "-p", "2", "-p", "0"});
    t.wait_exit();
    const std::string direct = s.show(0x45);
    EXPECT_EQ(t.out().substr(0, t.out().find("Show WLAN Statistics")),
              direct.substr(0, direct.find("Show WLAN Statistics")));

    const std::string usage =
        "Usage:\n\t-p <n> display profile information n = 0..3\n\t-c display runtime configuration "
        "information\n"
        "\t-i display internal state information\n\t-s display statistic information\n\t-a display all of "
        "the above\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "4"}, {"-p", "-1"}, {"-x"}}) {
        Tool bad(s.root.dir(), "linkshow", args);
        EXPECT_EQ(bad.wait_exit(), 2) << args[0];
        EXPECT_NE(bad.out().find(usage), std::string::npos) << bad.out();
    }
}

}  // namespace
