// The RSN 4-way and group key handshakes, PMKSA caching and the driver's PMKID list.
#include "tessarySupplicantKeyRSN.h"

#include <openssl/crypto.h>

#include <cstring>
#include <ctime>

#include "crypto/dcfHMAC.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "supp_trace.h"

namespace {

constexpr uint32_t kNoCipher = 0x000FAC00;

const byte* Nonce(const byte* frame) { return frame + offsetof(vzEapolDefs::EAPOL_KEY_FRAME, keyNonce); }

void TraceAddress(const char* format, const byte* a) {
    SUPP_TRACE(DETAIL, KEYS, format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

bool SameKey(const dcfSecureByteArray& a, const dcfSecureByteArray& b) {
    return a.GetSize() == b.GetSize() && CRYPTO_memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

// A GTK the driver can take: a valid element whose key fits its key record.
bool UsableGtk(const vzIE_GTK& gtk, uint32_t maxLength) {
    return gtk.IsValid() && gtk.GetKey().GetSize() <= maxLength;
}

}  // namespace

tessarySupplicantKeyRSN::tessarySupplicantKeyRSN(tessarySupplicantKeyObserver* observer)
    : tessarySupplicantKeyRsnWpaBase(kKindRsn, observer) {}

tessarySupplicantKeyRSN::~tessarySupplicantKeyRSN() = default;

bool tessarySupplicantKeyRSN::SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck,
                                             uint16_t keyInfo, uint16_t keyLength, uint64_t replayCounter,
                                             const byte* nonce, const byte* iv, uint64_t rsc,
                                             const byte* keyData, uint32_t keyDataLength) {
    return BuildAndSendKeyMessage(kDescriptorRsn, eapolVersion, descriptorVersion, kck, keyInfo, keyLength,
                                  replayCounter, nonce, iv, rsc, keyData, keyDataLength);
}

void tessarySupplicantKeyRSN::Reset() {
    tessarySupplicantKeyRsnWpaBase::Reset();
    m_CurrentPmksa.reset();
    m_nCandidateCount = 0;
    m_nCandidateCursor = 0;
}

void tessarySupplicantKeyRSN::FlushSecurityAssociations() {
    m_Hvdp.state = HVDP_STATE_NONE;
    m_PmksaCache.Flush();
    SetPmkidCandidates(0, nullptr);
}

void tessarySupplicantKeyRSN::SetPmk(const byte* p, uint32_t n) {
    if (AkmSuite() != kAkm8021X) {
        SUPP_TRACE(DETAIL, KEYS, "Setting PMK:\n");
        m_Pmk.Assign(p, n);
        return;
    }
    // Under 802.1X the PMK reaches the handshake through the PMKSA chosen at message 1.
    if (n == 0) return;
    m_CurrentPmksa = CreatePmksa(p, n, m_aAuthenticatorAddress, dcfGetMonotonicMilliseconds(), false);
}

void tessarySupplicantKeyRSN::AddPreauthPmksa(const byte* authenticator, const byte* pmk, uint32_t n) {
    if (n == 0) return;
    m_PmksaCache.Add(CreatePmksa(pmk, n, authenticator, dcfGetMonotonicMilliseconds(), false));
    UpdatePmkidList();
}

// ---- PMKSAs

void tessarySupplicantKeyRSN::ComputePmkid(const byte* pmk, uint32_t n, const byte* aa, const byte* spa,
                                           byte pmkid[16]) {
    static const char kLabel[] = "PMK Name";
    byte data[sizeof kLabel - 1 + 12];
    std::memcpy(data, kLabel, sizeof kLabel - 1);
    std::memcpy(data + sizeof kLabel - 1, aa, 6);
    std::memcpy(data + sizeof kLabel - 1 + 6, spa, 6);
    byte digest[dcfHmacSha1Context::kDigestSize];
    dcfHmacSha1Context hmac;
    dcfHmacSha1(hmac, pmk, n, data, sizeof data, digest);
    std::memcpy(pmkid, digest, 16);
    dcfSecureZero(digest, sizeof digest);
}

std::unique_ptr<vzPMKSA> tessarySupplicantKeyRSN::CreatePmksa(const byte* pmk, uint32_t n,
                                                              const byte* authenticator, uint32_t created,
                                                              bool opportunistic) const {
    SUPP_TRACE(DETAIL, KEYS, "Computing PMKSA...\n");
    SUPP_TRACE_DATA(DETAIL, KEYS, authenticator, 6, "Authenticator MAC:\n");
    SUPP_TRACE_DATA(DETAIL, KEYS, m_aSupplicantAddress, 6, "Supplicant MAC:\n");
    SUPP_TRACE(DETAIL, KEYS, "PMK:\n");
    byte pmkid[16];
    ComputePmkid(pmk, n, authenticator, m_aSupplicantAddress, pmkid);
    SUPP_TRACE_DATA(DETAIL, KEYS, pmkid, 16, opportunistic ? "PMKID (opportunistic):\n" : "PMKID:\n");
    return vzPMKSA::Create(pmkid, pmk, n, authenticator, created, opportunistic);
}

void tessarySupplicantKeyRSN::CachePmksa() {
    std::unique_ptr<vzPMKSA> entry = std::move(m_CurrentPmksa);
    if (!entry) return;
    if (const ACE_AP_DETAILS* details = m_AuthenticatorIe->GetApDetails().Get()) {
        // A newer full authentication in the mobility group: its older PMKSAs become
        // opportunistic.
        entry->m_MobilityGroup.Assign(details->mobilityGroup, kMobilityGroupSize);
        m_PmksaCache.MarkMobilityGroup(entry->m_MobilityGroup);
    }
    m_OpportunisticPmk.Assign(entry->GetPMK());
    m_nOpportunisticPmkCreated = entry->m_nCreated;
    m_PmksaCache.Add(std::move(entry));
    m_PmksaCache.Prune();
    SUPP_TRACE(DETAIL, KEYS, "PMK SA validated and cached\n");
}

void tessarySupplicantKeyRSN::SetPmkidCandidates(uint32_t count, const PmkidCandidate* records) {
    if (count > kMaxCandidates) count = kMaxCandidates;
    for (uint32_t i = 0; i < count; ++i) {
        const PmkidCandidate& c = records[i];
        SUPP_TRACE(DETAIL, KEYS, "PMKID Candidate: %02X%02X%02X%02X%02X%02X, flags = %d\n", c.bssid[0],
                   c.bssid[1], c.bssid[2], c.bssid[3], c.bssid[4], c.bssid[5], int(c.flags));
        m_aCandidates[i] = c;
    }
    m_nCandidateCount = count;
    m_nCandidateCursor = 0;
    UpdatePmkidList();
}

bool tessarySupplicantKeyRSN::NextPreauthCandidate(byte address[6]) {
    while (m_nCandidateCursor < m_nCandidateCount) {
        const PmkidCandidate& c = m_aCandidates[m_nCandidateCursor++];
        if ((c.flags & 1) && c.hasPmksa == 0) {
            std::memcpy(address, c.bssid, 6);
            return true;
        }
    }
    return false;
}

void tessarySupplicantKeyRSN::UpdatePmkidList() {
    m_PmksaCache.PruneOpportunistic();
    m_PmksaCache.ClearInUse();
    m_PmksaCache.Prune();
    tessaryPmkidMapEntry list[kMaxCandidates] = {};
    uint32_t made = 0;
    for (uint32_t i = 0; i < m_nCandidateCount; ++i) {
        PmkidCandidate& c = m_aCandidates[i];
        if (made == kMaxCandidates) {
            c.hasPmksa = 1;
            continue;
        }
        vzPMKSA* entry = m_PmksaCache.FindByMac(c.bssid);
        if (entry != nullptr && entry->m_bOpportunistic && !SameKey(entry->GetPMK(), m_OpportunisticPmk)) {
            // Derived from a PMK that is no longer the latest: the next prune deletes it.
            m_PmksaCache.RemoveFromMacIndex(entry);
            entry = nullptr;
        }
        if (entry == nullptr && m_OpportunisticPmk.GetSize() != 0)
            entry = m_PmksaCache.Add(CreatePmksa(m_OpportunisticPmk.GetData(), m_OpportunisticPmk.GetSize(),
                                                 c.bssid, m_nOpportunisticPmkCreated, true));
        c.hasPmksa = entry != nullptr && !entry->m_bOpportunistic ? 1 : 0;
        if (entry == nullptr) continue;
        entry->m_bInUse = true;
        std::memcpy(list[made].bssid, c.bssid, 6);
        std::memcpy(list[made].pmkid, entry->GetPMKID(), 16);
        ++made;
    }
    SUPP_TRACE_DATA(DETAIL, KEYS, list, made * sizeof(tessaryPmkidMapEntry), "Setting PMKID Map, %d items\n",
                    int(made));
    m_pObserver->SetPmkidList(made, list);
}

bool tessarySupplicantKeyRSN::GetMkcid(const vz80211InformationElementParser& parser,
                                       dcfPrimitiveArray<byte>& mkcid) {
    const auto& element = parser.GetZelkMkcid();
    if (element.IsValid()) {
        const byte kind = 0x00;
        mkcid.Assign(&kind, 1);
        mkcid.Append(element.GetPayload());
        SUPP_TRACE_DATA(DETAIL, KEYS, mkcid.GetData(), mkcid.GetSize(), "[ZELK] Using MKCID:\n");
        return true;
    }
    if (const ACE_AP_DETAILS* details = parser.GetApDetails().Get()) {
        const byte kind = 0x02;
        mkcid.Assign(&kind, 1);
        mkcid.Append(details->mobilityGroup, kMobilityGroupSize);
        SUPP_TRACE_DATA(DETAIL, KEYS, mkcid.GetData(), mkcid.GetSize(),
                        "[ZELK] Using MobilityGroupIdentifier as MKCID:\n");
        return true;
    }
    SUPP_TRACE(DETAIL, KEYS, "[ZELK] MKCID not found\n");
    return false;
}

void tessarySupplicantKeyRSN::StoreZelkPmksa(const vz80211InformationElementParser& keyData) {
    const ZELK_UPDATE* update = keyData.GetZelkUpdate().Get();
    if (update == nullptr) return;
    static const char kStars[] = "********************************************************\n";
    SUPP_TRACE(DETAIL, KEYS, "%s", kStars);
    SUPP_TRACE(DETAIL, KEYS, "[ZELK] Received ZELK Update element in handshake\n");
    SUPP_TRACE(DETAIL, KEYS, "%s", kStars);
    SUPP_TRACE_DATA(DETAIL, KEYS, keyData.GetZelkUpdate().GetRawData(), keyData.GetZelkUpdate().GetRawSize(),
                    "ZELK Update element:\n");
    dcfPrimitiveArray<byte> mkcid;
    if (!GetMkcid(*m_AuthenticatorIe, mkcid) || m_Pmk.GetSize() == 0) return;
    vzZelkPMKSA* entry = vzZelkPMKSA::Create(mkcid.GetData(), mkcid.GetSize(), m_Pmk.GetData(),
                                             m_Pmk.GetSize(), uint32_t(time(nullptr)), update->GetLifetime());
    m_ZelkCache.Add(entry);
    entry->Release();
    SUPP_TRACE(DETAIL, KEYS, "[ZELK] ZELK PMKSA added to cache\n");
}

// ---- frames

bool tessarySupplicantKeyRSN::ProcessMessage1(const byte* frame, const ReceivedKeyFrame& r) {
    SUPP_TRACE(NORMAL, KEYS, "Processing EAPOL-Key 4-way handshake message 1\n");
    if (VZSTK_TraceEnabled(VZSTK_TRACE_DETAIL)) {
        TraceAddress("Authenticator address: %02X%02X%02X%02X%02X%02X\n", m_aAuthenticatorAddress);
        TraceAddress("Supplicant address: %02X%02X%02X%02X%02X%02X\n", m_aSupplicantAddress);
        const dcfSecureByteArray& ap = AuthenticatorIeBytes();
        SUPP_TRACE_DATA(DETAIL, KEYS, ap.GetData(), ap.GetSize(), "Authenticator RSN information element:\n");
        const dcfSecureByteArray& own = SupplicantIeBytes();
        SUPP_TRACE_DATA(DETAIL, KEYS, own.GetData(), own.GetSize(), "Supplicant RSN information element:\n");
    }
    if (AuthenticatorIeBytes().GetSize() == 0)
        SUPP_TRACE(WARNING, KEYS, "Warning: Authenticator RSN information element is empty\n");
    if (SupplicantIeBytes().GetSize() == 0)
        SUPP_TRACE(WARNING, KEYS, "Warning: Supplicant RSN information element is empty\n");
    // Message 1 carries no MIC: its key data is read only as sent in the clear.
    if (r.keyInformation & kKeyInfoEncryptedKeyData) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 1 discarded: invalid Key Data\n");
        return false;
    }
    vz80211InformationElementParser keyData;
    keyData.ParseBuffer(frame + kKeyFrameSize, r.keyDataLength);
    m_pObserver->PmkRequired();  // the link answers through SetPmk before it returns
    if (AkmSuite() == kAkm8021X) {
        const vzIE_PMKID& kde = keyData.GetPmkid();
        if (kde.IsValid()) {
            const byte* pmkid = kde.GetPmkid();
            SUPP_TRACE_DATA(DETAIL, KEYS, pmkid, 16, "PMKID from handshake message 1:\n");
            if (m_CurrentPmksa && std::memcmp(m_CurrentPmksa->GetPMKID(), pmkid, 16) != 0)
                m_CurrentPmksa.reset();
            if (!m_CurrentPmksa) {
                vzPMKSA* cached = m_PmksaCache.FindByPmkid(pmkid);
                if (cached == nullptr) {
                    SUPP_TRACE(ERROR, KEYS,
                               "EAPOL-Key handshake message 1 discarded: PMKID not found in cache\n");
                    UpdatePmkidList();
                    return false;
                }
                SUPP_TRACE(DETAIL, KEYS, "PMKID found in cache\n");
                m_CurrentPmksa = m_PmksaCache.Detach(cached);
                if (std::memcmp(m_CurrentPmksa->GetAuthenticator(), m_aAuthenticatorAddress, 6) != 0) {
                    SUPP_TRACE(DETAIL, KEYS, "PMKID Authenticator MAC has changed!\n");
                    std::memcpy(m_CurrentPmksa->m_aAuthenticator, m_aAuthenticatorAddress, 6);
                }
            }
            m_pObserver->PmkidMatched();
        } else {
            SUPP_TRACE(WARNING, KEYS, "No PMKID found in handshake message 1\n");
        }
        if (m_CurrentPmksa) m_Pmk.Assign(m_CurrentPmksa->GetPMK());
        if (m_Pmk.GetSize() == 0) {
            SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 1 discarded: no PMK or PMKID for lookup\n");
            return false;
        }
    } else if (m_Pmk.GetSize() == 0) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 1 discarded: no pre-shared key\n");
        return false;
    }
    DeriveTemporalKeys(Nonce(frame), r.keyLength);
    SUPP_TRACE(NORMAL, KEYS, "Sending EAPOL-Key 4-way handshake message 2\n");
    SendMessage2(frame, r);
    return true;
}

