// EAP-SIM and EAP-AKA against hostapd's EAP server, which takes its vectors from the test
// gateway; the host plays the SIM/USIM with the gateway's secret. Every accepted run ends
// with the method's master session key equal to the server's MS-MPPE keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "eap_test_util.h"
#include "radius_server.h"
#include "sim_auc_gateway.h"
#include "sim_radius.h"
#include "sim_test_host.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"

#if VEXA_SERVER_TESTS

namespace {

using simtest::Bytes;
using simtest::SimHost;

constexpr const char* kSecret = "gateway and SIM secret";
constexpr const char* kSimIdentity = "1232010000000000@vexa.test";
constexpr const char* kAkaIdentity = "0232010000000000@vexa.test";

struct Outcome {
    bool accepted = false;
    tessaryEapStatus lastStatus = 0;
    tessaryEapStatus result = 0;
    bool mskMatches = false;
    std::vector<Bytes> requests;   // EAP requests the method was given
    std::vector<Bytes> responses;  // its answers
};

// One EAP conversation through the server: the sent identity in an EAP-Response/Identity,
// a Nak to any other method the server proposes, then every EAP request of our type to a
// method the factory made for it.
Outcome Authenticate(vexa_test::RadiusServer& server, SimHost& host, byte eapType,
                     const std::string& identity) {
    Outcome out;
    tessaryClientInfo info(&host);
    info.SetSentIdentity(identity.c_str());
    std::unique_ptr<tessaryEapClient> method(info.CreateEapClient(eapType, nullptr));
    EXPECT_NE(method, nullptr);
    if (method == nullptr) return out;
    EXPECT_EQ(method->BeginAuthentication(), 0u);

    tisim::RadiusClientOptions options;
    options.port = server.port();
    options.secret.assign(server.secret().begin(), server.secret().end());
    tisim::RadiusClient client(options);
    std::string err;
    EXPECT_TRUE(client.open(&err)) << err;

    Bytes eap = {2, 0, 0, byte(5 + identity.size()), 1};
    eap.insert(eap.end(), identity.begin(), identity.end());
    Bytes state;
    for (int round = 0; round < 16; ++round) {
        const auto reply = client.exchange({identity, eap, state}, &err);
        if (!reply) {
            ADD_FAILURE() << err << "\n" << server.log();
            return out;
        }
        if (reply->code == tisim::RadiusCode::kAccept) {
            out.accepted = true;
            out.result = method->GetAuthResult();
            byte msk[kTessaryMasterSessionKeySize];
            Bytes server_msk(reply->recv_key.begin(), reply->recv_key.end());
            server_msk.insert(server_msk.end(), reply->send_key.begin(), reply->send_key.end());
            out.mskMatches = method->GetMasterSessionKey(msk) && server_msk == Bytes(msk, msk + 64);
            return out;
        }
        if (reply->code == tisim::RadiusCode::kReject || reply->eap.size() < 5 || reply->eap[0] != 1)
            return out;
        state = reply->state;
        if (reply->eap[4] != eapType) {
            // Another method proposed: ask for ours.
            eap = {2, reply->eap[1], 0, 6, 3, eapType};
            continue;
        }
        out.requests.push_back(reply->eap);
        out.lastStatus = method->ProcessRequest(reply->eap.data(), uint32_t(reply->eap.size()));
        if (out.lastStatus != 0) return out;
        Bytes response(1500);
        uint32_t n = 0;
        EXPECT_EQ(method->GetResponse(response.data(), uint32_t(response.size()), &n), 0u);
        response.resize(n);
        out.responses.push_back(response);
        eap = response;
    }
    ADD_FAILURE() << "no end after 16 rounds";
    return out;
}

// hostapd with the test gateway as its vector source.
class Hostapd : public ::testing::Test {
  protected:
    vexa_test::TempRoot root{"simaka", {}};
    simtest::SimAucGateway gateway{root.dir + "/hlr.sock", kSecret, root.dir + "/hlr.log"};
    std::unique_ptr<vexa_test::RadiusServer> server;

    void SetUp() override {
        std::string err;
        ASSERT_TRUE(gateway.Start(&err)) << err;
        vexa_test::RadiusServerOptions options;
        // Permanent identities, pseudonyms and fast re-authentication identities by prefix.
        options.extra_users = "\"0\"* AKA\n\"1\"* SIM\n\"2\"* AKA\n\"3\"* SIM\n\"4\"* AKA\n\"5\"* SIM\n";
        options.extra_config = "eap_sim_db=unix:" + gateway.socket_path() + "\n";
        server = std::make_unique<vexa_test::RadiusServer>(vexa_test::RadiusServerKind::kHostapd, options);
        ASSERT_TRUE(server->start(&err)) << err;
    }

