// EAP-SIM and EAP-AKA in process, against requests a test server builds with keys of its
// own: identity selection, version negotiation, the Challenge checks, fast
// re-authentication with its counter, notifications, and the AKA answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_util.h"
#include "radEapSimAka.h"
#include "sim_test_host.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"
#include "hex.h"

namespace {

using eaptest::FromHex;
using simtest::Bytes;
using simtest::SimHost;

constexpr byte kSim = 18, kAka = 23;
constexpr const char* kPermanent = "1232010000000000@vexa.test";

// A request: header, the attributes given as raw bytes (each re-added through the builder,
// so their padding is the builder's; from an attribute of Length 0 on the rest is copied as
// it stands), then AT_IV/AT_ENCR_DATA of the plaintext attributes and AT_MAC when keys are
// given.
Bytes Request(byte type, byte subtype, const Bytes& attributes, const radEapSimAkaCryptoBase* keys = nullptr,
              const Bytes& extra = {}, const Bytes& plaintext = {}, byte id = 1) {
    radEapSimPacketBuilder message(264), inner;
    message.SetHeader(1, id, type, subtype);
    auto add = [](radEapSimPacketBuilder& b, const Bytes& raw) {
        size_t at = 0;
        while (at + 4 <= raw.size() && raw[at + 1] != 0) {
            const uint32_t length = raw[at + 1] * 4u;
            b.AddAttribute(raw[at], uint16_t(raw[at + 2] << 8 | raw[at + 3]), &raw[at + 4], length - 4);
            at += length;
        }
        return Bytes(raw.begin() + at, raw.end());
    };
    const Bytes rest = add(message, attributes);
    add(inner, plaintext);
    if (keys != nullptr) {
        message.AddEncryptedData(inner, *keys);
        message.AddMac(*keys, extra.data(), uint32_t(extra.size()));
    } else {
        message.SetLength();
    }
    Bytes out(message.GetData(), message.GetData() + message.GetSize());
    out.insert(out.end(), rest.begin(), rest.end());
    out[2] = byte(out.size() >> 8);
    out[3] = byte(out.size());
    return out;
}

Bytes Attribute(byte type, uint16_t shortValue, const Bytes& data = {}) {
    Bytes a = {type, byte((data.size() + 3) / 4 + 1), byte(shortValue >> 8), byte(shortValue)};
    a.insert(a.end(), data.begin(), data.end());
    a.resize(4 * a[1], 0);
    return a;
}
using vexa_test::Concat;
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The attributes of a message after its header, as (type, short value, value bytes).
struct Attr {
    int type;
    uint16_t shortValue;
    Bytes value;
};
std::vector<Attr> Attributes(const Bytes& message) {
    std::vector<Attr> out;
    radEapSimParser p;
    if (!p.Attach(message.data(), uint32_t(message.size()))) return out;
    radEapSimPayloadParser raw;
    raw.Attach(message.data() + 8, uint32_t(message.size() - 8));
    while (!raw.AtEnd() && raw.Next())
        out.push_back({raw.GetType(), raw.GetShortValue(),
                       Bytes(raw.GetValue(), raw.GetValue() + raw.GetValueLength())});
    return out;
}
std::vector<int> Types(const Bytes& message) {
    std::vector<int> t;
    for (const Attr& a : Attributes(message)) t.push_back(a.type);
    return t;
}
std::optional<Attr> Find(const std::vector<Attr>& attrs, int type) {
    for (const Attr& a : attrs)
        if (a.type == type) return a;
    return std::nullopt;
}

// One method of the factory over a client information whose host is a SimHost.
struct Peer {
    explicit Peer(byte type, const char* sent = kPermanent) : info(&host) {
        host.identities[{type, 1}] = kPermanent;
        info.SetSentIdentity(sent);
        method.reset(info.CreateEapClient(type, nullptr));
    }
    SimHost host;
    tessaryClientInfo info;
    std::unique_ptr<tessaryEapClient> method;
    Bytes response;

