// The hand-over between the event thread and the supplicant thread: the 16-message ring,
// the closed ring, the pending network record, and locks that never block a supplicant
// that did not start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keysmith_handover.h"

using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t kOwn[6] = {2, 0, 0, 0, 0x44, 1};
const uint8_t kAp[6] = {2, 0, 0, 0, 0x44, 0x0A};

TEST(HandOverRing, SixteenMessagesInOrderAndTheSeventeenthDropped) {
    SuppHandOver h;
    h.g_bMessageQueueLocked = false;
    for (uint8_t i = 0; i < 17; ++i) h.AddEAPOLmsg(kSuppEventEapol, kOwn, kAp, &i, 1);
    EXPECT_EQ(h.Pending(), 16u);
    for (uint8_t i = 0; i < 16; ++i) {
        EAPOLmsgPtr m = h.GetEAPOLmsg();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Data()[0], i);
        EXPECT_EQ(m->type, kSuppEventEapol);
        EXPECT_EQ(std::memcmp(m->destination, kOwn, 6), 0);
        EXPECT_EQ(std::memcmp(m->source, kAp, 6), 0);
    }
    EXPECT_FALSE(h.GetEAPOLmsg());
    // Room again after reading, across the wrap of the slot index.
    for (int round = 0; round < 40; ++round) {
        uint8_t b = uint8_t(round);
        h.AddEAPOLmsg(kSuppEventPreauthEapol, nullptr, nullptr, &b, 1);
        EAPOLmsgPtr m = h.GetEAPOLmsg();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Data()[0], b);
        EXPECT_EQ(m->source[0], 0) << "a missing MAC is zero";
    }
}

TEST(HandOverRing, AClosedRingDropsAndAFlushEmptiesIt) {
    SuppHandOver h;
    EXPECT_TRUE(h.g_bMessageQueueLocked) << "closed until the first associated event";
    const uint8_t frame[4] = {1, 2, 3, 4};
    h.AddEAPOLmsg(kSuppEventEapol, kOwn, kAp, frame, sizeof(frame));
    EXPECT_EQ(h.Pending(), 0u);
    h.g_bMessageQueueLocked = false;
    for (int i = 0; i < 5; ++i)
        h.AddEAPOLmsg(kSuppEventMediaSpecific, nullptr, nullptr, frame, sizeof(frame));
    h.AddEAPOLmsg(kSuppEventHvdpStart, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(h.Pending(), 6u);
    h.FlushEAPOLmsgs();
    EXPECT_EQ(h.Pending(), 0u);
    EXPECT_FALSE(h.GetEAPOLmsg());
    // Data without bytes cannot be made.
    EXPECT_EQ(EAPOLmsg::Make(kSuppEventEapol, nullptr, nullptr, nullptr, 8), nullptr);
}

TEST(HandOverNetwork, TheLatestRecordIsTakenOnce) {
    SuppHandOver h;
    std::unique_ptr<SuppNetworkRecord> current;
    EXPECT_FALSE(h.UpdateNettworkInfo(current));
    auto first = std::make_unique<SuppNetworkRecord>();
    first->bss_type = 1;
    auto second = std::make_unique<SuppNetworkRecord>();
    second->bss_type = 2;
    h.SetNextNettworkInfo(std::move(first));
    h.SetNextNettworkInfo(std::move(second));  // frees the first, still pending
    ASSERT_TRUE(h.UpdateNettworkInfo(current));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->bss_type, 2);
    EXPECT_FALSE(h.UpdateNettworkInfo(current));
    h.SetNextNettworkInfo(nullptr);  // the down: no record, yet taken
    EXPECT_TRUE(h.UpdateNettworkInfo(current));
    EXPECT_FALSE(current);
}

