// Driver events into the hand-over, EAPOL frames out to the driver, and the elements of the
// current association, against the simulated radio through the service's own adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_driver.h"
#include "keysmith_handover.h"
#include "keysmith_service_env.h"
#include "keysmith_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kOwn = {2, 0, 0, 0, 0x44, 0x01};
const Bytes kAp = {2, 0, 0, 0, 0x44, 0x0A};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Ether(uint16_t type) { return kOwn + kAp + Bytes{uint8_t(type >> 8), uint8_t(type)}; }

int Deliver(uint32_t type, const Bytes& data) {
    ipc_event_message_t e{};
    e.params.event_type = type;
    e.data_len = uint32_t(data.size());
    e.data = data.data();
    return DriverEventHandler(&e, int(28 + data.size()));
}

// The hand-over as a fresh supplicant finds it.
void ResetHandOver() {
    SuppHandOver& h = SupplicantHandOver();
    SuppEventLockGuard guard(h.g_csSupplicant);
    h.FlushEAPOLmsgs();
    h.g_bEventUnbound = h.g_bEventDisassociated = h.g_bEventAssociated = h.g_bEventReassociated = false;
    h.g_bMessageQueueLocked = true;
    h.g_nDriverState = 0;
}

struct Drained {
    uint32_t type;
    Bytes destination, source, body;
};
std::vector<Drained> Drain() {
    SuppHandOver& h = SupplicantHandOver();
    SuppEventLockGuard guard(h.g_csSupplicant);
    std::vector<Drained> out;
    while (EAPOLmsgPtr m = h.GetEAPOLmsg())
        out.push_back({m->type, Bytes(m->destination, m->destination + 6), Bytes(m->source, m->source + 6),
                       Bytes(m->Data(), m->Data() + m->size)});
    return out;
}

bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(DriverEvents, FramesAreQueuedOnlyWhenWhole) {
    ResetHandOver();
    Deliver(kDriverEventEapol, Ether(kEthertypeEapol) + Bytes{1});
    EXPECT_TRUE(Drain().empty()) << "the ring is closed before the first association";
    ASSERT_EQ(Deliver(kDriverEventAssociated, {}), 0);
    struct Case {
        const char* what;
        uint32_t type;
        Bytes data;
        bool queued;
    };
    const Case cases[] = {
        {"EAPOL header alone", kDriverEventEapol, Ether(kEthertypeEapol), false},
        {"EAPOL with a one-byte body", kDriverEventEapol, Ether(kEthertypeEapol) + Bytes{0x5A}, true},
        {"preauthentication ethertype on the EAPOL event", kDriverEventEapol,
         Ether(kEthertypePreauth) + Bytes{1}, false},
        {"preauthentication frame", kDriverEventPreauthEapol, Ether(kEthertypePreauth) + Bytes{7, 8}, true},
        {"preauthentication frame, any ethertype", kDriverEventPreauthEapol, Ether(0x0800) + Bytes{9}, true},
        {"preauthentication header alone", kDriverEventPreauthEapol, Ether(kEthertypePreauth), false},
        {"media-specific", kDriverEventMediaSpecific, Bytes{2, 0, 0, 0, 1}, true},
        {"HVDP start", kDriverEventHvdpStart, Bytes(13, 3), true},
        {"status event", kDriverEventStatus, Bytes{1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Deliver(c.type, c.data), 0);
        const std::vector<Drained> got = Drain();
        ASSERT_EQ(got.size(), c.queued ? 1u : 0u);
        if (!c.queued) continue;
        EXPECT_EQ(got[0].type, c.type);
        const bool framed = c.type == kDriverEventEapol || c.type == kDriverEventPreauthEapol;
        EXPECT_EQ(got[0].body, framed ? Bytes(c.data.begin() + 14, c.data.end()) : c.data);
        EXPECT_EQ(got[0].destination, framed ? kOwn : Bytes(6, 0));
        EXPECT_EQ(got[0].source, framed ? kAp : Bytes(6, 0));
    }
    EXPECT_EQ(DriverEventHandler(nullptr, 0), -1);
}

TEST(DriverEvents, EachEventLeavesItsOwnTraceLines) {
    ResetHandOver();
    ASSERT_EQ(Deliver(kDriverEventAssociated, {}), 0);
    struct Case {
        const char* what;
        uint32_t type;
        Bytes data;
        std::vector<const char*> present, absent;
    };
    const char* kNoMac = "IPC_EVENT_EAPOL : packet is not contains a MAC info -> break\n";
    const Case cases[] = {
        {"EAPOL header alone", kDriverEventEapol, Ether(kEthertypeEapol), {kNoMac}, {"default "}},
        {"EAPOL frame",
         kDriverEventEapol,
         Ether(kEthertypeEapol) + Bytes{1},
         {"DriverEventHandler: IPC_EVENT_EAPOL\n", "default IPC_EVENT_EAPOL (0x8h)\n"},
         {kNoMac}},
        {"other ethertype on the EAPOL event",
         kDriverEventEapol,
         Ether(0x0800) + Bytes{1},
         {"IPC_EVENT_EAPOL : it is not EAPOL -> break\n"},
         {"default "}},
        {"preauthentication header alone: dropped without a word",
         kDriverEventPreauthEapol,
         Ether(kEthertypePreauth),
         {"DriverEventHandler: TI   UNKNOWN !!!!!\n"},
         {kNoMac, "default "}},
        {"preauthentication frame",
         kDriverEventPreauthEapol,
         Ether(kEthertypePreauth) + Bytes{1},
         {"default TI   UNKNOWN !!!!! (0xBh)\n"},
         {kNoMac}},
        {"HVDP start", kDriverEventHvdpStart, Bytes(14, 3), {"default IPC_EVENT_HVDP_START (0x6h)\n"}, {}},
        {"media-specific",
         kDriverEventMediaSpecific,
         Bytes{0, 0, 0, 0},
         {"default IPC_EVENT_MEDIA_SPECIFIC (0x7h)\n"},
         {}},
        {"status event",
         kDriverEventStatus,
         Bytes{1},
         {"DriverEventHandler: 1 Status Unknown\n"},
         {"default "}},
    };
    TISMgrSetTraceTarget(stderr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        Deliver(c.type, c.data);
        const std::string out = ::testing::internal::GetCapturedStderr();
        for (const char* line : c.present) EXPECT_NE(out.find(line), std::string::npos) << out;
        for (const char* line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << out;
    }
    TISMgrSetTraceTarget(nullptr);
    Drain();
    ResetHandOver();
}

TEST(DriverEvents, StateEventsSetFlagsAndOpenOrCloseTheRing) {
    ResetHandOver();
    SuppHandOver& h = SupplicantHandOver();
    auto flags = [&] {
        SuppEventLockGuard guard(h.g_csSupplicant);
        return std::vector<bool>{h.g_bEventUnbound, h.g_bEventDisassociated, h.g_bEventAssociated,
                                 h.g_bEventReassociated, h.g_bMessageQueueLocked};
    };
    const Bytes frame = Ether(kEthertypeEapol) + Bytes{1};
    Deliver(kDriverEventAssociated, {});
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, true, false, false}));
    Deliver(kDriverEventEapol, frame);
    h.g_nDriverState = 2;  // the supplicant took the association
    Deliver(kDriverEventAssociated, {});
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, true, true, false}));
    EXPECT_TRUE(Drain().empty()) << "every associated event empties the ring";
    Deliver(kDriverEventEapol, frame);
    Deliver(kDriverEventDisassociated, {});
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, false, true, true}));
    EXPECT_TRUE(Drain().empty());
    Deliver(kDriverEventUnbound, {});
    EXPECT_EQ(flags(), (std::vector<bool>{true, false, false, true, true}));
    ResetHandOver();
}

struct PrivateAdapter {
    CTI_WLAN_AdapterAPI* a = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
    ~PrivateAdapter() { a->ReleaseAdapter(true); }
};

// Joins the open network and waits (polling, bounded) until the driver reports its BSSID.
bool Associate(CTI_WLAN_AdapterAPI* a, SuppCurrentBss& bss) {
    if (a->SetBSSType(1) != 0 || a->SetAuthenticationMode(0) != 0 || a->SetEncryptionTypeRaw(1) != 0 ||
        a->SetSSID("vexa-open") != 0)
        return false;
    if (!PollUntil([&] { return a->GetBSSID(bss.bssid) == 0 && Bytes(bss.bssid, bss.bssid + 6) == kAp; }))
        return false;
    uint8_t ssid_record[36] = {};
    if (a->GetSSID(ssid_record) != 0) return false;
    std::memcpy(&bss.ssid_length, ssid_record, 4);
    std::memcpy(bss.ssid, ssid_record + 4, 32);
    return true;
}

