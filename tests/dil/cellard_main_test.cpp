/*
 * Checks start-up, option parsing, the power monitor and the finished daemon. The in-process tests
 * work on a Ctx, a context record that init_cellard_ctx has just filled; the power monitor tests
 * add a temporary WLAN_ROOT, a command server and a clock that stands still. The later tests run
 * cellard as a child process under a TempRoot and judge it from outside, by its exit status,
 * output, sockets and the files it leaves. A daemon that is meant to serve needs a country table
 * copied into its root first, otherwise it exits with status 1. The in-process tests share global
 * state: __module_mask__, optind, the WLAN_ROOT variable and the server clock.
 */
#include "cellard_main.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellard_cmd.h"
#include "cellard_process.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_services.h"
#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_powerMonitor.h"
#include "fd_server.h"
#include "temp_root.h"
#include "wlan_log.h"
#include "wlan_records.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vexa_test::slurp;
using vexa_test::spit;
using vexa_test::wait_for_file;

// A WLAN_ROOT of its own, removed afterwards.
struct TempRoot : vexa_test::TempRoot {
    // The default list covers the places the daemon tests use: sockets in tmp, the profile file in
    // etc, the country table and power files in voice, the survey report in var/log. A test passes
    // a shorter list to make a directory absent.
    explicit TempRoot(std::initializer_list<const char*> subdirs = {"tmp", "etc", "voice", "var/log"})
        : vexa_test::TempRoot("cellard_main_test", subdirs) {}
};

// ---- the context record ------------------------------------------------------------

// The record as start-up must leave it, built field by field from the description;
// pointers and self-linked timers point into `real`, the mutex is taken from it.
void expected_record(cellard_ctx_t* e, cellard_ctx_t* real) {
    // Zeroes the padding as well, because the comparison covers raw bytes. A field not set below
    // is therefore expected to be zero.
    memset(e, 0, sizeof(*e));
    e->global_wlan_disable = 1;
    e->syslogLevel = 6;
    e->driverSyslogLevel = 3;
    e->reg24 = e->reg5 = 0x52;
    for (int i = 0; i < 4; ++i) {
        wlanAPI_default_profile(&e->pending_profile[i], i);
        wlanAPI_default_profile(&e->current_profile[i], i);
    }
    // The first two client slots are taken from the start by built-in clients without a
    // descriptor, hence fd -1. The strcpy relies on the memset above: the bytes after the
    // terminator are compared too.
    const char* names[2] = {"CLI", "Call State Behavior"};
    for (int i = 0; i < 2; ++i) {
        cmd_client_t& c = e->cmd_client[i];
        c.in_use = 1;
        c.fd = -1;
        strcpy(c.name, names[i]);
        // A timer linked to itself is in no list. The links have to hold addresses inside `real`,
        // since addresses inside the expected record would differ byte for byte.
        c.active_timer.next = c.active_timer.prev = &real->cmd_client[i].active_timer;
    }
    e->last_profile = -1;
    e->write_wlancfg = 1;
    e->min_power_level = 1;
    e->read_wlancfg = 1;
    e->radio_measurements = 1;
    // The bytes of a mutex depend on the platform and on who holds it, so they cannot be
    // predicted. Copying them takes the mutex out of the comparison; the test checks its locked
    // state separately with trylock.
    memcpy(&e->ctx_mutex, &real->ctx_mutex, sizeof(e->ctx_mutex));
    for (auto m : {&cellard_ctx_t::scan_timer, &cellard_ctx_t::oor_timer, &cellard_ctx_t::vad_timer,
                   &cellard_ctx_t::power_monitor_timer})
        (e->*m).next = (e->*m).prev = &(real->*m);
    e->cli_client = &real->cmd_client[0];
    e->call_state_client = &real->cmd_client[1];
    // This calls the table builder itself, so the comparison shows only that the record holds the
    // builder's output. The spot checks at the end of the test pin down the contents.
    build_all_domain_tables(e->all_channels24, e->all_channels5);
    // Only entry 4 is expected to be filled, and its index equals its userPriority. The other
    // entries stay zero from the memset.
    wlan_bandwidth_params_t& b = e->aggregate_bandwidth[4];
    b.userPriority = 4;
    b.trafficType = 1;
    b.direction = 3;
    b.aggregation = 1;
    b.nominalMsduSize = 150;
    b.maxMsduSize = 1500;
    b.minDataRate = b.meanDataRate = b.peakDataRate = 160;
    e->current_ap = &real->ap_info[0];
    e->previous_ap = &real->ap_info[1];
    // -1 means no active profile; get_active_profile answers null for it.
    e->active_profile = -1;
    e->event_watch = -1;
    // Taken from the real record, so this field cannot fail in the comparison. The test compares
    // it with cellard_default_services() on its own.
    e->services = real->services;
}

