// The WPA 4-way and group key handshakes.
#include "tessarySupplicantKeyWPA.h"

#include <cstring>

#include "supp_trace.h"

namespace {

constexpr uint32_t kKeyDataOffset = offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyDataLength) + 2;

const byte* Nonce(const byte* frame) { return frame + offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyNonce); }
const byte* Iv(const byte* frame) { return frame + offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyIv); }

void TraceAddress(const char* format, const byte* a) {
    SUPP_TRACE(DETAIL, KEYS, format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace

bool tessarySupplicantKeyWPA::SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck,
                                             uint16_t keyInfo, uint16_t keyLength, uint64_t replayCounter,
                                             const byte* nonce, const byte* iv, uint64_t rsc,
                                             const byte* keyData, uint32_t keyDataLength) {
    return BuildAndSendKeyMessage(kDescriptorWpa, eapolVersion, descriptorVersion, kck, keyInfo, keyLength,
                                  replayCounter, nonce, iv, rsc, keyData, keyDataLength);
}

void tessarySupplicantKeyWPA::SetPmk(const byte* p, uint32_t n) {
    SUPP_TRACE(DETAIL, KEYS, "Setting PMK:\n");
    tessarySupplicantKeyRsnWpaBase::SetPmk(p, n);
}

bool tessarySupplicantKeyWPA::ProcessMessage1(const byte* frame, const ReceivedKeyFrame& r) {
    SUPP_TRACE(NORMAL, KEYS, "Processing EAPOL-Key 4-way handshake message 1\n");
    m_pObserver->PmkRequired();  // the link answers through SetPmk before it returns
    if (m_Pmk.GetSize() == 0) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key pairwise key message 1 discarded: no PMK\n");
        return false;
    }
    if (VZSTK_TraceEnabled(VZSTK_TRACE_DETAIL)) {
        TraceAddress("Authenticator address: %02X%02X%02X%02X%02X%02X\n", m_aAuthenticatorAddress);
        const dcfSecureByteArray& ap = AuthenticatorIeBytes();
        SUPP_TRACE_DATA(DETAIL, KEYS, ap.GetData(), ap.GetSize(), "Authenticator WPA information element:\n");
        TraceAddress("Supplicant address: %02X%02X%02X%02X%02X%02X\n", m_aSupplicantAddress);
        const dcfSecureByteArray& own = SupplicantIeBytes();
        SUPP_TRACE_DATA(DETAIL, KEYS, own.GetData(), own.GetSize(), "Supplicant WPA information element:\n");
    }
    if (AuthenticatorIeBytes().GetSize() == 0)
        SUPP_TRACE(WARNING, KEYS, "Warning: Authenticator WPA information element is empty\n");
    if (SupplicantIeBytes().GetSize() == 0)
        SUPP_TRACE(WARNING, KEYS, "Warning: Supplicant WPA information element is empty\n");
    DeriveTemporalKeys(Nonce(frame), r.keyLength);
    SUPP_TRACE(NORMAL, KEYS, "Sending EAPOL-Key 4-way handshake message 2\n");
    SendMessage2(frame, r);
    return true;
}

