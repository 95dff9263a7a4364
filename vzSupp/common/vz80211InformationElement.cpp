// The element walk and the decoders of the RSN, WPA and key-data elements.
#include "vz80211InformationElement.h"

namespace {

// A count-prefixed list of suite selectors (big-endian words), or the one default when the
// element ends here. The fields of an element are read never past its end: a length from the
// element is never used before it is checked against what is left.
bool ParseSuiteList(wlan::ByteReader& r, uint32_t fallback, dcfPrimitiveArray<uint32_t>& list) {
    if (r.left() == 0) {
        list.Add(fallback);
        return true;
    }
    uint16_t count = 0;
    if (!r.le16(count) || r.left() < uint32_t(count) * 4u) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t suite = 0;
        r.be32(suite);
        list.Add(suite);
    }
    return true;
}

}  // namespace

bool vzIE_Base::Load(const byte* p, uint32_t nLength) {
    // The walk always passes an element's own size: a mismatch is a programming error.
    const int nSize = int(nLength);
    dcfAssert(nSize == (p[1] + 2));
    m_Raw.Assign(p, nLength);
    m_bPresent = true;
    m_bValid = Parse(m_Raw.GetData(), m_Raw.GetSize());
    return m_bValid;
}

bool vzIE_GTK::Parse(const byte* p, uint32_t nSize) {
    m_nKeyFlags = 0;
    m_Key.Detach();
    if (nSize < 8) return false;
    m_nKeyFlags = p[6];
    m_Key.Attach(const_cast<byte*>(p) + 8, nSize - 8);
    return true;
}

bool vzIE_PMKID::Parse(const byte* p, uint32_t nSize) {
    std::memset(m_aPmkid, 0, sizeof m_aPmkid);
    if (nSize < kVendorHeaderSize + kPmkidSize) return false;
    std::memcpy(m_aPmkid, p + kVendorHeaderSize, kPmkidSize);
    return true;
}

void vzIE_RSNorWPA::Reset() {
    m_nVersion = 0;
    m_nGroupSuite = 0;
    m_PairwiseSuites.SetSize(0);
    m_AkmSuites.SetSize(0);
    m_nCapabilities = 0;
}

bool vzIE_RSNorWPA::ParseSuites(wlan::ByteReader& r, const Defaults& defaults) {
    m_nGroupSuite = defaults.group;
    if (r.left() != 0 && !r.be32(m_nGroupSuite)) return false;
    if (!ParseSuiteList(r, defaults.pairwise, m_PairwiseSuites)) return false;
    if (!ParseSuiteList(r, defaults.akm, m_AkmSuites)) return false;
    return r.left() == 0 || r.le16(m_nCapabilities);
}

bool vzIE_RSN::Parse(const byte* p, uint32_t nSize) {
    Reset();
    m_PmkidList.SetSize(0);
    if (nSize < 4 || p[0] != kElementRsn || nSize < uint32_t(p[1]) + kElementHeaderSize) return false;
    wlan::ByteReader r(p + kElementHeaderSize, nSize - kElementHeaderSize);
    r.le16(m_nVersion);
    if (!ParseSuites(r, {kRsnCipherCcmp, kRsnCipherCcmp, kRsnAkm8021X})) return false;
    if (r.left() == 0) return true;
    uint16_t count = 0;
    const byte* pmkids = nullptr;
    if (!r.le16(count) || !r.bytes(uint32_t(count) * kPmkidSize, pmkids)) return false;
    m_PmkidList.Assign(pmkids, uint32_t(count) * kPmkidSize);
    return true;  // bytes after the PMKID list are ignored
}

bool vzIE_WPA::Parse(const byte* p, uint32_t nSize) {
    Reset();
    if (nSize < 8 || p[0] != kElementVendor || ReadSelector(p + 2) != kWpaElement ||
        nSize < uint32_t(p[1]) + kElementHeaderSize)
        return false;
    wlan::ByteReader r(p + kVendorHeaderSize, nSize - kVendorHeaderSize);
    r.le16(m_nVersion);
    return ParseSuites(r, {kWpaCipherTkip, kWpaCipherTkip, kWpaAkm8021X});
}

// One vendor element kind: its selector, its member and whether continuations extend it.
struct vz80211InformationElementParser::VendorKind {
    uint32_t selector;
    vzIE_Base* (*member)(vz80211InformationElementParser&);
    bool extensible;
};

