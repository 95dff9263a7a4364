// The RADIUS client: the requests it builds, the replies it takes and refuses, the MPPE
// keys, its retries, and whole EAP-MD5 exchanges against hostapd and FreeRADIUS.
#include "radius_server.h"
#include "sim_radius.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using tisim::Authenticator;
using tisim::Bytes;
using tisim::ByteView;
using tisim::RadiusCode;
using tisim::SecureBytes;

const std::string kSecret = "xyzzy5461";

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

Bytes hex(const char* text) { return *tisim::from_hex(text); }

Authenticator counting_auth() {
    Authenticator a;
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
    return a;
}

Bytes md5(ByteView a, ByteView b = {}, ByteView c = {}, ByteView d = {}) {
    Bytes all(a.begin(), a.end());
    for (ByteView p : {b, c, d}) all.insert(all.end(), p.begin(), p.end());
    Bytes out(16);
    unsigned n = 0;
    EVP_Digest(all.data(), all.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

Bytes hmac_md5(ByteView key, ByteView data) {
    Bytes out(16);
    unsigned n = 0;
    HMAC(EVP_md5(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &n);
    return out;
}

// The server's side, written from the RFCs apart from the client: a reply with the given
// attributes (type, value), a Message-Authenticator when asked, and the Response
// Authenticator.
struct ReplySpec {
    uint8_t code = tisim::radius::kAccessChallenge;
    uint8_t id = 7;
    std::vector<std::pair<uint8_t, Bytes>> attrs;
    bool message_authenticator = true;
    Bytes raw;  // added after the attributes as it stands
};

Bytes encode_reply(const ReplySpec& r, const Authenticator& request_auth, const std::string& secret) {
    Bytes p = {r.code, r.id, 0, 0};
    p.insert(p.end(), request_auth.begin(), request_auth.end());
    for (const auto& [type, value] : r.attrs) {
        p.push_back(type);
        p.push_back(uint8_t(value.size() + 2));
        p.insert(p.end(), value.begin(), value.end());
    }
    p.insert(p.end(), r.raw.begin(), r.raw.end());
    size_t mac_at = 0;
    if (r.message_authenticator) {
        p.insert(p.end(), {tisim::radius::kMessageAuthenticator, 18});
        mac_at = p.size();
        p.insert(p.end(), 16, 0);
    }
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    if (mac_at) {
        const Bytes mac = hmac_md5(view(secret), p);
        std::copy(mac.begin(), mac.end(), p.begin() + ptrdiff_t(mac_at));
    }
    const Bytes resp = md5(p, view(secret));
    std::copy(resp.begin(), resp.end(), p.begin() + 4);
    return p;
}

Bytes mppe_vendor(uint8_t type, const Bytes& salted) {
    Bytes v = {0, 0, 0x01, 0x37, type, uint8_t(salted.size() + 2)};
    v.insert(v.end(), salted.begin(), salted.end());
    return v;
}

// An MS-MPPE key of 32 bytes 20..3f, salt 8001, encrypted under kSecret and the counting
// authenticator: computed by hand after RFC 2548 section 2.4.3 (b(1) = MD5(S + R + A),
// c(i) = p(i) xor b(i), b(i) = MD5(S + c(i-1))).
const char* const kMppeVector =
    "8001d1c6378c4cd597f8624c0caf2ef622b4cf2128b94054a3e17222837bc15d0fe45f11a56dece3aea23021e7f2ae40c87d";

Bytes key_32() {
    Bytes k;
    for (int i = 0x20; i < 0x40; ++i) k.push_back(uint8_t(i));
    return k;
}

TEST(RadiusMppe, DecryptsTheHandComputedVector) {
    const std::optional<SecureBytes> key =
        tisim::decrypt_mppe_key(hex(kMppeVector), counting_auth(), view(kSecret));
    ASSERT_TRUE(key);
    EXPECT_EQ(Bytes(key->begin(), key->end()), key_32());
}

TEST(RadiusMppe, RefusesMalformedValues) {
    const Bytes good = hex(kMppeVector);
    Bytes low_salt = good, long_length = good;
    low_salt[0] &= 0x7F;
    long_length[2] ^= 0x20 ^ 0x40;  // the length octet decrypts to 64, beyond 47 octets
    const struct {
        const char* what;
        Bytes value;
        std::string secret;
    } cases[] = {
        {"salt without its top bit", low_salt, kSecret},
        {"no encrypted string", Bytes(good.begin(), good.begin() + 2), kSecret},
        {"string not a whole number of blocks", Bytes(good.begin(), good.end() - 1), kSecret},
        {"key length beyond the string", long_length, kSecret},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(tisim::decrypt_mppe_key(c.value, counting_auth(), view(c.secret))) << c.what;
    const std::optional<SecureBytes> other = tisim::decrypt_mppe_key(good, counting_auth(), view("other"));
    EXPECT_TRUE(!other || Bytes(other->begin(), other->end()) != key_32()) << "another secret";
}

TEST(RadiusRequest, CarriesSplitEapStateAndAVerifiableMessageAuthenticator) {
    Bytes eap(600);
    for (size_t i = 0; i < eap.size(); ++i) eap[i] = uint8_t(i * 7);
    const Bytes state = hex("0102030405");
    const SecureBytes p =
        tisim::build_access_request(9, counting_auth(), view(kSecret), {"alice", eap, state});
    ASSERT_GE(p.size(), 20u);
    EXPECT_EQ(p[0], tisim::radius::kAccessRequest);
    EXPECT_EQ(p[1], 9);
    EXPECT_EQ(size_t(p[2] << 8 | p[3]), p.size());
    EXPECT_TRUE(std::equal(p.begin() + 4, p.begin() + 20, counting_auth().begin()));

    Bytes joined_eap, seen_state, mac;
    std::vector<size_t> eap_pieces;
    std::string user;
    size_t mac_at = 0;
    for (size_t at = 20; at < p.size();) {
        ASSERT_LE(at + 2, p.size());
        const uint8_t type = p[at], len = p[at + 1];
        ASSERT_GE(len, 2);
        ASSERT_LE(at + len, p.size());
        const Bytes value(p.begin() + ptrdiff_t(at + 2), p.begin() + ptrdiff_t(at + len));
        if (type == tisim::radius::kUserName) user.assign(value.begin(), value.end());
        if (type == tisim::radius::kState) seen_state = value;
        if (type == tisim::radius::kEapMessage) {
            eap_pieces.push_back(value.size());
            joined_eap.insert(joined_eap.end(), value.begin(), value.end());
        }
        if (type == tisim::radius::kMessageAuthenticator) mac = value, mac_at = at + 2;
        at += len;
    }
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(seen_state, state);
    EXPECT_EQ(joined_eap, eap);
    EXPECT_EQ(eap_pieces, (std::vector<size_t>{253, 253, 94}));
    ASSERT_EQ(mac.size(), 16u);
    Bytes zeroed(p.begin(), p.end());
    std::fill_n(zeroed.begin() + ptrdiff_t(mac_at), 16, 0);
    EXPECT_EQ(hmac_md5(view(kSecret), zeroed), mac);
}

const Bytes kEapSuccess = {3, 5, 0, 4};

TEST(RadiusReply, AcceptWithEapStateAndKeys) {
    ReplySpec r;
    r.code = tisim::radius::kAccessAccept;
    r.attrs = {{tisim::radius::kEapMessage, kEapSuccess},
               {tisim::radius::kState, hex("aabb")},
               {tisim::radius::kVendorSpecific, mppe_vendor(tisim::radius::kMppeRecvKey, hex(kMppeVector))},
               {tisim::radius::kVendorSpecific, mppe_vendor(tisim::radius::kMppeSendKey, hex(kMppeVector))}};
    std::string why;
    const auto reply = tisim::parse_reply(encode_reply(r, counting_auth(), kSecret), 7, counting_auth(),
                                          view(kSecret), &why);
    ASSERT_TRUE(reply) << why;
    EXPECT_EQ(reply->code, RadiusCode::kAccept);
    EXPECT_EQ(reply->eap, kEapSuccess);
    EXPECT_EQ(reply->state, hex("aabb"));
    EXPECT_EQ(Bytes(reply->recv_key.begin(), reply->recv_key.end()), key_32());
    EXPECT_EQ(Bytes(reply->send_key.begin(), reply->send_key.end()), key_32());
}

TEST(RadiusReply, JoinsEapMessagePieces) {
    Bytes big(400, 0x5A);
    ReplySpec r;
    r.attrs = {{tisim::radius::kEapMessage, Bytes(big.begin(), big.begin() + 253)},
               {tisim::radius::kEapMessage, Bytes(big.begin() + 253, big.end())}};
    const auto reply =
        tisim::parse_reply(encode_reply(r, counting_auth(), kSecret), 7, counting_auth(), view(kSecret));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, RadiusCode::kChallenge);
    EXPECT_EQ(reply->eap, big);
}

struct Malformed {
    const char* what;
    Bytes packet;
    const char* reason;
};

std::vector<Malformed> malformed_replies() {
    const Authenticator ra = counting_auth();
    ReplySpec eap_reply;
    eap_reply.attrs = {{tisim::radius::kEapMessage, kEapSuccess}};
    const Bytes good = encode_reply(eap_reply, ra, kSecret);
    auto with = [&](auto edit) {
        Bytes p = good;
        edit(p);
        return p;
    };
    ReplySpec no_mac = eap_reply;
    no_mac.message_authenticator = false;
    ReplySpec request = eap_reply;
    request.code = tisim::radius::kAccessRequest;
    ReplySpec other_id = eap_reply;
    other_id.id = 8;
    auto raw = [&](Bytes tail) {
        ReplySpec r;
        r.message_authenticator = false;
        r.raw = std::move(tail);
        return encode_reply(r, ra, kSecret);
    };
    ReplySpec short_mac = eap_reply;
    short_mac.message_authenticator = false;
    short_mac.attrs.push_back({tisim::radius::kMessageAuthenticator, Bytes(15, 0)});
    ReplySpec two_macs = eap_reply;
    two_macs.attrs.push_back({tisim::radius::kMessageAuthenticator, Bytes(16, 0)});
    ReplySpec bad_key;
    bad_key.code = tisim::radius::kAccessAccept;
    bad_key.attrs = {{tisim::radius::kVendorSpecific, mppe_vendor(tisim::radius::kMppeRecvKey, hex("0001"))}};
    ReplySpec bad_vendor;
    bad_vendor.code = tisim::radius::kAccessAccept;
    bad_vendor.attrs = {{tisim::radius::kVendorSpecific, hex("00000137 1101")}};

    return {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 19), "shorter than a header"},
        {"length field under 20", with([](Bytes& p) { p[3] = 19, p[2] = 0; }), "bad length"},
        {"length beyond the datagram", Bytes(good.begin(), good.end() - 1), "length beyond the datagram"},
        {"another identifier", encode_reply(other_id, ra, kSecret), "identifier of another request"},
        {"an Access-Request", encode_reply(request, ra, kSecret), "not a reply to an Access-Request"},
        {"a flipped bit in the Response Authenticator", with([](Bytes& p) { p[4] ^= 1; }),
         "bad Response Authenticator"},
        {"a flipped bit in an attribute", with([](Bytes& p) { p[22] ^= 1; }), "bad Response Authenticator"},
        {"EAP without Message-Authenticator", encode_reply(no_mac, ra, kSecret),
         "EAP without Message-Authenticator"},
        {"Message-Authenticator of 15 octets", encode_reply(short_mac, ra, kSecret),
         "Message-Authenticator of the wrong length"},
        {"two Message-Authenticators", encode_reply(two_macs, ra, kSecret), "two Message-Authenticators"},
        {"attribute running past the packet", raw({24, 4, 1}), "malformed attribute"},
        {"attribute of length 0", raw({24, 0, 1, 2}), "malformed attribute"},
        {"attribute of length 1", raw({24, 1, 1, 2}), "malformed attribute"},
        {"a lone type octet", raw({24}), "malformed attribute"},
        {"MPPE key with a short string", encode_reply(bad_key, ra, kSecret), "malformed MPPE key"},
        {"vendor sub-attribute past its attribute", encode_reply(bad_vendor, ra, kSecret),
         "malformed vendor sub-attribute"},
    };
}

TEST(RadiusReply, MalformedOrForgedRepliesAreRefused) {
    for (const Malformed& m : malformed_replies()) {
        std::string why;
        EXPECT_FALSE(tisim::parse_reply(m.packet, 7, counting_auth(), view(kSecret), &why)) << m.what;
        EXPECT_EQ(why, m.reason) << m.what;
    }
}

TEST(RadiusReply, ForgedMessageAuthenticatorIsRefused) {
    // A Response Authenticator made with the secret over a wrong Message-Authenticator:
    // only the second check catches it.
    ReplySpec r;
    r.attrs = {{tisim::radius::kEapMessage, kEapSuccess},
               {tisim::radius::kMessageAuthenticator, Bytes(16, 0x11)}};
    r.message_authenticator = false;
    std::string why;
    EXPECT_FALSE(tisim::parse_reply(encode_reply(r, counting_auth(), kSecret), 7, counting_auth(),
                                    view(kSecret), &why));
    EXPECT_EQ(why, "bad Message-Authenticator");
}

// A UDP socket on 127.0.0.1 standing in for a server that answers what the test says.
struct FakeServer {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer = {};
    uint16_t port = 0;
    FakeServer() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~FakeServer() { close(fd); }
    Bytes receive() {
        Bytes b(4096);
        socklen_t len = sizeof(peer);
        const ssize_t n = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
    void answer(const Bytes& b) {
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
};

tisim::RadiusClientOptions client_options(uint16_t port) {
    tisim::RadiusClientOptions o;
    o.port = port;
    o.secret.assign(kSecret.begin(), kSecret.end());
    o.attempts = 3;
    o.timeout_ms = 1000;
    o.random = [](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i);
    };
    return o;
}

TEST(RadiusClient, ResendsTheSameRequestOnItsClockAndGivesUp) {
    FakeServer server;
    tisim::RadiusClient client(client_options(server.port));
    ASSERT_TRUE(client.open(nullptr));
    ASSERT_TRUE(client.send({"alice", kEapSuccess, {}}, 5000));
    const Bytes first = server.receive();
    ASSERT_FALSE(first.empty());
    using T = tisim::RadiusClient::Timer;
    const struct {
        uint64_t now;
        T want;
    } steps[] = {
        {5999, T::kNothing}, {6000, T::kResent}, {6999, T::kNothing}, {7000, T::kResent}, {8000, T::kGaveUp}};
    for (const auto& s : steps) {
        EXPECT_EQ(client.on_timer(s.now), s.want) << s.now;
        if (s.want == T::kResent) {
            EXPECT_EQ(server.receive(), first) << "a resent request is the same datagram";
        }
    }
    EXPECT_FALSE(client.pending());
    EXPECT_FALSE(client.next_timeout());
}

bool wait_readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
}

TEST(RadiusClient, AReplyThatFailsItsChecksCountsAsLost) {
    FakeServer server;
    tisim::RadiusClient client(client_options(server.port));
    ASSERT_TRUE(client.open(nullptr));
    ASSERT_TRUE(client.send({"alice", kEapSuccess, {}}, 0));
    const Bytes request = server.receive();
    ASSERT_GE(request.size(), 20u);
    Authenticator ra;
    std::copy(request.begin() + 4, request.begin() + 20, ra.begin());
    ReplySpec r;
    r.id = request[1];
    r.attrs = {{tisim::radius::kEapMessage, kEapSuccess}};

    server.answer(encode_reply(r, ra, "wrong secret"));
    ASSERT_TRUE(wait_readable(client.fd()));
    EXPECT_FALSE(client.receive());
    EXPECT_EQ(client.dropped(), 1u);
    EXPECT_TRUE(client.pending()) << "still waiting, and resent when due";
    EXPECT_EQ(client.on_timer(1000), tisim::RadiusClient::Timer::kResent);

    server.answer(encode_reply(r, ra, kSecret));
    ASSERT_TRUE(wait_readable(client.fd()));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->eap, kEapSuccess);
    EXPECT_FALSE(client.pending());

    server.answer(encode_reply(r, ra, kSecret));  // a duplicate, after the fact
    ASSERT_TRUE(wait_readable(client.fd()));
    EXPECT_FALSE(client.receive());
    EXPECT_EQ(client.dropped(), 2u);
}