TEST(DriverEvents, RegistrationGrowsInStepsOfSixteen) {
    keysmith_test::Air();
    PrivateAdapter p;
    DriverEventList list(p.a);
    EXPECT_EQ(list.Capacity(), 16u);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(list.Add(kDriverEventStatus, DriverEventHandler), 0);
    EXPECT_EQ(list.Capacity(), 16u);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(list.Add(kDriverEventStatus, DriverEventHandler), 0);
    EXPECT_EQ(list.Count(), 17u);
    EXPECT_EQ(list.Capacity(), 32u);
    EXPECT_EQ(list.Item(16).event_type, kDriverEventStatus);
    EXPECT_NE(list.Item(16).event_handle, list.Item(0).event_handle);
    EXPECT_EQ(list.RemoveAll(), 0);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(DriverEvents, EventsFromTheRadioReachTheRing) {
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    PrivateAdapter p;
    ResetHandOver();
    ASSERT_EQ(RegisterDriverEvents(p.a), 0u);
    ASSERT_EQ(ServiceDriverEvents()->Count(), 8u);
    const Bytes types = [] {
        Bytes t;
        for (uint32_t i = 0; i < 8; ++i) t.push_back(uint8_t(ServiceDriverEvents()->Item(i).event_type));
        return t;
    }();
    EXPECT_EQ(types, (Bytes{0, 1, 7, 6, 8, 9, 10, 11}));

    SuppHandOver& h = SupplicantHandOver();
    const Bytes short_frame = Ether(kEthertypeEapol);
    const Bytes frame = Ether(kEthertypeEapol) + Bytes{1, 3, 0, 0};
    // The shared radio may still end a join that an earlier test started, and its own
    // disassociated event closes the ring again: try a few rounds.
    bool queued = false;
    for (int round = 0; round < 10 && !queued; ++round) {
        ASSERT_GE(sim.inject_event(kDriverEventAssociated, Bytes{}, getpid()), 1);
        ASSERT_TRUE(PollUntil([&] {
            SuppEventLockGuard guard(h.g_csSupplicant);
            return !h.g_bMessageQueueLocked;
        }));
        sim.inject_event(kDriverEventEapol, short_frame, getpid());  // dropped by the adapter: too short
        sim.inject_event(kDriverEventEapol, frame, getpid());
        queued = PollUntil(
            [&] {
                SuppEventLockGuard guard(h.g_csSupplicant);
                return h.Pending() != 0;
            },
            std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(queued);
    const std::vector<Drained> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, (Bytes{1, 3, 0, 0}));
    EXPECT_EQ(UnregisterDriverEvents(), 0u);
    EXPECT_EQ(ServiceDriverEvents(), nullptr);
    ResetHandOver();
}

TEST(DriverEvents, TransmissionFramesTheEapolFrame) {
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    PrivateAdapter p;
    sim.clear_log();
    const Bytes eapol = {1, 1, 0, 0};  // EAPOL-Start
    EXPECT_EQ(EALNIC_TransmitEapolPacket(p.a, kOwn.data(), nullptr, kEthertypeEapol, eapol.data(), 4),
              kSuppStatusFailure);
    EXPECT_EQ(EALNIC_TransmitEapolPacket(p.a, nullptr, kAp.data(), kEthertypeEapol, eapol.data(), 4),
              kSuppStatusFailure);
    EXPECT_TRUE(sim.log(0, 0x223444).empty()) << "nothing reached the driver";
    ASSERT_EQ(p.a->Disassociate(), 0);
    EXPECT_EQ(EALNIC_TransmitEapolPacket(p.a, kOwn.data(), kAp.data(), kEthertypeEapol, eapol.data(), 4),
              kSuppStatusFailure)
        << "a frame the driver refuses";
    SuppCurrentBss bss{};
    ASSERT_TRUE(Associate(p.a, bss));
    sim.clear_log();
    EXPECT_EQ(EALNIC_TransmitEapolPacket(p.a, kOwn.data(), kAp.data(), kEthertypePreauth, eapol.data(), 4),
              0u);
    const std::vector<tisim::SimLogEntry> sent = sim.log(0, 0x223444);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes expected = kAp + kOwn + Bytes{0x88, 0xC7} + eapol;
    EXPECT_EQ(Bytes(sent[0].in.begin(), sent[0].in.end()), expected);
    EXPECT_EQ(p.a->Disassociate(), 0);
}

TEST(DriverEvents, ElementsOfTheCurrentAssociation) {
    keysmith_test::Air();
    PrivateAdapter p;
    CTI_WLAN_AdapterAPI* a = p.a;
    SuppCurrentBss bss{};
    ASSERT_TRUE(Associate(a, bss));
    ASSERT_EQ(bss.ssid_length, 9u);

    SuppAssociationIEs ies;
    GetIEs(a, 2, bss, ies);
    EXPECT_FALSE(ies.request.Empty());
    EXPECT_EQ(ies.request.Data()[0], 0) << "the request starts with the SSID element";
    EXPECT_FALSE(ies.ap.Empty());
    EXPECT_FALSE(ies.response.Empty());

    GetIEs(a, 1, bss, ies);  // IBSS: the AP's elements only
    EXPECT_TRUE(ies.request.Empty());
    EXPECT_TRUE(ies.response.Empty());
    EXPECT_FALSE(ies.ap.Empty());

    SuppCurrentBss other = bss;
    other.ssid[0] ^= 1;  // not the SSID in use: no entry matches
    GetIEs(a, 2, other, ies);
    EXPECT_TRUE(ies.ap.Empty());
    EXPECT_FALSE(ies.request.Empty());
    EXPECT_EQ(a->Disassociate(), 0);
}

// Lists the driver answers as given (the radio's `answer` command): only what lies inside
// both the record's own sizes and the bytes answered is taken.
Bytes Word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// One BSSID-list entry for the current BSS: `ie_length` as it claims, `carried` bytes of
// elements after the 12 fixed ones, the entry's length word as `length` (0: its real size).
Bytes ListOfOne(const SuppCurrentBss& bss, uint32_t ie_length, uint32_t carried, uint32_t length = 0) {
    Bytes e(118 + 12 + carried, 0);
    const uint32_t real = uint32_t(e.size());
    std::memcpy(&e[0], Word(length != 0 ? length : real).data(), 4);
    std::memcpy(&e[4], bss.bssid, 6);
    std::memcpy(&e[14], Word(bss.ssid_length).data(), 4);
    std::memcpy(&e[18], bss.ssid, bss.ssid_length);
    std::memcpy(&e[114], Word(ie_length).data(), 4);
    for (uint32_t i = 0; i < carried; ++i) e[130 + i] = uint8_t(0xA0 + i);
    return Word(1) + e;
}

// An association record of 44 bytes whose request elements (4 bytes) sit right after it;
// `carried` of them are in the answer.
Bytes AssociationInfo(uint32_t carried) {
    Bytes info(44, 0);
    std::memcpy(&info[0], Word(44).data(), 4);
    std::memcpy(&info[18], Word(4).data(), 4);
    std::memcpy(&info[22], Word(44).data(), 4);
    for (uint32_t i = 0; i < carried; ++i) info.push_back(uint8_t(0xB0 + i));
    return info;
}

TEST(DriverEvents, CraftedListsGiveOnlyWhatLiesInside) {
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    PrivateAdapter p;
    SuppCurrentBss bss{};
    ASSERT_TRUE(Associate(p.a, bss));
    constexpr uint32_t kBssidList = 0x22200C, kAssociationInfo = 0x222020;
    struct Case {
        const char* what;
        int32_t bss_type;
        Bytes list, info;  // empty: the radio's own answer
        size_t ap, request;
    };
    const Bytes whole = ListOfOne(bss, 15, 3);
    const Case cases[] = {
        {"elements after the fixed ones are taken", 1, whole, {}, 3, 0},
        {"an IE length of exactly 12 carries none", 1, ListOfOne(bss, 12, 0), {}, 0, 0},
        {"an IE length reaching past the entry", 1, ListOfOne(bss, 16, 3), {}, 0, 0},
        {"an entry longer than the answer", 1, Bytes(whole.begin(), whole.end() - 2), {}, 0, 0},
        {"an entry length word past the answer", 1, ListOfOne(bss, 15, 3, 200), {}, 0, 0},
        {"request elements inside the answer", 2, {}, AssociationInfo(4), 0, 4},
        {"request elements beyond the answer", 2, {}, AssociationInfo(2), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.list.empty()) sim.call({{"cmd", "answer"}, {"code", kBssidList}, {"out", Hex(c.list)}});
        if (!c.info.empty()) sim.call({{"cmd", "answer"}, {"code", kAssociationInfo}, {"out", Hex(c.info)}});
        SuppAssociationIEs ies;
        GetIEs(p.a, c.bss_type, bss, ies);
        sim.call({{"cmd", "clear_failures"}});
        EXPECT_EQ(ies.request.Length(), c.request);
        if (c.list.empty()) continue;  // the radio's own list
        EXPECT_EQ(ies.ap.Length(), c.ap);
        if (c.ap != 0) {
            EXPECT_EQ(Bytes(ies.ap.Data(), ies.ap.Data() + c.ap), (Bytes{0xA0, 0xA1, 0xA2}));
        }
    }
    EXPECT_EQ(p.a->Disassociate(), 0);
}

TEST(DriverEvents, NamesAndAddresses) {
    char text[18];
    EXPECT_STREQ(MacToString(kAp.data(), text), "02-00-00-00-44-0A");
    EXPECT_STREQ(MacToString(nullptr, text), "");
    const std::pair<uint32_t, const char*> names[] = {
        {0, "IPC_EVENT_ASSOCIATED"},     {1, "IPC_EVENT_DISASSOCIATED"}, {6, "IPC_EVENT_HVDP_START"},
        {7, "IPC_EVENT_MEDIA_SPECIFIC"}, {8, "IPC_EVENT_EAPOL"},         {10, "IPC_EVENT_UNBOUND"},
        {9, "TI   UNKNOWN !!!!!"},       {11, "TI   UNKNOWN !!!!!"}};
    for (const auto& [type, name] : names) EXPECT_STREQ(DriverEventName(type), name) << type;
}

}  // namespace
