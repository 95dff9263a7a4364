// SIM/AKA key derivation: the full and fast re-authentication exchanges of RFC 4186
// Appendix A byte for byte, and the derivation inputs checked against OpenSSL's SHA-1.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_util.h"
#include "radEapSimAka.h"

namespace {

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::Text;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Sha1(const Bytes& in) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(in.data(), in.size(), d.data());
    return d;
}

Bytes Of(const byte* p, size_t n) { return Bytes(p, p + n); }

// ---- RFC 4186 Appendix A -------------------------------------------------------------

const char* const kIdentity = "1244070100000001@eapsim.foo";
const char* const kNonceMT = "01234567 89abcdef fedcba98 76543210";
// (RAND, SRES, Kc) of A.5.
const char* const kRands =
    "10111213 14151617 18191a1b 1c1d1e1f  20212223 24252627 28292a2b 2c2d2e2f"
    "30313233 34353637 38393a3b 3c3d3e3f";
const char* const kTriplets =
    "d1d2d3d4 a0a1a2a3 a4a5a6a7  e1e2e3e4 b0b1b2b3 b4b5b6b7  f1f2f3f4 c0c1c2c3 c4c5c6c7";
const char* const kMK = "e576d5ca 332e9930 018bf1ba ee2763c7 95b3c712";
const char* const kKencr = "536e5ebc 4465582a a6a8ec99 86ebb620";
const char* const kKaut = "25af1942 efcbf4bc 72b39434 21f2a974";
const char* const kMsk =
    "39d45aea f4e30601 983e972b 6cfd46d1 c3637733 65690d09 cd44976b 525f47d3"
    "a60a985e 955c53b0 90b2e4b7 3719196a 40254296 8fd14a88 8f46b9a7 886e4488";

// A.5: EAP-Request/SIM/Challenge.
const char* const kChallengeRequest =
    "01 02 01 18 12 0b 00 00"
    "01 0d 00 00 10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f"
    "            30313233 34353637 38393a3b 3c3d3e3f"
    "81 05 00 00 9e18b0c2 9a652263 c06efb54 dd00a895"
    "82 2d 00 00"
    "55 f2 93 9b bd b1 b1 9e a1 b4 7f c0 b3 e0 be 4c ab 2c f7 37 2d 98 e3 02 3c 6b b9 24 15 72 3d 58"
    "ba d6 6c e0 84 e1 01 b6 0f 53 58 35 4b d4 21 82 78 ae a7 bf 2c ba ce 33 10 6a ed dc 62 5b 0c 1d"
    "5a a6 7a 41 73 9a e5 b5 79 50 97 3f c7 ff 83 01 07 3c 6f 95 31 50 fc 30 3e a1 52 d1 e1 0a 2d 1f"
    "4f 52 26 da a1 ee 90 05 47 22 52 bd b3 b7 1d 6f 0c 3a 34 90 31 6c 46 92 98 71 bd 45 cd fd bc a6"
    "11 2f 07 f8 be 71 79 90 d2 5f 6d d7 f2 b7 b3 20 bf 4d 5a 99 2e 88 03 31 d7 29 94 5a ec 75 ae 5d"
    "43 c8 ed a5 fe 62 33 fc ac 49 4e e6 7a 0d 50 4d"
    "0b 05 00 00 fef324ac 3962b59f 3bd78253 ae4dcb6a";
const char* const kPseudonym = "w8w49PexCazWJ&xCIARmxuMKht5S1sxRDqXSEFBEg3DcZP9cIxTe5J4OyIwNGVzxeJOU1G";
const char* const kReauthId =
    "Y24fNSrz8BP274jOJaF17WfxI8YO7QX00pMXk9XMMVOw7broaNhTczuFq53aEpOkk3L0dm@eapsim.foo";

// A.6: EAP-Response/SIM/Challenge.
const char* const kChallengeResponse =
    "02 02 00 1c 12 0b 00 00 0b 05 00 00 f56d6433 e68ed297 6ac11937 fc3d1154";

