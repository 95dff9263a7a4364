// A stand-in for the connection manager's two sockets, speaking the client protocol from
// raw sockets, for the client-library tests. It records every request and subscription
// and answers as the test tells it: a whole reply, a reply in pieces, nothing, or the end
// of the connection.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wlan_ipc.h"

// The WLAN_ROOT of this test process, created once before any built-in path is resolved
// (the library keeps the first resolution for the life of the process).
const std::string& applib_test_root();

struct FakeRequest {
    int conn;  // 1, 2, ...: accepted command connections in order
    int code;  // bits 16-23 of the header word
    std::vector<uint8_t> bytes;
};

struct FakeAnswer {
    enum Kind { Reply, Silence, Hangup } kind = Reply;
    std::vector<uint8_t> bytes;  // the reply as written
    size_t piece = 0;            // write in pieces of this size, 0: in one write
    bool then_hang_up = false;   // a reply ends the connection once written
};

// The reply a daemon gives: the command's full reply length, result and payload bytes.
FakeAnswer fake_reply(int code, int32_t result, const std::vector<uint8_t>& payload = {});

class FakeDaemon {
  public:
    FakeDaemon();   // binds both sockets (replacing any old files) and starts serving
    ~FakeDaemon();  // closes every connection and both sockets
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    // Decides the answer to each command request; set before clients connect. By default
    // every command gets its full-length reply with result 0 and a zero payload, and
    // commands 1 and 16 get nothing.
    std::function<FakeAnswer(const FakeRequest&)> answer;

    std::vector<FakeRequest> requests();
    std::vector<std::vector<uint8_t>> event_messages();  // everything read on event connections
    int command_connections();
    int event_connections();
    bool wait_requests(size_t n, int ms = 2000);
    bool wait_event_messages(size_t n, int ms = 2000);
    bool wait_event_connections(int n, int ms = 2000);

    // Writes bytes to every open event connection (in pieces of piece bytes, 0: whole).
    void send_event(const void* bytes, size_t n, size_t piece = 0);

  private:
    void serve();
    void on_command(int fd, int conn);
    void on_event(int fd);
    void drop(int fd);
    template <class Pred>
    bool wait(Pred pred, int ms);

    int cmd_listener_ = -1;
    int event_listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> cmd_conns_;  // fd, connection number
    std::vector<int> event_conns_;
    std::vector<FakeRequest> requests_;
    std::vector<std::vector<uint8_t>> event_messages_;
    int cmd_accepted_ = 0;
    int event_accepted_ = 0;
    bool stop_ = false;
};

// Whole writes of a record to a descriptor, in pieces when asked (to show short reads).
void write_in_pieces(int fd, const void* bytes, size_t n, size_t piece);
