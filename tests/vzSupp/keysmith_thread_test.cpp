// The supplicant thread against the simulated radio. With cellard played by the adapter's
// own sender, a committed WPA2 profile with a pre-shared key is joined, the access point's
// four-way and group handshakes run through the thread's link, and the keys the thread
// installs are the ones the access point computed. With a link double in the thread's
// place, the frames and requests the thread hands the link, and its way out; and a start
// whose toolkit fails leaves the event thread's commits returning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "TI_AdapterApi.h"
#include "keysmith_associate.h"
#include "keysmith_config.h"
#include "keysmith_driver.h"
#include "keysmith_handover.h"
#include "keysmith_link_double.h"
#include "keysmith_service_env.h"
#include "keysmith_supplicant.h"
#include "supp_pki.h"
#include "tessarySuppIdentity.h"
#include "vzstk.h"

namespace {

constexpr const char kVoiceBssid[] = "02:00:00:00:44:0b";

nlohmann::json PskAir() {
    nlohmann::json air = nlohmann::json::parse(keysmith_test::kAir);
    air["aps"].push_back({{"bssid", kVoiceBssid},
                          {"ssid", "vexa-voice"},
                          {"channel", 6},
                          {"signal", -55},
                          {"security", "wpa2-psk"},
                          {"passphrase", "vexa voice pass"}});
    return air;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The service as the program runs it: the real supplicant side behind the manager, and
// cellard's adapter sending it the profile.
class SupplicantService : public ::testing::Test {
  protected:
    void SetUp() override {
        Sim().set_air(PskAir());
        Sim().clear_log();
        TISManager().SetDefaults();
        TISMgrSetSupplicant(&ServiceSupplicant());
        cellard_ = TI_AdapterInit("tiwlan0");
        ASSERT_NE(cellard_, nullptr);
        ASSERT_EQ(TI_StartSM(cellard_), 0);
        ASSERT_TRUE(WaitFor([] { return SuppThreadRunning(); }));
    }
    void TearDown() override {
        if (cellard_ != nullptr) {
            const uint32_t stop = kCfgStop;
            ipc_send_tosuppl(reinterpret_cast<const uint8_t*>(&stop), 4);
            EXPECT_TRUE(WaitFor([] { return !TISMgrInitialised() && !SuppThreadRunning(); }));
            TI_AdapterDeinit(cellard_);
        }
        TISMgrSetSupplicant(nullptr);
        Sim().set_air(nlohmann::json::parse(keysmith_test::kAir));
    }
    static tisim::SimControl& Sim() { return keysmith_test::Air().sim->control(); }

    bool Authorized(const std::string& bssid) {
        const nlohmann::json s = Sim().state();
        return s["link"].is_object() && s["link"]["bssid"] == bssid && s["link"]["authorized"] == true;
    }

    TI_HANDLE cellard_ = nullptr;
};

TEST_F(SupplicantService, AWpa2PskProfileJoinsAndInstallsTheKeysTheAccessPointComputed) {
    EXPECT_EQ(TI_SetAuthenticationMode(cellard_, 7), 0);
    EXPECT_EQ(TI_SetEncryptionTypeRaw(cellard_, 6), 0);
    EXPECT_EQ(TI_SetKeyType(cellard_, 0), 0);
    EXPECT_EQ(TI_SetPSK(cellard_, "vexa voice pass"), 0);
    EXPECT_EQ(TI_SetSSID(cellard_, "vexa-voice"), 0);
    ASSERT_TRUE(WaitFor([&] { return Authorized(kVoiceBssid); })) << Sim().state().dump();

    const nlohmann::json k = Sim().keys();
    const nlohmann::json& ap = k["aps"][kVoiceBssid];
    ASSERT_TRUE(ap["keys_done"].get<bool>());
    const std::string tk = ap["tk"], gtk = ap["gtk"];
    bool pairwise = false, group = false;
    for (const nlohmann::json& key : k["keys"]) {
        const bool is_pairwise = (key["index"].get<uint32_t>() & 0x40000000u) != 0;
        if (is_pairwise && key["bssid"] == kVoiceBssid && key["key"] == tk) pairwise = true;
        if (!is_pairwise && key["key"] == gtk) group = true;
    }
    EXPECT_TRUE(pairwise) << k.dump();
    EXPECT_TRUE(group) << k.dump();
    EXPECT_EQ(SupplicantState().g_nState, STATE_ASSOCIATED);
}

using Bytes = std::vector<uint8_t>;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes StartMessage() {
    Bytes m = Le32(kCfgStart);
    for (char c : std::string("tiwlan0")) m.push_back(uint8_t(c));
    m.push_back(0);
    return m;
}

int Send(const Bytes& datagram) { return ConfigMessageHandler(datagram.data(), int(datagram.size())); }

void CommitOpen() {
    TISManager().SetAuthenticationMode(0);
    const char ssid[] = "vexa-open";
    TISManager().SetSSID(reinterpret_cast<const uint8_t*>(ssid), sizeof(ssid) - 1);
}

std::atomic<LinkDouble*> g_double{nullptr};

uint32_t MakeDouble(VZSTK_HANDLE, VZSTK_HANDLE* link) {
    auto* d = new LinkDouble;
    d->AddRef();  // the test's own reference
    g_double = d;
    *link = static_cast<dcfRefCount*>(d);
    return 0;
}

uint32_t MakeDoubleFailingFirstPortDown(VZSTK_HANDLE context, VZSTK_HANDLE* link) {
    MakeDouble(context, link);
    g_double.load()->FailPortDown(1);
    return 0;
}

// The thread as the program runs it, with a link double in the link's place.
class SupplicantThreadLink : public ::testing::Test {
  protected:
    void SetUp() override {
        keysmith_test::Air();
        TISManager().SetDefaults();
        SuppSetLinkFactoryForTest(MakeDouble);
        TISMgrSetSupplicant(&ServiceSupplicant());
        ASSERT_EQ(Send(StartMessage()), 0);
        ASSERT_TRUE(
            WaitFor([] { return g_double.load() != nullptr && g_double.load()->Count("Start") == 1; }));
        link = g_double.load();
    }
    void TearDown() override {
        if (TISMgrInitialised()) Send(Le32(kCfgStop));
        TISMgrSetSupplicant(nullptr);
        SuppSetLinkFactoryForTest(nullptr);
        if (LinkDouble* d = g_double.exchange(nullptr)) d->Release();
    }
    static tisim::SimControl& Sim() { return keysmith_test::Air().sim->control(); }

    bool Calls(const std::string& name, size_t n) {
        return WaitFor([&] { return link->Count(name) >= n; }, std::chrono::seconds(5));
    }

    LinkDouble* link = nullptr;
};

TEST_F(SupplicantThreadLink, FramesAndRequestsReachTheLinkOnlyAsTheyShould) {
    Sim().clear_log();
    CommitOpen();
    ASSERT_TRUE(Calls("PortUp", 1)) << ::testing::PrintToString(link->Calls());
    EXPECT_EQ(link->LastInfo().ssid, "vexa-open");

    // EAPOL from another source is dropped; from the BSSID to us it reaches the link, as
    // does a pre-authentication frame from anywhere.
    Sim().call({{"cmd", "eapol"}, {"body", "0100000501"}, {"from", "02:00:00:00:44:0c"}});
    Sim().call({{"cmd", "eapol"}, {"body", "010000050102"}});
    Sim().call(
        {{"cmd", "eapol"}, {"body", "0100000501020304"}, {"preauth", true}, {"from", "02:00:00:00:44:0c"}});
    ASSERT_TRUE(Calls("ReceivePreauthEapol 8", 1)) << ::testing::PrintToString(link->Calls());
    EXPECT_EQ(link->Count("ReceiveEapol 6"), 1u);
    EXPECT_EQ(link->Count("ReceiveEapol 5"), 0u);

    // Driver indications reach the link only whole; the link reads each record whole.
    auto event = [&](uint32_t type, const Bytes& data) { EXPECT_EQ(Sim().inject_event(type, data), 1); };
    const Bytes request = Le32(16) + Bytes{0x02, 0x00, 0x00, 0x00, 0x44, 0x0a};  // short of its flags
    const Bytes candidates = Le32(1) + Le32(2) + Bytes(10, 0x11) + Bytes(10, 0x22);
    event(kDriverEventMediaSpecific, Le32(0) + request);
    event(kDriverEventMediaSpecific, Le32(2) + Bytes(candidates.begin(), candidates.end() - 1));
    event(kDriverEventMediaSpecific, Le32(2) + candidates);
    event(kDriverEventHvdpStart, Bytes(13, 0x33));
    event(kDriverEventHvdpStart, Bytes(14, 0x33));
    ASSERT_TRUE(Calls("HvdpStart", 1)) << ::testing::PrintToString(link->Calls());
    EXPECT_EQ(link->Count("AuthenticationRequest 0"), 1u);
    EXPECT_EQ(link->Count("PmkidCandidateList 2"), 1u);
    EXPECT_EQ(link->Count("HvdpStart"), 1u);

    // Requests of the event thread.
    SUPP_Reauthenticate();
    SUPP_FlushCachedSecurityAssociations();
    ASSERT_TRUE(Calls("Reauthenticate", 1));
    ASSERT_TRUE(Calls("Flush", 1));

    // A second associated event while associated: the set-up is repeated.
    Sim().inject_event(kDriverEventAssociated, {});
    ASSERT_TRUE(Calls("PortUp", 2)) << ::testing::PrintToString(link->Calls());
    EXPECT_EQ(link->Count("SetNetworkInfo"), 2u);

    // The stop: the thread leaves the network, puts the port down and lets the link go.
    const size_t downs = link->Count("PortDown");
    Sim().clear_log();
    ASSERT_EQ(Send(Le32(kCfgStop)), 0);
    EXPECT_FALSE(SuppThreadRunning());
    EXPECT_GT(link->Count("PortDown"), downs);
    const std::vector<tisim::SimLogEntry> ssids = Sim().log(0, 0x222014);
    ASSERT_FALSE(ssids.empty());
    EXPECT_EQ(Bytes(ssids.back().in.begin() + 4, ssids.back().in.begin() + 36),
              Bytes(kDisassociationSsid, kDisassociationSsid + 32));
    EXPECT_EQ(link->GetRefCount(), 1) << "the thread released its link";
    EXPECT_EQ(SupplicantState().adapter.load(), nullptr);
}

// Handing over no record leaves the network and stays so; the next commit joins again.
TEST_F(SupplicantThreadLink, NoRecordLeavesTheNetworkUntilTheNextCommit) {
    CommitOpen();
    ASSERT_TRUE(Calls("PortUp", 1));
    const size_t downs = link->Count("PortDown");
    Sim().clear_log();
    StopVuskServices();
    ASSERT_TRUE(Calls("PortDown", downs + 1));
    ASSERT_TRUE(WaitFor([&] { return Sim().state()["link"].is_null(); })) << Sim().state().dump();
    const std::vector<tisim::SimLogEntry> left = Sim().log(0, 0x222014);
    ASSERT_EQ(left.size(), 1u) << "only the disassociation SSID";
    EXPECT_EQ(Bytes(left[0].in.begin() + 4, left[0].in.begin() + 36),
              Bytes(kDisassociationSsid, kDisassociationSsid + 32));

    CommitOpen();
    ASSERT_TRUE(Calls("PortUp", 2)) << ::testing::PrintToString(link->Calls());
}

// A port down that fails on the thread's first pass replays the unbound event: the
// machine still gets bound and joins the committed network.
TEST(SupplicantThreadStart, AFailedFirstPortDownIsReplayed) {
    keysmith_test::Air();
    TISManager().SetDefaults();
    SuppSetLinkFactoryForTest(MakeDoubleFailingFirstPortDown);
    TISMgrSetSupplicant(&ServiceSupplicant());
    ASSERT_EQ(Send(StartMessage()), 0);
    ASSERT_TRUE(
        WaitFor([] { return g_double.load() != nullptr && g_double.load()->Count("PortDown") >= 1; }));
    LinkDouble* link = g_double.load();
    CommitOpen();  // wakes the thread
    EXPECT_TRUE(WaitFor([&] { return link->Count("PortUp") == 1; }))
        << ::testing::PrintToString(link->Calls());
    EXPECT_GE(link->Count("PortDown"), 3u) << "the failed one, the replayed unbind, the disassociation";
    Send(Le32(kCfgStop));
    TISMgrSetSupplicant(nullptr);
    SuppSetLinkFactoryForTest(nullptr);
    if (LinkDouble* d = g_double.exchange(nullptr)) d->Release();
}

// The thread's start lets nobody into the hand-over while the event thread holds its lock:
// the first pass waits for it and then runs.
std::atomic<bool> g_held_at_start{false};
TEST(SupplicantThreadStart, TheStartLetsNoSecondHolderIntoTheHandOver) {
    keysmith_test::Air();
    TISManager().SetDefaults();
    SuppSetLinkFactoryForTest(MakeDouble);
    // Called on this thread just before the supplicant thread starts: from here on, this
    // thread holds the hand-over lock, as an event thread in the middle of a commit would.
    SuppSetToolkitInitializeForTest([]() -> uint32_t {
        SupplicantHandOver().g_csSupplicant.Take();
        g_held_at_start = true;
        return VZSTK_Initialize();
    });
    TISMgrSetSupplicant(&ServiceSupplicant());
    ASSERT_EQ(Send(StartMessage()), 0);
    ASSERT_TRUE(g_held_at_start.load());
    ASSERT_TRUE(WaitFor([] { return g_double.load() != nullptr && g_double.load()->Count("Start") == 1; }));
    LinkDouble* link = g_double.load();
    // Its first pass takes the lock before the machine runs: nothing may happen while it is held.
    EXPECT_FALSE(WaitFor([&] { return link->Count("PortDown") != 0; }, std::chrono::milliseconds(300)))
        << ::testing::PrintToString(link->Calls());
    SupplicantHandOver().g_csSupplicant.Release();
    EXPECT_TRUE(WaitFor([&] { return link->Count("PortDown") != 0; }));
    Send(Le32(kCfgStop));
    SuppSetToolkitInitializeForTest(nullptr);
    TISMgrSetSupplicant(nullptr);
    SuppSetLinkFactoryForTest(nullptr);
    if (LinkDouble* d = g_double.exchange(nullptr)) d->Release();
}

// The identity a commit asks for is built on the thread's context and held for the link;
// without a user name the certificate's common name stands in.
TEST_F(SupplicantThreadLink, CreateIdentityBuildsAndHoldsTheIdentity) {
    supptest::SuppPki pki;
    const std::string certificate = pki.root / "/my/client.cer";
    const int32_t outer[] = {25}, peap[] = {26, 6}, fast[] = {6};
    struct Case {
        const char* what;
        const char* user_name;
        const char* certificate;
        const char* anonymous;
        std::string expected_user;
    };
    const Case cases[] = {
        {"a user name as given", "alice", nullptr, nullptr, "alice"},
        {"the certificate's common name without one", nullptr, certificate.c_str(), nullptr, "handset"},
        {"an anonymous identity", "bob", nullptr, "anonymous", "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TISMgrIdentityRequest q{};
        q.user_name = c.user_name;
        q.password = "s3cret";
        q.outer_types = outer;
        q.outer_count = 1;
        q.anonymous_identity = c.anonymous;
        q.peap_types = peap;
        q.peap_count = 2;
        q.fast_types = fast;
        q.fast_count = 1;
        q.certificate_file = c.certificate;
        q.private_key_file = c.certificate != nullptr ? "my/client.pfx" : nullptr;
        ServiceSupplicant().CreateIdentity(q);

        SuppHandOver& h = SupplicantHandOver();
        VZSTK_HANDLE held;
        {
            SuppEventLockGuard guard(h.g_csSupplicant);
            held = h.g_pIdentity;
        }
        ASSERT_NE(held, nullptr);
        auto* identity = static_cast<tessarySuppIdentity*>(static_cast<dcfRefCount*>(held));
        EXPECT_EQ(identity->GetRefCount(), 1) << "the slot holds the only reference";
        EXPECT_EQ(std::string(identity->GetUserName()), c.expected_user);
        EXPECT_STREQ(identity->GetPassword(), "s3cret");
        EXPECT_STREQ(identity->GetAnonymousIdentity() != nullptr ? identity->GetAnonymousIdentity() : "",
                     c.anonymous != nullptr ? c.anonymous : "");
        if (c.certificate != nullptr) {
            EXPECT_STREQ(identity->GetCertificateFile(), c.certificate);
        }
    }
    ServiceSupplicant().ResetIdentity();
    SuppEventLockGuard guard(SupplicantHandOver().g_csSupplicant);
    EXPECT_EQ(SupplicantHandOver().g_pIdentity, nullptr);
}

// A thread that cannot register its driver events ends the service, as the stop message does:
// lingering without a supplicant, keysmith would take configuration for nothing, and no start
// message would ever start one again.
TEST(SupplicantThreadStart, AThreadThatCannotStartEndsTheService) {
    keysmith_test::Air();
    TISManager().SetDefaults();
    TISMgrSetSupplicant(&ServiceSupplicant());
    keysmith_test::Air().sim->control().fail(0x22382C);  // the first event registration
    ASSERT_EQ(Send(StartMessage()), 0);
    EXPECT_TRUE(WaitFor([] { return SupplicantHandOver().g_bStopSupplicant.load() == 1; }));
    Send(Le32(kCfgStop));
    EXPECT_FALSE(TISMgrInitialised());
    TISMgrSetSupplicant(nullptr);
    keysmith_test::Air().sim->control().call({{"cmd", "clear_failures"}});
}

// Without a toolkit no thread starts; the hand-over locks are free all the same, so a
// commit, an identity hand-over and the stop all return, and the record stays pending.
TEST(SupplicantStart, AFailedStartLeavesTheEventThreadFree) {
    keysmith_test::Air();
    TISManager().SetDefaults();
    SuppSetToolkitInitializeForTest([]() -> uint32_t { return VZSTK_STATUS_REFUSED; });
    TISMgrSetSupplicant(&ServiceSupplicant());
    EXPECT_EQ(Send(StartMessage()), 1);
    EXPECT_FALSE(SuppThreadRunning());

    std::atomic<bool> done{false}, pending{false};
    std::thread event_thread([&] {
        CommitOpen();
        SUPP_SetIdentity(nullptr);
        pending = SupplicantHandOver().NetworkInfoPending();
        Send(Le32(kCfgStop));
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); }, std::chrono::seconds(5));
    if (returned)
        event_thread.join();
    else
        event_thread.detach();
    ASSERT_TRUE(returned);
    EXPECT_TRUE(pending.load());
    EXPECT_FALSE(TISMgrInitialised());

    std::unique_ptr<SuppNetworkRecord> record;
    EXPECT_TRUE(SupplicantHandOver().UpdateNettworkInfo(record));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->ssid.GetData()), record->ssid.GetSize()),
              "vexa-open");
    SuppSetToolkitInitializeForTest(nullptr);
    TISMgrSetSupplicant(nullptr);
}

}  // namespace
