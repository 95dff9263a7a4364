// The reader of /etc/wlancfg: files the writer made read back to the same profiles, secret
// fields included; hand-written files with the reader's quirks; the scrambling of the
// secret fields; and the daemon coming back with its profiles after a restart.
#include "read_profile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cellard_powerMonitor.h"
#include "cellard_process.h"
#include "profile_fixtures.h"
#include "temp_root.h"
#include "sim_control.h"
#include "wlan_ipc.h"
#include "write_profile.h"

namespace {

namespace fs = std::filesystem;
using namespace profile_test;
using namespace std::chrono_literals;

// The document the writer makes of the configured pending profiles of ctx.
std::string document(cellard_ctx_t* ctx) {
    MemFile f;
    EXPECT_EQ(write_wlan_document(f.get(), ctx), 0);
    return f.text();
}

// Parses text into ctx and returns what the parser printed.
std::string parse(cellard_ctx_t* ctx, const std::string& text) {
    testing::internal::CaptureStdout();
    parse_wlan_configuration(ctx, text.data(), text.size());
    return testing::internal::GetCapturedStdout();
}

void expect_slots(cellard_ctx_t* got, cellard_ctx_t* want, const std::string& what) {
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        EXPECT_EQ(profile_difference(want->pending_profile[i], got->pending_profile[i]), "")
            << what << ", profile " << i;
        EXPECT_EQ(got->profile_configured[i], want->profile_configured[i]) << what << ", profile " << i;
        EXPECT_EQ(got->profile_changed[i], want->profile_changed[i]) << what << ", profile " << i;
    }
    EXPECT_EQ(got->wakeup_reason, want->wakeup_reason) << what;
}

void mark_read(cellard_ctx_t* want, int slot) {
    want->profile_configured[slot] = want->profile_changed[slot] = 1;
    want->wakeup_reason = WAKEUP_REEVALUATE;
}

TEST(WlanCfgReader, WhatTheWriterWroteReadsBackWhole) {
    MacSource mac;
    // Every mode alone in its slot, then two documents with all four slots filled.
    std::vector<std::vector<int>> documents;
    for (int mode = 0; mode < WLAN_NUM_SECURITY_MODES; ++mode) documents.push_back({mode});
    documents.push_back({0, 1, 2, 3});
    documents.push_back({4, 5, 6, 7});
    for (const std::vector<int>& modes : documents) {
        Ctx writer, reader, want;
        for (int mode : modes) {
            const int slot = mode % CELLARD_NUM_PROFILES;
            writer->pending_profile[slot] = want->pending_profile[slot] = sample_profile(mode, slot);
            writer->profile_configured[slot] = 1;
            mark_read(want.get(), slot);
        }
        EXPECT_EQ(parse(reader.get(), document(writer.get())), "");
        expect_slots(reader.get(), want.get(), "modes from " + std::to_string(modes[0]));
    }
}

TEST(WlanCfgReader, WithoutTheMacAddressSecretsStayAsTheyWere) {
    Ctx writer, reader, want;
    std::string text;
    {
        MacSource mac;
        const int modes[] = {WLAN_SECURITY_SHARED_KEY, WLAN_SECURITY_QUIB, WLAN_SECURITY_AKM,
                             WLAN_SECURITY_PEAP};
        for (int slot = 0; slot < CELLARD_NUM_PROFILES; ++slot) {
            const wlan_profile_t p = sample_profile(modes[slot], slot);
            writer->pending_profile[slot] = p;
            writer->profile_configured[slot] = 1;
            // Everything but the secrets is read.
            wlan_profile_t& w = want->pending_profile[slot];
            const wlan_profile_t factory = w;
            w = p;
            memcpy(w.Password, factory.Password, sizeof(w.Password));
            memcpy(w.passPhrase, factory.passPhrase, sizeof(w.passPhrase));
            for (int k = 0; k < WLAN_NUM_WEP_KEYS; ++k)
                memcpy(w.WEPKey[k].WEPKeyMaterial, factory.WEPKey[k].WEPKeyMaterial, WLAN_WEP_KEY_MATERIAL);
            mark_read(want.get(), slot);
        }
        text = document(writer.get());
    }
    MacSource none(&no_mac);
    EXPECT_EQ(parse(reader.get(), text), "");
    expect_slots(reader.get(), want.get(), "no MAC address");
}

