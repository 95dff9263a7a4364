// The key handler of WPA associations: the 4-way and group key handshakes in EAPOL-Key
// frames of descriptor type 254. Message 3 carries the authenticator's WPA element in the
// clear; the group key travels alone, encrypted, in the group message's key data, its
// index and Tx flag in the key information.
#pragma once

#include "tessarySupplicantKeyRsnWpaBase.h"

class tessarySupplicantKeyWPA : public tessarySupplicantKeyRsnWpaBase {
  public:
    explicit tessarySupplicantKeyWPA(tessarySupplicantKeyObserver* observer)
        : tessarySupplicantKeyRsnWpaBase(kKindWpa, observer) {}

    bool SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck, uint16_t keyInfo,
                        uint16_t keyLength, uint64_t replayCounter, const byte* nonce, const byte* iv,
                        uint64_t rsc, const byte* keyData, uint32_t keyDataLength) override;

    // The PSK or the 802.1X master key; the link hands it over when asked.
    void SetPmk(const byte* p, uint32_t n);
    void FlushSecurityAssociations() { m_Hvdp.state = HVDP_STATE_NONE; }

    // The group key of a group message: version 1 RC4 over the first keyLength bytes with
    // IV || KEK after 256 discarded keystream bytes; version 2 AES key unwrap of the key
    // data (rounded down to whole semiblocks), its first keyLength bytes. False when the key
    // data is too short, the unwrap fails, the version is unknown or the key is longer than
    // the driver's key record.
    static bool DecryptWpaGroupKey(uint32_t keyLength, uint32_t version, const byte* iv,
                                   const dcfSecureByteArray& ptk, const byte* keyData, uint32_t keyDataLength,
                                   dcfSecureByteArray& out);

  private:
    bool ProcessMessage1(const byte* frame, const ReceivedKeyFrame& r) override;
    bool ProcessMessage3(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r) override;
    bool ProcessGroupMessage(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r) override;
};
