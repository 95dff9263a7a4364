// 802.11 information elements as the supplicant reads them: the station's own
// association-request elements, the access point's beacon, probe and association-response
// elements, and the key data of EAPOL-Key messages, which share the element format.
//
// vz80211InformationElementParser walks a buffer of elements and files every element it
// knows into a fixed member, one per kind. Each member keeps a copy of the whole element
// (wiped when it goes: a GTK travels this way), whether it was seen and whether it decoded.
// Views (payloads, the GTK) point into that copy and live until the member is loaded again
// or the parser goes. Nothing is reported: an element that does not decode is kept with its
// valid flag clear, unknown elements are skipped, trailing bytes are left unparsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "wlan_bytes.h"

// The element header and the element IDs the supplicant reads.
class vz80211Defs {
  public:
    static constexpr uint32_t kElementHeaderSize = 2;  // ID, length
    // ID, length, 3-byte OUI, type: the vendor selector is bytes 2-5, big-endian.
    static constexpr uint32_t kVendorHeaderSize = 6;

    static constexpr byte kElementSsid = 0;
    static constexpr byte kElementSupportedRates = 1;
    static constexpr byte kElementDsParameterSet = 3;
    static constexpr byte kElementRsn = 48;
    static constexpr byte kElementYrt = 156;
    static constexpr byte kElementVendor = 221;

    // Suite selectors are 32-bit values: OUI in the upper 24 bits, suite type below.
    static uint32_t ReadSelector(const byte* p) { return dcfReadBigEndian32(p); }
};

// RSN (IEEE 802.11i) suites and key-data encapsulations, under OUI 00-0F-AC.
class vzRSNDefs : public vz80211Defs {
  public:
    static constexpr uint32_t kRsnCipherWep40 = 0x000FAC01;
    static constexpr uint32_t kRsnCipherTkip = 0x000FAC02;
    static constexpr uint32_t kRsnCipherCcmp = 0x000FAC04;
    static constexpr uint32_t kRsnCipherWep104 = 0x000FAC05;
    static constexpr uint32_t kRsnAkm8021X = 0x000FAC01;
    static constexpr uint32_t kRsnAkmPsk = 0x000FAC02;

    static constexpr uint32_t kRsnKeyDataGtk = 0x000FAC01;
    static constexpr uint32_t kRsnKeyDataPmkid = 0x000FAC04;

    static constexpr uint32_t kPmkidSize = 16;
    static constexpr uint16_t kRsnVersion = 1;
};

// WPA suites, under OUI 00-50-F2; the WPA element itself is vendor type 1.
class vzWPADefs {
  public:
    static constexpr uint32_t kWpaElement = 0x0050F201;
    static constexpr uint32_t kWpaCipherWep40 = 0x0050F201;
    static constexpr uint32_t kWpaCipherTkip = 0x0050F202;
    static constexpr uint32_t kWpaCipherCcmp = 0x0050F204;
    static constexpr uint32_t kWpaCipherWep104 = 0x0050F205;
    static constexpr uint32_t kWpaAkm8021X = 0x0050F201;
    static constexpr uint32_t kWpaAkmPsk = 0x0050F202;
    static constexpr uint16_t kWpaVersion = 1;
};

// The fast-handoff request element: element 156 with selector 00-40-96:0.
class vzYRTDefs {
  public:
    static constexpr uint32_t kHvdpRequestElement = 0x00409600;
};

// The fast-roaming elements under OUI 00-C0-B9 and the access-point details element under
// OUI 00-0B-85. The structures give each element's fixed layout as it lies in the element,
// ID first; only the fields this system reads are named.
class vzZELKDefs {
  public:
    static constexpr uint32_t kZelkAdvertisement = 0x00C0B901;
    static constexpr uint32_t kZelkType2 = 0x00C0B902;
    static constexpr uint32_t kZelkMkcid = 0x00C0B903;
    static constexpr uint32_t kZelkType4 = 0x00C0B904;
    static constexpr uint32_t kZelkUpdate = 0x00C0B905;
    static constexpr uint32_t kZelkReinstantiationRequest = 0x00C0B906;
    static constexpr uint32_t kZelkReinstantiationResponse = 0x00C0B907;
    static constexpr uint32_t kZelkRekeyRequest = 0x00C0B908;
    static constexpr uint32_t kZelkRekeyResponse = 0x00C0B909;
    static constexpr uint32_t kZelkPriorPmksa = 0x00C0B90A;
    static constexpr uint32_t kZelkContinuation = 0x00C0B90B;
    static constexpr uint32_t kApDetails = 0x000B85FA;

