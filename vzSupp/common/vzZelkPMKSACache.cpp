// The fast-roaming PMKSA cache. Its entries come from access points and nothing else
// bounds their number over a long life of roaming, so the cache keeps at most maxEntries
// and lets the oldest go.
#include "vzZelkPMKSACache.h"

#include "dcf/dcfAssert.h"

vzZelkPMKSA* vzZelkPMKSA::Create(const byte* pMKCID, uint32_t nMKCIDSize, const byte* pPMK, uint32_t nPMKSize,
                                 uint32_t nCreated, uint32_t nLifetime) {
    dcfAssert(pMKCID != NULL);
    dcfAssert(pPMK != NULL);
    vzZelkPMKSA* p = new vzZelkPMKSA;
    p->m_MKCID.Assign(pMKCID, nMKCIDSize);
    p->m_PMK.Assign(pPMK, nPMKSize);
    p->m_nCreated = nCreated;
    p->m_nLifetime = nLifetime;
    return p;
}

vzZelkPMKSACache::~vzZelkPMKSACache() {
    while (vzZelkPMKSA* p = m_Entries.GetHead()) delete p;
}

void vzZelkPMKSACache::Drop(vzZelkPMKSA* p) {
    m_ByMkcid.Remove(p);
    m_Entries.Remove(p);
    --m_nCount;
    p->Release();
}

void vzZelkPMKSACache::Add(vzZelkPMKSA* p) {
    dcfAssert(p != NULL);
    if (vzZelkPMKSA* old = m_ByMkcid.Find(&p->m_MKCID)) Drop(old);
    if (m_nCount >= m_nMaxEntries && m_nCount != 0) Drop(m_Entries.GetTail());
    p->AddRef();
    m_Entries.AddHead(p);
    m_ByMkcid.Insert(p);
    ++m_nCount;
}
