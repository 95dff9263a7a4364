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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "TI_Immortal.h"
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

// The channel's delivery thread may still run while the process ends.
ClientChannel& client() { return ti_immortal<ClientChannel>(); }

// Receiving state of the process.
std::atomic<int> g_server_fd{-1};
std::atomic<config_ipc_callback_t> g_callback{nullptr};
std::atomic<uint32_t> g_callback_size{0};
std::atomic<bool> g_registered{false};

// The datagrams carry secrets: send them only to a socket of our own uid. Fills st.
bool server_is_ours(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool server_is_ours(const std::string& path) {
    struct stat st;
    return server_is_ours(path, st);
}

void report_send_error(int e) {
    std::printf("---ipc_send_tosuppl():  Error sending message - %x(%s)\n", e, strerror(e));
}

// What a refused send means for the daemon behind the socket.
bool daemon_gone(int e) { return e == ECONNREFUSED || e == ENOTCONN || e == ECONNRESET || e == ENOENT; }

}  // namespace

// ---- sending side ----

void config_ipc_init() {
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    c.server_path = wlan_path(kConfigServerPath);
    c.client_path = wlan_path(kConfigClientPath);
    ::unlink(c.client_path.c_str());
    // Never blocking: a daemon that does not read must not hold up the sender.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
        rc = ::sendto(c.fd.get(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(&addr), len);
    }
    if (rc < 0) {
        report_send_error(errno);
        ::unlink(c.client_path.c_str());
        return -1;
    }
    return static_cast<int>(rc);
}

// One datagram the daemon is to have: its code, the WEP key slot for a WEP key (each slot
// is a setting of its own), and its bytes, wiped when they go.
struct TI_IPC_Supplicant::Entry {
    uint32_t code;
    uint32_t slot;
    std::unique_ptr<wlan::WipedBuffer> bytes;
};

TI_IPC_Supplicant::TI_IPC_Supplicant(const char* interface_name) {
    if (interface_name == nullptr) return;
    config_ipc_init();
    const size_t n = std::strlen(interface_name) + 1;
    start_message_.assign(sizeof(uint32_t) + n, 0);
    std::memcpy(start_message_.data(), &kConfigCodeStart, sizeof(uint32_t));
    std::memcpy(start_message_.data() + sizeof(uint32_t), interface_name, n);
    std::lock_guard<std::mutex> guard(lock_);
    start_pending_ = true;
    if (DeliverLocked() == Outcome::Absent) {
        report_send_error(errno);
        start_result_ = -1;
    }
    thread_ = std::thread(&TI_IPC_Supplicant::Run, this);
}

TI_IPC_Supplicant::~TI_IPC_Supplicant() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.client_path.empty()) ::unlink(c.client_path.c_str());
}

bool TI_IPC_Supplicant::StartPending() {
    std::lock_guard<std::mutex> guard(lock_);
    return start_pending_;
}

TI_SupplicantChannelState TI_IPC_Supplicant::State() {
    std::lock_guard<std::mutex> guard(lock_);
    return {uint32_t(profile_.size() - delivered_) + (start_pending_ ? 1u : 0u), lost_};
}

// Called with lock_ held. What was kept for the previous profile is superseded.
void TI_IPC_Supplicant::NewProfileLocked() {
    profile_.clear();
    delivered_ = 0;
    committed_ = false;
}

// Called with lock_ held. Connects to the daemon now behind the server path when it is not
// the one the channel delivers to. A new daemon gets the start message and the settings of
// the profile being set up; a commit the previous one had taken is lost with it.
void TI_IPC_Supplicant::FindPeerLocked() {
    ClientChannel& c = client();
    std::lock_guard<std::mutex> guard(c.lock);
    struct stat st;
    if (!c.fd.valid() || !server_is_ours(c.server_path, st)) {
        // Whatever the socket once connected to, nothing goes where the path does not name a
        // socket of ours.
        peer_.connected = false;
        return;
    }
    // A daemon binds its path anew when it starts: another file is another daemon.
    const bool same = peer_.dev == st.st_dev && peer_.ino == st.st_ino &&
                      peer_.ctime.tv_sec == st.st_ctim.tv_sec && peer_.ctime.tv_nsec == st.st_ctim.tv_nsec;
    if (peer_.connected && same) return;
    sockaddr_un addr;
    socklen_t len;
    if (!make_address(c.server_path, addr, len) ||
        ::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        peer_.connected = false;  // a socket file nobody holds any more
        return;
    }
    const bool replaced = ever_connected_ && !same;
    peer_ = Peer{true, st.st_dev, st.st_ino, st.st_ctim};
    ever_connected_ = true;
    if (!replaced) return;
    if (committed_ && delivered_ == profile_.size()) {
        ++lost_;
        NewProfileLocked();
    }
    delivered_ = 0;
    start_pending_ = !start_message_.empty();
}

