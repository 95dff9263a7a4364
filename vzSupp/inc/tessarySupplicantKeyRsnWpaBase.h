// The common base of the WPA and RSN pairwise key handlers: the key state of one
// association and everything the two handshakes share — the EAPOL-Key frame of
// descriptors 2 and 254, the receive checks and the replay rule, nonces, the IEEE 802.11i
// PRF and PTK, the two MIC versions, key-data decryption, key installation and the
// EAPOL-Key request that answers a driver's authentication indication.
//
// Keys (PMK, TPTK, PTK, KRK, BTK) live in wiping storage and are never traced.
#pragma once

#include <cstdint>
#include <memory>

#include "collections/dcfPrimitiveArray.h"
#include "tessarySupplicantKeyObserver.h"
#include "vz80211InformationElement.h"
#include "vzEapolDefs.h"

class tessarySupplicantKeyRsnWpaBase : public vzEapolDefs, public vzYRTDefs {
  public:
    enum Kind : int32_t { kKindWpa = 0, kKindRsn = 1 };
    enum HvdpState : int32_t { HVDP_STATE_NONE = 0, HVDP_STATE_FAST_HANDOFF = 1, HVDP_STATE_COMPLETE = 2 };

    static constexpr uint32_t kKckSize = 16;
    static constexpr uint32_t kKekSize = 16;
    static constexpr uint32_t kTkOffset = 32;
    static constexpr uint32_t kMaxKeyLength = 256;
    static constexpr uint32_t kHvdpAkm = 0x00409600;

    // The fast hand-off record: it survives Reset so that a hand-off begun before a
    // reassociation can complete after it.
    struct HvdpRecord {
        int32_t state = HVDP_STATE_NONE;
        uint32_t requestNumber = 0;
        dcfPrimitiveArray<byte> savedElement;
        dcfSecureByteArray krk;  // 16 bytes when known
        dcfSecureByteArray btk;  // 32 bytes when known
        uint32_t savedKeyLength = 0;
    };

    // What the common receive checks read from a frame that passed them.
    struct ReceivedKeyFrame {
        uint16_t keyInformation = 0;
        uint32_t descriptorVersion = 0;
        uint32_t keyLength = 0;
        uint64_t replayCounter = 0;
        uint32_t keyDataLength = 0;
    };

    tessarySupplicantKeyRsnWpaBase(int32_t kind, tessarySupplicantKeyObserver* observer);
    tessarySupplicantKeyRsnWpaBase(const tessarySupplicantKeyRsnWpaBase&) = delete;
    tessarySupplicantKeyRsnWpaBase& operator=(const tessarySupplicantKeyRsnWpaBase&) = delete;
    virtual ~tessarySupplicantKeyRsnWpaBase() = default;

    // Builds, signs and sends one frame of the handler's descriptor type. nonce, iv and
    // keyData may be NULL (the fields stay zero). False, and nothing sent, when the MIC
    // bit is set and no MIC can be computed.
    virtual bool SendKeyMessage(byte eapolVersion, uint32_t descriptorVersion, const byte* kck,
                                uint16_t keyInfo, uint16_t keyLength, uint64_t replayCounter,
                                const byte* nonce, const byte* iv, uint64_t rsc, const byte* keyData,
                                uint32_t keyDataLength) = 0;

    void Reset();
    void SetAuthenticatorAddress(const byte* address) { std::memcpy(m_aAuthenticatorAddress, address, 6); }
    void SetSupplicantAddress(const byte* address) { std::memcpy(m_aSupplicantAddress, address, 6); }
    void SetAuthenticatorIe(const byte* p, uint32_t n);
    void SetSupplicantIe(const byte* p, uint32_t n);
    void SetPmk(const byte* p, uint32_t n) { m_Pmk.Assign(p, n); }
    bool IsSecure() const { return m_bSecure; }
    void ProcessAuthIndication(uint32_t flags, const byte* address);
    // A received EAPOL-Key frame: after the common receive checks, a group key message, a
    // message 3 (pairwise, MIC set) or a message 1, each to the handshake's own handler. True
    // when the frame was accepted and answered (message 2, message 4 or the group key
    // acknowledgement sent).
    bool ProcessEapolKey(const byte* frame, uint32_t length);

    // The raw RSN (RSN handler) or WPA (WPA handler) element of each parser; empty when none.
    const dcfSecureByteArray& AuthenticatorIeBytes() const;
    const dcfSecureByteArray& SupplicantIeBytes() const;
    // The first pairwise and AKM suites of the station's own element, or 0x000FAC00 (RSN) /
    // 0x0050F200 (WPA) when its list is empty; the group suite of the own element.
    uint32_t PairwiseCipher() const;
    uint32_t AkmSuite() const;
    uint32_t GroupCipher() const;

    // Message 1: keeps the ANonce, makes an SNonce unless one is still unused, derives the
    // TPTK. InstallPtk makes the TPTK the PTK and uses the SNonce up.
    void DeriveTemporalKeys(const byte* anonce, uint32_t keyLength);
    void InstallPtk(uint32_t descriptorVersion, uint32_t keyLength);