    static constexpr uint32_t kMobilityGroupSize = 8;

    struct ZELK_HEADER {
        byte id;
        byte length;
        byte selector[4];
    };
    struct ZELK_ADVERTISEMENT {
        ZELK_HEADER header;
        byte body[6];
    };
    struct ZELK_UPDATE {
        ZELK_HEADER header;
        byte reserved1[16];
        byte lifetime[4];  // PMKSA lifetime, big-endian
        byte reserved2[4];
        uint32_t GetLifetime() const { return dcfReadBigEndian32(lifetime); }
    };
    struct ZELK_PRIOR_PMKSA {
        ZELK_HEADER header;
        byte body[23];
    };
    struct ACE_AP_DETAILS {
        ZELK_HEADER header;
        byte reserved1;
        byte mobilityGroup[kMobilityGroupSize];
        byte reserved2[4];
    };
    // The four extensible kinds: a header and a body of any length, continued by
    // continuation elements.
    struct ZELK_REINSTANTIATION_REQUEST {
        ZELK_HEADER header;
    };
    struct ZELK_REINSTANTIATION_RESPONSE {
        ZELK_HEADER header;
    };
    struct ZELK_REKEY_REQUEST {
        ZELK_HEADER header;
    };
    struct ZELK_REKEY_RESPONSE {
        ZELK_HEADER header;
    };
};
static_assert(sizeof(vzZELKDefs::ZELK_ADVERTISEMENT) == 12);
static_assert(sizeof(vzZELKDefs::ZELK_UPDATE) == 30);
static_assert(offsetof(vzZELKDefs::ZELK_UPDATE, lifetime) == 22);
static_assert(sizeof(vzZELKDefs::ZELK_PRIOR_PMKSA) == 29);
static_assert(sizeof(vzZELKDefs::ACE_AP_DETAILS) == 19);
static_assert(offsetof(vzZELKDefs::ACE_AP_DETAILS, mobilityGroup) == 7);
static_assert(sizeof(vzZELKDefs::ZELK_REKEY_REQUEST) == 6);

// One element kind: the raw copy of the last element of the kind and its two flags.
class vzIE_Base : public vzRSNDefs, public vzWPADefs, public vzYRTDefs, public vzZELKDefs {
  public:
    vzIE_Base() = default;
    // Views of derived kinds point into the raw copy: an element is never copied.
    vzIE_Base(const vzIE_Base&) = delete;
    vzIE_Base& operator=(const vzIE_Base&) = delete;
    virtual ~vzIE_Base() = default;

    // Decodes the element held in the raw copy (p, nSize); true when it is valid. Every
    // decoded field is reset first, so a later element of the kind replaces all of them.
    virtual bool Parse(const byte* p, uint32_t nSize) = 0;

    // Keeps a copy of the nSize bytes of one whole element and decodes it.
    bool Load(const byte* p, uint32_t nSize);
    // Adds bytes to the raw copy without decoding again: the extensible kinds only, which
    // hold no views into the copy.
    void Append(const byte* p, uint32_t nLength) { m_Raw.Append(p, nLength); }

    bool IsPresent() const { return m_bPresent; }
    bool IsValid() const { return m_bValid; }
    const dcfSecureByteArray& GetRaw() const { return m_Raw; }
    const byte* GetRawData() const { return m_Raw.GetData(); }
    uint32_t GetRawSize() const { return m_Raw.GetSize(); }
    const byte* GetValidRawData() const { return m_bValid ? m_Raw.GetData() : nullptr; }

  protected:
    dcfSecureByteArray m_Raw;
    bool m_bPresent = false;
    bool m_bValid = false;
};

// An element kept as bytes: valid when HEADER + MIN <= size <= HEADER + MAX, and then its
// payload is the view of the bytes after the header.
template <uint32_t HEADER, uint32_t MIN, uint32_t MAX>
class vzIE_Blob : public vzIE_Base {
  public:
    bool Parse(const byte* p, uint32_t nSize) override {
        m_Payload.Detach();
        if (nSize < HEADER + MIN || nSize > HEADER + MAX) return false;
        m_Payload.Attach(const_cast<byte*>(p) + HEADER, nSize - HEADER);
        return true;
    }
    const dcfPrimitiveArrayBase<byte>& GetPayload() const { return m_Payload; }

  private:
    dcfPrimitiveArrayBase<byte> m_Payload;
};

