// The EAP header parser, the response builder, the status word and the method base.
#include <gtest/gtest.h>

#include <cstring>

#include "eap_test_util.h"
#include "radEapDefs.h"
#include "tessaryEapClient.h"

using eaptest::Bytes;
using eaptest::FromHex;

namespace {

TEST(radEapDefs, ParseEapHeaderReadsOnlyWhatTheLengthFieldCovers) {
    struct Case {
        const char* name;
        Bytes packet;
        bool ok;
        uint16_t length;
    };
    const Case cases[] = {
        {"three bytes", FromHex("010100"), false, 0},
        {"length field above the buffer", FromHex("0107000C 0401020304 05"), false, 0},
        {"length field below the buffer", FromHex("0107000A 0401020304 050607"), true, 10},
        {"exact", FromHex("03050004"), true, 4},
    };
    for (const Case& c : cases) {
        byte code = 0, id = 0;
        uint16_t length = 0;
        EXPECT_EQ(radEapDefs::ParseEapHeader(c.packet.data(), uint32_t(c.packet.size()), &code, &id, &length),
                  c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(code, c.packet[0]) << c.name;
            EXPECT_EQ(id, c.packet[1]) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(radEapDefs, ParseEapPacketSplitsTypeAndData) {
    struct Case {
        const char* name;
        Bytes packet;
        bool ok;
        byte type;
        uint32_t dataOffset, dataLength;
    };
    const Case cases[] = {
        {"4-byte Request", FromHex("01010004"), false, 0, 0, 0},
        {"4-byte Response", FromHex("02010004"), false, 0, 0, 0},
        {"Request of type 4 with data", FromHex("01020008 04 AABBCC"), true, 4, 5, 3},
        {"Request with type only", FromHex("01020005 01"), true, 1, 5, 0},
        {"4-byte Success", FromHex("03090004"), true, 0, 4, 0},
        {"Failure with trailing bytes beyond the length", FromHex("04090004 FFFF"), true, 0, 4, 0},
        {"Success whose length field is below the header", FromHex("03090002"), false, 0, 0, 0},
        {"Success whose length field is zero", FromHex("03090000"), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        byte code = 0, id = 0, type = 0xEE;
        uint16_t length = 0;
        const byte* data = nullptr;
        uint32_t dataLength = 0xEEEE;
        const bool ok = radEapDefs::ParseEapPacket(c.packet.data(), uint32_t(c.packet.size()), &code, &id,
                                                   &length, &type, &data, &dataLength);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) continue;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.packet.data() + c.dataOffset) << c.name;
        EXPECT_EQ(dataLength, c.dataLength) << c.name;
    }
}

TEST(radEapPacketBuffer, BuildsAResponse) {
    radEapPacketBuffer p;
    p.AppendByte(0x99);
    p.SetHeader(2, 0x33, 4);  // replaces what was there
    p.AppendByte(0x10);
    p.AppendString(nullptr);  // appends nothing
    EXPECT_EQ(p.GetSize(), 6u);
    p.SetLength();
    EXPECT_EQ(Bytes(p.GetData(), p.GetData() + p.GetSize()), FromHex("02330006 04 10"));
    p.AppendString("ab");
    p.AppendBytes(FromHex("0102").data(), 2);
    p.SetLength();
    EXPECT_EQ(Bytes(p.GetData(), p.GetData() + p.GetSize()), FromHex("0233000A 04 10 6162 0102"));
    p.Clear();
    EXPECT_EQ(p.GetSize(), 0u);
    p.SetLength();  // too short for a length field: nothing is written
    EXPECT_EQ(p.GetSize(), 0u);
}

// A method with a fixed response, to show the base's defaults.
class FixedMethod : public tessaryEapClientBase {
  public:
    FixedMethod() : tessaryEapClientBase(nullptr, TESSARY_EAP_ID_TLS) {
        m_response.SetHeader(2, 7, 13);
        m_response.SetLength();
    }
    tessaryEapStatus BeginAuthentication() override { return 0; }
    const char* GetMethodName() override { return "fixed"; }
    bool GetMasterSessionKey(byte*) override { return false; }
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte*, uint32_t) override { return 0; }
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }

    radEapPacketBuffer m_response;
};

TEST(tessaryEapClientBase, MakeStatusKeepsAForeignId) {
    FixedMethod m;
    EXPECT_EQ(m.MakeStatus(0x4000), 0x02004000u);
    EXPECT_EQ(m.MakeStatus(0x0B00B32A), 0x0B00B32Au);
}

TEST(tessaryEapClientBase, DefaultsAndResults) {
    FixedMethod m;
    EXPECT_EQ(m.CheckAuthenticated(), 0x02004000u);
    EXPECT_EQ(m.GetAuthResult(), 0x02004000u);
    m.SetAuthenticated(true);
    EXPECT_EQ(m.CheckAuthenticated(), 0u);
    EXPECT_EQ(m.GetAuthResult(), 0x1000u);
    EXPECT_TRUE(tessaryEapIsSuccess(m.GetAuthResult()));
    EXPECT_TRUE(tessaryEapIsSuccess(0x0A001000));
    EXPECT_FALSE(tessaryEapIsSuccess(0x0A011000));
    uint16_t suite = 0;
    byte km[4];
    EXPECT_FALSE(m.GetTlsSessionAttribute(&suite));
    EXPECT_FALSE(m.ExportKeyingMaterial("x", km, sizeof km));
    EXPECT_FALSE(m.HandlesNonRequestPackets());
    EXPECT_TRUE(m.GeneratesKeys());
    EXPECT_FALSE(m.RestartAfterFailure());
}

TEST(tessaryEapClientBase, ResponseThatDoesNotFitIsRefused) {
    FixedMethod m;
    byte buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t length = 99;
    EXPECT_EQ(m.GetResponse(buffer, 4, &length), 0x02007000u);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(buffer[0], 0xEE);  // nothing copied
    EXPECT_EQ(m.GetResponse(buffer, 5, &length), 0u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), FromHex("02070005 0D"));
}

TEST(tessaryEapStatus, TextsByClass) {
    struct Case {
        tessaryEapStatus status;
        const char* text;
    };
    const Case cases[] = {
        {0x02001000, "success"},       {0x0700D000, "no agreed method"},
        {0x0200B32A, "TLS failure"},   {0x0A00F000, "error changing password"},
        {0x0A017000, "unknown"},       {0x0F015000, "unknown"},
        {0x12000, "account disabled"},
    };
    for (const Case& c : cases) EXPECT_STREQ(tessaryEapStatusText(c.status), c.text) << std::hex << c.status;
}

}  // namespace
