// The element walk and decoders, one table of byte strings and what each must give; then
// the elements of real beacons and key messages.
#include "vz80211InformationElement.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/dcfHMAC.h"
#include "dcfAESWrap.h"
#include "pcap_reader.h"

namespace {

using Parser = vz80211InformationElementParser;
using Bytes = std::vector<byte>;

Bytes Hex(const char* text) {
    Bytes out;
    std::string digits;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != ' ') digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(byte(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint32_t> Suites(const dcfPrimitiveArray<uint32_t>& a) {
    return std::vector<uint32_t>(a.GetData(), a.GetData() + a.GetSize());
}
Bytes View(const dcfPrimitiveArrayBase<byte>& a) {
    return a.GetSize() ? Bytes(a.GetData(), a.GetData() + a.GetSize()) : Bytes();
}
Bytes Raw(const vzIE_Base& e) { return Bytes(e.GetRawData(), e.GetRawData() + e.GetRawSize()); }

constexpr uint32_t kCcmp = 0x000FAC04, kTkip = 0x000FAC02, k8021X = 0x000FAC01;
constexpr uint32_t kWpaTkip = 0x0050F202, kWpa8021X = 0x0050F201;

// The byte string, and the checks of what the parser holds and ParseBuffer returned (the
// offset of the first unparsed byte, or -1 when all was consumed).
struct ElementCase {
    const char* name;
    const char* hex;
    void (*check)(const Parser& p, long rest);
};

const ElementCase kCases[] = {
    {"rsn of four bytes takes every default", "30 02 0100",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, -1);
         const vzIE_RSN& r = p.GetRsn();
         ASSERT_TRUE(r.IsPresent() && r.IsValid());
         EXPECT_EQ(r.GetVersion(), 1);
         EXPECT_EQ(r.GetGroupSuite(), kCcmp);
         EXPECT_EQ(Suites(r.GetPairwiseSuites()), std::vector<uint32_t>{kCcmp});
         EXPECT_EQ(Suites(r.GetAkmSuites()), std::vector<uint32_t>{k8021X});
         EXPECT_EQ(r.GetCapabilities(), 0);
         EXPECT_EQ(r.GetPmkidCount(), 0u);
         EXPECT_FALSE(p.GetSecondRsn().IsPresent());
     }},
    {"rsn ending after the group suite", "30 06 0100 000FAC02",
     [](const Parser& p, long) {
         const vzIE_RSN& r = p.GetRsn();
         ASSERT_TRUE(r.IsValid());
         EXPECT_EQ(r.GetGroupSuite(), kTkip);
         EXPECT_EQ(Suites(r.GetPairwiseSuites()), std::vector<uint32_t>{kCcmp});
         EXPECT_EQ(Suites(r.GetAkmSuites()), std::vector<uint32_t>{k8021X});
         EXPECT_EQ(r.GetCapabilities(), 0);
     }},
    {"rsn ending inside the pairwise list", "30 0C 0100 000FAC02 0200 000FAC04 000F",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetRsn().IsPresent());
         EXPECT_FALSE(p.GetRsn().IsValid());
     }},
    {"rsn ending inside a list count", "30 07 0100 000FAC02 01",
     [](const Parser& p, long) { EXPECT_FALSE(p.GetRsn().IsValid()); }},
    {"rsn ending inside the capabilities", "30 13 0100 000FAC04 0100 000FAC04 0100 000FAC02 01",
     [](const Parser& p, long) { EXPECT_FALSE(p.GetRsn().IsValid()); }},
    {"rsn with two pmkids counted and one present",
     "30 26 0100 000FAC04 0100 000FAC04 0100 000FAC01 0000 0200 11111111111111111111111111111111",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetRsn().IsPresent());
         EXPECT_FALSE(p.GetRsn().IsValid());
     }},
    {"rsn with two pmkids",
     "30 3E 0100 000FAC04 0200 000FAC02 000FAC04 0200 000FAC01 000FAC02 0C00 0200"
     " 11111111111111111111111111111111 22222222222222222222222222222222",
     [](const Parser& p, long) {
         const vzIE_RSN& r = p.GetRsn();
         ASSERT_TRUE(r.IsValid());
         EXPECT_EQ(Suites(r.GetPairwiseSuites()), (std::vector<uint32_t>{kTkip, kCcmp}));
         EXPECT_EQ(Suites(r.GetAkmSuites()), (std::vector<uint32_t>{k8021X, 0x000FAC02}));
         EXPECT_EQ(r.GetCapabilities(), 0x000C);
         ASSERT_EQ(r.GetPmkidCount(), 2u);
         EXPECT_EQ(r.GetPmkidList().GetData()[0], 0x11);
         EXPECT_EQ(r.GetPmkidList().GetData()[31], 0x22);
     }},
    {"three rsn elements fill two slots", "30 06 0100 000FAC02 30 06 0100 000FAC04 30 06 0100 000FAC05",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, -1);
         EXPECT_EQ(p.GetRsn().GetGroupSuite(), kTkip);
         EXPECT_EQ(p.GetSecondRsn().GetGroupSuite(), kCcmp);
     }},
    {"ssid of 33 bytes", "00 21 414141414141414141414141414141414141414141414141414141414141414141",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetSsid().IsPresent());
         EXPECT_FALSE(p.GetSsid().IsValid());
         EXPECT_EQ(p.GetSsid().GetPayload().GetSize(), 0u);
         EXPECT_EQ(p.GetSsid().GetValidRawData(), nullptr);
     }},
    {"ssid of 32 bytes", "00 20 4141414141414141414141414141414141414141414141414141414141414141",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetSsid().IsValid());
         EXPECT_EQ(p.GetSsid().GetPayload().GetSize(), 32u);
         EXPECT_EQ(p.GetSsid().GetValidRawData(), p.GetSsid().GetRawData());
     }},
    {"re-key request with two continuations", "DD 06 00C0B908 AABB  DD 05 00C0B90B CC  DD 06 00C0B90B DDEE",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetZelkRekeyRequest().IsValid());
         EXPECT_EQ(Raw(p.GetZelkRekeyRequest()), Hex("DD 06 00C0B908 AABB CC DDEE"));
     }},
    {"a continuation after another element is ignored",
     "DD 06 00C0B909 AABB  DD 05 00C0B90B CC  00 01 41  DD 06 00C0B90B DDEE",
     [](const Parser& p, long) {
         EXPECT_EQ(Raw(p.GetZelkRekeyResponse()), Hex("DD 06 00C0B909 AABB CC"));
         EXPECT_TRUE(p.GetSsid().IsValid());
     }},
    {"an orphan continuation is ignored", "DD 05 00C0B90B CC",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, -1);
         EXPECT_FALSE(p.GetZelkRekeyRequest().IsPresent());
     }},
    {"buffer ending inside an element", "00 02 4142  01 05 8284",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, 4);
         EXPECT_TRUE(p.GetSsid().IsValid());
         EXPECT_FALSE(p.GetSupportedRates().IsPresent());
     }},
    {"a single trailing byte is left", "03 01 06  DD",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, 3);
         EXPECT_EQ(View(p.GetDsParameterSet().GetPayload()), Hex("06"));
     }},
    {"gtk with key flags 0x05", "DD 0E 000FAC01 05 00 0102030405060708",
     [](const Parser& p, long) {
         const vzIE_GTK& g = p.GetGtk();
         ASSERT_TRUE(g.IsValid());
         EXPECT_EQ(g.GetKeyId(), 1u);
         EXPECT_TRUE(g.GetTx());
         EXPECT_EQ(View(g.GetKey()), Hex("0102030405060708"));
     }},
    {"pmkid key data", "DD 14 000FAC04 000102030405060708090A0B0C0D0E0F",
     [](const Parser& p, long) {
         ASSERT_TRUE(p.GetPmkid().IsValid());
         EXPECT_EQ(Bytes(p.GetPmkid().GetPmkid(), p.GetPmkid().GetPmkid() + 16),
                   Hex("000102030405060708090A0B0C0D0E0F"));
     }},
    {"vendor elements of five bytes are skipped", "DD 03 0050F2  DD 03 000FAC  9C 03 004096",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, -1);
         EXPECT_FALSE(p.GetWpa().IsPresent());
         EXPECT_FALSE(p.GetGtk().IsPresent());
         EXPECT_FALSE(p.GetPmkid().IsPresent());
         EXPECT_FALSE(p.GetHvdpRequest().IsPresent());
     }},
    {"wpa defaults", "DD 06 0050F201 0100",
     [](const Parser& p, long) {
         const vzIE_WPA& w = p.GetWpa();
         ASSERT_TRUE(w.IsValid());
         EXPECT_EQ(w.GetVersion(), 1);
         EXPECT_EQ(w.GetGroupSuite(), kWpaTkip);
         EXPECT_EQ(Suites(w.GetPairwiseSuites()), std::vector<uint32_t>{kWpaTkip});
         EXPECT_EQ(Suites(w.GetAkmSuites()), std::vector<uint32_t>{kWpa8021X});
         EXPECT_EQ(w.GetCapabilities(), 0);
     }},
    {"wpa without its version", "DD 04 0050F201",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetWpa().IsPresent());
         EXPECT_FALSE(p.GetWpa().IsValid());
     }},
    {"a later element replaces the earlier one",
     "DD 16 0050F201 0100 0050F204 0100 0050F204 0100 0050F202 0000  DD 06 0050F201 0100"
     "  DD 0E 000FAC01 01 00 0102030405060708  DD 05 000FAC01 03",
     [](const Parser& p, long) {
         EXPECT_EQ(p.GetWpa().GetGroupSuite(), kWpaTkip);
         EXPECT_EQ(Suites(p.GetWpa().GetPairwiseSuites()), std::vector<uint32_t>{kWpaTkip});
         EXPECT_EQ(Suites(p.GetWpa().GetAkmSuites()), std::vector<uint32_t>{kWpa8021X});
         EXPECT_EQ(Raw(p.GetWpa()), Hex("DD 06 0050F201 0100"));
         EXPECT_TRUE(p.GetGtk().IsPresent());
         EXPECT_FALSE(p.GetGtk().IsValid());
         EXPECT_EQ(p.GetGtk().GetKey().GetSize(), 0u);
         EXPECT_EQ(p.GetGtk().GetKeyId(), 0u);
     }},
    {"fast-handoff request element", "9C 06 00409600 0102",
     [](const Parser& p, long) {
         ASSERT_TRUE(p.GetHvdpRequest().IsValid());
         EXPECT_EQ(View(p.GetHvdpRequest().GetPayload()), Hex("0102"));
     }},
    {"update element lifetime and access-point details",
     "DD 1C 00C0B905 00000000000000000000000000000000 00015180 00000000"
     "  DD 11 000B85FA 00 0102030405060708 00000000",
     [](const Parser& p, long) {
         ASSERT_NE(p.GetZelkUpdate().Get(), nullptr);
         EXPECT_EQ(p.GetZelkUpdate().Get()->GetLifetime(), 86400u);
         ASSERT_NE(p.GetApDetails().Get(), nullptr);
         EXPECT_EQ(Bytes(p.GetApDetails().Get()->mobilityGroup, p.GetApDetails().Get()->mobilityGroup + 8),
                   Hex("0102030405060708"));
     }},
    {"update element one byte short", "DD 1B 00C0B905 00000000000000000000000000000000 00015180 000000",
     [](const Parser& p, long) {
         EXPECT_TRUE(p.GetZelkUpdate().IsPresent());
         EXPECT_EQ(p.GetZelkUpdate().Get(), nullptr);
     }},
    {"mkcid", "DD 05 00C0B903 7F",
     [](const Parser& p, long) { EXPECT_EQ(View(p.GetZelkMkcid().GetPayload()), Hex("7F")); }},
    {"unknown elements are skipped", "07 02 5553  DD 04 00C0B9FF  00 01 41",
     [](const Parser& p, long rest) {
         EXPECT_EQ(rest, -1);
         EXPECT_EQ(View(p.GetSsid().GetPayload()), Hex("41"));
     }},
};

