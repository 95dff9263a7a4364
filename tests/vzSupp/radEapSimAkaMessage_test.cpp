// SIM/AKA message readers and the response builder: bounds, the checks on AT_IV,
// AT_ENCR_DATA, AT_PADDING and the next identities, padding and growth of the builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../dcf1/dcfDeathTest.h"
#include "crypto/dcfAES.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "eap_test_util.h"
#include "radEapSimAka.h"

namespace {

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::Text;

Bytes Of(const byte* p, size_t n) { return Bytes(p, p + n); }

// Reads every attribute; the types seen, or false at the first failed step.
bool ReadAll(radEapSimPayloadParser& parser, std::vector<int>* types = nullptr) {
    while (!parser.AtEnd()) {
        if (!parser.Next()) return false;
        if (types != nullptr) types->push_back(parser.GetType());
    }
    return true;
}

// ---- radEapSimParser -----------------------------------------------------------------

TEST(EapSimParser, HeaderNeedsEightBytesAndAnHonestLength) {
    struct Case {
        const char* name;
        const char* packet;
        bool attaches;
        bool header;
    } cases[] = {
        {"8 bytes: a message without attributes", "01 05 00 08 12 0a 00 00", true, true},
        {"7 bytes are refused", "01 05 00 07 12 0a 00", false, false},
        {"length field beyond the received bytes", "01 05 00 09 12 0a 00 00", true, false},
        {"smaller length field is not checked", "01 05 00 04 12 0a 00 00 0f 01 00 00", true, true},
        {"reserved bytes are not checked", "01 05 00 08 12 0a ff ff", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packet = FromHex(c.packet);
        radEapSimParser parser;
        ASSERT_EQ(parser.Attach(packet.data(), uint32_t(packet.size())), c.attaches);
        if (!c.attaches) continue;
        byte code, id, type, subtype;
        uint16_t length;
        EXPECT_EQ(parser.ParseHeader(code, id, length, type, subtype), c.header);
        if (c.header) {
            EXPECT_EQ((std::vector<int>{code, id, type, subtype}), (std::vector<int>{1, 5, 18, 10}));
            EXPECT_EQ(length, packet[2] << 8 | packet[3]);
        }
        EXPECT_EQ(parser.GetMessageSize(), packet.size());
    }
}

TEST(EapSimParser, AttributesAreReadWithinTheReceivedBytes) {
    const Bytes longValue(256, 0x42);
    std::string big = "01 01 01 0c 12 0b 00 00 fe 41 12 34";  // a skippable attribute of Length 65
    for (uint8_t b : longValue) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", b);
        big += hex;
    }
    struct Case {
        const char* name;
        std::string packet;
        bool reads;
        std::vector<int> types;
    } cases[] = {
        {"no attributes", "01 01 00 08 12 0b 00 00", true, {}},
        {"two attributes", "01 01 00 10 12 0b 00 00 0f 01 00 00 0d 01 00 00", true, {15, 13}},
        {"read to the end of the received bytes, past a short length field",
         "01 01 00 08 12 0b 00 00 0f 01 00 00 0d 01 00 00",
         true,
         {15, 13}},
        {"Length 0 fails", "01 01 00 0c 12 0b 00 00 0f 00 00 00", false, {}},
        {"attribute running past the end", "01 01 00 0c 12 0b 00 00 0f 02 00 00", false, {}},
        {"fewer than 4 bytes left", "01 01 00 0f 12 0b 00 00 0f 01 00 00 0d 01 00", false, {15}},
        {"Length 64 or more is read whole", big, true, {254}},
        {"AT_IV and AT_ENCR_DATA are taken out",
         "01 01 00 34 12 0b 00 00 81 05 00 00 00000000 00000000 00000000 00000000"
         "82 01 00 00  0b 05 00 00 00000000 00000000 00000000 00000000",
         true,
         {255, 255, 11}},
        {"second AT_IV",
         "01 01 00 30 12 0b 00 00 81 05 00 00 00000000 00000000 00000000 00000000"
         "81 05 00 00 00000000 00000000 00000000 00000000",
         false,
         {255}},
        {"AT_IV of 12 bytes", "01 01 00 18 12 0b 00 00 81 04 00 00 00000000 00000000 00000000", false, {}},
        {"AT_IV of 20 bytes",
         "01 01 00 20 12 0b 00 00 81 06 00 00 00000000 00000000 00000000 00000000 00000000",
         false,
         {}},
        {"second AT_ENCR_DATA", "01 01 00 10 12 0b 00 00 82 01 00 00 82 01 00 00", false, {255}},
        {"AT_ENCR_DATA of 12 bytes",
         "01 01 00 18 12 0b 00 00 82 04 00 00 00000000 00000000 00000000",
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packet = FromHex(c.packet.c_str());
        radEapSimParser parser;
        ASSERT_TRUE(parser.Attach(packet.data(), uint32_t(packet.size())));
        std::vector<int> types;
        EXPECT_EQ(ReadAll(parser, &types), c.reads);
        EXPECT_EQ(types, c.types);
        if (c.reads && !c.types.empty() && c.types[0] == 254) {
            EXPECT_EQ(parser.GetShortValue(), 0x1234);
            EXPECT_EQ(parser.GetValueLength(), 256u);
            EXPECT_EQ(Of(parser.GetValue(), 256), longValue);
        }
    }
}

TEST(EapSimParser, ReaderStopsOnProgrammingErrors) {
    radEapSimParser parser;
    byte code, id, type, subtype;
    uint16_t length;
    DCF_EXPECT_ASSERTION(parser.ParseHeader(code, id, length, type, subtype), "m_pMessageHeader != NULL");
    const Bytes packet = FromHex("01 01 00 0c 12 0b 00 00 0f 01 00 00");
    ASSERT_TRUE(parser.Attach(packet.data(), uint32_t(packet.size())));
    DCF_EXPECT_ASSERTION(parser.GetType(), "m_pAVP != NULL");
}

// ---- AT_ENCR_DATA --------------------------------------------------------------------

const char* const kKencr = "536e5ebc 4465582a a6a8ec99 86ebb620";
const char* const kKaut = "25af1942 efcbf4bc 72b39434 21f2a974";

struct Keyed {
    Keyed() {
        const Bytes mk(20, 0x11), kEncr = FromHex(kKencr), kAut = FromHex(kKaut);
        crypto.SetKeys(mk.data(), kEncr.data(), kAut.data());
    }
    radEapAkaCrypto crypto;
};

// A request carrying the plaintext (already a multiple of 16, or padded by the builder) as
// AT_IV and AT_ENCR_DATA.
Bytes EncryptedRequest(const Keyed& k, const Bytes& plaintext) {
    radEapSimPacketBuilder message(264), inner;
    message.SetHeader(1, 7, 23, 13);
    for (size_t at = 0; at < plaintext.size();) {
        const uint32_t length = plaintext[at + 1] * 4u;
        inner.AddAttribute(plaintext[at], uint16_t(plaintext[at + 2] << 8 | plaintext[at + 3]),
                           &plaintext[at + 4], length - 4);
        at += length;
    }
    EXPECT_TRUE(message.AddEncryptedData(inner, k.crypto));
    message.SetLength();
    return Of(message.GetData(), message.GetSize());
}

TEST(EapSimEncrData, DecryptedAttributesAreChecked) {
    struct Case {
        const char* name;
        const char* plaintext;
        bool reads;
        std::vector<int> types;
    } cases[] = {
        {"counter and padding", "13 01 00 05 06 03 00 00 00000000 00000000", true, {19}},
        {"padding with a short value", "13 01 00 05 06 03 00 01 00000000 00000000", false, {19}},
        {"padding with a non-zero byte", "13 01 00 05 06 03 00 00 00000000 00000100", false, {19}},
        {"pseudonym", "84 03 00 05 61 62 63 64 65 00 00 00", true, {132}},
        {"pseudonym with an at-sign", "84 03 00 05 61 62 40 64 65 00 00 00", false, {}},
        {"at-sign after the first NUL", "84 03 00 05 61 62 00 40 65 00 00 00", true, {132}},
        {"at-sign beyond the actual length", "84 03 00 03 61 62 63 40 00 00 00 00", true, {132}},
        {"pseudonym of 1 byte", "84 02 00 01 61 00 00 00", false, {}},
        {"pseudonym longer than its attribute", "84 02 00 05 61 62 63 64", false, {}},
        {"re-authentication identity of 3 bytes", "85 02 00 03 61 62 63 00", true, {133}},
        {"re-authentication identity of 2 bytes", "85 02 00 02 61 62 00 00", false, {}},
        {"re-authentication identity longer than its attribute", "85 02 00 05 61 62 63 64", false, {}},
        {"unknown non-skippable types are left to the handler", "16 01 00 00", true, {22}},
    };
    const Keyed k;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes request = EncryptedRequest(k, FromHex(c.plaintext));
        radEapSimParser parser;
        ASSERT_TRUE(parser.Attach(request.data(), uint32_t(request.size())));
        ASSERT_TRUE(ReadAll(parser));
        radEapAkaEncrDataParser encrypted;
        ASSERT_TRUE(parser.DecryptEncryptedData(k.crypto, encrypted));
        std::vector<int> types;
        EXPECT_EQ(ReadAll(encrypted, &types), c.reads);
        // Accepted AT_PADDING, the test's or the builder's, is taken out of the stream.
        std::erase(types, radEapSimDefs::kTakenOut);
        EXPECT_EQ(types, c.types);
    }
}

TEST(EapSimEncrData, IdentityTextIsCopiedWithItsLengthAndANul) {
    const Keyed k;
    const Bytes request = EncryptedRequest(k, FromHex("84 03 00 05 61 62 63 64 65 66 67 00"));
    radEapSimParser parser;
    ASSERT_TRUE(parser.Attach(request.data(), uint32_t(request.size())));
    ASSERT_TRUE(ReadAll(parser));
    radEapSimEncrDataParser encrypted;
    ASSERT_TRUE(parser.DecryptEncryptedData(k.crypto, encrypted));
    ASSERT_TRUE(encrypted.Next());
    dcfSecureByteArray text;
    encrypted.GetIdentityText(text);
    EXPECT_EQ(Of(text.GetData(), text.GetSize()), FromHex("61 62 63 64 65 00"));
}

TEST(EapSimEncrData, DecryptionNeedsBothAttributes) {
    struct Case {
        const char* name;
        const char* packet;
        bool decrypts;
    } cases[] = {
        {"neither", "01 01 00 08 12 0d 00 00", false},
        {"AT_IV only", "01 01 00 1c 12 0d 00 00 81 05 00 00 00000000 00000000 00000000 00000000", false},
        {"AT_ENCR_DATA only", "01 01 00 0c 12 0d 00 00 82 01 00 00", false},
        {"empty AT_ENCR_DATA",
         "01 01 00 20 12 0d 00 00 81 05 00 00 00000000 00000000 00000000 00000000 82 01 00 00", true},
    };
    const Keyed k;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packet = FromHex(c.packet);
        radEapSimParser parser;
        ASSERT_TRUE(parser.Attach(packet.data(), uint32_t(packet.size())));
        ASSERT_TRUE(ReadAll(parser));
        radEapSimEncrDataParser encrypted;
        EXPECT_EQ(parser.DecryptEncryptedData(k.crypto, encrypted), c.decrypts);
        // An empty AT_ENCR_DATA decrypts to no attributes.
        if (c.decrypts) {
            EXPECT_TRUE(encrypted.AtEnd());
        }
    }
}

