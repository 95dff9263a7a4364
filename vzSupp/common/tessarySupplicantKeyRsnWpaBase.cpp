// The EAPOL-Key machinery the WPA and RSN handshakes share.
#include "tessarySupplicantKeyRsnWpaBase.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "dcfAESWrap.h"
#include "supp_trace.h"

namespace {

constexpr uint32_t kKeyInformationOffset = 5, kKeyLengthOffset = 7, kReplayCounterOffset = 9;
constexpr uint32_t kNonceOffset = 17, kIvOffset = 49, kRscOffset = 65, kKeyDataLengthOffset = 97;
constexpr uint32_t kKeyDataOffset = 99;

const dcfSecureByteArray& ElementBytes(const vz80211InformationElementParser& p, int32_t kind) {
    const vzIE_Base& e = kind == tessarySupplicantKeyRsnWpaBase::kKindRsn
                             ? static_cast<const vzIE_Base&>(p.GetRsn())
                             : static_cast<const vzIE_Base&>(p.GetWpa());
    return e.GetRaw();
}

const vzIE_RSNorWPA& OwnElement(const vz80211InformationElementParser& p, int32_t kind) {
    return kind == tessarySupplicantKeyRsnWpaBase::kKindRsn ? static_cast<const vzIE_RSNorWPA&>(p.GetRsn())
                                                            : static_cast<const vzIE_RSNorWPA&>(p.GetWpa());
}

}  // namespace

tessarySupplicantKeyRsnWpaBase::tessarySupplicantKeyRsnWpaBase(int32_t kind,
                                                               tessarySupplicantKeyObserver* observer)
    : m_nKind(kind),
      m_pObserver(observer),
      m_AuthenticatorIe(std::make_unique<vz80211InformationElementParser>()),
      m_SupplicantIe(std::make_unique<vz80211InformationElementParser>()) {}

void tessarySupplicantKeyRsnWpaBase::Reset() {
    m_Pmk.Clear();
    m_bAuthenticatorIeKnown = false;
    m_bHvdpAkm = false;
    m_Tptk.Clear();
    m_Ptk.Clear();
    m_bPairwiseKeyRefused = false;
    m_bSNonceValid = false;
    // A fast hand-off begun before the reassociation keeps the version of its keys.
    if (m_Hvdp.state != HVDP_STATE_FAST_HANDOFF) m_nKeyVersion = 0;
    m_bSecure = false;
    m_nNextReplayCounter = 0;
    m_bReplayCountersUsedUp = false;
    m_nRequestReplayCounter = 0;
    m_AuthenticatorIe = std::make_unique<vz80211InformationElementParser>();
    m_SupplicantIe = std::make_unique<vz80211InformationElementParser>();
    if (m_Hvdp.state == HVDP_STATE_COMPLETE) m_Hvdp.state = HVDP_STATE_NONE;
    m_nInstalledGroupKeyId = -1;
    m_InstalledGroupKey.Clear();
}

void tessarySupplicantKeyRsnWpaBase::SetAuthenticatorIe(const byte* p, uint32_t n) {
    if (n == 0) return;
    m_AuthenticatorIe = std::make_unique<vz80211InformationElementParser>(p, n);
    m_bAuthenticatorIeKnown = true;
}

void tessarySupplicantKeyRsnWpaBase::SetSupplicantIe(const byte* p, uint32_t n) {
    m_SupplicantIe = std::make_unique<vz80211InformationElementParser>(p, n);
    m_bHvdpAkm = AkmSuite() == kHvdpAkm;
}

const dcfSecureByteArray& tessarySupplicantKeyRsnWpaBase::AuthenticatorIeBytes() const {
    return ElementBytes(*m_AuthenticatorIe, m_nKind);
}
const dcfSecureByteArray& tessarySupplicantKeyRsnWpaBase::SupplicantIeBytes() const {
    return ElementBytes(*m_SupplicantIe, m_nKind);
}

uint32_t tessarySupplicantKeyRsnWpaBase::PairwiseCipher() const {
    const auto& list = OwnElement(*m_SupplicantIe, m_nKind).GetPairwiseSuites();
    if (list.GetSize() == 0) return m_nKind == kKindRsn ? 0x000FAC00 : 0x0050F200;
    return *list.ElementAt(0);
}
uint32_t tessarySupplicantKeyRsnWpaBase::AkmSuite() const {
    const auto& list = OwnElement(*m_SupplicantIe, m_nKind).GetAkmSuites();
    if (list.GetSize() == 0) return m_nKind == kKindRsn ? 0x000FAC00 : 0x0050F200;
    return *list.ElementAt(0);
}
uint32_t tessarySupplicantKeyRsnWpaBase::GroupCipher() const {
    return OwnElement(*m_SupplicantIe, m_nKind).GetGroupSuite();
}