// A.9: EAP-Request/SIM/Re-authentication, counter 1.
const char* const kReauthRequest =
    "01 01 00 a4 12 0d 00 00"
    "81 05 00 00 d585ac77 86b90336 657c77b4 6575b9c4"
    "82 1d 00 00"
    "68 62 91 a9 d2 ab c5 8c aa 32 94 b6 e8 5b 44 84 6c 44 e5 dc b2 de 8b 9e 80 d6 9d 49 85 8a 5d b8"
    "4c dc 1c 9b c9 5c 01 b9 6b 6e ca 31 34 74 ae a6 d3 14 16 e1 9d aa 9d f7 0f 05 00 88 41 ca 80 14"
    "96 4d 3b 30 a4 9b cf 43 e4 d3 f1 8e 86 29 5a 4a 2b 38 d9 6c 97 05 c2 bb b0 5c 4a ac e9 7d 5e af"
    "f5 64 04 6c 8b d3 0b c3 9b e5 e1 7a ce 2b 10 a6"
    "0b 05 00 00 483a1799 b83d7cd3 d0a1e401 d9ee4770";
const char* const kNonceS = "01234567 89abcdef fedcba98 76543210";
const char* const kNextReauthId =
    "uta0M0iyIsMwWp5TTdSdnOLvg2XDVf21OYt1vnfiMcs5dnIDHOIFVavIRzMRyzW6vFzdHW@eapsim.foo";
const char* const kXkeyPrime = "863dc120 32e08343 c1a2308d b48377f6 801f58d4";
const char* const kReauthMsk =
    "6263f614 973895e1 335f7e30 cff028ee 2176f519 002c9abe 732fe0ef 00cf167c"
    "756d9e4c ed6d5ed6 40eb3fe3 8565ca07 6e7fb8a8 17cfe8d9 adbce441 d47c4f5e";
// A.10: EAP-Response/SIM/Re-authentication with the peer's IV.
const char* const kReauthIv = "cdf7ffa6 5de04c02 6b56c86b 76b102ea";
const char* const kReauthResponse =
    "02 01 00 44 12 0d 00 00"
    "81 05 00 00 cdf7ffa6 5de04c02 6b56c86b 76b102ea"
    "82 05 00 00 b6edd382 79e2a142 3c1afc5c 455c7d56"
    "0b 05 00 00 faf76b71 fbe2d255 b96a3566 c915c617";

// The peer's side of A.3-A.5 up to the keys: identity, injected NONCE_MT, version 1.
void FullAuthentication(radEapSimCrypto& crypto) {
    const Bytes identity = Text(kIdentity), rands = FromHex(kRands), triplets = FromHex(kTriplets);
    const Bytes nonce = FromHex(kNonceMT), versions = FromHex("0001");
    crypto.SetIdentity(identity.data(), uint32_t(identity.size()));
    dcfQueueRandomBytesForTest(nonce.data(), nonce.size());
    crypto.GenerateNonceMT();
    crypto.SetVersionList(versions.data(), uint32_t(versions.size()));
    crypto.SetSelectedVersion(1);
    crypto.SetRands(rands.data(), 3);
    crypto.SetAlgorithmResult(triplets.data(), uint32_t(triplets.size()),
                              radEapSimAkaCryptoBase::kSimTriplets);
    crypto.DeriveKeys();
}

// Finds the attribute of the given type in the parser's stream.
bool Seek(radEapSimPayloadParser& parser, byte type) {
    while (!parser.AtEnd()) {
        if (!parser.Next()) return false;
        if (parser.GetType() == type) return true;
    }
    return false;
}

TEST(EapSimVectors, FullAuthenticationDerivesTheAppendixKeys) {
    radEapSimCrypto crypto;
    FullAuthentication(crypto);
    EXPECT_EQ(Of(crypto.GetNonceMT(), 16), FromHex(kNonceMT));
    EXPECT_EQ(Of(crypto.GetMK(), 20), FromHex(kMK));
    EXPECT_EQ(Of(crypto.GetKencr(), 16), FromHex(kKencr));
    EXPECT_EQ(Of(crypto.GetKaut(), 16), FromHex(kKaut));
    Bytes msk(64);
    crypto.GenerateKeyStream(msk.data(), 64);
    EXPECT_EQ(msk, FromHex(kMsk));
}