// Owns one initialised record for the length of a test. init_cellard_ctx returns with ctx_mutex
// locked, so a Ctx has to be destroyed on the thread that made it, which is the one allowed to
// unlock.
struct Ctx {
    std::unique_ptr<cellard_ctx_t> p = std::make_unique<cellard_ctx_t>();
    Ctx() {
        // make_unique hands over zeroed memory, in which a field that init forgot to clear would
        // look right. The 0xA5 pattern makes such a field show up.
        memset(p.get(), 0xA5, sizeof(*p));  // what init must clear
        init_cellard_ctx(p.get());
    }
    // The unlock has to come first, because destroying a locked mutex is undefined. The record's
    // memory is released after this body, when p is destroyed.
    ~Ctx() {
        pthread_mutex_unlock(&p->ctx_mutex);
        pthread_mutex_destroy(&p->ctx_mutex);
    }
    cellard_ctx_t* operator->() { return p.get(); }
};

TEST(CellardCtx, InitialRecordByteForByte) {
    // A value other than the expected 1023, so that the later check proves init sets the mask.
    __module_mask__ = 7;
    Ctx ctx;
    auto want = std::make_unique<cellard_ctx_t>();
    // Has to run after init, because it copies the mutex and takes addresses from the initialised
    // record.
    expected_record(want.get(), ctx.p.get());

    const auto* got_bytes = reinterpret_cast<const unsigned char*>(ctx.p.get());
    const auto* want_bytes = reinterpret_cast<const unsigned char*>(want.get());
    // The record's size serves as "no difference": it stays if the loop finds none. Otherwise the
    // offset in the message can be matched to a field of cellard_ctx_t.
    size_t first_diff = sizeof(cellard_ctx_t);
    for (size_t i = 0; i < sizeof(cellard_ctx_t); ++i)
        if (got_bytes[i] != want_bytes[i]) {
            first_diff = i;
            break;
        }
    EXPECT_EQ(first_diff, sizeof(cellard_ctx_t)) << "first differing byte at offset " << first_diff;
    EXPECT_EQ(__module_mask__, 1023u);
    // Every event of the driver adapter's reaches this layer.
    ASSERT_EQ(ctx->services, cellard_default_services());
    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_NE(ctx->services->dal_hooks, nullptr);
    const cellard_dal_hooks_t& h = *ctx->services->dal_hooks;
    for (bool filled : {h.conn_failed != nullptr, h.signal_strength != nullptr, h.state_changed != nullptr,
                        h.profile_selected != nullptr, h.dpm_request != nullptr, h.call_admission != nullptr,
                        h.first_beacon != nullptr, h.start_scan_timer != nullptr,
                        h.start_oor_timer != nullptr, h.stop_oor_timer != nullptr})
        EXPECT_TRUE(filled);
    // And every seam of the daemon is the real one.
    const cellard_services_t& s = *ctx->services;
    for (bool filled : {s.site_survey != nullptr, s.connector != nullptr, s.profile_writer != nullptr,
                        s.station_mac != nullptr, s.statistics != nullptr, s.command != nullptr})
        EXPECT_TRUE(filled);

    // The main thread keeps the mutex through start-up.
    EXPECT_EQ(pthread_mutex_trylock(&ctx->ctx_mutex), EBUSY);

    // Values of the tables init relies on, in the record itself.
    EXPECT_EQ(ctx->pending_profile[0].enabled, 1);
    EXPECT_STREQ(ctx->pending_profile[0].ssid, "pelbo");
    EXPECT_EQ(ctx->current_profile[3].enabled, 0);
    EXPECT_EQ(ctx->current_profile[3].number, 3);
    int allowed5 = 0;
    // The top bit, 0x80, marks a channel as allowed, so this counts the allowed 5 GHz channels.
    for (uint8_t e : ctx->all_channels5) allowed5 += (e & 0x80) != 0;
    EXPECT_EQ(allowed5, 26);
    // The tables are indexed by channel number minus one, so channel 52 is entry 51. Its value
    // 0x8E has the 0x80 bit set, which makes it one of the 26 counted above.
    EXPECT_EQ(ctx->all_channels5[52 - 1], 0x8E);
    for (uint8_t e : ctx->all_channels24) EXPECT_NE(e & 0x80, 0);
}