void tessarySupplicantKeyRSN::InstallGtk(const vzIE_GTK& gtk, uint64_t rsc) {
    const dcfPrimitiveArrayBase<byte>& key = gtk.GetKey();
    if (IsInstalledGroupKey(gtk.GetKeyId(), key.GetData(), key.GetSize())) {
        SUPP_TRACE(NORMAL, KEYS,
                   "EAPOL-Key group key repeats the installed group key: not installed again\n");
        return;
    }
    uint32_t keyIndex = gtk.GetKeyId() | kKeyIndexRscValid;
    if (gtk.GetTx()) keyIndex |= kKeyIndexTransmit;
    InstallGroupKey(gtk.GetKeyId(), key.GetData(), key.GetSize(), keyIndex, rsc);
}

void tessarySupplicantKeyRSN::InstallRefusedKeys(const byte* frame, const ReceivedKeyFrame& r) {
    if (m_bPairwiseKeyRefused) InstallPairwiseKey(r.keyLength, 0);
    vz80211InformationElementParser keyData;
    if (!(r.keyInformation & kKeyInfoEncryptedKeyData) || !DecryptAndParseKeyData(frame, m_Ptk, keyData))
        return;
    const vzIE_GTK& gtk = keyData.GetGtk();
    if (gtk.IsPresent() && UsableGtk(gtk, kMaxInstalledKeyLength)) InstallGtk(gtk, ReadRsc(frame));
}