TEST(EapSimVectors, ChallengeRequestVerifiesAndDecrypts) {
    radEapSimCrypto crypto;
    FullAuthentication(crypto);
    const Bytes packet = FromHex(kChallengeRequest);
    ASSERT_EQ(packet.size(), 280u);

    radEapSimParser parser;
    ASSERT_TRUE(parser.Attach(packet.data(), uint32_t(packet.size())));
    byte code, id, type, subtype;
    uint16_t length;
    ASSERT_TRUE(parser.ParseHeader(code, id, length, type, subtype));
    EXPECT_EQ((std::vector<int>{code, id, length, type, subtype}), (std::vector<int>{1, 2, 280, 18, 11}));

    // AT_RAND, then AT_IV and AT_ENCR_DATA taken out of the stream, then AT_MAC.
    std::vector<int> types;
    const byte* mac = nullptr;
    while (!parser.AtEnd()) {
        ASSERT_TRUE(parser.Next());
        types.push_back(parser.GetType());
        if (parser.GetType() == radEapSimDefs::AT_MAC) mac = parser.GetValue();
    }
    EXPECT_EQ(types, (std::vector<int>{1, 255, 255, 11}));
    ASSERT_NE(mac, nullptr);
    EXPECT_TRUE(crypto.VerifyMac(parser.GetMessage(), parser.GetMessageSize(), mac, crypto.GetNonceMT(), 16));
    // The same MAC without NONCE_MT does not verify.
    EXPECT_FALSE(crypto.VerifyMac(parser.GetMessage(), parser.GetMessageSize(), mac, nullptr, 0));

    ASSERT_TRUE(parser.HasEncryptedData());
    radEapSimEncrDataParser encrypted;
    ASSERT_TRUE(parser.DecryptEncryptedData(crypto, encrypted));
    std::vector<std::string> texts;
    types.clear();
    while (!encrypted.AtEnd()) {
        ASSERT_TRUE(encrypted.Next());
        types.push_back(encrypted.GetType());
        if (encrypted.GetType() == radEapSimDefs::AT_NEXT_PSEUDONYM ||
            encrypted.GetType() == radEapSimDefs::AT_NEXT_REAUTH_ID) {
            dcfSecureByteArray text;
            encrypted.GetIdentityText(text);
            ASSERT_EQ(text.GetData()[text.GetSize() - 1], 0);
            texts.emplace_back(reinterpret_cast<const char*>(text.GetData()));
        }
    }
    EXPECT_EQ(types, (std::vector<int>{132, 133, 255}));  // AT_PADDING is taken out
    EXPECT_EQ(texts, (std::vector<std::string>{kPseudonym, kReauthId}));
}

TEST(EapSimVectors, ChallengeResponseCarriesTheAppendixMac) {
    radEapSimCrypto crypto;
    FullAuthentication(crypto);
    ASSERT_EQ(crypto.GetSresLength(), 12u);
    EXPECT_EQ(Of(crypto.GetSres(), 12), FromHex("d1d2d3d4 e1e2e3e4 f1f2f3f4"));

    radEapSimPacketBuilder response(256 + 8);
    response.SetHeader(2, 2, 18, 11);
    response.AddMac(crypto, crypto.GetSres(), crypto.GetSresLength());
    EXPECT_EQ(Of(response.GetData(), response.GetSize()), FromHex(kChallengeResponse));
}