TEST(CellardCtx, ActiveProfile) {
    Ctx ctx;
    struct Case {
        int active;
        int want;  // index into current_profile, -1: none
    };
    // Valid indexes run from 0 to 3. The cases take both ends, the first value past the top, the
    // usual -1 and one more negative number.
    for (const Case c : {Case{-1, -1}, Case{0, 0}, Case{3, 3}, Case{4, -1}, Case{-2, -1}}) {
        ctx->active_profile = c.active;
        wlan_profile_t* want = c.want < 0 ? nullptr : &ctx->current_profile[c.want];
        EXPECT_EQ(get_active_profile(ctx.p.get()), want) << c.active;
    }
}

// The mode in force is the maximum over the clients whose slot is in use, not simply the latest
// request. With the CLI asking for 2 and another client at 6, the result is 6; if that other slot
// is free, it is 2.
TEST(CellardCtx, PowerModeInForceIsTheHighestOfTheClients) {
    struct Case {
        const char* what;
        int cli, call_state, other, other_in_use;
        int request;  // asked for by the CLI client
        // A refused request returns 12 and changes nothing: the CLI client keeps its 3 and the
        // mode in force keeps the -1 set before the call.
        int result, in_force;
    };
    const Case cases[] = {
        {"CLI alone", 0, 0, 0, 0, 1, 0, 1},
        {"call state higher", 0, 4, 0, 0, 1, 0, 4},
        {"another client higher", 0, 0, 6, 1, 2, 0, 6},
        {"a free slot does not count", 0, 0, 6, 0, 2, 0, 2},
        {"out of range above", 3, 0, 0, 0, 7, 12, -1},
        {"out of range below", 3, 0, 0, 0, -1, 12, -1},
    };
    for (const auto& c : cases) {
        Ctx ctx;
        ctx->cli_client->power_mode = c.cli;
        ctx->call_state_client->power_mode = c.call_state;
        // Slot 5 lies beyond the two that init occupies, so its in_use flag is entirely the test's
        // to set.
        ctx->cmd_client[5].in_use = c.other_in_use;
        ctx->cmd_client[5].power_mode = c.other;
        // -1 is not an accepted mode, so finding it afterwards proves that the call did not write
        // the field.
        ctx->power_mode = -1;
        EXPECT_EQ(set_client_power_mode(ctx.p.get(), ctx->cli_client, c.request), c.result) << c.what;
        EXPECT_EQ(ctx->power_mode, c.in_force) << c.what;
        EXPECT_EQ(ctx->cli_client->power_mode, c.result == 0 ? c.request : c.cli) << c.what;
    }
}