    // Fast hand-off. StartHvdp: the driver's start event (8-byte time stamp, new BSSID).
    // ProcessReassociationIes: the reassociation response's elements; true when the
    // hand-off completed and its keys are installed.
    void StartHvdp(const byte* timestamp, const byte* bssid);
    bool ProcessReassociationIes(const byte* elements, uint32_t length);
    // KRK || BTK from the PMK, addresses and nonces of a full handshake.
    void DeriveHvdpBaseKeys();
    // PRF(BTK, no label, RN little-endian || BSSID).
    static void DeriveHvdpPtk(const byte* btk, uint32_t rn, const byte* bssid, byte* out, uint32_t length);
    // Group key of a response: method 1 RC4 keyed RN || KEK after a 256-byte discard,
    // method 2 AES key unwrap of length + 8 bytes with the KEK. False on failure.
    static bool HVDP_TransformGroupKey(uint32_t method, const byte* in, uint32_t length, uint32_t rn,
                                       const dcfSecureByteArray& ptk, dcfSecureByteArray& out);
    // The 8-byte MIC of request and response elements: HMAC-SHA1 (RSN handler) or HMAC-MD5
    // (WPA handler), keyed with 16 bytes, cut to 8.
    void HvdpMic(const byte* key, const byte* data, uint32_t length, byte mic[8]) const;

    // The common receive checks of every received EAPOL-Key frame, in their order; false
    // (traced, frame dropped) on the first that fails.
    bool CheckReceivedFrame(const byte* frame, uint32_t length, ReceivedKeyFrame* out) const;
    // After a frame's MIC has verified: later frames must carry a larger replay counter.
    void AcceptReplayCounter(uint64_t counter);
    // The version byte of a reply: the received one, lowered to 2.
    static byte ReplyVersion(byte received) {
        return received > kMaxEapolVersion ? kMaxEapolVersion : received;
    }

    // IEEE 802.11i PRF over HMAC-SHA1: label || 0 || data || counter (data || counter when
    // the label is empty), rounds until outLength bytes.
    static void Prf(const byte* key, uint32_t keyLength, const char* label, const byte* data,
                    uint32_t dataLength, byte* out, uint32_t outLength);
    // PRF(PMK, "Pairwise key expansion", min(AA,SPA) || max(AA,SPA) || min(ANonce,SNonce) ||
    // max(ANonce,SNonce)).
    static void DerivePtk(const byte* pmk, uint32_t pmkLength, const byte* anonce, const byte* snonce,
                          const byte* aa, const byte* spa, byte* out, uint32_t length);
    // The MIC over the first length bytes of the frame (body length + 4), MIC field zero:
    // version 1 HMAC-MD5, version 2 HMAC-SHA1 cut to 16 bytes. False for other versions.
    static bool ComputeKeyMic(uint32_t version, const byte* kck, const byte* frame, uint32_t length,
                              byte mic[kMicSize]);
    // Recomputes the MIC of a received frame (on a copy) and compares it in constant time.
    static bool VerifyKeyMic(uint32_t version, const byte* kck, const byte* frame, uint32_t length);
    // Version 1: RC4 keyed with IV || KEK after 256 discarded keystream bytes. Version 2:
    // AES key unwrap with the KEK of the first (length rounded down to 8) bytes; length
    // must exceed 15. False for a failed unwrap or another version.
    static bool DecryptKeyData(uint32_t version, const byte* iv, const dcfSecureByteArray& ptk,
                               const byte* keyData, uint32_t length, dcfSecureByteArray& out);
    static void Rc4DecryptSkip256(const byte* key, uint32_t keyLength, const byte* in, byte* out, uint32_t n);
    // Decrypts the frame's key data when it is marked encrypted, then files it into parser.
    // Only for a frame whose MIC has verified.
    bool DecryptAndParseKeyData(const byte* frame, const dcfSecureByteArray& ptk,
                                vz80211InformationElementParser& parser) const;

    // Read access for the handlers and tests.
    const dcfSecureByteArray& GetPtk() const { return m_Ptk; }
    const dcfSecureByteArray& GetTptk() const { return m_Tptk; }
    const byte* GetSNonce() const { return m_aSNonce; }
    uint64_t GetNextReplayCounter() const { return m_nNextReplayCounter; }
    uint64_t GetRequestReplayCounter() const { return m_nRequestReplayCounter; }
    int32_t GetKeyVersion() const { return m_nKeyVersion; }
    const HvdpRecord& GetHvdpRecord() const { return m_Hvdp; }
    // The own element names the fast-handoff AKM.
    bool IsHvdpAkm() const { return m_bHvdpAkm; }

  protected:
    // The driver's key record holds 32 bytes: no longer key is ever handed to it.
    static constexpr uint32_t kMaxInstalledKeyLength = 32;

