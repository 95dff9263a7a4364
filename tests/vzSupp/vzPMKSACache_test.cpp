// The PMKSA caches: replacement by address and by MKCID, pruning by age, count, use and
// index membership, with the clock set by the test.
#include <gtest/gtest.h>

#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "vzPMKSA.h"
#include "vzZelkPMKSACache.h"

namespace {

constexpr uint32_t kNow = 100000000;
constexpr uint32_t kLifetime = 28800000;

class PMKSACacheTest : public ::testing::Test {
  protected:
    void SetUp() override { dcfTestClockSet(kNow); }
    void TearDown() override { dcfTestClockRelease(); }

    // An entry whose PMKID and address are made from n, created age ms before now.
    vzPMKSA* Add(uint32_t n, uint32_t age = 0, bool opportunistic = false) {
        return cache.Add(Make(n, age, opportunistic));
    }
    static std::unique_ptr<vzPMKSA> Make(uint32_t n, uint32_t age = 0, bool opportunistic = false,
                                         byte pmkidSalt = 0) {
        byte pmkid[16] = {pmkidSalt}, aa[6] = {0x00, 0x40, 0x96}, pmk[32] = {0xA5};
        pmkid[14] = byte(n >> 8), pmkid[15] = byte(n);
        aa[4] = byte(n >> 8), aa[5] = byte(n);
        return vzPMKSA::Create(pmkid, pmk, sizeof pmk, aa, kNow - age, opportunistic);
    }
    static std::vector<byte> Address(uint32_t n) { return {0x00, 0x40, 0x96, 0x00, byte(n >> 8), byte(n)}; }
    vzPMKSA* ByMac(uint32_t n) { return cache.FindByMac(Address(n).data()); }
    size_t Count() {
        size_t c = 0;
        for (vzPMKSA* p = cache.GetEntries().GetHead(); p != nullptr; p = cache.GetEntries().GetNext(p)) ++c;
        return c;
    }