TEST(CellardOptions, EveryOptionReachesItsField) {
    Ctx ctx;
    // Each value checked below differs from what init leaves, for instance level 7 against 6 and
    // radio measurements 0 against 1, so an option that is ignored makes its check fail. The -y
    // gets 0 so that the test does not sleep.
    const char* argv[] = {"cellard", "-M", "5",  "-S", "7",  "-w", "-z", "-P", "-x", "-m",   "-p",
                          "Active",  "-c", "/a", "-r", "/b", "-s", "/c", "-y", "0",  nullptr};
    // getopt keeps its position in global variables. Setting optind to 0 makes glibc start over,
    // whatever was parsed earlier in this process.
    optind = 0;
    // The count leaves out the closing null pointer, as argc does for a real main.
    parse_options(int(std::size(argv)) - 1, const_cast<char**>(argv), ctx.p.get());
    EXPECT_EQ(__module_mask__, 5u);
    EXPECT_EQ(ctx->syslogLevel, 7);
    EXPECT_EQ(ctx->write_wlancfg, 0);
    EXPECT_EQ(ctx->read_wlancfg, 0);
    EXPECT_EQ(ctx->power_monitor, 1);
    EXPECT_EQ(ctx->force_continuous_scan, 1);
    EXPECT_EQ(ctx->radio_measurements, 0);
    // The mode's number is its place in the list the usage prints, counted from Auto as 0, which
    // makes Active 6.
    EXPECT_EQ(ctx->min_power_level, 6);
    EXPECT_STREQ(ctx->paths.config_file, "/a");
    EXPECT_STREQ(ctx->paths.country_table, "/b");
    EXPECT_STREQ(ctx->paths.sitesurvey_report, "/c");
}

// ---- the power monitor -------------------------------------------------------------

struct timespec g_clock_now = {5000, 250};
// Since this time does not advance, expiries can be compared exactly: a timer set for one minute
// ahead expires at 5060 s and 250 ns.
void fixed_clock(struct timespec* now) { *now = g_clock_now; }

// Gives the monitor what it needs without a running loop; the tests call its functions directly.
// Members are destroyed in reverse order after the destructor body, so the server is closed while
// the context still exists, and the directory goes last.
struct PowerMonitorFixture {
    TempRoot root;
    Ctx ctx;
    explicit PowerMonitorFixture(std::initializer_list<const char*> subdirs) : root(subdirs) {
        setenv("WLAN_ROOT", root.dir.c_str(), 1);
        fd_server_set_clock(&fixed_clock);
        EXPECT_EQ(fd_server_init(&ctx->cmd_server, 4, nullptr), 0);
        // The timer callback is handed only the server and the timer, so the context is attached
        // to the server.
        fd_server_set_server_data(ctx->cmd_server, ctx.p.get());
    }
    ~PowerMonitorFixture() {
        // power_monitor_timer is part of the context but linked into the server's list. It is
        // taken out before the server is closed and the record freed.
        fd_server_kill_all_timers(ctx->cmd_server);
        fd_server_close(ctx->cmd_server);
        // The clock and WLAN_ROOT belong to the whole process, so both are put back for the tests
        // that follow.
        fd_server_set_clock(nullptr);
        unsetenv("WLAN_ROOT");
    }
};