bool tessarySupplicantKeyRSN::ProcessMessage3(const byte* frame, uint32_t micLength,
                                              const ReceivedKeyFrame& r) {
    const Message3Verdict verdict = CheckMessage3(frame, micLength, r, "handshake");
    if (verdict == kMessage3Repeated) InstallRefusedKeys(frame, r);
    if (verdict != kMessage3Fresh) return verdict == kMessage3Repeated;
    vz80211InformationElementParser keyData;
    if (!DecryptAndParseKeyData(frame, m_Tptk, keyData)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 3 discarded: error decrypting KeyData\n");
        m_pObserver->KeyHandshakeFailed(4);
        return false;
    }
    if (m_bAuthenticatorIeKnown) {
        const vzIE_RSN& signedElement = keyData.GetRsn();
        if (!signedElement.IsPresent()) {
            SUPP_TRACE(ERROR, KEYS,
                       "EAPOL-Key handshake message 3 discarded: did not receive authenticator IE\n");
            m_pObserver->KeyHandshakeFailed(2);
            return false;
        }
        // The element the access point signed must be the one it announced, byte for byte.
        const dcfSecureByteArray& announced = AuthenticatorIeBytes();
        if (!SameKey(announced, signedElement.GetRaw())) {
            SUPP_TRACE(ERROR, KEYS,
                       "EAPOL-Key handshake message 3 discarded: authenticator IE does not match\n");
            SUPP_TRACE_DATA(ERROR, KEYS, announced.GetData(), announced.GetSize(),
                            "Unsigned authenticator IE (from beacon/probe):\n");
            SUPP_TRACE_DATA(ERROR, KEYS, signedElement.GetRawData(), signedElement.GetRawSize(),
                            "Signed authenticator IE (from message 3):\n");
            m_pObserver->KeyHandshakeFailed(2);
            return false;
        }
        SUPP_TRACE(DETAIL, KEYS, "Authenticator IE has been validated\n");
    } else {
        SUPP_TRACE(WARNING, KEYS,
                   "Authenticator information element from beacon/probe not available - cannot validate\n");
    }
    const vzIE_GTK& gtk = keyData.GetGtk();
    if (gtk.IsPresent()) {
        if (!(r.keyInformation & kKeyInfoEncryptedKeyData)) {
            SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 3 discarded: unencrypted GTK\n");
            m_pObserver->KeyHandshakeFailed(3);
            return false;
        }
        if (!UsableGtk(gtk, kMaxInstalledKeyLength)) {
            SUPP_TRACE(ERROR, KEYS, "EAPOL-Key handshake message 3 discarded: error parsing GTK\n");
            m_pObserver->KeyHandshakeFailed(3);
            return false;
        }
    } else if (GroupCipher() != kNoCipher) {
        SUPP_TRACE(WARNING, KEYS, "Warning: Handshake 3 did not contain a GTK\n");
    }
    InstallPtk(r.descriptorVersion, r.keyLength);
    StoreZelkPmksa(keyData);
    if (AkmSuite() == kAkm8021X) {
        CachePmksa();
        m_pObserver->PmksaCached();
    }
    SendMessage4(frame, r);
    if (r.keyInformation & kKeyInfoInstall)
        InstallPairwiseKey(r.keyLength, 0);
    else
        SUPP_TRACE(WARNING, KEYS, "Install bit in Key Information not set: pairwise key will not be used\n");
    if (gtk.IsPresent()) InstallGtk(gtk, ReadRsc(frame));
    if (r.keyInformation & kKeyInfoSecure)
        m_bSecure = true;
    else
        SUPP_TRACE(WARNING, KEYS, "Warning: Handshake 3 Key Information did not have the Secure bit set\n");
    return true;
}

