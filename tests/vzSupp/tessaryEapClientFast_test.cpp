// The EAP-FAST method in process, against a server session of the TLS engine in EAP-FAST
// mode: the Start payload's A-ID and the stored PAC decide the run, a provisioning run
// restarts after the server's EAP-Failure, a PAC run does not, and an inner GTC exchange
// through the tunnel ends with the bound result.
#include <gtest/gtest.h>

#include <functional>

#include "eap_test_util.h"
#include "radEapFastDefs.h"
#include "radEapFastKeys.h"
#include "tessaryEapClientFast.h"
#include "tls_method_world.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::Text;
using eaptest::ToHex;

namespace {

const char kStart[] = "00040004 41494431 00070006 617574686F72";

// A server session in EAP-FAST mode whose Start payload and PAC-Opaque callback are set
// before it starts, driven against the method as the link layer would.
class FastServer {
  public:
    FastServer(tlstest::TlsServer& server, const Bytes& start, vzlibPacOpaqueCallback pac = nullptr,
               void* arg = nullptr) {
        vzlibIdentitySetVerifyPeer(server.identity, 0);  // the provisioning server is anonymous
        EXPECT_EQ(vzlibIdentityCreateSession(server.identity, &m_session), vzlibOk);
        EXPECT_EQ(vzlibSessionAllowEapType(m_session, "fast"), vzlibOk);
        vzlibSessionSetStartData(m_session, start.data(), uint32_t(start.size()));
        if (pac != nullptr) vzlibSessionSetPacOpaqueCallback(m_session, pac, arg);
        EXPECT_EQ(vzlibSessionStart(m_session), vzlibOk);
    }
    ~FastServer() { vzlibSessionRelease(m_session); }
    FastServer(const FastServer&) = delete;
    FastServer& operator=(const FastServer&) = delete;

    vzlibSession* get() const { return m_session; }
    bool TunnelReady() const {
        int s = 0;
        vzlibSessionGetState(m_session, &s);
        return (s & 2) != 0;
    }
    bool WriteInner(const Bytes& b) {
        return vzlibSessionWriteInner(m_session, b.data(), uint32_t(b.size())) == vzlibOk;
    }
    Bytes ReadInner() {
        Bytes b(4096);
        uint32_t n = 0;
        if (vzlibSessionReadInner(m_session, b.data(), uint32_t(b.size()), &n) != vzlibOk) n = 0;
        b.resize(n);
        return b;
    }
    // Server packet -> method -> response -> server, until stop() (asked before each server
    // packet) or the method's status; false when the server refuses or has nothing to send.
    bool Drive(tessaryEapClient& method, const std::function<bool()>& stop, tessaryEapStatus* status) {
        byte buf[1400];
        *status = 0;
        for (int round = 0; round < 100; ++round) {
            if (stop && stop()) return true;
            uint32_t n = 0;
            if (vzlibSessionBuildPacket(m_session, buf, sizeof buf, &n) != vzlibOk || n == 0) return false;
            *status = method.ProcessRequest(buf, n);
            if (*status != 0) return true;
            uint32_t out = 0;
            *status = method.GetResponse(buf, sizeof buf, &out);
            if (*status != 0) return true;
            if (out != 0 && vzlibSessionProcessPacket(m_session, buf, out) != vzlibOk) return false;
        }
        return false;
    }

