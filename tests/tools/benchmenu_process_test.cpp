// benchmenu on a pseudo-terminal against cellard on the simulated radio: the test types
// the answers and reads the screen; what the entries sent is read back from cellard (its
// dump and profiles) and from the radio's request log.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <string>

#include "lib_sitesurvey.h"
#include "pty_process.h"
#include "tool_system.h"

namespace {

using namespace tools_test;

constexpr int kShowConfig = 0x10;

json menu_air() {
    json air = open_air();
    air["driver_version"] = "4.5.0.12";
    air["firmware_version"] = "5.1.2.3";
    air["aps"][1]["ssid"] = kSsid;  // a second AP of the network to roam to
    air["aps"][1]["signal"] = -80;
    return air;
}

// benchmenu on its terminal, at its first "Your choice" prompt.
struct Menu {
    vexa_test::PtyProcess pty;
    explicit Menu(System& s)
        : pty({std::string(VEXA_BIN_DIR) + "/benchmenu"},
              vexa_test::environment_with({"WLAN_ROOT=" + s.root.dir(), "WLAN_LOG_STDERR"})) {
        // The event thread prints cellard's picture of the moment, ending with the DPM
        // request, while the menu is drawn: its lines may fall before, inside or after it.
        EXPECT_TRUE(pty.expect("35) Exit benchmenu\n")) << pty.screen();
        EXPECT_TRUE(pty.expect("Your choice [0]: ")) << pty.screen();
        if (pty.screen().find("Cellard requests DPM be ") == std::string::npos) {
            EXPECT_TRUE(pty.expect("Cellard requests DPM be ")) << pty.screen();
        }
    }
    // Chooses an entry at the prompt that waits.
    void choose(int entry, const char* name) {
        pty.type(std::to_string(entry) + "\n");
        EXPECT_TRUE(pty.expect("You have chosen:\n\t " + std::to_string(entry) + ") " + name + "\n"))
            << pty.screen();
    }
    // Answers the next prompt, which must begin with this text (every prompt ends "]: ").
    void answer(const std::string& prompt, const std::string& text) {
        EXPECT_TRUE(pty.expect(prompt)) << "waiting for " << prompt << "\n" << pty.screen();
        if (prompt.size() < 3 || prompt.compare(prompt.size() - 3, 3, "]: ") != 0) {
            EXPECT_TRUE(pty.expect("]: "));
        }
        pty.type(text + "\n");
    }
    void back_at_menu() { EXPECT_TRUE(pty.expect("Your choice [0]: ")) << pty.screen(); }
};

// The word after key in cellard's configuration dump.
std::string dump_value(System& s, const std::string& key) {
    const std::string dump = s.show(kShowConfig);
    const size_t at = dump.find(key);
    if (at == std::string::npos) return "";
    return dump.substr(at + key.size(), dump.find('\n', at) - at - key.size());
}

std::optional<wlan_profile_t> cellard_profile(System& s, int n) {
    wlan_ipc_message_t m = {};
    m.payload.value = n;
    wlan_ipc_reply_t r = s.cmd->request(WLAN_CMD_GET_PROFILE, m);
    if (r.result != 0) return std::nullopt;
    return r.payload.profile;
}

TEST(Benchmenu, QueriesRegulatoryDomainsAndRememberedAnswers) {
    System s(menu_air(), false);
    Menu m(s);
    m.choose(27, "Get version");
    EXPECT_TRUE(m.pty.expect("Completed with result (0) ")) << m.pty.screen();
    EXPECT_TRUE(m.pty.expect("driver 4.5.0.12\nfirmware 5.1.2.3\n")) << m.pty.screen();
    m.back_at_menu();

    for (const char* bad : {"36", "-1"}) {
        m.pty.type(std::string(bad) + "\n");
        EXPECT_TRUE(m.pty.expect("You have chosen poorly, choose again\n")) << bad;
        m.back_at_menu();
    }

    // Answers are trimmed; an empty one keeps the last answer.
    struct Case {
        const char* typed;
        const char* shown_default;
        const char *reg24, *reg5;
    };
    const Case domains[] = {{"  3  ", "[4]", "41", "57"},
                            {"", "[3]", "41", "57"},
                            {"7", "[3]", "52", "52"},
                            {"1", "[7]", "10", "50"}};
    for (const Case& k : domains) {
        m.choose(2, "Set the regulatory domain");
        m.answer(std::string("Enter phone domain ") + k.shown_default + ": ", k.typed);
        EXPECT_TRUE(m.pty.expect("Completed with result (0) ")) << m.pty.screen();
        m.back_at_menu();
        EXPECT_EQ(dump_value(s, "reg24: "), k.reg24) << "domain " << k.typed;
        EXPECT_EQ(dump_value(s, "reg5: "), k.reg5) << "domain " << k.typed;
    }

    // Six fields set the address; three change only the first three bytes.
    m.choose(17, "add multicast address filter");
    m.answer("mulicast address: [00:00:00:00:00:00]: ", "0a:0b:0c:0d:0e:0f");
    EXPECT_TRUE(m.pty.expect("processing input 0a:0b:0c:0d:0e:0f0a 0b 0c 0d 0e 0f \n")) << m.pty.screen();
    m.back_at_menu();
    m.choose(18, "remove multicast address filter");
    m.answer("mulicast address: [0A:0B:0C:0D:0E:0F]: ", " 01:02:03 ");
    EXPECT_TRUE(m.pty.expect("processing input 01:02:0301 02 03 00 00 00 \n")) << m.pty.screen();
    m.back_at_menu();
    m.choose(17, "add multicast address filter");
    m.answer("mulicast address: [01:02:03:0D:0E:0F]: ", "");
    m.back_at_menu();
    const std::string dump = s.show(kShowConfig);
    // The first address was added, the second removed (none there) and then added.
    EXPECT_NE(dump.find("Multicast Filter[0]:0a:0b:0c:0d:0e:0f\nMulticast Filter[1]:01:02:03:0d:0e:0f\n"),
              std::string::npos)
        << dump;

    m.pty.type("\x04");
    EXPECT_EQ(m.pty.wait_exit(), 0) << "the end of input ends the menu";
}

// Prompts of "Fill Profile" up to the security mode, counting the channel prompts.
int fill_to_security(Menu& m, int profile, int band, const char* first_5ghz_answer = "") {
    m.choose(4, "Fill Profile");
    m.answer("Profile Number [0]: ", std::to_string(profile));
    m.answer("ProfileEnabled [", "1");
    m.answer("SSID [", "  lab-net  ");
    m.answer("band 0) 2.4ghz only, 1) 5.0Ghz only, 2) Auto [", std::to_string(band));
    m.answer("Advance Channel/Power configuration? [0]: ", "1");
    for (const char* p : {"TSPEC MinimumPHYRate [", "TSPEC SurplusBandwidthAllowance [", "AntennaSelectA:",
                          "AntennaSelectG:", "CCA Threshold (1) -50, (2) -60, (3) -70, (4) -80 [",
                          "CCA Threshold (1) -50, (2) -60, (3) -70, (4) -84 ["})
        m.answer(p, "");
    int channels = 0;
    for (;;) {
        const std::string prompt = m.pty.take_until("]: ");
        if (prompt.find("Channel ") == std::string::npos) {
            EXPECT_NE(prompt.find("scan mode 0) Auto, 1) Single AP, 2) Continuous"), std::string::npos)
                << prompt;
            break;
        }
        ++channels;
        const bool first5 = prompt.find("Channel 36 [") != std::string::npos;
        const bool second5 = prompt.find("Channel 40 [") != std::string::npos;
        m.pty.type(std::string(first5 ? first_5ghz_answer : second5 ? "0" : "") + "\n");
    }
    m.pty.type("\n");
    m.answer("voice power save protocol [0-3] [", "");
    m.answer("Export Credentials [", "");
    return channels;
}

TEST(Benchmenu, FillProfileChannelsSecretsAndSetProfile) {
    System s(menu_air(), false);
    Menu m(s);
    m.choose(4, "Fill Profile");
    m.answer("Profile Number [0]: ", "4");
    const std::string after = m.pty.take_until("Your choice [0]: ");
    EXPECT_EQ(after.find("ProfileEnabled"), std::string::npos) << "nothing more is asked\n" << after;

    struct Band {
        int band, channels;
    };
    for (const Band k : {Band{0, 14}, Band{2, 14 + 23}}) {
        EXPECT_EQ(fill_to_security(m, 2, k.band), k.channels) << "band " << k.band;
        m.answer("Wlan_security_mode: [", "9");
        EXPECT_TRUE(m.pty.expect("Invalid Wlan_security_mode\n")) << m.pty.screen();
        EXPECT_TRUE(
            m.pty.expect("NOTICE, you must run the \"Set Profile\" option for changes to effect cellard\n"));
        m.back_at_menu();
    }

    // A 5 GHz profile with PEAP: its password is asked without echo and never shown.
    EXPECT_EQ(fill_to_security(m, 1, 1, "0x12"), 23);
    m.answer("Wlan_security_mode: [", "7");
    m.answer("UserName [", "bob");
    EXPECT_TRUE(m.pty.expect("Password [<hidden>]: "));
    bool quiet = false;
    for (int i = 0; i < 200 && !quiet; ++i) {
        quiet = !m.pty.echo_on();
        if (!quiet) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(quiet) << "the terminal echoes while the password is typed";
    m.pty.type("s3cret-pw\n");
    m.answer("Check PEAP Server Certificate? [", "1");
    EXPECT_TRUE(m.pty.expect("NOTICE, you must run")) << m.pty.screen();
    m.back_at_menu();
    EXPECT_TRUE(m.pty.echo_on()) << "echo is back";

    m.choose(5, "Set Profile");
    m.answer("profile number [0]: ", "1");
    EXPECT_TRUE(m.pty.expect("Completed with result (0) ")) << m.pty.screen();
    m.back_at_menu();
    std::optional<wlan_profile_t> p = cellard_profile(s, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_STREQ(p->ssid, "lab-net") << "trimmed";
    EXPECT_EQ(p->band, 1);
    EXPECT_EQ(p->security_mode, 7);
    EXPECT_STREQ(p->UserName, "bob");
    EXPECT_STREQ(p->Password, "s3cret-pw");
    EXPECT_EQ(p->reg_domain5[36 - 1], 0xD2) << "0x12 is an allowed channel without radar detection at 18 dBm";
    EXPECT_EQ(p->reg_domain5[40 - 1], 0) << "0 is no channel";
    explicit_bzero(&*p, sizeof(*p));

    m.choose(3, "Get Profile");
    m.answer("profile number [0]: ", "1");
    EXPECT_TRUE(m.pty.expect("Completed with result (0) ")) << m.pty.screen();
    m.back_at_menu();
    m.choose(35, "Exit benchmenu");
    EXPECT_EQ(m.pty.wait_exit(), 0);
    EXPECT_NE(m.pty.screen().find("lab-net"), std::string::npos);
    EXPECT_EQ(m.pty.screen().find("s3cret-pw"), std::string::npos) << "the secret was shown";
}

// The site-survey table of this test's cellard goes when the test ends.
struct SurveyTable {
    std::string key_file;  // the directory the keys are made from
    ~SurveyTable() {
        const key_t shm = ftok(key_file.c_str(), SS_SHM_PROJECT_ID),
                    sem = ftok(key_file.c_str(), SS_SEM_PROJECT_ID);
        if (int id = shmget(shm, 0, 0); shm != -1 && id >= 0) shmctl(id, IPC_RMID, nullptr);
        if (int id = semget(sem, 0, 0); sem != -1 && id >= 0) semctl(id, 0, IPC_RMID);
    }
};

TEST(Benchmenu, EventsWhileAPromptWaitsAndASiteSurvey) {
    System s(menu_air(), true);
    ASSERT_TRUE(s.connected);
    SurveyTable table{s.root.path(SS_KEY_PATH)};
    Menu m(s);
    // A roam while the menu waits for its choice.
    s.radio().update_ap("02:00:00:00:70:0b", {{"signal", -45}});
    s.radio().update_ap(kApMac, {{"signal", -86}});
    EXPECT_TRUE(m.pty.expect("Roamed to new AP: AP Name other-ap\n02:00:00:00:70:0B", 15s)) << m.pty.screen();

    m.choose(16, "Run SiteSurvey");
    m.answer("Number of interations [3]: ", "1");
    EXPECT_TRUE(m.pty.expect("Starting Site Survey\n"));
    EXPECT_TRUE(m.pty.expect("SSID = tools-open\n")) << m.pty.screen();
    const std::string shown = m.pty.take_until("Your choice [0]: ", 15s);
    EXPECT_NE(shown.find("------ Display 0 -------\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("other-ap"), std::string::npos) << shown;
    EXPECT_NE(shown.find("tools-ap"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Reference AP:TRUE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bssLostCount="), std::string::npos) << shown;
    m.choose(35, "Exit benchmenu");
    EXPECT_EQ(m.pty.wait_exit(), 0);
}

}  // namespace
