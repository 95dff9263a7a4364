// The key manager: dispatch of the link's key calls to the chosen handler.
#include "tessarySupplicantKeyManager.h"

#include "tessarySuppNetworkInfo.h"
#include "vz80211InformationElement.h"

void tessarySupplicantKeyManager::Select(int32_t mode, const byte* associationElements, uint32_t length) {
    m_bDelivered = false;
    m_Wep.Reset();
    m_Wpa.Reset();
    m_Rsn.Reset();
    if (mode == VZ_802_11_AUTHENTICATION_MODE_OPEN || mode == VZ_802_11_AUTHENTICATION_MODE_SHARED) {
        m_nType = kDynamicWep;
    } else if (mode == VZ_802_11_AUTHENTICATION_MODE_WPA) {
        const vz80211InformationElementParser request(associationElements, length);
        m_nType = request.GetRsn().IsPresent() ? kRsn : kWpa;
    } else {
        m_nType = mode == VZ_802_11_AUTHENTICATION_MODE_RSN ? kRsn : kNone;
    }
}

tessarySupplicantKeyRsnWpaBase* tessarySupplicantKeyManager::Pairwise() {
    if (m_nType == kWpa) return &m_Wpa;
    if (m_nType == kRsn) return &m_Rsn;
    return nullptr;
}

bool tessarySupplicantKeyManager::SetMasterKeys(const byte* encryptionKey, uint32_t encryptionLength,
                                                const byte* signatureKey, uint32_t signatureLength) {
    if (m_nType == kDynamicWep)
        m_Wep.SetMasterKeys(encryptionKey, encryptionLength, signatureKey, signatureLength);
    else if (m_nType == kWpa)
        m_Wpa.SetPmk(encryptionKey, encryptionLength);
    else if (m_nType == kRsn)
        m_Rsn.SetPmk(encryptionKey, encryptionLength);
    else
        return false;
    m_bDelivered = true;
    return true;
}

void tessarySupplicantKeyManager::ResetMasterKeys() {
    m_bDelivered = false;
    if (m_nType == kRsn) m_Rsn.DropCurrentPmksa();
}

bool tessarySupplicantKeyManager::IsSecure() const {
    if (m_nType == kDynamicWep) return m_Wep.IsSecure();
    if (m_nType == kWpa) return m_Wpa.IsSecure();
    if (m_nType == kRsn) return m_Rsn.IsSecure();
    return false;
}

bool tessarySupplicantKeyManager::SetOwnElement(const byte* elements, uint32_t length) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->SetSupplicantIe(elements, length);
    return true;
}

bool tessarySupplicantKeyManager::SetApElement(const byte* elements, uint32_t length) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->SetAuthenticatorIe(elements, length);
    return true;
}

bool tessarySupplicantKeyManager::SetAuthenticatorAddress(const byte* address) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->SetAuthenticatorAddress(address);
    return true;
}

bool tessarySupplicantKeyManager::SetSupplicantAddress(const byte* address) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->SetSupplicantAddress(address);
    return true;
}

bool tessarySupplicantKeyManager::ReceiveKeyFrame(const byte* frame, uint32_t length) {
    if (m_nType == kDynamicWep) return m_Wep.ReceiveKeyFrame(frame, length);
    if (m_nType == kWpa) return m_Wpa.ProcessEapolKey(frame, length);
    if (m_nType == kRsn) return m_Rsn.ProcessEapolKey(frame, length);
    return false;
}

bool tessarySupplicantKeyManager::ReceiveAuthenticationStatus(uint32_t flags, const byte* bssid) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->ProcessAuthIndication(flags, bssid);
    return true;
}

bool tessarySupplicantKeyManager::StartHvdp(const byte* timestamp, const byte* bssid) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    if (h == nullptr) return false;
    h->StartHvdp(timestamp, bssid);
    return true;
}

bool tessarySupplicantKeyManager::CheckHvdpReassociation(const byte* elements, uint32_t length) {
    tessarySupplicantKeyRsnWpaBase* h = Pairwise();
    return h != nullptr && h->ProcessReassociationIes(elements, length);
}

bool tessarySupplicantKeyManager::SetPmkidCandidates(uint32_t count,
                                                     const tessarySupplicantKeyRSN::PmkidCandidate* records) {
    if (m_nType != kRsn) return false;
    m_Rsn.SetPmkidCandidates(count, records);
    return true;
}

bool tessarySupplicantKeyManager::NextPreauthCandidate(byte address[6]) {
    return m_nType == kRsn && m_Rsn.NextPreauthCandidate(address);
}

bool tessarySupplicantKeyManager::AddPreauthPmksa(const byte* authenticator, const byte* pmk,
                                                  uint32_t length) {
    if (m_nType != kRsn) return false;
    m_Rsn.AddPreauthPmksa(authenticator, pmk, length);
    return true;
}

bool tessarySupplicantKeyManager::Flush() {
    if (m_nType == kWpa) {
        m_Wpa.FlushSecurityAssociations();
        return true;
    }
    if (m_nType == kRsn) {
        m_Rsn.FlushSecurityAssociations();
        return true;
    }
    return false;
}