    vzPMKSACache cache{64, kLifetime};
};

TEST_F(PMKSACacheTest, AddReplacesTheEntryOfTheSameAddress) {
    vzPMKSA* old = Add(1);
    byte oldPmkid[16];
    std::memcpy(oldPmkid, old->GetPMKID(), 16);
    vzPMKSA* fresh = cache.Add(Make(1, 0, false, 0x77));  // same address, another PMKID
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(cache.FindByPmkid(oldPmkid), nullptr);
    EXPECT_EQ(ByMac(1), fresh);
    EXPECT_EQ(cache.FindByPmkid(fresh->GetPMKID()), fresh);
    EXPECT_EQ(cache.FindByPmkid(nullptr), nullptr);
    EXPECT_EQ(cache.FindByMac(nullptr), nullptr);
}

TEST_F(PMKSACacheTest, PruneKeepsTheNewest64) {
    for (uint32_t n = 1; n <= 65; ++n) Add(n, 65 - n);  // entry 1 is the oldest
    cache.Prune();
    EXPECT_EQ(Count(), 64u);
    EXPECT_EQ(ByMac(1), nullptr);
    EXPECT_NE(ByMac(2), nullptr);
    EXPECT_NE(ByMac(65), nullptr);
}

TEST_F(PMKSACacheTest, PruneByAge) {
    struct Case {
        const char* name;
        uint32_t created;
        bool survives;
    };
    const Case cases[] = {
        {"aged exactly the lifetime", kNow - kLifetime, true},
        {"one millisecond older", kNow - kLifetime - 1, false},
        {"created now", kNow, true},
        {"created after the clock's value", kNow + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        byte pmkid[16] = {1}, aa[6] = {2}, pmk[32] = {3};
        cache.Add(vzPMKSA::Create(pmkid, pmk, sizeof pmk, aa, c.created, false));
        cache.Prune();
        EXPECT_EQ(cache.FindByMac(aa) != nullptr, c.survives);
        cache.Flush();
    }
}

TEST_F(PMKSACacheTest, EntriesInUseSurviveAndAreNotCounted) {
    vzPMKSA* ancient = Add(1000, kLifetime + 5);
    vzPMKSA* oldest = Add(1001, 1000);
    ancient->m_bInUse = oldest->m_bInUse = true;
    for (uint32_t n = 1; n <= 64; ++n) Add(n, 100 - n);
    cache.Prune();
    EXPECT_EQ(Count(), 66u);
    cache.ClearInUse();
    cache.Prune();
    EXPECT_EQ(Count(), 64u);
    EXPECT_EQ(ByMac(1000), nullptr);
    EXPECT_EQ(ByMac(1001), nullptr);
}

TEST_F(PMKSACacheTest, OpportunisticEntriesLeaveOnlyByPruneOpportunistic) {
    Add(1, 0, true);                   // young, opportunistic
    Add(2, kLifetime + 1, true);       // old, opportunistic
    Add(3, 0, true)->m_bInUse = true;  // opportunistic in use
    Add(4);                            // regular
    cache.Prune();
    EXPECT_EQ(Count(), 4u);
    cache.PruneOpportunistic();
    EXPECT_EQ(ByMac(1), nullptr);
    EXPECT_EQ(ByMac(2), nullptr);
    EXPECT_NE(ByMac(3), nullptr);
    EXPECT_NE(ByMac(4), nullptr);
}

TEST_F(PMKSACacheTest, MarkMobilityGroupMarksOnlyEqualIdentifiers) {
    const byte group[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    Add(1)->m_MobilityGroup.Assign(group, 8);
    Add(2)->m_MobilityGroup.Assign(other, 8);
    Add(3)->m_MobilityGroup.Assign(group, 7);  // a prefix is another identifier
    Add(4);                                    // no group known
    cache.MarkMobilityGroup(dcfPrimitiveArray<byte>(group, 8));
    EXPECT_TRUE(ByMac(1)->m_bOpportunistic);
    EXPECT_FALSE(ByMac(2)->m_bOpportunistic);
    EXPECT_FALSE(ByMac(3)->m_bOpportunistic);
    EXPECT_FALSE(ByMac(4)->m_bOpportunistic);
}

TEST_F(PMKSACacheTest, AnEntryOutOfTheAddressIndexDiesAtTheNextPrune) {
    vzPMKSA* e = Add(1);
    byte pmkid[16];
    std::memcpy(pmkid, e->GetPMKID(), 16);
    cache.RemoveFromMacIndex(e);
    EXPECT_EQ(ByMac(1), nullptr);
    EXPECT_EQ(cache.FindByPmkid(pmkid), e);
    cache.Add(Make(1, 0, false, 0x55));  // the address is free again: e stays
    EXPECT_EQ(Count(), 2u);
    cache.Prune();
    EXPECT_EQ(cache.FindByPmkid(pmkid), nullptr);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(PMKSACacheTest, DetachHandsTheEntryOver) {
    vzPMKSA* e = Add(1);
    Add(2);
    std::unique_ptr<vzPMKSA> mine = cache.Detach(e);
    EXPECT_EQ(mine.get(), e);
    EXPECT_EQ(ByMac(1), nullptr);
    EXPECT_EQ(cache.FindByPmkid(e->GetPMKID()), nullptr);
    EXPECT_EQ(Count(), 1u);
    cache.Flush();
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(mine->GetPMK().GetSize(), 32u);  // untouched by the flush
    // A detached entry may come back.
    cache.Add(std::move(mine));
    EXPECT_EQ(ByMac(1), e);
}

// ---- the fast-roaming cache

vzZelkPMKSA* MakeZelk(std::vector<byte> mkcid) {
    const byte pmk[32] = {0x5A};
    return vzZelkPMKSA::Create(mkcid.data(), uint32_t(mkcid.size()), pmk, sizeof pmk, 1000, 86400);
}

std::vector<std::vector<byte>> Mkcids(vzZelkPMKSACache& cache) {
    std::vector<std::vector<byte>> out;
    auto& list = cache.GetEntries();
    for (vzZelkPMKSA* p = list.GetHead(); p != nullptr; p = list.GetNext(p))
        out.emplace_back(p->m_MKCID.GetData(), p->m_MKCID.GetData() + p->m_MKCID.GetSize());
    return out;
}

TEST(vzZelkPMKSACache, AnEqualMkcidReleasesTheOldEntry) {
    vzZelkPMKSACache cache;
    vzZelkPMKSA* old = MakeZelk({1, 2});
    cache.Add(old);
    EXPECT_EQ(old->GetRefCount(), 2);
    vzZelkPMKSA* fresh = MakeZelk({1, 2});
    cache.Add(fresh);
    fresh->Release();
    EXPECT_EQ(old->GetRefCount(), 1);  // only the test's own reference is left
    old->Release();
    EXPECT_EQ(cache.GetEntries().GetHead(), fresh);
    EXPECT_EQ(cache.GetEntries().GetNext(fresh), nullptr);
}

TEST(vzZelkPMKSACache, MkcidsDifferingInLengthAreDifferentKeys) {
    vzZelkPMKSACache cache;
    for (std::vector<byte> k : {std::vector<byte>{1, 2}, {1, 2, 0}, {1}}) {
        vzZelkPMKSA* p = MakeZelk(k);
        cache.Add(p);
        p->Release();
    }
    EXPECT_EQ(Mkcids(cache), (std::vector<std::vector<byte>>{{1}, {1, 2, 0}, {1, 2}}));
}

TEST(vzZelkPMKSACache, The65thEntryDropsTheOldest) {
    vzZelkPMKSACache cache(64);
    for (int n = 1; n <= 65; ++n) {
        vzZelkPMKSA* p = MakeZelk({byte(n)});
        cache.Add(p);
        p->Release();
    }
    const auto keys = Mkcids(cache);
    ASSERT_EQ(keys.size(), 64u);
    EXPECT_EQ(keys.front(), std::vector<byte>{65});
    EXPECT_EQ(keys.back(), std::vector<byte>{2});
}

}  // namespace