// A.8-A.10: the state kept after A.5, the fast re-authentication identity, counter 1.
TEST(EapSimVectors, FastReauthenticationMatchesTheAppendix) {
    dcfSecureByteArray state;
    {
        radEapSimCrypto full;
        FullAuthentication(full);
        full.SetCounter(0);
        full.SaveReauthState(state);
    }
    ASSERT_EQ(state.GetSize(), radEapSimAkaCryptoBase::kReauthStateSize);
    EXPECT_EQ(Of(state.GetData(), 54), Cat({FromHex("0000"), FromHex(kMK), FromHex(kKencr), FromHex(kKaut)}));

    radEapSimCrypto crypto;
    const Bytes identity = Text(kReauthId);
    crypto.SetIdentity(identity.data(), uint32_t(identity.size()));
    crypto.LoadReauthState(state.GetData());
    ASSERT_TRUE(crypto.HasKeys());

    const Bytes request = FromHex(kReauthRequest);
    ASSERT_EQ(request.size(), 164u);
    radEapSimParser parser;
    ASSERT_TRUE(parser.Attach(request.data(), uint32_t(request.size())));
    ASSERT_TRUE(Seek(parser, radEapSimDefs::AT_MAC));
    EXPECT_TRUE(crypto.VerifyMac(request.data(), uint32_t(request.size()), parser.GetValue(), nullptr, 0));

    radEapSimEncrDataParser encrypted;
    ASSERT_TRUE(parser.DecryptEncryptedData(crypto, encrypted));
    ASSERT_TRUE(encrypted.Next());
    ASSERT_EQ(encrypted.GetType(), radEapSimDefs::AT_COUNTER);
    const uint16_t counter = encrypted.GetShortValue();
    EXPECT_EQ(counter, 1);
    ASSERT_TRUE(encrypted.Next());
    ASSERT_EQ(encrypted.GetType(), radEapSimDefs::AT_NONCE_S);
    ASSERT_EQ(encrypted.GetValueLength(), 16u);
    const Bytes nonceS = Of(encrypted.GetValue(), 16);
    EXPECT_EQ(nonceS, FromHex(kNonceS));
    ASSERT_TRUE(encrypted.Next());
    ASSERT_EQ(encrypted.GetType(), radEapSimDefs::AT_NEXT_REAUTH_ID);
    dcfSecureByteArray next;
    encrypted.GetIdentityText(next);
    EXPECT_STREQ(reinterpret_cast<const char*>(next.GetData()), kNextReauthId);
    EXPECT_TRUE(encrypted.AtEnd());

    crypto.SetCounter(counter);
    crypto.DeriveReauthKeys(counter, nonceS.data());
    EXPECT_EQ(Of(crypto.GetMK(), 20), FromHex(kXkeyPrime));  // XKEY' takes the MK position
    EXPECT_EQ(Of(crypto.GetKencr(), 16), FromHex(kKencr));
    EXPECT_EQ(Of(crypto.GetKaut(), 16), FromHex(kKaut));
    Bytes msk(64);
    crypto.GenerateKeyStream(msk.data(), 64);
    EXPECT_EQ(msk, FromHex(kReauthMsk));
    crypto.SaveReauthState(state);
    EXPECT_EQ(Of(state.GetData(), 22), Cat({FromHex("0001"), FromHex(kXkeyPrime)}));

    // A.10, with the peer's IV injected.
    radEapSimPacketBuilder response(256 + 8), plaintext;
    response.SetHeader(2, 1, 18, 13);
    plaintext.AddAttribute(radEapSimDefs::AT_COUNTER, counter);
    const Bytes iv = FromHex(kReauthIv);
    dcfQueueRandomBytesForTest(iv.data(), iv.size());
    ASSERT_TRUE(response.AddEncryptedData(plaintext, crypto));
    EXPECT_EQ(Of(plaintext.GetData(), plaintext.GetSize()),
              FromHex("13 01 00 01 06 03 00 00 00000000 00000000"));
    response.AddMac(crypto, nonceS.data(), 16);
    EXPECT_EQ(Of(response.GetData(), response.GetSize()), FromHex(kReauthResponse));
}

// ---- derivation inputs, computed independently ---------------------------------------

struct SimCase {
    const char* name;
    const char* identity;
    uint32_t triplets;
    const char* versionList;
    uint16_t selected;
};

