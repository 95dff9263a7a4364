// Key material of the simulated access points, written from IEEE 802.11 and 802.1X apart
// from the supplicant's own key code: the PRF and the pass-phrase mapping, the pairwise
// key hierarchy, PMKIDs, EAPOL-Key MICs, AES key wrap and RC4, and the EAPOL-Key frame.
#pragma once

#include "sim_bytes.h"

#include <array>
#include <optional>
#include <string_view>

namespace tisim {

// The 802.11i PRF (HMAC-SHA1): len bytes from key, label, a zero octet and data.
SecureBytes prf_sha1(ByteView key, std::string_view label, ByteView data, size_t len);
// The PSK of a pass phrase (PBKDF2-SHA1, 4096 rounds, the SSID as salt, 32 bytes).
SecureBytes psk_of(std::string_view passphrase, ByteView ssid);
// "Pairwise key expansion" over the addresses and nonces, each pair smaller first.
SecureBytes pairwise_transient_key(ByteView pmk, const Mac& aa, const Mac& spa, ByteView anonce,
                                   ByteView snonce, size_t len);
// HMAC-SHA1-128(PMK, "PMK Name" || AA || SPA).
std::array<uint8_t, 16> pmkid_of(ByteView pmk, const Mac& aa, const Mac& spa);
// The MIC of an EAPOL-Key frame: descriptor version 1 HMAC-MD5, 2 HMAC-SHA1-128.
std::array<uint8_t, 16> key_mic(unsigned version, ByteView kck, ByteView frame);
// HMAC of the given kind (MD5 for version 1, SHA-1 otherwise), whole.
Bytes hmac_of(unsigned version, ByteView key, ByteView data);
// RFC 3394 with the default IV; plain is a multiple of 8 bytes, at least 16.
Bytes aes_wrap(ByteView kek, ByteView plain);
std::optional<SecureBytes> aes_unwrap(ByteView kek, ByteView wrapped);
// RC4 over data after the first skip key-stream bytes (OpenSSL's legacy provider); empty
// when that provider cannot be loaded.
Bytes rc4(ByteView key, ByteView data, size_t skip);

// Key Information bits.
namespace keyinfo {
inline constexpr uint16_t kVersionMask = 0x0007;
inline constexpr uint16_t kPairwise = 0x0008;
inline constexpr uint16_t kIndexShift = 4;  // WPA group messages: the key index
inline constexpr uint16_t kInstall = 0x0040;
inline constexpr uint16_t kAck = 0x0080;
inline constexpr uint16_t kMic = 0x0100;
inline constexpr uint16_t kSecure = 0x0200;
inline constexpr uint16_t kError = 0x0400;
inline constexpr uint16_t kRequest = 0x0800;
inline constexpr uint16_t kEncryptedData = 0x1000;
}  // namespace keyinfo

inline constexpr uint8_t kDescriptorRsn = 2;
inline constexpr uint8_t kDescriptorWpa = 254;
inline constexpr size_t kMicOffset = 81;  // in the EAPOL frame (802.1X header included)
inline constexpr size_t kKeyFrameMin = 99;

// One EAPOL-Key frame of descriptor 2 or 254, the 802.1X header included.
struct KeyFrame {
    uint8_t protocol = 1;  // 802.1X version
    uint8_t descriptor = kDescriptorRsn;
    uint16_t info = 0;
    uint16_t key_length = 0;
    uint64_t replay = 0;
    std::array<uint8_t, 32> nonce{};
    std::array<uint8_t, 16> iv{};
    uint64_t rsc = 0;  // as the frame carries it: little-endian octets
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 16> mic{};
    Bytes data;

    unsigned version() const { return info & keyinfo::kVersionMask; }
};

Bytes encode_key_frame(const KeyFrame& f);
// The frame, when body holds a whole EAPOL-Key frame (octets past its length ignored).
std::optional<KeyFrame> decode_key_frame(ByteView body);
// Computes the MIC over the encoded frame and writes it in.
void sign_key_frame(Bytes& frame, unsigned version, ByteView kck);
// Whether the MIC of the encoded frame checks.
bool key_frame_mic_ok(ByteView frame, unsigned version, ByteView kck);

}  // namespace tisim
