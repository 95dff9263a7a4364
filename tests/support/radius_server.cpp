/*
 * Runs hostapd or FreeRADIUS as a child process of the test, configured from RadiusServerOptions.
 * start() loops over start_on(), which has write_config() fill the folder of root_, spawns the
 * program and polls server.log in that folder for the texts listed in kPrograms. A positive pid_
 * stands for a child that has not been reaped yet, and the code that reaps it sets pid_ back to
 * -1. The folder has to exist before a file is written, and the child has to be stopped before the
 * files are copied away.
 */
#include "radius_server.h"

#include "cellard_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vexa_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Ties a server kind to its executable and to the two texts start_on() looks for. Both are matched
// as substrings of the whole log, so prefixes such as a timestamp do not matter.
struct ServerProgram {
    RadiusServerKind kind;
    const char* name;
    const char* path;
    const char* ready;  // the log line that says it serves
    const char* taken;  // the log line that says its port was taken
};

constexpr ServerProgram kPrograms[] = {
    {RadiusServerKind::kHostapd, "hostapd", "/usr/sbin/hostapd", "AP-ENABLED", "Address already in use"},
    {RadiusServerKind::kFreeRadius, "freeradius", "/usr/sbin/freeradius", "Ready to process requests",
     "Address already in use"},
};

// An unlisted kind falls back to the first row, hostapd, so the reference is always valid. A new
// kind needs a row here and branches in write_config() and start_on(), where whatever is not
// hostapd is treated as FreeRADIUS.
const ServerProgram& program_of(RadiusServerKind kind) {
    for (const ServerProgram& p : kPrograms)
        if (p.kind == kind) return p;
    return kPrograms[0];
}

// Counts every try including the first, each with a port and a folder of its own.
constexpr int kPortAttempts = 8;

// The separator goes in only once the result holds text: {"PEAP", "TLS"} with "," gives PEAP,TLS,
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& v, const char* sep) {
    std::string s;
    for (const std::string& e : v) s += (s.empty() ? "" : sep) + e;
    return s;
}

// The text is not escaped, so it must hold no double quote itself.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The eap module and the virtual servers of FreeRADIUS. The TLS methods join only when
// the test gave the files; the tunnels' inner requests go to "inner-tunnel".
std::string freeradius_eap(const std::optional<RadiusServerTls>& tls, const std::string& extra,
                           const std::string& cacheDir) {
    std::ostringstream o;
    o << "  eap {\n"
         "    default_eap_type = md5\n"
         "    timer_expire = 60\n"
         "    max_sessions = 64\n"
         "    md5 {\n    }\n"
         "    gtc {\n      auth_type = PAP\n    }\n"
         // send_error: a wrong password gets an MS-CHAPv2 Failure (E=691) before the
         // EAP-Failure, as hostapd sends it, instead of the bare EAP-Failure.
         "    mschapv2 {\n      send_error = yes\n    }\n";
    if (tls) {
        o << "    tls-config tls-common {\n";
        // A key without a password gets no password line at all, and the same goes for the
        // optional settings below.
        if (!tls->server_key_password.empty())
            o << "      private_key_password = " << quoted(tls->server_key_password) << "\n";
        o << "      private_key_file = " << tls->server_key << "\n"
          << "      certificate_file = " << tls->server_cert << "\n"
          << "      ca_file = " << tls->ca_cert << "\n";
        if (!tls->dh_file.empty()) o << "      dh_file = " << tls->dh_file << "\n";
        if (tls->fragment_size > 0) o << "      fragment_size = " << tls->fragment_size << "\n";
        // OpenSSL 3 accepts TLS 1.0 and 1.1 only at security level 0, so the minimum version
        // depends on the cipher string. The conditional below needs its parentheses, because <<
        // binds tighter than ?:.
        o << "      cipher_list = \"DEFAULT@SECLEVEL=0\"\n"
             "      tls_min_version = \"1.0\"\n"
             "      tls_max_version = \"1.2\"\n"
          << (tls->session_lifetime > 0
                  ? "      cache {\n        enable = yes\n        lifetime = 1\n        persist_dir = " +
                        quoted(cacheDir) + "\n      }\n"
                  : "      cache {\n        enable = no\n      }\n")
          << "    }\n"
             "    tls {\n      tls = tls-common\n    }\n"
             "    ttls {\n      tls = tls-common\n      default_eap_type = md5\n"
             "      virtual_server = \"inner-tunnel\"\n    }\n"
             "    peap {\n      tls = tls-common\n      default_eap_type = mschapv2\n"
             "      virtual_server = \"inner-tunnel\"\n    }\n";
    }
    // The extra text lands before the closing brace, which makes it part of the eap section.
    o << extra << "  }\n";
    return o.str();
}

