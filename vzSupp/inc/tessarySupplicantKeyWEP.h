// Dynamic WEP keys: after EAP the access point sends the WEP keys in EAPOL-Key frames of
// descriptor type 1, signed with the master signature key and encrypted with the master
// encryption key of the EAP method. The handler verifies each frame and asks the link to
// install the key; the link opens the port on both keys, or on one after a grace time.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "tessarySupplicantKeyObserver.h"
#include "vzEapolDefs.h"

class tessarySupplicantKeyWEP : public vzEapolDefs {
  public:
    static constexpr uint32_t kIvSize = 16;
    static constexpr uint32_t kSignatureSize = 16;
    static constexpr uint32_t kMinBodyLength = 44;
    static constexpr uint32_t kMaxWepKey = 32;  // what the driver's key record holds

    explicit tessarySupplicantKeyWEP(tessarySupplicantKeyObserver* observer);
    tessarySupplicantKeyWEP(const tessarySupplicantKeyWEP&) = delete;
    tessarySupplicantKeyWEP& operator=(const tessarySupplicantKeyWEP&) = delete;

    // The EAP method's keys: 32 + 32 bytes, or the same 16 bytes twice.
    void SetMasterKeys(const byte* encryptionKey, uint32_t encryptionLength, const byte* signatureKey,
                       uint32_t signatureLength);
    // One whole EAPOL frame (header included). True when it was accepted.
    bool ReceiveKeyFrame(const byte* frame, uint32_t length);
    bool IsSecure() const { return m_bUnicastKey && m_bBroadcastKey; }
    bool HasHalfKeys() const { return m_bUnicastKey || m_bBroadcastKey; }
    // At every port up: keys, replay counter, index and flags cleared.
    void Reset();

  private:
    bool ParseAndVerify(const byte* frame, uint32_t length, dcfSecureByteArray& key, uint32_t& keyIndex,
                        uint64_t& replayCounter);

    tessarySupplicantKeyObserver* m_pObserver;  // the link; not owned
    dcfSecureByteArray m_Rc4Key;                // 16 bytes for the frame's IV, then the encryption key
    dcfSecureByteArray m_SignatureKey;
    dcfSecureByteArray m_WepKey;
    uint64_t m_nReplayCounter = 0;  // of the last accepted frame
    bool m_bReplayCounterSet = false;
    uint32_t m_nKeyIndex = 0;  // bit 31: the unicast key
    bool m_bUnicastKey = false;
    bool m_bBroadcastKey = false;
    bool m_bMasterKeysSet = false;
};