// ---- frames

bool tessarySupplicantKeyRsnWpaBase::BuildAndSendKeyMessage(byte descriptorType, byte eapolVersion,
                                                            uint32_t descriptorVersion, const byte* kck,
                                                            uint16_t keyInfo, uint16_t keyLength,
                                                            uint64_t replayCounter, const byte* nonce,
                                                            const byte* iv, uint64_t rsc, const byte* keyData,
                                                            uint32_t keyDataLength) {
    const uint32_t total = kKeyFrameSize + keyDataLength;
    dcfSecureByteArray buffer;  // key data may be a wrapped key
    buffer.SetSize(total);
    byte* f = buffer.GetData();
    std::memset(f, 0, total);
    f[0] = eapolVersion;
    f[1] = kEapolKey;
    dcfStoreBigEndian16(f + 2, uint16_t(total - kEapolHeaderSize));
    f[4] = descriptorType;
    dcfStoreBigEndian16(f + kKeyInformationOffset, keyInfo);
    dcfStoreBigEndian16(f + kKeyLengthOffset, keyLength);
    dcfWriteBigEndian64(f + kReplayCounterOffset, replayCounter);
    if (nonce != nullptr) std::memcpy(f + kNonceOffset, nonce, kNonceSize);
    if (iv != nullptr) std::memcpy(f + kIvOffset, iv, 16);
    dcfWriteLittleEndian32(f + kRscOffset, uint32_t(rsc));
    dcfWriteLittleEndian32(f + kRscOffset + 4, uint32_t(rsc >> 32));
    dcfStoreBigEndian16(f + kKeyDataLengthOffset, uint16_t(keyDataLength));
    if (keyDataLength != 0) std::memcpy(f + kKeyDataOffset, keyData, keyDataLength);
    if (keyInfo & kKeyInfoMic) {
        if (kck == nullptr || !ComputeKeyMic(descriptorVersion, kck, f, total, f + kMicOffset)) return false;
    }
    m_pObserver->SendEapolKey(f, total, 1);
    return true;
}

bool tessarySupplicantKeyRsnWpaBase::CheckReceivedFrame(const byte* frame, uint32_t length,
                                                        ReceivedKeyFrame* out) const {
    if (length <= kEapolHeaderSize) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: too short to include key descriptor prefix\n");
        return false;
    }
    if (frame[4] != DescriptorType()) {
        SUPP_TRACE(ERROR, KEYS,
                   m_nKind == kKindRsn ? "EAPOL-Key message discarded: descriptor type not RSN\n"
                                       : "EAPOL-Key message discarded: descriptor type not WPA\n");
        return false;
    }
    if (length < kKeyFrameSize) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: too short\n");
        return false;
    }
    // The key data must lie within the bytes the MIC covers (body length + 4), or it would
    // be used unauthenticated.
    const uint32_t keyDataLength = dcfReadBigEndian16(frame + kKeyDataLengthOffset);
    const uint32_t covered = std::min<uint32_t>(length, dcfReadBigEndian16(frame + 2) + kEapolHeaderSize);
    if (covered < kKeyFrameSize + keyDataLength) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: shorter than required by key data length\n");
        return false;
    }
    const uint64_t counter = dcfReadBigEndian64(frame + kReplayCounterOffset);
    SUPP_TRACE(DETAIL, KEYS, "Received replay counter is %08X%08X\n", unsigned(counter >> 32),
               unsigned(counter));
    if (counter < m_nNextReplayCounter || m_bReplayCountersUsedUp) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: replay counter too low\n");
        return false;
    }
    const uint32_t keyLength = dcfReadBigEndian16(frame + kKeyLengthOffset);
    if (keyLength > kMaxKeyLength) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: key length out of range (%d)\n",
                   int(keyLength));
        return false;
    }
    const uint16_t keyInfo = dcfReadBigEndian16(frame + kKeyInformationOffset);
    const uint32_t version = keyInfo & kKeyInfoVersionMask;
    if (version != kKeyInfoVersionMd5Rc4 && version != kKeyInfoVersionSha1Aes) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: unknown version (%d)\n", int(version));
        return false;
    }
    SUPP_TRACE(DETAIL, KEYS, "EAPOL-Key message version = %d\n", int(version));
    if (out != nullptr) *out = {keyInfo, version, keyLength, counter, keyDataLength};
    return true;
}

