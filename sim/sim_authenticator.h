// The access point's side of one station's association: EAP-Request/Identity and the
// EAP relay for 802.1X networks, then the WPA or RSN four-way handshake, the WPA group
// handshake and later group re-keys. It sends frames through a callback, keeps its own
// time-outs on the radio's clock (the radio calls on_timer) and gives up after a few
// retries.
#pragma once

#include "sim_bytes.h"
#include "sim_hvdp.h"
#include "sim_keys.h"

#include <functional>
#include <optional>

namespace tisim {

// An AP's group key, shared by every station of that AP.
struct GroupKey {
    SecureBytes gtk;
    uint8_t index = 1;
    uint64_t rsc = 0;
    std::array<uint8_t, 16> iv{};  // key IV counter of the group messages
};

struct KeyRetry {
    uint64_t timeout_ms = 1000;  // before a message is sent again
    unsigned attempts = 4;       // sendings of one message, the first included
};

struct AuthenticatorConfig {
    Mac aa{};
    Mac spa{};
    bool rsn = true;           // RSN (descriptor 2) or WPA (descriptor 254)
    uint8_t pairwise = 0;      // cipher suite type of the association
    Bytes ap_element;          // the beacon's RSN or WPA element, whole
    Bytes station_element;     // the association request's element, whole
    bool eap = false;          // 802.1X: EAP first, the PMK comes from the server
    bool dynamic_wep = false;  // after EAP-Success: the WEP keys in descriptor-1 frames
    bool hvdp = false;         // the station chose the HVDP AKM: base keys, message 2 by the KRK
    bool eap_only = false;     // pre-authentication: EAP alone, its PMK kept for a later association
    std::optional<std::array<uint8_t, 16>> pmkid;  // message 1 names this PMKSA
    uint64_t first_replay = 0;                     // the replay counter of message 1
    uint8_t pad = 0xDD;                            // first padding octet of wrapped key data (some APs use 0)
    KeyRetry retry;
};

class ApAuthenticator {
  public:
    struct Hooks {
        std::function<void(ByteView eapol)> send;         // to the station (ethertype 888E)
        std::function<void(ByteView eap)> eap_to_server;  // an EAP-Response for the relay
        std::function<void()> keys_done;                  // pairwise and group keys are out (or,
                                                          // EAP only, the PMK is there)
        std::function<void(const char* why)> gave_up;
        std::function<void(uint8_t*, size_t)> random;
    };

    ApAuthenticator(AuthenticatorConfig config, GroupKey& group, Hooks hooks);

    // 802.1X: EAP-Request/Identity. PSK or a cached PMKSA: message 1 with the PMK.
    void start_eap(uint64_t now);
    void start_keys(ByteView pmk, uint64_t now);
    // A frame from the station (its EAPOL body, from the 802.1X header on).
    void on_frame(ByteView eapol, uint64_t now);
    // The relay's answer: an EAP packet for the station; on success the MSK,
    // MS-MPPE-Recv-Key || MS-MPPE-Send-Key. The PMK is its first 32 bytes; dynamic WEP
    // encrypts with the first and signs with the second. Too short: the AP gives up
    // after the EAP-Success.
    void from_server(ByteView eap, std::optional<ByteView> msk, uint64_t now);
    // The server could not be reached or refused: EAP-Failure and give up.
    void server_failed(ByteView eap, uint64_t now);
    // A new group key of the AP goes to the station.
    void rekey_group(uint64_t now);
    // An HVDP fast hand-off: the keys are in place without a handshake.
    void start_fast(ByteView ptk);
    // The base keys of the full handshake with the HVDP AKM, once message 2 checked.
    const std::optional<HvdpBase>& hvdp_base() const { return hvdp_base_; }

    std::optional<uint64_t> next_timeout() const;
    void on_timer(uint64_t now);

    bool keys_done() const { return stage_ == Stage::kDone; }
    bool failed() const { return stage_ == Stage::kFailed; }
    // The temporal key of the pairwise cipher (empty before message 2 checked).
    ByteView temporal_key() const;
    const SecureBytes& pmk() const { return pmk_; }
    unsigned version() const;
    // Dynamic WEP: the per-station key the AP sent (the broadcast key is the group key).
    const SecureBytes& unicast_wep_key() const { return unicast_wep_; }

  private:
    enum class Stage { kIdle, kIdentity, kEap, kMessage1, kMessage3, kGroup, kDone, kFailed };

    void send_frame(Bytes frame, uint64_t now, bool again);
    void fail(const char* why);
    void done();
    void send_identity(uint64_t now, bool again);
    void send_message1(uint64_t now, bool again);
    void send_message3(uint64_t now, bool again);
    void send_group1(uint64_t now, bool again);
    // Encrypts plain into f's key data under the KEK: AES key wrap (padded) for descriptor
    // version 2, else RC4 keyed with f's IV and the KEK, 256 key-stream bytes skipped.
    // plain is wiped; false when RC4 cannot be had.
    bool encrypt_key_data(KeyFrame& f, Bytes& plain);
    bool replay_ok(const KeyFrame& f) const { return f.replay >= stage_replay_ && f.replay <= replay_; }
    void on_key_frame(ByteView eapol, uint64_t now);
    void on_eap(ByteView eap, uint64_t now);
    bool send_wep_keys(ByteView msk);
    size_t tk_size() const { return pairwise_ == 2 ? 32 : 16; }

    AuthenticatorConfig cfg_;
    GroupKey& group_;
    Hooks hooks_;
    uint8_t pairwise_;
    Stage stage_ = Stage::kIdle;
    uint64_t replay_ = 0;
    uint64_t stage_replay_ = 0;  // the first counter sent in this stage
    bool bad_mic_ = false;
    std::array<uint8_t, 32> anonce_{};
    SecureBytes pmk_, ptk_, unicast_wep_;
    std::optional<HvdpBase> hvdp_base_;
    uint8_t eap_id_ = 0;
    Bytes last_;  // the frame that is resent
    unsigned sendings_ = 0;
    std::optional<uint64_t> due_;
};

}  // namespace tisim
