// The HVDP fast hand-off as the access points see it: base keys from the full
// authentication (KRK and BTK), the per-hand-off PTK, the station's signed request
// element and the AP's signed response element with the group key. The APs of one air
// share the base keys.
#pragma once

#include "sim_bytes.h"

#include <optional>

namespace tisim {

inline constexpr uint8_t kHvdpElementId = 156;
inline constexpr uint8_t kHvdpOui[3] = {0x00, 0x40, 0x96};
inline constexpr size_t kHvdpRequestSize = 26;

// What the APs keep of a station's last full authentication with the HVDP AKM.
struct HvdpBase {
    SecureBytes krk;        // 16 bytes
    SecureBytes btk;        // 32 bytes
    uint32_t rn = 1;        // request number of the last hand-off (1 after the full one)
    Bytes station_element;  // the station's RSN or WPA element then
    size_t tk_len = 16;
    bool rsn = true;  // HMAC-SHA1 MICs; WPA: HMAC-MD5
};

// KRK || BTK = PRF(PMK, "Fast-Roam Generate Base Key", AA || SPA || SNonce || ANonce, 48).
HvdpBase hvdp_base_keys(ByteView pmk, const Mac& aa, const Mac& spa, ByteView snonce, ByteView anonce);
// PRF(BTK, no label, RN little-endian || BSSID, len): data then the counter octet.
SecureBytes hvdp_ptk(ByteView btk, uint32_t rn, const Mac& bssid, size_t len);

// The RN of a request element whose MIC checks (HMAC keyed with the KRK over SPA ||
// BSSID || the saved station element || timestamp || RN) and whose RN is beyond the
// last one; nullopt otherwise.
std::optional<uint32_t> hvdp_check_request(const HvdpBase& base, ByteView element, const Mac& spa,
                                           const Mac& bssid);

struct HvdpGroup {
    ByteView gtk;
    uint8_t index = 1;
    uint64_t rsc = 0;
    bool aes_wrap = false;  // CCMP pairwise: AES key wrap; otherwise RC4
};

// The response element: RN, key ids, group key RSC and length, MIC keyed with the new
// PTK's KCK over SPA || the AP's element || bytes 6-21 || the encrypted group key. Empty
// when the group key cannot be encrypted (no RC4).
Bytes hvdp_response(const HvdpBase& base, uint32_t rn, ByteView ptk, const Mac& spa, ByteView ap_element,
                    const HvdpGroup& group);

// The AP's or the station's RSN or WPA element with the HVDP AKM (00-40-96:00) added to
// its AKM list; whether an element lists it.
Bytes with_hvdp_akm(ByteView element);
bool lists_hvdp_akm(ByteView element);
// The station's element with the HVDP AKM as its only AKM (the one it selected).
Bytes hvdp_akm_only(ByteView element);

}  // namespace tisim