TEST(vz80211InformationElementParser, ElementCases) {
    for (const ElementCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Hex(c.hex);
        Parser p;
        const byte* rest = p.ParseBuffer(bytes.data(), uint32_t(bytes.size()));
        c.check(p, rest == nullptr ? -1 : long(rest - bytes.data()));
    }
}

TEST(vz80211InformationElementParser, ElementsOutliveTheBufferAndFurtherBuffersAdd) {
    Bytes first = Hex("DD 0E 000FAC01 02 00 0102030405060708");
    Parser p(first.data(), uint32_t(first.size()));
    std::fill(first.begin(), first.end(), 0);
    const Bytes second = Hex("00 03 414243");
    EXPECT_EQ(p.ParseBuffer(second.data(), uint32_t(second.size())), nullptr);
    EXPECT_EQ(View(p.GetGtk().GetKey()), Hex("0102030405060708"));
    EXPECT_EQ(p.GetGtk().GetKeyId(), 2u);
    EXPECT_EQ(View(p.GetSsid().GetPayload()), Hex("414243"));
}

// ---- the captures

std::string CapturePath(const char* name) { return std::string(VEXA_CAPTURES_DIR) + "/" + name; }

struct Handshake {
    vexa_test::Bytes beacon;
    std::vector<vexa_test::Bytes> eapol;  // the EAPOL PDUs in capture order
};