    Outcome Authenticate(SimHost& host, byte eapType, const std::string& identity) {
        return ::Authenticate(*server, host, eapType, identity);
    }

    static const std::string* Stored(const SimHost& host, int type, int kind) {
        const auto it = host.identities.find({type, kind});
        return it == host.identities.end() ? nullptr : &it->second;
    }
};

struct MethodCase {
    const char* name;
    byte type;
    const char* identity;
};
const MethodCase kMethods[] = {{"EAP-SIM", 18, kSimIdentity}, {"EAP-AKA", 23, kAkaIdentity}};

// Full authentication with the permanent identity, again with the pseudonym it gave, then a
// fast re-authentication with the identity and state from the second run; the counter
// advances and the captured re-authentication request, replayed, is refused as stale.
TEST_F(Hostapd, FullPseudonymAndFastReauthentication) {
    for (const MethodCase& m : kMethods) {
        SCOPED_TRACE(m.name);
        SimHost host;
        host.secret = kSecret;
        host.identities[{m.type, 1}] = m.identity;

        const Outcome full = Authenticate(host, m.type, m.identity);
        ASSERT_TRUE(full.accepted) << std::hex << full.lastStatus << "\n" << server->log();
        EXPECT_TRUE(full.mskMatches);
        EXPECT_EQ(full.result, TESSARY_EAP_SUCCESS);
        const std::string* pseudonym = Stored(host, m.type, 2);
        const std::string* reauthId = Stored(host, m.type, 3);
        ASSERT_NE(pseudonym, nullptr);
        ASSERT_NE(reauthId, nullptr);
        ASSERT_EQ(host.states[m.type].size(), 54u);
        EXPECT_EQ(host.states[m.type][0] << 8 | host.states[m.type][1], 0);

        // Without a fast re-authentication identity the pseudonym answers the server's
        // identity request, and a full authentication follows.
        const std::string pseudonymText = *pseudonym;
        host.identities.erase({m.type, 3});
        const Outcome second = Authenticate(host, m.type, pseudonymText);
        ASSERT_TRUE(second.accepted) << std::hex << second.lastStatus << "\n" << server->log();
        EXPECT_TRUE(second.mskMatches);
        EXPECT_EQ(std::count_if(second.requests.begin(), second.requests.end(),
                                [&](const Bytes& r) { return r[5] == (m.type == 18 ? 11 : 1); }),
                  1);
        ASSERT_NE(Stored(host, m.type, 3), nullptr);

        const std::string reauthText = *Stored(host, m.type, 3);
        const Bytes fullState = host.states[m.type];
        const Outcome fast = Authenticate(host, m.type, reauthText);
        ASSERT_TRUE(fast.accepted) << std::hex << fast.lastStatus << "\n" << server->log();
        EXPECT_TRUE(fast.mskMatches);
        // No Challenge: the server went to Re-authentication (after a Start when it asks for
        // the identity once more).
        std::vector<int> subtypes;
        for (const Bytes& r : fast.requests) subtypes.push_back(r[5]);
        ASSERT_FALSE(subtypes.empty());
        EXPECT_EQ(subtypes.back(), 13) << ::testing::PrintToString(subtypes);
        EXPECT_EQ(std::count(subtypes.begin(), subtypes.end(), m.type == 18 ? 11 : 1), 0);
        const Bytes& reauthRequest = fast.requests.back();
        const Bytes& after = host.states[m.type];
        ASSERT_EQ(after.size(), 54u);
        EXPECT_EQ(after[0] << 8 | after[1], 1);  // the accepted counter
        // The original MK and keys stay: only the counter moved.
        EXPECT_EQ(Bytes(after.begin() + 2, after.end()), Bytes(fullState.begin() + 2, fullState.end()));

        // The same request again, to a method holding the state it produced.
        tessaryClientInfo info(&host);
        info.SetSentIdentity(reauthText.c_str());
        std::unique_ptr<tessaryEapClient> replay(info.CreateEapClient(m.type, nullptr));
        ASSERT_EQ(replay->ProcessRequest(reauthRequest.data(), uint32_t(reauthRequest.size())), 0u);
        byte response[256];
        uint32_t n = 0;
        ASSERT_EQ(replay->GetResponse(response, sizeof response, &n), 0u);
        EXPECT_NE(replay->CheckAuthenticated(), 0u);
        byte msk[64];
        EXPECT_FALSE(replay->GetMasterSessionKey(msk));
        // Header, AT_IV, AT_ENCR_DATA of one block (AT_COUNTER, AT_COUNTER_TOO_SMALL,
        // AT_PADDING), AT_MAC.
        EXPECT_EQ(n, 8u + 20 + 20 + 20);
        radEapSimAkaCryptoBase* keys = nullptr;
        radEapSimCrypto sim;
        radEapAkaCrypto aka;
        keys = m.type == 18 ? static_cast<radEapSimAkaCryptoBase*>(&sim) : &aka;
        keys->LoadReauthState(after.data());
        radEapSimParser parser;
        ASSERT_TRUE(parser.Attach(response, n));
        while (!parser.AtEnd()) ASSERT_TRUE(parser.Next());
        radEapSimEncrDataParser encrypted;
        ASSERT_TRUE(parser.DecryptEncryptedData(*keys, encrypted));
        std::vector<int> types;
        while (!encrypted.AtEnd()) {
            ASSERT_TRUE(encrypted.Next());
            types.push_back(encrypted.GetType());
        }
        EXPECT_EQ(types, (std::vector<int>{19, 20, 255}));
        EXPECT_EQ(host.states[m.type], after);  // nothing handed over
    }
}

TEST_F(Hostapd, AkaResynchronisationAndRejectedAutn) {
    SimHost host;
    host.secret = kSecret;
    host.identities[{23, 1}] = kAkaIdentity;
    const Bytes auts = eaptest::FromHex("00112233445566778899aabbccdd");
    host.script.push_back({true, 0x14001, auts});

    const Outcome resync = Authenticate(host, 23, kAkaIdentity);
    ASSERT_TRUE(resync.accepted) << std::hex << resync.lastStatus << "\n" << server->log();
    EXPECT_TRUE(resync.mskMatches);
    // The Synchronization-Failure answer: header and AT_AUTS.
    const Bytes* syncFailure = nullptr;
    for (const Bytes& r : resync.responses)
        if (r.size() > 5 && r[5] == 4) syncFailure = &r;
    ASSERT_NE(syncFailure, nullptr);
    EXPECT_EQ(syncFailure->size(), 24u);
    EXPECT_EQ(Bytes(syncFailure->begin() + 8, syncFailure->end()),
              eaptest::FromHex("04 04 00112233445566778899aabbccdd"));
    // The server passed the AUTS on to the gateway, then asked for a new vector.
    std::string autsLine;
    for (const std::string& line : gateway.Requests())
        if (line.rfind("AKA-AUTS", 0) == 0) autsLine = line;
    EXPECT_NE(autsLine.find("00112233445566778899aabbccdd"), std::string::npos) << autsLine;

    SimHost fresh;
    fresh.secret = kSecret;
    fresh.identities[{23, 1}] = kAkaIdentity;
    fresh.script.push_back({true, 0x14002, std::nullopt});
    const Outcome rejected = Authenticate(fresh, 23, kAkaIdentity);
    EXPECT_FALSE(rejected.accepted);
    ASSERT_FALSE(rejected.responses.empty());
    const Bytes& reject = rejected.responses.back();
    EXPECT_EQ(reject.size(), 8u);
    EXPECT_EQ(reject[5], 2);  // Authentication-Reject
}

// FreeRADIUS takes the triplets from control attributes of the user; the host computes the
// same ones from the RANDs with the shared secret.
TEST(FreeRadius, FullSimAuthentication) {
    const Bytes rands = eaptest::FromHex(
        "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf b0b1b2b3b4b5b6b7b8b9babbbcbdbebf c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    const Bytes triplets = SimHost::Simulate(18, rands.data(), uint32_t(rands.size()), kSecret);
    std::string user = std::string("\"") + kSimIdentity + "\" EAP-Type := SIM";
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        user += ", EAP-Sim-Rand" + n + " := 0x" + eaptest::ToHex(rands.data() + 16 * i, 16) +
                ", EAP-Sim-SRES" + n + " := 0x" + eaptest::ToHex(triplets.data() + 12 * i, 4) +
                ", EAP-Sim-KC" + n + " := 0x" + eaptest::ToHex(triplets.data() + 12 * i + 4, 8);
    }
    vexa_test::RadiusServerOptions options;
    options.extra_users = user + "\n";
    options.extra_config = "    sim {\n    }\n";
    vexa_test::RadiusServer server(vexa_test::RadiusServerKind::kFreeRadius, options);
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;

    SimHost host;
    host.secret = kSecret;
    host.identities[{18, 1}] = kSimIdentity;
    const Outcome full = Authenticate(server, host, 18, kSimIdentity);
    ASSERT_TRUE(full.accepted) << std::hex << full.lastStatus << "\n" << server.log();
    EXPECT_TRUE(full.mskMatches);
    EXPECT_EQ(full.result, TESSARY_EAP_SUCCESS);
}

}  // namespace

#endif  // VEXA_SERVER_TESTS
