/*
 * Takes one station from EAP or a known PMK to agreed keys, as a state machine whose position is
 * stage_. start_eap, start_keys or start_fast enters it; then on_frame sorts the station's
 * packets, from_server brings the relay's answers and on_timer resends. Messages that expect an
 * answer go through send_frame, which arms due_, while done and fail disarm it. The counter
 * replay_ ties answers to sendings, and ptk_ is filled once message 2 has checked, or by
 * start_fast.
 */
#include "sim_authenticator.h"

#include "sim_elements.h"
#include "wlan_log.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tisim {

namespace {

using namespace keyinfo;

constexpr uint8_t kEapolPacket = 0, kEapolStart = 1, kEapolKey = 3;
constexpr uint8_t kEapRequest = 1, kEapFailure = 4;
constexpr const char* kNoRc4 = "RC4 (OpenSSL's legacy provider) is not available";

Bytes eapol(uint8_t type, ByteView body) {
    Bytes p = {1, type, uint8_t(body.size() >> 8), uint8_t(body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Counts as one big-endian number: the loop stops at the first byte that does not wrap, so a tail
// of 00 FF becomes 01 00.
void increment(std::array<uint8_t, 16>& counter) {
    for (size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0) break;
}

// The KDE of a key (00-0F-AC type 1): key id, a reserved octet, the key.
void put_gtk_kde(Bytes& out, const GroupKey& g) {
    Bytes body = {0x00, 0x0F, 0xAC, 0x01, uint8_t(g.index & 3), 0};
    body.insert(body.end(), g.gtk.begin(), g.gtk.end());
    put_element(out, eid::kVendor, body);
}

// Key data to wrap is padded with 0xDD and zeros to a multiple of 8, at least 16 bytes.
void pad_for_wrap(Bytes& data, uint8_t pad) {
    // Data that already fits stays unpadded. Otherwise 45 bytes get one pad byte and two zeros to
    // reach 48, and 8 bytes grow to 16.
    if (data.size() % 8 == 0 && data.size() >= 16) return;
    data.push_back(pad);
    while (data.size() % 8 != 0 || data.size() < 16) data.push_back(0);
}

// The first element of key data, whole.
ByteView first_element(ByteView data) {
    if (data.size() < 2 || size_t(data[1]) + 2 > data.size()) return {};
    return data.first(size_t(data[1]) + 2);
}

// The element without an RSN element's PMKID list (the station may name PMKIDs in its
// association request and not in message 2), from the ID on.
Bytes without_pmkids(ByteView e) {
    Bytes out(e.begin(), e.end());
    if (e.size() < 10 || e[0] != eid::kRsn) return out;
    // Skips ID, length, version and group suite, then two counted suite lists. With one suite in
    // each, at goes 8, 14, 20, then 22 after the capabilities, where the cut is made.
    size_t at = 2 + 2 + 4;
    for (int list = 0; list < 2 && at + 2 <= e.size(); ++list) at += 2 + 4 * size_t(wlan::load_le16(&e[at]));
    at += 2;  // capabilities
    if (at <= e.size()) out.resize(at);
    // The length byte still counts what was cut off; zeroing it lets elements with and without
    // PMKIDs compare equal.
    out[1] = 0;
    return out;
}

}  // namespace

// pairwise_ reads cfg_ because config is already moved from, which relies on cfg_ being declared
// first. The group key is held by reference and must outlive this object.
ApAuthenticator::ApAuthenticator(AuthenticatorConfig config, GroupKey& group, Hooks hooks)
    : cfg_(std::move(config)), group_(group), hooks_(std::move(hooks)), pairwise_(cfg_.pairwise) {}

unsigned ApAuthenticator::version() const { return pairwise_ == kCipherCcmp ? 2 : 1; }

// The PTK holds the MIC key in bytes 0 to 15, the key-encryption key in 16 to 31 and the temporal
// key from 32 on.
ByteView ApAuthenticator::temporal_key() const {
    if (ptk_.size() < 32 + tk_size()) return {};
    return ByteView(ptk_).subspan(32, tk_size());
}

// A new message restarts the count at 1, a repeat adds to it. last_ is what kEap resends, as the
// server's packet cannot be rebuilt here.
void ApAuthenticator::send_frame(Bytes frame, uint64_t now, bool again) {
    sendings_ = again ? sendings_ + 1 : 1;
    last_ = std::move(frame);
    due_ = now + cfg_.retry.timeout_ms;
    if (hooks_.send) hooks_.send(last_);
}

void ApAuthenticator::fail(const char* why) {
    WLAN_LOG(LOG_INFO, "AP %s gives up on %s: %s\n", format_mac(cfg_.aa).c_str(),
             format_mac(cfg_.spa).c_str(), why);
    stage_ = Stage::kFailed;
    due_.reset();
    if (hooks_.gave_up) hooks_.gave_up(why);
}

void ApAuthenticator::done() {
    stage_ = Stage::kDone;
    due_.reset();
    if (hooks_.keys_done) hooks_.keys_done();
}

std::optional<uint64_t> ApAuthenticator::next_timeout() const { return due_; }

void ApAuthenticator::on_timer(uint64_t now) {
    if (!due_ || now < *due_) return;
    // With 4 attempts and 1000 ms, a message sent at 0 is repeated at 1000, 2000 and 3000, and
    // given up at 4000.
    if (sendings_ >= cfg_.retry.attempts) {
        fail(stage_ == Stage::kMessage1 && bad_mic_ ? "message 2's MIC is wrong"
             : stage_ == Stage::kMessage1           ? "no message 2"
             : stage_ == Stage::kMessage3           ? "no message 4"
             : stage_ == Stage::kGroup              ? "no group message 2"
                                                    : "no EAP response");
        return;
    }
    switch (stage_) {
        case Stage::kIdentity:
            send_identity(now, true);
            break;
        case Stage::kEap:
            send_frame(last_, now, true);
            break;
        case Stage::kMessage1:
            send_message1(now, true);
            break;
        case Stage::kMessage3:
            send_message3(now, true);
            break;
        case Stage::kGroup:
            send_group1(now, true);
            break;
        default:
            due_.reset();
    }
}

// ---------------------------------------------------------------- EAP

void ApAuthenticator::start_eap(uint64_t now) {
    uint8_t id = 0;
    if (hooks_.random) hooks_.random(&id, 1);
    eap_id_ = id;
    send_identity(now, false);
}

void ApAuthenticator::send_identity(uint64_t now, bool again) {
    stage_ = Stage::kIdentity;
    const Bytes eap = {kEapRequest, eap_id_, 0, 5, 1};
    send_frame(eapol(kEapolPacket, eap), now, again);
}

void ApAuthenticator::on_eap(ByteView eap, uint64_t now) {
    if (stage_ != Stage::kIdentity && stage_ != Stage::kEap) return;
    if (eap.size() < 4 || eap[0] != 2) return;  // only responses go to the server
    stage_ = Stage::kEap;
    due_.reset();  // the server's turn; the relay keeps its own time-outs
    if (hooks_.eap_to_server) hooks_.eap_to_server(eap);
}

// Acts only in kEap, so a late answer is dropped. A present msk marks success and leads to WEP
// keys, the PMK alone or the handshake. Dynamic WEP needs 64 bytes because send_wep_keys uses two
// halves of 32.
void ApAuthenticator::from_server(ByteView eap, std::optional<ByteView> msk, uint64_t now) {
    if (stage_ != Stage::kEap) return;
    if (msk) {
        // The final EAP packet bypasses send_frame: no answer to it is awaited, so it must not arm
        // the timer.
        if (hooks_.send) hooks_.send(eapol(kEapolPacket, eap));
        // A method without keys (EAP-MD5) leaves nothing to derive keys from.
        if (msk->size() < (cfg_.dynamic_wep ? 64u : 32u)) {
            fail("the server's Access-Accept carries no MPPE keys");
        } else if (cfg_.dynamic_wep) {
            if (!send_wep_keys(*msk)) return;
            done();
        } else if (cfg_.eap_only) {
            pmk_.assign(msk->begin(), msk->begin() + 32);
            done();
        } else {
            start_keys(msk->first(32), now);
        }
        return;
    }
    if (eap.size() >= 2 && eap[0] == kEapRequest) eap_id_ = eap[1];
    send_frame(eapol(kEapolPacket, eap), now, false);
}

// The server's packet is passed on only if it is an EAP-Failure; otherwise one is built with the
// last identifier, as when the server was unreachable.
void ApAuthenticator::server_failed(ByteView eap, uint64_t now) {
    if (stage_ == Stage::kDone || stage_ == Stage::kFailed) return;
    const Bytes failure = {kEapFailure, eap_id_, 0, 4};
    const ByteView body = eap.size() >= 4 && eap[0] == kEapFailure ? eap : ByteView(failure);
    if (hooks_.send) hooks_.send(eapol(kEapolPacket, body));
    fail("EAP failure");
}

// ---------------------------------------------------------------- dynamic WEP

// Descriptor-1 frames (802.1X-2001): key length, replay counter, IV, index (bit 7: the
// per-station key), HMAC-MD5 signature over the frame with a zero signature, and the
// key encrypted with RC4 keyed with IV || encryption key.
bool ApAuthenticator::send_wep_keys(ByteView msk) {
    const ByteView enc = msk.first(32), sign = msk.subspan(32, 32);
    unicast_wep_.resize(group_.gtk.size());
    if (hooks_.random) hooks_.random(unicast_wep_.data(), unicast_wep_.size());
    const struct {
        const SecureBytes& key;
        uint8_t index;
    } keys[] = {{group_.gtk, uint8_t(group_.index & 0x7F)}, {unicast_wep_, 0x80}};
    for (const auto& k : keys) {
        Bytes body = {1, uint8_t(k.key.size() >> 8), uint8_t(k.key.size())};
        ++replay_;
        for (int i = 0; i < 8; ++i) body.push_back(uint8_t(replay_ >> (56 - 8 * i)));
        std::array<uint8_t, 16> iv{};
        if (hooks_.random) hooks_.random(iv.data(), iv.size());
        body.insert(body.end(), iv.begin(), iv.end());
        body.push_back(k.index);
        body.insert(body.end(), 16, 0);
        Bytes rc4_key(iv.begin(), iv.end());
        rc4_key.insert(rc4_key.end(), enc.begin(), enc.end());
        const Bytes cipher = rc4(rc4_key, k.key, 0);
        OPENSSL_cleanse(rc4_key.data(), rc4_key.size());
        if (cipher.size() != k.key.size()) {
            fail(kNoRc4);
            return false;
        }
        body.insert(body.end(), cipher.begin(), cipher.end());
        Bytes frame = eapol(kEapolKey, body);
        const Bytes sig = hmac_of(1, sign, frame);
        // The signature field starts at 32: 4 bytes of 802.1X header, 1 of type, 2 of key length,
        // 8 of replay counter, 16 of IV and 1 of index. It is filled last, since the signature
        // covers it as zeros.
        std::copy_n(sig.begin(), 16, frame.begin() + 32);
        if (hooks_.send) hooks_.send(frame);
    }
    return true;
}

// ---------------------------------------------------------------- keys

void ApAuthenticator::start_keys(ByteView pmk, uint64_t now) {
    pmk_.assign(pmk.begin(), pmk.begin() + ptrdiff_t(std::min<size_t>(pmk.size(), 32)));
    // Repeats of message 1 carry this same nonce, so a late answer to an earlier sending still
    // leads to the same PTK.
    if (hooks_.random) hooks_.random(anonce_.data(), anonce_.size());
    replay_ = cfg_.first_replay;
    // Lower end of the range replay_ok accepts: if message 1 went out with counters 0, 1 and 2, an
    // answer to any of them counts.
    stage_replay_ = replay_;
    bad_mic_ = false;
    send_message1(now, false);
}

void ApAuthenticator::send_message1(uint64_t now, bool again) {
    if (again) ++replay_;
    stage_ = Stage::kMessage1;
    KeyFrame f;
    f.descriptor = cfg_.rsn ? kDescriptorRsn : kDescriptorWpa;
    f.info = uint16_t(version() | kPairwise | kAck);
    f.key_length = uint16_t(tk_size());
    f.replay = replay_;
    f.nonce = anonce_;
    if (cfg_.rsn && cfg_.pmkid) {
        Bytes kde = {0x00, 0x0F, 0xAC, 0x04};
        kde.insert(kde.end(), cfg_.pmkid->begin(), cfg_.pmkid->end());
        put_element(f.data, eid::kVendor, kde);
    }
    send_frame(encode_key_frame(f), now, again);
}

void ApAuthenticator::send_message3(uint64_t now, bool again) {
    // Counts up even for the first sending, so a late message 2 no longer matches replay_.
    ++replay_;
    if (!again) stage_replay_ = replay_;
    stage_ = Stage::kMessage3;
    KeyFrame f;
    f.descriptor = cfg_.rsn ? kDescriptorRsn : kDescriptorWpa;
    f.info = uint16_t(version() | kPairwise | kInstall | kAck | kMic);
    f.key_length = uint16_t(tk_size());
    f.replay = replay_;
    f.nonce = anonce_;
    // RSN delivers the group key here, encrypted together with the AP's element. WPA sends the
    // element in clear and the group key in a separate handshake after message 4.
    if (cfg_.rsn) {
        f.info |= kSecure | kEncryptedData;
        f.iv = group_.iv;
        f.rsc = group_.rsc;
        Bytes plain = cfg_.ap_element;
        put_gtk_kde(plain, group_);
        if (!encrypt_key_data(f, plain)) return fail(kNoRc4);
    } else {
        f.data = cfg_.ap_element;
    }
    Bytes frame = encode_key_frame(f);
    sign_key_frame(frame, version(), ByteView(ptk_).first(16));
    send_frame(std::move(frame), now, again);
}

bool ApAuthenticator::encrypt_key_data(KeyFrame& f, Bytes& plain) {
    const ByteView kek = ByteView(ptk_).subspan(16, 16);
    bool encrypted = true;
    if (version() == 2) {
        pad_for_wrap(plain, cfg_.pad);
        f.data = aes_wrap(kek, plain);
    } else {
        Bytes key(f.iv.begin(), f.iv.end());
        key.insert(key.end(), kek.begin(), kek.end());
        f.data = rc4(key, plain, 256);
        OPENSSL_cleanse(key.data(), key.size());
        // RC4 keeps the length, so a different one means it was unavailable. Key wrap output is 8
        // bytes longer than its input.
        encrypted = f.data.size() == plain.size();
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return encrypted;
}

void ApAuthenticator::send_group1(uint64_t now, bool again) {
    ++replay_;
    if (!again) stage_replay_ = replay_;
    stage_ = Stage::kGroup;
    KeyFrame f;
    f.descriptor = cfg_.rsn ? kDescriptorRsn : kDescriptorWpa;
    f.info = uint16_t(version() | kAck | kMic | kSecure);
    f.replay = replay_;
    f.iv = group_.iv;
    f.rsc = group_.rsc;
    if (hooks_.random) hooks_.random(f.nonce.data(), f.nonce.size());
    Bytes plain;
    // RSN puts the key in a KDE that carries its index. WPA sends the bare key, so the index goes
    // into the info bits and the length into key_length.
    if (cfg_.rsn) {
        f.info |= kEncryptedData;
        put_gtk_kde(plain, group_);
    } else {
        f.info |= uint16_t((group_.index & 3) << kIndexShift);
        f.key_length = uint16_t(group_.gtk.size());
        plain.assign(group_.gtk.begin(), group_.gtk.end());
    }
    const bool encrypted = encrypt_key_data(f, plain);
    if (version() != 2) increment(group_.iv);  // the next group message gets a fresh RC4 key
    if (!encrypted) return fail(kNoRc4);
    Bytes frame = encode_key_frame(f);
    sign_key_frame(frame, version(), ByteView(ptk_).first(16));
    send_frame(std::move(frame), now, again);
}

void ApAuthenticator::start_fast(ByteView ptk) {
    ptk_.assign(ptk.begin(), ptk.end());
    done();
}

// A request during a handshake or another re-key is dropped. keys_done() turns false until the
// station answers, and then the hook fires again.
void ApAuthenticator::rekey_group(uint64_t now) {
    if (stage_ != Stage::kDone) return;
    send_group1(now, false);
}

void ApAuthenticator::on_key_frame(ByteView body, uint64_t now) {
    std::optional<KeyFrame> f = decode_key_frame(body);
    if (!f || !(f->info & kMic) || (f->info & kAck) || f->version() != version()) return;
    const bool pairwise = f->info & kPairwise;
    if (stage_ == Stage::kMessage1 && pairwise) {
        if (!replay_ok(*f)) return;
        // The PTK stays local until the MIC and the element have checked, so a bad message 2
        // changes no stored key.
        SecureBytes ptk = pairwise_transient_key(pmk_, cfg_.aa, cfg_.spa, anonce_, f->nonce, 32 + tk_size());
        std::optional<HvdpBase> base;
        if (cfg_.hvdp) {
            // The first PTK comes from the base keys, and the KRK signs message 2.
            base = hvdp_base_keys(pmk_, cfg_.aa, cfg_.spa, f->nonce, anonce_);
            base->station_element = cfg_.station_element;
            base->tk_len = tk_size();
            base->rsn = cfg_.rsn;
            ptk = hvdp_ptk(base->btk, 1, cfg_.aa, 32 + tk_size());
        }
        // The KRK checks message 2 alone; from message 3 on, the PTK's first 16 bytes sign for
        // HVDP too.
        if (!key_frame_mic_ok(body, version(), base ? ByteView(base->krk) : ByteView(ptk).first(16))) {
            WLAN_LOG(LOG_INFO, "message 2 from %s: the MIC does not check\n", format_mac(cfg_.spa).c_str());
            // The stage and its timer go on, so a later message 2 can still succeed; the flag only
            // changes the reason on_timer reports.
            bad_mic_ = true;
            return;
        }
        if (without_pmkids(first_element(f->data)) != without_pmkids(cfg_.station_element)) {
            fail("message 2's element differs from the association request's");
            return;
        }
        ptk_ = std::move(ptk);
        hvdp_base_ = std::move(base);
        send_message3(now, false);
        return;
    }
    // Message 4 is pairwise, group message 2 is not. The counter must equal the newest one sent:
    // after sendings with 3 and 4, an answer to 3 is dropped.
    const bool expected = (stage_ == Stage::kMessage3 && pairwise) || (stage_ == Stage::kGroup && !pairwise);
    if (!expected || f->replay != replay_ || !key_frame_mic_ok(body, version(), ByteView(ptk_).first(16)))
        return;
    // Under WPA the group key is still to be sent after message 4; under RSN message 3 carried it.
    if (stage_ == Stage::kMessage3 && !cfg_.rsn) {
        send_group1(now, false);
        return;
    }
    done();
}

// Cuts the frame to its header's length, so trailing padding is ignored: length 5 keeps 9 bytes of
// a 46-byte body. A length beyond the body drops the frame.
void ApAuthenticator::on_frame(ByteView body, uint64_t now) {
    if (body.size() < 4 || stage_ == Stage::kFailed) return;
    const size_t len = wlan::load_be16(&body[2]);
    if (len + 4 > body.size()) return;
    const ByteView packet = body.first(len + 4);
    // Key frames keep the 802.1X header because the MIC covers it; EAP packets lose it.
    if (packet[1] == kEapolKey) on_key_frame(packet, now);
    if (packet[1] == kEapolPacket) on_eap(packet.subspan(4), now);
    if (packet[1] == kEapolStart && cfg_.eap && (stage_ == Stage::kIdentity || stage_ == Stage::kEap))
        send_identity(now, false);
}

}  // namespace tisim