// Both virtual servers share this policy and differ in the listen block: "inner-tunnel" passes an
// empty one and is reached through ttls and peap only. With ok = return, authorize ends as soon as
// eap reports ok, and the modules after it are skipped for that request.
std::string freeradius_server(const char* name, const std::string& listen) {
    return std::string("server ") + name + " {\n" + listen +
           "  authorize {\n    eap {\n      ok = return\n    }\n    files\n    chap\n    mschap\n    pap\n  "
           "}\n"
           "  authenticate {\n    eap\n    Auth-Type PAP {\n      pap\n    }\n"
           "    Auth-Type CHAP {\n      chap\n    }\n"
           "    Auth-Type MS-CHAP {\n      mschap\n    }\n  }\n"
           "  post-auth {\n  }\n}\n";
}

}  // namespace

const char* radius_server_name(RadiusServerKind kind) { return program_of(kind).name; }

uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroing the address leaves sin_port at 0, which asks the kernel to choose a free port;
    // getsockname() then tells which one it was.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // Closing gives the port up before the server binds it, so another process can get in between.
    // start() retries for that case. A failure above returns 0.
    if (fd >= 0) close(fd);
    return port;
}

RadiusServer::RadiusServer(RadiusServerKind kind, RadiusServerOptions options)
    : kind_(kind), options_(std::move(options)) {}

// The server is stopped first so that it no longer writes while its files are copied. root_ is
// null when no try was made, and then there is nothing to keep.
RadiusServer::~RadiusServer() {
    stop();
    if (root_ && ::testing::Test::HasFailure()) keep_files();
}

std::string RadiusServer::log_path() const { return root_ ? root_->dir + "/server.log" : ""; }

std::string RadiusServer::log() const { return root_ ? slurp(log_path()) : ""; }

void RadiusServer::write_hostapd(uint16_t port) const {
    const std::string& d = root_->dir;
    std::ostringstream users;
    // A phase 2 user "alice" with methods PEAP and TLS and password "pw" becomes: "alice" PEAP,TLS
    // "pw" [2].
    for (const RadiusUser& u : options_.users)
        users << quoted(u.name) << " " << joined(u.methods, ",") << " " << quoted(u.password)
              << (u.phase2 ? " [2]" : "") << "\n";
    users << options_.extra_users;
    spit(d + "/eap_user", users.str());
    spit(d + "/clients", "127.0.0.1/32 " + options_.secret + "\n");
    std::ostringstream c;
    c << "driver=none\ninterface=\nlogger_stdout=-1\nlogger_stdout_level=0\n"
      << "eap_server=1\neap_user_file=" << d << "/eap_user\n"
      << "radius_server_clients=" << d << "/clients\n"
      << "radius_server_auth_port=" << port << "\n"
      << "tls_flags=[ENABLE-TLSv1.0][ENABLE-TLSv1.1]\nopenssl_ciphers=DEFAULT@SECLEVEL=0\n";
    if (const auto& tls = options_.tls) {
        c << "ca_cert=" << tls->ca_cert << "\nserver_cert=" << tls->server_cert
          << "\nprivate_key=" << tls->server_key << "\n";
        if (!tls->server_key_password.empty()) c << "private_key_passwd=" << tls->server_key_password << "\n";
        if (!tls->dh_file.empty()) c << "dh_file=" << tls->dh_file << "\n";
        if (tls->session_lifetime > 0) c << "tls_session_lifetime=" << tls->session_lifetime << "\n";
        // Small fragments take many rounds: more than the 100 hostapd allows by default.
        if (tls->fragment_size > 0) c << "fragment_size=" << tls->fragment_size << "\nmax_auth_rounds=2000\n";
    }
    c << options_.extra_config;
    spit(d + "/hostapd.conf", c.str());
}

// Needs root_ to be set, like write_hostapd(). Of each user only the name and password are used;
// methods and phase2 have no effect here.
void RadiusServer::write_freeradius(uint16_t port) const {
    const std::string& d = root_->dir;
    std::ostringstream users;
    for (const RadiusUser& u : options_.users)
        users << quoted(u.name) << " Cleartext-Password := " << quoted(u.password) << "\n";
    users << options_.extra_users;
    spit(d + "/users", users.str());
    std::ostringstream c;
    // Pointing every directory setting at the temporary folder keeps the server away from the
    // system's own.
    for (const char* dir :
         {"sysconfdir", "localstatedir", "logdir", "raddbdir", "radacctdir", "confdir", "run_dir", "db_dir"})
        c << dir << " = " << d << "\n";
    c << "prefix = /usr\nexec_prefix = /usr\nsbindir = /usr/sbin\nlibdir = /usr/lib/freeradius\n"
      << "name = freeradius\npidfile = " << d << "/freeradius.pid\n"
      << "max_request_time = 30\ncleanup_delay = 5\nmax_requests = 1024\nhostname_lookups = no\n"
      << "log {\n  destination = stdout\n  auth = yes\n}\n"
      << "security {\n  allow_core_dumps = no\n  max_attributes = 200\n  reject_delay = 0\n"
      << "  status_server = yes\n}\n"
      << "thread pool {\n  start_servers = 1\n  max_servers = 4\n  min_spare_servers = 1\n"
      << "  max_spare_servers = 2\n  max_requests_per_server = 0\n}\n"
      << "client local {\n  ipaddr = 127.0.0.1\n  secret = " << quoted(options_.secret) << "\n}\n"
      << "modules {\n  files {\n    filename = " << d
      << "/users\n  }\n  pap {\n  }\n  chap {\n  }\n  mschap {\n  }\n"
      << freeradius_eap(options_.tls, options_.extra_config, d + "/tlscache") << "}\n"
      << freeradius_server("default", "  listen {\n    type = auth\n    ipaddr = 127.0.0.1\n    port = " +
                                          std::to_string(port) + "\n  }\n");
    // The ttls and peap sections name this server, and they are written under the same condition.
    if (options_.tls) c << freeradius_server("inner-tunnel", "");
    // Resumption needs the session cache on disk: the in-memory one is not consulted.
    mkdir((d + "/tlscache").c_str(), 0700);
    // The command line passes only the folder, with -d, and FreeRADIUS looks for a file of this
    // name in it.
    spit(d + "/radiusd.conf", c.str());
}

