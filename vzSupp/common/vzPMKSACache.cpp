// The PMKSA cache's operations. Entries are owned through the list: whatever is listed is
// deleted by the cache, an entry taken out with Detach belongs to its taker.
#include "vzPMKSA.h"

#include "dcf/dcfAssert.h"
#include "dcf/dcfMonotonicClockAndRandom.h"

vzPMKSA::vzPMKSA(const byte* pPMKID, const byte* pPMK, uint32_t nPMKSize, const byte* pAuthenticator,
                 uint32_t nCreated, bool bOpportunistic)
    : m_PMK(pPMK, nPMKSize), m_nCreated(nCreated), m_bOpportunistic(bOpportunistic) {
    std::memcpy(m_aPMKID, pPMKID, kPMKIDSize);
    std::memcpy(m_aAuthenticator, pAuthenticator, kAddressSize);
}

std::unique_ptr<vzPMKSA> vzPMKSA::Create(const byte* pPMKID, const byte* pPMK, uint32_t nPMKSize,
                                         const byte* pAuthenticator, uint32_t nCreated, bool bOpportunistic) {
    dcfAssert(pPMKID != NULL);
    dcfAssert(pPMK != NULL);
    dcfAssert(nPMKSize != 0);
    dcfAssert(pAuthenticator != NULL);
    return std::make_unique<vzPMKSA>(pPMKID, pPMK, nPMKSize, pAuthenticator, nCreated, bOpportunistic);
}

vzPMKSA* vzPMKSACache::Add(std::unique_ptr<vzPMKSA> p) {
    dcfAssert(p != NULL);
    delete FindByMac(p->GetAuthenticator());
    vzPMKSA* entry = p.release();
    m_Entries.AddHead(entry);
    m_ByPmkid.Insert(entry);
    m_ByAddress.Insert(entry);
    return entry;
}

vzPMKSA* vzPMKSACache::FindByPmkid(const byte* pPMKID) {
    return pPMKID != nullptr ? m_ByPmkid.Find(pPMKID) : nullptr;
}

vzPMKSA* vzPMKSACache::FindByMac(const byte* pAddress) {
    return pAddress != nullptr ? m_ByAddress.Find(pAddress) : nullptr;
}

std::unique_ptr<vzPMKSA> vzPMKSACache::Detach(vzPMKSA* p) {
    dcfAssert(p != NULL);
    if (static_cast<dcfBBTNode<dcfNull<1>>*>(p)->InTree()) m_ByPmkid.Remove(p);
    if (p->InAddressIndex()) m_ByAddress.Remove(p);
    if (static_cast<dcfListNode<dcfNull<0>>*>(p)->InList()) m_Entries.Remove(p);
    return std::unique_ptr<vzPMKSA>(p);
}

void vzPMKSACache::RemoveFromMacIndex(vzPMKSA* p) {
    dcfAssert(p != NULL);
    if (p->InAddressIndex()) m_ByAddress.Remove(p);
}

void vzPMKSACache::ClearInUse() {
    for (vzPMKSA* p = m_Entries.GetHead(); p != nullptr; p = m_Entries.GetNext(p)) p->m_bInUse = false;
}

void vzPMKSACache::MarkMobilityGroup(const dcfPrimitiveArrayBase<byte>& group) {
    for (vzPMKSA* p = m_Entries.GetHead(); p != nullptr; p = m_Entries.GetNext(p))
        if (p->m_MobilityGroup == group) p->m_bOpportunistic = true;
}

void vzPMKSACache::Prune() {
    const uint32_t now = dcfGetMonotonicMilliseconds();
    uint32_t kept = 0;
    for (vzPMKSA *p = m_Entries.GetHead(), *next; p != nullptr; p = next) {
        next = m_Entries.GetNext(p);
        if (p->m_bOpportunistic || p->m_bInUse) continue;
        // Unsigned arithmetic: a clock below the creation time gives a huge age.
        if (kept < m_nMaxEntries && now - p->m_nCreated <= m_nLifetime && p->InAddressIndex())
            ++kept;
        else
            delete p;
    }
}

void vzPMKSACache::PruneOpportunistic() {
    for (vzPMKSA *p = m_Entries.GetHead(), *next; p != nullptr; p = next) {
        next = m_Entries.GetNext(p);
        if (p->m_bOpportunistic && !p->m_bInUse) delete p;
    }
}

void vzPMKSACache::Flush() {
    while (vzPMKSA* p = m_Entries.GetHead()) delete p;
}
