// MS-CHAP, MS-CHAPv2 and MPPE computations against the published examples, the limits of
// the password encodings, the password-change blocks and the two text parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "crypto/dcfRC4.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_util.h"
#include "radDes.h"
#include "radMschapUtility.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::ToHex;
using M = radMschapUtility;

namespace {

// RFC 2759 section 9.2.
const Bytes kAuthChallenge = FromHex("5B5D7C7D7B3F2F3E3C2C602132262628");
const Bytes kPeerChallenge = FromHex("21402324255E262A28295F2B3A337C7E");
const Bytes kPasswordHash = FromHex("44EBBA8D5312B8D611474411F56989AE");
const Bytes kPasswordHashHash = FromHex("41C00C584BD2D91C4017A2A12FA59F3F");
const Bytes kNtResponse = FromHex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
const char kAuthResponseText[] = "S=407A5589115FD0D6209F510FE9C04566932CDA56";
// RFC 2433 appendix B.
const Bytes kMsChapChallenge = FromHex("102DB5DF085D3041");

template <size_t N>
std::string Out(const std::function<void(byte*)>& f) {
    byte b[N];
    std::memset(b, 0xEE, N);
    f(b);
    return ToHex(b, N);
}

TEST(radMschapUtility, PublishedVectors) {
    struct Row {
        const char* source;
        std::function<std::string()> compute;
        const char* want;
    };
    const Row rows[] = {
        {"RFC 2433 B: NT hash of MyPw", [] { return Out<16>([](byte* o) { M::NtPasswordHash("MyPw", o); }); },
         "FC156AF7EDCD6C0EDDE3337D427F4EAC"},
        {"RFC 2433 B: NT response",
         [] {
             byte h[16];
             M::NtPasswordHash("MyPw", h);
             return Out<24>([&](byte* o) { M::ChallengeResponse(kMsChapChallenge.data(), h, o); });
         },
         "4E9D3C8F9CFD385D5BF4D3246791956CA4C351AB409A3D61"},
        {"RFC 2433 B: LAN Manager hash of MyPw",
         [] { return Out<16>([](byte* o) { M::LmPasswordHash("MyPw", o); }); },
         "75BA30198E6D1975AAD3B435B51404EE"},
        {"RFC 2433 B: LAN Manager response",
         [] {
             byte h[16];
             M::LmPasswordHash("MyPw", h);
             return Out<24>([&](byte* o) { M::ChallengeResponse(kMsChapChallenge.data(), h, o); });
         },
         "91881D0152AB0C33C524135EC24A95EE64E23CDC2D33347D"},
        {"LM hash of the empty password", [] { return Out<16>([](byte* o) { M::LmPasswordHash("", o); }); },
         "AAD3B435B51404EEAAD3B435B51404EE"},
        {"RFC 2759 9.2: ChallengeHash",
         [] {
             return Out<8>(
                 [](byte* o) { M::ChallengeHash(kPeerChallenge.data(), kAuthChallenge.data(), "User", o); });
         },
         "D02E4386BCE91226"},
        {"RFC 2759 9.2: PasswordHash",
         [] { return Out<16>([](byte* o) { M::NtPasswordHash("clientPass", o); }); },
         "44EBBA8D5312B8D611474411F56989AE"},
        {"RFC 2759 9.2: PasswordHashHash",
         [] { return Out<16>([](byte* o) { M::HashNtPasswordHash(kPasswordHash.data(), o); }); },
         "41C00C584BD2D91C4017A2A12FA59F3F"},
        {"RFC 2759 9.2: NT-Response",
         [] {
             return Out<24>([](byte* o) {
                 M::GenerateNTResponse(kAuthChallenge.data(), kPeerChallenge.data(), "User",
                                       kPasswordHash.data(), o);
             });
         },
         "82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF"},
        {"RFC 2759 9.2: authenticator response",
         [] {
             char t[42];
             M::FormatAuthenticatorResponse(kPasswordHashHash.data(), kNtResponse.data(),
                                            kPeerChallenge.data(), kAuthChallenge.data(), "User", t);
             return std::string(t, 42);
         },
         kAuthResponseText},
        {"RFC 3079 3.5.3: MasterKey",
         [] {
             return Out<16>(
                 [](byte* o) { M::GetMasterKey(kPasswordHashHash.data(), kNtResponse.data(), o); });
         },
         "FDECE3717A8C838CB388E527AE3CDD31"},
        {"RFC 3079 3.5.3: SendStartKey128 (server send)",
         [] {
             byte mk[16];
             M::GetMasterKey(kPasswordHashHash.data(), kNtResponse.data(), mk);
             return Out<16>([&](byte* o) { M::GetAsymmetricStartKey(mk, o, 16, true, true); });
         },
         "8B7CDC149B993A1BA118CB153F56DCCB"},
        {"RFC 3079 3.5.3: the same key as the client's receive key",
         [] {
             byte mk[16];
             M::GetMasterKey(kPasswordHashHash.data(), kNtResponse.data(), mk);
             return Out<16>([&](byte* o) { M::GetAsymmetricStartKey(mk, o, 16, false, false); });
         },
         "8B7CDC149B993A1BA118CB153F56DCCB"},
        {"FIPS 81 / classic DES vector",
         [] {
             return Out<8>([](byte* o) {
                 radDesEncryptBlock(FromHex("0123456789ABCDEF").data(), eaptest::Text("Now is t").data(), o);
             });
         },
         "3FA40E8A984D4815"},
        {"DES of the zero block",
         [] {
             return Out<8>(
                 [](byte* o) { radDesEncryptBlock(FromHex("0123456789ABCDEF").data(), Bytes(8).data(), o); });
         },
         "D5D44FF720683D0D"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.compute(), r.want) << r.source;
}

TEST(radDes, KnownAnswers) {
    struct Row {
        const char* key;
        const char* clear;
        const char* cipher;
    };
    // Classic single-block vectors, each reproduced with OpenSSL's DES.
    const Row rows[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
        {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    };
    for (const Row& r : rows) {
        byte out[8];
        radDesEncryptBlock(FromHex(r.key).data(), FromHex(r.clear).data(), out);
        EXPECT_EQ(ToHex(out, 8), r.cipher) << r.key;
    }
}

TEST(radMschapUtility, DesKeysOfRfc2759WithParityMasked) {
    // RFC 2759 9.3 prints the keys with odd parity set; DesExpandKey sets none.
    byte hash[21] = {};
    M::NtPasswordHash("MyPw", hash);
    const char* printed[] = {"FD0B5B5E7F6E34D9", "0E6E796737EA08FE", "4F57010101010101"};
    for (int i = 0; i < 3; ++i) {
        byte key[8];
        M::DesExpandKey(hash + 7 * i, key);
        Bytes want = FromHex(printed[i]);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(key[j] & 0xFE, want[j] & 0xFE) << "key " << i << " byte " << j;
    }
}

TEST(radMschapUtility, AuthenticatorResponseChecks) {
    byte received[20];
    const Bytes decoded = FromHex(kAuthResponseText + 2);
    std::memcpy(received, decoded.data(), 20);
    auto check = [&] {
        return M::CheckAuthenticatorResponse(kPasswordHashHash.data(), kNtResponse.data(),
                                             kPeerChallenge.data(), kAuthChallenge.data(), "User", received);
    };
    char text[42];
    std::memcpy(text, kAuthResponseText, 42);
    auto checkText = [&] {
        return M::CheckAuthenticatorResponseText(kPasswordHashHash.data(), kNtResponse.data(),
                                                 kPeerChallenge.data(), kAuthChallenge.data(), "User", text);
    };
    EXPECT_TRUE(check());
    EXPECT_TRUE(checkText());
    received[19] ^= 0x01;
    text[41] = '7';  // ...56 -> ...57: one bit
    EXPECT_FALSE(check());
    EXPECT_FALSE(checkText());
}

TEST(radMschapUtility, PasswordLimits) {
    auto lm = [](const std::string& p) { return Out<16>([&](byte* o) { M::LmPasswordHash(p.c_str(), o); }); };
    auto nt = [](const std::string& p) { return Out<16>([&](byte* o) { M::NtPasswordHash(p.c_str(), o); }); };
    const std::string p14 = "abcdefghijklmn", long300(300, 'x');
    struct Case {
        const char* name;
        std::string left, right;
        bool equal;
    };
    const Case cases[] = {
        {"LM: 15 bytes hash as their first 14", lm(p14 + "o"), lm(p14), true},
        {"LM: 20 bytes hash as their first 14", lm(p14 + "opqrst"), lm(p14), true},
        {"LM: ASCII case folds", lm("Secret!"), lm("sECRET!"), true},
        {"LM: 14 zero bytes for the empty password", lm(""), lm(std::string()), true},
        {"NT: case matters", nt("Secret!"), nt("sECRET!"), false},
        {"NT: 300 characters hash as their first 256", nt(long300), nt(std::string(256, 'x')), true},
        {"NT: 256 differs from 255", nt(std::string(256, 'x')), nt(std::string(255, 'x')), false},
        {"NT: stops at an invalid UTF-8 sequence", nt("ab\xC3\x28xyz"), nt("ab"), true},
        {"NT: a two-byte sequence is one unit", nt("\xC3\xA9"), Out<16>([](byte* o) {
             const wchar u[] = {0x00E9, 0};
             M::NtPasswordHash(u, o);
         }),
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.left == c.right, c.equal) << c.name;
}

TEST(radMschapUtility, NtHashOfWideCharactersKeepsTheLow16Bits) {
    const wchar_t wide[] = {L'M', L'y', wchar_t(0x10050), L'w'};  // 0x10050 keeps 0x0050, 'P'
    EXPECT_EQ(Out<16>([&](byte* o) { M::NtPasswordHash(wide, 4, o); }), "FC156AF7EDCD6C0EDDE3337D427F4EAC");
    std::wstring many(300, L'x');
    EXPECT_EQ(Out<16>([&](byte* o) { M::NtPasswordHash(many.c_str(), 300, o); }),
              Out<16>([](byte* o) { M::NtPasswordHash(std::string(256, 'x').c_str(), o); }));
}

TEST(radMschapUtility, NullHashes) {
    byte out[24];
    std::memset(out, 0xEE, sizeof out);
    M::HashNtPasswordHash(nullptr, out);
    EXPECT_EQ(out[0], 0xEE);  // untouched
    M::ChallengeResponse(kMsChapChallenge.data(), nullptr, out);
    EXPECT_EQ(Bytes(out, out + 24), Bytes(24));
    byte block[kMsChapResponseSize];
    M::BuildMsChapResponse(kMsChapChallenge.data(), 0x21, 1, nullptr, kPasswordHash.data(), block);
    EXPECT_EQ(block[0], 0x21);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(Bytes(block + 2, block + 26), Bytes(24));
}

// Decrypts a 516-byte block with RC4 under the old hash.
Bytes Decrypt(const byte* enc, const Bytes& oldHash) {
    Bytes clear(kMsChapPasswordBlockSize);
    dcfRC4 rc4;
    rc4.SetKey(oldHash.data(), 16);
    rc4.Crypt(clear.data(), enc, clear.size());
    return clear;
}

TEST(radMschapUtility, PasswordBlockDecryptsBackWithTheOldHash) {
    struct Case {
        const char* name;
        std::u16string password;
    };
    const Case cases[] = {{"short", u"NewPw"}, {"256 units", std::u16string(256, u'z')}, {"empty", u""}};
    for (const Case& c : cases) {
        const uint32_t fillerBytes = 2 * (256 - uint32_t(c.password.size()));
        Bytes filler(fillerBytes);
        for (uint32_t i = 0; i < fillerBytes; ++i) filler[i] = byte(i * 13 + 1);
        dcfQueueRandomBytesForTest(filler.data(), filler.size());
        byte enc[kMsChapNtEncPwSize];
        M::BuildNtEncPw(0x42, c.password.c_str(), kPasswordHash.data(), enc);
        EXPECT_EQ(Bytes(enc, enc + 4), FromHex("06420000")) << c.name;
        const Bytes clear = Decrypt(enc + 4, kPasswordHash);
        EXPECT_EQ(Bytes(clear.begin(), clear.begin() + fillerBytes), filler) << c.name;
        for (size_t i = 0; i < c.password.size(); ++i) {
            EXPECT_EQ(clear[fillerBytes + 2 * i], byte(c.password[i])) << c.name;
            EXPECT_EQ(clear[fillerBytes + 2 * i + 1], 0) << c.name;
        }
        const uint32_t n = clear[512] | clear[513] << 8 | clear[514] << 16 | uint32_t(clear[515]) << 24;
        EXPECT_EQ(n, 2 * c.password.size()) << c.name;
    }
    // A 256-unit password takes no random byte: the next random read still sees the queue.
    const byte marker[1] = {0x5C};
    dcfQueueRandomBytesForTest(marker, 1);
    byte enc[kMsChapPasswordBlockSize];
    M::NewPasswordEncryptedWithOldNtPasswordHash(std::u16string(256, u'q').c_str(), kPasswordHash.data(),
                                                 enc);
    byte next = 0;
    dcfGetRandomBytes(&next, 1);
    EXPECT_EQ(next, 0x5C);
}

TEST(radMschapUtility, ChangePasswordBlocks) {
    byte oldHash[16], newHash[16];
    M::NtPasswordHash("clientPass", oldHash);
    M::NtPasswordHash("MyPw", newHash);
    byte encrypted[16];
    M::OldNtPasswordHashEncryptedWithNewNtPasswordHash(oldHash, newHash, encrypted);
    byte first[8], second[8];
    M::DesEncrypt(oldHash, newHash, first);
    M::DesEncrypt(oldHash + 8, newHash + 7, second);
    EXPECT_EQ(ToHex(encrypted, 16), ToHex(first, 8) + ToHex(second, 8));

    dcfQueueRandomBytesForTest(kPeerChallenge.data(), 16);
    byte cpw[kMsChap2CpwSize];
    M::BuildMsChap2Cpw(kAuthChallenge.data(), 9, "User", oldHash, kPasswordHash.data(), 0x1234, cpw);
    EXPECT_EQ(cpw[0], 7);
    EXPECT_EQ(cpw[1], 9);
    EXPECT_EQ(Bytes(cpw + 18, cpw + 34), kPeerChallenge);
    EXPECT_EQ(Bytes(cpw + 34, cpw + 42), Bytes(8));
    EXPECT_EQ(Bytes(cpw + 42, cpw + 66), kNtResponse);  // the new hash is RFC 2759's
    EXPECT_EQ(Bytes(cpw + 66, cpw + 68), FromHex("1234"));
}

TEST(radMschapUtility, MsChap2ResponseAndSuccess) {
    dcfQueueRandomBytesForTest(kPeerChallenge.data(), 16);
    byte block[kMsChap2ResponseSize];
    M::BuildMsChap2Response(kAuthChallenge.data(), 0x77, 0, "User", kPasswordHash.data(), block);
    EXPECT_EQ(ToHex(block, 50), "7700" + ToHex(kPeerChallenge) + "0000000000000000" + ToHex(kNtResponse));

    Bytes value{0x77};
    value.insert(value.end(), kAuthResponseText, kAuthResponseText + 42);
    auto success = [&](const Bytes& v) {
        return M::CheckMsChap2Success(v.data(), uint32_t(v.size()), kAuthChallenge.data(), block, "User",
                                      kPasswordHashHash.data());
    };
    EXPECT_TRUE(success(value));
    Bytes otherIdent = value;
    otherIdent[0] = 0x78;
    EXPECT_FALSE(success(otherIdent));
    Bytes flipped = value;
    flipped[10] ^= 0x01;
    EXPECT_FALSE(success(flipped));
    EXPECT_FALSE(success(Bytes(value.begin(), value.end() - 1)));  // short
}

TEST(radMschapUtility, ParseSuccessMessage) {
    const std::string hex40 = std::string(kAuthResponseText + 2);
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"S and M", "S=" + hex40 + " M=Welcome home", true, "Welcome home"},
        {"S alone", "S=" + hex40, true, ""},
        {"lower-case digits", "S=" + std::string("407a5589115fd0d6209f510fe9c04566932cda56"), true, ""},
        {"39 digits", "S=" + hex40.substr(0, 39), false, ""},
        {"41 digits", "S=" + hex40 + "0", false, ""},
        {"no S", "M=hello", false, ""},
        {"foreign key", "S=" + hex40 + " X=1", false, ""},
        {"key without equals", "S=" + hex40 + " M", false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        byte response[20];
        std::memset(response, 0xEE, sizeof response);
        dcfDumbStringImp<char> message("untouched");
        const bool ok = M::ParseSuccessMessage(c.text.data(), uint32_t(c.text.size()), response, message);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            EXPECT_EQ(ToHex(response, 20), ToHex(FromHex(c.text.substr(2, 40)))) << c.name;
            EXPECT_STREQ(message.GetString(), c.message) << c.name;
        } else {
            EXPECT_EQ(response[0], 0xEE) << c.name;
            EXPECT_STREQ(message.GetString(), "untouched") << c.name;
        }
    }
}

TEST(radMschapUtility, ParseFailureMessage) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        uint32_t error;
        bool retry;
        const char* challenge;
        uint32_t version;
        const char* message;
    };
    const Case cases[] = {
        {"RFC 2759 form", "E=691 R=1 C=00112233445566778899AABBCCDDEEFF V=3 M=Access denied", true, 691, true,
         "00112233445566778899AABBCCDDEEFF", 3, "Access denied"},
        {"no V: version 1", "E=648 R=0 C=0102030405060708", true, 648, false, "0102030405060708", 1, ""},
        {"nothing at all", "", true, 0, false, "", 1, ""},
        {"foreign key letter", "E=691 X=2", false, 0, false, "", 0, ""},
        {"key without equals", "E=691 R", false, 0, false, "", 0, ""},
        {"odd hex digits", "C=012", false, 0, false, "", 0, ""},
        {"huge number saturates", "E=99999999999999999999", true, 0xFFFFFFFF, false, "", 1, ""},
    };
    for (const Case& c : cases) {
        M::FailureMessage out;
        out.error = 12345;
        const bool ok = M::ParseFailureMessage(c.text.data(), uint32_t(c.text.size()), out);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            EXPECT_EQ(out.error, 12345u) << c.name;  // unchanged
            continue;
        }
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_EQ(out.retry, c.retry) << c.name;
        EXPECT_EQ(ToHex(out.challenge.GetData(), out.challenge.GetSize()), c.challenge) << c.name;
        EXPECT_EQ(out.version, c.version) << c.name;
        EXPECT_STREQ(out.message.GetString(), c.message) << c.name;
    }
    // The challenge takes at most 128 bytes.
    M::FailureMessage out;
    const std::string big = "C=" + std::string(2 * 128, 'A');
    ASSERT_TRUE(M::ParseFailureMessage(big.data(), uint32_t(big.size()), out));
    EXPECT_EQ(out.challenge.GetSize(), 128u);
    const std::string tooBig = big + "AA";
    EXPECT_FALSE(M::ParseFailureMessage(tooBig.data(), uint32_t(tooBig.size()), out));
}

}  // namespace