void tessarySupplicantKeyRsnWpaBase::AcceptReplayCounter(uint64_t counter) {
    if (counter == UINT64_MAX)
        m_bReplayCountersUsedUp = true;
    else
        m_nNextReplayCounter = counter + 1;
}

// ---- key derivation

void tessarySupplicantKeyRsnWpaBase::Prf(const byte* key, uint32_t keyLength, const char* label,
                                         const byte* data, uint32_t dataLength, byte* out,
                                         uint32_t outLength) {
    const uint32_t labelLength = label != nullptr ? uint32_t(std::strlen(label)) : 0;
    const uint32_t prefix = labelLength != 0 ? labelLength + 1 : 0;  // the label and its zero
    dcfSecureByteArray input;
    input.SetSize(prefix + dataLength + 1);
    byte* in = input.GetData();
    if (labelLength != 0) {
        std::memcpy(in, label, labelLength);
        in[labelLength] = 0;
    }
    if (dataLength != 0) std::memcpy(in + prefix, data, dataLength);
    byte& counterByte = in[prefix + dataLength];
    byte counter = 0;
    dcfHmacSha1Context hmac;
    hmac.SetKey(key, keyLength);
    byte digest[dcfHmacSha1Context::kDigestSize];
    for (uint32_t done = 0; done < outLength; ++counter) {
        counterByte = counter;
        hmac.Init();
        hmac.Update(input.GetData(), input.GetSize());
        hmac.Final(digest);
        const uint32_t n = std::min<uint32_t>(outLength - done, sizeof digest);
        std::memcpy(out + done, digest, n);
        done += n;
    }
    dcfSecureZero(digest, sizeof digest);
}

void tessarySupplicantKeyRsnWpaBase::DerivePtk(const byte* pmk, uint32_t pmkLength, const byte* anonce,
                                               const byte* snonce, const byte* aa, const byte* spa, byte* out,
                                               uint32_t length) {
    byte data[6 + 6 + kNonceSize + kNonceSize];
    // On equality the first argument counts as the smaller.
    const bool aaFirst = std::memcmp(aa, spa, 6) <= 0;
    std::memcpy(data, aaFirst ? aa : spa, 6);
    std::memcpy(data + 6, aaFirst ? spa : aa, 6);
    const bool anonceFirst = std::memcmp(anonce, snonce, kNonceSize) <= 0;
    std::memcpy(data + 12, anonceFirst ? anonce : snonce, kNonceSize);
    std::memcpy(data + 12 + kNonceSize, anonceFirst ? snonce : anonce, kNonceSize);
    Prf(pmk, pmkLength, "Pairwise key expansion", data, sizeof data, out, length);
}

void tessarySupplicantKeyRsnWpaBase::DeriveTemporalKeys(const byte* anonce, uint32_t keyLength) {
    std::memcpy(m_aANonce, anonce, kNonceSize);
    if (!m_bSNonceValid) {
        dcfGetRandomBytes(m_aSNonce, kNonceSize);
        m_bSNonceValid = true;
    }
    m_Tptk.SetSize(std::max<uint32_t>(32, keyLength) + 32);
    if (m_bHvdpAkm) {
        DeriveHvdpBaseKeys();
        DeriveHvdpPtk(m_Hvdp.btk.GetData(), 1, m_aAuthenticatorAddress, m_Tptk.GetData(), m_Tptk.GetSize());
        SUPP_TRACE(DETAIL, KEYS, "Using HVDP for first-time PTK calculation\n");
        return;
    }
    DerivePtk(m_Pmk.GetData(), m_Pmk.GetSize(), m_aANonce, m_aSNonce, m_aAuthenticatorAddress,
              m_aSupplicantAddress, m_Tptk.GetData(), m_Tptk.GetSize());
}