// Called with lock_ held. Sends what waits, in order, until the daemon's queue is full or no
// daemon takes it. errno tells why, for Absent.
TI_IPC_Supplicant::Outcome TI_IPC_Supplicant::DeliverLocked() {
    FindPeerLocked();
    ClientChannel& c = client();
    while (start_pending_ || delivered_ < profile_.size()) {
        const uint8_t* data = start_pending_ ? start_message_.data() : profile_[delivered_]->bytes->data();
        const size_t size = start_pending_ ? start_message_.size() : profile_[delivered_]->bytes->size();
        ssize_t rc;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            if (!peer_.connected) {
                if (server_is_ours(c.server_path)) errno = ECONNREFUSED;
                return Outcome::Absent;
            }
            rc = ::send(c.fd.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (rc < 0) {
            const int e = errno;
            if (daemon_gone(e)) {
                peer_.connected = false;
                errno = e;
                return Outcome::Absent;
            }
            if (!reported_busy_) {
                std::printf("---ipc_send_tosuppl(): the supplicant does not read - %x(%s): kept\n", e,
                            strerror(e));
                reported_busy_ = true;
            }
            errno = e;
            return Outcome::Busy;
        }
        reported_busy_ = false;
        if (start_pending_)
            start_pending_ = false;
        else
            ++delivered_;
    }
    return Outcome::Delivered;
}

void TI_IPC_Supplicant::Deliver() {
    std::lock_guard<std::mutex> guard(lock_);
    DeliverLocked();
}

void TI_IPC_Supplicant::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopping_) {
        const bool waiting = start_pending_ || delivered_ < profile_.size();
        wake_.wait_for(lock, std::chrono::milliseconds(waiting ? kConfigRetryMs : kConfigWatchMs));
        if (!stopping_) DeliverLocked();
    }
}

// Called with lock_ held. Keeps the datagram as the latest value of its setting: an earlier
// value of the same setting of this profile goes, and a commit ends the profile.
void TI_IPC_Supplicant::Keep(uint32_t code, std::unique_ptr<wlan::WipedBuffer> msg, uint32_t slot) {
    if (committed_) NewProfileLocked();
    for (size_t i = 0; i < profile_.size(); ++i) {
        if (profile_[i]->code != code || profile_[i]->slot != slot) continue;
        profile_.erase(profile_.begin() + ptrdiff_t(i));
        if (i < delivered_) --delivered_;
        break;
    }
    profile_.push_back(std::make_unique<Entry>(Entry{code, slot, std::move(msg)}));
    committed_ = code == kConfigCodeSsid;
}

int TI_IPC_Supplicant::Send(uint32_t code, const void* data, uint32_t length) {
    if (code == 0 || length > kConfigMaxMessage - sizeof(code)) return -1;
    auto msg = std::make_unique<wlan::WipedBuffer>();
    if (!msg->allocate(sizeof(code) + length)) return -1;
    std::memcpy(msg->data(), &code, sizeof(code));
    if (length != 0 && data != nullptr) std::memcpy(msg->data() + sizeof(code), data, length);
    // Each WEP key slot is a setting of its own: the key index word, transmit bit aside.
    uint32_t slot = 0;
    if (code == kConfigCodeWepKey && msg->size() >= 3 * sizeof(uint32_t)) {
        std::memcpy(&slot, msg->data() + 2 * sizeof(uint32_t), sizeof(slot));
        slot &= 0x7FFFFFFFu;
    }

    std::unique_lock<std::mutex> lock(lock_);
    Keep(code, std::move(msg), slot);
    const Outcome outcome = DeliverLocked();
    const int e = errno;
    const bool waiting = outcome != Outcome::Delivered;
    lock.unlock();
    if (waiting) wake_.notify_all();
    if (outcome != Outcome::Absent) return 0;
    report_send_error(e);
    return -1;
}

void TI_IPC_Supplicant::Withdraw() {
    std::lock_guard<std::mutex> guard(lock_);
    if (committed_) NewProfileLocked();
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
