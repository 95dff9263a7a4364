#include "sim_server.h"

#include "wlan_log.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tisim {

using nlohmann::json;

namespace {

constexpr size_t kDriverMessageMax = sizeof(request_hdr_t) + kMaxRequestData;
constexpr size_t kControlMessageMax = 1 << 20;
constexpr int kReadsPerWakeup = 64;  // then the other connections get their turn
constexpr int32_t kMalformed = -22;  // a request that does not follow the wire format

bool peer_of(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
}

Bytes reply_message(int32_t result, const Bytes& out) {
    reply_hdr_t h{result, uint32_t(out.size())};
    Bytes msg(sizeof h + out.size());
    std::memcpy(msg.data(), &h, sizeof h);
    std::copy(out.begin(), out.end(), msg.begin() + sizeof h);
    return msg;
}

Bytes json_message(const json& j) {
    std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return Bytes(s.begin(), s.end());
}

}  // namespace

Server::Server(Radio& radio, SimClock& clock, ServerOptions options)
    : radio_(radio),
      clock_(clock),
      opt_(std::move(options)),
      control_(radio, clock, {[this] { quit_ = true; }, [this] { return server_state(); }}) {
    radio_.set_event_sink([this](int32_t pid, const Bytes& msg) { route_event(pid, msg); });
}

Server::~Server() {
    radio_.set_event_sink(nullptr);
    for (auto& c : conns_) close(c->fd);
    for (int fd : {driver_fd_, events_fd_, control_fd_, signal_fd_})
        if (fd >= 0) close(fd);
    for (const auto& p : paths_) unlink(p.c_str());
}

bool Server::listen_on(const char* name, int& fd, std::string* err) {
    std::string path = opt_.dir + "/" + name;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        *err = "socket path too long (at most " + std::to_string(sizeof a.sun_path - 1) + " bytes): " + path;
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + strerror(errno);
        return false;
    }
    unlink(path.c_str());
    // Keys and credentials pass through every one of these sockets: the owner's only,
    // whatever the umask (made so at bind, and set again in case the umask was wider).
    const mode_t saved_umask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    umask(saved_umask);
    if (!bound || listen(fd, 16) != 0) {
        *err = "listen on " + path + ": " + strerror(errno);
        return false;
    }
    paths_.push_back(path);
    chmod(path.c_str(), 0600);
    return true;
}

bool Server::open(std::string* err) {
    if (!listen_on(kDriverSock, driver_fd_, err) || !listen_on(kEventsSock, events_fd_, err) ||
        !listen_on(kControlSock, control_fd_, err))
        return false;
    if (!opt_.config_socket.empty() && !supplicant_.open(opt_.config_socket, err)) return false;
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal_fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) {
        *err = std::string("signalfd: ") + strerror(errno);
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void Server::accept_on(int listen_fd, Kind kind) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred cred{};
    if (!peer_of(fd, cred) || (kind == Kind::kControl && cred.uid != geteuid() && cred.uid != 0)) {
        WLAN_LOG(LOG_WARNING, "control connection from uid %u refused\n", unsigned(cred.uid));
        close(fd);
        return;
    }
    if (kind == Kind::kControl) {
        int size = int(kControlMessageMax);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->kind = kind;
    c->pid = cred.pid;
    conns_.push_back(std::move(c));
}

void Server::on_readable(Conn& c) {
    static Bytes buf(kControlMessageMax);
    for (int i = 0; i < kReadsPerWakeup && !c.dead; ++i) {
        iovec iov{buf.data(), c.kind == Kind::kControl ? kControlMessageMax : kDriverMessageMax};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        ssize_t n = recvmsg(c.fd, &m, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            c.dead = true;
            return;
        }
        ByteView msg(buf.data(), size_t(n));
        if (m.msg_flags & MSG_TRUNC) {
            WLAN_LOG(LOG_WARNING, "message longer than %zu bytes refused\n", iov.iov_len);
            if (c.kind == Kind::kDriver) queue(c, reply_message(kMalformed, {}));
            if (c.kind == Kind::kControl)
                queue(c, json_message({{"ok", false}, {"error", "message too long"}}));
            if (c.kind == Kind::kEvents) c.dead = true;
            explicit_bzero(buf.data(), iov.iov_len);
            continue;
        }
        if (c.kind == Kind::kDriver) on_driver_message(c, msg);
        if (c.kind == Kind::kEvents) on_event_message(c, msg);
        if (c.kind == Kind::kControl) on_control_message(c, msg);
        explicit_bzero(buf.data(), size_t(n));  // keys and credentials pass through here
    }
}

void Server::on_driver_message(Conn& c, ByteView msg) {
    request_hdr_t h{};
    if (msg.size() < sizeof h) {
        queue(c, reply_message(kMalformed, {}));
        return;
    }
    std::memcpy(&h, msg.data(), sizeof h);
    if (h.magic != kRequestMagic) {
        WLAN_LOG(LOG_WARNING, "driver connection of pid %d does not speak the request protocol\n", c.pid);
        c.dead = true;
        return;
    }
    if (h.in_len != msg.size() - sizeof h || h.out_len > kMaxRequestData) {
        WLAN_LOG(LOG_WARNING, "request 0x%06X: input of %zu bytes announced as %u, output %u\n", h.code,
                 msg.size() - sizeof h, h.in_len, h.out_len);
        queue(c, reply_message(kMalformed, {}));
        return;
    }
    if (h.pid != c.pid)
        WLAN_LOG(LOG_WARNING, "request from pid %d names pid %d; the log keeps %d\n", c.pid, h.pid, c.pid);
    Request r{h.code, h.flags, c.pid, msg.subspan(sizeof h), h.out_len, Source::kDriver};
    // Events go to the process that registered them, so the record must name the sender.
    if (h.code == kCodeRegisterEvent && r.in.size() >= sizeof(event_record_t) &&
        int32_t(get_le32(&r.in[offsetof(event_record_t, pid)])) != c.pid) {
        WLAN_LOG(LOG_WARNING, "pid %d registers an event for pid %d: refused\n", c.pid,
                 int32_t(get_le32(&r.in[offsetof(event_record_t, pid)])));
        queue(c, reply_message(kRefused, {}));
        return;
    }
    Reply reply = radio_.request(r);
    queue(c, reply_message(reply.result, reply.out));
}

void Server::on_event_message(Conn& c, ByteView msg) {
    if (c.hello) return;  // nothing else is expected on an event connection
    event_hello_t h{};
    if (msg.size() == sizeof h) std::memcpy(&h, msg.data(), sizeof h);
    if (h.magic != kEventMagic || h.pid != c.pid) {
        WLAN_LOG(LOG_WARNING, "event connection of pid %d: bad hello (pid %d)\n", c.pid, h.pid);
        c.dead = true;
        return;
    }
    c.hello = true;
}

void Server::on_control_message(Conn& c, ByteView msg) {
    json req = json::parse(msg.begin(), msg.end(), nullptr, false);
    json reply =
        req.is_discarded() ? json{{"ok", false}, {"error", "not a JSON object"}} : control_.handle(req);
    queue(c, json_message(reply));
}

void Server::queue(Conn& c, Bytes msg) {
    if (c.kind == Kind::kEvents && c.out.size() >= opt_.event_queue_limit) {
        ++dropped_events_;
        WLAN_LOG(LOG_WARNING, "event queue of pid %d is full: event lost\n", c.pid);
        return;
    }
    c.out.push_back(std::move(msg));
    flush(c);
}

void Server::flush(Conn& c) {
    while (!c.out.empty() && !c.dead) {
        const Bytes& m = c.out.front();
        ssize_t n = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n < 0 && errno == EMSGSIZE && c.kind == Kind::kControl) {
            c.out.front() = json_message({{"ok", false}, {"error", "reply too large for one message"}});
            continue;
        }
        if (n < 0) {
            c.dead = true;
            return;
        }
        c.out.pop_front();
    }
}