void tessarySupplicantKeyRsnWpaBase::InstallPtk(uint32_t descriptorVersion, uint32_t keyLength) {
    m_Ptk = m_Tptk;
    m_bPairwiseKeyRefused = false;
    m_nKeyVersion = int32_t(descriptorVersion);
    if (m_bHvdpAkm) {
        m_Hvdp.savedElement.Assign(SupplicantIeBytes().GetData(), SupplicantIeBytes().GetSize());
        m_Hvdp.savedKeyLength = keyLength;
        m_Hvdp.state = HVDP_STATE_COMPLETE;
        // The driver keeps the KRK for the hand-offs it starts.
        m_pObserver->SetWpaKey(0, m_Hvdp.krk.GetData(), kKckSize, 0xFFFFFFFF, m_aAuthenticatorAddress, 0, 0);
    }
    m_bSNonceValid = false;
    m_Tptk.Clear();
    if (m_bHvdpAkm) m_Hvdp.requestNumber = 1;
}

// ---- MIC and key data

bool tessarySupplicantKeyRsnWpaBase::ComputeKeyMic(uint32_t version, const byte* kck, const byte* frame,
                                                   uint32_t length, byte mic[kMicSize]) {
    if (version == kKeyInfoVersionMd5Rc4) {
        dcfHmacMd5Context hmac;
        dcfHmacMd5(hmac, kck, kKckSize, frame, length, mic);
        return true;
    }
    if (version == kKeyInfoVersionSha1Aes) {
        dcfHmacSha1Context hmac;
        byte digest[dcfHmacSha1Context::kDigestSize];
        dcfHmacSha1(hmac, kck, kKckSize, frame, length, digest);
        std::memcpy(mic, digest, kMicSize);
        return true;
    }
    return false;
}

bool tessarySupplicantKeyRsnWpaBase::VerifyKeyMic(uint32_t version, const byte* kck, const byte* frame,
                                                  uint32_t length) {
    if (length < kMicOffset + kMicSize) return false;
    dcfPrimitiveArray<byte> copy(frame, length);
    std::memset(copy.GetData() + kMicOffset, 0, kMicSize);
    byte mic[kMicSize];
    if (!ComputeKeyMic(version, kck, copy.GetData(), length, mic)) return false;
    return CRYPTO_memcmp(mic, frame + kMicOffset, kMicSize) == 0;
}

void tessarySupplicantKeyRsnWpaBase::Rc4DecryptSkip256(const byte* key, uint32_t keyLength, const byte* in,
                                                       byte* out, uint32_t n) {
    dcfRC4 rc4;
    rc4.SetKey(key, keyLength);
    byte discard[256] = {};
    rc4.Crypt(discard, discard, sizeof discard);
    rc4.Crypt(out, in, n);
    dcfSecureZero(discard, sizeof discard);
}

bool tessarySupplicantKeyRsnWpaBase::DecryptKeyData(uint32_t version, const byte* iv,
                                                    const dcfSecureByteArray& ptk, const byte* keyData,
                                                    uint32_t length, dcfSecureByteArray& out) {
    const byte* kek = ptk.GetData() + kKckSize;
    if (version == kKeyInfoVersionMd5Rc4) {
        byte key[16 + kKekSize];
        std::memcpy(key, iv, 16);
        std::memcpy(key + 16, kek, kKekSize);
        out.SetSize(length);
        Rc4DecryptSkip256(key, sizeof key, keyData, out.GetData(), length);
        dcfSecureZero(key, sizeof key);
        return true;
    }
    if (version == kKeyInfoVersionSha1Aes) {
        if (length <= 15) return false;
        const uint32_t wrapped = length & ~7u;  // trailing bytes beyond a semiblock are ignored
        dcfAESWrap aes;
        aes.SetKey(kek, kKekSize);
        out.SetSize(wrapped - 8);
        if (aes.Unwrap(out.GetData(), wrapped - 8, keyData, nullptr)) return true;
        out.Clear();
        return false;
    }
    return false;
}

bool tessarySupplicantKeyRsnWpaBase::DecryptAndParseKeyData(const byte* frame, const dcfSecureByteArray& ptk,
                                                            vz80211InformationElementParser& parser) const {
    const uint32_t length = dcfReadBigEndian16(frame + kKeyDataLengthOffset);
    const uint16_t keyInfo = dcfReadBigEndian16(frame + kKeyInformationOffset);
    const byte* keyData = frame + kKeyDataOffset;
    dcfSecureByteArray plain;
    if (length != 0 && (keyInfo & kKeyInfoEncryptedKeyData)) {
        if (ptk.GetSize() < 32 ||
            !DecryptKeyData(keyInfo & kKeyInfoVersionMask, frame + kIvOffset, ptk, keyData, length, plain))
            return false;
        SUPP_TRACE_DATA(DETAIL, KEYS, keyData, length, "Encrypted Key Data:\n");
        SUPP_TRACE(DETAIL, KEYS, "Decrypted Key Data:\n");
        parser.ParseBuffer(plain.GetData(), plain.GetSize());
        return true;
    }
    parser.ParseBuffer(keyData, length);
    return true;
}

