// The real driver: private ioctls on a datagram socket that names the interface, and
// driver events from a netlink socket.
#include <linux/netlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "TI_IPC_Transport.h"
#include "TI_UniqueFd.h"

namespace {

// The families tried in turn for the request socket; the first that opens is used.
constexpr int kRequestFamilies[] = {AF_INET, AF_IPX, AF_AX25, AF_APPLETALK};

// Netlink protocol the driver sends its events on.
constexpr int kDriverNetlinkProtocol = 2;

class LinuxTransport final : public TI_Transport {
  public:
    bool OpenRequestSocket() override {
        for (int family : kRequestFamilies) {
            int fd = ::socket(family, SOCK_DGRAM, 0);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(lock_);
            request_.reset(fd);
            request_fd_ = fd;
            return true;
        }
        std::perror("socket");
        return false;
    }

    void CloseRequestSocket() override {
        std::lock_guard<std::mutex> guard(lock_);
        request_fd_ = -1;
        request_.reset();
    }

    bool HasRequestSocket() override { return request_fd_.load() >= 0; }

    int Ioctl(unsigned long number, ti_ioctl_request_t& block, void* buffer) override {
        if (buffer != nullptr) {
            // The driver's block has room for a 32-bit address only.
            if constexpr (sizeof(void*) > sizeof(block.data)) {
                errno = EOVERFLOW;
                return -1;
            } else {
                block.data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
            }
        }
        return ::ioctl(request_fd_.load(), number, &block);
    }

    int OpenEventSocket() override {
        TI_UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM, kDriverNetlinkProtocol));
        if (!fd.valid()) {
            std::perror("rtnl_open");
            return -1;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;  // port 0: the kernel assigns one
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
            std::perror("rtnl_open");
            return -1;
        }
        events_ = std::move(fd);
        return events_.get();
    }

    int EventDescriptor() override { return events_.get(); }

    ssize_t ReceiveEvent(uint8_t* buffer, size_t capacity) override {
        sockaddr_nl from{};
        socklen_t from_len = sizeof(from);
        ssize_t n = ::recvfrom(events_.get(), buffer, capacity, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) return -1;
        // Only the kernel side (port 0) speaks for the driver; any local process could
        // send a datagram to our port.
        if (from_len < sizeof(from) || from.nl_family != AF_NETLINK || from.nl_pid != 0) return kEventDropped;
        return n;
    }

  private:
    std::mutex lock_;  // guards replacing the request socket
    TI_UniqueFd request_;
    std::atomic<int> request_fd_{-1};
    TI_UniqueFd events_;
};

}  // namespace

std::unique_ptr<TI_Transport> TI_CreateLinuxTransport() { return std::make_unique<LinuxTransport>(); }
