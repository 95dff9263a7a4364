// 802.11 information elements as the simulated access points put them in their beacons
// and probe responses, and a bounded walk over element data.
#pragma once

#include "sim_bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace tisim {

namespace eid {
inline constexpr uint8_t kSsid = 0;
inline constexpr uint8_t kRates = 1;
inline constexpr uint8_t kDs = 3;
inline constexpr uint8_t kTim = 5;
inline constexpr uint8_t kCountry = 7;
inline constexpr uint8_t kQbssLoad = 11;
inline constexpr uint8_t kPowerConstraint = 32;
inline constexpr uint8_t kRsn = 48;
inline constexpr uint8_t kExtRates = 50;
inline constexpr uint8_t kApName = 133;
inline constexpr uint8_t kTxPower = 150;
inline constexpr uint8_t kVendor = 221;
}  // namespace eid

// Cipher and key-management suite types (the last octet of a suite selector).
inline constexpr uint8_t kCipherTkip = 2;
inline constexpr uint8_t kCipherCcmp = 4;
inline constexpr uint8_t kAkm8021X = 1;
inline constexpr uint8_t kAkmPsk = 2;

struct CountryTriplet {
    uint8_t first_channel;
    uint8_t count;
    int8_t max_dbm;
};

struct AcParams {
    uint8_t aci_aifsn;
    uint8_t ecw;
    uint16_t txop;
};

// Each adds one whole element to out.
void put_element(Bytes& out, uint8_t id, ByteView body);
void put_ssid(Bytes& out, ByteView ssid);
// Rates in units of 500 kb/s, top bit set for a basic rate; the first 8 go into Supported
// Rates, the rest into Extended Supported Rates (none when there are no more).
void put_rates(Bytes& out, const std::vector<uint8_t>& rates);
void put_ext_rates(Bytes& out, const std::vector<uint8_t>& rates);
void put_ds(Bytes& out, uint8_t channel);
void put_tim(Bytes& out, uint8_t dtim_period);
// Country string of 3 characters; the body is padded to an even length as 802.11d asks.
void put_country(Bytes& out, const std::string& country3, const std::vector<CountryTriplet>& triplets);
void put_power_constraint(Bytes& out, uint8_t db);
void put_qbss_load(Bytes& out, uint16_t stations, uint8_t utilization, uint16_t capacity);
// RSN capabilities bit 0: the AP takes pre-authentication.
inline constexpr uint16_t kRsnPreauth = 0x0001;
void put_rsn(Bytes& out, uint8_t group, const std::vector<uint8_t>& pairwise, const std::vector<uint8_t>& akm,
             uint16_t capabilities = 0);
void put_wpa(Bytes& out, uint8_t group, const std::vector<uint8_t>& pairwise,
             const std::vector<uint8_t>& akm);
// WMM parameter element, access categories in the order BE, BK, VI, VO.
void put_wmm(Bytes& out, bool uapsd, const AcParams (&acs)[4]);
// The AP-name element (ID 133, 30 bytes of body): flags at body byte 8 (bit 6 proxy ARP),
// the name (at most 16 characters) from body byte 10.
void put_ap_name(Bytes& out, const std::string& name, bool proxy_arp);
// The transmit-power element (ID 150): OUI 00-40-96, type 0, the power at body byte 4.
void put_tx_power(Bytes& out, int8_t dbm);
// The version element: vendor 00-40-96 type 3, the version at body byte 4.
void put_yrt_version(Bytes& out, uint8_t version);

extern const AcParams kDefaultAcParams[4];

struct ElementView {
    uint8_t id;
    ByteView body;
};
// The elements whose whole body lies inside data; false when the data ends inside one.
bool walk_elements(ByteView data, std::vector<ElementView>& out);
// The capabilities field of the first RSN element among the element data; none without an
// RSN element, 0 when the element ends before it (the field is optional).
std::optional<uint16_t> rsn_capabilities(ByteView data);

}  // namespace tisim