bool tessarySupplicantKeyRsnWpaBase::RepeatsInstalledHandshake(const byte* frame, uint32_t micLength,
                                                               uint32_t version) const {
    if (m_Ptk.GetSize() < 32 || m_Tptk.GetSize() >= 32) return false;
    if (std::memcmp(frame + kNonceOffset, m_aANonce, kNonceSize) != 0) return false;
    return VerifyKeyMic(version, m_Ptk.GetData(), frame, micLength);
}

bool tessarySupplicantKeyRsnWpaBase::ProcessEapolKey(const byte* frame, uint32_t length) {
    ReceivedKeyFrame r;
    if (!CheckReceivedFrame(frame, length, &r)) return false;
    const uint32_t micLength = MicLength(frame, length);
    if (!(r.keyInformation & kKeyInfoPairwise)) return ProcessGroupMessage(frame, micLength, r);
    if (r.keyInformation & kKeyInfoMic) return ProcessMessage3(frame, micLength, r);
    return ProcessMessage1(frame, r);
}

tessarySupplicantKeyRsnWpaBase::Message3Verdict tessarySupplicantKeyRsnWpaBase::CheckMessage3(
    const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r, const char* handshake) {
    SUPP_TRACE(NORMAL, KEYS, "Processing EAPOL-Key 4-way handshake message 3\n");
    if (m_Tptk.GetSize() < 32) {
        // A retransmission whose message 4 was lost: answered again, and nothing the link took
        // is installed again.
        if (RepeatsInstalledHandshake(frame, micLength, r.descriptorVersion)) {
            SUPP_TRACE(
                NORMAL, KEYS,
                m_bPairwiseKeyRefused
                    ? "EAPOL-Key %s message 3 repeats the installed handshake: installing what the link "
                      "refused\n"
                    : "EAPOL-Key %s message 3 repeats the installed handshake: keys not installed again\n",
                handshake);
            AcceptReplayCounter(r.replayCounter);
            if (r.keyInformation & kKeyInfoSecure) m_bSecure = true;
            SendMessage4(frame, r);
            return kMessage3Repeated;
        }
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key %s message 3 discarded: message 1 never received\n", handshake);
        return kMessage3Discarded;
    }
    if (m_Tptk.GetSize() < r.keyLength + kTkOffset || r.keyLength > kMaxInstalledKeyLength) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key %s message 3 discarded: message 3 key length is invalid\n",
                   handshake);
        return kMessage3Discarded;
    }
    if (std::memcmp(frame + kNonceOffset, m_aANonce, kNonceSize) != 0) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key %s message 3 discarded: ANonce differs from message 1\n",
                   handshake);
        return kMessage3Discarded;
    }
    if (!VerifyKeyMic(r.descriptorVersion, Kck(m_Tptk), frame, micLength)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key %s message 3 discarded: invalid MIC\n", handshake);
        return kMessage3Discarded;
    }
    AcceptReplayCounter(r.replayCounter);
    return kMessage3Fresh;
}

void tessarySupplicantKeyRsnWpaBase::SendMessage2(const byte* frame, const ReceivedKeyFrame& r) {
    const byte* kck = m_bHvdpAkm ? m_Hvdp.krk.GetData() : m_Tptk.GetData();
    const dcfSecureByteArray& own = SupplicantIeBytes();
    SendKeyMessage(ReplyVersion(frame[0]), r.descriptorVersion, kck,
                   uint16_t((r.keyInformation & kKeyInfoVersionMask) | kKeyInfoMic | kKeyInfoPairwise),
                   uint16_t(r.keyLength), r.replayCounter, m_aSNonce, nullptr, 0, own.GetData(),
                   own.GetSize());
}

void tessarySupplicantKeyRsnWpaBase::SendMessage4(const byte* frame, const ReceivedKeyFrame& r) {
    SUPP_TRACE(NORMAL, KEYS, "Sending EAPOL-Key 4-way handshake message 4\n");
    SendKeyMessage(ReplyVersion(frame[0]), r.descriptorVersion, Kck(m_Ptk),
                   uint16_t((r.keyInformation & (kKeyInfoVersionMask | kKeyInfoSecure)) | kKeyInfoMic |
                            kKeyInfoPairwise),
                   uint16_t(r.keyLength), r.replayCounter, m_aSNonce, nullptr, 0, nullptr, 0);
}

