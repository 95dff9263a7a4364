/*
 * Writes and reads 802.11 information elements: an id octet, a length octet, then the body. The
 * writers build a body and append it through put_element(), so the order of calls is the order of
 * elements in the frame. RSN and WPA share one routine for their cipher and key-management lists.
 * walk_elements() splits received data back into elements, and rsn_capabilities() uses it to dig
 * out one field. Nothing is kept between calls.
 */
#include "sim_elements.h"

#include <algorithm>

namespace tisim {

namespace {
constexpr uint8_t kOuiIeee[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kOuiWifi[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t kOuiYrt[3] = {0x00, 0x40, 0x96};

// A suite selector is four octets, the OUI and a type; the reader below relies on that size when
// it skips lists.
void put_suite(ByteWriter& w, const uint8_t (&oui)[3], uint8_t type) {
    w.bytes(oui);
    w.u8(type);
}

// Version, group suite, pairwise list, key-management list: the body shared by the RSN
// element and the WPA vendor element (which has no capability field).
void put_suites(ByteWriter& w, const uint8_t (&oui)[3], uint8_t group, const std::vector<uint8_t>& pairwise,
                const std::vector<uint8_t>& akm) {
    w.le16(1);
    put_suite(w, oui, group);
    w.le16(uint16_t(pairwise.size()));
    for (uint8_t p : pairwise) put_suite(w, oui, p);
    w.le16(uint16_t(akm.size()));
    for (uint8_t a : akm) put_suite(w, oui, a);
}
}  // namespace

const AcParams kDefaultAcParams[4] = {
    {0x03, 0xA4, 0},   // best effort
    {0x27, 0xA4, 0},   // background
    {0x42, 0x43, 94},  // video
    {0x62, 0x32, 47},  // voice
};

// The length field is one octet, so a body may hold at most 255.
void put_element(Bytes& out, uint8_t id, ByteView body) {
    out.push_back(id);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Cut to 32 octets, the longest SSID the standard allows. An empty one still gives an element,
// with length 0.
void put_ssid(Bytes& out, ByteView ssid) {
    put_element(out, eid::kSsid, ssid.first(std::min<size_t>(ssid.size(), 32)));
}

// Holds the first 8 rates; put_ext_rates() takes the rest, so both need the same full list. Of 12
// rates, 8 go here and 4 there; with 8 or fewer the second element is left out.
void put_rates(Bytes& out, const std::vector<uint8_t>& rates) {
    Bytes first(rates.begin(), rates.begin() + long(std::min<size_t>(rates.size(), 8)));
    put_element(out, eid::kRates, first);
}

void put_ext_rates(Bytes& out, const std::vector<uint8_t>& rates) {
    if (rates.size() <= 8) return;
    Bytes rest(rates.begin() + 8, rates.end());
    put_element(out, eid::kExtRates, rest);
}

void put_ds(Bytes& out, uint8_t channel) { put_element(out, eid::kDs, Bytes{channel}); }

void put_tim(Bytes& out, uint8_t dtim_period) {
    // DTIM count, DTIM period, bitmap control, one octet of partial virtual bitmap.
    put_element(out, eid::kTim, Bytes{0, dtim_period, 0, 0});
}

void put_country(Bytes& out, const std::string& country3, const std::vector<CountryTriplet>& triplets) {
    Bytes body(country3.begin(), country3.end());
    // Cuts or pads the country string to exactly three octets, where the triplets begin.
    body.resize(3, ' ');
    for (const auto& t : triplets) {
        body.push_back(t.first_channel);
        body.push_back(t.count);
        body.push_back(uint8_t(t.max_dbm));
    }
    // The body must have an even length: one triplet makes 6 octets and needs no padding, two make
    // 9 and get a zero.
    if (body.size() % 2) body.push_back(0);
    put_element(out, eid::kCountry, body);
}

void put_power_constraint(Bytes& out, uint8_t db) { put_element(out, eid::kPowerConstraint, Bytes{db}); }

void put_qbss_load(Bytes& out, uint16_t stations, uint8_t utilization, uint16_t capacity) {
    Bytes body;
    ByteWriter w(body);
    w.le16(stations);
    w.u8(utilization);
    w.le16(capacity);
    put_element(out, eid::kQbssLoad, body);
}

void put_rsn(Bytes& out, uint8_t group, const std::vector<uint8_t>& pairwise, const std::vector<uint8_t>& akm,
             uint16_t capabilities) {
    Bytes body;
    ByteWriter w(body);
    put_suites(w, kOuiIeee, group, pairwise, akm);
    // Capabilities come last, after both lists. With one pairwise and one key-management suite
    // they sit at offset 18 of a 20-octet body.
    w.le16(capabilities);
    put_element(out, eid::kRsn, body);
}

void put_wpa(Bytes& out, uint8_t group, const std::vector<uint8_t>& pairwise,
             const std::vector<uint8_t>& akm) {
    Bytes body;
    ByteWriter w(body);
    // WPA, WMM and the version element all use the vendor id, so the OUI and the type after it
    // tell them apart.
    put_suite(w, kOuiWifi, 1);
    put_suites(w, kOuiWifi, group, pairwise, akm);
    put_element(out, eid::kVendor, body);
}

void put_wmm(Bytes& out, bool uapsd, const AcParams (&acs)[4]) {
    Bytes body;
    ByteWriter w(body);
    put_suite(w, kOuiWifi, 2);
    w.u8(1);                    // subtype: parameter element
    w.u8(1);                    // version
    w.u8(uapsd ? 0x80 : 0x00);  // QoS info: U-APSD in bit 7
    w.u8(0);
    // Four octets per access category, written in the order given, which makes a body of 24.
    for (const auto& ac : acs) {
        w.u8(ac.aci_aifsn);
        w.u8(ac.ecw);
        w.le16(ac.txop);
    }
    put_element(out, eid::kVendor, body);
}

void put_ap_name(Bytes& out, const std::string& name, bool proxy_arp) {
    // A fixed layout of 30 octets: the proxy ARP flag at 8 and the name at 10 to 25, cut to 16
    // characters. Unused octets stay zero.
    Bytes body(30, 0);
    body[8] = proxy_arp ? 0x40 : 0x00;
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), body.begin() + 10);
    put_element(out, eid::kApName, body);
}

void put_tx_power(Bytes& out, int8_t dbm) {
    // A negative power is written in two's complement: -1 becomes 0xFF.
    put_element(out, eid::kTxPower, Bytes{kOuiYrt[0], kOuiYrt[1], kOuiYrt[2], 0, uint8_t(dbm), 0});
}

void put_yrt_version(Bytes& out, uint8_t version) {
    put_element(out, eid::kVendor, Bytes{kOuiYrt[0], kOuiYrt[1], kOuiYrt[2], 3, version});
}

// Returns false when an element runs past the end; those read before it stay in out. The views
// point into data, which must outlive them.
bool walk_elements(ByteView data, std::vector<ElementView>& out) {
    ByteReader r(data);
    while (r.left() > 0) {
        uint8_t id = 0, len = 0;
        const uint8_t* body = nullptr;
        if (!r.u8(id) || !r.u8(len) || !r.bytes(len, body)) return false;
        out.push_back({id, ByteView(body, len)});
    }
    return true;
}

std::optional<uint16_t> rsn_capabilities(ByteView data) {
    std::vector<ElementView> v;
    // The result is ignored on purpose of the lookup: an RSN element ahead of a cut-off tail still
    // counts.
    walk_elements(data, v);
    for (const ElementView& e : v) {
        if (e.id != eid::kRsn) continue;
        // The first RSN element decides. One that ends before its capability field reads as 0,
        // while no RSN element at all gives nullopt.
        ByteReader r(e.body);
        uint16_t count = 0, capabilities = 0;
        // Version and group suite, then the pairwise and key-management lists.
        if (!r.skip(2 + 4) || !r.le16(count) || !r.skip(4 * size_t(count)) || !r.le16(count) ||
            !r.skip(4 * size_t(count)) || !r.le16(capabilities))
            return 0;
        return capabilities;
    }
    return std::nullopt;
}

}  // namespace tisim
