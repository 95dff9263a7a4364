// The hand-over between the event thread and the supplicant thread: the 16-message ring,
// the closed ring, the pending network record, and locks that never block a supplicant
// that did not start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keysmith_handover.h"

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

}  // namespace
