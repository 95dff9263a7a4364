// Plays the link layer between the EAP peer and a real RADIUS server: answers the
// Request/Identity itself, hands every other EAP packet to a sequencer (whose host is the
// test observer), carries the responses in Access-Requests, and on the server's verdict
// finishes the sequencer and compares the method's master session key with the MPPE keys
// the server sent (MS-MPPE-Recv-Key followed by MS-MPPE-Send-Key, over their lengths).
//
// Header-only: the supplicant's tests and the benchmarks both include it.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "eap_test_observer.h"
#include "radEapDefs.h"
#include "sim_radius.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientSequencer.h"
#include "tessarySuppIdentity.h"

namespace eaptest {

struct EapRunResult {
    bool completed = false;       // the server gave a verdict (Accept or Reject)
    bool sequencerEnded = false;  // the peer ended the exchange first (status holds why)
    tisim::RadiusCode verdict = tisim::RadiusCode::kReject;
    byte finalEapCode = 0;        // 3 Success, 4 Failure, 0 none
    tessaryEapStatus status = 0;  // the sequencer's GetAuthResult once it ended
    bool haveMsk = false;
    byte msk[kTessaryMasterSessionKeySize] = {};
    tisim::SecureBytes recvKey, sendKey;
    bool mskMatchesMppe = false;  // recv ‖ send equals the key's first bytes (false without keys)
    std::vector<std::vector<byte>> requests;   // EAP packets from the server
    std::vector<std::vector<byte>> responses;  // EAP packets to the server
    std::string error;                         // why the run stopped without a verdict
    std::string methodName;                    // the sequencer's method names at the end
    bool restartAfterFailure = false;          // the method's answer once the server ended
    double peerCpuSeconds = 0;                 // thread CPU spent in the sequencer and its methods
};

// How the tunnel messages (TLS application data) of one direction travelled in the EAP-TLS
// packets of the method's type: whole in one packet, or split into several.
struct TunnelMessages {
    size_t whole = 0, split = 0;
};
inline TunnelMessages CountTunnelMessages(const std::vector<std::vector<byte>>& packets, byte type) {
    TunnelMessages n;
    bool more = false;  // the last packet announced more fragments
    for (const std::vector<byte>& p : packets) {
        if (p.size() < 6 || p[4] != type) continue;
        const byte flags = p[5];
        const size_t header = (flags & 0x80) ? 10 : 6;
        if ((flags & 0x20) || p.size() <= header) continue;  // a Start or an acknowledgement
        const bool first = !more;
        more = (flags & 0x40) != 0;
        if (!first || p[header] != 0x17) continue;  // not the start of application data
        if (more)
            ++n.split;
        else
            ++n.whole;
    }
    return n;
}

// Thread CPU time in seconds.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class EapRadiusDriver {
  public:
    TestObserver host;

    EapRadiusDriver(uint16_t port, const std::string& secret) : m_info(&host) {
        m_options.port = port;
        m_options.secret.assign(secret.begin(), secret.end());
        m_options.timeout_ms = 2000;
        m_identity = tessarySuppIdentity::Create();
    }
    ~EapRadiusDriver() {
        m_sequencer.reset();
        m_identity->Release();
    }

    tessarySuppIdentity& Identity() { return *m_identity; }
    // Whether the run ends with EndAuthentication(true): TLS methods keep their session for
    // a later resumption.
    bool keepSession = false;
    tessaryClientInfo& Info() { return m_info; }
    // The largest EAP response the peer sends: the TLS methods' fragment size.
    uint32_t mtu = 1500;
    // The user name and password of the identity, and the outer types allowed.
    void Configure(const std::string& user, const char* password, std::vector<int32_t> types) {
        m_user = user;
        m_identity->SetUserName(user.c_str());
        if (password != nullptr) m_identity->SetPassword(tessarySuppIdentity::kPassword, password);
        m_identity->SetEapTypes(tessarySuppIdentity::kOuterTypes, types.data(), uint32_t(types.size()));
    }