// An element of fixed layout T: valid when it holds all of T. Readers read T's fields
// straight from the raw copy.
template <class T>
class vzIE_Struct : public vzIE_Base {
  public:
    bool Parse(const byte*, uint32_t nSize) override { return nSize >= sizeof(T); }
    // The element as T when valid, else NULL.
    const T* Get() const { return m_bValid ? reinterpret_cast<const T*>(m_Raw.GetData()) : nullptr; }
};

// An element whose body may be continued by the continuation elements that follow it.
template <class T>
class vzIE_ZelkExtensible : public vzIE_Base {
  public:
    bool Parse(const byte*, uint32_t) override { return true; }
};

// GTK key data: key flags at byte 6 (key ID in bits 0-1, Tx in bit 2), a reserved byte,
// then the GTK.
class vzIE_GTK : public vzIE_Base {
  public:
    bool Parse(const byte* p, uint32_t nSize) override;
    uint32_t GetKeyId() const { return m_nKeyFlags & 0x03u; }
    bool GetTx() const { return (m_nKeyFlags & 0x04u) != 0; }
    const dcfPrimitiveArrayBase<byte>& GetKey() const { return m_Key; }

  private:
    byte m_nKeyFlags = 0;
    dcfPrimitiveArrayBase<byte> m_Key;
};

// PMKID key data: the 16-byte PMKID at bytes 6-21.
class vzIE_PMKID : public vzIE_Base {
  public:
    bool Parse(const byte* p, uint32_t nSize) override;
    const byte* GetPmkid() const { return m_aPmkid; }

  private:
    byte m_aPmkid[kPmkidSize] = {};
};

// The fields RSN and WPA elements share. All zero or empty until an element decodes.
class vzIE_RSNorWPA : public vzIE_Base {
  public:
    uint16_t GetVersion() const { return m_nVersion; }
    uint32_t GetGroupSuite() const { return m_nGroupSuite; }
    const dcfPrimitiveArray<uint32_t>& GetPairwiseSuites() const { return m_PairwiseSuites; }
    const dcfPrimitiveArray<uint32_t>& GetAkmSuites() const { return m_AkmSuites; }
    uint16_t GetCapabilities() const { return m_nCapabilities; }

  protected:
    struct Defaults {
        uint32_t group;
        uint32_t pairwise;
        uint32_t akm;
    };
    void Reset();
    // Group suite, pairwise and AKM lists and capabilities from the reader's position; where
    // the element ends before a field, that field and every later one take their defaults.
    // False when a field is cut short.
    bool ParseSuites(wlan::ByteReader& r, const Defaults& defaults);

    uint16_t m_nVersion = 0;
    uint32_t m_nGroupSuite = 0;
    dcfPrimitiveArray<uint32_t> m_PairwiseSuites;
    dcfPrimitiveArray<uint32_t> m_AkmSuites;
    uint16_t m_nCapabilities = 0;
};

class vzIE_RSN : public vzIE_RSNorWPA {
  public:
    bool Parse(const byte* p, uint32_t nSize) override;
    // The PMKIDs, 16 bytes each.
    const dcfPrimitiveArray<byte>& GetPmkidList() const { return m_PmkidList; }
    uint32_t GetPmkidCount() const { return m_PmkidList.GetSize() / kPmkidSize; }

  private:
    dcfPrimitiveArray<byte> m_PmkidList;
};

class vzIE_WPA : public vzIE_RSNorWPA {
  public:
    bool Parse(const byte* p, uint32_t nSize) override;
};

class vz80211InformationElementParserBase : public vzRSNDefs,
                                            public vzWPADefs,
                                            public vzYRTDefs,
                                            public vzZELKDefs {
  public:
    virtual ~vz80211InformationElementParserBase() = default;
    virtual void ParseElement(const byte*, uint32_t) {}
};

class vz80211InformationElementParser : public vz80211InformationElementParserBase {
  public:
    using Ssid = vzIE_Blob<2u, 0u, 32u>;
    using SupportedRates = vzIE_Blob<2u, 0u, 255u>;
    using DsParameterSet = vzIE_Blob<2u, 1u, 255u>;
    using HvdpRequest = vzIE_Blob<6u, 0u, 255u>;
    using ZelkAdvertisement = vzIE_Struct<ZELK_ADVERTISEMENT>;
    using ZelkBlob = vzIE_Blob<6u, 1u, 255u>;
    using ZelkType4 = vzIE_Blob<6u, 16u, 255u>;
    using ZelkUpdate = vzIE_Struct<ZELK_UPDATE>;
    using ZelkReinstantiationRequest = vzIE_ZelkExtensible<ZELK_REINSTANTIATION_REQUEST>;
    using ZelkReinstantiationResponse = vzIE_ZelkExtensible<ZELK_REINSTANTIATION_RESPONSE>;
    using ZelkRekeyRequest = vzIE_ZelkExtensible<ZELK_REKEY_REQUEST>;
    using ZelkRekeyResponse = vzIE_ZelkExtensible<ZELK_REKEY_RESPONSE>;
    using ZelkPriorPmksa = vzIE_Struct<ZELK_PRIOR_PMKSA>;
    using ApDetails = vzIE_Struct<ACE_AP_DETAILS>;

