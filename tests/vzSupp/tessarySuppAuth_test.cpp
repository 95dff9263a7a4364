// The authenticator with the PAE, the EAP session and scripted methods: received EAP
// packets, the frames sent, the state reports and the session's identity responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "auth_test_observer.h"
#include "eap_scripted_method.h"
#include "tessarySuppAuth.h"
#include "vzstk_trace.h"

namespace {

using PAE = tessarySupplicantPAEStateMachine;
using authtest::RecordingObserver;
using authtest::Report;

std::vector<byte> Eap(byte code, byte id, int type = -1, const std::vector<byte>& data = {}) {
    std::vector<byte> p = {code, id, 0, 0};
    if (type >= 0) p.push_back(byte(type));
    p.insert(p.end(), data.begin(), data.end());
    p[2] = byte(p.size() >> 8);
    p[3] = byte(p.size());
    return p;
}

struct Harness {
    RecordingObserver obs;
    tessarySuppAuth auth{&obs};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    eaptest::ScriptedFactory factory;

    explicit Harness(std::vector<int32_t> outer = {4}) {
        identity->SetUserName("alice");
        identity->SetPassword(tessarySuppIdentity::kPassword, "secret");
        identity->SetEapTypes(0, outer.data(), uint32_t(outer.size()));
        auth.SetIdentity(identity);
        factory.script[4] = {};
        factory.script[4].name = "MD5 scripted";
    }
    ~Harness() { identity->Release(); }

    void Receive(const std::vector<byte>& p) { auth.ReceiveEap(p.data(), uint32_t(p.size())); }
    void Run() { auth.SPAESM_Run(); }
    int32_t State() { return auth.GetPAEStateMachine().GetState(); }
    // Port up, an Identity request, one method request: AUTHENTICATING with the method run.
    void ToAuthenticating(byte type = 4) {
        auth.SPAESM_SetPortEnabled(true);
        Receive(Eap(1, 1, 1, {'n', 'e', 't'}));
        Run();
        Receive(Eap(1, 2, type, {0x10}));
        Run();
    }
};

TEST(tessarySuppAuth, IdentityRequestTextAndAttributes) {
    Harness h;
    h.Receive(Eap(1, 7, 1, {0, 0, 'H', 'e', 'l', 'l', 'o', 1, 'w', 'o', 'r', 'l', 'd', 0}));
    EXPECT_STREQ(h.auth.GetIdentityRequestText(), "Hello.world");

    const std::string text = "Hi.networkid=net,nasid=AP7,portid=0";
    h.Receive(Eap(1, 8, 1, std::vector<byte>(text.begin(), text.end())));
    struct Case {
        const char* name;
        bool found;
        const char* value;
    };
    const Case cases[] = {{"nasid", true, "AP7"},
                          {"portid", true, "0"},
                          {"nas", false, ""},
                          {"Hi.networkid", true, "net"},
                          {"net", false, ""}};
    for (const Case& c : cases) {
        dcfDumbStringImp<char> value("stale");
        EXPECT_EQ(h.auth.GetIdentityRequestAttribute(c.name, value), c.found) << c.name;
        EXPECT_STREQ(value.GetString(), c.value) << c.name;
    }
}

TEST(tessarySuppAuth, FramesCarryTheAnsweredVersion) {
    struct Case {
        byte received;
        byte sent;
    };
    for (const Case c : {Case{3, 2}, Case{1, 1}, Case{2, 2}}) {
        Harness h;
        h.auth.TakeEapolVersion(c.received);
        h.auth.SPAESM_SetPortEnabled(true);
        h.Receive(Eap(1, 1, 1));
        h.Run();
        ASSERT_FALSE(h.obs.frames.empty());
        const std::vector<byte>& f = h.obs.frames.back();
        EXPECT_EQ(f[0], c.sent) << int(c.received);
        EXPECT_EQ(f[1], 0);
        EXPECT_EQ(size_t((f[2] << 8) | f[3]), f.size() - 4);
    }
}

std::vector<std::string> g_traces;
void Sink(unsigned, int, const char* text, const void*, int) { g_traces.push_back(text); }

struct DataTrace {
    std::string text;
    bool withData;
};
std::vector<DataTrace> g_dataTraces;
void DataSink(unsigned, int, const char* text, const void* data, int length) {
    g_dataTraces.push_back({text, data != nullptr && length != 0});
}

TEST(tessarySuppAuth, ResponsesAreTracedWithoutTheirFrame) {
    Harness h;
    g_dataTraces.clear();
    VZSTK_SetTraceCallback(DataSink);
    const int32_t level = VZSTK_GetTraceLevel();
    VZSTK_SetTraceLevel(4);
    h.ToAuthenticating();
    VZSTK_SetTraceLevel(level);
    VZSTK_SetTraceCallback(nullptr);
    int responses = 0;
    for (const DataTrace& t : g_dataTraces) {
        if (t.text != "Transmitting EAP-Response\n") continue;
        ++responses;
        EXPECT_FALSE(t.withData);
    }
    EXPECT_EQ(responses, 2);
}

TEST(tessarySuppAuth, UnparsableBodyIsTracedAndThePaeNotTold) {
    Harness h;
    h.auth.SPAESM_SetPortEnabled(true);
    const int32_t before = h.State();
    g_traces.clear();
    VZSTK_SetTraceCallback(Sink);
    const int32_t level = VZSTK_GetTraceLevel();
    VZSTK_SetTraceLevel(1);
    const std::vector<std::vector<byte>> bad = {{1, 2, 0}, {1, 2, 0, 9, 1}, {1, 2, 0, 4}};
    for (const auto& p : bad) h.Receive(p);
    VZSTK_SetTraceLevel(level);
    VZSTK_SetTraceCallback(nullptr);
    h.Run();
    EXPECT_EQ(h.State(), before);
    ASSERT_EQ(g_traces.size(), bad.size());
    for (const std::string& t : g_traces)
        EXPECT_EQ(t, "Discarding EAPOL packet: error parsing EAP payload\n");
}

TEST(tessarySuppAuth, SuccessfulExchangeAndARetransmittedRequest) {
    Harness h;
    h.ToAuthenticating();
    EXPECT_EQ(h.State(), PAE::AUTHENTICATING);
    auto sent = h.obs.EapSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Eap(2, 1, 1, {'a', 'l', 'i', 'c', 'e'}));
    EXPECT_EQ(sent[1], Eap(2, 2, 4, {0x5A}));