#define VZ_IE_MEMBER(m) [](vz80211InformationElementParser& p) -> vzIE_Base* { return &p.m; }
const vz80211InformationElementParser::VendorKind vz80211InformationElementParser::kVendorKinds[] = {
    {kWpaElement, VZ_IE_MEMBER(m_Wpa), false},
    {kRsnKeyDataPmkid, VZ_IE_MEMBER(m_Pmkid), false},
    {kRsnKeyDataGtk, VZ_IE_MEMBER(m_Gtk), false},
    {kZelkAdvertisement, VZ_IE_MEMBER(m_ZelkAdvertisement), false},
    {kZelkType2, VZ_IE_MEMBER(m_ZelkType2), false},
    {kZelkMkcid, VZ_IE_MEMBER(m_ZelkMkcid), false},
    {kZelkType4, VZ_IE_MEMBER(m_ZelkType4), false},
    {kZelkUpdate, VZ_IE_MEMBER(m_ZelkUpdate), false},
    {kZelkReinstantiationRequest, VZ_IE_MEMBER(m_ZelkReinstantiationRequest), true},
    {kZelkReinstantiationResponse, VZ_IE_MEMBER(m_ZelkReinstantiationResponse), true},
    {kZelkRekeyRequest, VZ_IE_MEMBER(m_ZelkRekeyRequest), true},
    {kZelkRekeyResponse, VZ_IE_MEMBER(m_ZelkRekeyResponse), true},
    {kZelkPriorPmksa, VZ_IE_MEMBER(m_ZelkPriorPmksa), false},
    {kApDetails, VZ_IE_MEMBER(m_ApDetails), false},
};
#undef VZ_IE_MEMBER

vz80211InformationElementParser::vz80211InformationElementParser(const byte* pBuffer, uint32_t nLength) {
    if (nLength != 0) ParseBuffer(pBuffer, nLength);
}

const byte* vz80211InformationElementParser::ParseBuffer(const byte* pBuffer, uint32_t nLength) {
    wlan::ByteReader r(pBuffer, nLength);
    while (r.left() > 1) {
        const byte* element = r.data();
        uint8_t id = 0, length = 0;
        if (!r.u8(id) || !r.u8(length) || !r.skip(length)) return element;
        ParseElement(element, uint32_t(length) + kElementHeaderSize);
    }
    return r.left() != 0 ? r.data() : nullptr;
}

void vz80211InformationElementParser::ParseElement(const byte* p, uint32_t nSize) {
    // A continuation is accepted only right after an extensible element or another
    // accepted continuation.
    if (!m_bContinuation) m_pLastExtensible = nullptr;
    m_bContinuation = false;

    switch (p[0]) {
        case kElementSsid:
            m_Ssid.Load(p, nSize);
            return;
        case kElementSupportedRates:
            m_SupportedRates.Load(p, nSize);
            return;
        case kElementDsParameterSet:
            m_DsParameterSet.Load(p, nSize);
            return;
        case kElementRsn:
            // Two slots; further RSN elements are ignored.
            if (!m_Rsn.IsPresent())
                m_Rsn.Load(p, nSize);
            else if (!m_SecondRsn.IsPresent())
                m_SecondRsn.Load(p, nSize);
            return;
        case kElementYrt:
            if (nSize >= kVendorHeaderSize && ReadSelector(p + 2) == kHvdpRequestElement)
                m_HvdpRequest.Load(p, nSize);
            return;
        case kElementVendor:
            break;
        default:
            return;
    }
    if (nSize < kVendorHeaderSize) return;
    const uint32_t selector = ReadSelector(p + 2);
    if (selector == kZelkContinuation) {
        if (m_pLastExtensible == nullptr) return;
        m_pLastExtensible->Append(p + kVendorHeaderSize, nSize - kVendorHeaderSize);
        m_bContinuation = true;
        return;
    }
    for (const VendorKind& kind : kVendorKinds) {
        if (kind.selector != selector) continue;
        vzIE_Base* member = kind.member(*this);
        member->Load(p, nSize);
        if (kind.extensible) {
            m_pLastExtensible = member;
            m_bContinuation = true;
        }
        return;
    }
}
