// EAP-TLS against an in-process server session of the TLS engine: the handshake with both
// signing paths, the key, resumption and its name, the failure statuses, the calls before
// BeginAuthentication, the session set-up of the client information, and the tunnel traces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaryEapClientTls.h"
#include "tls_method_world.h"
#include "vzlibIdentity.h"
#include "vzlibTlsConnection.h"
#include "vzstk_trace.h"

using eaptest::Bytes;
using tlstest::ServerSession;
using tlstest::Station;
using tlstest::TlsServer;

namespace {

constexpr char kKeyLabel[] = "client EAP encryption";

struct Auth {
    ServerSession::Step step;
    tessaryEapStatus begin = 0, check = 0, result = 0;
    std::string nameBefore, nameAfter;
    bool haveKey = false;
    Bytes key, serverKey;
};

// One whole EAP-TLS authentication of a fresh method object against a fresh server session.
Auth Authenticate(Station& s, TlsServer& server, bool keep = true) {
    Auth a;
    ServerSession peer(server, "tls");
    tessaryEapClientTls method(&s.info, TESSARY_EAP_ID_TLS, true);
    a.begin = method.BeginAuthentication();
    if (a.begin != 0) return a;
    a.step = peer.Drive(method);
    a.check = method.CheckAuthenticated();
    a.nameBefore = method.GetMethodName();
    a.result = method.GetAuthResult();
    a.nameAfter = method.GetMethodName();
    a.key.resize(64);
    a.haveKey = method.GetMasterSessionKey(a.key.data());
    if (a.result == TESSARY_EAP_SUCCESS) a.serverKey = peer.ExportKey(kKeyLabel);
    method.EndAuthentication(keep);
    return a;
}

TEST(tessaryEapClientTls, BothSigningPathsAuthenticate) {
    struct Case {
        const char* name;
        bool hostSigns;
    } cases[] = {{"the host signs", true}, {"the host declines, the stored key signs", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        TlsServer server;
        if (!c.hostSigns) {
            s.host.hostSigner = nullptr;  // true with length 0
            s.host.keyPasswordAnswer = true;
            s.host.keyPassword = tlstest::StationCrypto::kKeyPassword;
        }
        const Auth a = Authenticate(s, server);
        EXPECT_TRUE(a.step.serverDone);
        EXPECT_EQ(a.step.status, 0u);
        EXPECT_EQ(a.check, 0u);
        EXPECT_EQ(a.result, 0x1000u);
        EXPECT_EQ(a.nameAfter, "EAP-TLS");
        ASSERT_TRUE(a.haveKey);
        EXPECT_EQ(a.key, a.serverKey);
        EXPECT_EQ(s.host.Count("PrivateKeyOperation"), 1u);
        EXPECT_EQ(s.host.Count("QueryKeyPassword"), c.hostSigns ? 0u : 1u);
        EXPECT_EQ(s.host.Count("VerifyServerCertificate"), 1u);
    }
}

TEST(tessaryEapClientTls, ResumptionAndItsName) {
    Station s;
    s.info.SetResumptionLifetime(100);
    TlsServer server;
    vzlibTestSetTime(1000000);
    const Auth first = Authenticate(s, server, true);
    ASSERT_EQ(first.result, 0x1000u);

    // Within the lifetime the handshake resumes; the name says so only once the result is asked.
    vzlibTestSetTime(1000050);
    const Auth resumed = Authenticate(s, server, true);
    ASSERT_EQ(resumed.result, 0x1000u);
    EXPECT_EQ(resumed.nameBefore, "EAP-TLS");
    EXPECT_EQ(resumed.nameAfter, "EAP-TLS (resumed)");
    EXPECT_EQ(resumed.key, resumed.serverKey);
    EXPECT_NE(resumed.key, first.key);
    EXPECT_EQ(s.host.Count("PrivateKeyOperation"), 1u);  // no signature on resumption

    // Ended without keeping: the next one is full.
    const Auth dropped = Authenticate(s, server, false);
    EXPECT_EQ(dropped.nameAfter, "EAP-TLS (resumed)");
    const Auth full = Authenticate(s, server, true);
    EXPECT_EQ(full.nameAfter, "EAP-TLS");
    EXPECT_EQ(s.host.Count("PrivateKeyOperation"), 2u);

    // Beyond the lifetime the handshake is full again.
    vzlibTestSetTime(1000050 + 101);
    const Auth late = Authenticate(s, server, true);
    EXPECT_EQ(late.result, 0x1000u);
    EXPECT_EQ(late.nameAfter, "EAP-TLS");
    vzlibTestReleaseTime();
}

TEST(tessaryEapClientTls, FailureStatuses) {
    // The method's answer to the packet is taken; the failure shows in the result, with the
    // alert that ended the handshake (the server then sends EAP-Failure).
    // A client certificate from a CA the server does not trust: the server's alert 48.
    {
        Station s;
        const vexa_test::TestCert other = vexa_test::make_cert(
            {{{"CN", "other CA"}}, 77}, vexa_test::cached_key(vexa_test::KeyKind::Rsa1024, 40), nullptr);
        TlsServer server(&other);
        const Auth a = Authenticate(s, server);
        EXPECT_TRUE(a.step.serverFailed);
        EXPECT_EQ(a.check, 0x0200B330u) << std::hex << a.check;
        EXPECT_EQ(a.result, 0x0200B330u) << std::hex << a.result;
        EXPECT_FALSE(a.haveKey);
    }
    // The host's verdict 6 (untrusted): the client's own alert.
    {
        Station s;
        s.host.verdict = 6;
        TlsServer server;
        const Auth a = Authenticate(s, server);
        EXPECT_EQ(a.result & 0xFFFFFF00u, 0x0200B200u) << std::hex << a.result;
        EXPECT_EQ(s.host.Count("PrivateKeyOperation"), 0u);
        EXPECT_FALSE(a.haveKey);
    }
    // The host refuses to sign: the handshake fails with a TLS status.
    {
        Station s;
        s.host.privateKeyAnswer = false;
        TlsServer server;
        const Auth a = Authenticate(s, server);
        EXPECT_EQ(tessaryEapStatusId(a.result), TESSARY_EAP_ID_TLS);
        EXPECT_NE(tessaryEapStatusClass(a.result), TESSARY_EAP_SUCCESS) << std::hex << a.result;
        EXPECT_NE(tessaryEapStatusClass(a.result), TESSARY_EAP_INCOMPLETE) << std::hex << a.result;
        EXPECT_FALSE(a.haveKey);
    }
}

TEST(tessaryEapClientTls, BeginStatusesFromTheIdentity) {
    struct Case {
        const char* name;
        int32_t certificateStatus;  // of the crypto identity with certificate; -1: none at all
        tessaryEapStatus begin;
    } cases[] = {
        {"no client certificate", tessaryCryptoIdentity::kCertificateNotFound, 0x0200C000},
        {"TLS identity not built", tessaryCryptoIdentity::kTlsIdentityFailed, 0x02007000},
        {"no crypto identity", -1, 0x02006000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(false);
        if (c.certificateStatus >= 0) {
            tessaryCryptoIdentity* failed = new tessaryCryptoIdentity();
            failed->SetStatus(c.certificateStatus);
            s.identity->SetCryptoIdentity(true, failed);
            failed->Release();
        }
        tessaryEapClientTls method(&s.info, TESSARY_EAP_ID_TLS, true);
        EXPECT_EQ(method.BeginAuthentication(), c.begin);
        // Nothing was created: every later call is a no-op.
        const Bytes start = eaptest::FromHex("01 01 0006 0D 20");
        EXPECT_EQ(method.ProcessRequest(start.data(), uint32_t(start.size())), 0u);
        uint32_t n = 99;
        byte out[64];
        EXPECT_EQ(method.GetResponse(out, sizeof out, &n), 0u);
        EXPECT_EQ(n, 99u);
    }
    // Without any identity.
    eaptest::TestObserver host;
    tessaryClientInfo info(&host);
    tessaryEapClientTls method(&info, TESSARY_EAP_ID_TLS, true);
    EXPECT_EQ(method.BeginAuthentication(), 0x02006000u);
}

TEST(tessaryEapClientTls, CallsBeforeBeginChangeNothing) {
    Station s;
    tessaryEapClientTls method(&s.info, TESSARY_EAP_ID_TLS, true);
    const Bytes start = eaptest::FromHex("01 01 0006 0D 20");
    EXPECT_EQ(method.ProcessRequest(start.data(), uint32_t(start.size())), 0u);
    uint32_t n = 7;
    byte out[64];
    EXPECT_EQ(method.GetResponse(out, sizeof out, &n), 0u);
    EXPECT_EQ(n, 7u);
    byte msk[64];
    EXPECT_FALSE(method.GetMasterSessionKey(msk));
    uint16_t suite = 0;
    EXPECT_FALSE(method.GetTlsSessionAttribute(&suite));
    EXPECT_EQ(method.CheckAuthenticated(), 0x02004000u);
    EXPECT_EQ(method.GetAuthResult(), 0x02004000u);
    EXPECT_STREQ(method.GetMethodName(), "EAP-TLS");
    method.EndAuthentication(true);
    EXPECT_TRUE(s.host.calls.empty());
}

TEST(tessaryEapClientTls, BadPacketsEndTheMethod) {
    struct Case {
        const char* name;
        const char* packet;
    } cases[] = {
        {"truncated header", "01 01 00"},
        {"length beyond the bytes", "01 01 0010 0D 20"},
        {"not a TLS record after the flags", "01 02 000B 0D 00 FF FF FF FF FF FF"},
        {"length flag with a short length", "01 02 0008 0D 80 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        TlsServer server;
        ServerSession peer(server, "tls");
        tessaryEapClientTls method(&s.info, TESSARY_EAP_ID_TLS, true);
        ASSERT_EQ(method.BeginAuthentication(), 0u);
        // The Start first, so that the bad packet meets a running handshake.
        peer.Drive(method, [&, rounds = 0]() mutable { return rounds++ == 1; });
        const Bytes bad = eaptest::FromHex(c.packet);
        const std::vector<byte> exact(bad);
        // Refused at once, or taken with the engine's error recorded for the result.
        tessaryEapStatus st = method.ProcessRequest(exact.data(), uint32_t(exact.size()));
        if (st == 0) st = method.CheckAuthenticated();
        EXPECT_EQ(tessaryEapStatusId(st), TESSARY_EAP_ID_TLS) << std::hex << st;
        const tessaryEapStatus cls = tessaryEapStatusClass(st) & 0xF000;
        EXPECT_TRUE(cls == TESSARY_EAP_TLS_FAILURE || cls == TESSARY_EAP_GENERAL_FAILURE) << std::hex << st;
    }
}

TEST(tessaryEapClientTls, SessionSetUpOfTheClientInformation) {
    Station s;
    vzlibIdentity* tls = s.identity->GetTlsIdentity(true);
    const int32_t before = tls->GetRefCount();
    // A type with no engine method name: the session is made, refused and released.
    vzlibSession* session = reinterpret_cast<vzlibSession*>(1);
    EXPECT_EQ(s.info.CreateTlsSession(26, true, &session), 0x6000u);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(tls->GetRefCount(), before);
    for (uint32_t type : {13u, 21u, 25u, 43u}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(s.info.CreateTlsSession(type, true, &session), 0u);
        ASSERT_NE(session, nullptr);
        int version = 5;
        vzlibSessionGetVersion(session, &version);
        vzlibSessionRelease(session);
    }
    EXPECT_EQ(tls->GetRefCount(), before);
    // The plain identity for the methods without certificate.
    ASSERT_EQ(s.info.CreateTlsSession(25, false, &session), 0u);
    vzlibSessionRelease(session);
}

TEST(tessaryEapClientTls, FactoryRow) {
    Station s;
    tessaryEapClient* m = s.info.CreateEapClient(13, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(dynamic_cast<tessaryEapClientTls*>(m), nullptr);
    EXPECT_STREQ(m->GetMethodName(), "EAP-TLS");
    EXPECT_TRUE(m->GeneratesKeys());
    delete m;
}

// The tunnel helpers trace the byte count only: no inner byte reaches a trace line.
struct TraceLine {
    std::string text;
    bool data;
    int length;
};
std::vector<TraceLine>* g_lines = nullptr;
void Sink(unsigned, int, const char* text, const void* data, int length) {
    if (g_lines != nullptr) g_lines->push_back({text, data != nullptr, length});
}

TEST(tessaryEapClientTls, InnerTracesCarryTheCountOnly) {
    Station s;
    TlsServer server;
    ServerSession peer(server, "tls");
    tessaryEapClientTls method(&s.info, TESSARY_EAP_ID_TLS, true);
    ASSERT_EQ(method.BeginAuthentication(), 0u);
    peer.Drive(method);
    ASSERT_EQ(method.CheckAuthenticated(), 0u);

    std::vector<TraceLine> lines;
    g_lines = &lines;
    VZSTK_SetTraceCallback(&Sink);
    VZSTK_SetTraceLevel(4);
    const std::string secret = "secret-password-XYZ";
    EXPECT_EQ(method.WriteInner(reinterpret_cast<const byte*>(secret.data()), uint32_t(secret.size())), 0u);
    byte buffer[256];
    uint32_t n = 0;
    EXPECT_EQ(method.ReadInner(buffer, sizeof buffer, &n), 0u);  // nothing from the server yet
    VZSTK_SetTraceLevel(0);
    VZSTK_SetTraceCallback(nullptr);
    g_lines = nullptr;

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Inner Write\n");
    EXPECT_FALSE(lines[0].data);
    EXPECT_EQ(lines[0].length, int(secret.size()));
    for (const TraceLine& l : lines) EXPECT_EQ(l.text.find("secret"), std::string::npos);
}

}  // namespace