Handshake ReadHandshake(const char* name) {
    const vexa_test::Capture c = vexa_test::read_capture(CapturePath(name));
    EXPECT_EQ(c.error, "") << name;
    Handshake h;
    for (const auto& f : c.frames) {
        if (h.beacon.empty() && vexa_test::frame_type(f) == 0 && vexa_test::frame_subtype(f) == 8)
            h.beacon = f;
        const auto pdu = vexa_test::eapol_pdu(f);
        if (!pdu.empty()) h.eapol.emplace_back(pdu.begin(), pdu.end());
    }
    return h;
}

// EAPOL-Key body offsets within the PDU (4-byte EAPOL header first).
constexpr size_t kKeyNonce = 17, kKeyDataLength = 97, kKeyData = 99;

// The key data of an EAPOL-Key PDU; empty when the PDU is too short for what it says.
std::span<const byte> KeyData(const vexa_test::Bytes& pdu) {
    if (pdu.size() < kKeyData) return {};
    const size_t n = size_t(pdu[kKeyDataLength]) << 8 | pdu[kKeyDataLength + 1];
    if (n > pdu.size() - kKeyData) return {};
    return std::span<const byte>(pdu).subspan(kKeyData, n);
}

TEST(vz80211InformationElementParser, WpaCaptureBeaconAndMessage3) {
    const Handshake h = ReadHandshake("wpa.cap");
    ASSERT_FALSE(h.beacon.empty());
    ASSERT_EQ(h.eapol.size(), 4u);
    const auto elements = vexa_test::management_elements(h.beacon);
    const auto keyData = KeyData(h.eapol[2]);
    for (std::span<const byte> buffer : {elements, keyData}) {
        Parser p;
        EXPECT_EQ(p.ParseBuffer(buffer.data(), uint32_t(buffer.size())), nullptr);
        const vzIE_WPA& w = p.GetWpa();
        ASSERT_TRUE(w.IsValid());
        EXPECT_EQ(w.GetVersion(), 1);
        EXPECT_EQ(w.GetGroupSuite(), kWpaTkip);
        EXPECT_EQ(Suites(w.GetPairwiseSuites()), std::vector<uint32_t>{kWpaTkip});
        EXPECT_EQ(Suites(w.GetAkmSuites()), std::vector<uint32_t>{0x0050F202u});
        EXPECT_FALSE(p.GetRsn().IsPresent());
    }
    Parser beacon(elements.data(), uint32_t(elements.size()));
    EXPECT_EQ(View(beacon.GetSsid().GetPayload()), Hex("74657374"));  // "test"
}