    tessaryEapStatus Process(const Bytes& request) {
        response.clear();
        const tessaryEapStatus s = method->ProcessRequest(request.data(), uint32_t(request.size()));
        if (s != 0) return s;
        Bytes out(1500);
        uint32_t n = 0;
        EXPECT_EQ(method->GetResponse(out.data(), uint32_t(out.size()), &n), 0u);
        response.assign(out.begin(), out.begin() + n);
        return 0;
    }
    Bytes Msk() {
        byte msk[64];
        return method->GetMasterSessionKey(msk) ? Bytes(msk, msk + 64) : Bytes();
    }
};

const Bytes kVersion1 = Attribute(radEapSimDefs::AT_VERSION_LIST, 2, {0, 1});
const Bytes kRands = FromHex(
    "101112131415161718191a1b1c1d1e1f 202122232425262728292a2b2c2d2e2f 303132333435363738393a3b3c3d3e3f"
    "404142434445464748494a4b4c4d4e4f");

// ---- EAP-SIM Start -------------------------------------------------------------------

TEST(EapSimStart, VersionListIsNegotiated) {
    struct Case {
        const char* name;
        Bytes attributes;
        tessaryEapStatus status;
    } cases[] = {
        {"list {2, 1} selects 1", Attribute(15, 4, {0, 2, 0, 1}), 0},
        {"list {1} selects 1", kVersion1, 0},
        {"list {2} has nothing in common", Attribute(15, 2, {0, 2}), 0x0D008000},
        {"odd list length", Attribute(15, 3, {0, 1, 0}), 0x0D008000},
        {"list length beyond the attribute", Attribute(15, 6, {0, 1, 0, 2}), 0x0D008000},
        {"two lists", Concat({kVersion1, kVersion1}), 0x0D008000},
        {"no list", Attribute(13, 0), 0x0D008000},
        {"unknown attribute below 128", Concat({kVersion1, Attribute(22, 0)}), 0x0D008000},
        {"skippable attribute", Concat({kVersion1, Attribute(200, 0, {1, 2, 3, 4})}), 0},
        {"Length 0", Concat({kVersion1, {13, 0, 0, 0}}), 0x0D005000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(kSim);
        EXPECT_EQ(peer.Process(Request(kSim, 10, c.attributes)), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(Types(peer.response), (std::vector<int>{7, 16}));
        EXPECT_EQ(Find(Attributes(peer.response), 16)->shortValue, 1);
    }
}

TEST(EapSimStart, IdentitiesAreOfferedInTurnAndEachOnce) {
    Peer peer(kSim);
    peer.host.identities[{kSim, 2}] = "3pseudonym";
    peer.host.identities[{kSim, 3}] = "5reauth@vexa.test";
    struct Step {
        byte request;
        tessaryEapStatus status;
        const char* identity;
        bool nonce;
    } steps[] = {
        {radEapSimDefs::AT_ANY_ID_REQ, 0, "5reauth@vexa.test", false},
        {radEapSimDefs::AT_FULLAUTH_ID_REQ, 0, "3pseudonym", true},
        {radEapSimDefs::AT_PERMANENT_ID_REQ, 0, kPermanent, true},
        {radEapSimDefs::AT_PERMANENT_ID_REQ, 0x0D008000, nullptr, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.request));
        ASSERT_EQ(peer.Process(Request(kSim, 10, Concat({Attribute(s.request, 0), kVersion1}))), s.status);
        if (s.status != 0) continue;
        const auto attrs = Attributes(peer.response);
        const std::optional<Attr> identity = Find(attrs, radEapSimDefs::AT_IDENTITY);
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(std::string(identity->value.begin(), identity->value.begin() + identity->shortValue),
                  s.identity);
        EXPECT_EQ(Find(attrs, radEapSimDefs::AT_NONCE_MT).has_value(), s.nonce);
        EXPECT_EQ(Find(attrs, radEapSimDefs::AT_SELECTED_VERSION).has_value(), s.nonce);
    }
    // Fetching the permanent identity forgot the stored pseudonym.
    EXPECT_EQ(peer.host.identities.count({kSim, 2}), 0u);
}

TEST(EapSimStart, AnIdentityRequestAfterABareStartFails) {
    Peer peer(kSim);
    ASSERT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0u);
    EXPECT_EQ(Types(peer.response), (std::vector<int>{7, 16}));
    EXPECT_EQ(peer.Process(Request(kSim, 10, Concat({Attribute(13, 0), kVersion1}))), 0x0D008000u);
    EXPECT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0x0D008000u);
}