void RadiusServer::write_config(uint16_t port) const {
    if (kind_ == RadiusServerKind::kHostapd)
        write_hostapd(port);
    else
        write_freeradius(port);
}

// Makes one try on the given port; root_ must be set. On failure the child has been reaped, err
// holds the reason, and port_taken tells start() whether another port is worth trying.
bool RadiusServer::start_on(uint16_t port, std::string* err, bool* port_taken) {
    const ServerProgram& prog = program_of(kind_);
    *port_taken = false;
    write_config(port);
    const std::string& d = root_->dir;
    // Both programs stay in the foreground, hostapd by default and FreeRADIUS through -f, so pid_
    // is the server itself and not a parent that has already left.
    std::vector<std::string> argv = {prog.path};
    if (kind_ == RadiusServerKind::kHostapd)
        argv.insert(argv.end(), {"-dd", d + "/hostapd.conf"});
    else
        argv.insert(argv.end(), {"-f", "-l", "stdout", "-x", "-d", d});
    const int log_fd = open(log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn_program(argv, {"PATH=/usr/sbin:/usr/bin:/bin"}, log_fd, log_fd);
    // The parent needs no descriptor of its own, since log() reads the file by its path.
    if (log_fd >= 0) close(log_fd);
    const auto until = std::chrono::steady_clock::now() + options_.start_limit;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = log();
        // The whole log is read again each round, so a line that was half written in one round is
        // found in the next.
        if (text.find(prog.ready) != std::string::npos) {
            port_ = port;
            return true;
        }
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // The child is reaped and its number may be reused, so stop() must not signal it. The
            // status below follows the shell: exit code 1 shows as 1, death by signal 9 as 137.
            pid_ = -1;
            *port_taken = text.find(prog.taken) != std::string::npos;
            *err = std::string(prog.name) + " ended before it served (exit status " +
                   std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) + ")";
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    *err = std::string(prog.name) + " did not come up within the limit";
    // The server still runs here. port_taken stays false, so start() does not spend the time limit
    // again on another port.
    stop();
    return false;
}

bool RadiusServer::start(std::string* err) {
    const ServerProgram& prog = program_of(kind_);
    std::string why;
    // Checked before a folder is made, so on a first start the log path and log in err are empty.
    if (access(prog.path, X_OK) != 0) {
        why = std::string(prog.path) + " is not installed (scripts/setup installs it)";
    } else {
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            // Replacing root_ deletes the previous try's folder, so err shows the log of the last
            // try only.
            root_ = std::make_unique<TempRoot>(std::string("vexa_") + prog.name,
                                               std::initializer_list<const char*>{});
            bool taken = false;
            if (start_on(free_udp_port(), &why, &taken)) return true;
            if (!taken) break;
        }
    }
    if (err) *err = why + "\n--- " + log_path() + " ---\n" + log();
    return false;
}

void RadiusServer::stop() {
    // kill() with 0 or -1 would signal a whole group or every process it may reach. The check also
    // makes repeated calls harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 5s;
    int st = 0;
    // waitpid() returns 0 while the child runs; its pid or an error ends the loop.
    while (waitpid(pid_, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block without a limit of its own.
            waitpid(pid_, &st, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
}

// The temporary root goes with the object; a failed test's files move to a folder of
// their own first.
void RadiusServer::keep_files() {
    std::string keep = std::string("/tmp/vexa_kept_") + name() + ".XXXXXX";
    // mkdtemp() fills in the X's in place, so keep then holds the real folder name. If it fails,
    // nothing is kept.
    if (mkdtemp(keep.data()) == nullptr) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_->dir, ec))
        fs::copy(e.path(), fs::path(keep) / e.path().filename(), fs::copy_options::recursive, ec);
    std::fprintf(stderr, "%s: configuration and log kept in %s (log: %s/server.log)\n", name(), keep.c_str(),
                 keep.c_str());
}

}  // namespace vexa_test
