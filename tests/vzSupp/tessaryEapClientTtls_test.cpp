// EAP-TTLS against an in-process server session of the TLS engine with a scripted AVP side:
// the first tunnel round, the mandatory-AVP rule through the tunnel, the challenge from the
// tunnel keys, the key, the resumed session, the certificate-only protocol, and a trace run
// in which no inner byte reaches a trace line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radDiameterFormatter.h"
#include "radDiameterParser.h"
#include "tessaryEapClientTtls.h"
#include "tls_method_world.h"
#include "vzlibTlsConnection.h"
#include "vzstk_trace.h"

using eaptest::Bytes;
using tlstest::ServerSession;
using tlstest::Station;
using tlstest::TlsServer;

namespace {

Bytes Avps(std::initializer_list<std::pair<uint32_t, uint32_t>> codeFlags) {
    radDiameterFormatter f;
    for (auto [code, flags] : codeFlags) f.AddAvp(code, flags, 0, reinterpret_cast<const byte*>("x"), 1);
    return Bytes(f.GetData(), f.GetData() + f.GetLength());
}

std::vector<uint32_t> Codes(const Bytes& b) {
    std::vector<uint32_t> out;
    radDiameterParser p(b.data(), uint32_t(b.size()));
    while (!p.AtEnd() && p.Next()) out.push_back(p.GetCode());
    return out;
}

// One TTLS station and its server session, driven up to the first inner round.
struct Tunnel {
    Station s;
    TlsServer server;
    ServerSession peer{server, "ttls"};
    tessaryEapClientTtls method{&s.info};
    ServerSession::Step step;