    // The same request again: the method does not see it, the Response goes again.
    h.Receive(Eap(1, 2, 4, {0x10}));
    h.Run();
    sent = h.obs.EapSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], sent[1]);
    int processed = 0;
    for (const std::string& l : eaptest::ScriptLog()) processed += l.rfind("4:process", 0) == 0;
    EXPECT_EQ(processed, 1);

    h.Receive(Eap(3, 2));
    h.Run();
    EXPECT_EQ(h.State(), PAE::AUTHENTICATED);
    ASSERT_FALSE(h.obs.reports.empty());
    const Report& r = h.obs.reports.back();
    EXPECT_EQ(r.state, PAE::AUTHENTICATED);
    EXPECT_TRUE(r.authorized);
    EXPECT_EQ(r.names, "MD5 scripted");
    EXPECT_EQ(r.result & 0xFFF000u, 0x1000u);
    EXPECT_EQ(r.identityText, "net");
    byte key[64];
    bool nonRequest = true;
    EXPECT_TRUE(h.auth.GetMasterKey(key, &nonRequest));
    EXPECT_FALSE(nonRequest);
    uint32_t type = 0;
    EXPECT_TRUE(h.auth.GetEapType(&type));
    EXPECT_EQ(type, 4u);
}

TEST(tessarySuppAuth, HeldReportsAndTheConnectingReportAfterIt) {
    struct Case {
        const char* name;
        uint32_t scriptResult;  // what the method ends with once authenticated
        uint32_t held;
    };
    const Case cases[] = {{"success class", 0x1000, 0xA000},
                          {"incomplete class", 0x4000, 0xA000},
                          {"failure class", 0x9000, 0x0C009000}};
    for (const Case& c : cases) {
        Harness h;
        h.factory.script[4].result = c.scriptResult;
        h.ToAuthenticating();
        testing::internal::CaptureStdout();
        h.Receive(Eap(4, 2));
        h.Run();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(h.State(), PAE::HELD) << c.name;
        const Report held = h.obs.reports.back();
        EXPECT_EQ(held.state, PAE::HELD);
        char line[32];
        std::snprintf(line, sizeof line, "auth result %08X\n", held.result);
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        EXPECT_EQ(held.names, "MD5 scripted");
        EXPECT_EQ(held.result, c.held) << c.name;
        EXPECT_NE(std::find(h.obs.events.begin(), h.obs.events.end(), "failed " + std::string(line + 12, 8)),
                  h.obs.events.end());

        h.auth.ElapseTimers(h.auth.GetPAEStateMachine().GetHeldPeriod());
        h.Run();
        ASSERT_EQ(h.obs.reports.back().state, PAE::CONNECTING) << c.name;
        EXPECT_EQ(h.obs.reports.back().result, held.result);
        EXPECT_EQ(h.obs.reports.back().names, held.names);
    }
}

