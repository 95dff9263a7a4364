// The asynchronous toolkit link with a real worker thread and host threads: what a new link
// refuses, how requests recorded before one pass are combined and in which order the worker
// applies them, the frames it delivers, how it ends, the host's answers given from inside a
// callback, and many threads posting at once.
//
// Requests recorded before the worker's first pass are all taken by that pass, and a Stop
// is only taken by the next one: "record, run, see the first record, stop, join" therefore
// shows exactly one pass, with nothing racing the checks after the join.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eap_scripted_method.h"
#include "key_handshake_test_util.h"
#include "link_test_operations.h"
#include "tessarySuppIdentity.h"
#include "vzSuppLinkAsynchronous.h"
#include "vzstk.h"
#include "vzstk_memory.h"
#include "vzstk_trace.h"

namespace {

using namespace key_test;
using namespace std::chrono_literals;

// What the host is told: callback records and trace lines, noted on whichever thread issues
// them and read by the test under the host's lock.
class Host {
  public:
    struct Trace {
        std::string text;
        Bytes data;
    };

    Host() {
        s_current = this;
        VZSTK_SetTraceCallback(&TraceSink);
        VZSTK_SetTraceLevel(VZSTK_TRACE_DETAIL);
    }
    ~Host() {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
        s_current = nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static void Callback(void* userData, VZSTK_CALLBACK* record) {
        auto* host = static_cast<Host*>(userData);
        host->Note([&] {
            host->types.push_back(record->Type);
            host->threads.insert(std::this_thread::get_id());
            if (record->Type == VZSTK_CB_LINK_STATE)
                host->linkStates.push_back(reinterpret_cast<VZSTK_CB_LINK_STATE_RECORD*>(record)->LinkState);
            if (record->Type == VZSTK_CB_SEND_EAPOL) {
                const auto* send = reinterpret_cast<const VZSTK_CB_SEND_EAPOL_RECORD*>(record);
                host->sent.emplace_back(send->Frame, send->Frame + send->Length);
            }
        });
        // The host's own answer, on the worker's thread and outside the host's lock.
        if (host->onRecord) host->onRecord(record);
    }

    template <class F>
    void Note(F&& change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    // Waits until the condition (read under the host's lock) holds, at most limit.
    template <class P>
    bool WaitFor(P&& condition, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }

    // Under the host's lock, or once the worker has ended.
    std::vector<Bytes> KeyFrames() const {
        std::vector<Bytes> out;
        for (const Bytes& frame : sent)
            if (frame.size() > 1 && frame[1] == 3) out.push_back(frame);
        return out;
    }
    std::vector<Trace> TracesStarting(const std::string& prefix) const {
        std::vector<Trace> out;
        for (const Trace& t : traces)
            if (t.text.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
        return out;
    }
    bool Saw(uint32_t linkState) const {
        return std::find(linkStates.begin(), linkStates.end(), linkState) != linkStates.end();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(VZSTK_CALLBACK*)> onRecord;
    std::vector<uint32_t> types;
    std::vector<uint32_t> linkStates;
    std::vector<Bytes> sent;
    std::vector<Trace> traces;
    std::set<std::thread::id> threads;

  private:
    static void TraceSink(unsigned, int, const char* text, const void* data, int length) {
        Host* host = s_current;
        if (host == nullptr) return;
        const auto* bytes = static_cast<const byte*>(data);
        host->Note([&] {
            host->traces.push_back({text, data != nullptr ? Bytes(bytes, bytes + length) : Bytes{}});
        });
    }
    static inline std::atomic<Host*> s_current{nullptr};
};

// An RSN association, pre-shared key or 802.1X, with the test authenticator.
dcfComPtr<tessarySuppNetworkInfo> Association(const Authenticator& ap, bool dot1x = false) {
    static const Bytes psk = FromHex("30140100000fac040100000fac040100000fac020000");
    static const Bytes eap = FromHex("30140100000fac040100000fac040100000fac010000");
    const Bytes& element = dot1x ? eap : psk;
    dcfComPtr<tessarySuppNetworkInfo> info;
    info.Attach(new tessarySuppNetworkInfo);
    info->m_Passphrase = "12345678";
    info->m_Ssid.Assign(reinterpret_cast<const byte*>("net"), 3);
    std::copy(ap.aa.begin(), ap.aa.end(), info->m_aBssid);
    std::copy(ap.spa.begin(), ap.spa.end(), info->m_aOwnAddress);
    info->m_AssociationRequestElements.Assign(element.data(), uint32_t(element.size()));
    info->m_ApElements.Assign(element.data(), uint32_t(element.size()));
    info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
    info->m_nAuthenticationMode = VZ_802_11_AUTHENTICATION_MODE_RSN;
    info->m_nEncryptionType = VZ_802_11_ENCRYPTION_TYPE_AES;
    if (dot1x) {
        info->m_nAuthenticationType = VZ_802_11_AUTHENTICATION_TYPE_8021X;
        info->m_nKeyType = VZ_802_11_KEY_TYPE_DYNAMIC;
    } else {
        info->m_nKeyType = VZ_802_11_KEY_TYPE_PRESHARED;
    }
    return info;
}

// One link made by the create entry, its host and its worker. A test that fails before it
// stops the link still ends: the fixture stops it and joins the worker.
struct Link {
    VZSTK_HANDLE handle = nullptr;
    Host host;
    std::thread worker;
    std::thread::id workerId;  // of the last worker
    std::atomic<bool> ended{false};
    uint32_t result = 1;

    explicit Link(bool callback = true) {
        dcfTestClockSet(100000);  // the link's timers wait for the test
        EXPECT_EQ(VZSTK_LINK_CreateAsynchronous(nullptr, &handle), VZSTK_STATUS_SUCCESS);
        if (callback) {
            EXPECT_EQ(VZSTK_LINK_SetCallback(handle, &Host::Callback, &host), VZSTK_STATUS_SUCCESS);
        }
    }
    ~Link() {
        if (worker.joinable()) {
            (void)(*this)->Start();
            (void)(*this)->Stop();
            worker.join();
        }
        VZSTK_Release(handle);
        dcfTestClockRelease();
    }
    vzSuppLinkAsynchronous& operator*() const {
        return *static_cast<vzSuppLinkAsynchronous*>(
            static_cast<vzSuppLink*>(static_cast<dcfRefCount*>(handle)));
    }
    vzSuppLinkAsynchronous* operator->() const { return &**this; }

    void RunWorker() {
        ended = false;
        worker = std::thread([this] {
            host.Note([&] { workerId = std::this_thread::get_id(); });
            const uint32_t status = VZSTK_LINK_Run(handle);
            host.Note([&] {
                result = status;
                ended = true;
            });
        });
    }
    uint32_t Join() {
        worker.join();
        return result;
    }
    // Started, with the association pending and the port up: nothing applied yet.
    void StartPortUp(const Authenticator& ap, bool dot1x = false) {
        ASSERT_EQ((*this)->Start(), 0);
        ASSERT_EQ((*this)->SetNetworkInfo(Association(ap, dot1x)), 0);
        ASSERT_EQ((*this)->PortUp(), 0);
    }
    // The same, applied by a running worker: the link waits for its keys.
    void RunToKeyWait(const Authenticator& ap) {
        StartPortUp(ap);
        RunWorker();
        ASSERT_TRUE(host.WaitFor([&] { return host.Saw(5); }));
    }
    // Once the worker's current pass has started: stop it and wait for its end.
    uint32_t SettleAndStop() {
        EXPECT_TRUE(host.WaitFor([&] { return !host.types.empty(); })) << "no pass ran";
        EXPECT_EQ((*this)->Stop(), 0);
        return Join();
    }
};

uint64_t ReplayCounter(const Bytes& keyFrame) {
    return uint64_t(dcfReadBigEndian32(keyFrame.data() + 9)) << 32 | dcfReadBigEndian32(keyFrame.data() + 13);
}

TEST(vzSuppLinkAsynchronous, NewLinkTakesOnlyCallbackPassphraseAndStart) {
    auto before = [](const LinkOperation& op) { return std::string(op.name) == "SetPassphrase" ? 0 : -1; };
    auto after = [](const LinkOperation& op) { return std::string(op.name) == "Process" ? -1 : 0; };
    static const byte frame[4] = {1, 0, 0, 0};
    VZSTK_LINK_CONFIG placeholder{};
    Link link(false);
    for (const LinkOperation& op : LinkOperations())
        EXPECT_EQ(op.call(*link), before(op)) << op.name << " before Start";
    VZSTK_LINK_CONFIG* out = &placeholder;
    EXPECT_EQ(VZSTK_LINK_GetConfig(link.handle, &out), VZSTK_STATUS_REFUSED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VZSTK_LINK_GetConfig(link.handle, nullptr), VZSTK_STATUS_REFUSED);

    EXPECT_EQ(link->SetCallback(&Host::Callback, &link.host), 0);
    EXPECT_EQ(link->Start(), 0);
    EXPECT_EQ(link->Start(), -1);
    EXPECT_EQ(link->SetCallback(nullptr, nullptr), -1);
    for (const LinkOperation& op : LinkOperations())
        EXPECT_EQ(op.call(*link), after(op)) << op.name << " after Start";
    // Once stopping, requests are still recorded; Process leaves its out value alone.
    EXPECT_EQ(link->ReceiveEapol(frame, sizeof(frame)), 0);
    uint32_t ms = 7;
    EXPECT_EQ(link->Process(&ms), -1);
    EXPECT_EQ(ms, 7u);
    ASSERT_EQ(VZSTK_LINK_GetConfig(link.handle, &out), VZSTK_STATUS_SUCCESS);
    ASSERT_NE(out, nullptr);
    const VZSTK_LINK_CONFIG expected{28, 1, 2, 3, 4, 5, 0, {}};  // what the table's SetConfig gave
    EXPECT_EQ(std::memcmp(out, &expected, sizeof(expected)), 0);
    VZSTK_Free(out);

    EXPECT_EQ(link->ReceivePreauthEapol(nullptr, frame, sizeof(frame)), -1);  // no source address
    EXPECT_EQ(link->PmkidCandidateList(nullptr), -1);
    EXPECT_EQ(link->HvdpStart(nullptr), -1);
    EXPECT_EQ(link->SetConfig(nullptr), -1);
    EXPECT_EQ(link->SetNetworkInfo(nullptr), -1);
    EXPECT_EQ(link->AuthenticationRequest(nullptr), 0);  // ignored, like one for another BSSID
    EXPECT_EQ(VZSTK_LINK_CreateAsynchronous(nullptr, nullptr), VZSTK_STATUS_GENERAL_FAILURE);
    // No worker ever ran: nothing reached the supplicant link, and the frames still queued
    // go with the link.
    EXPECT_TRUE(link.host.types.empty());
}

TEST(vzSuppLinkAsynchronous, RunBeforeStartSleepsUntilStartWakesIt) {
    Link link;
    link.RunWorker();
    EXPECT_EQ(link->PortUp(), -1);
    EXPECT_EQ(link->SetPassphrase("12345678", reinterpret_cast<const byte*>("net"), 3), 0);
    EXPECT_FALSE(link.host.WaitFor([&] { return !link.host.types.empty(); }, 100ms));

    EXPECT_EQ(link->Start(), 0);
    EXPECT_TRUE(link.host.WaitFor([&] { return link.host.linkStates == std::vector<uint32_t>{1}; }));
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);

    EXPECT_EQ(link.host.threads, std::set<std::thread::id>{link.workerId});
    EXPECT_EQ(link->GetSuppLink().GetState(), tessarySuppLink::SM_IDLE);
    EXPECT_EQ(link->GetRefCount(), 1);  // the worker's own reference is gone
}

TEST(vzSuppLinkAsynchronous, TheConfigurationReachesThePaeAtThePass) {
    Link link;
    ASSERT_EQ(link->Start(), 0);
    const VZSTK_LINK_CONFIG config{12, 1000, 2000, 7, 7, 7, 1, {}};  // only the first two periods
    EXPECT_EQ(link->SetConfig(&config), 0);
    EXPECT_EQ(link->SetRoamHoldTime(5000), 0);
    link.RunWorker();
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    const tessarySupplicantPAEStateMachine& pae = link->GetSuppLink().GetAuth().GetPAEStateMachine();
    EXPECT_EQ(pae.GetAuthPeriod(), 1000u);
    EXPECT_EQ(pae.GetHeldPeriod(), 2000u);
    EXPECT_EQ(pae.GetStartPeriod(), 30000u);
    EXPECT_EQ(pae.GetMaxStart(), 3u);
    EXPECT_FALSE(pae.GetAuthorizeAfterMaxStart());
}

TEST(vzSuppLinkAsynchronous, SeventeenFramesBeforeAPassDeliverTheFirstSixteen) {
    Link link;
    Authenticator ap;
    link.StartPortUp(ap);
    for (int i = 0; i < 17; ++i) {
        const Bytes message1 = ap.Message1();  // replay counters 1 to 17
        EXPECT_EQ(VZSTK_LINK_ReceiveEapol(link.handle, message1.data(), uint32_t(message1.size())),
                  VZSTK_STATUS_SUCCESS);
    }
    link.RunWorker();
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    std::vector<uint64_t> answered;
    for (const Bytes& frame : link.host.KeyFrames()) answered.push_back(ReplayCounter(frame));
    std::vector<uint64_t> expected;
    for (uint64_t i = 1; i <= 16; ++i) expected.push_back(i);
    EXPECT_EQ(answered, expected);
}

TEST(vzSuppLinkAsynchronous, PortRequestsBeforeAPass) {
    enum Step { kPortUp, kPortDown, kFrame };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint32_t> linkStates;  // the last one is the Stop's
        size_t answers;                    // message 2 sent for the frame
    };
    const Row rows[] = {
        {"a frame, then PortUp: the frame is discarded", {kFrame, kPortUp}, {1, 5, 1}, 0},
        {"PortUp, then a frame", {kPortUp, kFrame}, {1, 5, 1}, 1},
        {"PortUp, then PortDown: only PortDown", {kPortUp, kPortDown}, {1}, 0},
        {"PortDown, then PortUp: both, in order", {kPortDown, kPortUp, kFrame}, {1, 5, 1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Link link;
        Authenticator ap;
        ASSERT_EQ(link->Start(), 0);
        ASSERT_EQ(link->SetNetworkInfo(Association(ap)), 0);
        const Bytes message1 = ap.Message1();
        for (Step step : row.steps) {
            const int32_t status = step == kPortUp ? link->PortUp()
                                   : step == kPortDown
                                       ? link->PortDown()
                                       : link->ReceiveEapol(message1.data(), uint32_t(message1.size()));
            EXPECT_EQ(status, 0);
        }
        link.RunWorker();
        EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
        EXPECT_EQ(link.host.linkStates, row.linkStates);
        EXPECT_EQ(link.host.KeyFrames().size(), row.answers);
    }
}

// The four-way handshake with the test authenticator, through a running worker.
void Handshake(Link& link, Authenticator& ap) {
    Host& host = link.host;
    ap.pmk = Psk("12345678", "net");
    link.RunToKeyWait(ap);
    const Bytes message1 = ap.Message1();
    ASSERT_EQ(link->ReceiveEapol(message1.data(), uint32_t(message1.size())), 0);
    ASSERT_TRUE(host.WaitFor([&] { return host.KeyFrames().size() == 1; }));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ap.Learn(host.KeyFrames()[0]);
    }
    const Bytes message3 = ap.Message3(Pad(Concat({FromHex("30140100000fac040100000fac040100000fac020000"),
                                                   GtkKde(1, false, Bytes(16, 0x31))})),
                                       true);
    ASSERT_EQ(link->ReceiveEapol(message3.data(), uint32_t(message3.size())), 0);
}

TEST(vzSuppLinkAsynchronous, AuthenticationRequestsOfOnePassArriveOred) {
    Link link;
    Authenticator ap;
    std::vector<uint32_t> answers;  // the worker's own calls, made from the callback
    link.host.onRecord = [&](VZSTK_CALLBACK* record) {
        if (record->Type != VZSTK_CB_LINK_STATE ||
            reinterpret_cast<VZSTK_CB_LINK_STATE_RECORD*>(record)->LinkState != 6)
            return;
        // Keys are installed: the driver reports a re-authentication request and a pairwise
        // key error, and one for another access point, before the worker's next pass.
        for (uint32_t flags : {0x1u, 0x4u, 0x2u}) {
            VZSTK_AUTHENTICATION_REQUEST request{sizeof(request), {}, {}, flags};
            std::memcpy(request.Bssid, ap.aa.data(), 6);
            if (flags == 0x2) request.Bssid[5] ^= 1;
            answers.push_back(VZSTK_LINK_AuthenticationRequest(link.handle, &request));
        }
    };
    Handshake(link, ap);
    ASSERT_TRUE(
        link.host.WaitFor([&] { return !link.host.TracesStarting("Received auth indication").empty(); }));
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);

    const Host& host = link.host;
    EXPECT_EQ(answers, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), uint32_t(VZSTK_CB_ADD_KEY)), 2);
    const auto indications = host.TracesStarting("Received auth indication");
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].text,
              "Received auth indication, flags = 00000005, authenticator address: 020000000001\n");
    // Re-authentication wins: no EAPOL-Key request, although a PTK is installed.
    EXPECT_EQ(host.TracesStarting("Reauthenticate request").size(), 1u);
    EXPECT_TRUE(host.TracesStarting("Issuing EAPOL-Key request").empty());
    EXPECT_EQ(host.KeyFrames().size(), 2u);
    EXPECT_EQ(host.threads, std::set<std::thread::id>{link.workerId});
}

