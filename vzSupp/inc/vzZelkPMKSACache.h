// The PMKSAs that the fast-roaming scheme announces in message 3 of the four-way
// handshake, keyed by MKCID. An entry is counted; the cache holds one reference to each
// listed entry.
#pragma once

#include <cstdint>

#include "collections/dcfBBT.h"
#include "collections/dcfList.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"

class vzZelkPMKSA : public dcfRefCount, public dcfListNode<dcfNull<1>>, public dcfBBTNode<dcfNull<0>> {
  public:
    // A new entry with its creator's reference: MKCID and PMK bytes, the creation time in
    // seconds of the system time and the lifetime announced by the update element.
    static vzZelkPMKSA* Create(const byte* pMKCID, uint32_t nMKCIDSize, const byte* pPMK, uint32_t nPMKSize,
                               uint32_t nCreated, uint32_t nLifetime);

    static const dcfPrimitiveArrayBase<byte>* GetKey(const vzZelkPMKSA* p, dcfNull<0>) { return &p->m_MKCID; }

    dcfPrimitiveArray<byte> m_MKCID;
    dcfSecureByteArray m_PMK;
    uint32_t m_nCreated = 0;
    uint32_t m_nLifetime = 0;

  protected:
    vzZelkPMKSA() = default;
    ~vzZelkPMKSA() override = default;
    friend class vzZelkPMKSACache;
};

class vzZelkPMKSACache {
  public:
    typedef dcfBBT<dcfNull<0>, dcfPrimitiveArrayBase<byte>, vzZelkPMKSA> MkcidIndex;
    typedef dcfList<dcfNull<1>, vzZelkPMKSA> EntryList;

    static constexpr uint32_t kDefaultMaxEntries = 64;

    explicit vzZelkPMKSACache(uint32_t nMaxEntries = kDefaultMaxEntries) : m_nMaxEntries(nMaxEntries) {}
    vzZelkPMKSACache(const vzZelkPMKSACache&) = delete;
    vzZelkPMKSACache& operator=(const vzZelkPMKSACache&) = delete;
    // Every listed entry is destroyed, whatever its count.
    ~vzZelkPMKSACache();

    // Adds the cache's reference to the entry and puts it first. An entry of an equal MKCID
    // is taken out and released; when the cache already holds maxEntries, the oldest is.
    void Add(vzZelkPMKSA* p);

    EntryList& GetEntries() { return m_Entries; }

  private:
    void Drop(vzZelkPMKSA* p);

    uint32_t m_nMaxEntries;
    uint32_t m_nCount = 0;
    EntryList m_Entries;  // newest first
    MkcidIndex m_ByMkcid;
};
