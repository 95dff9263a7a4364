// The toolkit's callback records as the service answers them: private-key passwords, the
// EAP-FAST PAC store and its reuse counts, the state trace lines, and the frames and keys
// that go to the driver, read back from the simulated radio's request log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_callback.h"
#include "keysmith_config.h"
#include "keysmith_driver.h"
#include "keysmith_pacstore.h"
#include "keysmith_service_env.h"
#include "keysmith_trace.h"
#include "service_trace_lines.h"
#include "vzstk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kOwn = {2, 0, 0, 0, 0x44, 0x01};
const Bytes kAp = {2, 0, 0, 0, 0x44, 0x0A};
const Bytes kTarget = {2, 0, 0, 0, 0x44, 0x0B};

constexpr uint32_t kCodeAddKey = 0x223434;
constexpr uint32_t kCodeSendEapol = 0x223444;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Text(const std::string& s) { return Bytes(s.c_str(), s.c_str() + s.size() + 1); }
int Send(const Bytes& datagram) { return ConfigMessageHandler(datagram.data(), int(datagram.size())); }

// A zero-filled record of the type, as the link issues them.
template <class R>
R Record(uint32_t type) {
    R r;
    std::memset(&r, 0, sizeof r);
    r.Header.Size = sizeof r;
    r.Header.Type = type;
    return r;
}

bool PollUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The supplicant thread's side, on a private adapter of the shared simulated radio.
struct Host : SuppCallbackHost {
    CTI_WLAN_AdapterAPI* adapter = nullptr;
    Bytes own = kOwn, bssid = kAp;
    int identities_taken = 0;

    Host() {
        keysmith_test::Air();
        adapter = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
        SuppSetCallbackHost(this);
    }
    ~Host() override {
        SuppSetCallbackHost(nullptr);
        adapter->ReleaseAdapter(true);
    }
    CTI_WLAN_AdapterAPI* Adapter() override { return adapter; }
    const uint8_t* OwnMac() override { return own.data(); }
    const uint8_t* Bssid() override { return bssid.data(); }
    VZSTK_HANDLE TakeHeldIdentity() override {
        ++identities_taken;
        return nullptr;
    }

    // Joins the open network (polling, bounded) so that the driver takes frames.
    bool Associate() {
        if (adapter->SetBSSType(1) != 0 || adapter->SetAuthenticationMode(0) != 0 ||
            adapter->SetEncryptionTypeRaw(1) != 0 || adapter->SetSSID("vexa-open") != 0)
            return false;
        uint8_t got[6] = {};
        return PollUntil([&] { return adapter->GetBSSID(got) == 0 && Bytes(got, got + 6) == kAp; });
    }
};

using keysmith_test::TraceLines;

std::string KeyPasswordAnswer() {
    auto r = Record<VZSTK_CB_GET_KEY_PASSWORD_RECORD>(VZSTK_CB_GET_KEY_PASSWORD);
    EXPECT_EQ(SuppHandleCallback(&r.Header), 0u);
    const std::string answer = r.Password != nullptr ? r.Password : "(null)";
    VZSTK_Free(r.Password);
    return answer;
}

