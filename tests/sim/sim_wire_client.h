// A bare client of the simulated radio's wire protocol, and the fixture that gives each
// test a simulated radio process of its own.
#pragma once

#include "TI_SimWire.h"
#include "sim_control.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace simtest {

inline int connect_to(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, and the address was zeroed, so even a path that
    // is cut keeps its terminator.
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size() + 1, sizeof a.sun_path - 1));
    // A sequenced-packet socket keeps message boundaries, so one receive gives one whole message
    // and no framing is needed. Failure to open or connect comes back as -1.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Waits for one message; nullopt on time-out, an empty message when the peer closed.
inline std::optional<Bytes> receive(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // A poll error counts as a time-out too. A hang-up makes poll return 1, and the recv below
    // then yields the empty message that stands for a closed peer.
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    Bytes b(70000);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

// When closed is set, result and out keep their defaults, so a test should look at closed before
// it trusts a result of 0.
struct WireReply {
    int32_t result = 0;
    Bytes out;
    bool closed = false;
};

class RawDriver {
  public:
    explicit RawDriver(const std::string& dir) : fd_(connect_to(dir + "/" + tisim::kDriverSock)) {}
    ~RawDriver() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends raw bytes and reads the reply.
    WireReply exchange(const Bytes& msg) {
        WireReply r;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process.
        if (send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) {
            r.closed = true;
            return r;
        }
        auto b = receive(fd_, 5000);
        // A reply opens with eight bytes, the result in the first four; a time-out or anything
        // shorter is reported as closed.
        if (!b || b->size() < 8) {
            r.closed = true;
            return r;
        }
        r.result = int32_t(tisim::get_le32(b->data()));
        r.out.assign(b->begin() + 8, b->end());
        return r;
    }
    WireReply request(uint32_t code, const Bytes& in = {}, uint32_t out_len = 0, int32_t pid = getpid()) {
        uint32_t flags = (in.empty() ? 0 : tisim::kFlagInput) | (out_len ? tisim::kFlagOutput : 0);
        tisim::request_hdr_t h{tisim::kRequestMagic, code, flags, uint32_t(in.size()), out_len, pid};
        // Header and input go into one buffer because exchange sends a single message. Tests that
        // need a malformed request can call exchange directly.
        Bytes msg(sizeof h);
        std::memcpy(msg.data(), &h, sizeof h);
        msg.insert(msg.end(), in.begin(), in.end());
        return exchange(msg);
    }
    uint32_t register_event(uint32_t type) {
        WireReply r = request(tisim::kCodeRegisterEvent, event_record(type, getpid()), 24);
        EXPECT_EQ(r.result, 0);
        return r.out.size() == 24 ? tisim::get_le32(&r.out[4]) : 0;
    }

  private:
    int fd_;
};

class RawEvents {
  public:
    explicit RawEvents(const std::string& dir, int32_t pid = getpid())
        : fd_(connect_to(dir + "/" + tisim::kEventsSock)) {
        tisim::event_hello_t h{tisim::kEventMagic, pid};
        // The hello names the pid and goes out before anything is read. If the connection failed,
        // fd_ stays -1, which poll ignores, so next simply times out.
        if (fd_ >= 0) send(fd_, &h, sizeof h, MSG_NOSIGNAL);
    }
    ~RawEvents() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // The next event: (type, handle, data); nullopt on time-out or a closed connection.
    std::optional<Event> next(int timeout_ms = 3000) {
        auto b = receive(fd_, timeout_ms);
        if (!b || b->size() < sizeof(tisim::event_msg_hdr_t)) return std::nullopt;
        tisim::event_msg_hdr_t h;
        std::memcpy(&h, b->data(), sizeof h);
        return Event{h.record.pid, h.record.event_type, h.record.event_handle,
                     Bytes(b->begin() + sizeof h, b->end())};
    }
    // Whether the simulator closed the connection.
    bool closed(int timeout_ms = 3000) {
        // This consumes a message: if an event is still queued, it is lost and the answer is
        // false, so read the expected events first.
        auto b = receive(fd_, timeout_ms);
        return b && b->empty();
    }

  private:
    int fd_;
};

// Each test gets its own simulated radio in its own short directory.
class SimProcessTest : public ::testing::Test {
  protected:
    void start(std::optional<nlohmann::json> air = std::nullopt, std::vector<std::string> args = {},
               std::string wlan_root = "") {
        tisim::SimOptions o;
        o.binary = std::string(VEXA_BIN_DIR) + "/tiwlan-sim";
        o.air = std::move(air);
        o.args = std::move(args);
        o.wlan_root = std::move(wlan_root);
        // A second start in one test builds the new process before the old one is destroyed.
        sim = std::make_unique<tisim::SimProcess>(o);
    }
    // Does nothing if the test never called start.
    void TearDown() override { sim.reset(); }
    // Valid only after start, since sim is null until then; the same holds for dir.
    tisim::SimControl& control() { return sim->control(); }
    const std::string& dir() const { return sim->dir(); }

    std::unique_ptr<tisim::SimProcess> sim;
};

}  // namespace simtest