TEST(EapSimStart, MissingPermanentIdentityFailsWithTheHostsStatus) {
    for (uint32_t hostStatus : {0u, 0x0D00A000u}) {
        Peer peer(kSim);
        peer.host.identities.clear();
        peer.host.identityStatus = hostStatus;
        EXPECT_EQ(peer.Process(Request(kSim, 10, Concat({Attribute(10, 0), kVersion1}))),
                  hostStatus != 0 ? hostStatus : 0x0D006000u);
    }
}

// ---- EAP-SIM Challenge ---------------------------------------------------------------

// The server's side of a full authentication: the peer's Start answer gives NONCE_MT.
struct SimServer {
    radEapSimCrypto keys;
    void Derive(const Bytes& startResponse, const Bytes& rands, const std::string& identity,
                const std::string& secret = "sim secret") {
        const std::optional<Attr> nonce = Find(Attributes(startResponse), radEapSimDefs::AT_NONCE_MT);
        ASSERT_TRUE(nonce.has_value());
        dcfQueueRandomBytesForTest(nonce->value.data(), 16);
        keys.GenerateNonceMT();
        keys.SetIdentity(reinterpret_cast<const byte*>(identity.data()), uint32_t(identity.size()));
        const byte list[2] = {0, 1};
        keys.SetVersionList(list, 2);
        keys.SetSelectedVersion(1);
        keys.SetRands(rands.data(), uint32_t(rands.size() / 16));
        keys.SimulateAlgorithm(secret.c_str());
        keys.DeriveKeys();
    }
    Bytes Nonce() const { return Bytes(keys.GetNonceMT(), keys.GetNonceMT() + 16); }
};

TEST(EapSimChallenge, ChallengesAreChecked) {
    const Bytes next =
        Concat({Attribute(132, 5, Text("3next")), Attribute(133, 15, Text("5next@vexa.test"))});
    struct Case {
        const char* name;
        uint32_t rands;   // taken from kRands
        bool repeat;      // the second RAND equals the first
        bool goodMac;     // MAC with the server's keys and NONCE_MT
        Bytes plaintext;  // encrypted attributes
        tessaryEapStatus status;
    } cases[] = {
        {"three RANDs and next identities", 3, false, true, next, 0},
        {"one RAND is enough", 1, false, true, {}, 0},
        {"four RANDs", 4, false, true, {}, 0x0D008000},
        {"a RAND repeated", 2, true, true, {}, 0x0D009000},
        {"MAC that does not verify", 3, false, false, next, 0x0D009000},
        {"pseudonym with an at-sign", 3, false, true, Attribute(132, 7, Text("3n@vexa")), 0x0D005000},
        {"re-authentication identity of 2 bytes", 3, false, true, Attribute(133, 2, Text("5n")), 0x0D005000},
        {"unknown encrypted attribute below 128", 3, false, true, Attribute(22, 0), 0x0D008000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(kSim);
        ASSERT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0u);
        Bytes rands(kRands.begin(), kRands.begin() + 16 * c.rands);
        if (c.repeat) std::copy(rands.begin(), rands.begin() + 16, rands.begin() + 16);
        SimServer server;
        server.Derive(peer.response, Bytes(rands.begin(), rands.begin() + 16 * std::min(c.rands, 3u)),
                      kPermanent);
        const Bytes extra = c.goodMac ? server.Nonce() : Bytes(16, 0);
        const size_t before = peer.host.calls.size();
        const tessaryEapStatus status =
            peer.Process(Request(kSim, 11, Attribute(1, 0, rands), &server.keys, extra, c.plaintext, 2));
        EXPECT_EQ(status, c.status);
        std::vector<std::string> handed;
        for (size_t i = before; i < peer.host.calls.size(); ++i)
            if (peer.host.calls[i].op == "StoreSimReauthState" ||
                (peer.host.calls[i].op == "StoreSimIdentity" && peer.host.calls[i].bytes.size() > 2))
                handed.push_back(peer.host.calls[i].op);
        if (status != 0) {
            // Nothing new reaches the host from a refused Challenge.
            EXPECT_TRUE(handed.empty());
            EXPECT_TRUE(peer.Msk().empty());
            continue;
        }
        EXPECT_EQ(peer.method->CheckAuthenticated(), 0u);
        // The response's MAC covers the SRES values; the MSK follows K_encr and K_aut.
        ASSERT_EQ(peer.response.size(), 28u);
        EXPECT_TRUE(server.keys.VerifyMac(peer.response.data(), 28, peer.response.data() + 12,
                                          server.keys.GetSres(), server.keys.GetSresLength()));
        Bytes msk(64);
        server.keys.GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(peer.Msk(), msk);
        ASSERT_EQ(peer.host.states[kSim].size(), 54u);
        if (!c.plaintext.empty()) {
            EXPECT_EQ((peer.host.identities[{kSim, 2}]), "3next");
            EXPECT_EQ((peer.host.identities[{kSim, 3}]), "5next@vexa.test");
        }
    }
}