TEST(SuppCallback, KeyPasswordIsTheConfiguredOneElseTheFallback) {
    keysmith_test::Air();  // its WLAN_ROOT has no key password setting
    struct Case {
        const char* what;
        std::vector<Bytes> messages;
        const char* answer;
    };
    const Case cases[] = {
        {"none configured", {Le32(kCfgPassword)}, kKeyPasswordDefault},
        {"after an empty password message",
         {Le32(kCfgPassword) + Text("pw"), Le32(kCfgPassword) + Text("")},
         kKeyPasswordDefault},
        {"a configured password", {Le32(kCfgPassword) + Text("s3cret")}, "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Bytes& m : c.messages) ASSERT_EQ(Send(m), 0);
        EXPECT_EQ(KeyPasswordAnswer(), c.answer);
    }
    Send(Le32(kCfgPassword));
    EXPECT_TRUE(TraceLines([] { KeyPasswordAnswer(); }).empty()) << "the password is never traced";
}

class PacCallbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        keysmith_test::Air();
        Clear();
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        PacStore& store = ServicePacStore();
        while (store.Count() != 0) store.FreePacData(store.Queue().front().get());
    }
    static void Store(const char* identity, int32_t incomplete) {
        CachePac(identity, SuppBuffer(kAid.data(), uint32_t(kAid.size())),
                 SuppBuffer(kPac.data(), uint32_t(kPac.size())), 1000);
        ServicePacStore()
            .FindInQueue(identity, SuppBuffer(kAid.data(), uint32_t(kAid.size())))
            ->nIncompleteAttempts = incomplete;
    }
    // The PAC a lookup answers (empty: none); the record must say it was looked at.
    static Bytes Find(const char* identity, const Bytes& aid = kAid, uint32_t type = VZSTK_CB_FIND_PAC) {
        auto r = Record<VZSTK_CB_FIND_PAC_RECORD>(type);
        r.UserIdentity = identity;
        r.AuthorityId = {const_cast<uint8_t*>(aid.data()), uint32_t(aid.size())};
        EXPECT_EQ(SuppHandleCallback(&r.Header), 0u);
        EXPECT_EQ(r.Handled, 1);
        const Bytes pac = r.Pac.pData != nullptr ? Bytes(r.Pac.pData, r.Pac.pData + r.Pac.nLength) : Bytes{};
        VZSTK_Free(r.Pac.pData);
        return pac;
    }
    static void Result(const char* identity, uint32_t result, uint32_t type = VZSTK_CB_PAC_RESULT) {
        auto r = Record<VZSTK_CB_PAC_RESULT_RECORD>(type);
        r.Result = result;
        r.UserIdentity = identity;
        r.AuthorityId = {const_cast<uint8_t*>(kAid.data()), uint32_t(kAid.size())};
        EXPECT_EQ(SuppHandleCallback(&r.Header), 0u);
    }
    static const PACDATA& Stored() { return *ServicePacStore().Queue().front(); }

    static inline const Bytes kAid = {0xA1, 0xD0, 0x01};
    static inline const Bytes kPac = {0x50, 0x41, 0x43, 0x21, 0x07};
};

TEST_F(PacCallbacks, ReuseIsCountedUntilAResultComes) {
    Store("alice", 2);
    struct Step {
        const char* what;
        std::function<Bytes()> act;
        Bytes answered;
        int32_t incomplete, result;
    };
    const Step steps[] = {
        {"two incomplete attempts: answered", [] { return Find("alice"); }, kPac, 3, 0},
        {"three: no PAC", [] { return Find("alice"); }, {}, 3, 0},
        {"a success result clears the count", [] { return Result("alice", 0), Bytes{}; }, {}, 0, 0},
        {"answered again (preauthentication)", [] { return Find("alice", kAid, VZSTK_CB_PREAUTH_FIND_PAC); },
         kPac, 1, 0},
        {"a failure result",
         [] { return Result("alice", 0x2000, VZSTK_CB_PREAUTH_PAC_RESULT), Bytes{}; },
         {},
         0,
         0x2000},
        {"a PAC that failed is not offered", [] { return Find("alice"); }, {}, 0, 0x2000},
        {"another A-ID finds nothing",
         [] {
             return Find("alice", Bytes{1, 2});
         },
         {},
         0,
         0x2000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.act(), s.answered);
        EXPECT_EQ(Stored().nIncompleteAttempts, s.incomplete);
        EXPECT_EQ(Stored().nAuthResult, s.result);
    }
}