TEST(EapSimCrypto, MasterKeyHashesKcOfEveryTriplet) {
    const SimCase cases[] = {
        {"one triplet", "1244070100000001@eapsim.foo", 1, "0001", 1},
        {"two triplets hash 16 bytes of Kc", "user", 2, "0002 0001", 1},
        {"three triplets hash 24 bytes of Kc", "", 3, "0001", 1},
    };
    const Bytes rands = FromHex(kRands), triplets = FromHex(kTriplets), nonce = FromHex(kNonceMT);
    for (const SimCase& c : cases) {
        SCOPED_TRACE(c.name);
        radEapSimCrypto crypto;
        const Bytes identity = Text(c.identity), versions = FromHex(c.versionList);
        crypto.SetIdentity(identity.data(), uint32_t(identity.size()));
        dcfQueueRandomBytesForTest(nonce.data(), nonce.size());
        crypto.GenerateNonceMT();
        crypto.SetVersionList(versions.data(), uint32_t(versions.size()));
        crypto.SetSelectedVersion(c.selected);
        crypto.SetRands(rands.data(), c.triplets);
        crypto.SetAlgorithmResult(triplets.data(), 12 * c.triplets, radEapSimAkaCryptoBase::kSimTriplets);
        crypto.DeriveKeys();

        Bytes kc;
        for (uint32_t i = 0; i < c.triplets; ++i)
            kc.insert(kc.end(), &triplets[12 * i + 4], &triplets[12 * i + 12]);
        ASSERT_EQ(kc.size(), 8u * c.triplets);
        const Bytes selected = {uint8_t(c.selected >> 8), uint8_t(c.selected)};
        EXPECT_EQ(Of(crypto.GetMK(), 20), Sha1(Cat({identity, kc, nonce, versions, selected})));

        // K_encr, K_aut and the MSK are the first 96 bytes of the generator seeded with MK.
        dcfFipsRngSha1 rng;
        rng.Seed(crypto.GetMK(), 20);
        Bytes stream(96), msk(64);
        rng.Generate(stream.data(), stream.size());
        crypto.GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(Of(crypto.GetKencr(), 16), Bytes(stream.begin(), stream.begin() + 16));
        EXPECT_EQ(Of(crypto.GetKaut(), 16), Bytes(stream.begin() + 16, stream.begin() + 32));
        EXPECT_EQ(msk, Bytes(stream.begin() + 32, stream.end()));

        dcfPrimitiveArray<byte> challenge;
        crypto.GetChallenge(challenge);
        EXPECT_EQ(Of(challenge.GetData(), challenge.GetSize()),
                  Bytes(rands.begin(), rands.begin() + 16 * c.triplets));
    }
}

struct AkaCase {
    const char* name;
    const char* identity;
    const char* rand;
    const char* autn;
    const char* secret;
    uint16_t counter;
    const char* nonceS;
};