TEST(EapSimChallenge, MissingAttributesAndSecondChallengeFail) {
    Peer peer(kSim);
    ASSERT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0u);
    const Bytes rands(kRands.begin(), kRands.begin() + 48);
    SimServer server;
    server.Derive(peer.response, rands, kPermanent);
    EXPECT_EQ(peer.Process(Request(kSim, 11, Attribute(1, 0, rands))), 0x0D008000u);            // no AT_MAC
    EXPECT_EQ(peer.Process(Request(kSim, 11, {}, &server.keys, server.Nonce())), 0x0D008000u);  // no AT_RAND
    EXPECT_EQ(peer.host.Count("RunSimAlgorithmRequest"), 0u);
    ASSERT_EQ(peer.Process(Request(kSim, 11, Attribute(1, 0, rands), &server.keys, server.Nonce())), 0u);
    EXPECT_EQ(peer.Process(Request(kSim, 11, Attribute(1, 0, rands), &server.keys, server.Nonce())),
              0x0D008000u);
}

TEST(EapSimChallenge, HostAlgorithmFailurePassesItsStatus) {
    for (uint32_t hostStatus : {0u, 0x0D002000u}) {
        SCOPED_TRACE(hostStatus);
        Peer peer(kSim);
        ASSERT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0u);
        peer.host.script.push_back({false, hostStatus, std::nullopt});
        const Bytes rands(kRands.begin(), kRands.begin() + 32);
        SimServer server;
        server.Derive(peer.response, rands, kPermanent);
        EXPECT_EQ(peer.Process(Request(kSim, 11, Attribute(1, 0, rands), &server.keys, server.Nonce())),
                  hostStatus != 0 ? hostStatus : 0x0D007000u);
    }
}

// ---- fast re-authentication ----------------------------------------------------------

// A state as the host keeps it, and a server holding the same keys.
struct ReauthFixture {
    explicit ReauthFixture(byte type, uint16_t stored) : peer(type, "5reauth@vexa.test"), type(type) {
        const Bytes mk(20, 0x21), kEncr(16, 0x42), kAut(16, 0x63);
        keys().SetKeys(mk.data(), kEncr.data(), kAut.data());
        keys().SetCounter(stored);
        dcfSecureByteArray state;
        keys().SaveReauthState(state);
        peer.host.states[type] = Bytes(state.GetData(), state.GetData() + state.GetSize());
        peer.host.identities[{type, 3}] = "5reauth@vexa.test";
    }
    radEapSimAkaCryptoBase& keys() { return type == kSim ? static_cast<radEapSimAkaCryptoBase&>(sim) : aka; }
    Bytes Reauth(uint16_t counter, const Bytes& next = {}) {
        const Bytes plaintext = Concat({Attribute(19, counter), Attribute(21, 0, nonceS), next});
        return Request(type, 13, {}, &keys(), {}, plaintext);
    }
    Peer peer;
    byte type;
    radEapSimCrypto sim;
    radEapAkaCrypto aka;
    const Bytes nonceS = FromHex("0123456789abcdeffedcba9876543210");
};