TEST(vzSuppLinkAsynchronous, WhatDoesNotWakeTheWorkerWaitsForTheNextPass) {
    Link link;
    Authenticator ap;
    Host& host = link.host;
    link.RunToKeyWait(ap);

    // A record that announces a thousand candidates but holds sixteen: no more are read.
    std::vector<byte> record(8 + 16 * sizeof(VZSTK_PMKID_CANDIDATE));
    auto* list = reinterpret_cast<VZSTK_PMKID_CANDIDATE_LIST*>(record.data());
    list->Version = 1;
    list->NumCandidates = 1000;
    for (byte i = 0; i < 16; ++i) {
        byte* entry = record.data() + 8 + i * sizeof(VZSTK_PMKID_CANDIDATE);
        const byte bssid[6] = {0x02, 0, 0, 0, 0, byte(0x10 + i)};
        const uint32_t flags = i % 2;
        std::memcpy(entry, bssid, 6);
        std::memcpy(entry + 6, &flags, 4);
    }
    const std::string candidate = "PMKID Candidate:";
    EXPECT_EQ(link->PmkidCandidateList(list), 0);
    EXPECT_EQ(link->SetResumptionLifetime(3600), 0);
    EXPECT_EQ(link->SetNetworkInfo(Association(ap)), 0);
    EXPECT_FALSE(host.WaitFor([&] { return !host.TracesStarting(candidate).empty(); }, 200ms));

    EXPECT_EQ(link->SetRsnParameter(1, 2), 0);
    EXPECT_TRUE(host.WaitFor([&] { return host.TracesStarting(candidate).size() == 16; }));
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    const auto lines = host.TracesStarting(candidate);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0].text, "PMKID Candidate: 020000000010, flags = 0\n");
    EXPECT_EQ(lines[15].text, "PMKID Candidate: 02000000001F, flags = 1\n");
}