TEST(tessarySuppAuth, NoIdentityFailsWithSixThousand) {
    Harness h;
    h.auth.SetIdentity(nullptr);
    h.auth.SPAESM_SetPortEnabled(true);
    h.Receive(Eap(1, 1, 1));
    h.Run();
    EXPECT_EQ(h.State(), PAE::HELD);
    EXPECT_EQ(h.obs.reports.back().result, 0x6000u);
    EXPECT_TRUE(h.obs.EapSent().empty());
}

TEST(tessarySuppAuth, ProvisioningFailuresRestartUntilTheThird) {
    struct Case {
        int failures;  // handed over before the next run
        int32_t state;
    };
    for (const Case c : {Case{1, PAE::CONNECTING}, Case{2, PAE::CONNECTING}, Case{3, PAE::HELD}}) {
        Harness h({43});
        h.factory.script[43] = {};
        h.factory.script[43].restartAfterFailure = true;
        h.ToAuthenticating(43);
        ASSERT_EQ(h.State(), PAE::AUTHENTICATING);
        const size_t framesBefore = h.obs.frames.size();
        testing::internal::CaptureStdout();
        for (int i = 0; i < c.failures; ++i) h.Receive(Eap(4, 2));
        h.Run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(h.State(), c.state) << c.failures;
        if (c.state == PAE::CONNECTING) {
            ASSERT_GT(h.obs.frames.size(), framesBefore) << c.failures;
            EXPECT_EQ(h.obs.frames.back(), (std::vector<byte>{1, 1, 0, 0})) << c.failures;
        }
    }
}

TEST(tessarySuppAuth, SuccessWithoutSessionAndNonRequestPackets) {
    {
        Harness h;
        h.auth.SPAESM_SetPortEnabled(true);
        const size_t reports = h.obs.reports.size();
        h.Receive(Eap(3, 1));
        h.Run();
        EXPECT_EQ(h.State(), PAE::CONNECTING);
        EXPECT_EQ(h.obs.reports.size(), reports);
    }
    {
        Harness h;
        h.factory.script[4].nonRequests = true;
        h.ToAuthenticating();
        h.Receive(Eap(3, 2));
        h.Run();
        h.Receive(Eap(4, 3));
        h.Run();
        std::vector<std::string> seen;
        for (const std::string& l : eaptest::ScriptLog())
            if (l.rfind("4:process", 0) == 0) seen.push_back(l);
        EXPECT_EQ(seen, (std::vector<std::string>{"4:process code 1 type 4", "4:process code 3 type 0",
                                                  "4:process code 4 type 0"}));
    }
}

TEST(tessarySuppAuth, ForcedAuthenticationReportsItsLabel) {
    Harness h;
    h.auth.SPAESM_SetPortEnabled(true);
    h.auth.SPAESM_ForceAuthenticated("HVDP");
    ASSERT_FALSE(h.obs.reports.empty());
    const Report& r = h.obs.reports.back();
    EXPECT_EQ(r.state, PAE::AUTHENTICATED);
    EXPECT_EQ(r.names, "HVDP");
    EXPECT_EQ(r.result, 0x1000u);
    EXPECT_TRUE(h.auth.SPAESM_GetSuppStatus());
}

}  // namespace