#if VEXA_SERVER_TESTS

// EAP as the station would send it: Response/Identity, then the MD5 answer
// MD5(identifier + password + challenge).
Bytes eap_identity(uint8_t id, const std::string& name) {
    Bytes p = {2, id, 0, uint8_t(5 + name.size()), 1};
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

Bytes eap_md5_answer(const Bytes& request, const std::string& password) {
    const uint8_t id = request[1];
    const Bytes challenge(request.begin() + 6, request.begin() + 6 + request[5]);
    const Bytes value = md5(ByteView(&id, 1), view(password), challenge);
    Bytes p = {2, id, 0, 22, 4, 16};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

struct Md5Case {
    const char* what;
    std::string user;
    std::string password;
    RadiusCode want;
    uint8_t want_eap;  // 3: Success, 4: Failure
};

class RadiusServerMd5 : public ::testing::TestWithParam<vexa_test::RadiusServerKind> {};

TEST_P(RadiusServerMd5, ScriptedExchangeEndsAsThePasswordSays) {
    vexa_test::RadiusServerOptions opt;
    opt.users = {{"alice", "correct horse", {"MD5"}}};
    vexa_test::RadiusServer server(GetParam(), opt);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    const Md5Case cases[] = {
        {"right password", "alice", "correct horse", RadiusCode::kAccept, 3},
        {"wrong password", "alice", "correct horsf", RadiusCode::kReject, 4},
    };
    for (const Md5Case& c : cases) {
        tisim::RadiusClientOptions o;
        o.port = server.port();
        o.secret.assign(server.secret().begin(), server.secret().end());
        tisim::RadiusClient client(std::move(o));
        ASSERT_TRUE(client.open(&err)) << err;
        auto challenge = client.exchange({c.user, eap_identity(0, c.user), {}}, &err);
        ASSERT_TRUE(challenge) << c.what << ": " << err << "\n" << server.log_path();
        ASSERT_EQ(challenge->code, RadiusCode::kChallenge) << c.what;
        ASSERT_GE(challenge->eap.size(), 6u + 16u) << c.what;
        ASSERT_EQ(challenge->eap[0], 1) << c.what;
        ASSERT_EQ(challenge->eap[4], 4) << c.what << ": MD5-Challenge expected";
        const auto end =
            client.exchange({c.user, eap_md5_answer(challenge->eap, c.password), challenge->state}, &err);
        ASSERT_TRUE(end) << c.what << ": " << err;
        EXPECT_EQ(end->code, c.want) << c.what;
        ASSERT_GE(end->eap.size(), 4u) << c.what;
        EXPECT_EQ(end->eap[0], c.want_eap) << c.what;
        EXPECT_TRUE(end->recv_key.empty() && end->send_key.empty()) << c.what << ": EAP-MD5 derives no keys";
        EXPECT_EQ(client.dropped(), 0u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RadiusServerMd5,
                         ::testing::Values(vexa_test::RadiusServerKind::kHostapd,
                                           vexa_test::RadiusServerKind::kFreeRadius),
                         [](const auto& info) {
                             return std::string(vexa_test::radius_server_name(info.param));
                         });

#endif  // VEXA_SERVER_TESTS

}  // namespace

#if VEXA_SERVER_TESTS
namespace {

// A server that cannot start fails with its log, and says where the log is.
TEST(RadiusServerFixture, AServerThatDoesNotComeUpReportsItsLog) {
    for (const auto kind :
         {vexa_test::RadiusServerKind::kHostapd, vexa_test::RadiusServerKind::kFreeRadius}) {
        vexa_test::RadiusServerOptions opt;
        opt.users = {{"alice", "pw", {"TLS"}}};
        opt.tls = vexa_test::RadiusServerTls{"/nonexistent/ca.pem", "/nonexistent/server.pem",
                                             "/nonexistent/server.key", "", ""};
        vexa_test::RadiusServer server(kind, opt);
        std::string err;
        EXPECT_FALSE(server.start(&err)) << server.name();
        EXPECT_NE(err.find(std::string(server.name()) + " ended before it served"), std::string::npos) << err;
        EXPECT_NE(err.find(server.log_path()), std::string::npos) << err;
        EXPECT_NE(
            err.find(server.kind() == vexa_test::RadiusServerKind::kHostapd ? "Failed to set TLS parameters"
                                                                            : "/nonexistent/"),
            std::string::npos)
            << server.name() << ": its log is not in the message\n"
            << err;
    }
}

}  // namespace
#endif  // VEXA_SERVER_TESTS
