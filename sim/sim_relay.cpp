#include "sim_relay.h"

#include "wlan_log.h"

#include <arpa/inet.h>

#include <charconv>

namespace tisim {

RadiusRelay::RadiusRelay(Radio& radio, SimClock& clock, RadiusClientOptions options)
    : radio_(radio), clock_(clock) {
    for (Conversation c : kConversations) talks_[size_t(c)] = std::make_unique<Talk>(options);
}

RadiusRelay::~RadiusRelay() { radio_.set_radius_hook(nullptr); }

bool RadiusRelay::open(std::string* err) {
    for (Conversation c : kConversations)
        if (!talk(c).client.open(err)) return false;
    radio_.set_radius_hook(
        [this](const Mac&, const Mac&, Conversation c, ByteView eap) { to_server(c, eap); });
    return true;
}

void RadiusRelay::to_server(Conversation c, ByteView eap) {
    // An EAP-Response/Identity starts a conversation: its identity is the User-Name of
    // every request that follows.
    Talk& t = talk(c);
    constexpr size_t kEapHeader = 5;
    if (eap.size() >= kEapHeader && eap[4] == 1) {
        t.user.assign(eap.begin() + kEapHeader, eap.end());
        t.state.clear();
    }
    if (!t.client.send({t.user, eap, t.state}, clock_.now_ms()))
        WLAN_LOG(LOG_WARNING, "the Access-Request did not go out; it is sent again on the timer\n");
}

void RadiusRelay::on_readable(Conversation c) {
    Talk& t = talk(c);
    std::optional<RadiusReply> reply = t.client.receive();
    if (!reply) return;
    t.state = reply->state;
    using V = Radio::ServerVerdict;
    if (reply->code == RadiusCode::kChallenge) radio_.radius_answer(V::kChallenge, reply->eap, {}, c);
    if (reply->code == RadiusCode::kReject) radio_.radius_answer(V::kReject, reply->eap, {}, c);
    if (reply->code == RadiusCode::kAccept) {
        SecureBytes msk = reply->recv_key;
        if (msk.size() == 32 && reply->send_key.size() == 32)
            msk.insert(msk.end(), reply->send_key.begin(), reply->send_key.end());
        radio_.radius_answer(V::kAccept, reply->eap, msk, c);
    }
}

std::optional<uint64_t> RadiusRelay::next_timeout() const {
    std::optional<uint64_t> due;
    for (Conversation c : kConversations)
        if (auto t = talk(c).client.next_timeout(); t && (!due || *t < *due)) due = t;
    return due;
}

void RadiusRelay::on_timer() {
    for (Conversation c : kConversations) {
        if (talk(c).client.on_timer(clock_.now_ms()) != RadiusClient::Timer::kGaveUp) continue;
        WLAN_LOG(LOG_WARNING, "the authentication server does not answer\n");
        radio_.radius_lost(c);
    }
}

bool parse_radius_server(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string h = text.substr(0, colon), p = text.substr(colon + 1);
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || p.empty() || v == 0 || v > 65535) return false;
    host = h;
    port = uint16_t(v);
    return true;
}

}  // namespace tisim
