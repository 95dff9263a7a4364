// What the tools' process tests run: the simulated radio with one open AP and its
// stand-in supplicant, cellard on it under a temporary WLAN_ROOT (connected to the AP
// when asked), raw clients of cellard's sockets, and the tool under test as a child
// process with its output in a file of the root. Everything is stopped when its object
// goes, also when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../dil/e2e_fixture.h"
#include "cellard_process.h"
#include "temp_root.h"

namespace tools_test {

using namespace std::chrono_literals;
using e2e::Clock;
using nlohmann::json;

constexpr char kSsid[] = "tools-open";
constexpr char kApMac[] = "02:00:00:00:70:0a";
constexpr uint32_t kCodeTxClassifier = 0x224410, kCodeRemoveClassifier = 0x224414, kCodeScanPolicy = 0x22400C,
                   kCodeMulticastFilter = 0x22388C;
constexpr uint32_t kPolicyTspec = 7, kPolicyRoamTrigger = 5;

// One open AP; tspec is its answer to a TSPEC request ("accept", "refuse", "silent").
inline json open_air(const char* tspec = "accept") {
    json air = json::parse(R"({
      "station_mac": "02:00:00:00:70:01",
      "timing": {"dwell_ms": 1, "assoc_ms": 2, "join_timeout_ms": 100},
      "aps": [{"bssid": "02:00:00:00:70:0a", "ssid": "tools-open", "channel": 6, "signal": -50,
               "country": "US", "ap_name": "tools-ap"},
              {"bssid": "02:00:00:00:70:0b", "ssid": "tools-other", "channel": 11, "signal": -70,
               "country": "US", "ap_name": "other-ap"}]})");
    air["aps"][0]["tspec"] = tspec;
    return air;
}

struct System {
    e2e::Root root;
    std::unique_ptr<tisim::SimProcess> sim;
    std::unique_ptr<e2e::Cellard> daemon;
    std::unique_ptr<e2e::EventClient> events;
    std::unique_ptr<e2e::CmdClient> cmd;

    explicit System(const json& air = open_air(), bool connect = true) {
        sim = e2e::start_sim(root, air);
        daemon = std::make_unique<e2e::Cellard>(root, sim->dir(), std::vector<std::string>{"-z", "-w"});
        events = std::make_unique<e2e::EventClient>(root, "tools test events");
        cmd = std::make_unique<e2e::CmdClient>(root, "tools test commands");
        if (!connect) return;
        EXPECT_EQ(cmd->global_disable(0), 0);
        EXPECT_EQ(cmd->update_profile(e2e::profile_for(kSsid)), 0);
        connected = events->wait_type(WLAN_EVENT_ROAM, 15s).has_value();
        EXPECT_TRUE(connected) << daemon->log();
    }
    ~System() {
        cmd.reset();
        events.reset();
        daemon.reset();
        sim.reset();
    }
    tisim::SimControl& radio() { return sim->control(); }
    // The radio's requests of one code from seq since on.
    std::vector<tisim::SimLogEntry> requests(uint32_t code, uint64_t since = 0) {
        return radio().log(since, code);
    }
    // Polls until the radio has seen at least n requests of the code.
    bool wait_requests(uint32_t code, size_t n, std::chrono::milliseconds within = 5s) {
        const auto until = Clock::now() + within;
        while (requests(code).size() < n) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // cellard's text dump of the given sections.
    std::string show(int sections) {
        wlan_ipc_message_t m = {};
        m.payload.value = sections;
        wlan_ipc_reply_t r = cmd->request(WLAN_CMD_SHOW, m);
        if (r.result != 0) return "";
        const std::string path(r.payload.fileName, strnlen(r.payload.fileName, sizeof(r.payload.fileName)));
        std::string text = vexa_test::slurp(path);
        unlink(path.c_str());
        return text;
    }
    bool connected = false;
};

// One tool under a root: its standard output and error in one file of the root. The
// prefix goes before the program (a wrapper); with an empty name the prefix alone runs.
class Tool {
  public:
    Tool(const std::string& root, const std::string& name, const std::vector<std::string>& args,
         const std::vector<std::string>& prefix = {}, const std::vector<std::string>& env = {})
        : out_(root + "/" + (name.empty() ? "command" : name) + "." + std::to_string(++serial()) + ".out") {
        std::vector<std::string> argv = prefix;
        if (!name.empty()) argv.push_back(std::string(VEXA_BIN_DIR) + "/" + name);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> overrides = {"WLAN_ROOT=" + root, "WLAN_LOG_STDERR"};
        overrides.insert(overrides.end(), env.begin(), env.end());
        const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = vexa_test::spawn_program(argv, vexa_test::environment_with(overrides), fd, fd);
        close(fd);
    }
    ~Tool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return vexa_test::slurp(out_); }
    // True once the output holds text.
    bool wait_text(const std::string& text, std::chrono::milliseconds within = 10s) const {
        const auto until = Clock::now() + within;
        while (out().find(text) == std::string::npos) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The exit status once the tool ended within the time (128 + a signal that ended it);
    // -1 when it still runs.
    int wait_exit(std::chrono::milliseconds within = 10s) {
        if (pid_ <= 0) return status_;
        const auto until = Clock::now() + within;
        int st = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) break;
            if (r < 0 || Clock::now() > until) return -1;
            std::this_thread::sleep_for(2ms);
        }
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    int stop(int sig, std::chrono::milliseconds within = 10s) {
        if (pid_ > 0) kill(pid_, sig);
        return wait_exit(within);
    }

  private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::string out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// n different UDP ports that were free a moment ago (all held open together, so that no
// port is handed out twice).
inline std::vector<uint16_t> free_udp_ports(size_t n) {
    std::vector<int> fds;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < n; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        socklen_t len = sizeof(a);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no free UDP port";
        fds.push_back(fd);
        ports.push_back(ntohs(a.sin_port));
    }
    for (int fd : fds) close(fd);
    return ports;
}

// How many times c occurs in text.
inline size_t count_of(const std::string& text, char c) {
    return size_t(std::count(text.begin(), text.end(), c));
}

// The scan-policy requests of one kind the radio saw.
inline std::vector<tisim::SimLogEntry> policy_requests(System& s, uint32_t policy) {
    std::vector<tisim::SimLogEntry> out;
    for (auto& e : s.requests(kCodeScanPolicy))
        if (e.in.size() >= 4 && (e.in[0] | e.in[1] << 8 | e.in[2] << 16 | uint32_t(e.in[3]) << 24) == policy)
            out.push_back(e);
    return out;
}

// The TSPEC requests' nominal size and mean rate, in order.
inline std::vector<std::pair<uint32_t, uint32_t>> tspecs(System& s) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& e : policy_requests(s, kPolicyTspec)) {
        if (e.in.size() < 16) continue;
        auto word = [&](size_t at) {
            return uint32_t(e.in[at] | e.in[at + 1] << 8 | e.in[at + 2] << 16 | uint32_t(e.in[at + 3]) << 24);
        };
        out.emplace_back(word(8), word(12));
    }
    return out;
}

}  // namespace tools_test