  private:
    vzlibSession* m_session = nullptr;
};

struct StartCase {
    const char* name;
    const char* start;
    const char* pac;
    bool findPac;
    tessaryEapStatus status;
    size_t reports;
    bool restart;
};

TEST(tessaryEapClientFast, StartDecides) {
    const StartCase cases[] = {
        {"an empty A-ID", "00040000", "", true, 0x0F015000, 0, true},
        {"the host refuses the lookup", kStart, "", false, 0x0F006000, 0, true},
        {"a stored PAC without PAC-Opaque", kStart, "800B0008 00010004 01020304", true, 0x0F016000, 1, true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        tlstest::Station station(false);
        tlstest::TlsServer server;
        FastServer session(server, FromHex(c.start));
        station.host.findPacAnswer = c.findPac;
        station.host.pac = FromHex(c.pac);
        tessaryEapClientFast method(&station.info);
        ASSERT_EQ(method.BeginAuthentication(), 0u);
        tessaryEapStatus status = 0;
        session.Drive(method, nullptr, &status);
        EXPECT_EQ(status, c.status) << std::hex << status;
        EXPECT_EQ(method.GetAuthResult(), c.status);
        EXPECT_EQ(station.host.Count("ReportPacResult"), c.reports);
        EXPECT_EQ(method.RestartAfterFailure(), c.restart);
        // A finished method answers every later request with its status.
        const Bytes any = FromHex("01 05 0006 2B 21");
        EXPECT_EQ(method.ProcessRequest(any.data(), uint32_t(any.size())), c.status);
    }
}

// With a PAC from the host: the short handshake, the PAC reported good, an inner GTC
// exchange, the bound Intermediate-Result and the master session key.
TEST(tessaryEapClientFast, PacRunThroughTheMethod) {
    tlstest::Station station(false);
    station.identity->FastTypes().m_types.Add(6);
    station.identity->FastTypes().m_bPasswordFlag = true;
    tlstest::TlsServer server;
    const Bytes pacKey = FromHex("0B97390F37517809811EFD9C6E65942B632CE953893808BA360B037CD185E414");
    struct Give {
        vzlibSession* session = nullptr;
        Bytes key;
        static int Take(void* arg, const uint8_t*, uint32_t) {
            auto* g = static_cast<Give*>(arg);
            vzlibSessionSetPacKey(g->session, g->key.data(), uint32_t(g->key.size()));
            return 0;
        }
    } give{nullptr, pacKey};
    FastServer session(server, FromHex(kStart), &Give::Take, &give);
    give.session = session.get();
    station.host.pac = FromHex("800B0034 00010020") + pacKey + FromHex("0002000C 303132333435363738393A3B");

    tessaryEapClientFast method(&station.info);
    ASSERT_EQ(method.BeginAuthentication(), 0u);
    EXPECT_STREQ(method.GetMethodName(), "EAP-FAST") << "asked before any request, and kept";
    // Up to the server's tunnel; its next packet carries the first inner message.
    tessaryEapStatus status = 1;
    ASSERT_TRUE(session.Drive(
        method, [&] { return session.TunnelReady(); }, &status));
    ASSERT_EQ(status, 0u);
    EXPECT_GE(station.host.Count("ReportPacResult"), 1u);
    EXPECT_FALSE(method.RestartAfterFailure());

    // Each inner message goes out with the server's next packet; Drive stops once the
    // method's answer reached the server.
    auto exchange = [&](const Bytes& tlvs) {
        EXPECT_TRUE(session.WriteInner(tlvs));
        Bytes seen;
        tessaryEapStatus st = 1;
        EXPECT_TRUE(session.Drive(
            method,
            [&] {
                seen = session.ReadInner();
                return !seen.empty();
            },
            &st));
        EXPECT_EQ(st, 0u);
        return seen;
    };
    auto payload = [](const Bytes& eap) { return Bytes{0x80, 0x09, 0, byte(eap.size())} + eap; };
    EXPECT_EQ(ToHex(exchange(payload(FromHex("01020005 01")))),
              ToHex(payload(FromHex("0202000C 01") + Text("station"))));
    EXPECT_EQ(
        ToHex(exchange(payload(FromHex("01030011 06") + Text("CHALLENGE=pw")))),
        ToHex(payload(FromHex("02030020 06") + Text("RESPONSE=station") + Bytes{0} + Text("station pw"))));

    byte extra[72];
    ASSERT_EQ(vzlibSessionGetKeyBlockExtra(session.get(), extra, 72), 0);
    radEapFastCompoundKeys keys;
    keys.SetSessionKeySeed(extra);
    keys.Update(nullptr, nullptr);
    Bytes binding = FromHex("800C0038 00010100") + Bytes(32, 0x44);
    binding.resize(60);
    radEapFastCryptoBinding::ComputeMac(keys.GetCmk(), binding.data(), binding.data() + 40);
    const Bytes answer = exchange(FromHex("800A0002 0001") + binding);
    ASSERT_EQ(answer.size(), 66u);
    EXPECT_EQ(ToHex(Bytes(answer.begin(), answer.begin() + 6)), "800A00020001");
    EXPECT_EQ(method.CheckAuthenticated(), 0u);
    EXPECT_EQ(method.GetAuthResult(), 0x1000u);
    byte msk[64], expected[64];
    ASSERT_TRUE(method.GetMasterSessionKey(msk));
    keys.GetMasterSessionKey(nullptr, expected);
    EXPECT_EQ(ToHex(msk, 64), ToHex(expected, 64));
}

}  // namespace
