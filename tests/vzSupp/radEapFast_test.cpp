// EAP-FAST pieces: the engine's T-PRF and the compound key chain against the independent model
// (tests/vzSupp/model/fast_model.py), the Crypto-Binding checks and answer, the bounded TLV
// and PAC readers, and the nesting writer.
#include <gtest/gtest.h>

#include <string>

#include "eap_test_util.h"
#include "radEapFastDefs.h"
#include "radEapFastKeys.h"

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::Text;
using eaptest::ToHex;

namespace {

Bytes Range(int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) b.push_back(byte(i));
    return b;
}

TEST(radEapFastCompoundKeys, EngineTPrfMatchesTheModel) {
    struct Case {
        const char* name;
        Bytes key;
        const char* label;
        Bytes seed;
        uint32_t length;
        const char* expected;
    };
    const Case cases[] = {
        {"PAC to master secret: three blocks, the last one cut to 8 bytes", Range(0, 32),
         "PAC to master secret label hash", Range(0x40, 0x80), 48,
         "52E5FA03846C5E9B84BC058EA2358B1DD87920E3137E93FE4C90F4D0DAE5A54123D2517CC0513EAA2F19785D6B90815C"},
        {"no label: the seed alone, no zero byte", Range(0, 32), nullptr, Text("abc"), 25,
         "997DB102C217D7C8AAE53F311F74B2158DEED65D3DE4839BAB"},
        {"a label and no seed", Text("k"), "L", {}, 20, "72EA678DB936A581692B9EEDEE9CB1F7088CD6D9"},
    };
    for (const Case& c : cases) {
        Bytes out(c.length);
        ASSERT_EQ(vzlibSessionTPrf(nullptr, c.key.data(), uint32_t(c.key.size()), c.label, c.seed.data(),
                                   uint32_t(c.seed.size()), out.data(), c.length),
                  vzlibOk)
            << c.name;
        EXPECT_EQ(ToHex(out), c.expected) << c.name;
    }
    // The length goes into every block, so a shorter output is not a prefix of a longer one.
    Bytes shorter(20), longer(48);
    const Bytes key = Range(0, 32), seed = Range(0x40, 0x80);
    vzlibSessionTPrf(nullptr, key.data(), 32, "PAC to master secret label hash", seed.data(), 64,
                     shorter.data(), 20);
    vzlibSessionTPrf(nullptr, key.data(), 32, "PAC to master secret label hash", seed.data(), 64,
                     longer.data(), 48);
    EXPECT_NE(ToHex(shorter), ToHex(longer).substr(0, 40));
}

TEST(radEapFastCompoundKeys, ChainAndMasterSessionKey) {
    radEapFastCompoundKeys keys;
    const Bytes seed = Range(0xA0, 0xC8);
    keys.SetSessionKeySeed(seed.data());
    Bytes msk(64);
    ASSERT_TRUE(keys.GetMasterSessionKey(nullptr, msk.data()));
    EXPECT_EQ(ToHex(msk),
              "A3F4E583576880501D861F267FB76268CCBCC213E65CC721D6B6E0EE1992D9E3"
              "2EA1A4C1AA65F24FC0AA8DB50FC0BF24E734187DF345870F80C5CC9B739D187E")
        << "without a binding the MSK comes from the session_key_seed";

    const Bytes innerMsk = Range(1, 65);  // only its first 32 bytes are bound
    ASSERT_TRUE(keys.Update(nullptr, innerMsk.data()));
    EXPECT_EQ(ToHex(keys.GetSimck(), 40),
              "EDE40595EF79E5713F003EC56977DBF32ED1B6D5D09B3CCE51CE8CFEAFDB1B802BB2CF2B029936BC");
    EXPECT_EQ(ToHex(keys.GetCmk(), 20), "AB0939D86C60322209E458D22FDE3E1205EFA7BB");

    ASSERT_TRUE(keys.Update(nullptr, nullptr));  // a method without keys binds 32 zero bytes
    EXPECT_EQ(ToHex(keys.GetSimck(), 40),
              "A6541B329312B03CE4520EC274F4795BABF834C8DBBD4D28661A8ED5CD77CB5CBA66A1911F02FE96");
    EXPECT_EQ(ToHex(keys.GetCmk(), 20), "F36C3EC726C9F98114D2EAAFD2B4964D450F5736");
    ASSERT_TRUE(keys.GetMasterSessionKey(nullptr, msk.data()));
    EXPECT_EQ(ToHex(msk),
              "10433B51F9D2D2BA33DE3B8A3142CA4D2B98A9569CF2B37FA5AADE528BAFE6BC"
              "AD758E3A9463D054F7EFC21DF09F2599F58DB64776FF75E81E86EF7196E2F4CE");
}

