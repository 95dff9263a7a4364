// cellard (or another program of this build) as a child process of a test, and the raw
// client side of its sockets.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa_test {

using Bytes = std::vector<uint8_t>;

// Starts argv[0] with exactly the environment env, standard output on out_fd and
// standard error on err_fd (-1: left as they are). A cross-built program that the host
// cannot run itself is run through the user-mode emulator. Everything is prepared
// before the fork, so only calls that are safe after fork in a process with threads run
// between fork and exec. Returns the child's id, -1 when fork failed.
pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    int out_fd = -1, int err_fd = -1);

// The environment of this process with the given NAME=value entries in place of its own;
// an entry NAME alone leaves that variable out.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// What a program run to its end gave: the exit status (128 + the signal that ended it; the
// program is killed once the limit has passed) and what it wrote to standard output and
// standard error (out), both kept in output_file.
struct ProgramRun {
    int status = -1;
    std::string out;  // standard output and standard error
};
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& output_file, std::chrono::milliseconds limit);

struct CellardOptions {
    std::string program;            // empty: the cellard of this build
    std::vector<std::string> args;  // after the program's name
    // Added to WLAN_ROOT=<root>, WLAN_LOG_STDERR=1 (when log_stderr) and PATH=/usr/bin:/bin;
    // with inherit_env, in place of the same names in this process's environment instead.
    std::vector<std::string> env;
    bool inherit_env = false;
    bool log_stderr = true;
    bool country_table = true;  // copy the sample country table into the root first
    std::string out;            // file for standard output; empty: this process's
    std::string err;            // file for standard error; empty: this process's
    bool append = false;        // add to out and err instead of truncating them
};

// One cellard under root; killed (SIGKILL) when the object goes unless it ended before.
class CellardProcess {
  public:
    CellardProcess(const std::string& root, CellardOptions options);
    ~CellardProcess();
    CellardProcess(const CellardProcess&) = delete;
    CellardProcess& operator=(const CellardProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool alive() const;
    // Both socket files exist under the root within the limit.
    bool wait_for_sockets(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The command socket takes a connection within the limit.
    bool wait_serving(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // The exit status (128 + the signal for a killed process) once it ended within the
    // limit, or when it had ended before; -1 otherwise, the process left running.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends sig (and SIGCONT) and waits for the end; -1 when it had to be killed after
    // the limit.
    int stop(int sig = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(5));
    int status() const { return status_; }

    const std::string& err_path() const { return options_.err; }
    const std::string& out_path() const { return options_.out; }
    std::string log() const;          // what is in the standard error file
    std::string stdout_text() const;  // what is in the standard output file

  private:
    int finish(int wait_status);
    std::string root_;
    CellardOptions options_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Removes the site-survey segment that process `pid` created and the semaphore set that
// goes with it (keyed like the segment, with its own project id in the top byte). The
// daemon removes them itself on a clean stop; a killed one leaves them behind. Call it
// once the process has ended.
void remove_site_survey_objects(pid_t pid);

// True once path exists, false when the limit passed first.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A stream connection to the Unix socket at path, close-on-exec, with a receive time-out
// of recv_timeout_s seconds (0: none); -1 when it cannot connect.
int connect_unix(const std::string& path, int recv_timeout_s = 0);

// The whole of b on fd, without SIGPIPE.
bool send_all(int fd, const Bytes& b);

// Exactly n bytes, or fewer when the stream ends or the receive time-out passes.
Bytes read_n(int fd, size_t n);

// Exactly n bytes into buf; false when the stream ended or failed first.
bool read_full(int fd, void* buf, size_t n);

}  // namespace vexa_test
