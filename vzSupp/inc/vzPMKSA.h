// The PMKSA cache of IEEE 802.11i PMK caching, pre-authentication and opportunistic PMKSA
// caching: one entry per authenticator, indexed by PMKID and by authenticator address, aged
// by the monotonic clock.
//
// An entry is at once in the cache's entry list (newest first) and in its indexes by PMKID
// and by authenticator address, through three node bases told apart by their tags. The keys
// are plain fields of the entry; the comparisons give memcmp's raw three-way result. The
// links live in the entries, so adding and removing allocate nothing. Destroying an entry
// takes it out of the list and both indexes and wipes its PMK.
#pragma once

#include <cstring>
#include <memory>

#include "collections/dcfBBT.h"
#include "collections/dcfList.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"

class vzPMKSA : public dcfListNode<dcfNull<0>>, public dcfBBTNode<dcfNull<1>>, public dcfBBTNode<dcfNull<2>> {
  public:
    static constexpr size_t kAddressSize = 6;
    static constexpr size_t kPMKIDSize = 16;

    vzPMKSA() = default;
    vzPMKSA(const byte* pPMKID, const byte* pPMK, uint32_t nPMKSize, const byte* pAuthenticator,
            uint32_t nCreated, bool bOpportunistic);
    // An entry built from a PMKID, a PMK (never empty) and the authenticator address the
    // PMKID was computed for; created in milliseconds of the monotonic clock.
    static std::unique_ptr<vzPMKSA> Create(const byte* pPMKID, const byte* pPMK, uint32_t nPMKSize,
                                           const byte* pAuthenticator, uint32_t nCreated,
                                           bool bOpportunistic);

    // The 6-byte authenticator address: the key of the index by address.
    const byte* GetAuthenticator() const { return m_aAuthenticator; }
    // The 16-byte PMKID: the key of the index by PMKID.
    const byte* GetPMKID() const { return m_aPMKID; }
    const dcfSecureByteArray& GetPMK() const { return m_PMK; }

    // Key accessors of the two indexes, chosen by the index's tag.
    static const byte* GetKey(const vzPMKSA* p, dcfNull<1>) { return p->GetPMKID(); }
    static const byte* GetKey(const vzPMKSA* p, dcfNull<2>) { return p->GetAuthenticator(); }

    bool InAddressIndex() const { return static_cast<const dcfBBTNode<dcfNull<2>>*>(this)->InTree(); }

    // In the PMKID list last given to the driver: protected from pruning.
    bool m_bInUse = false;
    byte m_aPMKID[kPMKIDSize] = {};
    dcfSecureByteArray m_PMK;
    byte m_aAuthenticator[kAddressSize] = {};
    uint32_t m_nCreated = 0;  // ms of the monotonic clock; copied from the source when derived
    // Derived (opportunistic) entry, or one of the mobility group of a newer full
    // authentication.
    bool m_bOpportunistic = false;
    dcfPrimitiveArray<byte> m_MobilityGroup;  // 8 bytes when known, else empty
};

class vzPMKSACache {
  public:
    // Byte-wise comparison of two 6-byte authenticator addresses.
    static int CompareMAC(const byte* a, const byte* b) { return std::memcmp(a, b, vzPMKSA::kAddressSize); }
    // Byte-wise comparison of two 16-byte PMKIDs.
    static int ComparePMKID(const byte* a, const byte* b) { return std::memcmp(a, b, vzPMKSA::kPMKIDSize); }

    typedef dcfBBT<dcfNull<1>, const byte, vzPMKSA, vzPMKSA, &vzPMKSACache::ComparePMKID> PMKIDIndex;
    typedef dcfBBT<dcfNull<2>, const byte, vzPMKSA, vzPMKSA, &vzPMKSACache::CompareMAC> AddressIndex;
    typedef dcfList<dcfNull<0>, vzPMKSA> EntryList;

    static constexpr uint32_t kDefaultMaxEntries = 64;
    static constexpr uint32_t kDefaultLifetime = 28800000;  // 8 hours in ms

    explicit vzPMKSACache(uint32_t nMaxEntries = kDefaultMaxEntries, uint32_t nLifetime = kDefaultLifetime)
        : m_nMaxEntries(nMaxEntries), m_nLifetime(nLifetime) {}
    vzPMKSACache(const vzPMKSACache&) = delete;
    vzPMKSACache& operator=(const vzPMKSACache&) = delete;
    ~vzPMKSACache() { Flush(); }

    // Takes the entry; an entry cached for the same authenticator address is deleted first.
    // The new entry comes first in the list. No count limit is applied here (see Prune).
    vzPMKSA* Add(std::unique_ptr<vzPMKSA> p);
    // Exact lookups; a NULL key finds nothing.
    vzPMKSA* FindByPmkid(const byte* pPMKID);
    vzPMKSA* FindByMac(const byte* pAddress);
    // Takes the entry out of the list and both indexes and gives it to the caller.
    std::unique_ptr<vzPMKSA> Detach(vzPMKSA* p);
    // Takes the entry out of the address index only: the next Prune deletes it.
    void RemoveFromMacIndex(vzPMKSA* p);
    void ClearInUse();
    // Marks opportunistic every entry of the given mobility group (equal length and bytes).
    void MarkMobilityGroup(const dcfPrimitiveArrayBase<byte>& group);
    // Keeps the newest maxEntries regular entries that are younger than the lifetime and in
    // the address index, and deletes the other regular ones. Entries in use and
    // opportunistic entries are neither counted nor deleted.
    void Prune();
    // Deletes every opportunistic entry that is not in use.
    void PruneOpportunistic();
    void Flush();

    EntryList& GetEntries() { return m_Entries; }

  private:
    uint32_t m_nMaxEntries;
    uint32_t m_nLifetime;
    EntryList m_Entries;  // newest first; the cache owns every entry listed
    PMKIDIndex m_ByPmkid;
    AddressIndex m_ByAddress;
};
