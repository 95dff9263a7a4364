// The IEEE 802.1X EAPOL frame header and the EAPOL-Key descriptor layout of descriptor
// types 2 (RSN) and 254 (WPA), as the supplicant sends and receives them. Multi-byte fields
// are big-endian unless told.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcf/dcfEndian.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "wlan_bytes.h"

class vzEapolDefs {
  public:
    // Packet types.
    static constexpr byte kEapolEapPacket = 0;
    static constexpr byte kEapolStart = 1;
    static constexpr byte kEapolLogoff = 2;
    static constexpr byte kEapolKey = 3;

    static constexpr uint32_t kEapolHeaderSize = 4;
    static constexpr byte kMaxEapolVersion = 2;  // the highest version this station answers in

    struct EAPOL_HEADER {
        byte version;
        byte type;
        byte bodyLength[2];
        uint32_t GetBodyLength() const { return dcfReadBigEndian16(bodyLength); }
        void SetBodyLength(uint32_t n) { dcfStoreBigEndian16(bodyLength, uint16_t(n)); }
    };

    // The header of a received frame and the body it announces (bytes past the body are
    // left out): kNoHeader when the frame is shorter than the header, kShortBody when it
    // ends before the body does.
    enum class HeaderCheck { kOk, kNoHeader, kShortBody };
    struct ReceivedHeader {
        byte version = 0;
        byte type = 0;
        const byte* body = nullptr;
        uint32_t bodyLength = 0;
    };
    static HeaderCheck ReadHeader(const byte* frame, uint32_t length, ReceivedHeader& out) {
        wlan::ByteReader r(frame, length);
        uint16_t body = 0;
        if (!r.u8(out.version) || !r.u8(out.type) || !r.be16(body)) return HeaderCheck::kNoHeader;
        if (!r.bytes(body, out.body)) return HeaderCheck::kShortBody;
        out.bodyLength = body;
        return HeaderCheck::kOk;
    }

    // Key descriptor types.
    static constexpr byte kDescriptorRc4 = 1;  // dynamic WEP
    static constexpr byte kDescriptorRsn = 2;
    static constexpr byte kDescriptorWpa = 254;

    // The EAPOL-Key frame of descriptors 2 and 254, header included.
    struct EAPOL_KEY_FRAME {
        EAPOL_HEADER header;
        byte descriptorType;
        byte keyInformation[2];
        byte keyLength[2];
        byte replayCounter[8];
        byte keyNonce[32];
        byte keyIv[16];
        byte keyRsc[8];  // little-endian
        byte keyId[8];   // reserved, sent as zero
        byte keyMic[16];
        byte keyDataLength[2];
        // key data follows
    };

    static constexpr uint32_t kKeyFrameSize = 99;  // the frame without key data
    static constexpr uint32_t kNonceSize = 32;
    static constexpr uint32_t kMicSize = 16;
    static constexpr uint32_t kMicOffset = 81;

    // Key information bits (IEEE 802.11i numbering).
    static constexpr uint16_t kKeyInfoVersionMask = 0x0007;
    static constexpr uint16_t kKeyInfoVersionMd5Rc4 = 1;   // HMAC-MD5 MIC, RC4 key data
    static constexpr uint16_t kKeyInfoVersionSha1Aes = 2;  // HMAC-SHA1-128 MIC, AES key wrap
    static constexpr uint16_t kKeyInfoPairwise = 0x0008;
    static constexpr uint16_t kKeyInfoIndexMask = 0x0030;
    static constexpr uint16_t kKeyInfoInstall = 0x0040;  // Tx in a WPA group key message
    static constexpr uint16_t kKeyInfoAck = 0x0080;
    static constexpr uint16_t kKeyInfoMic = 0x0100;
    static constexpr uint16_t kKeyInfoSecure = 0x0200;
    static constexpr uint16_t kKeyInfoError = 0x0400;
    static constexpr uint16_t kKeyInfoRequest = 0x0800;
    static constexpr uint16_t kKeyInfoEncryptedKeyData = 0x1000;

    // The key index word of a key installation.
    static constexpr uint32_t kKeyIndexRscValid = 0x20000000;
    static constexpr uint32_t kKeyIndexPairwise = 0x40000000;
    static constexpr uint32_t kKeyIndexTransmit = 0x80000000;
};
// The EAPOL-Key frame of descriptor type 1 (IEEE 802.1X-2001 RC4 key descriptor) that
// carries dynamic WEP keys; the encrypted key, when there is one, follows the signature.
struct vzEapolRc4KeyDescriptor {
    vzEapolDefs::EAPOL_HEADER header;
    byte descriptorType;  // 1
    byte keyLength[2];
    byte replayCounter[8];
    byte keyIv[16];
    byte keyIndex;  // bits 0-6 the index, bit 7 the unicast (per-station) key
    byte keySignature[16];
};
static_assert(sizeof(vzEapolRc4KeyDescriptor) == 48);
static_assert(offsetof(vzEapolRc4KeyDescriptor, keyIndex) == 31);
static_assert(offsetof(vzEapolRc4KeyDescriptor, keySignature) == 32);

static_assert(sizeof(vzEapolDefs::EAPOL_HEADER) == 4);
static_assert(sizeof(vzEapolDefs::EAPOL_KEY_FRAME) == vzEapolDefs::kKeyFrameSize);
static_assert(offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyNonce) == 17);
static_assert(offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyRsc) == 65);
static_assert(offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyMic) == vzEapolDefs::kMicOffset);
static_assert(offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyDataLength) == 97);