// Without published EAP-AKA vectors, MK = SHA-1(identity | IK | CK) and XKEY' are checked
// against OpenSSL, with the vectors made by SimulateAlgorithm (itself checked here).
TEST(EapAkaCrypto, DerivationInputsMatchAnIndependentComputation) {
    const AkaCase cases[] = {
        {"permanent identity", "0232010000000000@eapaka.foo", "000102030405060708090a0b0c0d0e0f",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "secret", 1, "0123456789abcdeffedcba9876543210"},
        {"empty identity, high counter", "", "ffffffffffffffffffffffffffffffff",
         "00000000000000000000000000000000", "another secret", 0xfffe, "00112233445566778899aabbccddeeff"},
    };
    for (const AkaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes identity = Text(c.identity), rand = FromHex(c.rand), autn = FromHex(c.autn),
                    nonceS = FromHex(c.nonceS);
        radEapAkaCrypto crypto;
        crypto.SetIdentity(identity.data(), uint32_t(identity.size()));
        crypto.SetRandAutn(rand.data(), autn.data());
        dcfPrimitiveArray<byte> challenge;
        crypto.GetChallenge(challenge);
        EXPECT_EQ(Of(challenge.GetData(), challenge.GetSize()), Cat({rand, autn}));

        crypto.SimulateAlgorithm(c.secret);
        const Bytes d = Sha1(Cat({rand, autn, Text(c.secret)}));
        const Bytes ddd = Cat({d, d, d});
        const Bytes ck(ddd.begin() + 8, ddd.begin() + 24), ik(ddd.begin() + 24, ddd.begin() + 40);
        EXPECT_EQ(Of(crypto.GetRes(), 8), Bytes(ddd.begin(), ddd.begin() + 8));
        EXPECT_EQ(Of(crypto.GetCK(), 16), ck);
        EXPECT_EQ(Of(crypto.GetIK(), 16), ik);

        crypto.DeriveKeys();
        const Bytes mk = Sha1(Cat({identity, ik, ck}));
        EXPECT_EQ(Of(crypto.GetMK(), 20), mk);
        dcfFipsRngSha1 rng;
        rng.Seed(mk.data(), 20);
        Bytes stream(96), msk(64);
        rng.Generate(stream.data(), stream.size());
        crypto.GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(Of(crypto.GetKencr(), 16), Bytes(stream.begin(), stream.begin() + 16));
        EXPECT_EQ(Of(crypto.GetKaut(), 16), Bytes(stream.begin() + 16, stream.begin() + 32));
        EXPECT_EQ(msk, Bytes(stream.begin() + 32, stream.end()));

        // Fast re-authentication from the saved state, in a new object as a client does it.
        dcfSecureByteArray state;
        crypto.SetCounter(c.counter);
        crypto.SaveReauthState(state);
        EXPECT_EQ(state.GetData()[0] << 8 | state.GetData()[1], c.counter);
        radEapAkaCrypto reauth;
        reauth.SetIdentity(identity.data(), uint32_t(identity.size()));
        reauth.LoadReauthState(state.GetData());
        EXPECT_EQ(reauth.GetCounter(), c.counter);
        reauth.DeriveReauthKeys(c.counter, nonceS.data());
        const Bytes counter = {uint8_t(c.counter >> 8), uint8_t(c.counter)};
        const Bytes xkey = Sha1(Cat({identity, counter, nonceS, mk}));
        EXPECT_EQ(Of(reauth.GetMK(), 20), xkey);
        EXPECT_EQ(Of(reauth.GetKencr(), 16), Of(crypto.GetKencr(), 16));
        EXPECT_EQ(Of(reauth.GetKaut(), 16), Of(crypto.GetKaut(), 16));
        dcfFipsRngSha1 reauthRng;
        reauthRng.Seed(xkey.data(), 20);
        Bytes expected(64);
        reauthRng.Generate(expected.data(), 64);
        reauth.GenerateKeyStream(msk.data(), 64);
        EXPECT_EQ(msk, expected);
    }
}

TEST(EapSimCrypto, SimulatedTripletsComeFromShaOfRandAndSecret) {
    const Bytes rands = FromHex(kRands);
    radEapSimCrypto crypto;
    crypto.SetRands(rands.data(), 3);
    crypto.SimulateAlgorithm("shared secret");
    for (int i = 0; i < 3; ++i) {
        const Bytes d = Sha1(Cat({Bytes(&rands[16 * i], &rands[16 * i + 16]), Text("shared secret")}));
        EXPECT_EQ(Of(crypto.GetSres() + 4 * i, 4), Bytes(d.begin(), d.begin() + 4));
    }
    // The simulated Kc values are what MK hashes: the same as handing them in as a result.
    Bytes result;
    for (int i = 0; i < 3; ++i) {
        const Bytes d = Sha1(Cat({Bytes(&rands[16 * i], &rands[16 * i + 16]), Text("shared secret")}));
        result.insert(result.end(), d.begin(), d.begin() + 12);
    }
    radEapSimCrypto fromHost;
    fromHost.SetRands(rands.data(), 3);
    fromHost.SetAlgorithmResult(result.data(), uint32_t(result.size()), radEapSimAkaCryptoBase::kSimTriplets);
    crypto.DeriveKeys();
    fromHost.DeriveKeys();
    EXPECT_EQ(Of(crypto.GetMK(), 20), Of(fromHost.GetMK(), 20));
}

// ---- host answers that do not fit ----------------------------------------------------

