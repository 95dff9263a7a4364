#include "sim_hvdp.h"

#include "sim_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tisim {

namespace {

constexpr uint8_t kHvdpAkm[4] = {0x00, 0x40, 0x96, 0x00};

void append(Bytes& out, ByteView v) { out.insert(out.end(), v.begin(), v.end()); }

// Where the AKM suite count of an RSN or WPA element stands, from the element's ID; 0
// when the element is too short to say.
size_t akm_count_offset(ByteView e) {
    ByteReader r(e);
    uint8_t id = 0;
    uint16_t pairwise = 0;
    if (!r.u8(id)) return 0;
    // The length, (WPA's OUI and type,) version and group suite, then the pairwise suites.
    if (!r.skip(id == 48 ? 1 + 2 + 4 : 1 + 4 + 2 + 4) || !r.le16(pairwise) || !r.skip(4 * size_t(pairwise)) ||
        r.left() < 2)
        return 0;
    return e.size() - r.left();
}

}  // namespace

HvdpBase hvdp_base_keys(ByteView pmk, const Mac& aa, const Mac& spa, ByteView snonce, ByteView anonce) {
    Bytes data;
    append(data, aa);
    append(data, spa);
    append(data, snonce);
    append(data, anonce);
    const SecureBytes keys = prf_sha1(pmk, "Fast-Roam Generate Base Key", data, 48);
    HvdpBase b;
    b.krk.assign(keys.begin(), keys.begin() + 16);
    b.btk.assign(keys.begin() + 16, keys.end());
    return b;
}

SecureBytes hvdp_ptk(ByteView btk, uint32_t rn, const Mac& bssid, size_t len) {
    Bytes input;
    ByteWriter(input).le32(rn);
    append(input, bssid);
    input.push_back(0);  // the counter
    SecureBytes out;
    for (uint8_t i = 0; out.size() < len; ++i) {
        input.back() = i;
        Bytes block = hmac_of(2, btk, input);
        out.insert(out.end(), block.begin(), block.end());
        OPENSSL_cleanse(block.data(), block.size());
    }
    out.resize(len);
    return out;
}

std::optional<uint32_t> hvdp_check_request(const HvdpBase& base, ByteView e, const Mac& spa,
                                           const Mac& bssid) {
    if (e.size() < kHvdpRequestSize || e[0] != kHvdpElementId || e[1] < 24 ||
        !std::equal(kHvdpOui, kHvdpOui + 3, e.begin() + 2) || e[5] != 0)
        return std::nullopt;
    const uint32_t rn = get_le32(&e[14]);
    if (rn <= base.rn) return std::nullopt;
    Bytes data;
    append(data, spa);
    append(data, bssid);
    append(data, base.station_element);
    append(data, e.subspan(6, 12));  // timestamp and RN
    const Bytes mic = hmac_of(base.rsn ? 2 : 1, base.krk, data);
    if (CRYPTO_memcmp(mic.data(), &e[18], 8) != 0) return std::nullopt;
    return rn;
}

Bytes hvdp_response(const HvdpBase& base, uint32_t rn, ByteView ptk, const Mac& spa, ByteView ap_element,
                    const HvdpGroup& g) {
    const ByteView kek = ptk.subspan(16, 16);
    Bytes key;
    if (g.aes_wrap) {
        key = aes_wrap(kek, g.gtk);
    } else {
        Bytes rc4_key;
        ByteWriter(rc4_key).le32(rn);
        append(rc4_key, kek);
        key = rc4(rc4_key, g.gtk, 256);
        OPENSSL_cleanse(rc4_key.data(), rc4_key.size());
        if (key.size() != g.gtk.size()) return {};
    }
    Bytes e = {kHvdpElementId, 0, kHvdpOui[0], kHvdpOui[1], kHvdpOui[2], 0};
    ByteWriter w(e);
    w.le32(rn);
    w.u8(0);  // pairwise key id
    w.u8(g.index);
    w.le64(g.rsc);
    w.le16(uint16_t(key.size()));
    Bytes data;
    append(data, spa);
    append(data, ap_element);
    append(data, ByteView(e).subspan(6, 16));
    append(data, key);
    const Bytes mic = hmac_of(base.rsn ? 2 : 1, ptk.first(16), data);
    e.insert(e.end(), mic.begin(), mic.begin() + 8);
    append(e, key);
    e[1] = uint8_t(e.size() - 2);
    return e;
}

Bytes with_hvdp_akm(ByteView element) {
    Bytes e(element.begin(), element.end());
    const size_t at = akm_count_offset(e);
    if (at == 0 || lists_hvdp_akm(e)) return e;
    const size_t n = wlan::load_le16(&e[at]);
    const size_t end = at + 2 + 4 * n;
    if (end > e.size()) return e;
    e.insert(e.begin() + ptrdiff_t(end), std::begin(kHvdpAkm), std::end(kHvdpAkm));
    wlan::store_le16(&e[at], uint16_t(n + 1));
    e[1] = uint8_t(e.size() - 2);
    return e;
}

Bytes hvdp_akm_only(ByteView element) {
    Bytes e(element.begin(), element.end());
    const size_t at = akm_count_offset(e);
    if (at == 0) return e;
    const size_t n = wlan::load_le16(&e[at]);
    const size_t end = at + 2 + 4 * n;
    if (end > e.size()) return e;
    e.erase(e.begin() + ptrdiff_t(at + 2), e.begin() + ptrdiff_t(end));
    e.insert(e.begin() + ptrdiff_t(at + 2), std::begin(kHvdpAkm), std::end(kHvdpAkm));
    wlan::store_le16(&e[at], 1);
    e[1] = uint8_t(e.size() - 2);
    return e;
}

bool lists_hvdp_akm(ByteView e) {
    const size_t at = akm_count_offset(e);
    if (at == 0) return false;
    const size_t n = wlan::load_le16(&e[at]);
    for (size_t i = 0; i < n && at + 2 + 4 * (i + 1) <= e.size(); ++i)
        if (std::equal(kHvdpAkm, kHvdpAkm + 4, e.begin() + ptrdiff_t(at + 2 + 4 * i))) return true;
    return false;
}

}  // namespace tisim