TEST(PowerMonitor, StartTurnsTheInProgressFileIntoTheResult) {
    struct Case {
        const char* what;
        const char* in_progress;  // null: absent
        const char* old_result;   // null: absent
        const char* want_result;  // null: absent
    };
    const Case cases[] = {
        {"previous run's measurements become the result", "run 1\n", "run 0\n", "run 1\n"},
        {"no in-progress file leaves the old result", nullptr, "run 0\n", "run 0\n"},
        {"nothing before, nothing after", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        PowerMonitorFixture f({"voice"});
        const std::string in = f.root / "/voice/pwr_test_in_progress",
                          out = f.root / "/voice/power_consumption.csv";
        if (c.in_progress) spit(in, c.in_progress);
        if (c.old_result) spit(out, c.old_result);
        InitPowerMonitor(f.ctx.p.get());
        // Holds in all three cases: the file was either moved to the result or never there. Init
        // does not create a new one; that is left to the first tick.
        EXPECT_FALSE(fs::exists(in)) << c.what;
        EXPECT_EQ(fs::exists(out), c.want_result != nullptr) << c.what;
        if (c.want_result) {
            EXPECT_EQ(slurp(out), c.want_result) << c.what;
        }
        const fd_timer_t& t = f.ctx->power_monitor_timer;
        // The server is new and has no other timer, so the monitor's timer has to be the first in
        // its list.
        EXPECT_EQ(f.ctx->cmd_server->timers.next, &t) << c.what;
        EXPECT_EQ(t.expiry.tv_sec, g_clock_now.tv_sec + 60) << c.what;
        EXPECT_EQ(t.expiry.tv_nsec, g_clock_now.tv_nsec) << c.what;
        EXPECT_EQ(t.callback, &PowerMonitorTimer) << c.what;
    }
}

// Each expiry is counted from the previous one, not from the current time. Starting at 1000, three
// ticks give 1060, 1120 and 1180 although the clock reads 5000; counting from the clock would give
// 5060 at the first tick.
TEST(PowerMonitor, MinuteTickDoesNotDriftAndSkipsAMissingDirectory) {
    struct Case {
        const char* what;
        std::initializer_list<const char*> dirs;
        bool file_made;
    };
    const Case cases[] = {
        {"the in-progress file is created and kept", {"voice"}, true},
        {"no /voice: the tick only moves on", {}, false},
    };
    for (const auto& c : cases) {
        PowerMonitorFixture f(c.dirs);
        fd_timer_t* t = &f.ctx->power_monitor_timer;
        t->expiry = {1000, 7};  // the loop ran late: the clock is far ahead
        t->callback = &PowerMonitorTimer;
        for (int tick = 1; tick <= 3; ++tick) {
            // A result of 1 keeps the timer going. It is expected without the directory too, so a
            // missing /voice does not end the monitor.
            EXPECT_EQ(PowerMonitorTimer(f.ctx->cmd_server, t), 1) << c.what;
            EXPECT_EQ(t->expiry.tv_sec, 1000 + 60 * tick) << c.what;
            EXPECT_EQ(t->expiry.tv_nsec, 7) << c.what;
        }
        const std::string in = f.root / "/voice/pwr_test_in_progress";
        EXPECT_EQ(fs::exists(in), c.file_made) << c.what;
        if (c.file_made) {
            // Three ticks on the same file leave it empty, so here they create it without adding
            // content.
            EXPECT_EQ(fs::file_size(in), 0u) << c.what;
        }
    }
}

// ---- the daemon as a process -------------------------------------------------------

// cellard started under a root, with its standard output and error in files there.
struct Daemon : vexa_test::CellardProcess {
    // The tag names the output files, which keeps several daemons under one root apart. With
    // country_table false the table is left to the test, so a start without one can be tested as
    // well.
    Daemon(const TempRoot& root, std::vector<std::string> args, const std::string& tag = "d")
        : CellardProcess(root.dir, {.args = std::move(args),
                                    .country_table = false,
                                    .out = root.dir + "/" + tag + ".out",
                                    .err = root.dir + "/" + tag + ".err"}) {}
    std::string stderr_text() const { return log(); }
};

bool wait_for(const std::string& path) { return wait_for_file(path); }

void copy_country_table(const TempRoot& root) { root.copy_country_table(); }

// The text is compared whole with standard output, so a change of wording in the daemon has to be
// made here too. The numbers are the values in force when the usage is printed, which is why -z
// and -w turn their "default" into 0.
std::string usage_text(const std::string& c, const std::string& r, const std::string& s, int level, int read,
                       int write, int power) {
    std::ostringstream u;
    u << "Usage:\n"
      << "\t-c configuration file name: " << c << "\n"
      << "\t-r country table file name: " << r << "\n"
      << "\t-s site-survey report file name: " << s << "\n"
      << "\t-S Initial Syslog Level [1-7] default is " << level << "\n"
      << "\t-z Disable reading of wlancfg, default is " << read << "\n"
      << "\t-w Disable writing of wlancfg, default is " << write << "\n"
      << "\t-P Generate PowerMonitor report, default is " << power << "\n"
      << "\t-y Sleep n seconds\n"
      << "\t-m Radio Measurements disabled, default is enabled\n"
      << "\t-x Force continuous scan mode\n"
      << "\t-p [Auto | VeryLongDoze | LongDozePlus | ShortDozePlus | LongDoze | ShortDoze | Active]"
      << " - Set the minimum power save level\n";
    return u.str();
}

TEST(CellardProcess, UsageAndExitStatuses) {
    TempRoot root;
    // Without options, the three paths are the built-in ones placed under WLAN_ROOT.
    const std::string c = root / "/etc/wlancfg", r = root / "/voice/country_table",
                      s = root / "/var/log/sitesurvey.html";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // 0 when the usage was asked for, 2 when the command line was wrong. The usage goes to
        // standard output in both cases.
        int status;
        std::string usage;
    };
    // The numbers 6, 1, 1, 0 are what init leaves in syslogLevel, read_wlancfg, write_wlancfg and
    // power_monitor.
    const Case cases[] = {
        {"-q asks for the usage", {"-q"}, 0, usage_text(c, r, s, 6, 1, 1, 0)},
        {"unknown option", {"-k"}, 2, usage_text(c, r, s, 6, 1, 1, 0)},
        {"option without its argument", {"-c"}, 2, usage_text(c, r, s, 6, 1, 1, 0)},
        {"not a power mode", {"-p", "Fast"}, 2, usage_text(c, r, s, 6, 1, 1, 0)},
        {"the usage shows the values read so far",
         {"-c", "/x/cfg", "-r", "/x/ct", "-s", "/x/ss", "-S", "7", "-z", "-w", "-P", "-q"},
         0,
         usage_text("/x/cfg", "/x/ct", "/x/ss", 7, 0, 0, 1)},
    };
    int n = 0;
    for (const auto& k : cases) {
        // No country table is copied for these runs. The statuses 0 and 2 therefore also show that
        // the options are dealt with before the table is looked for, which would end in status 1.
        Daemon d(root, k.args, "usage" + std::to_string(n++));
        EXPECT_EQ(d.wait_exit(), k.status) << k.what;
        EXPECT_EQ(d.stdout_text(), k.usage) << k.what;
    }
    // Nothing was started by any of them.
    EXPECT_FALSE(fs::exists(root / "/tmp/wlan_ipc_cmd"));
}

