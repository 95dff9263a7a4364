// One PMKSA cache entry and the comparisons of the cache's two indexes.
//
// An entry is at once in the cache's entry list and in its indexes by PMKID and by
// authenticator address, through three node bases told apart by their tags. The keys are
// plain fields of the entry; the comparisons give memcmp's raw three-way result.
#pragma once

#include <cstring>

#include "collections/dcfBBT.h"
#include "collections/dcfList.h"
#include "dcf/dcfPrimitiveTypes.h"

class vzPMKSA : public dcfListNode<dcfNull<0>>, public dcfBBTNode<dcfNull<1>>, public dcfBBTNode<dcfNull<2>> {
  public:
    static constexpr size_t kAddressSize = 6;
    static constexpr size_t kPMKIDSize = 16;

    // The 6-byte authenticator address: the key of the index by address.
    const byte* GetAuthenticator() const { return m_aAuthenticator; }
    // The 16-byte PMKID: the key of the index by PMKID.
    const byte* GetPMKID() const { return m_aPMKID; }

    // Key accessors of the two indexes, chosen by the index's tag.
    static const byte* GetKey(const vzPMKSA* p, dcfNull<1>) { return p->GetPMKID(); }
    static const byte* GetKey(const vzPMKSA* p, dcfNull<2>) { return p->GetAuthenticator(); }

    byte m_aAuthenticator[kAddressSize] = {};
    byte m_aPMKID[kPMKIDSize] = {};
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
};
