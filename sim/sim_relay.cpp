#include "sim_relay.h"

#include "wlan_log.h"

#include <arpa/inet.h>

#include <charconv>

namespace tisim {

RadiusRelay::RadiusRelay(Radio& radio, SimClock& clock, RadiusClientOptions options)
    : radio_(radio), clock_(clock), client_(std::move(options)) {}

RadiusRelay::~RadiusRelay() { radio_.set_radius_hook(nullptr); }

bool RadiusRelay::open(std::string* err) {
    if (!client_.open(err)) return false;
    radio_.set_radius_hook([this](const Mac&, const Mac&, ByteView eap) { to_server(eap); });
    return true;
}

void RadiusRelay::to_server(ByteView eap) {
    // An EAP-Response/Identity starts a conversation: its identity is the User-Name of
    // every request that follows.
    constexpr size_t kEapHeader = 5;
    if (eap.size() >= kEapHeader && eap[4] == 1) {
        user_.assign(eap.begin() + kEapHeader, eap.end());
        state_.clear();
    }
    if (!client_.send({user_, eap, state_}, clock_.now_ms()))
        WLAN_LOG(LOG_WARNING, "the Access-Request did not go out; it is sent again on the timer\n");
}

void RadiusRelay::on_readable() {
    std::optional<RadiusReply> reply = client_.receive();
    if (!reply) return;
    state_ = reply->state;
    using V = Radio::ServerVerdict;
    if (reply->code == RadiusCode::kChallenge) radio_.radius_answer(V::kChallenge, reply->eap, {});
    if (reply->code == RadiusCode::kReject) radio_.radius_answer(V::kReject, reply->eap, {});
    if (reply->code == RadiusCode::kAccept) {
        SecureBytes msk = reply->recv_key;
        if (msk.size() == 32 && reply->send_key.size() == 32)
            msk.insert(msk.end(), reply->send_key.begin(), reply->send_key.end());
        radio_.radius_answer(V::kAccept, reply->eap, msk);
    }
}

void RadiusRelay::on_timer() {
    if (client_.on_timer(clock_.now_ms()) == RadiusClient::Timer::kGaveUp) {
        WLAN_LOG(LOG_WARNING, "the authentication server does not answer\n");
        radio_.radius_lost();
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
