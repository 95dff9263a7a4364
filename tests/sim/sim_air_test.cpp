// The air description: the elements an AP's beacon carries, and the descriptions that
// are refused.
#include "sim_air.h"
#include "sim_elements.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tisim::Bytes;

json air_of(std::vector<json> aps) { return {{"aps", json(aps)}}; }

json ap_with(json fields) {
    json ap = {{"bssid", "02:00:00:00:00:01"}, {"ssid", "net"}, {"channel", 1}};
    ap.merge_patch(fields);
    return ap;
}

// The whole element (ID, length, body) of the first element with id (and, for vendor
// elements, the OUI and type in its first four body bytes), as hex.
std::string element_hex(const Bytes& data, uint8_t id, uint32_t oui_type = 0) {
    std::vector<tisim::ElementView> v;
    EXPECT_TRUE(tisim::walk_elements(data, v));
    for (const auto& e : v) {
        if (e.id != id) continue;
        if (oui_type && (e.body.size() < 4 || tisim::get_le32(e.body.data()) != __builtin_bswap32(oui_type)))
            continue;
        Bytes whole = {e.id, uint8_t(e.body.size())};
        whole.insert(whole.end(), e.body.begin(), e.body.end());
        return tisim::to_hex(whole);
    }
    return "(none)";
}

struct ElementCase {
    const char* what;
    json fields;
    uint8_t id;
    uint32_t oui_type;
    const char* want;
};

TEST(AirElements, BuiltFromTheDescription) {
    const ElementCase cases[] = {
        {"rates of 2.4 GHz split into extended rates", json::object(), 1, 0, "010882848b960c121824"},
        {"extended rates", json::object(), 50, 0, "32043048606c"},
        {"DS parameter", {{"channel", 6}}, 3, 0, "030106"},
        {"TIM carries the DTIM period", {{"dtim", 2}}, 5, 0, "050400020000"},
        {"country, padded to an even length", {{"country", "US"}}, 7, 0, "070655532001 0b14"},
        {"country of 5 GHz",
         {{"channel", 36}, {"country", "DE"}, {"country_channels", {{36, 4, 17}, {52, 4, 20}}}},
         7,
         0,
         "070a444520240411340414 00"},
        {"power constraint", {{"power_constraint", 3}}, 32, 0, "200103"},
        {"QBSS load", {{"qbss", {{"stations", 3}, {"utilization", 40}}}}, 11, 0, "0b05030028127a"},
        {"RSN of WPA2-PSK",
         {{"security", "wpa2-psk"}},
         48,
         0,
         "30140100000fac040100000fac040100000fac020000"},
        {"RSN of WPA2-EAP with TKIP group, pre-authentication allowed",
         {{"security", "wpa2-eap"}, {"group", "tkip"}},
         48,
         0,
         "30140100000fac020100000fac040100000fac010100"},
        {"RSN of WPA2-EAP without pre-authentication",
         {{"security", "wpa2-eap"}, {"preauth", false}},
         48,
         0,
         "30140100000fac040100000fac040100000fac010000"},
        {"WPA of WPA-PSK",
         {{"security", "wpa-psk"}},
         221,
         0x0050F201,
         "dd160050f20101000050f20201000050f20201000050f202"},
        {"mixed offers both pairwise ciphers",
         {{"security", "wpa-wpa2-psk"}},
         48,
         0,
         "30180100000fac020200000fac02000fac040100000fac020000"},
        {"WMM parameter with U-APSD",
         {{"wmm", {{"uapsd", true}}}},
         221,
         0x0050F202,
         "dd180050f20201018000"
         "03a40000"
         "27a40000"
         "42435e00"
         "62322f00"},
        {"no WMM when switched off", {{"wmm", false}}, 221, 0x0050F202, "(none)"},
        {"AP name with proxy ARP",
         {{"ap_name", "lobby"}, {"proxy_arp", true}},
         133,
         0,
         "851e000000000000000040006c6f626279000000000000000000000000000000"},
        {"transmit power", {{"tx_power", 17}}, 150, 0, "9606004096001100"},
        {"version element", {{"yrt_version", 5}}, 221, 0x00409603, "dd050040960305"},
    };
    for (const auto& c : cases) {
        tisim::AccessPoint ap = tisim::parse_access_point(ap_with(c.fields), "ap");
        std::string want = c.want;
        std::erase(want, ' ');
        EXPECT_EQ(element_hex(ap.element_data(true), c.id, c.oui_type), want) << c.what;
    }
}

TEST(AirElements, HiddenApTellsItsSsidOnlyWhenAsked) {
    tisim::AccessPoint ap = tisim::parse_access_point(ap_with({{"hidden", true}, {"ssid", "abc"}}), "ap");
    EXPECT_EQ(element_hex(ap.element_data(false), 0), "0000");
    EXPECT_EQ(element_hex(ap.element_data(true), 0), "0003616263");
}

TEST(AirElements, RawElementsAreTakenAsGiven) {
    tisim::AccessPoint ap =
        tisim::parse_access_point(ap_with({{"ies_hex", "0003616263 dd0400409603"}}), "ap");
    EXPECT_EQ(tisim::to_hex(ap.element_data(false)), "0003616263dd0400409603");
    ap = tisim::parse_access_point(ap_with({{"ies_hex", "0005414243"}, {"ies_unchecked", true}}), "ap");
    EXPECT_EQ(tisim::to_hex(ap.element_data(true)), "0005414243") << "a broken element on purpose";
    ap = tisim::parse_access_point(ap_with({{"extra_ies_hex", "dd03aabbcc"}}), "ap");
    Bytes data = ap.element_data(true);
    EXPECT_EQ(tisim::to_hex(Bytes(data.end() - 5, data.end())), "dd03aabbcc");
}