    EapRunResult Run(unsigned maxRounds = 64) {
        EapRunResult r;
        m_info.SetIdentity(m_identity);
        m_info.LoadCredentials();
        m_info.SetSentIdentity(m_user.c_str());
        m_sequencer = std::make_unique<tessaryEapClientSequencer>(&m_identity->OuterTypes(), &m_info);
        tisim::RadiusClient client(m_options);
        if (!client.open(&r.error)) return r;

        std::vector<byte> response = IdentityResponse(0);
        tisim::Bytes state;
        for (unsigned round = 0; round < maxRounds; ++round) {
            r.responses.push_back(response);
            auto reply = client.exchange({m_user, response, state}, &r.error);
            if (!reply) return r;
            state = reply->state;
            if (!reply->eap.empty()) r.requests.emplace_back(reply->eap.begin(), reply->eap.end());
            if (reply->code != tisim::RadiusCode::kChallenge) return Verdict(r, *reply);
            const std::vector<byte>& request = r.requests.back();
            if (request.size() >= 5 && request[0] == RAD_EAP_CODE_REQUEST &&
                request[4] == RAD_EAP_TYPE_IDENTITY) {
                response = IdentityResponse(request[1]);
                continue;
            }
            std::vector<byte> out(mtu);
            uint32_t n = 0;
            const double cpu = ThreadCpuSeconds();
            r.status = m_sequencer->ProcessEapPacket(request.data(), uint32_t(request.size()), out.data(),
                                                     uint32_t(out.size()), &n);
            r.peerCpuSeconds += ThreadCpuSeconds() - cpu;
            if (r.status != 0 || n == 0) {
                r.sequencerEnded = r.status != 0;
                r.error = "the sequencer ended the exchange before the server did";
                return r;
            }
            out.resize(n);
            response = std::move(out);
        }
        r.error = "no verdict after the bounded number of rounds";
        return r;
    }

  private:
    std::vector<byte> IdentityResponse(byte id) const {
        std::vector<byte> p(5 + m_user.size());
        const byte header[5] = {RAD_EAP_CODE_RESPONSE, id, 0, byte(p.size()), RAD_EAP_TYPE_IDENTITY};
        std::copy(header, header + 5, p.begin());
        std::copy(m_user.begin(), m_user.end(), p.begin() + 5);
        return p;
    }

    EapRunResult& Verdict(EapRunResult& r, const tisim::RadiusReply& reply) {
        const double cpu = ThreadCpuSeconds();
        r.completed = true;
        r.verdict = reply.code;
        r.recvKey = reply.recv_key;
        r.sendKey = reply.send_key;
        const std::vector<byte>* last = r.requests.empty() ? nullptr : &r.requests.back();
        r.finalEapCode = last != nullptr && !last->empty() ? (*last)[0] : 0;
        if (last != nullptr && m_sequencer->HandlesNonRequestPackets()) {
            byte out[1500];
            uint32_t n = 0;
            m_sequencer->ProcessEapPacket(last->data(), uint32_t(last->size()), out, sizeof out, &n);
        }
        if (r.finalEapCode == RAD_EAP_CODE_SUCCESS) m_sequencer->Finish();
        r.status = m_sequencer->GetAuthResult();
        r.haveMsk = m_sequencer->GetMasterSessionKey(r.msk);
        const size_t keys = r.recvKey.size() + r.sendKey.size();
        if (r.haveMsk && keys != 0 && keys <= sizeof r.msk)
            r.mskMatchesMppe = std::memcmp(r.msk, r.recvKey.data(), r.recvKey.size()) == 0 &&
                               std::memcmp(r.msk + r.recvKey.size(), r.sendKey.data(), r.sendKey.size()) == 0;
        r.methodName = m_sequencer->GetMethodNames();
        r.restartAfterFailure = m_sequencer->RestartAfterFailure();
        m_sequencer->EndAuthentication(keepSession);
        r.peerCpuSeconds += ThreadCpuSeconds() - cpu;
        return r;
    }

    tisim::RadiusClientOptions m_options;
    tessaryClientInfo m_info;
    tessarySuppIdentity* m_identity;
    std::string m_user;
    std::unique_ptr<tessaryEapClientSequencer> m_sequencer;
};

}  // namespace eaptest