TEST(HandOverNetwork, ACommitWithoutASupplicantThreadReturnsWithTheRecordPending) {
    // Nothing ever released the locks: they start free, so this must not block.
    WEP_KEY_SLOT wep[kWepSlots] = {};
    wep[2].present = 1;
    wep[2].key.WEPKeyIndex = 2;
    const uint8_t ssid[] = {'c', 'o', 'r', 'p'};
    TISMgrNetworkParams p{2, 4, 1, 2, 3, "a pass phrase", wep, ssid, sizeof(ssid)};
    SUPP_SetNetworkInfo(p);
    SuppHandOver& h = SupplicantHandOver();
    EXPECT_TRUE(h.g_hEvent.Wait(0)) << "the thread is woken";
    std::unique_ptr<SuppNetworkRecord> current;
    ASSERT_TRUE(h.UpdateNettworkInfo(current));
    ASSERT_TRUE(current);
    EXPECT_EQ((std::vector<int32_t>{current->bss_type, current->authentication_mode, current->dot1x,
                                    current->key_type, current->encryption}),
              (std::vector<int32_t>{2, 4, 1, 2, 3}));
    EXPECT_STREQ(current->pass_phrase.Get(), "a pass phrase");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(current->ssid.GetData()), current->ssid.GetSize()),
              "corp");
    ASSERT_NE(current->WepSlots(), nullptr);
    EXPECT_EQ(current->WepSlots()[2].present, 1u);
    EXPECT_EQ(current->WepSlots()[1].present, 0u);

    SUPP_Reauthenticate();
    SUPP_FlushCachedSecurityAssociations();
    SuppEventLockGuard guard(h.g_csSupplicant);
    EXPECT_TRUE(h.g_bReauthenticate);
    EXPECT_TRUE(h.g_bFlushSA);
    h.g_bReauthenticate = h.g_bFlushSA = false;
}

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A candidate list: status word 2, then {version, count}, then count entries of 10 bytes.
Bytes CandidateList(uint32_t count, size_t entry_bytes) {
    return Le32(2) + Le32(1) + Le32(count) + Bytes(entry_bytes, 0x11);
}

TEST(HandOverRoute, EachMessageGoesWhereItsStateAllows) {
    const uint8_t kOther[6] = {2, 0, 0, 0, 0x44, 0x0B};
    const SuppLinkView up{true, false, kOwn, kAp};
    const SuppLinkView down{false, false, kOwn, kAp};
    const SuppLinkView roaming{true, true, kOwn, kAp};
    using A = SuppMessageAction;
    struct Case {
        const char* what;
        uint32_t type;
        const uint8_t* destination;
        const uint8_t* source;
        Bytes data;
        SuppLinkView link;
        A action;
        uint32_t offset;  // where the link's data starts in the message's
    };
    const Case cases[] = {
        {"EAPOL from the AP to us", kSuppEventEapol, kOwn, kAp, {1, 0, 0, 0}, up, A::ReceiveEapol, 0},
        {"EAPOL from another source", kSuppEventEapol, kOwn, kOther, {1}, up, A::Drop, 0},
        {"EAPOL to another station", kSuppEventEapol, kOther, kAp, {1}, up, A::Drop, 0},
        {"EAPOL before port up", kSuppEventEapol, kOwn, kAp, {1}, down, A::Drop, 0},
        {"EAPOL during the roam check", kSuppEventEapol, kOwn, kAp, {1}, roaming, A::Drop, 0},
        {"pre-authentication from anyone",
         kSuppEventPreauthEapol,
         kOwn,
         kOther,
         {1},
         down,
         A::ReceivePreauthEapol,
         0},
        {"pre-authentication to another station", kSuppEventPreauthEapol, kOther, kAp, {1}, up, A::Drop, 0},
        {"HVDP start of 13 bytes", kSuppEventHvdpStart, nullptr, nullptr, Bytes(13, 1), up, A::Drop, 0},
        {"HVDP start of 14 bytes", kSuppEventHvdpStart, nullptr, nullptr, Bytes(14, 1), down, A::HvdpStart,
         0},
        {"authentication request", kSuppEventMediaSpecific, nullptr, nullptr, Le32(0) + Bytes{9, 9}, up,
         A::AuthenticationRequest, 4},
        {"media-specific without status", kSuppEventMediaSpecific, nullptr, nullptr, Bytes{0, 0, 0}, up,
         A::Drop, 0},
        {"other status", kSuppEventMediaSpecific, nullptr, nullptr, Le32(1) + Bytes{1}, up, A::Drop, 0},
        {"candidate list, exact", kSuppEventMediaSpecific, nullptr, nullptr, CandidateList(2, 20), up,
         A::PmkidCandidateList, 4},
        {"candidate list one byte short", kSuppEventMediaSpecific, nullptr, nullptr, CandidateList(2, 19), up,
         A::Drop, 0},
        {"candidate list without its header", kSuppEventMediaSpecific, nullptr, nullptr,
         Le32(2) + Bytes(7, 0), up, A::Drop, 0},
        {"candidate count that would overflow", kSuppEventMediaSpecific, nullptr, nullptr,
         CandidateList(0xFFFFFFFF, 20), up, A::Drop, 0},
        {"status event", 9, nullptr, nullptr, {1}, up, A::Drop, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EAPOLmsgPtr m(
            EAPOLmsg::Make(c.type, c.destination, c.source, c.data.data(), uint32_t(c.data.size())));
        ASSERT_TRUE(m);
        const SuppMessageRoute r = RouteEAPOLmsg(*m, c.link);
        EXPECT_EQ(r.action, c.action);
        if (c.action == A::Drop) continue;
        EXPECT_EQ(r.data, m->Data() + c.offset);
        EXPECT_EQ(r.size, c.data.size() - c.offset);
    }
}

}  // namespace
