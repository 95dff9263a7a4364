#include "sim_radius.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace tisim {

namespace {

using namespace radius;

constexpr size_t kAuthOffset = 4;
constexpr size_t kMacSize = 16;

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// MD5 over the parts one after another.
Authenticator md5_of(std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
    Authenticator out{};
    unsigned n = 0;
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    for (ByteView p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
    EVP_DigestFinal_ex(ctx.get(), out.data(), &n);
    return out;
}

Authenticator hmac_md5(ByteView key, ByteView data) {
    Authenticator out{};
    unsigned n = 0;
    HMAC(EVP_md5(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &n);
    return out;
}

bool same(ByteView a, ByteView b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void attribute(SecureBytes& out, uint8_t type, ByteView value) {
    out.push_back(type);
    out.push_back(uint8_t(value.size() + 2));
    out.insert(out.end(), value.begin(), value.end());
}

// Values longer than one attribute holds go into several in a row (EAP-Message, State).
void split_attribute(SecureBytes& out, uint8_t type, ByteView value) {
    for (size_t at = 0; at < value.size(); at += kMaxAttributeValue)
        attribute(out, type, value.subspan(at, std::min(kMaxAttributeValue, value.size() - at)));
}

bool fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

struct ReplyKind {
    uint8_t code;
    RadiusCode kind;
};
constexpr ReplyKind kReplyKinds[] = {
    {kAccessAccept, RadiusCode::kAccept},
    {kAccessReject, RadiusCode::kReject},
    {kAccessChallenge, RadiusCode::kChallenge},
};

// One attribute or vendor sub-attribute off the front: its type, its length (which counts
// the two header octets) and its value.
bool next_attribute(ByteReader& r, uint8_t& type, ByteView& value) {
    uint8_t length = 0;
    const uint8_t* p = nullptr;
    if (!r.u8(type) || !r.u8(length) || length < 2 || !r.bytes(length - 2u, p)) return false;
    value = ByteView(p, length - 2u);
    return true;
}

// The Microsoft sub-attributes of one Vendor-Specific value.
bool read_vendor(ByteView value, const Authenticator& request_auth, ByteView secret, RadiusReply& reply,
                 std::string* why) {
    ByteReader r(value);
    uint32_t vendor = 0;
    if (!r.be32(vendor)) return fail(why, "short Vendor-Specific attribute");
    if (vendor != kMicrosoftVendor) return true;
    while (r.left() != 0) {
        uint8_t type = 0;
        ByteView body;
        if (!next_attribute(r, type, body)) return fail(why, "malformed vendor sub-attribute");
        if (type != kMppeRecvKey && type != kMppeSendKey) continue;
        std::optional<SecureBytes> key = decrypt_mppe_key(body, request_auth, secret);
        if (!key) return fail(why, "malformed MPPE key");
        (type == kMppeRecvKey ? reply.recv_key : reply.send_key) = std::move(*key);
    }
    return true;
}

struct Attributes {
    const uint8_t* mac = nullptr;  // the Message-Authenticator's value in the packet
    std::vector<ByteView> vendor;
};

bool read_attributes(ByteView attrs, RadiusReply& reply, Attributes& seen, std::string* why) {
    ByteReader r(attrs);
    while (r.left() != 0) {
        uint8_t type = 0;
        ByteView value;
        if (!next_attribute(r, type, value)) return fail(why, "malformed attribute");
        if (type == kEapMessage) {
            reply.eap.insert(reply.eap.end(), value.begin(), value.end());
        } else if (type == kState) {
            reply.state.assign(value.begin(), value.end());
        } else if (type == kMessageAuthenticator) {
            if (value.size() != kMacSize) return fail(why, "Message-Authenticator of the wrong length");
            if (seen.mac) return fail(why, "two Message-Authenticators");
            seen.mac = value.data();
        } else if (type == kVendorSpecific) {
            seen.vendor.push_back(value);
        }
    }
    return true;
}

// HMAC-MD5 over the reply with the request's authenticator in place of its own and the
// Message-Authenticator's value zeroed.
bool message_authenticator_checks(ByteView packet, const uint8_t* mac, const Authenticator& request_auth,
                                  ByteView secret) {
    Bytes copy(packet.begin(), packet.end());
    std::copy(request_auth.begin(), request_auth.end(), copy.begin() + kAuthOffset);
    std::fill_n(copy.begin() + (mac - packet.data()), kMacSize, 0);
    return same(hmac_md5(secret, copy), ByteView(mac, kMacSize));
}

uint64_t steady_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

SecureBytes build_access_request(uint8_t id, const Authenticator& request_auth, ByteView secret,
                                 const RadiusRequest& request) {
    SecureBytes p = {kAccessRequest, id, 0, 0};
    p.insert(p.end(), request_auth.begin(), request_auth.end());
    attribute(p, kUserName,
              ByteView(reinterpret_cast<const uint8_t*>(request.user.data()),
                       std::min(request.user.size(), kMaxAttributeValue)));
    split_attribute(p, kState, request.state);
    split_attribute(p, kEapMessage, request.eap);
    const size_t mac_at = p.size() + 2;
    attribute(p, kMessageAuthenticator, Authenticator{});
    wlan::store_be16(p.data() + 2, uint16_t(p.size()));
    const Authenticator mac = hmac_md5(secret, p);
    std::copy(mac.begin(), mac.end(), p.begin() + mac_at);
    return p;
}

std::optional<RadiusReply> parse_reply(ByteView packet, uint8_t id, const Authenticator& request_auth,
                                       ByteView secret, std::string* why) {
    if (packet.size() < kHeaderSize) return fail(why, "shorter than a header"), std::nullopt;
    const size_t length = wlan::load_be16(packet.data() + 2);
    if (length < kHeaderSize || length > kMaxPacket) return fail(why, "bad length"), std::nullopt;
    if (length > packet.size()) return fail(why, "length beyond the datagram"), std::nullopt;
    packet = packet.first(length);  // octets past the length are padding
    if (packet[1] != id) return fail(why, "identifier of another request"), std::nullopt;
    RadiusReply reply;
    const ReplyKind* kind = nullptr;
    for (const ReplyKind& k : kReplyKinds)
        if (k.code == packet[0]) kind = &k;
    if (!kind) return fail(why, "not a reply to an Access-Request"), std::nullopt;
    reply.code = kind->kind;

    const Authenticator expect =
        md5_of({packet.first(kAuthOffset), request_auth, packet.subspan(kHeaderSize), secret});
    if (!same(expect, packet.subspan(kAuthOffset, 16)))
        return fail(why, "bad Response Authenticator"), std::nullopt;

    Attributes seen;
    if (!read_attributes(packet.subspan(kHeaderSize), reply, seen, why)) return std::nullopt;
    if (!seen.mac && !reply.eap.empty()) return fail(why, "EAP without Message-Authenticator"), std::nullopt;
    if (seen.mac && !message_authenticator_checks(packet, seen.mac, request_auth, secret))
        return fail(why, "bad Message-Authenticator"), std::nullopt;
    if (reply.code == RadiusCode::kAccept)
        for (ByteView v : seen.vendor)
            if (!read_vendor(v, request_auth, secret, reply, why)) return std::nullopt;
    return reply;
}

// The value is a two-octet salt (its top bit set) and a string of 16-octet blocks:
// c(1) = p(1) xor MD5(secret + request authenticator + salt), c(i) = p(i) xor
// MD5(secret + c(i-1)). The plain text is the key's length, the key and padding.
std::optional<SecureBytes> decrypt_mppe_key(ByteView value, const Authenticator& request_auth,
                                            ByteView secret) {
    if (value.size() < 2 + 16 || (value.size() - 2) % 16 != 0 || (value[0] & 0x80) == 0) return std::nullopt;
    const ByteView salt = value.first(2), cipher = value.subspan(2);
    SecureBytes plain(cipher.size());
    for (size_t at = 0; at < cipher.size(); at += 16) {
        const Authenticator b =
            at == 0 ? md5_of({secret, request_auth, salt}) : md5_of({secret, cipher.subspan(at - 16, 16)});
        for (size_t i = 0; i < 16; ++i) plain[at + i] = cipher[at + i] ^ b[i];
    }
    const size_t key_len = plain[0];
    if (key_len == 0 || key_len > plain.size() - 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return SecureBytes(plain.begin() + 1, plain.begin() + 1 + ptrdiff_t(key_len));
}

RadiusClient::RadiusClient(RadiusClientOptions options) : opt_(std::move(options)) {
    if (!opt_.random) opt_.random = [](uint8_t* p, size_t n) { RAND_bytes(p, int(n)); };
    uint8_t first = 0;
    opt_.random(&first, 1);
    id_ = first;
}

RadiusClient::~RadiusClient() {
    if (fd_ >= 0) close(fd_);
}

bool RadiusClient::open(std::string* err) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(opt_.port);
    if (inet_pton(AF_INET, opt_.host.c_str(), &a.sin_addr) != 1) {
        if (err) *err = "not an IPv4 address: " + opt_.host;
        return false;
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (err) *err = std::string("RADIUS socket: ") + strerror(errno);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool RadiusClient::transmit() {
    ++sendings_;
    return ::send(fd_, packet_.data(), packet_.size(), MSG_NOSIGNAL) == ssize_t(packet_.size());
}

bool RadiusClient::send(const RadiusRequest& request, uint64_t now_ms) {
    ++id_;
    opt_.random(auth_.data(), auth_.size());
    packet_ = build_access_request(id_, auth_, opt_.secret, request);
    pending_ = true;
    sendings_ = 0;
    due_ms_ = now_ms + opt_.timeout_ms;
    return transmit();
}

std::optional<RadiusReply> RadiusClient::receive() {
    uint8_t buf[kMaxPacket];
    for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // nothing more, or the server's port was closed
        if (!pending_) {
            ++dropped_;
            continue;
        }
        std::optional<RadiusReply> reply = parse_reply(ByteView(buf, size_t(n)), id_, auth_, opt_.secret);
        OPENSSL_cleanse(buf, size_t(n));
        if (!reply) {
            ++dropped_;
            continue;
        }
        pending_ = false;
        SecureBytes().swap(packet_);
        return reply;
    }
}

std::optional<uint64_t> RadiusClient::next_timeout() const {
    if (!pending_) return std::nullopt;
    return due_ms_;
}

RadiusClient::Timer RadiusClient::on_timer(uint64_t now_ms) {
    if (!pending_ || now_ms < due_ms_) return Timer::kNothing;
    if (sendings_ >= opt_.attempts) {
        pending_ = false;
        SecureBytes().swap(packet_);
        return Timer::kGaveUp;
    }
    due_ms_ = now_ms + opt_.timeout_ms;
    transmit();
    return Timer::kResent;
}

std::optional<RadiusReply> RadiusClient::exchange(const RadiusRequest& request, std::string* err) {
    send(request, steady_ms());
    for (;;) {
        const uint64_t now = steady_ms();
        if (on_timer(now) == Timer::kGaveUp) {
            if (err)
                *err = "no valid RADIUS reply after " + std::to_string(opt_.attempts) + " sendings (" +
                       std::to_string(dropped_) + " datagrams dropped)";
            return std::nullopt;
        }
        pollfd p = {fd_, POLLIN, 0};
        const uint64_t wait = due_ms_ > now ? due_ms_ - now : 0;
        if (poll(&p, 1, int(wait)) > 0)
            if (std::optional<RadiusReply> reply = receive()) return reply;
    }
}

}  // namespace tisim