    // Every member empty; then the buffer's elements when nLength is not 0.
    explicit vz80211InformationElementParser(const byte* pBuffer = nullptr, uint32_t nLength = 0);
    vz80211InformationElementParser(const vz80211InformationElementParser&) = delete;
    vz80211InformationElementParser& operator=(const vz80211InformationElementParser&) = delete;

    // Files every whole element of the buffer. Returns the first byte left unparsed (an
    // element that does not end inside the buffer, or a single trailing byte), or NULL when
    // the buffer was consumed exactly. Further buffers may follow.
    const byte* ParseBuffer(const byte* pBuffer, uint32_t nLength);
    // Files one element of nSize bytes (its length byte + 2).
    void ParseElement(const byte* p, uint32_t nSize) override;

    const Ssid& GetSsid() const { return m_Ssid; }
    const SupportedRates& GetSupportedRates() const { return m_SupportedRates; }
    const DsParameterSet& GetDsParameterSet() const { return m_DsParameterSet; }
    const vzIE_RSN& GetRsn() const { return m_Rsn; }
    const vzIE_RSN& GetSecondRsn() const { return m_SecondRsn; }
    const vzIE_WPA& GetWpa() const { return m_Wpa; }
    const vzIE_PMKID& GetPmkid() const { return m_Pmkid; }
    const vzIE_GTK& GetGtk() const { return m_Gtk; }
    const HvdpRequest& GetHvdpRequest() const { return m_HvdpRequest; }
    const ZelkAdvertisement& GetZelkAdvertisement() const { return m_ZelkAdvertisement; }
    const ZelkBlob& GetZelkType2() const { return m_ZelkType2; }
    const ZelkBlob& GetZelkMkcid() const { return m_ZelkMkcid; }
    const ZelkType4& GetZelkType4() const { return m_ZelkType4; }
    const ZelkUpdate& GetZelkUpdate() const { return m_ZelkUpdate; }
    const ZelkReinstantiationRequest& GetZelkReinstantiationRequest() const {
        return m_ZelkReinstantiationRequest;
    }
    const ZelkReinstantiationResponse& GetZelkReinstantiationResponse() const {
        return m_ZelkReinstantiationResponse;
    }
    const ZelkRekeyRequest& GetZelkRekeyRequest() const { return m_ZelkRekeyRequest; }
    const ZelkRekeyResponse& GetZelkRekeyResponse() const { return m_ZelkRekeyResponse; }
    const ZelkPriorPmksa& GetZelkPriorPmksa() const { return m_ZelkPriorPmksa; }
    const ApDetails& GetApDetails() const { return m_ApDetails; }

  private:
    struct VendorKind;
    static const VendorKind kVendorKinds[];

    Ssid m_Ssid;
    SupportedRates m_SupportedRates;
    DsParameterSet m_DsParameterSet;
    vzIE_RSN m_Rsn;
    vzIE_RSN m_SecondRsn;
    vzIE_WPA m_Wpa;
    vzIE_PMKID m_Pmkid;
    vzIE_GTK m_Gtk;
    HvdpRequest m_HvdpRequest;
    ZelkAdvertisement m_ZelkAdvertisement;
    ZelkBlob m_ZelkType2;
    ZelkBlob m_ZelkMkcid;
    ZelkType4 m_ZelkType4;
    ZelkUpdate m_ZelkUpdate;
    ZelkReinstantiationRequest m_ZelkReinstantiationRequest;
    ZelkReinstantiationResponse m_ZelkReinstantiationResponse;
    ZelkRekeyRequest m_ZelkRekeyRequest;
    ZelkRekeyResponse m_ZelkRekeyResponse;
    ZelkPriorPmksa m_ZelkPriorPmksa;
    ApDetails m_ApDetails;

    vzIE_Base* m_pLastExtensible = nullptr;  // the element a continuation extends
    bool m_bContinuation = false;            // the element just filed may be continued
};