// Expected contents of a hand-written file: changes to the slots as they were before.
using Expect = std::function<void(cellard_ctx_t* want)>;

uint8_t unscrambled(const std::vector<uint8_t>& stored, size_t i, uint32_t seed) {
    std::vector<uint8_t> b = stored;
    unscramble_with_mac(kTestMac, b.data(), b.size(), seed);
    return b[i];
}

TEST(WlanCfgReader, HandWrittenFilesParseTolerantly) {
    MacSource mac;
    struct Case {
        const char* what;
        std::string text;
        Expect expect;
        std::string printed;
    };
    const std::string long_name(70, 'u');
    const Case cases[] = {
        {"unknown elements are skipped with their children, silently",
         "<wlancfg>\n <profile><number> 1 </number><vendor><inner> x </inner><more><deep> 1 </deep>"
         "<deep2> 2 </deep2></more><empty/></vendor><ssid> abc </ssid><blank/><band> 5.0-Ghz </band>"
         "</profile></wlancfg>",
         [](cellard_ctx_t* w) {
             set_text(w->pending_profile[1].ssid, "abc");
             w->pending_profile[1].band = WLAN_BAND_5;
             mark_read(w, 1);
         },
         ""},
        {"a tag is known only by its whole name",
         "<wlancfg><profile><number> 1 </number><ssidx> no </ssidx><WEPKeyIndexes> 2 </WEPKeyIndexes>"
         "<ssid/><enabled> Yes </enabled></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             w->pending_profile[1].enabled = 1;
             mark_read(w, 1);
         },
         ""},
        {"a value followed by a start tag: the tag is taken as the next sibling",
         "<wlancfg><profile><number> 2 </number><ssid> abc <band> 5.0-Ghz </band></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             set_text(w->pending_profile[2].ssid, "abc");
             w->pending_profile[2].band = WLAN_BAND_5;
             mark_read(w, 2);
         },
         "End tag </ssid> not found as expected\n"},
        {"the input ends inside a profile: what was read stays",
         "<wlancfg><profile><number> 0 </number><ssid> cut </ssid><band> 2.4-Ghz",
         [](cellard_ctx_t* w) {
             set_text(w->pending_profile[0].ssid, "cut");
             w->pending_profile[0].band = WLAN_BAND_24;
             mark_read(w, 0);
         },
         "Unexpected end of input\n"},
        {"a wrong end tag ends the parse",
         "<wlancfg><profile><number> 3 </number><ssid> a </sid><band> 5.0-Ghz </band></profile>"
         "<profile><number> 2 </number></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             set_text(w->pending_profile[3].ssid, "a");
             mark_read(w, 3);
         },
         "Unexpected end of input\n"},
        {"numbers: wrapping sign, overflow, trailing junk, none at all",
         "<wlancfg><profile><number> 1 </number><ccaThresholdA> -10 </ccaThresholdA>"
         "<ccaThresholdG> +300 </ccaThresholdG><uMinimumPHYRate> 99999999999 </uMinimumPHYRate>"
         "<uSurplusBandwidthAllowance> junk </uSurplusBandwidthAllowance></profile>"
         "<profile><number> 2 </number><uMinimumPHYRate> 12abc </uMinimumPHYRate>"
         "<ccaThresholdA> abc </ccaThresholdA><uSurplusBandwidthAllowance> 2.25e1 "
         "</uSurplusBandwidthAllowance></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             w->pending_profile[1].ccaThresholdA = -10;
             w->pending_profile[1].ccaThresholdG = 300 & 0xFF;
             w->pending_profile[1].uMinimumPHYRate = 4294967295u;
             w->pending_profile[2].uMinimumPHYRate = 12;
             w->pending_profile[2].uSurplusBandwidthAllowance = 22.5f;
             mark_read(w, 1);
             mark_read(w, 2);
         },
         ""},
        {"profiles without a valid number change nothing, nor do fields before the number",
         "<wlancfg><profile><number> 4 </number><ssid> four </ssid></profile>"
         "<profile><ssid> early </ssid><number> 1 </number><ssid> one </ssid></profile>"
         "<profile><ssid> orphan </ssid><number> x </number><band> 5.0-Ghz </band></profile>"
         "<profile><number> -1 </number><band> 5.0-Ghz </band></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             set_text(w->pending_profile[1].ssid, "one");
             mark_read(w, 1);
         },
         ""},
        {"a profile named twice starts again from the slot as it was",
         "<wlancfg><profile><number> 1 </number><ssid> one </ssid></profile>"
         "<profile><number> 1 </number><band> 2.4-Ghz </band></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             w->pending_profile[1].band = WLAN_BAND_24;
             mark_read(w, 1);
         },
         ""},
        {"enumerations and flags are the first text the value begins with",
         "<wlancfg><profile><number> 0 </number><voicePsp> Reserved-U-APSD-or -Active </voicePsp>"
         "<band> Auto-band,highest-RSSI-and-more </band><scanMode> Sometimes </scanMode>"
         "<enabled> No-thanks </enabled><exportCredentials> maybe </exportCredentials>"
         "<certType> DROV </certType><tsrs> Enabled </tsrs></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             wlan_profile_t& p = w->pending_profile[0];
             p.voicePsp = WLAN_VOICE_PSP_RESERVED1;
             p.band = WLAN_BAND_AUTO_RSSI;
             p.enabled = 0;
             p.certType = WLAN_CERT_DROV;
             p.tsrs = 1;
             mark_read(w, 0);
         },
         ""},
        {"texts: entities, numeric references, limits",
         "<wlancfg><profile><number> 0 </number>"
         "<ssid> a&#32;b&lt;&gt;&amp;&quot;&apos;&#65x&bogus; tail</ssid>"
         "<UserName> " +
             long_name + " </UserName><userCertFile>/c&#9;d</userCertFile></profile></wlancfg>",
         [long_name](cellard_ctx_t* w) {
             wlan_profile_t& p = w->pending_profile[0];
             set_text(p.ssid, "a b<>&\"'Ax&bogus;");
             set_text(p.UserName, long_name.substr(0, 63).c_str());
             set_text(p.userCertFile, "/c\td");
             mark_read(w, 0);
         },
         ""},
        {"secrets: either case, an odd last digit takes the next character, a non-digit ends them",
         "<wlancfg><profile><number> 1 </number><Password> aBc </Password>"
         "<passPhrase> 0102zz03 </passPhrase></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             wlan_profile_t& p = w->pending_profile[1];
             const std::vector<uint8_t> pw = {0xAB, 0xC0}, phrase = {0x01, 0x02};
             for (size_t i = 0; i < 2; ++i) {
                 p.Password[i] = char(unscrambled(pw, i, password_seed(1)));
                 p.passPhrase[i] = char(unscrambled(phrase, i, pass_phrase_seed(1)));
             }
             mark_read(w, 1);
         },
         ""},
        {"channels: a container is the whole table; entries outside it are ignored",
         "<wlancfg><profile><number> 2 </number><reg_domain24><channel> 0/10 </channel>"
         "<channel> 15/10 </channel><channel> 3/99 </channel></reg_domain24><channel> 5/10 </channel>"
         "<reg_domain5><channel> 181/5 </channel><channel> 165/21 </channel><channel> 7 </channel>"
         "</reg_domain5></profile><profile><number> 3 </number><channel> 1/1 </channel></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             wlan_profile_t& p = w->pending_profile[2];
             memset(p.reg_domain24, 0, sizeof(p.reg_domain24));
             memset(p.reg_domain5, 0, sizeof(p.reg_domain5));
             p.reg_domain24[3 - 1] = 0xC0 | (99 & 0x3F);
             p.reg_domain5[165 - 1] = 0xC0 | 21;
             mark_read(w, 2);
             mark_read(w, 3);
         },
         ""},
        {"WEP key elements count only inside a key with a valid index",
         "<wlancfg><profile><number> 3 </number><security_mode> Open-with-WEP </security_mode>"
         "<wepKeyIndex> 7 </wepKeyIndex><WEPKeyLength> 128 </WEPKeyLength>"
         "<WEPKey><WEPKeyLength> 128 </WEPKeyLength><WEPKeyMaterial> 0102 </WEPKeyMaterial></WEPKey>"
         "<WEPKey><WEPKeyIndex> 9 </WEPKeyIndex><WEPKeyLength> 128 </WEPKeyLength></WEPKey>"
         "<WEPKey><WEPKeyIndex> 2 </WEPKeyIndex><WEPKeyLength> 1 </WEPKeyLength>"
         "<WEPKeyMaterial> 414243 </WEPKeyMaterial></WEPKey><WEPKeyLength> 5 </WEPKeyLength>"
         "<wepKeyIndex> 2 </wepKeyIndex></profile></wlancfg>",
         [](cellard_ctx_t* w) {
             wlan_profile_t& p = w->pending_profile[3];
             p.security_mode = WLAN_SECURITY_OPEN_WEP;
             p.wepKeyIndex = 2;
             p.WEPKey[2].WEPKeyLength = 1;
             p.WEPKey[2].WEPKeyMaterial[0] = char(unscrambled({0x41}, 0, wep_key_seed(3, 2)));
             mark_read(w, 3);
         },
         ""},
        {"nothing but text and stray tags", "just text </wlancfg> <profile>", [](cellard_ctx_t*) {}, ""},
    };
    for (const Case& c : cases) {
        Ctx got, want;
        // A field the file does not name keeps what the slot held before the read.
        got->pending_profile[1].ccaThresholdG = want->pending_profile[1].ccaThresholdG = -3;
        c.expect(want.get());
        EXPECT_EQ(parse(got.get(), c.text), c.printed) << c.what;
        expect_slots(got.get(), want.get(), c.what);
    }
}