// ---- radEapSimPacketBuilder ----------------------------------------------------------

TEST(EapSimBuilder, PlaintextIsPaddedToWholeBlocks) {
    struct Case {
        const char* name;
        uint32_t plaintext;  // bytes of attributes before padding
        uint32_t padding;    // bytes of AT_PADDING added, 0 for none
    } cases[] = {
        {"20 bytes get 12 bytes of padding", 20, 12},
        {"32 bytes get none", 32, 0},
        {"4 bytes get 12", 4, 12},
        {"8 bytes get 8", 8, 8},
        {"12 bytes get 4", 12, 4},
        {"16 bytes get none", 16, 0},
    };
    const Keyed k;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radEapSimPacketBuilder message, plaintext;
        message.SetHeader(2, 1, 18, 13);
        const Bytes data(c.plaintext - 4, 0x61);
        ASSERT_TRUE(plaintext.AddAttribute(radEapSimDefs::AT_NEXT_REAUTH_ID, uint16_t(data.size()),
                                           data.data(), uint32_t(data.size())));
        ASSERT_EQ(plaintext.GetSize(), c.plaintext);
        const Bytes iv(16, 0xC3);
        dcfQueueRandomBytesForTest(iv.data(), iv.size());
        ASSERT_TRUE(message.AddEncryptedData(plaintext, k.crypto));
        EXPECT_EQ(plaintext.GetSize(), c.plaintext + c.padding);
        if (c.padding != 0) {
            const byte* pad = plaintext.GetData() + c.plaintext;
            EXPECT_EQ(Of(pad, 4), (Bytes{6, uint8_t(c.padding / 4), 0, 0}));
            EXPECT_EQ(Of(pad + 4, c.padding - 4), Bytes(c.padding - 4, 0));
        }
        // AT_IV with the drawn IV, then AT_ENCR_DATA with the ciphertext of the padded text.
        const uint32_t encrypted = c.plaintext + c.padding;
        ASSERT_EQ(message.GetSize(), 8 + 20 + 4 + encrypted);
        EXPECT_EQ(Of(message.GetData() + 8, 20), ([&] {
                      Bytes b = {129, 5, 0, 0};
                      b.insert(b.end(), iv.begin(), iv.end());
                      return b;
                  }()));
        EXPECT_EQ(Of(message.GetData() + 28, 4), (Bytes{130, uint8_t(1 + encrypted / 4), 0, 0}));
        Bytes decrypted(encrypted);
        dcfAES::DecryptCBC(decrypted.data(), iv.data(), k.crypto.GetKencr(), message.GetData() + 32,
                           encrypted);
        EXPECT_EQ(decrypted, Of(plaintext.GetData(), plaintext.GetSize()));
    }
}