const char kCmk1[] = "AB0939D86C60322209E458D22FDE3E1205EFA7BB";
const char kRequest[] =
    "800C003800010100101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2E"
    "A42EDBA17BB7EB8E36E1A077ADF5D98F9BE1CF4C";

TEST(radEapFastCryptoBinding, VerifiesAndAnswers) {
    const Bytes cmk = FromHex(kCmk1), request = FromHex(kRequest);
    EXPECT_TRUE(radEapFastCryptoBinding::VerifyMac(cmk.data(), request.data()));
    Bytes response(60);
    radEapFastCryptoBinding::BuildResponse(cmk.data(), request.data(), response.data());
    EXPECT_EQ(ToHex(response),
              "800C003800010101101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F"
              "59F24E4746A11BCCCB0C9A7E26B42C9A5F15F7C5");
    // The nonce differs from the request's only in bit 0 of its last byte.
    for (uint32_t i = 8; i < 40; ++i) EXPECT_EQ(response[i] ^ request[i], i == 39 ? 1 : 0) << i;

    for (uint32_t i : {0u, 8u, 39u, 40u, 59u}) {
        Bytes changed = request;
        changed[i] ^= 0x80;
        EXPECT_FALSE(radEapFastCryptoBinding::VerifyMac(cmk.data(), changed.data())) << "byte " << i;
    }
}

TEST(radEapFastCryptoBinding, RequestFields) {
    struct Case {
        const char* name;
        uint32_t offset;  // byte changed, 0 for none
        byte value;
        uint32_t cut;  // bytes taken from the end
        tessaryEapStatus status;
    };
    const Case cases[] = {
        {"as sent", 0, 0, 0, 0},
        {"Version 2", 5, 2, 0, TESSARY_EAP_PROTOCOL_FAILURE},
        {"Received-Version 0", 6, 0, 0, TESSARY_EAP_PROTOCOL_FAILURE},
        {"Sub-Type 1 (a response)", 7, 1, 0, TESSARY_EAP_PROTOCOL_FAILURE},
        {"nonce with bit 0 set", 39, 0x2F, 0, TESSARY_EAP_PROTOCOL_FAILURE},
        {"56 bytes in all", 0, 0, 4, TESSARY_EAP_PARSE_FAILURE},
    };
    for (const Case& c : cases) {
        Bytes tlv = FromHex(kRequest);
        if (c.offset != 0) tlv[c.offset] = c.value;
        tlv.resize(tlv.size() - c.cut);
        tlv[3] = byte(tlv.size() - 4);
        radEapFastTlvList list;
        list.Read(tlv.data(), uint32_t(tlv.size()));
        ASSERT_TRUE(list.Has(12)) << c.name;
        EXPECT_EQ(radEapFastCryptoBinding::CheckRequest(list.Get(12)), c.status) << c.name;
    }
}

