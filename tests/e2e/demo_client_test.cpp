// demo_client, the demonstration's client: its secrets come only from a regular file of the
// user's own that nobody else may read (refused before a word goes to cellard), and with them
// it joins the built-in air's WPA2-PSK and PEAP networks through keysmith.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "cellard_process.h"
#include "radius_server.h"
#include "temp_root.h"

#if VEXA_SERVER_TESTS
#include "keysmith_world.h"
#endif

namespace {

using ClientRun = vexa_test::ProgramRun;

// demo_client under root with the arguments; bounded by limit.
ClientRun RunDemoClient(const std::string& root, const std::vector<std::string>& args,
                        std::chrono::seconds limit = std::chrono::seconds(40)) {
    // The path of the program comes first because argv[0] is what gets run; the caller's arguments
    // follow in their own order.
    std::vector<std::string> argv = {VEXA_BIN_DIR "/demo_client"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vexa_test::run_program(argv, vexa_test::environment_with({"WLAN_ROOT=" + root}),
                                  root + "/demo_client.out", limit);
}

// The mode is set by chmod after the write, so the file ends up with exactly these bits whatever
// the umask is. The cases below depend on that: a umask of 077 would otherwise turn 0644 into 0600
// and the file would no longer be readable by others.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    vexa_test::spit(path, text);
    chmod(path.c_str(), mode);
}

// Runs the client once per bad file or bad command line and compares its exit status and message.
// The test starts no cellard, so each refusal has to come from the client's own checks.
TEST(DemoClient, RefusesSecretsOthersMayReadAndBadArguments) {
    vexa_test::TempRoot root("demo_client");
    // The phrase is kept without its newline, so the same string serves for the search in the
    // output below.
    const std::string good = root / "/good", ok_phrase = "a good pass phrase";
    WriteFile(good, ok_phrase + "\n", 0600);
    WriteFile(root / "/world", ok_phrase + "\n", 0644);
    WriteFile(root / "/group", ok_phrase + "\n", 0640);
    // Seven characters, one below the lower limit for --psk.
    WriteFile(root / "/short", "seven77\n", 0600);
    // Nothing but the line end: counted as a character it would meet the minimum of 1, so the
    // refusal shows that it is not part of the secret.
    WriteFile(root / "/empty", "\n", 0600);
    // 64 characters lie inside the 8 to 64 of --psk but one above the 63 of --peap, hence its use
    // with --peap.
    WriteFile(root / "/long", std::string(64, 'p') + "\n", 0600);
    // The link's target has mode 0600 and a valid phrase, so a refusal can only be due to the link
    // itself.
    ASSERT_EQ(symlink(good.c_str(), (root / "/link").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 1 stands for a secret file that was refused, status 2 for a command line that was.
    const Case cases[] = {
        {{"--ssid", "n", "--psk", root / "/world"}, 1, "others may read or write it"},
        {{"--ssid", "n", "--psk", root / "/group"}, 1, "others may read or write it"},
        {{"--ssid", "n", "--peap", "u", root / "/world"}, 1, "others may read or write it"},
        {{"--ssid", "n", "--psk", root / "/link"}, 1, "cannot open it"},
        {{"--ssid", "n", "--psk", root / "/missing"}, 1, "cannot open it"},
        {{"--ssid", "n", "--psk", root.dir}, 1, "not a regular file"},
        {{"--ssid", "n", "--psk", root / "/short"}, 1, "8 to 64 characters"},
        {{"--ssid", "n", "--peap", "u", root / "/empty"}, 1, "1 to 63 characters"},
        {{"--ssid", "n", "--peap", "u", root / "/long"}, 1, "1 to 63 characters"},
        // Usage: a secret without a network, a PEAP user without a file, two securities.
        {{"--psk", good}, 2, "usage:"},
        {{"--ssid", "n", "--peap", "u"}, 2, "usage:"},
        {{"--ssid", "n", "--psk", good, "--peap", "u", good}, 2, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ClientRun r = RunDemoClient(root.dir, c.args, std::chrono::seconds(10));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // This message would mean that the client had tried to reach cellard before it checked its
        // input.
        EXPECT_EQ(r.out.find("cellard does not answer"), std::string::npos) << "refused before cellard";
        EXPECT_EQ(r.out.find(ok_phrase), std::string::npos) << "no secret in the output";
    }
}

#if VEXA_SERVER_TESTS

TEST(DemoClient, JoinsTheWpa2PskNetworkAndThenThePeapOne) {
    vexa_test::KeysmithWorldOptions o;
    // The radius options are optional: assigning a default value engages them, which the access
    // through -> on the next line needs.
    o.radius = vexa_test::RadiusServerOptions{};
    // The first entry selects PEAP for the outer identity; the one marked [2] holds for the inner
    // exchange and carries the password, which must equal the text written to corp.password below.
    o.radius->extra_users = "\"demo-user\" PEAP\n\"demo-user\" MSCHAPV2 \"corp pw\" [2]\n";
    o.pki = true;
    vexa_test::KeysmithWorld world(o);
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    const std::string psk = world.root() / "/voice.psk", password = world.root() / "/corp.password";
    WriteFile(psk, "vexa voice pass\n", 0600);
    WriteFile(password, "corp pw\n", 0600);

    const ClientRun voice =
        RunDemoClient(world.root().dir, {"--ssid", "vexa-voice", "--psk", psk, "--until", "connected"});
    EXPECT_EQ(voice.status, 0) << voice.out << world.log_tails();
    EXPECT_NE(voice.out.find("WPA2-PSK network \"vexa-voice\""), std::string::npos) << voice.out;
    EXPECT_NE(voice.out.find("02:00:00:a1:00:03"), std::string::npos) << "the AP in use\n" << voice.out;

    // Already connected to vexa-voice: only the new network's Connected ends the run.
    const ClientRun corp = RunDemoClient(
        world.root().dir, {"--ssid", "vexa-corp", "--peap", "demo-user", password, "--until", "connected"});
    EXPECT_EQ(corp.status, 0) << corp.out << world.log_tails();
    EXPECT_NE(corp.out.find("PEAP (EAP-MSCHAPv2) network \"vexa-corp\" as demo-user"), std::string::npos)
        << corp.out;
    EXPECT_NE(corp.out.find("wing-b  02:00:00:a1:00:04"), std::string::npos) << "the AP in use\n" << corp.out;
    // keys_agree gives an empty string on agreement; comparing with "" makes a failure print the
    // text it returned.
    EXPECT_EQ(world.keys_agree("02:00:00:a1:00:04"), "");
    // Each run is searched for both secrets, not just for the one it was given.
    for (const ClientRun* r : {&voice, &corp}) {
        EXPECT_EQ(r->out.find("vexa voice pass"), std::string::npos);
        EXPECT_EQ(r->out.find("corp pw"), std::string::npos);
    }
}

// The demonstration as a user runs it (on this build's programs): both networks join, the
// phone roams on vexa-corp to its pre-authenticated second AP without EAP, and the root is
// gone afterwards.
TEST(DemoScript, JoinsBothNetworksRoamsAndLeavesNothingBehind) {
    vexa_test::TempRoot scratch("demo_script");
    const std::string out = scratch / "/demo.out";
    // The output goes to a file, not a pipe, so the script cannot block on a full pipe while this
    // process just polls for its end.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid =
        vexa_test::spawn_program({"/bin/bash", VEXA_SOURCE_DIR "/scripts/demo"},
                                 vexa_test::environment_with({"VEXA_DEMO_BIN=" VEXA_BIN_DIR}), fd, fd);
    if (fd >= 0) close(fd);
    int st = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // With WNOHANG, waitpid returns 0 while the script runs and its pid once it has ended, with
    // the status in st.
    while (waitpid(pid, &st, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGTERM);  // its trap stops what it started
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "the demo did not end in time";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string text = vexa_test::slurp(out);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
    // Each text is looked for on its own, so their order in the output is not checked.
    for (const char* line :
         {"WPA2-PSK network \"vexa-voice\"", "PEAP (EAP-MSCHAPv2) network \"vexa-corp\"",
          "authentication completed successfully", "Connected to both networks",
          // the AP in use after each run
          "wing-a  02:00:00:a1:00:03", "wing-b  02:00:00:a1:00:04", "wing-c  02:00:00:a1:00:08",
          // the roam
          "pre-authentication through 02:00:00:a1:00:04: accepted",
          "Roam/Connected to new AP     wing-c 02:00:00:a1:00:08", "association to the last key in",
          "no EAP ran"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const size_t at = text.find("/tmp/vexa-demo.");
    ASSERT_NE(at, std::string::npos) << text;
    // The path runs up to the next space or newline: "/tmp/vexa-demo.x1 ready" gives
    // "/tmp/vexa-demo.x1". With neither after it, the count is larger than what remains and substr
    // takes the rest of the text.
    const std::string root = text.substr(at, text.find_first_of(" \n", at) - at);
    EXPECT_NE(access(root.c_str(), F_OK), 0) << root << " is left";
}

#endif

}  // namespace