TEST(EapSimBuilder, EmptyPlaintextAddsNothing) {
    const Keyed k;
    radEapSimPacketBuilder message, plaintext;
    message.SetHeader(2, 1, 18, 13);
    EXPECT_TRUE(message.AddEncryptedData(plaintext, k.crypto));
    EXPECT_EQ(message.GetSize(), 8u);
}

TEST(EapSimBuilder, AttributesArePaddedToFourBytes) {
    struct Case {
        const char* name;
        const char* data;
        const char* attribute;
    } cases[] = {
        {"identity of 5 bytes has Length 3", "61 62 63 64 65", "0e 03 00 05 61 62 63 64 65 00 00 00"},
        {"identity of 4 bytes has Length 2", "61 62 63 64", "0e 02 00 04 61 62 63 64"},
        {"empty identity has Length 1", "", "0e 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = FromHex(c.data);
        radEapSimPacketBuilder message;
        message.SetHeader(2, 9, 18, 10);
        ASSERT_TRUE(message.AddAttribute(radEapSimDefs::AT_IDENTITY, uint16_t(data.size()), data.data(),
                                         uint32_t(data.size())));
        message.AddAttribute(radEapSimDefs::AT_SELECTED_VERSION, 1);
        message.SetLength();
        const Bytes attribute = FromHex(c.attribute);
        Bytes expected = {2, 9, 0, uint8_t(8 + attribute.size() + 4), 18, 10, 0, 0};
        expected.insert(expected.end(), attribute.begin(), attribute.end());
        expected.insert(expected.end(), {16, 1, 0, 1});
        EXPECT_EQ(Of(message.GetData(), message.GetSize()), expected);
    }
}

TEST(EapSimBuilder, AttributeLongerThanItsLengthCanCountIsRefused) {
    const Bytes data(1017, 0x61);
    radEapSimPacketBuilder message;
    message.SetHeader(2, 1, 18, 10);
    EXPECT_TRUE(message.AddAttribute(radEapSimDefs::AT_IDENTITY, 1016, data.data(), 1016));
    EXPECT_EQ(message.GetData()[9], 255);
    EXPECT_FALSE(message.AddAttribute(radEapSimDefs::AT_IDENTITY, 1017, data.data(), 1017));
    EXPECT_EQ(message.GetSize(), 8u + 1020u);
}

TEST(EapSimBuilder, CapacityStartsAt512AndDoubles) {
    radEapSimPacketBuilder response(256 + 8);
    EXPECT_EQ(response.GetCapacity(), 512u);
    EXPECT_EQ(response.GetSize(), 0u);
    radEapSimPacketBuilder empty;
    EXPECT_EQ(empty.GetCapacity(), 0u);

    const Bytes data(1016, 0x61);
    response.SetHeader(2, 1, 18, 10);
    ASSERT_TRUE(response.AddAttribute(radEapSimDefs::AT_IDENTITY, 1016, data.data(), 1016));
    EXPECT_EQ(response.GetCapacity(), 2048u);  // 512 doubled until 1028 bytes fit
    ASSERT_TRUE(response.AddAttribute(radEapSimDefs::AT_IDENTITY, 1016, data.data(), 1016));
    EXPECT_EQ(response.GetCapacity(), 2048u);  // 2048 bytes used: still fits
    response.AddAttribute(radEapSimDefs::AT_SELECTED_VERSION, 1);
    EXPECT_EQ(response.GetCapacity(), 4096u);
    // A new message starts over in the same block, and its bytes start as zero.
    response.SetHeader(2, 2, 18, 10);
    response.AddAttribute(radEapSimDefs::AT_SELECTED_VERSION, 1);
    response.SetLength();
    EXPECT_EQ(Of(response.GetData(), response.GetSize()), FromHex("02 02 00 0c 12 0a 00 00 10 01 00 01"));
    EXPECT_EQ(response.GetCapacity(), 4096u);
}

TEST(EapSimBuilder, MacIsLastAndCoversTheWrittenLength) {
    const Keyed k;
    radEapSimPacketBuilder response(264);
    response.SetHeader(2, 3, 23, 1);
    const Bytes res = FromHex("0011223344556677");
    ASSERT_TRUE(response.AddAttribute(radEapSimDefs::AT_RES, 64, res.data(), 8));
    response.AddMac(k.crypto, nullptr, 0);
    ASSERT_EQ(response.GetSize(), 40u);
    EXPECT_EQ(Of(response.GetData(), 24),
              FromHex("02 03 00 28 17 01 00 00 03 03 00 40 0011223344556677 0b 05 00 00"));
    EXPECT_TRUE(k.crypto.VerifyMac(response.GetData(), 40, response.GetData() + 24, nullptr, 0));
}

}  // namespace