TEST(AirElements, CapabilitiesFollowBandAndSecurity) {
    struct Case {
        json fields;
        uint16_t want;
    } cases[] = {
        {json::object(), 0x0421},         // ESS, short preamble, short slot time
        {{{"security", "wep"}}, 0x0431},  // + privacy
        {{{"channel", 36}}, 0x0001},      // 5 GHz: ESS only
        {{{"channel", 52}, {"spectrum_mgmt", true}}, 0x0101},
        {{{"capabilities", 0x1234}}, 0x1234},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tisim::parse_access_point(ap_with(c.fields), "ap").capabilities, c.want) << c.fields.dump();
}

TEST(AirDescription, RefusesWhatItCannotServeAndSaysWhere) {
    std::string big_elements;
    for (int i = 0; i < 150; ++i) big_elements += "dd050102030405";
    struct Case {
        json air;
        const char* error;
    } cases[] = {
        {json::parse(R"({"aps": [{"ssid": "x", "channel": 1}]})"), "aps[0].bssid"},
        {air_of({ap_with({{"bssid", "zz"}})}), "aps[0].bssid"},
        {air_of({ap_with({{"bssid", "03:00:00:00:00:01"}})}), "unicast"},
        {air_of({ap_with({{"channel", 15}, {"band", "2.4"}})}), "2.4 GHz channels"},
        {air_of({ap_with({{"ssid", std::string(33, 'a')}})}), "at most 32"},
        {air_of({ap_with({{"sigal", -50}})}), "unknown field \"sigal\""},
        {air_of({ap_with({{"schedule", {{100, -50}, {100, -60}}}})}), "rising"},
        {air_of({ap_with({{"security", "wpa3"}})}), "unknown value \"wpa3\""},
        {air_of({ap_with({{"pairwise", {"ccmp"}}})}), "ciphers need"},
        {air_of({ap_with({{"ies_hex", "0005414243"}})}), "ends inside"},
        {air_of({ap_with({{"extra_ies_hex", big_elements}})}), "exceeds"},
        {air_of({ap_with(json::object()), ap_with(json::object())}), "appears twice"},
        {{{"timing", {{"dwell", 3}}}}, "air.timing: unknown field"},
        {{{"driver_version", "4.5"}}, "air.driver_version"},
        {air_of({ap_with({{"security", "wpa2-psk"}, {"passphrase", "short"}})}),
         "aps[0].passphrase: must be 8"},
        {air_of({ap_with({{"security", "wpa2-psk"}, {"passphrase", std::string(64, 'p')}})}),
         "aps[0].passphrase: must be 8"},
        {air_of({ap_with({{"security", "wpa2-psk"}, {"passphrase", "tab\there!"}})}), "aps[0].passphrase"},
        {air_of({ap_with({{"security", "wpa2-eap"}, {"passphrase", "long enough"}})}),
         "aps[0].passphrase: needs a PSK"},
        {air_of({ap_with({{"passphrase", 12345678}})}), "aps[0].passphrase: must be a string"},
        {air_of({ap_with({{"security", "wep-eap"}, {"hvdp", true}})}), "aps[0].hvdp: needs a WPA"},
        {air_of({ap_with({{"security", "wpa2-psk"}, {"preauth", true}})}),
         "aps[0].preauth: needs a WPA2 802.1X security"},
        {air_of({ap_with({{"security", "wpa2-eap"}, {"hvdp", "yes"}})}),
         "aps[0].hvdp: must be true or false"},
    };
    for (const auto& c : cases) {
        try {
            tisim::parse_air(c.air);
            ADD_FAILURE() << "accepted " << c.air.dump();
        } catch (const tisim::AirError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << e.what() << " for " << c.air.dump();
        }
    }
}

TEST(AirDescription, ScheduleGivesLevelsInSteps) {
    tisim::AccessPoint ap =
        tisim::parse_access_point(ap_with({{"signal", -40}, {"schedule", {{100, -60}, {250, -90}}}}), "ap");
    struct Case {
        uint64_t t;
        int level;
        std::optional<uint64_t> next;
    } cases[] = {{0, -40, 100},   {99, -40, 100}, {100, -60, 250},
                 {249, -60, 250}, {250, -90, {}}, {9999, -90, {}}};
    for (const auto& c : cases) {
        EXPECT_EQ(ap.level_at(c.t), c.level) << c.t;
        EXPECT_EQ(ap.next_step_after(c.t), c.next) << c.t;
    }
}

TEST(AirDescription, FrequenciesOfChannels) {
    struct Case {
        int channel;
        const char* band;
        uint32_t khz;
    } cases[] = {{1, "2.4", 2412000},
                 {13, "2.4", 2472000},
                 {14, "2.4", 2484000},
                 {36, "5", 5180000},
                 {165, "5", 5825000}};
    for (const auto& c : cases)
        EXPECT_EQ(tisim::parse_access_point(ap_with({{"channel", c.channel}, {"band", c.band}}), "ap")
                      .frequency_khz(),
                  c.khz);
}

TEST(AirDescription, DefaultAirHasBothBandsOpenAndSecured) {
    tisim::Air air = tisim::default_air();
    bool b24 = false, b5 = false, open = false, secured = false;
    for (const auto& ap : air.aps) {
        (ap.band == tisim::Band::k24 ? b24 : b5) = true;
        (ap.security == tisim::Security::kOpen ? open : secured) = true;
    }
    EXPECT_TRUE(b24 && b5 && open && secured);
}

}  // namespace