// PRF-384 of IEEE 802.11i over the pairwise key expansion: the KEK is bytes 16-31.
void DerivePtk(const byte pmk[32], const vexa_test::Mac& aa, const vexa_test::Mac& spa, const byte* anonce,
               const byte* snonce, byte ptk[48]) {
    static const char kLabel[] = "Pairwise key expansion";
    Bytes data(kLabel, kLabel + sizeof kLabel);  // with its terminating zero
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const auto& lo = aaFirst ? aa : spa;
    const auto& hi = aaFirst ? spa : aa;
    data.insert(data.end(), lo.begin(), lo.end());
    data.insert(data.end(), hi.begin(), hi.end());
    const bool anonceFirst = std::memcmp(anonce, snonce, 32) < 0;
    const byte* n1 = anonceFirst ? anonce : snonce;
    const byte* n2 = anonceFirst ? snonce : anonce;
    data.insert(data.end(), n1, n1 + 32);
    data.insert(data.end(), n2, n2 + 32);
    data.push_back(0);
    byte out[60];
    dcfHmacSha1Context hmac;
    for (byte i = 0; i < 3; ++i) {
        data.back() = i;
        dcfHmacSha1(hmac, pmk, 32, data.data(), data.size(), out + 20 * i);
    }
    std::memcpy(ptk, out, 48);
}