TEST(EapSimCrypto, HostAnswerOfTheWrongShapeChangesNothing) {
    const Bytes rands = FromHex(kRands), triplets = FromHex(kTriplets);
    struct Case {
        const char* name;
        uint32_t length;
        int32_t kind;
    } cases[] = {
        {"one byte short", 35, radEapSimAkaCryptoBase::kSimTriplets},
        {"one byte long", 37, radEapSimAkaCryptoBase::kSimTriplets},
        {"two triplets for three RANDs", 24, radEapSimAkaCryptoBase::kSimTriplets},
        {"empty", 0, radEapSimAkaCryptoBase::kSimTriplets},
        {"right length, AKA kind", 36, radEapSimAkaCryptoBase::kAkaVectors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radEapSimCrypto crypto;
        crypto.SetRands(rands.data(), 3);
        crypto.SimulateAlgorithm("s");
        const Bytes sres = Of(crypto.GetSres(), 12);
        crypto.DeriveKeys();
        const Bytes mk = Of(crypto.GetMK(), 20);
        Bytes answer(40, 0xEE);
        crypto.SetAlgorithmResult(answer.data(), c.length, c.kind);
        EXPECT_EQ(Of(crypto.GetSres(), 12), sres);
        crypto.DeriveKeys();
        EXPECT_EQ(Of(crypto.GetMK(), 20), mk);
    }
}

TEST(EapAkaCrypto, HostAnswerIsKeptOnlyInItsShape) {
    struct Case {
        const char* name;
        uint32_t length;
        int32_t kind;
        bool vectorsChange;
        bool autsChanges;
    } cases[] = {
        {"vectors", 48, radEapSimAkaCryptoBase::kAkaVectors, true, false},
        {"vectors one byte short", 47, radEapSimAkaCryptoBase::kAkaVectors, false, false},
        {"vectors one byte long", 49, radEapSimAkaCryptoBase::kAkaVectors, false, false},
        {"AUTS under the vectors kind", 14, radEapSimAkaCryptoBase::kAkaVectors, false, false},
        {"AUTN rejected keeps nothing", 14, radEapSimAkaCryptoBase::kAkaAutnRejected, false, false},
        {"AUTS", 14, radEapSimAkaCryptoBase::kAkaResynchronize, false, true},
        {"AUTS under another kind", 14, 7, false, true},
        {"AUTS one byte short", 13, radEapSimAkaCryptoBase::kAkaResynchronize, false, false},
    };
    const Bytes answer = FromHex(
        "a0a1a2a3a4a5a6a7 b0b1b2b3b4b5b6b7b8b9babbbcbdbebf c0c1c2c3c4c5c6c7c8c9cacbcccdcecf "
        "d0d1d2d3d4d5d6d7 e0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radEapAkaCrypto crypto;
        const Bytes before = Cat({Of(crypto.GetRes(), 8), Of(crypto.GetCK(), 16), Of(crypto.GetIK(), 16)});
        const Bytes autsBefore = Of(crypto.GetAuts(), 14);
        crypto.SetAlgorithmResult(answer.data(), c.length, c.kind);
        const Bytes after = Cat({Of(crypto.GetRes(), 8), Of(crypto.GetCK(), 16), Of(crypto.GetIK(), 16)});
        EXPECT_EQ(after != before, c.vectorsChange);
        if (c.vectorsChange) {
            EXPECT_EQ(after, Bytes(answer.begin(), answer.begin() + 40));
        }
        EXPECT_EQ(Of(crypto.GetAuts(), 14) != autsBefore, c.autsChanges);
        if (c.autsChanges) {
            EXPECT_EQ(Of(crypto.GetAuts(), 14), Bytes(answer.begin(), answer.begin() + 14));
        }
    }
}

// ---- keys and the MAC ----------------------------------------------------------------

TEST(EapSimCrypto, KeysComeAndGo) {
    const Bytes mk = FromHex(kMK), kEncr = FromHex(kKencr), kAut = FromHex(kKaut);
    radEapSimCrypto crypto;
    EXPECT_FALSE(crypto.HasKeys());
    crypto.SetKeys(mk.data(), kEncr.data(), kAut.data());
    EXPECT_TRUE(crypto.HasKeys());
    EXPECT_EQ(Of(crypto.GetKaut(), 16), kAut);
    crypto.ForgetKeys();
    EXPECT_FALSE(crypto.HasKeys());
    EXPECT_EQ(Of(crypto.GetMK(), 20), Bytes(20, 0));
    EXPECT_EQ(Of(crypto.GetKencr(), 16), Bytes(16, 0));
    EXPECT_EQ(Of(crypto.GetKaut(), 16), Bytes(16, 0));
}

TEST(EapSimCrypto, MacCoversTheMessageAroundItsFieldAndTheExtraData) {
    const Bytes mk = FromHex(kMK), kEncr = FromHex(kKencr), kAut = FromHex(kKaut);
    radEapSimCrypto crypto;
    crypto.SetKeys(mk.data(), kEncr.data(), kAut.data());
    Bytes message = FromHex(kChallengeResponse);
    byte* field = message.data() + 12;
    crypto.ComputeMac(field, message.data(), uint32_t(message.size()), field, nullptr, 0);
    // Whatever the field held, the MAC is the same: it is computed over zeros there.
    const Bytes first = Of(field, 16);
    std::memset(field, 0x5A, 16);
    byte again[16];
    crypto.ComputeMac(again, message.data(), uint32_t(message.size()), field, nullptr, 0);
    EXPECT_EQ(Of(again, 16), first);
    std::memcpy(field, first.data(), 16);

    struct Case {
        const char* name;
        size_t flip;  // byte of the message changed, or none
        const char* extra;
        bool verifies;
    } cases[] = {
        {"as computed", SIZE_MAX, "", true},
        {"header changed", 1, "", false},
        {"MAC changed", 12 + 15, "", false},
        {"extra data added", SIZE_MAX, "00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = message;
        if (c.flip != SIZE_MAX) m[c.flip] ^= 0x01;
        const Bytes extra = FromHex(c.extra);
        EXPECT_EQ(crypto.VerifyMac(m.data(), uint32_t(m.size()), m.data() + 12, extra.data(),
                                   uint32_t(extra.size())),
                  c.verifies);
    }
}

// ---- wiping --------------------------------------------------------------------------

// Destroys an object built in our own storage and tells whether a secret is still there.
template <class T, class Fill>
bool SecretOutlivesTheObject(Fill fill) {
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = new (storage) T;
    const Bytes secret = fill(*object);
    object->~T();
    for (size_t i = 0; i + secret.size() <= sizeof storage; ++i)
        if (std::memcmp(storage + i, secret.data(), secret.size()) == 0) return true;
    return false;
}

TEST(EapSimAkaCrypto, SecretsAreWipedWithTheObject) {
    const Bytes rands = FromHex(kRands);
    const Bytes rand = FromHex("000102030405060708090a0b0c0d0e0f"),
                autn = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_FALSE(SecretOutlivesTheObject<radEapSimCrypto>([&](radEapSimCrypto& c) {
        c.SetRands(rands.data(), 3);
        c.SimulateAlgorithm("s");
        c.DeriveKeys();
        return Of(c.GetMK(), 20);
    }));
    EXPECT_FALSE(SecretOutlivesTheObject<radEapSimCrypto>([&](radEapSimCrypto& c) {
        c.SetRands(rands.data(), 3);
        c.SimulateAlgorithm("s");
        return Of(c.GetSres(), 12);
    }));
    EXPECT_FALSE(SecretOutlivesTheObject<radEapAkaCrypto>([&](radEapAkaCrypto& c) {
        c.SetRandAutn(rand.data(), autn.data());
        c.SimulateAlgorithm("s");
        return Cat({Of(c.GetCK(), 16)});
    }));
    EXPECT_FALSE(SecretOutlivesTheObject<radEapAkaCrypto>([&](radEapAkaCrypto& c) {
        c.SetRandAutn(rand.data(), autn.data());
        c.SimulateAlgorithm("s");
        c.DeriveKeys();
        return Of(c.GetKaut(), 16);
    }));
}

}  // namespace