TEST(radEapFastTlvList, Walk) {
    struct Case {
        const char* name;
        Bytes input;
        std::string present;  // types found, as letters 'a' + type
        bool unrecognised;    // with 3, 9, 10, 11 and 12 understood
    };
    const Case cases[] = {
        {"Result and Crypto-Binding", FromHex("80030002 0001") + FromHex(kRequest), "dm", false},
        {"type 13 with M is skipped", FromHex("800D0001 AA 80030002 0001"), "d", false},
        {"type 5 with M is refused", FromHex("80050004 00000001"), "f", true},
        {"type 5 without M is kept and allowed", FromHex("00050004 00000001"), "f", false},
        {"a value beyond the end stops the walk", FromHex("80030002 0001 80090010 0102"), "d", false},
        {"a header cut short stops the walk", FromHex("80030002 0001 8009"), "d", false},
        {"empty input", {}, "", false},
        {"a later TLV of a type replaces the earlier", FromHex("80030002 0002 80030002 0001"), "d", false},
    };
    for (const Case& c : cases) {
        radEapFastTlvList list;
        list.Read(c.input.data(), uint32_t(c.input.size()));
        for (uint32_t t : {3u, 9u, 10u, 11u, 12u}) list.SetUnderstood(t);
        std::string present;
        for (uint32_t t = 0; t < 20; ++t)
            if (list.Has(t)) present += char('a' + t);
        EXPECT_EQ(present, c.present) << c.name;
        EXPECT_EQ(list.HasUnrecognisedMandatory(), c.unrecognised) << c.name;
    }
    radEapFastTlvList list;
    const Bytes two = FromHex("80030002 0002 80030002 0001");
    list.Read(two.data(), uint32_t(two.size()));
    uint16_t value = 0;
    ASSERT_TRUE(list.Get(3).GetValue16(&value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(list.Get(3).mandatory);
    EXPECT_EQ(list.Get(3).tlv, two.data() + 6);

    // Reading again forgets the earlier slots and understood flags.
    const Bytes other = FromHex("80050000");
    list.Read(other.data(), uint32_t(other.size()));
    EXPECT_FALSE(list.Has(3));
    list.SetUnderstood(5);
    EXPECT_FALSE(list.HasUnrecognisedMandatory());
    list.Read(other.data(), uint32_t(other.size()));
    EXPECT_TRUE(list.HasUnrecognisedMandatory());
}

TEST(radEapFastTlvWriter, NestsAndAcknowledges) {
    radEapFastTlvWriter w;
    w.AppendResult(radEapFastDefs::kTlvIntermediateResult, 1);
    w.Open(0x800B);
    w.Open(0x0009);
    w.AppendTlv(0x0003, FromHex("00000E10").data(), 4);
    EXPECT_TRUE(w.Close());
    w.Append16(0xABCD);
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.Close()) << "nothing open";
    EXPECT_EQ(ToHex(w.GetData(), w.GetSize()),
              "800A00020001"
              "800B000E"
              "0009000800030004"
              "00000E10"
              "ABCD");

    w.Reset();
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_FALSE(w.Close());
    w.AppendPacAcknowledgement();
    EXPECT_EQ(ToHex(w.GetData(), w.GetSize()), "800B0006000800020001");
}

// A PAC TLV as a server sends it: PAC-Key, PAC-Opaque, PAC-Info (lifetime, A-ID, I-ID,
// A-ID-Info, PAC-Type).
const char kPac[] =
    "800B0054"
    "00010020"
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "00020008"
    "AABBCCDDEEFF0011"
    "00090020"
    "00030004 5F5E1000"
    "00040004 41494431"
    "00050002 6964"
    "00070006 617574686F72"
    "000A0002 0001";

TEST(radEapFastPac, Elements) {
    const Bytes pac = FromHex(kPac);
    radEapFastPacElements e;
    ASSERT_TRUE(radEapFastPac::ReadPac(pac.data(), uint32_t(pac.size()), e));
    EXPECT_EQ(ToHex(e.key.value, e.key.valueLength), ToHex(Range(0, 32)));
    EXPECT_EQ(ToHex(e.opaque.tlv, e.opaque.tlvLength), "00020008AABBCCDDEEFF0011") << "the whole attribute";
    EXPECT_TRUE(e.hasLifetime);
    EXPECT_EQ(e.lifetime, 0x5F5E1000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.authorityId.value), e.authorityId.valueLength),
              "AID1");
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(e.authorityIdInfo.value), e.authorityIdInfo.valueLength),
        "author");
    EXPECT_TRUE(e.hasInitiatorId);

    struct Case {
        const char* name;
        Bytes input;
        bool found;
        bool key, opaque;
    };
    const Case cases[] = {
        {"no PAC-Opaque", FromHex("800B0008 00010004 01020304"), true, true, false},
        {"an attribute beyond the PAC's value stops there", FromHex("800B000A 00010004 01020304 0002"), true,
         true, false},
        {"the PAC TLV's length beyond the input", FromHex("800B0010 00010004 01020304"), false, false, false},
        {"not a PAC TLV", FromHex("80030002 0001"), false, false, false},
        {"empty", {}, false, false, false},
    };
    for (const Case& c : cases) {
        radEapFastPacElements el;
        EXPECT_EQ(radEapFastPac::ReadPac(c.input.data(), uint32_t(c.input.size()), el), c.found) << c.name;
        EXPECT_EQ(el.key.IsPresent(), c.key) << c.name;
        EXPECT_EQ(el.opaque.IsPresent(), c.opaque) << c.name;
        EXPECT_FALSE(el.hasLifetime) << c.name;
    }
    // A lifetime that is not four bytes counts as absent.
    const Bytes odd = FromHex("800B000B 00090007 00030003 010203");
    radEapFastPacElements el;
    ASSERT_TRUE(radEapFastPac::ReadPac(odd.data(), uint32_t(odd.size()), el));
    EXPECT_FALSE(el.hasLifetime);
    EXPECT_EQ(el.lifetime, 0u);
}

}  // namespace