TEST(vz80211InformationElementParser, Wpa2CaptureBeaconAndDecryptedMessage3) {
    const vexa_test::Capture c = vexa_test::read_capture(CapturePath("wpa2.eapol.cap"));
    ASSERT_EQ(c.error, "");
    const Handshake h = ReadHandshake("wpa2.eapol.cap");
    ASSERT_EQ(h.eapol.size(), 4u);
    const auto elements = vexa_test::management_elements(h.beacon);
    Parser beacon(elements.data(), uint32_t(elements.size()));
    EXPECT_EQ(View(beacon.GetSsid().GetPayload()), Hex("4861726B6F6E656E"));  // "Harkonen"
    const vzIE_RSN& r = beacon.GetRsn();
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(r.GetGroupSuite(), kCcmp);
    EXPECT_EQ(Suites(r.GetPairwiseSuites()), std::vector<uint32_t>{kCcmp});
    EXPECT_EQ(Suites(r.GetAkmSuites()), std::vector<uint32_t>{0x000FAC02u});
    EXPECT_EQ(r.GetCapabilities(), 0x0001);

    // Message 3's key data is wrapped with the KEK of the pass phrase's PTK.
    byte pmk[32], ptk[48];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1("12345678", 8, reinterpret_cast<const unsigned char*>("Harkonen"), 8,
                                     4096, 32, pmk),
              1);
    const vexa_test::Mac aa = vexa_test::frame_address(c.frames[1], 2),
                         spa = vexa_test::frame_address(c.frames[1], 1);
    DerivePtk(pmk, aa, spa, h.eapol[0].data() + kKeyNonce, h.eapol[1].data() + kKeyNonce, ptk);
    const auto wrapped = KeyData(h.eapol[2]);
    ASSERT_EQ(wrapped.size(), 56u);
    byte keyData[48];
    dcfAESWrap kek;
    kek.SetKey(ptk + 16, 16);
    ASSERT_TRUE(kek.Unwrap(keyData, 48, wrapped.data(), nullptr));

    Parser m3(keyData, sizeof keyData);
    ASSERT_TRUE(m3.GetRsn().IsValid());
    EXPECT_EQ(Raw(m3.GetRsn()), Raw(beacon.GetRsn()));
    const vzIE_GTK& g = m3.GetGtk();
    ASSERT_TRUE(g.IsValid());
    EXPECT_EQ(g.GetKeyId(), 1u);
    EXPECT_FALSE(g.GetTx());
    EXPECT_EQ(g.GetKey().GetSize(), 16u);
}

TEST(vz80211InformationElementParser, DictionaryCapturesDecode) {
    for (const char* name : {"wpa-psk-dictionary.cap", "wpa2-psk-dictionary.cap"}) {
        SCOPED_TRACE(name);
        const Handshake h = ReadHandshake(name);
        ASSERT_FALSE(h.beacon.empty());
        const auto elements = vexa_test::management_elements(h.beacon);
        Parser p(elements.data(), uint32_t(elements.size()));
        EXPECT_EQ(View(p.GetSsid().GetPayload()), Hex("6C696E6B737973"));  // "linksys"
        EXPECT_TRUE(p.GetWpa().IsValid() || p.GetRsn().IsValid());
        // Message 2 carries the station's own element in its key data.
        ASSERT_GE(h.eapol.size(), 2u);
        const auto own = KeyData(h.eapol[1]);
        Parser station(own.data(), uint32_t(own.size()));
        EXPECT_TRUE(station.GetWpa().IsValid() || station.GetRsn().IsValid());
    }
}

}  // namespace
