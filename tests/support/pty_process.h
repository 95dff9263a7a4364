// A program on a pseudo-terminal of its own, for tests of interactive programs: the test
// types on the terminal and reads what the program shows, each read bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexa_test {

class PtyProcess {
  public:
    // Starts argv[0] with exactly the environment env, its standard input, output and error
    // on the terminal, which is its controlling terminal. pid() is -1 when it failed.
    PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~PtyProcess();  // kills the program when it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Types text on the terminal, as a user would ("\n" ends a line, "\x04" ends input).
    bool type(const std::string& text);
    // Reads what the program shows until text appears after the last match (true; the
    // match moves past it) or the limit passes (false).
    bool expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // As expect, giving what was shown from the last match to the end of this one; empty
    // when the text did not appear.
    std::string take_until(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Everything shown since the last match, after reading what is there now.
    std::string pending();
    // Everything the program has shown so far.
    const std::string& screen() const { return screen_; }
    // The terminal's echo flag as the program has set it.
    bool echo_on() const;
    // The exit status once the program ended within the limit (128 + a signal); -1 else.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    bool read_some(int timeout_ms);
    int master_ = -1;
    int slave_ = -1;  // kept open so that the terminal's settings stay readable
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
    size_t mark_ = 0;
};

}  // namespace vexa_test
