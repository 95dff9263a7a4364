#include "sim_supplicant.h"

#include "wlan_log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tisim {

StandInSupplicant::~StandInSupplicant() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool StandInSupplicant::open(const std::string& path, std::string* err) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        *err = "socket path too long: " + path;
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return false;
    }
    unlink(path.c_str());
    // Whoever may write here could hand the radio keys: the owner only, whatever the umask.
    const mode_t saved_umask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    umask(saved_umask);
    if (!bound) {
        *err = "bind " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    fd_ = fd;
    path_ = path;
    return true;
}

void StandInSupplicant::on_readable(Radio& radio) {
    uint8_t buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            WLAN_LOG(LOG_ERR, "configuration socket: %s\n", strerror(errno));
        return;
    }
    apply(radio, ByteView(buf, size_t(n)));
    explicit_bzero(buf, sizeof buf);  // pass phrases and passwords travel this way
}

void StandInSupplicant::apply(Radio& radio, ByteView datagram) {
    if (datagram.size() < 4) {
        WLAN_LOG(LOG_WARNING, "configuration datagram of %zu bytes has no code\n", datagram.size());
        return;
    }
    Request r;
    r.code = get_le32(datagram.data());
    r.in = datagram.subspan(4);
    r.flags = r.in.empty() ? 0 : kFlagInput;
    r.source = Source::kConfig;
    Reply reply = radio.request(r);
    if (reply.result != 0)
        WLAN_LOG(LOG_WARNING, "configuration 0x%06X not applied (%d)\n", r.code, reply.result);
    radio.run_due();
}

}  // namespace tisim