void Server::route_event(int32_t pid, const Bytes& msg) {
    for (auto& c : conns_)
        if (c->kind == Kind::kEvents && c->hello && !c->dead && c->pid == pid) queue(*c, msg);
}

int Server::poll_timeout() const {
    auto d = radio_.next_deadline();
    if (auto r = opt_.relay ? opt_.relay->next_timeout() : std::nullopt; r && (!d || *r < *d)) d = r;
    if (!d) return -1;
    uint64_t now = clock_.now_ms();
    if (*d <= now) return 0;
    if (clock_.manual()) return -1;  // only "advance" moves time on
    return int(std::min<uint64_t>(*d - now, INT_MAX));
}

json Server::server_state() const {
    json s = {
        {"driver_connections", 0}, {"event_connections", json::array()}, {"dropped_events", dropped_events_}};
    for (const auto& c : conns_) {
        if (c->kind == Kind::kDriver) s["driver_connections"] = s["driver_connections"].get<int>() + 1;
        if (c->kind == Kind::kEvents && c->hello) s["event_connections"].push_back(c->pid);
    }
    return s;
}

int Server::run() {
    WLAN_LOG(LOG_INFO, "serving %s\n", opt_.dir.c_str());
    std::vector<pollfd> fds;
    while (!quit_) {
        fds.clear();
        for (int fd : {signal_fd_, driver_fd_, events_fd_, control_fd_, supplicant_.fd()})
            fds.push_back({fd, POLLIN, 0});
        for (RadiusRelay::Conversation r : RadiusRelay::kConversations)
            fds.push_back({opt_.relay ? opt_.relay->fd(r) : -1, POLLIN, 0});
        const size_t first_conn = fds.size();
        for (const auto& c : conns_)
            fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        if (poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) {
            WLAN_LOG(LOG_ERR, "poll: %s\n", strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            if (read(signal_fd_, &si, sizeof si) > 0) quit_ = true;
        }
        if (fds[1].revents & POLLIN) accept_on(driver_fd_, Kind::kDriver);
        if (fds[2].revents & POLLIN) accept_on(events_fd_, Kind::kEvents);
        if (fds[3].revents & POLLIN) accept_on(control_fd_, Kind::kControl);
        if (fds[4].fd >= 0 && (fds[4].revents & POLLIN)) supplicant_.on_readable(radio_);
        for (size_t i = 5; i < first_conn; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLERR)))
                opt_.relay->on_readable(RadiusRelay::kConversations[i - 5]);
        if (opt_.relay) opt_.relay->on_timer();
        // Connections accepted above are not in this poll round; they start with the next.
        for (size_t i = first_conn; i < fds.size(); ++i) {
            Conn& c = *conns_[i - first_conn];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) on_readable(c);
            if (fds[i].revents & POLLOUT) flush(c);
        }
        radio_.run_due();
        for (auto& c : conns_) {
            if (c->dead) close(c->fd);
        }
        std::erase_if(conns_, [](const auto& c) { return c->dead; });
    }
    WLAN_LOG(LOG_INFO, "stopped\n");
    return 0;
}

}  // namespace tisim