    explicit Tunnel(int32_t protocol, int lifetime = 0) {
        s.identity->SetTtlsInnerAuthentication(protocol);
        s.info.SetResumptionLifetime(lifetime);
    }
    // Until the client's first AVPs reached the server (or the method stopped).
    Bytes Open() {
        EXPECT_EQ(method.BeginAuthentication(), 0u);
        Bytes inner;
        step = peer.Drive(method, [&] {
            if (!peer.TunnelReady()) return false;
            inner = peer.ReadInner();
            return !inner.empty();
        });
        return inner;
    }
    // The server answers with AVPs; the client's next AVPs (or the method's status).
    tessaryEapStatus Answer(const Bytes& avps, Bytes* reply) {
        EXPECT_TRUE(peer.WriteInner(avps));
        reply->clear();
        step = peer.Drive(method, [&] {
            *reply = peer.ReadInner();
            return !reply->empty();
        });
        return step.status;
    }
};

TEST(tessaryEapClientTtls, PapThroughTheTunnelAndTheMandatoryRule) {
    struct Case {
        const char* name;
        uint32_t flags;
        tessaryEapStatus status;
    } cases[] = {
        {"an optional unknown AVP is ignored", 0, 0},
        {"a mandatory unknown AVP fails the method", radDiameterFormatter::kFlagMandatory, 0x01008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tunnel t(tessaryEapClientTtls::kPap);
        testing::internal::CaptureStdout();
        const Bytes first = t.Open();
        Bytes reply;
        const tessaryEapStatus status = t.Answer(Avps({{80, c.flags}}), &reply);
        const std::string steps = testing::internal::GetCapturedStdout();
        EXPECT_EQ(steps, "PAP: step 0\nPAP: step 2\n");
        EXPECT_EQ(Codes(first), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(t.method.CheckAuthenticated(), 0u);
        EXPECT_STREQ(t.method.GetMethodName(), "EAP-TTLS [PAP]");
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(reply.empty());
        byte msk[64];
        ASSERT_TRUE(t.method.GetMasterSessionKey(msk));
        EXPECT_EQ(Bytes(msk, msk + 64), t.peer.Prf("ttls keying material", 64));
    }
}

TEST(tessaryEapClientTtls, ChapChallengeFromTheTunnelKeys) {
    Tunnel t(tessaryEapClientTtls::kChap);
    const Bytes first = t.Open();
    const Bytes challenge = t.peer.Prf("ttls challenge", 17);
    radDiameterParser p(first.data(), uint32_t(first.size()));
    std::vector<Bytes> data;
    while (!p.AtEnd() && p.Next()) data.emplace_back(p.GetData(), p.GetData() + p.GetDataLength());
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[1], Bytes(challenge.begin(), challenge.begin() + 16));
    ASSERT_EQ(data[2].size(), 17u);
    EXPECT_EQ(data[2][0], challenge[16]);
}

TEST(tessaryEapClientTtls, CertificateOnlyProtocolHasNoInnerClient) {
    Tunnel t(tessaryEapClientTtls::kNone);
    t.Open();
    EXPECT_EQ(t.step.status, 0x01007000u);
    EXPECT_EQ(t.method.InnerClient(), nullptr);
    EXPECT_STREQ(t.method.GetMethodName(), "EAP-TTLS");
}

TEST(tessaryEapClientTtls, ResumedSessionSkipsTheInnerExchange) {
    Station s;
    s.identity->SetTtlsInnerAuthentication(tessaryEapClientTtls::kPap);
    s.info.SetResumptionLifetime(300);
    TlsServer server;
    testing::internal::CaptureStdout();
    {
        ServerSession peer(server, "ttls");
        tessaryEapClientTtls method(&s.info);
        ASSERT_EQ(method.BeginAuthentication(), 0u);
        peer.Drive(method, [&] { return !peer.ReadInner().empty(); });
        ASSERT_EQ(method.GetAuthResult(), 0x1000u);
        method.EndAuthentication(true);
    }
    ServerSession peer(server, "ttls");
    tessaryEapClientTtls method(&s.info);
    ASSERT_EQ(method.BeginAuthentication(), 0u);
    Bytes inner;
    peer.Drive(method, [&] {
        inner = peer.ReadInner();
        return !inner.empty();
    });
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(inner.empty());
    EXPECT_STREQ(method.GetMethodName(), "EAP-TTLS [Resumed Session]");
    EXPECT_EQ(method.GetAuthResult(), 0x1000u);
    byte msk[64];
    ASSERT_TRUE(method.GetMasterSessionKey(msk));
    EXPECT_EQ(Bytes(msk, msk + 64), peer.Prf("ttls keying material", 64));
}

// At trace level 4 no byte of the inner exchange (user name, password) reaches a trace.
std::vector<std::string>* g_texts = nullptr;
void Sink(unsigned, int, const char* text, const void* data, int length) {
    if (g_texts == nullptr) return;
    g_texts->push_back(text);
    if (data != nullptr) g_texts->push_back(std::string(static_cast<const char*>(data), size_t(length)));
}

TEST(tessaryEapClientTtls, NoInnerByteInAnyTrace) {
    std::vector<std::string> texts;
    g_texts = &texts;
    VZSTK_SetTraceCallback(&Sink);
    VZSTK_SetTraceLevel(4);
    {
        Tunnel t(tessaryEapClientTtls::kPap);
        t.s.identity->SetPassword(tessarySuppIdentity::kPassword, "Pa55-secret");
        t.s.info.LoadCredentials();
        testing::internal::CaptureStdout();
        const Bytes first = t.Open();
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(first.empty());
    }
    VZSTK_SetTraceLevel(0);
    VZSTK_SetTraceCallback(nullptr);
    g_texts = nullptr;
    bool sawInner = false;
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find("Pa55-secret"), std::string::npos) << t;
        sawInner = sawInner || t == "Inner Write\n";
    }
    EXPECT_TRUE(sawInner);
}

TEST(tessaryEapClientTtls, FactoryRow) {
    Station s;
    tessaryEapClient* m = s.info.CreateEapClient(21, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(dynamic_cast<tessaryEapClientTtls*>(m), nullptr);
    delete m;
}

}  // namespace