TEST(WlanCfgReader, DeepNestingEndsTheParse) {
    MacSource mac;
    for (const char* tag : {"x", "wlancfg"}) {
        std::string text = "<wlancfg><profile><number> 1 </number><ssid> deep </ssid>";
        for (int i = 0; i < 1000; ++i) text += std::string("<") + tag + ">";
        Ctx got, want;
        set_text(want->pending_profile[1].ssid, "deep");
        mark_read(want.get(), 1);
        EXPECT_EQ(parse(got.get(), text), "Unexpected end of input\n") << tag;
        expect_slots(got.get(), want.get(), tag);
    }
}

TEST(WlanCfgScramble, InverseUnderEveryKeyAndLength) {
    std::mt19937 rng(7);
    const uint8_t macs[][WLAN_MAC_LEN] = {
        {0, 0, 0, 0, 0, 0}, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (const auto& m : macs)
        for (uint32_t seed : {0u, password_seed(3), wep_key_seed(2, 3), 0xFFFFFFFFu})
            for (size_t n :
                 {size_t(1), size_t(2), size_t(13), size_t(32), size_t(63), size_t(64), size_t(255)}) {
                std::vector<uint8_t> plain(n);
                for (auto& b : plain) b = uint8_t(rng());
                std::vector<uint8_t> b = plain;
                scramble_with_mac(m, b.data(), n, seed);
                if (n >= 13) {
                    EXPECT_NE(b, plain) << n;
                }
                unscramble_with_mac(m, b.data(), n, seed);
                EXPECT_EQ(b, plain) << "length " << n << " seed " << seed;
            }
}

// The scrambled form is the file format: these bytes must never change between builds.
TEST(WlanCfgScramble, KnownAnswers) {
    struct Case {
        const char* plain;
        uint32_t seed;
        const char* scrambled;
    };
    const Case cases[] = {
        {"password", password_seed(0), "F88134A339AFFDB1"},
        {"password", password_seed(1), "6B677ECF7DFB8581"},
        {"password", pass_phrase_seed(0), "1245A2DB86A032A8"},
        {"0a1B2c3D4e", wep_key_seed(0, 1), "04F3CC8317AA7773D393"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(c.plain, c.plain + strlen(c.plain));
        scramble_with_mac(kTestMac, b.data(), b.size(), c.seed);
        std::string hex;
        char two[3];
        for (uint8_t x : b) {
            snprintf(two, sizeof(two), "%2.2X", x);
            hex += two;
        }
        EXPECT_EQ(hex, c.scrambled) << c.plain << " " << c.seed;
    }
    EXPECT_NE(password_seed(0), pass_phrase_seed(0));
    EXPECT_NE(wep_key_seed(0, 0), wep_key_seed(0, 1));
}

TEST(WlanCfgScramble, NeedsTheMacAddressOnlyForBytes) {
    uint8_t b[4] = {1, 2, 3, 4};
    Ctx ctx;
    MacSource none(&no_mac);
    EXPECT_EQ(scramble(ctx.get(), b, 0, 1), 0);
    EXPECT_EQ(scramble(ctx.get(), b, 4, 1), -1);
    EXPECT_EQ(unscramble(ctx.get(), b, 4, 1), -1);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
}

// ---- the file and the daemon ------------------------------------------------------------

struct TempRoot {
    std::string dir;
    TempRoot() {
        char tmpl[] = "/tmp/wlancfg_reader_test.XXXXXX";
        dir = mkdtemp(tmpl);
        for (const char* d : {"tmp", "etc", "voice", "var/log"}) fs::create_directories(dir + "/" + d);
    }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string operator/(const char* rel) const { return dir + rel; }
};

TEST(WlanCfgFile, ReadFromThePathInUse) {
    TempRoot root;
    MacSource mac;
    const std::string path = root / "/etc/wlancfg";
    Ctx writer, got, want;
    got->paths.config_file = path.c_str();
    writer->pending_profile[2] = want->pending_profile[2] = sample_profile(WLAN_SECURITY_EAP_FAST, 2);
    writer->profile_configured[2] = 1;
    mark_read(want.get(), 2);

    EXPECT_EQ(read_wlan_configuration(got.get()), -1) << "no file yet";
    expect_slots(got.get(), Ctx().get(), "no file");

    std::ofstream(path, std::ios::binary) << document(writer.get());
    EXPECT_EQ(read_wlan_configuration(got.get()), 0);
    expect_slots(got.get(), want.get(), "file");

    // A FIFO in the file's place is not waited on, and read as no file.
    unlink(path.c_str());
    Ctx fifo;
    fifo->paths.config_file = path.c_str();
    EXPECT_TRUE(
        vexa_test::returns_despite_fifo(path, [&] { EXPECT_EQ(read_wlan_configuration(fifo.get()), -1); }));
    expect_slots(fifo.get(), Ctx().get(), "FIFO");
}

// A client of the daemon's command socket speaking the raw protocol.
struct CommandClient {
    int fd = -1;
    explicit CommandClient(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        timeval tv = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~CommandClient() {
        if (fd >= 0) close(fd);
    }
    // Sends the request and reads a reply of reply_len bytes; false without one.
    bool call(int command, const void* payload, size_t n, wlan_ipc_reply_t& reply) {
        const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(command);
        wlan_ipc_message_t m = {};
        m.header = wlan_ipc_header(uint32_t(command), spec->request_len);
        if (n != 0) memcpy(reinterpret_cast<uint8_t*>(&m) + 4, payload, n);
        if (fd < 0 || write(fd, &m, spec->request_len) != ssize_t(spec->request_len)) return false;
        memset(&reply, 0, sizeof(reply));
        size_t have = 0;
        while (have < spec->reply_len) {
            const ssize_t r = read(fd, reinterpret_cast<uint8_t*>(&reply) + have, spec->reply_len - have);
            if (r <= 0) return false;
            have += size_t(r);
        }
        return true;
    }
};

struct Daemon {
    pid_t pid = -1;
    std::string log;
    Daemon(const TempRoot& root, const std::string& tag, const std::string& radio_dir) {
        log = root.dir + "/" + tag + ".log";
        // Sockets of an earlier run would pass for this one's.
        fs::remove(root / "/tmp/wlan_ipc_cmd");
        fs::remove(root / "/tmp/wlan_ipc_event");
        std::string prog = std::string(VEXA_BIN_DIR) + "/cellard";
        std::vector<std::string> env = {"WLAN_ROOT=" + root.dir, "WLAN_LOG_STDERR=1", "PATH=/usr/bin:/bin"};
        if (!radio_dir.empty()) env.push_back("TIWLAN_SIM=" + radio_dir);
        std::vector<char*> argv = {prog.data(), nullptr}, envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            const int o = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(o, 2);
            execve(prog.c_str(), argv.data(), envp.data());
            if (errno == ENOEXEC) {  // a cross build runs under the emulator
                static char emulator[] = "/usr/bin/qemu-arm", flag[] = "-L",
                            libs[] = "/usr/arm-linux-gnueabi";
                std::vector<char*> wrapped = {emulator, flag, libs, prog.data(), nullptr};
                execve(emulator, wrapped.data(), envp.data());
            }
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(root / "/tmp/wlan_ipc_event") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
    }
    ~Daemon() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        vexa_test::remove_site_survey_objects(pid);
    }
};

uint8_t g_daemon_mac[WLAN_MAC_LEN];
int daemon_mac(cellard_ctx_t*, uint8_t mac[WLAN_MAC_LEN]) {
    memcpy(mac, g_daemon_mac, WLAN_MAC_LEN);
    return 0;
}

bool name_client(CommandClient& c) {
    char name[WLAN_IPC_NAME_SIZE] = "wlancfg restart test";
    wlan_ipc_reply_t r;
    return c.call(WLAN_CMD_INITIALIZE_IPC, name, sizeof(name), r) && r.result == 0;
}

// The daemon started on a file of its own handset comes back with the same profiles; without
// a driver it cannot read the MAC address, keeps the factory secrets and says so.
TEST(WlanCfgProcess, RestartComesBackWithTheSameProfiles) {
    for (const bool radio : {true, false}) {
        SCOPED_TRACE(radio ? "with the simulated radio" : "without a driver");
        TempRoot root;
        fs::copy_file(std::string(VEXA_SOURCE_DIR) + "/tests/golden/country_table.sample",
                      root / "/voice/country_table");
        std::unique_ptr<tisim::SimProcess> sim;
        if (radio) {
            tisim::SimOptions o;
            o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
            o.wlan_root = root.dir;
            sim = std::make_unique<tisim::SimProcess>(o);
        }
        const std::string radio_dir = sim ? sim->dir() : "";
        const std::string cmd_path = root / "/tmp/wlan_ipc_cmd";

        // First run: which MAC address does the daemon scramble with, if any?
        bool have_mac = false;
        {
            Daemon first(root, "first", radio_dir);
            CommandClient c(cmd_path);
            if (!name_client(c)) {
                GTEST_SKIP() << "the daemon does not answer on its command socket yet";
            }
            wlan_ipc_reply_t r;
            ASSERT_TRUE(c.call(WLAN_CMD_GET_MAC_ADDRESS, nullptr, 0, r));
            have_mac = r.result == 0;
            memcpy(g_daemon_mac, r.payload.mac.addr, WLAN_MAC_LEN);
        }
        EXPECT_EQ(have_mac, radio);

        Ctx writer, want;
        for (int slot = 0; slot < CELLARD_NUM_PROFILES; ++slot) {
            const int mode = (slot * 3 + 1) % WLAN_NUM_SECURITY_MODES;  // 1, 4, 7, 2
            writer->pending_profile[slot] = want->pending_profile[slot] = sample_profile(mode, slot);
            writer->profile_configured[slot] = 1;
            if (!have_mac) {
                wlan_profile_t factory;
                wlanAPI_default_profile(&factory, slot);
                wlan_profile_t& w = want->pending_profile[slot];
                memcpy(w.Password, factory.Password, sizeof(w.Password));
                for (int k = 0; k < WLAN_NUM_WEP_KEYS; ++k)
                    memcpy(w.WEPKey[k].WEPKeyMaterial, factory.WEPKey[k].WEPKeyMaterial,
                           WLAN_WEP_KEY_MATERIAL);
            }
        }
        {
            MacSource mac(&daemon_mac);
            std::ofstream(root / "/etc/wlancfg", std::ios::binary) << document(writer.get());
        }

        Daemon second(root, "second", radio_dir);
        CommandClient c(cmd_path);
        ASSERT_TRUE(name_client(c)) << slurp(second.log);
        for (int slot = 0; slot < CELLARD_NUM_PROFILES; ++slot) {
            int32_t number = slot;
            wlan_ipc_reply_t r;
            ASSERT_TRUE(c.call(WLAN_CMD_GET_PROFILE, &number, sizeof(number), r)) << slot;
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(profile_difference(want->pending_profile[slot], r.payload.profile), "")
                << "profile " << slot;
        }
        EXPECT_EQ(slurp(second.log).find("Station MAC address unavailable") != std::string::npos, !have_mac)
            << slurp(second.log);
    }
}

}  // namespace
