#include "sim_auc_gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/dcfSHA1.h"
#include "radEapSimAka.h"
#include "temp_root.h"

namespace simtest {

namespace {

std::string ToHex(const byte* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// A RAND (or AUTN) nobody handed out before: SHA-1 over a label, the subscriber and a count.
void Fresh(byte out[16], const char* label, const std::string& imsi, uint32_t count) {
    const std::string seed = std::string(label) + "|" + imsi + "|" + std::to_string(count);
    byte d[dcfSHA1::kDigestSize];
    dcfSHA1Digest(d, seed.data(), seed.size());
    std::memcpy(out, d, 16);
}

}  // namespace

SimAucGateway::SimAucGateway(std::string socketPath, std::string secret, std::string logPath)
    : m_socketPath(std::move(socketPath)), m_secret(std::move(secret)), m_logPath(std::move(logPath)) {}

SimAucGateway::~SimAucGateway() { Stop(); }

bool SimAucGateway::Start(std::string* err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_socketPath.size() >= sizeof addr.sun_path) {
        *err = "socket path too long: " + m_socketPath;
        return false;
    }
    std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    ::unlink(m_socketPath.c_str());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        *err = std::string("gateway socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    vexa_test::spit(m_logPath, "");
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SimAucGateway::Stop() {
    if (m_thread.joinable()) {
        const char c = 'q';
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    for (int* fd : {&m_fd, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    ::unlink(m_socketPath.c_str());
}

std::vector<std::string> SimAucGateway::Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(vexa_test::slurp(m_logPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string SimAucGateway::Answer(const std::string& request) {
    std::istringstream in(request);
    std::string command, imsi;
    in >> command >> imsi;
    if (command == "SIM-REQ-AUTH") {
        unsigned n = 3;
        in >> n;
        if (n < 1 || n > 3) n = 3;
        byte rands[3 * 16];
        for (unsigned i = 0; i < n; ++i) Fresh(rands + 16 * i, "RAND", imsi, m_nVectors++);
        radEapSimCrypto sim;
        sim.SetRands(rands, n);
        sim.SimulateAlgorithm(m_secret.c_str());
        std::string out = "SIM-RESP-AUTH " + imsi;
        for (unsigned i = 0; i < n; ++i)
            out += " " + ToHex(sim.GetKc() + 8 * i, 8) + ":" + ToHex(sim.GetSres() + 4 * i, 4) + ":" +
                   ToHex(rands + 16 * i, 16);
        return out;
    }
    if (command == "AKA-REQ-AUTH") {
        byte rand[16], autn[16];
        Fresh(rand, "RAND", imsi, m_nVectors);
        Fresh(autn, "AUTN", imsi, m_nVectors++);
        radEapAkaCrypto aka;
        aka.SetRandAutn(rand, autn);
        aka.SimulateAlgorithm(m_secret.c_str());
        return "AKA-RESP-AUTH " + imsi + " " + ToHex(rand, 16) + " " + ToHex(autn, 16) + " " +
               ToHex(aka.GetIK(), 16) + " " + ToHex(aka.GetCK(), 16) + " " + ToHex(aka.GetRes(), 8);
    }
    return "";
}

void SimAucGateway::Run() {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        char buffer[1500];
        sockaddr_un from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        std::string request(buffer, size_t(n));
        while (!request.empty() && (request.back() == '\n' || request.back() == '\0')) request.pop_back();
        {
            std::ofstream log(m_logPath, std::ios::app);
            log << request << "\n";
        }
        const std::string answer = Answer(request);
        if (!answer.empty())
            (void)::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           fromLength);
    }
}

}  // namespace simtest
