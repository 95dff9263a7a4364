// A stand-in for the HLR/AuC gateway an EAP-SIM/AKA authentication server asks for
// authentication vectors, for tests: it answers on a Unix datagram socket in the text
// protocol of the server's external vector source, and computes every vector with the
// crypto objects' SimulateAlgorithm from one shared secret, so that a test host using the
// same secret plays the SIM or USIM.
//
//   SIM-REQ-AUTH <imsi> <n>   ->  SIM-RESP-AUTH <imsi> Kc:SRES:RAND ... (n triplets, hex)
//   AKA-REQ-AUTH <imsi>       ->  AKA-RESP-AUTH <imsi> <RAND> <AUTN> <IK> <CK> <RES>
//   anything else (AKA-AUTS ...) is only logged.
//
// Every request is appended as one line to the log; answers (they hold keys) are not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

class SimAucGateway {
  public:
    SimAucGateway(std::string socketPath, std::string secret, std::string logPath);
    ~SimAucGateway();
    SimAucGateway(const SimAucGateway&) = delete;
    SimAucGateway& operator=(const SimAucGateway&) = delete;

    // Binds the socket and starts answering; false with the reason in err.
    bool Start(std::string* err);
    void Stop();

    const std::string& socket_path() const { return m_socketPath; }
    const std::string& log_path() const { return m_logPath; }
    // The request lines received so far.
    std::vector<std::string> Requests() const;

    // The answer to one request line, or empty for a request that gets none.
    std::string Answer(const std::string& request);

  private:
    void Run();

    std::string m_socketPath, m_secret, m_logPath;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<uint32_t> m_nVectors{0};  // vectors handed out: each RAND is fresh
};

}  // namespace simtest
