// The simulated radio: requests and driver events over AF_UNIX SOCK_SEQPACKET sockets
// in the directory that TIWLAN_SIM names (wire format in TI_SimWire.h).
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "TI_IPC_Transport.h"
#include "TI_SimWire.h"
#include "TI_UniqueFd.h"
#include "wlan_util.h"

namespace {

// A request waits at most this long for the simulator's reply: callers hold the
// connection manager's context mutex and must not hang on a peer.
constexpr int kReplyTimeoutSeconds = 5;

// Connects a SOCK_SEQPACKET socket to `path`; -1 with errno on failure.
int connect_seqpacket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    TI_UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) return -1;
    timeval tv{kReplyTimeoutSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return fd.release();
}

// Overwrites a buffer that may have carried key material before it is given up.
void wipe(std::vector<uint8_t>& v) { wlan::wipe(v.data(), v.size()); }

class SimTransport final : public TI_Transport {
  public:
    explicit SimTransport(std::string dir) : dir_(std::move(dir)) {}

    bool OpenRequestSocket() override {
        std::lock_guard<std::mutex> guard(lock_);
        int fd = connect_seqpacket(path(tisim::kDriverSock));
        if (fd < 0) {
            std::perror("socket");
            return false;
        }
        request_.reset(fd);
        open_ = true;
        return true;
    }

    void CloseRequestSocket() override {
        std::lock_guard<std::mutex> guard(lock_);
        request_.reset();
        open_ = false;
    }

    bool HasRequestSocket() override {
        std::lock_guard<std::mutex> guard(lock_);
        return open_;
    }

    int Ioctl(unsigned long, ti_ioctl_request_t& block, void* buffer) override {
        const bool input = (block.flags & kIoctlFlagInput) != 0;
        const bool output = (block.flags & kIoctlFlagOutput) != 0;
        tisim::request_hdr_t hdr{tisim::kRequestMagic,
                                 block.code,
                                 block.flags,
                                 input ? block.length : 0,
                                 output ? block.length : 0,
                                 static_cast<int32_t>(::getpid())};
        if (hdr.in_len > tisim::kMaxRequestData || hdr.out_len > tisim::kMaxRequestData) {
            errno = EMSGSIZE;
            return -1;
        }
        const uint8_t* in = block.length <= sizeof(block.data) ? reinterpret_cast<const uint8_t*>(&block.data)
                                                               : static_cast<const uint8_t*>(buffer);
        std::vector<uint8_t> msg(sizeof(hdr) + hdr.in_len);
        std::memcpy(msg.data(), &hdr, sizeof(hdr));
        if (hdr.in_len > 0 && in != nullptr) std::memcpy(msg.data() + sizeof(hdr), in, hdr.in_len);

        // One lock covers the request and its reply: three threads share the adapter.
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<uint8_t> reply(sizeof(tisim::reply_hdr_t) + hdr.out_len);
        int rc = exchange(msg, reply);
        wipe(msg);
        if (rc == 0) rc = apply_reply(reply, hdr.out_len, block, buffer);
        wipe(reply);
        return rc;
    }

    int OpenEventSocket() override {
        int fd = connect_seqpacket(path(tisim::kEventsSock));
        if (fd < 0) return -1;
        TI_UniqueFd owned(fd);
        tisim::event_hello_t hello{tisim::kEventMagic, static_cast<int32_t>(::getpid())};
        if (::send(fd, &hello, sizeof(hello), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(hello))) return -1;
        events_ = std::move(owned);
        return events_.get();
    }

    int EventDescriptor() override { return events_.get(); }

    ssize_t ReceiveEvent(uint8_t* buffer, size_t capacity) override {
        ssize_t n = ::recv(events_.get(), buffer, capacity, MSG_DONTWAIT);
        if (n == 0) {
            events_.reset();
            return kEventClosed;
        }
        return n;
    }

  private:
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Called with lock_ held. Sends one request and reads its reply into `reply` (resized
    // to what arrived). A broken or timed-out connection is dropped so that the next
    // request starts on a fresh one and never reads a late reply as its own.
    int exchange(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply) {
        if (!request_.valid()) {
            if (!open_) {
                errno = ENOTCONN;
                return -1;
            }
            int fd = connect_seqpacket(path(tisim::kDriverSock));
            if (fd < 0) return -1;
            request_.reset(fd);
        }
        const int64_t started = wlan::monotonic_ms();
        if (const int64_t deadline = ipc_CurrentRequestDeadline(started);
            deadline != 0 && deadline <= started) {
            // The process is ending and its time for the driver is up.
            errno = ETIMEDOUT;
            return -1;
        }
        if (::send(request_.get(), msg.data(), msg.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(msg.size())) {
            int e = errno;
            request_.reset();
            errno = e;
            return -1;
        }
        if (!await_reply(started)) {
            request_.reset();
            errno = ETIMEDOUT;
            return -1;
        }
        ssize_t n = ::recv(request_.get(), reply.data(), reply.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(sizeof(tisim::reply_hdr_t)) || n > static_cast<ssize_t>(reply.size())) {
            int e = n < 0 ? errno : EPROTO;
            request_.reset();
            errno = e;
            return -1;
        }
        reply.resize(static_cast<size_t>(n));
        return 0;
    }

    // Called with lock_ held. Waits for the reply at most the request's own time, and never
    // past the process's deadline (looked at every tenth of a second, so that a deadline set
    // meanwhile ends a wait already under way). True when the reply is there.
    bool await_reply(int64_t started) {
        constexpr int kSliceMs = 100;
        for (;;) {
            const int64_t now = wlan::monotonic_ms();
            int64_t until = started + kReplyTimeoutSeconds * 1000;
            if (const int64_t deadline = ipc_CurrentRequestDeadline(now); deadline != 0 && deadline < until)
                until = deadline;
            if (now >= until) return false;
            pollfd p{request_.get(), POLLIN, 0};
            const int wait = int(std::min<int64_t>(until - now, kSliceMs));
            const int r = ::poll(&p, 1, wait);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // Called with lock_ held. Does to the request block and buffer what the driver does.
    int apply_reply(const std::vector<uint8_t>& reply, uint32_t out_cap, ti_ioctl_request_t& block,
                    void* buffer) {
        tisim::reply_hdr_t rh;
        std::memcpy(&rh, reply.data(), sizeof(rh));
        const size_t carried = reply.size() - sizeof(rh);
        if (rh.out_len != carried || rh.out_len > out_cap) {
            request_.reset();
            errno = EPROTO;
            return -1;
        }
        if (rh.result == tisim::kResultTooLong && carried == sizeof(uint32_t)) {
            // The answer needs a larger buffer: the driver reports that length and no data.
            std::memcpy(&block.length, reply.data() + sizeof(rh), sizeof(uint32_t));
            return 0;
        }
        if (rh.result != 0) {
            if (rh.result < 0) errno = -rh.result;
            return rh.result;
        }
        if (out_cap == 0) return 0;
        const uint8_t* answer = reply.data() + sizeof(rh);
        block.length = rh.out_len;
        if (out_cap <= sizeof(block.data))
            std::memcpy(&block.data, answer, rh.out_len);
        else if (buffer != nullptr && rh.out_len > 0)
            std::memcpy(buffer, answer, rh.out_len);
        return 0;
    }

    const std::string dir_;
    std::mutex lock_;
    TI_UniqueFd request_;
    bool open_ = false;
    TI_UniqueFd events_;
};

}  // namespace

std::unique_ptr<TI_Transport> TI_CreateSimTransport(const char* directory) {
    return std::make_unique<SimTransport>(directory != nullptr ? directory : "");
}
