// The key handler of RSN (WPA2) associations: the 4-way and group key handshakes in
// EAPOL-Key frames of descriptor type 2; the PMK of message 1 from the PMKSA cache by
// PMKID, from the fresh 802.1X authentication or the pre-shared key; PMKSA caching,
// opportunistic PMKSAs of a mobility group, the driver's PMKID candidates and the PMKID list
// handed back to it, and the fast-roaming PMKSAs announced in message 3.
#pragma once

#include <memory>

#include "tessarySupplicantKeyRsnWpaBase.h"
#include "vzPMKSA.h"
#include "vzZelkPMKSACache.h"

class tessarySupplicantKeyRSN : public tessarySupplicantKeyRsnWpaBase, public vzRSNDefs, public vzZELKDefs {
  public:
    static constexpr uint32_t kMaxCandidates = 16;
    static constexpr uint32_t kAkm8021X = 0x000FAC01;

    // One PMKID candidate of the driver.
    struct PmkidCandidate {
        byte bssid[6];
        byte flags;     // bit 0: pre-authentication allowed
        byte hasPmksa;  // set by the handler: 1 when a PMKSA of a full authentication exists
    };

    explicit tessarySupplicantKeyRSN(tessarySupplicantKeyObserver* observer);
    ~tessarySupplicantKeyRSN() override;

    bool SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck, uint16_t keyInfo,
                        uint16_t keyLength, uint64_t replayCounter, const byte* nonce, const byte* iv,
                        uint64_t rsc, const byte* keyData, uint32_t keyDataLength) override;

    // The base Reset, then the running handshake's PMKSA is deleted and the candidates
    // emptied.
    void Reset();
    // A new EAP authentication starts: the PMKSA of the running handshake is deleted.
    void DropCurrentPmksa() { m_CurrentPmksa.reset(); }
    // Empties the PMKSA cache and hands the driver an empty PMKID list.
    void FlushSecurityAssociations();
    // The master key of the association: the pre-shared key, or under 802.1X key management
    // the PMK of a new PMKSA for the current access point.
    void SetPmk(const byte* p, uint32_t n);
    // A pre-authentication brought a PMK for another access point.
    void AddPreauthPmksa(const byte* authenticator, const byte* pmk, uint32_t n);
    // The driver's candidates (at most 16 are kept); the PMKID list follows.
    void SetPmkidCandidates(uint32_t count, const PmkidCandidate* records);
    // The next candidate that allows pre-authentication and has no PMKSA of its own.
    bool NextPreauthCandidate(byte address[6]);

    // The first 16 bytes of HMAC-SHA1(PMK, "PMK Name" || AA || SPA).
    static void ComputePmkid(const byte* pmk, uint32_t n, const byte* aa, const byte* spa, byte pmkid[16]);
    // A PMKSA for the authenticator with this station's address.
    std::unique_ptr<vzPMKSA> CreatePmksa(const byte* pmk, uint32_t n, const byte* authenticator,
                                         uint32_t created, bool opportunistic) const;
    // The MKCID the access point announces: 0x00 and the body of its MKCID element, or 0x02
    // and the mobility group of its details element. False when it announces neither.
    static bool GetMkcid(const vz80211InformationElementParser& parser, dcfPrimitiveArray<byte>& mkcid);

    // Read access for the link and tests.
    vzPMKSACache& GetPmksaCache() { return m_PmksaCache; }
    vzZelkPMKSACache& GetZelkCache() { return m_ZelkCache; }
    const vzPMKSA* GetCurrentPmksa() const { return m_CurrentPmksa.get(); }
    uint32_t GetCandidateCount() const { return m_nCandidateCount; }
    const PmkidCandidate& GetCandidate(uint32_t i) const { return m_aCandidates[i]; }

  private:
    bool ProcessMessage1(const byte* frame, const ReceivedKeyFrame& r) override;
    bool ProcessMessage3(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r) override;
    bool ProcessGroupMessage(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r) override;
    // Installs the GTK of a valid GTK element unless it is the installed one.
    void InstallGtk(const vzIE_GTK& gtk, uint64_t rsc);
    // A repeated message 3: the pairwise key and the GTK of its key data, where the link
    // refused them before (a GTK it took is not installed again).
    void InstallRefusedKeys(const byte* frame, const ReceivedKeyFrame& r);
    void StoreZelkPmksa(const vz80211InformationElementParser& keyData);
    void CachePmksa();
    void UpdatePmkidList();

    vzPMKSACache m_PmksaCache;
    vzZelkPMKSACache m_ZelkCache;
    std::unique_ptr<vzPMKSA> m_CurrentPmksa;  // outside the cache while held here
    dcfSecureByteArray m_OpportunisticPmk;
    PmkidCandidate m_aCandidates[kMaxCandidates] = {};
    uint32_t m_nCandidateCount = 0;
    uint32_t m_nCandidateCursor = 0;
    uint32_t m_nOpportunisticPmkCreated = 0;
};
static_assert(sizeof(tessarySupplicantKeyRSN::PmkidCandidate) == 8);