TEST(EapSimAkaReauthentication, CounterDecidesBetweenNewKeysAndFullAuthentication) {
    struct Case {
        const char* name;
        byte type;
        uint16_t stored, received;
        bool accepted;
    } cases[] = {
        {"SIM: next counter", kSim, 4, 5, true},
        {"SIM: a counter further on", kSim, 4, 9, true},
        {"SIM: the stored counter again", kSim, 4, 4, false},
        {"SIM: an older counter", kSim, 4, 3, false},
        {"AKA: next counter", kAka, 0, 1, true},
        {"AKA: the stored counter again", kAka, 1, 1, false},
        {"SIM: the stored counter at its top", kSim, 0xffff, 0xffff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReauthFixture f(c.type, c.stored);
        const Bytes before = f.peer.host.states[c.type];
        ASSERT_EQ(f.peer.Process(f.Reauth(c.received, Attribute(133, 16, Text("5newer@vexa.test")))), 0u);
        // The response carries the counter back, encrypted, with AT_MAC over NONCE_S.
        const Bytes& r = f.peer.response;
        EXPECT_TRUE(
            f.keys().VerifyMac(r.data(), uint32_t(r.size()), r.data() + r.size() - 16, f.nonceS.data(), 16));
        radEapSimParser parser;
        ASSERT_TRUE(parser.Attach(r.data(), uint32_t(r.size())));
        while (!parser.AtEnd()) ASSERT_TRUE(parser.Next());
        radEapSimEncrDataParser encrypted;
        ASSERT_TRUE(parser.DecryptEncryptedData(f.keys(), encrypted));
        ASSERT_TRUE(encrypted.Next());
        EXPECT_EQ(encrypted.GetType(), radEapSimDefs::AT_COUNTER);
        EXPECT_EQ(encrypted.GetShortValue(), c.received);
        ASSERT_TRUE(encrypted.Next());
        EXPECT_EQ(encrypted.GetType() == radEapSimDefs::AT_COUNTER_TOO_SMALL, !c.accepted);

        const Bytes& state = f.peer.host.states[c.type];
        if (!c.accepted) {
            EXPECT_NE(f.peer.method->CheckAuthenticated(), 0u);
            EXPECT_TRUE(f.peer.Msk().empty());
            EXPECT_EQ(state, before);                                  // nothing handed over
            EXPECT_EQ(f.peer.host.identities.count({c.type, 3}), 0u);  // the offer is ignored
            continue;
        }
        EXPECT_EQ(f.peer.method->CheckAuthenticated(), 0u);
        // The state keeps MK and keys, with the accepted counter.
        EXPECT_EQ(state[0] << 8 | state[1], c.received);
        EXPECT_EQ(Bytes(state.begin() + 2, state.end()), Bytes(before.begin() + 2, before.end()));
        EXPECT_EQ(f.peer.host.Count("StoreSimReauthState"), 1u);
        EXPECT_EQ((f.peer.host.identities[{c.type, 3}]), "5newer@vexa.test");
        // MSK: the first 64 bytes of the stream seeded with XKEY'.
        f.keys().SetIdentity(reinterpret_cast<const byte*>("5reauth@vexa.test"), 17);
        f.keys().DeriveReauthKeys(c.received, f.nonceS.data());
        Bytes msk(64);
        f.keys().GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(f.peer.Msk(), msk);
    }
}

TEST(EapSimAkaReauthentication, MalformedRequestsFail) {
    struct Case {
        const char* name;
        uint32_t state;  // bytes of the host's state
        bool mac;
        Bytes plaintext;
        tessaryEapStatus status;
    } cases[] = {
        {"state of 53 bytes", 53, true, {}, 0x0D008000},
        {"no counter", 54, true, Attribute(21, 0, Bytes(16, 1)), 0x0D008000},
        {"no NONCE_S", 54, true, Attribute(19, 5), 0x0D008000},
        {"counter 0", 54, true, Concat({Attribute(19, 0), Attribute(21, 0, Bytes(16, 1))}), 0x0D008000},
        {"two counters", 54, true,
         Concat({Attribute(19, 5), Attribute(19, 5), Attribute(21, 0, Bytes(16, 1))}), 0x0D008000},
        {"MAC that does not verify", 54, false, Concat({Attribute(19, 5), Attribute(21, 0, Bytes(16, 1))}),
         0x0D009000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReauthFixture f(kSim, 4);
        f.peer.host.states[kSim].resize(c.state);
        Bytes request = Request(kSim, 13, {}, &f.keys(), {}, c.plaintext);
        if (!c.mac) request.back() ^= 1;
        EXPECT_EQ(f.peer.Process(request), c.status);
        EXPECT_EQ(f.peer.host.Count("StoreSimReauthState"), 0u);
    }
    // Without encrypted data, or without AT_MAC.
    ReauthFixture f(kSim, 4);
    EXPECT_EQ(f.peer.Process(Request(kSim, 13, Attribute(11, 0, Bytes(16, 0)))), 0x0D008000u);
    ReauthFixture g(kSim, 4);
    Bytes noMac = Request(kSim, 13, {}, &g.keys(), {}, Attribute(19, 5));
    noMac.resize(noMac.size() - 20);
    noMac[3] = byte(noMac.size());
    EXPECT_EQ(g.peer.Process(noMac), 0x0D008000u);
}

// ---- notifications -------------------------------------------------------------------

TEST(EapSimAkaNotification, CodesAreReportedAndProtectedOnceKeysExist) {
    const Bytes rfcLayout = Attribute(12, 0x4000);                  // Length 1: the value is the code
    const Bytes longLayout = Attribute(12, 1, {0x80, 0x00, 0, 0});  // value 1, code at offset 4
    struct Case {
        const char* name;
        bool keyed;
        Bytes attributes;
        int mac;  // 0 none, 1 good, 2 bad
        tessaryEapStatus status;
        std::vector<uint16_t> reported;
    } cases[] = {
        {"RFC layout before keys", false, rfcLayout, 0, 0, {0x4000}},
        {"long layout before keys", false, longLayout, 0, 0, {0x8000}},
        {"without AT_NOTIFICATION", false, {}, 0, 0, {0}},
        {"the last of several counts", false, Concat({rfcLayout, longLayout}), 0, 0, {0x8000}},
        {"long layout with another value", false, Attribute(12, 2, {0x80, 0, 0, 0}), 0, 0x0D005000, {}},
        {"keys: no MAC", true, rfcLayout, 0, 0x0D008000, {}},
        {"keys: MAC wrong", true, rfcLayout, 2, 0x0D009000, {}},
        {"keys: MAC good", true, rfcLayout, 1, 0, {0x4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(kSim);
        radEapSimCrypto keys;
        if (c.keyed) {
            // Keys from a full authentication first.
            ASSERT_EQ(peer.Process(Request(kSim, 10, kVersion1)), 0u);
            const Bytes rands(kRands.begin(), kRands.begin() + 32);
            SimServer server;
            server.Derive(peer.response, rands, kPermanent);
            ASSERT_EQ(peer.Process(Request(kSim, 11, Attribute(1, 0, rands), &server.keys, server.Nonce())),
                      0u);
            keys.SetKeys(server.keys.GetMK(), server.keys.GetKencr(), server.keys.GetKaut());
        }
        Bytes request;
        if (c.mac == 0) {
            request = Request(kSim, 12, c.attributes);
        } else {
            radEapSimPacketBuilder b(264);
            b.SetHeader(1, 3, kSim, 12);
            request = Request(kSim, 12, c.attributes, &keys, {}, {}, 3);
            if (c.mac == 2) request.back() ^= 1;
        }
        EXPECT_EQ(peer.Process(request), c.status);
        EXPECT_EQ(peer.host.notifications, c.reported);
        if (c.status != 0) continue;
        EXPECT_EQ(Types(peer.response), c.keyed ? std::vector<int>{11} : std::vector<int>{});
        if (c.keyed) {
            EXPECT_TRUE(keys.VerifyMac(peer.response.data(), uint32_t(peer.response.size()),
                                       peer.response.data() + 12, nullptr, 0));
        }
    }
}

// ---- EAP-AKA -------------------------------------------------------------------------

TEST(EapAkaIdentity, BareRequestIsAnsweredOnce) {
    Peer peer(kAka, "0232010000000000@vexa.test");
    ASSERT_EQ(peer.Process(Request(kAka, 5, {})), 0u);
    EXPECT_EQ(peer.response, FromHex("02 01 00 08 17 05 00 00"));
    EXPECT_EQ(peer.Process(Request(kAka, 5, {})), 0x0E008000u);
    EXPECT_EQ(peer.Process(Request(kAka, 5, Attribute(15, 2, {0, 1}))),
              0x0E008000u);  // no version list in AKA
}

TEST(EapAkaIdentity, PermanentIdentityOnRequest) {
    Peer peer(kAka);
    ASSERT_EQ(peer.Process(Request(kAka, 5, Attribute(10, 0))), 0u);
    const auto attrs = Attributes(peer.response);
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0].type, radEapSimDefs::AT_IDENTITY);
    EXPECT_EQ(std::string(attrs[0].value.begin(), attrs[0].value.begin() + attrs[0].shortValue), kPermanent);
}

// The server's AKA keys for RAND/AUTN and the peer's identity.
struct AkaServer {
    radEapAkaCrypto keys;
    Bytes rand = FromHex("000102030405060708090a0b0c0d0e0f"),
          autn = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    explicit AkaServer(const std::string& identity) {
        keys.SetIdentity(reinterpret_cast<const byte*>(identity.data()), uint32_t(identity.size()));
        keys.SetRandAutn(rand.data(), autn.data());
        keys.SimulateAlgorithm("sim secret");
        keys.DeriveKeys();
    }
    Bytes Challenge(bool withAutn = true) const {
        return Request(kAka, 1, Concat({Attribute(1, 0, rand), withAutn ? Attribute(2, 0, autn) : Bytes()}),
                       &keys);
    }
};

TEST(EapAkaChallenge, HostAnswersGiveTheirResponses) {
    const Bytes auts = FromHex("00112233445566778899aabbccdd");
    struct Case {
        const char* name;
        bool autn;
        std::optional<SimHost::Scripted> host;
        tessaryEapStatus status;
        size_t size;  // of the response
        int subtype;
        bool hostAsked;
    } cases[] = {
        {"RES and MAC", true, std::nullopt, 0, 40, 1, true},
        {"no AT_AUTN", false, std::nullopt, 0x0E008000, 0, 0, false},
        {"synchronization failure", true, SimHost::Scripted{true, 0x14001, auts}, 0, 24, 4, true},
        {"synchronization failure with a short AUTS", true, SimHost::Scripted{true, 0x14001, Bytes(13, 1)},
         0x0E007000, 0, 0, true},
        {"AUTN rejected", true, SimHost::Scripted{true, 0x14002, std::nullopt}, 0, 8, 2, true},
        {"result of 47 bytes", true, SimHost::Scripted{true, 0, Bytes(47, 1)}, 0x0E009000, 0, 0, true},
        {"host failure without status", true, SimHost::Scripted{false, 0, std::nullopt}, 0x0E007000, 0, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(kAka);
        if (c.host) peer.host.script.push_back(*c.host);
        AkaServer server(kPermanent);
        EXPECT_EQ(peer.Process(server.Challenge(c.autn)), c.status);
        EXPECT_EQ(peer.host.Count("RunSimAlgorithmRequest"), c.hostAsked ? 1u : 0u);
        if (c.status != 0) continue;
        ASSERT_EQ(peer.response.size(), c.size);
        EXPECT_EQ(peer.response[5], c.subtype);
        if (c.subtype == 4) {
            EXPECT_EQ(Bytes(peer.response.begin() + 8, peer.response.end()), Concat({{4, 4}, auts}));
        }
        if (c.subtype != 1) {
            EXPECT_NE(peer.method->CheckAuthenticated(), 0u);
            continue;
        }
        const std::optional<Attr> res = Find(Attributes(peer.response), radEapSimDefs::AT_RES);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->shortValue, 64);
        EXPECT_EQ(res->value, Bytes(server.keys.GetRes(), server.keys.GetRes() + 8));
        EXPECT_TRUE(server.keys.VerifyMac(peer.response.data(), 40, peer.response.data() + 24, nullptr, 0));
        Bytes msk(64);
        server.keys.GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(peer.Msk(), msk);
    }
}

// ---- both ----------------------------------------------------------------------------

TEST(EapSimAka, NamesStatusesAndBuffers) {
    for (byte type : {kSim, kAka}) {
        Peer peer(type);
        EXPECT_STREQ(peer.method->GetMethodName(), type == kSim ? "EAP-SIM" : "EAP-AKA");
        const tessaryEapStatus id = type == kSim ? 0x0D000000 : 0x0E000000;
        EXPECT_EQ(peer.method->GetAuthResult(), id | 0x4000);
        EXPECT_TRUE(peer.method->GeneratesKeys());
        EXPECT_TRUE(peer.Msk().empty());
        EXPECT_EQ(peer.Process({1, 1, 0, 7, type, 10, 0}), id | 0x5000);     // 7 bytes
        EXPECT_EQ(peer.Process({2, 1, 0, 8, type, 10, 0, 0}), id | 0x8000);  // not a request
        EXPECT_EQ(peer.Process({1, 1, 0, 8, type, 99, 0, 0}), id | 0x8000);  // unknown subtype
        const Bytes first = type == kSim ? Request(kSim, 10, kVersion1) : Request(kAka, 5, {});
        ASSERT_EQ(peer.method->ProcessRequest(first.data(), uint32_t(first.size())), 0u);
        byte small[4];
        uint32_t n = 99;
        EXPECT_EQ(peer.method->GetResponse(small, sizeof small, &n), id | 0x7000);
    }
}

}  // namespace
