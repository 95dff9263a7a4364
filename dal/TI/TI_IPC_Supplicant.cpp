#include "TI_IPC_Supplicant.h"

#include "wlan_util.h"

#include <string.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "TI_UniqueFd.h"
#include "wlan_platform.h"

namespace {

// Socket addresses go out with the length of the path plus the family field, no NUL.
bool make_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return true;
}

// Sending state of the process.
struct ClientChannel {
    std::mutex lock;
    TI_UniqueFd fd;
    std::string client_path;
    std::string server_path;
};

ClientChannel& client() {
    static ClientChannel c;
    return c;
}

// Receiving state of the process.
std::atomic<int> g_server_fd{-1};
std::atomic<config_ipc_callback_t> g_callback{nullptr};
std::atomic<uint32_t> g_callback_size{0};
std::atomic<bool> g_registered{false};

// The datagrams carry secrets: send them only to a socket of our own uid.
bool server_is_ours(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

// ---- sending side ----

void config_ipc_init() {
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    c.server_path = wlan_path(kConfigServerPath);
    c.client_path = wlan_path(kConfigClientPath);
    ::unlink(c.client_path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("--config_ipc_init(): error creating socket\n");
        std::exit(1);
    }
    c.fd.reset(fd);  // a channel opened again replaces (and closes) the earlier socket
    sockaddr_un addr;
    socklen_t len;
    if (!make_address(c.client_path, addr, len) || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
        std::printf("---config_ipc_init(): Error binding \n");
        ::unlink(c.client_path.c_str());
    }
}

int ipc_send_tosuppl(const void* data, size_t length) {
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    ssize_t rc = -1;
    sockaddr_un addr;
    socklen_t len;
    if (!c.fd.valid()) {
        errno = EBADF;
    } else if (!make_address(c.server_path, addr, len)) {
        errno = ENAMETOOLONG;
    } else if (server_is_ours(c.server_path)) {
        rc = ::sendto(c.fd.get(), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    }
    if (rc < 0) {
        int e = errno;
        std::printf("---ipc_send_tosuppl():  Error sending message - %x(%s)\n", e, strerror(e));
        ::unlink(c.client_path.c_str());
        return -1;
    }
    return static_cast<int>(rc);
}

TI_IPC_Supplicant::TI_IPC_Supplicant(const char* interface_name) {
    if (interface_name == nullptr) return;
    config_ipc_init();
    const size_t n = std::strlen(interface_name) + 1;
    start_message_.assign(sizeof(uint32_t) + n, 0);
    std::memcpy(start_message_.data(), &kConfigCodeStart, sizeof(uint32_t));
    std::memcpy(start_message_.data() + sizeof(uint32_t), interface_name, n);
    std::lock_guard<std::mutex> guard(lock_);
    start_result_ = SendStartLocked();
}

TI_IPC_Supplicant::~TI_IPC_Supplicant() {
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.client_path.empty()) ::unlink(c.client_path.c_str());
}

int TI_IPC_Supplicant::SendStartLocked() {
    if (start_message_.empty()) return 0;
    start_pending_ = ipc_send_tosuppl(start_message_.data(), start_message_.size()) < 0;
    return start_pending_ ? -1 : 0;
}

bool TI_IPC_Supplicant::StartPending() {
    std::lock_guard<std::mutex> guard(lock_);
    return start_pending_;
}

int TI_IPC_Supplicant::Send(uint32_t code, const void* data, uint32_t length) {
    if (code == 0 || length > kConfigMaxMessage - sizeof(code)) return -1;
    wlan::WipedBuffer msg;
    if (!msg.allocate(sizeof(code) + length)) return -1;
    std::memcpy(msg.data(), &code, sizeof(code));
    if (length != 0 && data != nullptr) std::memcpy(msg.data() + sizeof(code), data, length);

    std::lock_guard<std::mutex> guard(lock_);
    // The supplicant daemon acts on settings only after the start message.
    if (start_pending_ && SendStartLocked() != 0) return -1;
    if (ipc_send_tosuppl(msg.data(), msg.size()) < 0) {
        // The daemon is gone or not yet there: when it comes (back), it needs the start.
        start_pending_ = !start_message_.empty();
        return -1;
    }
    return 0;
}

// ---- receiving side ----

int config_ipc_server_init() {
    const std::string path = wlan_path(kConfigServerPath);
    ::unlink(path.c_str());
    TI_UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        std::fputs("--Server: error creating socket\n", stderr);
        return -1;
    }
    sockaddr_un addr;
    socklen_t len;
    const bool named = make_address(path, addr, len);
    if (!named) errno = ENAMETOOLONG;
    // The socket's mode is given before the bind, so that its file never exists with the
    // umask's wider mode (Linux takes the new file's mode from the socket); the chmod after
    // the bind stays for file systems that do not. Credentials are asked for before the
    // bind too: a sender adds them only when the socket asks at the moment it sends, and a
    // datagram sent right after the bind must not arrive without them and be refused.
    int on = 1;
    if (!named || ::fchmod(fd.get(), 0600) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) < 0) {
        int e = errno;
        std::fprintf(stderr, "--Server: error binding to server socket - err %d(%s)\n", e, strerror(e));
        return -1;
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        int e = errno;
        std::fprintf(stderr, "--Server: error binding to server socket - err %d(%s)\n", e, strerror(e));
        ::unlink(path.c_str());
        return -1;
    }
    int old = g_server_fd.exchange(fd.release());
    if (old >= 0) ::close(old);
    return 0;
}

int ipc_RegisterConfigMessages(const config_ipc_params_t* params, uint32_t size) {
    if (params == nullptr) return -1;
    g_callback_size.store(size);
    g_callback.store(params->callback);
    g_registered.store(true);
    return 0;
}

int config_ipc_server_fd() { return g_server_fd.load(); }

bool config_ipc_registered() { return g_registered.load(); }

int config_ipc_receive(int fd, uint8_t* buffer, size_t capacity) {
    iovec iov{buffer, capacity};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd, &mh, 0);
    if (n < 0) {
        std::fputs("--- _ipc_EventThread() -ERROR receiving config msg \n", stderr);
        return -1;
    }
    bool have_cred = false;
    ucred cred{};
    for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm != nullptr; cm = CMSG_NXTHDR(&mh, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_CREDENTIALS &&
            cm->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&cred, CMSG_DATA(cm), sizeof(cred));
            have_cred = true;
        }
    }
    int delivered = 0;
    const size_t got = std::min(static_cast<size_t>(n), capacity);
    // Configuration carries credentials and keys: only our own uid may configure us.
    if (!have_cred || cred.uid != ::geteuid()) {
        std::fprintf(stderr, "--- config msg refused: sender uid %d is not ours\n",
                     have_cred ? int(cred.uid) : -1);
    } else if (config_ipc_callback_t cb = g_callback.load(); g_registered.load() && cb != nullptr) {
        cb(buffer, static_cast<int>(got));
        delivered = 1;
    }
    wlan::wipe(buffer, got);
    return delivered;
}