bool tessarySupplicantKeyWPA::ProcessMessage3(const byte* frame, uint32_t micLength,
                                              const ReceivedKeyFrame& r) {
    const Message3Verdict verdict = CheckMessage3(frame, micLength, r, "pairwise key");
    // A repeat installs the pairwise key when the link refused it before.
    if (verdict == kMessage3Repeated && m_bPairwiseKeyRefused)
        InstallPairwiseKey(r.keyLength, ReadRsc(frame));
    if (verdict != kMessage3Fresh) return verdict == kMessage3Repeated;
    if (m_bAuthenticatorIeKnown) {
        // The element the access point signed must be the one it announced, byte for byte.
        const dcfSecureByteArray& announced = AuthenticatorIeBytes();
        const byte* keyData = frame + kKeyDataOffset;
        if (announced.GetSize() != r.keyDataLength ||
            std::memcmp(announced.GetData(), keyData, r.keyDataLength) != 0) {
            SUPP_TRACE(ERROR, KEYS,
                       "EAPOL-Key pairwise key message 3 discarded: authenticator IE does not match\n");
            SUPP_TRACE_DATA(ERROR, KEYS, announced.GetData(), announced.GetSize(),
                            "Unsigned authenticator IE (from beacon/probe):\n");
            SUPP_TRACE_DATA(ERROR, KEYS, keyData, r.keyDataLength,
                            "Signed authenticator IE (from message 3):\n");
            m_pObserver->KeyHandshakeFailed(2);
            return false;
        }
        SUPP_TRACE(DETAIL, KEYS, "Authenticator IE has been validated\n");
    } else {
        SUPP_TRACE(WARNING, KEYS,
                   "Authenticator information element from beacon/probe not available - cannot validate\n");
    }
    InstallPtk(r.descriptorVersion, r.keyLength);
    if (r.keyInformation & kKeyInfoSecure) m_bSecure = true;
    SendMessage4(frame, r);
    if (r.keyInformation & kKeyInfoInstall) InstallPairwiseKey(r.keyLength, ReadRsc(frame));
    return true;
}

bool tessarySupplicantKeyWPA::DecryptWpaGroupKey(uint32_t keyLength, uint32_t version, const byte* iv,
                                                 const dcfSecureByteArray& ptk, const byte* keyData,
                                                 uint32_t keyDataLength, dcfSecureByteArray& out) {
    out.Clear();
    if (keyLength > kMaxInstalledKeyLength || ptk.GetSize() < 32) return false;
    if (version == kKeyInfoVersionMd5Rc4) {
        if (keyDataLength < keyLength) return false;
        return DecryptKeyData(version, iv, ptk, keyData, keyLength, out);
    }
    if (version == kKeyInfoVersionSha1Aes) {
        if (keyDataLength <= 15 || (keyDataLength & ~7u) - 8 < keyLength) return false;
        if (!DecryptKeyData(version, iv, ptk, keyData, keyDataLength, out)) return false;
        out.SetSize(keyLength);
        return true;
    }
    return false;
}

bool tessarySupplicantKeyWPA::ProcessGroupMessage(const byte* frame, uint32_t micLength,
                                                  const ReceivedKeyFrame& r) {
    if (!CheckGroupMessage(frame, micLength, r)) return false;
    const uint32_t keyId = (r.keyInformation & kKeyInfoIndexMask) >> 4;
    uint32_t keyIndex = keyId | kKeyIndexRscValid;
    if (r.keyInformation & kKeyInfoInstall) keyIndex |= kKeyIndexTransmit;
    dcfSecureByteArray groupKey;
    if (!DecryptWpaGroupKey(r.keyLength, r.descriptorVersion, Iv(frame), m_Ptk, frame + kKeyDataOffset,
                            r.keyDataLength, groupKey)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message discarded: error decrypting group key\n");
        m_pObserver->KeyHandshakeFailed(4);
        return false;
    }
    SendKeyMessage(ReplyVersion(frame[0]), r.descriptorVersion, Kck(m_Ptk),
                   uint16_t((r.keyInformation & (kKeyInfoVersionMask | kKeyInfoIndexMask | kKeyInfoSecure)) |
                            kKeyInfoMic),
                   uint16_t(r.keyLength), r.replayCounter, nullptr, nullptr, 0, nullptr, 0);
    if (IsInstalledGroupKey(keyId, groupKey.GetData(), groupKey.GetSize())) {
        SUPP_TRACE(NORMAL, KEYS,
                   "EAPOL-Key group key message repeats the installed group key: not installed again\n");
    } else {
        InstallGroupKey(keyId, groupKey.GetData(), groupKey.GetSize(), keyIndex, ReadRsc(frame));
    }
    if (r.keyInformation & kKeyInfoSecure) m_bSecure = true;
    SUPP_TRACE(NORMAL, KEYS, "Sending EAPOL-Key group key acknowledgement\n");
    return true;
}
