// The link's key manager: the dynamic WEP, WPA and RSN key handlers of one link, of which the
// one chosen by the association's authentication mode receives the link's calls. An
// operation the chosen handler does not support does nothing and answers false.
#pragma once

#include <cstdint>

#include "tessarySupplicantKeyRSN.h"
#include "tessarySupplicantKeyWEP.h"
#include "tessarySupplicantKeyWPA.h"

class tessarySupplicantKeyManager {
  public:
    enum HandlerType : int32_t { kNone = 0, kDynamicWep = 1, kWpa = 2, kRsn = 3 };

    explicit tessarySupplicantKeyManager(tessarySupplicantKeyObserver* observer)
        : m_Wep(observer), m_Wpa(observer), m_Rsn(observer) {}

    // Resets all three handlers and chooses one by the authentication mode: 1 open or 2
    // shared → dynamic WEP; 3 WPA → RSN when the association request carries an RSN element,
    // else WPA; 4 RSN → RSN; anything else none.
    void Select(int32_t mode, const byte* associationElements, uint32_t length);
    int32_t GetType() const { return m_nType; }

    // WEP: both master keys; WPA: the PMK from the first; RSN: the PMK, or under 802.1X the
    // PMKSA of the running handshake. Marks the master keys delivered.
    bool SetMasterKeys(const byte* encryptionKey, uint32_t encryptionLength, const byte* signatureKey,
                       uint32_t signatureLength);
    bool MasterKeysDelivered() const { return m_bDelivered; }
    // Clears the delivered mark; RSN also drops the PMKSA held for the running handshake.
    void ResetMasterKeys();
    bool IsSecure() const;
    bool HasHalfKeys() const { return m_nType == kDynamicWep && m_Wep.HasHalfKeys(); }

    bool SetOwnElement(const byte* elements, uint32_t length);
    bool SetApElement(const byte* elements, uint32_t length);
    bool SetAuthenticatorAddress(const byte* address);
    bool SetSupplicantAddress(const byte* address);
    bool ReceiveKeyFrame(const byte* frame, uint32_t length);
    bool ReceiveAuthenticationStatus(uint32_t flags, const byte* bssid);
    bool StartHvdp(const byte* timestamp, const byte* bssid);
    // True when the reassociation's elements completed a fast hand-off.
    bool CheckHvdpReassociation(const byte* elements, uint32_t length);

    bool SetPmkidCandidates(uint32_t count, const tessarySupplicantKeyRSN::PmkidCandidate* records);
    bool NextPreauthCandidate(byte address[6]);
    bool AddPreauthPmksa(const byte* authenticator, const byte* pmk, uint32_t length);
    // Accepted for the RSN handler and without effect.
    bool SetRsnParameter(int32_t, int32_t) { return m_nType == kRsn; }
    // WPA: fast hand-off state back to none; RSN: also the PMKSA cache and candidate list
    // emptied (an empty PMKID list is reported).
    bool Flush();

    tessarySupplicantKeyWEP& Wep() { return m_Wep; }
    tessarySupplicantKeyWPA& Wpa() { return m_Wpa; }
    tessarySupplicantKeyRSN& Rsn() { return m_Rsn; }

  private:
    // The WPA or RSN handler when one of them is chosen, else NULL.
    tessarySupplicantKeyRsnWpaBase* Pairwise();

    int32_t m_nType = kNone;
    bool m_bDelivered = false;
    tessarySupplicantKeyWEP m_Wep;
    tessarySupplicantKeyWPA m_Wpa;
    tessarySupplicantKeyRSN m_Rsn;
};