TEST(CellardProcess, MissingCountryTableStopsBeforeAnySocket) {
    TempRoot root;
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"built-in path, no file", {}},
        {"-r names a missing file", {"-r", root / "/nowhere/table"}},
    };
    for (const auto& k : cases) {
        Daemon d(root, k.args);
        // Status 1 tells a failed start from a wrong command line, which gives 2.
        EXPECT_EQ(d.wait_exit(), 1) << k.what;
        EXPECT_NE(d.stderr_text().find("country table not found"), std::string::npos) << k.what;
        EXPECT_FALSE(fs::exists(root / "/tmp/wlan_ipc_cmd")) << k.what;
        EXPECT_FALSE(fs::exists(root / "/tmp/wlan_ipc_event")) << k.what;
    }
}

// The simulated radio's directory is used only when it is the daemon's own and nobody
// else may write to it; otherwise the daemon stops before any socket is made.
TEST(CellardProcess, RadioDirectoryMustBeTheDaemonsOwn) {
    struct Case {
        const char* what;
        mode_t mode;      // of the directory made for the case
        bool chown_away;  // given to another user (needs root)
        bool as_file;     // a plain file instead of a directory
        bool missing;
        bool starts;
        const char* reason;
    };
    // Only the write bits of group and others count: 0755 lets others read and still starts, while
    // 0770 has the group's write bit and 0703 that of others.
    const Case cases[] = {
        {"the daemon's own, 0700", 0700, false, false, false, true, ""},
        {"the daemon's own, 0755", 0755, false, false, false, true, ""},
        {"writable by the group", 0770, false, false, false, false, "writable by group or others (mode 770)"},
        {"writable by others", 0703, false, false, false, false, "writable by group or others (mode 703)"},
        {"another user's", 0700, true, false, false, false, "belongs to uid 65534"},
        {"a plain file", 0600, false, true, false, false, "does not name a directory"},
        {"a missing directory", 0700, false, false, true, false, "cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chown_away && geteuid() != 0) continue;  // only root can give a directory away
        TempRoot root;
        root.copy_country_table();
        const std::string dir = root / "/radio";
        if (c.as_file)
            spit(dir, "");
        else if (!c.missing)
            fs::create_directory(dir);
        if (!c.missing) {
            // Set explicitly, because the umask would otherwise decide the permissions of what was
            // just created.
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
            if (c.chown_away) {
                ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
            }
        }
        // Uses the base class, since Daemon has no way to pass an environment variable.
        vexa_test::CellardProcess d(root.dir, {.env = {"TIWLAN_SIM=" + dir},
                                               .country_table = false,
                                               .out = root.dir + "/d.out",
                                               .err = root.dir + "/d.err"});
        if (c.starts) {
            EXPECT_TRUE(d.wait_serving()) << d.log();
            EXPECT_EQ(d.stop(), 255) << d.log();
            continue;
        }
        EXPECT_EQ(d.wait_exit(), 1) << d.log();
        EXPECT_NE(d.log().find(c.reason), std::string::npos) << d.log();
        EXPECT_FALSE(fs::exists(root / "/tmp/wlan_ipc_cmd"));
    }
}

// Copies of the profile file that a daemon killed while writing left behind are removed
// at the next start, before the file is read; nothing else beside the file is touched.
TEST(CellardProcess, LeftoverProfileCopiesAreRemovedAtStart) {
    TempRoot root;
    root.copy_country_table();
    const std::string etc = root / "/etc";
    // A leftover is the file's name, a dot and exactly six letters or digits.
    const std::vector<std::string> leftovers = {"wlancfg.Ab12Cd", "wlancfg.zzzzzz", "wlancfg.000000"};
    // Each of these misses the pattern in one way: too short, a further suffix, no dot, another
    // base name, a hyphen, and seven characters instead of six.
    const std::vector<std::string> kept = {"wlancfg.abc",  "wlancfg.Ab12Cd.bak", "wlancfgXAb12Cd",
                                           "other.Ab12Cd", "wlancfg.Ab-2Cd",     "wlancfg.Ab12Cde"};
    for (const std::string& n : leftovers) spit(etc + "/" + n, "<wlancfg><profile>half");
    for (const std::string& n : kept) spit(etc + "/" + n, "keep");
    // The directory and the symbolic link below do have matching names, so only their type keeps
    // them from being removed.
    fs::create_directory(etc + "/wlancfg.Dir123");
    spit(root / "/elsewhere", "not the daemon's to remove");
    fs::create_symlink(root / "/elsewhere", etc + "/wlancfg.Sym456");
    // -w turns off writing of the profile file, so that changes in etc come from the clean-up and
    // not from a save.
    vexa_test::CellardProcess d(root.dir,
                                {.args = {"-w"}, .country_table = false, .err = root.dir + "/d.err"});
    EXPECT_TRUE(d.wait_serving()) << d.log();
    EXPECT_EQ(d.stop(), 255) << d.log();
    for (const std::string& n : leftovers) EXPECT_FALSE(fs::exists(etc + "/" + n)) << n;
    for (const std::string& n : kept) EXPECT_EQ(slurp(etc + "/" + n), "keep") << n;
    EXPECT_TRUE(fs::is_directory(etc + "/wlancfg.Dir123"));
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(etc + "/wlancfg.Sym456"));
    EXPECT_EQ(slurp(root / "/elsewhere"), "not the daemon's to remove");
    // Exactly the three regular files are counted; the matching directory and link are not.
    EXPECT_NE(d.log().find("Removed 3 unfinished copies of"), std::string::npos) << d.log();
}