TEST_F(PacCallbacks, LookupByIdentity) {
    struct Case {
        const char* what;
        const char* stored;  // null: the stored PAC has no identity
        const char* looked;
        bool answered;
    };
    const Case cases[] = {
        {"a PAC without identity serves any", nullptr, "bob", true},
        {"the same identity", "alice", "alice", true},
        {"another identity", "alice", "bob", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Store(c.stored, 0);
        EXPECT_EQ(Find(c.looked), c.answered ? kPac : Bytes{});
    }
}

TEST_F(PacCallbacks, CachingStoresThePacWithItsExpiration) {
    for (uint32_t type : {VZSTK_CB_CACHE_PAC, VZSTK_CB_PREAUTH_CACHE_PAC}) {
        SCOPED_TRACE(type);
        Clear();
        auto r = Record<VZSTK_CB_CACHE_PAC_RECORD>(type);
        r.UserIdentity = "carol";
        r.AuthorityId = {const_cast<uint8_t*>(kAid.data()), uint32_t(kAid.size())};
        r.Pac = {const_cast<uint8_t*>(kPac.data()), uint32_t(kPac.size())};
        r.Lifetime = 86400;
        EXPECT_EQ(SuppHandleCallback(&r.Header), 0u);
        ASSERT_EQ(ServicePacStore().Count(), 1u);
        EXPECT_STREQ(Stored().pszIdentity.Get(), "carol");
        EXPECT_EQ(Stored().tExpiration, 86400);
        EXPECT_EQ(Find("carol"), kPac);
    }
}

TEST(SuppCallback, StateTraceLines) {
    const std::string long_text(300, 'n');
    struct Case {
        const char* what;
        uint32_t state, result;
        const char *type, *identity_request, *notification;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"authenticated, result 0x1234",
         7,
         0x1234,
         "PEAP",
         "ignored",
         nullptr,
         {"Auth state = authenticated", "Auth result = success", "Authentication type = PEAP"}},
        {"failed with a notification",
         3,
         0x2000,
         nullptr,
         nullptr,
         "see the desk",
         {"Auth state = authentication failed", "Auth result = general failure",
          "Notification message = see the desk"}},
        {"the step between 0xD000 and 0xF000",
         3,
         0xE000,
         nullptr,
         nullptr,
         nullptr,
         {"Auth state = authentication failed", "Auth result = unknown"}},
        {"acquired with an identity request",
         5,
         0x1000,
         "TLS",
         "hello",
         nullptr,
         {"Auth state = acquired", "Identity request message = hello"}},
        {"acquired without one", 5, 0, nullptr, nullptr, nullptr, {"Auth state = acquired"}},
        {"connecting says no more", 4, 0x1000, "TLS", "hello", "x", {"Auth state = connecting"}},
        {"a state outside the table", 9, 0, nullptr, nullptr, nullptr, {"Auth state = unknown"}},
        {"a long text is cut",
         7,
         0x12345,
         nullptr,
         nullptr,
         long_text.c_str(),
         {"Auth state = authenticated", "Auth result = account disabled",
          ("Notification message = " + long_text).substr(0, 126)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Record<VZSTK_CB_AUTH_STATE_RECORD>(VZSTK_CB_AUTH_STATE);
        r.PaeState = c.state;
        r.Result = c.result;
        r.AuthenticationType = c.type;
        r.IdentityRequest = c.identity_request;
        r.Notification = c.notification;
        EXPECT_EQ(TraceLines([&] { EXPECT_EQ(SuppHandleCallback(&r.Header), 0u); }), c.lines);
    }
    const std::pair<uint32_t, const char*> link_states[] = {{1, "idle"},
                                                            {2, "authenticating"},
                                                            {3, "key wait"},
                                                            {4, "open/authenticated"},
                                                            {5, "unauthenticated key wait"},
                                                            {6, "open/unauthenticated"},
                                                            {7, "open/timeout"},
                                                            {8, "open/HVDP handoff"},
                                                            {0, "unknown"},
                                                            {9, "unknown"}};
    for (const auto& [state, name] : link_states) {
        auto r = Record<VZSTK_CB_LINK_STATE_RECORD>(VZSTK_CB_LINK_STATE);
        r.LinkState = state;
        EXPECT_EQ(TraceLines([&] { SuppHandleCallback(&r.Header); }),
                  std::vector<std::string>{std::string("Link state: ") + name});
    }
}

TEST(SuppCallback, EapolFramesGoToTheirDestinations) {
    Host host;
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    ASSERT_TRUE(host.Associate());
    const Bytes eapol = {1, 0, 0, 5, 2, 1, 0, 5, 1};  // EAP-Response/Identity, empty
    struct Case {
        const char* what;
        uint32_t type;
        const uint8_t* target;
        Bytes header;
    };
    const Case cases[] = {
        {"to the current BSSID", VZSTK_CB_SEND_EAPOL, nullptr, kAp + kOwn + Bytes{0x88, 0x8E}},
        {"preauthentication to its target", VZSTK_CB_PREAUTH_SEND_EAPOL, kTarget.data(),
         kTarget + kOwn + Bytes{0x88, 0xC7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clear_log();
        auto r = Record<VZSTK_CB_SEND_EAPOL_RECORD>(c.type);
        r.Header.PreauthTarget = c.target;
        r.Frame = eapol.data();
        r.Length = uint32_t(eapol.size());
        EXPECT_EQ(SuppHandleCallback(&r.Header), 0u);
        const std::vector<tisim::SimLogEntry> sent = sim.log(0, kCodeSendEapol);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Bytes(sent[0].in.begin(), sent[0].in.end()), c.header + eapol);
    }
    // Without a target nothing is sent, and the failure is the answer.
    sim.clear_log();
    auto r = Record<VZSTK_CB_SEND_EAPOL_RECORD>(VZSTK_CB_PREAUTH_SEND_EAPOL);
    r.Frame = eapol.data();
    r.Length = uint32_t(eapol.size());
    EXPECT_EQ(SuppHandleCallback(&r.Header), kSuppStatusFailure);
    EXPECT_TRUE(sim.log(0, kCodeSendEapol).empty());
    EXPECT_EQ(host.adapter->Disassociate(), 0);
}

template <class T>
Bytes BytesOf(const T& t, size_t n = sizeof(T)) {
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    return Bytes(p, p + n);
}

TEST(SuppCallback, KeysMapsAndIndicationsReachTheDriver) {
    Host host;
    tisim::SimControl& sim = keysmith_test::Air().sim->control();

    auto add = Record<VZSTK_CB_ADD_KEY_RECORD>(VZSTK_CB_ADD_KEY);
    add.CipherSuite = 4;
    add.Key.KeyLength = 16;
    add.Key.Length = 28 + 16;
    add.Key.KeyIndex = 0xC0000000;  // transmit, pairwise, key id 0
    std::memcpy(add.Key.Bssid, kAp.data(), 6);
    add.Key.RscLow = 7;
    std::memset(add.Key.KeyMaterial, 0x3C, 16);

    // A 5-byte WEP key: the driver gets all 44 bytes, zero past the key's own 17.
    auto wep = Record<VZSTK_CB_SET_WEP_RECORD>(VZSTK_CB_SET_WEP);
    wep.Key.Length = 12 + 5;
    wep.Key.KeyIndex = 0x80000001;
    wep.Key.KeyLength = 5;
    std::memset(wep.Key.KeyMaterial, 0xEE, sizeof wep.Key.KeyMaterial);
    std::memset(wep.Key.KeyMaterial, 0x11, 5);
    Bytes wep_sent = BytesOf(wep.Key, 17);
    wep_sent.resize(44, 0);

    auto remove = Record<VZSTK_CB_REMOVE_KEY_RECORD>(VZSTK_CB_REMOVE_KEY);
    remove.Key.Length = 16;
    remove.Key.KeyIndex = 0x40000000;
    std::memcpy(remove.Key.Bssid, kAp.data(), 6);

    auto map = Record<VZSTK_CB_SET_PMKID_MAP_RECORD>(VZSTK_CB_SET_PMKID_MAP);
    map.Map.Count = 1;
    map.Map.Length = 8 + 22;
    std::memcpy(map.Map.Entries[0].Bssid, kTarget.data(), 6);
    std::memset(map.Map.Entries[0].Pmkid, 0x99, 16);

    // The indications: the driver gets the bytes from the named field on, whatever the
    // build's record layout.
    auto rogue = Record<VZSTK_CB_ROGUE_AP_RECORD>(VZSTK_CB_YRT_ROGUE_AP);
    rogue.EapType = 25;
    rogue.Reason = 0x0102;
    std::memcpy(rogue.Bssid, kAp.data(), 6);
    std::memcpy(rogue.NasIdentifier, "nas-1", 5);
    Bytes rogue_sent = Bytes{0x02, 0x01} + kAp + Bytes{'n', 'a', 's', '-', '1'};
    rogue_sent.resize(24, 0);

    auto report = Record<VZSTK_CB_REPORT_ROGUE_APS_RECORD>(VZSTK_CB_YRT_REPORT_ROGUE_APS);
    report.EapType = 25;
    std::memcpy(report.Bssid, kTarget.data(), 6);

    auto success = Record<VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD>(VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS);
    success.EapType = 25;
    success.SsidLength = 9;
    std::memcpy(success.Ssid, "vexa-open", 9);
    std::memcpy(success.Bssid, kAp.data(), 6);
    Bytes success_sent = Le32(9) + Bytes{'v', 'e', 'x', 'a', '-', 'o', 'p', 'e', 'n'};
    success_sent.resize(36, 0);
    success_sent = success_sent + kAp;

    auto result = Record<VZSTK_CB_HVDP_RESULT_RECORD>(VZSTK_CB_YRT_HVDP_RESULT);
    result.Result = 1;

    struct Case {
        VZSTK_CALLBACK* record;
        uint32_t code;
        Bytes sent;
        const char* trace;
    };
    const Case cases[] = {
        {&rogue.Header, 0x223474, rogue_sent, "VZSTK_CB_YRT_ROGUE_AP (Detected)"},
        {&report.Header, 0x223478, kTarget, "VZSTK_CB_YRT_REPORT_ROGUE_APS"},
        {&success.Header, 0x2234A0, success_sent, "VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS"},
        {&result.Header, 0x223480, Le32(1), "VZSTK_CB_YRT_HVDP_RESULT"},
        {&add.Header, kCodeAddKey, BytesOf(add.Key, 28 + 16), "From Suppl: VZSTK_CB_ADD_KEY"},
        {&wep.Header, 0x223404, wep_sent, "From Suppl: VZSTK_CB_SET_WEP"},
        {&remove.Header, 0x223438, BytesOf(remove.Key, 14), "From Suppl: VZSTK_CB_REMOVE_KEY"},
        {&map.Header, 0x2234A4, BytesOf(map.Map, 8 + 22), "VZSTK_CB_SET_PMKID_MAP "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        sim.clear_log();
        EXPECT_EQ(TraceLines([&] { EXPECT_EQ(SuppHandleCallback(c.record), 0u); }),
                  std::vector<std::string>{c.trace});
        const std::vector<tisim::SimLogEntry> got = sim.log(0, c.code);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Bytes(got[0].in.begin(), got[0].in.end()), c.sent);
    }
}

TEST(SuppCallback, QuestionsTheServiceLeavesToTheToolkit) {
    Host host;
    auto password = Record<VZSTK_CB_GET_PASSWORD_RECORD>(VZSTK_CB_GET_PASSWORD);
    auto credentials = Record<VZSTK_CB_GET_CREDENTIALS_RECORD>(VZSTK_CB_GET_CREDENTIALS);
    credentials.Prompt = "user?";
    auto response = Record<VZSTK_CB_GET_RESPONSE_RECORD>(VZSTK_CB_GET_RESPONSE);
    response.Prompt = "code?";
    EXPECT_TRUE(TraceLines([&] {
                    EXPECT_EQ(SuppHandleCallback(&password.Header), 0u);
                    EXPECT_EQ(SuppHandleCallback(&credentials.Header), 0u);
                    EXPECT_EQ(SuppHandleCallback(&response.Header), 0u);
                }).empty());
    EXPECT_EQ(password.Password, nullptr);
    EXPECT_EQ(credentials.UserName, nullptr);
    EXPECT_EQ(credentials.Password, nullptr);
    EXPECT_EQ(response.Response.pData, nullptr);
    EXPECT_EQ(host.identities_taken, 0);
}

TEST(SuppCallback, StartOfAuthenticationHandsTheIdentityToTheLink) {
    Host host;
    VZSTK_HANDLE link = nullptr;
    ASSERT_EQ(VZSTK_LINK_CreateSynchronous(nullptr, &link), 0u);
    struct HeaderOnly {
        VZSTK_CALLBACK Header;
    };
    auto r = Record<HeaderOnly>(VZSTK_CB_START_AUTHENTICATION);
    r.Header.Link = link;
    EXPECT_EQ(TraceLines([&] { EXPECT_EQ(SuppHandleCallback(&r.Header), 0u); }),
              std::vector<std::string>{"VZSTK_CB_START_AUTHENTICATION "});
    EXPECT_EQ(host.identities_taken, 1);
    VZSTK_Release(link);
}

}  // namespace