bool tessarySupplicantKeyRsnWpaBase::CheckGroupMessage(const byte* frame, uint32_t micLength,
                                                       const ReceivedKeyFrame& r) {
    SUPP_TRACE(NORMAL, KEYS, "Processing EAPOL-Key group key message\n");
    if (!(r.keyInformation & kKeyInfoMic)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message discarded: no MIC\n");
        return false;
    }
    if (m_Ptk.GetSize() < 32) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message discarded: PTK not negotiated\n");
        return false;
    }
    if (!VerifyKeyMic(r.descriptorVersion, Kck(m_Ptk), frame, micLength)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message discarded: invalid MIC\n");
        return false;
    }
    AcceptReplayCounter(r.replayCounter);
    return true;
}

bool tessarySupplicantKeyRsnWpaBase::IsInstalledGroupKey(uint32_t keyId, const byte* key,
                                                         uint32_t length) const {
    return m_nInstalledGroupKeyId == int32_t(keyId) && m_InstalledGroupKey.GetSize() == length &&
           CRYPTO_memcmp(m_InstalledGroupKey.GetData(), key, length) == 0;
}

void tessarySupplicantKeyRsnWpaBase::InstallPairwiseKey(uint32_t keyLength, uint64_t rsc) {
    m_bPairwiseKeyRefused =
        !m_pObserver->SetWpaKey(PairwiseCipher(), m_Ptk.GetData() + kTkOffset, keyLength,
                                kKeyIndexRscValid | kKeyIndexPairwise | kKeyIndexTransmit,
                                m_aAuthenticatorAddress, uint32_t(rsc), uint32_t(rsc >> 32));
}

void tessarySupplicantKeyRsnWpaBase::InstallGroupKey(uint32_t keyId, const byte* key, uint32_t length,
                                                     uint32_t keyIndex, uint64_t rsc) {
    if (!m_pObserver->SetWpaKey(GroupCipher(), key, length, keyIndex, m_aAuthenticatorAddress, uint32_t(rsc),
                                uint32_t(rsc >> 32)))
        return;
    m_nInstalledGroupKeyId = int32_t(keyId);
    m_InstalledGroupKey.Assign(key, length);
}

// ---- driver indications

void tessarySupplicantKeyRsnWpaBase::ProcessAuthIndication(uint32_t flags, const byte* a) {
    SUPP_TRACE(NORMAL, KEYS,
               "Received auth indication, flags = %08X, authenticator address: %02X%02X%02X%02X%02X%02X\n",
               unsigned(flags), a[0], a[1], a[2], a[3], a[4], a[5]);
    if (flags & 0x1) {
        SUPP_TRACE(NORMAL, KEYS, "Reauthenticate request\n");
        m_pObserver->RequestReauthentication(const_cast<byte*>(a));
        return;
    }
    if (m_Ptk.GetSize() < 32) return;
    uint16_t keyInfo = uint16_t(m_nKeyVersion) | kKeyInfoRequest | kKeyInfoMic;
    if (flags & 0x8) {
        SUPP_TRACE(NORMAL, KEYS, "Group key error\n");
        keyInfo |= kKeyInfoError | kKeyInfoSecure;
    } else if (flags & 0x4) {
        SUPP_TRACE(NORMAL, KEYS, "Pairwise key error\n");
        keyInfo |= kKeyInfoError | kKeyInfoSecure | kKeyInfoPairwise;
    } else if (flags & 0x2) {
        SUPP_TRACE(NORMAL, KEYS, "Key update\n");
        keyInfo |= kKeyInfoPairwise;
    } else {
        SUPP_TRACE(ERROR, KEYS, "Unknown RSN auth request\n");
        return;
    }
    m_bSNonceValid = false;
    SUPP_TRACE(DETAIL, KEYS, "Issuing EAPOL-Key request\n");
    SendKeyMessage(m_nKind == kKindRsn ? 2 : 1, uint32_t(m_nKeyVersion), m_Ptk.GetData(), keyInfo, 0,
                   m_nRequestReplayCounter, nullptr, nullptr, 0, nullptr, 0);
    ++m_nRequestReplayCounter;
}
