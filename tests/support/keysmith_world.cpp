/*
 * Runs a small network of real programs under one temporary root and joins it as a client. The
 * parts start in order, since each may need something of an earlier one: the radio gets the RADIUS
 * server's port, keysmith and cellard get the radio's directory, and the client needs a cellard
 * that answers. Events arrive through the client library's callbacks, which append to events_ by
 * way of g_sink; the wait methods walk that list with cursor_ and dispatch more when it runs out.
 * The sink and start time are shared by the whole process, so one world at a time can collect
 * events.
 */
#include "keysmith_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cellard_process.h"
#include "sim_control.h"
#include "test_pki.h"
#include "wlan_applib.h"
#include "wlan_strings.h"

namespace vexa_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kStateConnected = 4;          // CellardStateString
constexpr uint32_t kConfigStop = 0x22345C;  // keysmith's stop message

// The callbacks of the protocol library carry no user data: they hand each event to the
// world that subscribed.
std::vector<WorldEvent>* g_sink = nullptr;
// Set by start() and left alone when single programs restart, so event times stay on one scale
// through a test.
Clock::time_point g_started;

double since_start() { return std::chrono::duration<double>(Clock::now() - g_started).count(); }

std::string mac_text(const uint8_t* m) {
    // Six pairs of digits, five colons and the closing null make 18.
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

void record(WorldEvent e) {
    // The time is that of dispatch in this process: an event that waited in the socket gets the
    // moment it was read.
    e.at_s = since_start();
    // Without a sink the event is dropped, which covers the time after the client was shut down.
    if (g_sink != nullptr) g_sink->push_back(std::move(e));
}

void on_profile_selected(int profile, wlan_auth_status_t*) {
    record({.type = WLAN_EVENT_PROFILE_SELECTED, .value = profile});
}
void on_signal(int bars, int) { record({.type = WLAN_EVENT_SIGNAL_STRENGTH, .value = bars}); }
void on_state(int state) { record({.type = WLAN_EVENT_STATE_CHANGED, .value = state}); }
void on_admission(uint8_t admitted) { record({.type = WLAN_EVENT_CALL_ADMISSION, .value = admitted}); }
// The address is turned into text here, so the stored event keeps no pointer to ap.
void on_fail(wlan_ap_info_t* ap, int reason, int profile, int excessive) {
    record({.type = WLAN_EVENT_CONNECTION_FAIL,
            .reason = reason,
            .profile = profile,
            .excessive = excessive,
            .bssid = mac_text(ap->bssid)});
}
void on_roam(wlan_ap_info_t* ap) { record({.type = WLAN_EVENT_ROAM, .bssid = mac_text(ap->bssid)}); }
void on_dpm(int value) { record({.type = WLAN_EVENT_DPM_STATE, .value = value}); }

// Polls until pred holds or the limit passes.
bool poll_until(const std::function<bool()>& pred, milliseconds limit) {
    const auto until = Clock::now() + limit;
    // The predicate is tried before the clock is read, so it runs at least once even with a limit
    // of zero, and once more after the last sleep.
    while (!pred()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// A true result has also collected the child, so the caller must forget the id: asked again,
// waitpid fails and this returns false.
bool exited(pid_t pid) {
    int st = 0;
    return waitpid(pid, &st, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL when the process has not ended within the grace time.
void stop_pid(pid_t& pid, milliseconds grace = milliseconds(3000)) {
    // kill with 0 or -1 would signal a whole group of processes rather than one.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    if (!poll_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, grace)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    // The id is taken by reference and cleared, so stopping the same member again does nothing.
    pid = -1;
}

// A socket file by inode and change time: a program that binds the path again makes a new one.
struct FileIdentity {
    // An inode number can be reused once its file is removed, so the change time is compared as
    // well.
    ino_t ino = 0;
    timespec ctime{};
    bool operator==(const FileIdentity& o) const {
        return ino == o.ino && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_ino, st.st_ctim};
}

// Ready: a socket of mode 0600 that is not the one a previous program left behind.
bool socket_ready(const std::string& path, const std::optional<FileIdentity>& stale = std::nullopt) {
    struct stat st;
    // Without a stale identity, as when no file was there before the start, the comparison is
    // skipped.
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0600 &&
           !(stale && *stale == FileIdentity{st.st_ino, st.st_ctim});
}

// Steps back over newlines, the first being the one that ends the last line. For "a\nb\nc\n" and 2
// lines it finds positions 5, 3 and 1 and returns "b\nc\n" from position 2. A text with too few
// newlines comes back whole.
std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    for (size_t n = 0; at > 0 && n <= lines; ++n) {
        const size_t nl = text.rfind('\n', at - 1);
        if (nl == std::string::npos) return text;
        at = nl;
        if (n == lines) return text.substr(at + 1);
    }
    return text.substr(at);
}

// keysmith and the radio from VEXA_WORLD_BIN when it is set (e.g. a sanitizer build's
// programs under the plain build's tests), else from this build.
std::string program(const char* name) {
    const char* dir = getenv("VEXA_WORLD_BIN");
    // An empty variable counts as unset.
    return std::string(dir != nullptr && *dir != '\0' ? dir : VEXA_BIN_DIR) + "/" + name;
}

int open_log(const std::string& path) {
    // Appending keeps the output of an earlier run when a program is started again in the same
    // world, so log searches cover both.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// Clearing the field and copying at most size - 1 bytes leaves it null-terminated; longer text is
// cut. The size must be at least 1, since 0 - 1 would wrap.
void copy_field(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

std::string WorldEvent::text() const {
    std::ostringstream s;
    char at[16];
    snprintf(at, sizeof at, "%7.3f", at_s);
    // A negative type has no entry to look up and prints as "?". The time is padded to seven
    // characters, so 1.5 appears as "  1.500" and lines stay aligned.
    s << "[" << at << " s] " << (type >= 0 ? ES_WlanEventStrings(type) : "?") << ": ";
    switch (type) {
        case WLAN_EVENT_STATE_CHANGED:
            s << ES_CellardStateString(value);
            break;
        case WLAN_EVENT_CONNECTION_FAIL:
            s << ES_ConnectionFailString(reason) << " (" << reason << "), profile " << profile
              << (excessive ? ", excessive" : "") << ", AP " << bssid;
            break;
        case WLAN_EVENT_ROAM:
            s << bssid;
            break;
        default:
            s << value;
    }
    return s.str();
}

// Holds the process by value: resetting the pointer to this runs CellardProcess's destructor,
// which kills a cellard still running.
struct KeysmithWorld::Cellard {
    CellardProcess process;
    Cellard(const std::string& root, CellardOptions o) : process(root, std::move(o)) {}
};

KeysmithWorld::KeysmithWorld(KeysmithWorldOptions options)
    : options_(std::move(options)),
      root_("ks_world", {"tmp", "etc", "voice", "var/log", "var/run", "root", "ca", "my"}) {}

KeysmithWorld::~KeysmithWorld() {
    // Stopping comes first, so the kept logs contain the programs' last output and a failure
    // reported while stopping also causes them to be kept.
    stop_all();
    if (::testing::Test::HasFailure()) keep_logs();
}

// Valid only once start_sim has succeeded, as before that there is no control object.
tisim::SimControl& KeysmithWorld::sim() { return *sim_; }

pid_t KeysmithWorld::cellard_pid() const { return cellard_ ? cellard_->process.pid() : -1; }

bool KeysmithWorld::start(std::string* err) {
    started_ = g_started = Clock::now();
    // Stops at the first part that fails. Those already running are left up, and the destructor
    // ends them. err must not be null, since the log tails are appended to it.
    if (!start_radius(err) || !start_sim(err) || !start_keysmith(err) || !start_cellard(err) ||
        !start_client(err)) {
        *err += "\n" + log_tails();
        return false;
    }
    return true;
}

void KeysmithWorld::write_pki() {
    const std::string pki = root_.dir + "/pki";
    fs::create_directories(pki);
    write_test_pki(pki);
    const TestPki& set = test_pki();
    // Leaving this file out gives a keysmith without the test CA in its root folder, for tests
    // where the server's certificate should not be accepted.
    if (options_.trust_ca) write_bytes(root_.dir + "/root/ca.cer", set.ca.cert_der());
    write_bytes(root_.dir + "/my/client.cer", set.client.cert_der());
    // The same client identity in a second form: the .cer holds the certificate alone, the .pfx
    // also its private key and the CA, under the password from the options.
    write_bytes(root_.dir + "/my/client.pfx",
                make_pkcs12(set.client, {&set.ca}, options_.client_key_password, Pkcs12Form::Modern));
    if (options_.radius)
        options_.radius->tls = RadiusServerTls{pki + "/ca.pem", pki + "/server.pem", pki + "/server.key", "",
                                               pki + "/dh2048.pem"};
}

bool KeysmithWorld::start_radius(std::string* err) {
    // Must precede the server's construction: write_pki puts the TLS file paths into
    // options_.radius, from which the server is then built.
    if (options_.pki) write_pki();
    if (!options_.radius) return true;
    radius_ = std::make_unique<RadiusServer>(RadiusServerKind::kHostapd, *options_.radius);
    return radius_->start(err);
}

bool KeysmithWorld::start_sim(std::string* err) {
    char dir[] = "/tmp/ksimXXXXXX";  // the radio's socket paths must stay short
    if (mkdtemp(dir) == nullptr) {
        *err = "mkdtemp for the radio failed";
        return false;
    }
    // Remembered at once, so stop_all removes the directory even when a later step fails.
    sim_dir_ = dir;
    std::vector<std::string> argv = {program("tiwlan-sim"), "--dir", sim_dir_};
    if (options_.air) {
        const std::string file = root_.dir + "/air.json";
        spit(file, options_.air->dump(2));
        argv.insert(argv.end(), {"--air", file});
    }
    if (radius_) {
        const std::string secret = root_.dir + "/radius.secret";
        // The secret goes through a file readable by its owner alone; on the command line it would
        // show in the process list.
        const int fd = open(secret.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string line = radius_->secret() + "\n";
        const bool written = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0) close(fd);
        if (!written) {
            *err = "cannot write the RADIUS secret file";
            return false;
        }
        argv.insert(argv.end(), {"--radius", "127.0.0.1:" + std::to_string(radius_->port()),
                                 "--radius-secret-file", secret});
    }
    argv.insert(argv.end(), options_.sim_args.begin(), options_.sim_args.end());
    const int log = open_log(root_.dir + "/tiwlan-sim.log");
    sim_pid_ =
        spawn_program(argv, environment_with({"WLAN_ROOT=" + root_.dir, "WLAN_LOG_STDERR=1"}), log, log);
    if (log >= 0) close(log);
    const auto until = Clock::now() + options_.start_limit;
    while (Clock::now() < until) {
        if (exited(sim_pid_)) {
            // exited() has already collected the process, so the id is dropped before stop_all
            // could signal it.
            sim_pid_ = -1;
            *err = "tiwlan-sim ended at start";
            return false;
        }
        // The socket file alone does not prove that the radio answers. A ping does, and an
        // exception from connecting or calling only means another try until the limit.
        if (access((sim_dir_ + "/control.sock").c_str(), F_OK) == 0) {
            try {
                sim_ = std::make_unique<tisim::SimControl>(sim_dir_);
                sim_->call({{"cmd", "ping"}});
                return true;
            } catch (const std::exception&) {
                sim_.reset();
            }
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    *err = "tiwlan-sim did not answer on its control channel";
    return false;
}

bool KeysmithWorld::start_keysmith(std::string* err) {
    // keysmith works in the root: its certificate stores are the folders below it.
    // The options' entries come first: the first of a name is the one a program reads.
    std::vector<std::string> env = options_.keysmith_env;
    env.insert(env.end(), {"WLAN_ROOT=" + root_.dir, "TIWLAN_SIM=" + sim_dir_, "WLAN_LOG_STDERR=1"});
    const std::string server = root_.dir + "/var/run/echo_server";
    // Taken before the start; afterwards the new keysmith's own socket could be mistaken for the
    // stale one.
    const std::optional<FileIdentity> stale = identity_of(server);  // a killed keysmith's socket
    const int log = open_log(root_.dir + "/keysmith.log");
    // env changes to the root and then replaces itself with keysmith, so the id is that of
    // keysmith and signals and waits reach it directly.
    keysmith_pid_ = spawn_program({"/usr/bin/env", "-C", root_.dir, program("keysmith")},
                                  environment_with(env), log, log);
    if (log >= 0) close(log);
    bool gone = false;
    // The poll also ends when the process does, so its success is not enough: gone separates an
    // early exit from a ready socket.
    if (poll_until([&] { return (gone = exited(keysmith_pid_)) || socket_ready(server, stale); },
                   options_.start_limit) &&
        !gone)
        return true;
    if (gone) keysmith_pid_ = -1;
    *err = gone ? "keysmith ended at start" : "keysmith's configuration socket did not come up";
    return false;
}

bool KeysmithWorld::start_cellard(std::string* err) {
    CellardOptions o;
    o.args = options_.cellard_args;
    o.env = {"TIWLAN_SIM=" + sim_dir_};
    o.inherit_env = true;
    // With the same path for both streams CellardProcess opens the file once, and append mode
    // keeps the log of the cellard before a restart.
    o.out = o.err = root_.dir + "/cellard.log";
    o.append = true;
    cellard_ = std::make_unique<Cellard>(root_.dir, std::move(o));
    // The files are checked first, then a connection to the command socket shows that cellard is
    // listening; that second wait has its own default limit.
    if (cellard_->process.wait_for_sockets(options_.start_limit) && cellard_->process.wait_serving())
        return true;
    *err = "cellard did not come up";
    return false;
}

bool KeysmithWorld::start_client(std::string* err) {
    // The client library runs in this process, so the root is set in this process's environment
    // before the library is initialised.
    setenv("WLAN_ROOT", root_.dir.c_str(), 1);
    if (int rc = wlanAPI_init("keysmith world"); rc != 0) {
        *err = "cellard does not answer the client (" + std::to_string(rc) + ")";
        return false;
    }
    // Set before subscribing, so a failed subscription is still followed by wlanAPI_deinit when
    // the world stops.
    client_ = true;
    // In place before the subscription, so an event delivered early is not lost.
    g_sink = &events_;
    // Static, so the pointer given to the library stays valid for as long as the process runs.
    static const wlan_event_callbacks_t callbacks = {
        &on_profile_selected, &on_signal, &on_state, &on_admission, &on_fail, &on_roam, &on_dpm};
    if (int rc = wlanAPI_SubscribeEvents(&callbacks, &event_fd_); rc != 0 || event_fd_ < 0) {
        *err = "cannot subscribe to events (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

int KeysmithWorld::wlan_disable(int value) { return wlanAPI_global_wlan_disable(value); }

int KeysmithWorld::set_profile(const wlan_profile_t& profile) {
    // A non-zero result here is returned as it is, and the profile is not sent.
    if (int rc = wlanAPI_global_wlan_disable(0); rc != 0) return rc;
    return wlanAPI_update_profile(&profile);
}

void KeysmithWorld::dispatch_once(int wait_ms) {
    if (event_fd_ < 0) {
        // Sleeping for the same time keeps wait_event from spinning when there is no subscription.
        std::this_thread::sleep_for(milliseconds(wait_ms));
        return;
    }
    pollfd p = {event_fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) wlanAPI_DispatchEvents(&event_fd_);
}

// Each event looked at is used up, whether it matches or not. If a failure and then a connection
// were recorded, wait_connected moves past both and a later wait_fail sees only newer failures, so
// waits must follow the order in which events are expected.
std::optional<WorldEvent> KeysmithWorld::wait_event(const std::function<bool(const WorldEvent&)>& pred,
                                                    milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        while (cursor_ < events_.size())
            if (const WorldEvent& e = events_[cursor_++]; pred(e)) return e;
        // The clock is read only after the recorded events are used up, so a match already in the
        // list is found even when the limit is zero.
        if (Clock::now() >= until) return std::nullopt;
        dispatch_once(20);
    }
}

std::optional<WorldEvent> KeysmithWorld::wait_connected(milliseconds limit) {
    return wait_event(
        [](const WorldEvent& e) { return e.type == WLAN_EVENT_STATE_CHANGED && e.value == kStateConnected; },
        limit);
}

std::optional<WorldEvent> KeysmithWorld::wait_fail(milliseconds limit) {
    return wait_event([](const WorldEvent& e) { return e.type == WLAN_EVENT_CONNECTION_FAIL; }, limit);
}

std::string KeysmithWorld::events_text() const {
    std::string s;
    for (const WorldEvent& e : events_) s += e.text() + "\n";
    return s;
}

nlohmann::json KeysmithWorld::keys() { return sim_->keys(); }

// Returns an empty string when the keys agree, otherwise the reason with the radio's whole key
// report. The AP's own keys are the reference, and the installed keys are searched for equals.
std::string KeysmithWorld::keys_agree(const std::string& bssid) {
    const nlohmann::json k = keys();
    const nlohmann::json& aps = k.at("aps");
    if (!aps.contains(bssid)) return "the radio has no keys of AP " + bssid + ": " + k.dump();
    const nlohmann::json& ap = aps.at(bssid);
    if (!ap.contains("tk") || !ap.value("keys_done", false))
        return "AP " + bssid + " did not finish its keys: " + k.dump();
    const std::string tk = ap.at("tk").get<std::string>();
    const std::string gtk = ap.contains("gtk") ? ap.at("gtk").get<std::string>() : "";
    // An AP that reports no group key has nothing to compare, so group starts out true.
    bool pairwise = false, group = gtk.empty();
    for (const nlohmann::json& x : k.at("keys")) {
        const std::string key = x.at("key").get<std::string>();
        // The pairwise key must match in both address and value, while the group key is matched by
        // value alone.
        pairwise = pairwise || (x.at("bssid") == bssid && key == tk);
        group = group || key == gtk;
    }
    if (pairwise && group) return "";
    return std::string(pairwise ? "" : "no installed pairwise key equals the AP's; ") +
           (group ? "" : "no installed group key equals the AP's; ") + k.dump();
}

// Sends a single datagram and reads no answer. Whether keysmith acted on it shows only in
// wait_keysmith.
void KeysmithWorld::send_keysmith_stop() {
    if (keysmith_pid_ <= 0) return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = root_.dir + "/var/run/echo_server";
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    const uint32_t stop = kConfigStop;
    sendto(fd, &stop, sizeof stop, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

// Gives the exit status, with 128 plus the signal for a killed process. -1 stands for two cases:
// no process to wait for, or one that outlasted the five seconds and was stopped by signal.
int KeysmithWorld::wait_keysmith() {
    if (keysmith_pid_ <= 0) return -1;
    int st = 0;
    if (poll_until([&] { return waitpid(keysmith_pid_, &st, WNOHANG) == keysmith_pid_; },
                   milliseconds(5000))) {
        keysmith_pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    stop_pid(keysmith_pid_);
    return -1;
}

// Looks through the three logs for the given secrets and for the key values the radio reports. The
// radio must still be answering, as its keys are fetched here. Given secrets must not be empty,
// because an empty text is found in every log.
std::string KeysmithWorld::secrets_in_logs(const std::vector<std::string>& secrets) {
    std::vector<std::pair<std::string, std::string>> wanted;  // {what, text}
    for (const std::string& s : secrets) wanted.emplace_back("a secret", s);
    const nlohmann::json k = keys();
    for (const auto& [bssid, ap] : k.at("aps").items())
        for (const char* field : {"pmk", "pmksa", "tk", "gtk"})
            if (ap.contains(field)) wanted.emplace_back(bssid + " " + field, ap.at(field).get<std::string>());
    // Keys are looked for as hex digits in any case and with any spacing.
    auto squeezed = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != ':' && c != '-') out += char(tolower(static_cast<unsigned char>(c)));
        return out;
    };
    // The report names the kind of secret and the log, not the value, so a failure message does
    // not print it again.
    std::string found;
    for (const auto& [name, log] : {std::pair<const char*, std::string>{"keysmith.log", keysmith_log()},
                                    {"cellard.log", cellard_log()},
                                    {"tiwlan-sim.log", sim_log()}}) {
        const std::string flat = squeezed(log);
        // Keys are tried in both forms of the log. Given secrets are matched only as written,
        // since case and spaces are part of a pass phrase.
        for (const auto& [what, text] : wanted)
            if (log.find(text) != std::string::npos ||
                (what != "a secret" && flat.find(text) != std::string::npos))
                found += what + " in " + name + "; ";
    }
    return found;
}

void KeysmithWorld::signal_keysmith(int sig) {
    // The id is kept even if the signal ends the process; keysmith_running() collects it
    // afterwards.
    if (keysmith_pid_ > 0) kill(keysmith_pid_, sig);
}

bool KeysmithWorld::keysmith_running() {
    if (keysmith_pid_ > 0 && exited(keysmith_pid_)) keysmith_pid_ = -1;
    return keysmith_pid_ > 0;
}

// Replaces keysmith alone and leaves cellard and the client running. SIGKILL gives it no chance to
// remove its socket file, which is why start_keysmith compares file identities.
bool KeysmithWorld::start_keysmith_again(std::string* err) {
    if (keysmith_running()) {
        kill(keysmith_pid_, SIGKILL);
        waitpid(keysmith_pid_, nullptr, 0);
        keysmith_pid_ = -1;
    }
    if (start_keysmith(err)) return true;
    *err += "\n" + log_tails();
    return false;
}

bool KeysmithWorld::restart_cellard(std::string* err) {
    stop_client_and_cellard();
    // Events recorded before the restart are skipped by later waits but remain in events_text().
    cursor_ = events_.size();
    if (start_cellard(err) && start_client(err)) return true;
    *err += "\n" + log_tails();
    return false;
}

int KeysmithWorld::stop_keysmith() {
    // The stop message, as the service ends on the handset; the pid when it does not help.
    send_keysmith_stop();
    return wait_keysmith();
}

bool KeysmithWorld::restart_keysmith(std::string* err) {
    // cellard sends the start message only when it starts: it goes down and comes back too.
    send_keysmith_stop();
    stop_client_and_cellard();
    wait_keysmith();
    std::error_code ec;
    // The error code is ignored because the file may already be gone.
    fs::remove(root_.dir + "/var/run/echo_server", ec);
    cursor_ = events_.size();
    if (!start_keysmith(err) || !start_cellard(err) || !start_client(err)) {
        *err += "\n" + log_tails();
        return false;
    }
    return true;
}

void KeysmithWorld::stop_client_and_cellard() {
    if (client_) {
        // The client leaves while cellard is still there to answer, and the cleared descriptor
        // puts dispatch_once on its sleeping branch.
        wlanAPI_deinit();
        client_ = false;
        event_fd_ = -1;
    }
    // Only this world's own sink is cleared; one set by another world stays.
    if (g_sink == &events_) g_sink = nullptr;
    if (cellard_) {
        // Read before stop(), which sets the id to -1 once the process is collected.
        const pid_t pid = cellard_->process.pid();
        cellard_->process.stop(SIGTERM, milliseconds(3000));
        remove_site_survey_objects(pid);
        cellard_.reset();
    }
}

std::string KeysmithWorld::keysmith_log() const { return slurp(root_.dir + "/keysmith.log"); }
std::string KeysmithWorld::cellard_log() const { return slurp(root_.dir + "/cellard.log"); }
std::string KeysmithWorld::sim_log() const { return slurp(root_.dir + "/tiwlan-sim.log"); }

std::string KeysmithWorld::log_tails(size_t lines) const {
    std::string s = "events:\n" + events_text();
    s += "--- keysmith.log:\n" + tail(keysmith_log(), lines);
    s += "--- cellard.log:\n" + tail(cellard_log(), lines);
    s += "--- tiwlan-sim.log:\n" + tail(sim_log(), lines);
    // The RADIUS log is named by its path and not quoted.
    if (radius_) s += "--- " + std::string(radius_->name()) + " log: " + radius_->log_path() + "\n";
    return s;
}

void KeysmithWorld::stop_all() {
    // keysmith's idle loop takes up to a second to notice its stop message: only programs
    // from elsewhere (a sanitizer build, whose leak check runs at a clean exit) get it.
    const bool graceful = getenv("VEXA_WORLD_BIN") != nullptr;
    // The message goes out before cellard is stopped, so that time counts towards keysmith's
    // shutdown.
    if (graceful) send_keysmith_stop();
    stop_client_and_cellard();
    if (graceful && keysmith_pid_ > 0) {
        if (const int status = wait_keysmith(); status != 0)
            ADD_FAILURE() << "keysmith ended with " << status << " on its stop message\n"
                          << tail(keysmith_log(), 60);
    }
    // Does nothing when wait_keysmith has already collected the process; otherwise keysmith ends
    // here by signal.
    stop_pid(keysmith_pid_);
    // The control connection is closed before the radio at its other end is stopped.
    sim_.reset();
    stop_pid(sim_pid_);
    if (!sim_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(sim_dir_, ec);
        // Clearing the name makes a second stop_all skip the removal.
        sim_dir_.clear();
    }
    if (radius_) radius_->stop();
}

void KeysmithWorld::keep_logs() {
    std::string keep = "/tmp/vexa_kept_world.XXXXXX";
    // mkdtemp fills in the X's within the string's own buffer, so keep holds the real directory
    // name afterwards.
    if (mkdtemp(keep.data()) == nullptr) return;
    std::error_code ec;
    // A file that does not exist, such as air.json in a world without an air description, only
    // sets ec and the others are still copied.
    for (const char* f : {"keysmith.log", "cellard.log", "tiwlan-sim.log", "air.json"})
        fs::copy(root_.dir + "/" + f, keep + "/" + f, ec);
    spit(keep + "/events.txt", events_text());
    fprintf(stderr, "keysmith world: logs kept in %s\n", keep.c_str());
}

wlan_profile_t world_profile(const std::string& ssid, int security_mode) {
    wlan_profile_t p;
    // The defaults fill the whole structure first; fields set before this call could be
    // overwritten by it.
    wlanAPI_default_profile(&p, 0);
    copy_field(p.ssid, sizeof p.ssid, ssid);
    p.enabled = 1;
    p.security_mode = security_mode;
    return p;
}

wlan_profile_t psk_profile(const std::string& ssid, const std::string& pass_phrase) {
    wlan_profile_t p = world_profile(ssid, WLAN_SECURITY_AKM);
    copy_field(p.passPhrase, sizeof p.passPhrase, pass_phrase);
    return p;
}

wlan_profile_t password_profile(const std::string& ssid, int security_mode, const std::string& user,
                                const std::string& password) {
    wlan_profile_t p = world_profile(ssid, security_mode);
    copy_field(p.UserName, sizeof p.UserName, user);
    copy_field(p.Password, sizeof p.Password, password);
    return p;
}

wlan_profile_t tls_profile(const std::string& ssid, const std::string& user, const std::string& cert_file,
                           const std::string& key_file, const std::string& key_password) {
    // The private key's password travels in the profile's Password field, the same one the
    // password methods use.
    wlan_profile_t p = password_profile(ssid, WLAN_SECURITY_EAP_TLS, user, key_password);
    copy_field(p.userCertFile, sizeof p.userCertFile, cert_file);
    copy_field(p.privateKeys, sizeof p.privateKeys, key_file);
    return p;
}

}  // namespace vexa_test