    // The handshake's own handling of each kind of frame ProcessEapolKey tells apart (the
    // WPA and RSN handlers'); a handler of neither answers none. micLength: the bytes the
    // frame's MIC covers.
    virtual bool ProcessMessage1(const byte*, const ReceivedKeyFrame&) { return false; }
    virtual bool ProcessMessage3(const byte*, uint32_t, const ReceivedKeyFrame&) { return false; }
    virtual bool ProcessGroupMessage(const byte*, uint32_t, const ReceivedKeyFrame&) { return false; }

    // A message 3 that arrives while no message 1 is pending and repeats the handshake of the
    // installed PTK: the ANonce of that handshake and a MIC that verifies under its KCK. It is
    // answered again and installs nothing again but what the link refused.
    bool RepeatsInstalledHandshake(const byte* frame, uint32_t micLength, uint32_t version) const;
    // The checks of a message 3 before its key data, alike in both handshakes. A repeat of the
    // installed handshake is answered again with message 4 (kMessage3Repeated); otherwise the
    // frame must fit a pending TPTK, carry message 1's ANonce and a MIC under the TPTK, and its
    // replay counter is then accepted (kMessage3Fresh). handshake names it in the trace.
    enum Message3Verdict : int32_t { kMessage3Discarded, kMessage3Repeated, kMessage3Fresh };
    Message3Verdict CheckMessage3(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r,
                                  const char* handshake);
    // Message 2 after DeriveTemporalKeys (the caller traces it): the SNonce and the station's
    // own element, its MIC under the TPTK's KCK, or the KRK for the fast-handoff AKM.
    void SendMessage2(const byte* frame, const ReceivedKeyFrame& r);
    void SendMessage4(const byte* frame, const ReceivedKeyFrame& r);
    // The checks of a group key message before its key, alike in both handshakes: a MIC that
    // verifies under the installed PTK, after which its replay counter is accepted.
    bool CheckGroupMessage(const byte* frame, uint32_t micLength, const ReceivedKeyFrame& r);
    // The bytes a received frame's MIC covers: body length + 4, within the frame.
    static uint32_t MicLength(const byte* frame, uint32_t length) {
        const uint32_t covered = dcfReadBigEndian16(frame + 2) + kEapolHeaderSize;
        return covered < length ? covered : length;
    }
    // The PTK's temporal key to the link; it counts as installed once the link took it.
    void InstallPairwiseKey(uint32_t keyLength, uint64_t rsc);
    // The group key last handed to the driver (key id and bytes), remembered only once the
    // link took it; forgotten at Reset.
    bool IsInstalledGroupKey(uint32_t keyId, const byte* key, uint32_t length) const;
    void InstallGroupKey(uint32_t keyId, const byte* key, uint32_t length, uint32_t keyIndex, uint64_t rsc);
    // The key RSC of a frame (little-endian).
    static uint64_t ReadRsc(const byte* frame) {
        return dcfReadLittleEndian64(frame + offsetof(EAPOL_KEY_FRAME, keyRsc));
    }
    const byte* Kck(const dcfSecureByteArray& ptk) const { return ptk.GetData(); }

    bool ProcessHvdpResponse(const byte* element, uint32_t length);
    // Builds and sends one frame (the handlers' SendKeyMessage).
    bool BuildAndSendKeyMessage(byte descriptorType, byte eapolVersion, uint32_t descriptorVersion,
                                const byte* kck, uint16_t keyInfo, uint16_t keyLength, uint64_t replayCounter,
                                const byte* nonce, const byte* iv, uint64_t rsc, const byte* keyData,
                                uint32_t keyDataLength);
    const vz80211InformationElementParser& AuthenticatorIe() const { return *m_AuthenticatorIe; }
    const vz80211InformationElementParser& SupplicantIe() const { return *m_SupplicantIe; }
    byte DescriptorType() const { return m_nKind == kKindRsn ? kDescriptorRsn : kDescriptorWpa; }

    int32_t m_nKind;
    tessarySupplicantKeyObserver* m_pObserver;  // the link; not owned
    dcfSecureByteArray m_Pmk;
    byte m_aAuthenticatorAddress[6] = {};
    byte m_aSupplicantAddress[6] = {};
    std::unique_ptr<vz80211InformationElementParser> m_AuthenticatorIe;
    std::unique_ptr<vz80211InformationElementParser> m_SupplicantIe;
    bool m_bAuthenticatorIeKnown = false;
    byte m_aANonce[kNonceSize] = {};
    byte m_aSNonce[kNonceSize] = {};
    dcfSecureByteArray m_Tptk;
    dcfSecureByteArray m_Ptk;
    bool m_bPairwiseKeyRefused = false;  // the link refused the PTK's temporal key
    bool m_bSNonceValid = false;
    int32_t m_nKeyVersion = 0;
    bool m_bSecure = false;
    uint64_t m_nNextReplayCounter = 0;
    // Set once a frame with the largest counter was accepted: no later frame can be newer.
    bool m_bReplayCountersUsedUp = false;
    uint64_t m_nRequestReplayCounter = 0;
    bool m_bHvdpAkm = false;
    HvdpRecord m_Hvdp;
    int32_t m_nInstalledGroupKeyId = -1;  // -1: none since Reset
    dcfSecureByteArray m_InstalledGroupKey;
};