bool tessarySupplicantKeyRSN::ProcessGroupMessage(const byte* frame, uint32_t micLength,
                                                  const ReceivedKeyFrame& r) {
    if (!CheckGroupMessage(frame, micLength, r)) return false;
    if (!(r.keyInformation & kKeyInfoEncryptedKeyData)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message 1 discarded: unencrypted GTK\n");
        m_pObserver->KeyHandshakeFailed(3);
        return false;
    }
    vz80211InformationElementParser keyData;
    if (!DecryptAndParseKeyData(frame, m_Ptk, keyData)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message 1 discarded: error decrypting KeyData\n");
        m_pObserver->KeyHandshakeFailed(4);
        return false;
    }
    const vzIE_GTK& gtk = keyData.GetGtk();
    if (!gtk.IsPresent()) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message 1 discarded: GTK IE not found\n");
        m_pObserver->KeyHandshakeFailed(3);
        return false;
    }
    if (!UsableGtk(gtk, kMaxInstalledKeyLength)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key group key message 1 discarded: error parsing GTK\n");
        m_pObserver->KeyHandshakeFailed(3);
        return false;
    }
    InstallGtk(gtk, ReadRsc(frame));
    if (r.keyInformation & kKeyInfoSecure) m_bSecure = true;
    SUPP_TRACE(NORMAL, KEYS, "Sending EAPOL-Key group key acknowledgement\n");
    SendKeyMessage(ReplyVersion(frame[0]), r.descriptorVersion, Kck(m_Ptk),
                   uint16_t((r.keyInformation & (kKeyInfoVersionMask | kKeyInfoSecure)) | kKeyInfoMic),
                   uint16_t(r.keyLength), r.replayCounter, nullptr, nullptr, 0, nullptr, 0);
    return true;
}