// Starts cellard, waits until both sockets exist, stops it with SIGTERM.
struct RunningDaemon {
    Daemon d;
    // False if a socket did not appear in time. The constructor does not fail the test itself, so
    // each test has to assert this before going on.
    bool up;
    RunningDaemon(const TempRoot& root, std::vector<std::string> args) : d(root, std::move(args)) {
        up = wait_for(root / "/tmp/wlan_ipc_cmd") && wait_for(root / "/tmp/wlan_ipc_event");
    }
    int terminate() { return d.stop(SIGTERM); }
};

TEST(CellardProcess, SigtermStopsInOrderWithStatus255) {
    TempRoot root;
    copy_country_table(root);
    RunningDaemon run(root, {});
    ASSERT_TRUE(run.up) << run.d.stderr_text();
    struct stat st;
    // stat fills st only on success, so a failure has to stop the test before the mode is read.
    ASSERT_EQ(stat((root / "/tmp/wlan_ipc_cmd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);  // for the owner and the clients' group only
    EXPECT_EQ(run.terminate(), 255);
    const std::string log = run.d.stderr_text();
    const char* in_order[] = {"Cellard is about to shut down.", "Returned from server, wakeup reason 4",
                              "Ending ScanServerThread"};
    // Each search starts where the previous line was found, so a line logged too early counts as
    // missing. After a miss the position stays, and the remaining lines are still checked.
    size_t at = 0;
    for (const char* line : in_order) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
}

TEST(CellardProcess, ModuleMaskOfTheDaemonRulesTheLibrary) {
    // Both loops log "No pending timers" at debug level before their first wait; the
    // library gates the line on the daemon's -M, not on its own 0xFFFFFFFF.
    struct Case {
        const char* mask;
        bool cmd_line, scan_line;
    };
    // Bit 2 of the mask lets the command server's line through and bit 4 the scan server's. With 0
    // neither appears, although the level would allow both.
    for (const Case c : {Case{"0", false, false}, Case{"2", true, false}, Case{"4", false, true}}) {
        TempRoot root;
        copy_country_table(root);
        // The level has to be raised to 7, because the default of 6 leaves out debug lines
        // whatever the mask says.
        RunningDaemon run(root, {"-S", "7", "-M", c.mask});
        ASSERT_TRUE(run.up) << run.d.stderr_text();
        EXPECT_EQ(run.terminate(), 255);
        const std::string log = run.d.stderr_text();
        EXPECT_EQ(log.find("CMD SERVER No pending timers") != std::string::npos, c.cmd_line) << c.mask << log;
        EXPECT_EQ(log.find("SCAN SERVER No pending timers") != std::string::npos, c.scan_line)
            << c.mask << log;
    }
}

TEST(CellardProcess, PowerMonitorOnlyWithOptionP) {
    struct Case {
        std::vector<std::string> args;
        bool renamed;
    };
    for (const auto& c : {Case{{"-P"}, true}, Case{{}, false}}) {
        TempRoot root;
        copy_country_table(root);
        // Written before the start, because the move to the result file happens while the daemon
        // starts.
        spit(root / "/voice/pwr_test_in_progress", "first run\n");
        RunningDaemon run(root, c.args);
        ASSERT_TRUE(run.up) << run.d.stderr_text();
        EXPECT_EQ(run.terminate(), 255);
        // With -P the name stays free during this short run: the tick that would create the file
        // again is due only 60 seconds after the start.
        EXPECT_EQ(fs::exists(root / "/voice/pwr_test_in_progress"), !c.renamed);
        EXPECT_EQ(fs::exists(root / "/voice/power_consumption.csv"), c.renamed);
        const char* kept = c.renamed ? "/voice/power_consumption.csv" : "/voice/pwr_test_in_progress";
        // The content has to survive in whichever file is left, which tells a move from a deletion
        // followed by a new file.
        EXPECT_EQ(slurp(root / kept), "first run\n");
    }
}

}  // namespace