TEST(vzSuppLinkAsynchronous, PreauthenticationEntriesCarryTheirSource) {
    struct Row {
        uint32_t length;
        bool reaches;  // an entry of the address alone is dropped
    };
    const Row rows[] = {{99, true}, {0, false}, {1, true}};
    const byte source[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    Link link;
    ASSERT_EQ(link->Start(), 0);
    std::vector<Bytes> expected;
    for (const Row& row : rows) {
        Bytes frame(row.length);
        for (uint32_t i = 0; i < row.length; ++i) frame[i] = byte(row.length + i);
        EXPECT_EQ(VZSTK_LINK_ReceivePreauthEapol(link.handle, source, frame.data(), row.length),
                  VZSTK_STATUS_SUCCESS);
        if (row.reaches) expected.push_back(frame);
    }
    link.RunWorker();
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    std::vector<Bytes> delivered;
    for (const auto& line : link.host.TracesStarting("Received EAPOL packet, BSSID")) {
        EXPECT_EQ(line.text, "Received EAPOL packet, BSSID = 001122334455\n");
        delivered.push_back(line.data);
    }
    EXPECT_EQ(delivered, expected);
}

TEST(vzSuppLinkAsynchronous, OnlyTheLastHvdpStartOfAPassIsApplied) {
    Link link;
    Authenticator ap;
    link.StartPortUp(ap);
    const VZSTK_HVDP_START first{{1, 1, 1, 1, 1, 1, 1, 1}, {0x0A, 0, 0, 0, 0, 1}};
    const VZSTK_HVDP_START last{{1, 2, 3, 4, 5, 6, 7, 8}, {0x0A, 0, 0, 0, 0, 2}};
    EXPECT_EQ(VZSTK_LINK_HvdpStart(link.handle, &first), VZSTK_STATUS_SUCCESS);
    EXPECT_EQ(VZSTK_LINK_HvdpStart(link.handle, &last), VZSTK_STATUS_SUCCESS);
    link.RunWorker();
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    const auto starts = link.host.TracesStarting("Received HVDP Start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, "Received HVDP Start (ts=0102030405060708, bssid=0A0000000002)\n");
    EXPECT_EQ(std::count(link.host.types.begin(), link.host.types.end(), uint32_t(VZSTK_CB_YRT_HVDP_REQUEST)),
              1);
}

TEST(vzSuppLinkAsynchronous, StopEndsRunAndASecondRunEndsAtItsFirstWake) {
    Link link;
    Host& host = link.host;
    ASSERT_EQ(link->Start(), 0);
    link.RunWorker();
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
    EXPECT_EQ(link->GetSuppLink().GetState(), tessarySuppLink::SM_IDLE);

    link.RunWorker();
    EXPECT_FALSE(host.WaitFor([&] { return link.ended.load(); }, 100ms));
    EXPECT_EQ(link->PortUp(), 0);  // still recorded, never applied
    EXPECT_TRUE(host.WaitFor([&] { return link.ended.load(); }));
    EXPECT_EQ(link.Join(), VZSTK_STATUS_SUCCESS);
    EXPECT_FALSE(host.Saw(5));
    EXPECT_EQ(link->GetRefCount(), 1);
}

TEST(vzSuppLinkAsynchronous, TheHostsAnswerToTheStartRecordIsAppliedAtOnce) {
    struct Row {
        const char* name;
        bool answerEveryStart;  // or only the first: the link keeps the identity it has
    };
    const Row rows[] = {{"every start answered", true}, {"only the first start answered", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        eaptest::ScriptedFactory factory;
        factory.script[4] = {};
        dcfComPtr<tessarySuppIdentity> identity;
        identity.Attach(tessarySuppIdentity::Create());
        identity->SetUserName("alice");
        identity->SetPassword(tessarySuppIdentity::kPassword, "secret");
        const int32_t types[] = {4};
        identity->SetEapTypes(0, types, 1);

        Link link;
        Authenticator ap;
        Host& host = link.host;
        int starts = 0;
        host.onRecord = [&](VZSTK_CALLBACK* record) {
            if (record->Type != VZSTK_CB_START_AUTHENTICATION) return;
            if (row.answerEveryStart || starts == 0) {
                EXPECT_EQ(VZSTK_LINK_SetIdentity(link.handle, static_cast<dcfRefCount*>(identity)), 0u);
                EXPECT_EQ(VZSTK_LINK_SetResumptionLifetime(link.handle, 3600), 0u);
            }
            ++starts;
        };
        link.StartPortUp(ap, true);
        link.RunWorker();
        // Two authentications, each opened by the authenticator's identity request.
        auto identityResponses = [&] {
            std::vector<std::string> out;
            for (const Bytes& f : host.sent)
                if (f.size() > 9 && f[1] == 0 && f[4] == 2 && f[8] == 1)
                    out.emplace_back(f.begin() + 9, f.end());
            return out;
        };
        auto feed = [&](const Bytes& f) { ASSERT_EQ(link->ReceiveEapol(f.data(), uint32_t(f.size())), 0); };
        auto eap = [](byte code, byte id, int type) {
            Bytes f = {2, 0, 0, byte(type >= 0 ? 5 : 4), code, id, 0, byte(type >= 0 ? 5 : 4)};
            if (type >= 0) f.push_back(byte(type));
            return f;
        };
        feed(eap(1, 1, 1));
        ASSERT_TRUE(host.WaitFor([&] { return identityResponses().size() == 1; }));
        Bytes method = eap(1, 2, 4);  // the scripted method's request, then success
        method.push_back(0x10);
        method[3] = method[7] = 6;
        feed(method);
        feed(eap(3, 2, -1));
        feed(eap(1, 3, 1));
        ASSERT_TRUE(host.WaitFor([&] { return identityResponses().size() == 2; }));
        EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
        EXPECT_EQ(starts, 2);
        EXPECT_EQ(identityResponses(), (std::vector<std::string>{"alice", "alice"}));
    }
}

TEST(vzSuppLinkAsynchronous, AnExceptionInAPassEndsRunWithTheLockFree) {
    Link link;
    Host& host = link.host;
    std::atomic<bool> fail{true};
    host.onRecord = [&](VZSTK_CALLBACK* record) {
        if (record->Type == VZSTK_CB_LINK_STATE && fail.exchange(false)) throw std::bad_alloc();
    };
    ASSERT_EQ(link->Start(), 0);
    link.RunWorker();
    EXPECT_EQ(link.Join(), VZSTK_STATUS_GENERAL_FAILURE);
    EXPECT_EQ(link->GetRefCount(), 1);
    // The lock is free: operations are recorded, and a new worker takes them.
    EXPECT_EQ(link->SetNetworkInfo(Association(Authenticator())), 0);
    EXPECT_EQ(link->PortUp(), 0);
    link.RunWorker();
    EXPECT_TRUE(host.WaitFor([&] { return host.Saw(5); }));
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);
}

TEST(vzSuppLinkAsynchronous, ManyHostThreadsPostingAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    Link link;
    Authenticator ap;
    Host& host = link.host;
    link.RunToKeyWait(ap);

    dcfComPtr<tessarySuppIdentity> identity;
    identity.Attach(tessarySuppIdentity::Create());
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const byte source[6] = {0x02, 0, 0, 0, 0, byte(t)};
            for (int i = 0; i < kRounds; ++i) {
                auto check = [&](uint32_t status) { refused += status != VZSTK_STATUS_SUCCESS; };
                // A pre-authentication frame that names its thread and round.
                const byte frame[6] = {2, 0, 0, 2, byte(t), byte(i)};
                check(VZSTK_LINK_ReceivePreauthEapol(link.handle, source, frame, sizeof(frame)));
                const byte start[4] = {2, 1, 0, 0};
                check(VZSTK_LINK_ReceiveEapol(link.handle, start, sizeof(start)));
                VZSTK_AUTHENTICATION_REQUEST request{sizeof(request), {}, {}, 0x2};
                std::memcpy(request.Bssid, ap.aa.data(), 6);
                check(VZSTK_LINK_AuthenticationRequest(link.handle, &request));
                const VZSTK_HVDP_START hvdp{{byte(t)}, {byte(i)}};
                check(VZSTK_LINK_HvdpStart(link.handle, &hvdp));
                check(VZSTK_LINK_SetIdentity(link.handle,
                                             i % 2 ? static_cast<dcfRefCount*>(identity) : nullptr));
                const VZSTK_PMKID_CANDIDATE_LIST list{1, 1, {{{0x02, 0, 0, 0, 1, byte(t)}, 1}}};
                check(VZSTK_LINK_PmkidCandidateList(link.handle, &list));
                check(VZSTK_LINK_SetResumptionLifetime(link.handle, uint32_t(i)));
                check(VZSTK_LINK_SetRoamHoldTime(link.handle, uint32_t(t)));
                check(VZSTK_LINK_SetRsnParameter(link.handle, t, i));
                VZSTK_LINK_CONFIG* config = nullptr;
                check(VZSTK_LINK_GetConfig(link.handle, &config));
                VZSTK_Free(config);
                if (i % 50 == 0) check(VZSTK_LINK_FlushCachedSecurityAssociations(link.handle));
                // The port going up and down empties the frame queue under the posters' feet.
                if (i % 25 == 0)
                    check(t % 2 ? VZSTK_LINK_PortUp(link.handle) : VZSTK_LINK_PortDown(link.handle));
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(link.SettleAndStop(), VZSTK_STATUS_SUCCESS);

    // Every entry that was delivered arrived whole, from its own thread, in its thread's order.
    int last[kThreads];
    std::fill(std::begin(last), std::end(last), -1);
    size_t delivered = 0;
    for (const auto& line : host.TracesStarting("Received EAPOL packet, BSSID")) {
        ASSERT_EQ(line.data.size(), 6u);
        const int t = line.data[4], i = line.data[5];
        ASSERT_LT(t, kThreads);
        char expected[64];
        std::snprintf(expected, sizeof expected, "Received EAPOL packet, BSSID = 0200000000%02X\n", t);
        EXPECT_EQ(line.text, expected);
        EXPECT_GT(i, last[t]);
        last[t] = i;
        ++delivered;
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_LE(delivered, size_t(kThreads * kRounds));
}

}  // namespace
