// The tunnel's attribute-value pairs: exact bytes of the formatter, the growth of its
// buffer, the parser's walk and where it refuses to go, and the fixed assertion reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dcf1/dcfDeathTest.h"
#include "eap_test_util.h"
#include "radDiameterFormatter.h"
#include "radDiameterParser.h"

namespace {

using eaptest::Bytes;
using eaptest::FromHex;
using eaptest::ToHex;

constexpr uint32_t M = radDiameterFormatter::kFlagMandatory;
constexpr uint32_t V = radDiameterFormatter::kFlagVendor;

Bytes Formatted(const radDiameterFormatter& f) { return Bytes(f.GetData(), f.GetData() + f.GetLength()); }

// One AVP the formatter writes, then reads back through the parser.
TEST(DiameterFormatter, WritesTheAvpLayout) {
    struct Case {
        const char* name;
        uint32_t code, flags, vendor;
        Bytes data;
        const char* expected;
    } cases[] = {
        {"text with padding", 1, M, 0, eaptest::Text("ab"), "00000001 4000000A 61620000"},
        {"vendor AVP of 16 bytes, no padding", 11, V | M, 9, FromHex("01020304"),
         "0000000B C0000010 00000009 01020304"},
        {"empty data", 79, 0, 0, {}, "0000004F 00000008"},
        {"five data bytes take three padding bytes", 2, M, 0, FromHex("0102030405"),
         "00000002 4000000D 01020304 05000000"},
        {"length bits in the flags word are ignored", 3, M | 0x123, 0, FromHex("aa"),
         "00000003 40000009 AA000000"},
        {"the whole code word", 0xFFFFFFFF, 0x20000000, 0, FromHex("bbcc"), "FFFFFFFF 2000000A BBCC0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radDiameterFormatter f;
        f.AddAvp(c.code, c.flags, c.vendor, c.data.data(), uint32_t(c.data.size()));
        EXPECT_EQ(ToHex(Formatted(f)), ToHex(FromHex(c.expected)));

        radDiameterParser p(f.GetData(), uint32_t(f.GetLength()));
        ASSERT_TRUE(p.Next());
        EXPECT_EQ(p.GetCode(), c.code);
        EXPECT_EQ(p.GetFlags() & 0xFF000000u, c.flags & 0xFF000000u);
        EXPECT_EQ(p.GetVendorId(), c.vendor);
        EXPECT_EQ(Bytes(p.GetData(), p.GetData() + p.GetDataLength()), c.data);
        EXPECT_TRUE(p.AtEnd());
        EXPECT_FALSE(p.Next());
    }
}

TEST(DiameterFormatter, StringsAndNullText) {
    radDiameterFormatter f;
    f.AddAvpString(1, M, 0, "ab");
    f.AddAvpString(2, M, 0, nullptr);
    f.AddAvpString(3, 0, 0, "");
    EXPECT_EQ(ToHex(Formatted(f)),
              ToHex(FromHex("00000001 4000000A 61620000 00000002 40000008 00000003 00000008")));
}

// The buffer takes 512 bytes for the first AVP and doubles when an AVP needs more; the
// bytes behind the formatted length stay zero, so padding is never stale.
TEST(DiameterFormatter, BufferGrowsFrom512ByDoubling) {
    radDiameterFormatter f;
    EXPECT_EQ(f.GetBufferSize(), 0u);
    f.AddAvpString(1, M, 0, "a");
    EXPECT_EQ(f.GetBufferSize(), 512u);
    EXPECT_EQ(f.GetLength(), 12);

    const Bytes big(600, 0x5a);
    f.AddAvp(2, M, 0, big.data(), uint32_t(big.size()));
    EXPECT_EQ(f.GetBufferSize(), 1024u);
    EXPECT_EQ(f.GetLength(), 12 + 608);
    EXPECT_EQ(ToHex(Formatted(f)).substr(0, 24), "000000014000000961000000");

    const Bytes huge(3000, 0x11);
    f.AddAvp(3, 0, 0, huge.data(), uint32_t(huge.size()));
    EXPECT_EQ(f.GetBufferSize(), 4096u);
    EXPECT_EQ(f.GetLength(), 12 + 608 + 3008);
}

// Wipe leaves zeros behind and a formatter ready for new AVPs, with zero padding.
TEST(DiameterFormatter, WipeZeroesTheFormattedBytes) {
    radDiameterFormatter f;
    const Bytes secret(13, 0xee);
    f.AddAvp(2, M, 0, secret.data(), uint32_t(secret.size()));
    const byte* data = f.GetData();
    const uint32_t size = f.GetBufferSize();
    f.Wipe();
    EXPECT_EQ(f.GetLength(), 0);
    EXPECT_EQ(Bytes(data, data + size), Bytes(size, 0));
    f.AddAvpString(1, M, 0, "x");
    EXPECT_EQ(ToHex(Formatted(f)),
              "0000000140000009"
              "78000000");
}

struct WalkCase {
    const char* name;
    const char* buffer;
    std::vector<uint32_t> codes;  // the AVPs the walk yields
    bool refused;                 // the walk stopped at a refused step
};

// Walks like the tunnelled methods do: until the end, or the first refused step.
void Walk(const WalkCase& c) {
    SCOPED_TRACE(c.name);
    const Bytes b = FromHex(c.buffer);
    // An exact heap copy, so that a read past it is caught by the sanitizers.
    std::vector<byte> exact(b);
    radDiameterParser p(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()));
    std::vector<uint32_t> codes;
    bool refused = false;
    while (!p.AtEnd()) {
        if (!p.Next()) {
            refused = true;
            break;
        }
        codes.push_back(p.GetCode());
        ASSERT_LE(p.GetData() + p.GetDataLength(), exact.data() + exact.size());
    }
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(refused, c.refused);
}

TEST(DiameterParser, WalksInsideItsBuffer) {
    const WalkCase cases[] = {
        {"empty buffer", "", {}, false},
        {"last AVP of 5 data bytes without padding",
         "00000001 40000009 61000000 00000002 4000000D 0102030405",
         {1, 2},
         false},
        {"vendor AVP", "0000001A C0000010 00000137 01020304", {26}, false},
        {"length field 7", "00000001 40000007 61000000", {}, true},
        {"vendor AVP shorter than its header", "0000001A C000000B 00000137", {}, true},
        {"AVP running past the end", "00000001 4000000D 616263", {}, true},
        {"second AVP running past the end", "00000001 40000008 00000002 40000010 0000", {1}, true},
        {"fewer than 8 bytes left", "00000001 40000008 00000002", {1}, true},
        {"length field 0 never loops", "00000001 40000000 00000000", {}, true},
        {"24-bit length near the top", "00000001 40FFFFFF 00000000", {}, true},
    };
    for (const WalkCase& c : cases) Walk(c);
}

// A refused step leaves the parser on the AVP it last accepted, and its position unmoved.
TEST(DiameterParser, RefusedStepKeepsTheCurrentAvp) {
    const Bytes b = FromHex("00000001 40000009 61000000 00000002 40000007 00000000");
    radDiameterParser p(b.data(), uint32_t(b.size()));
    ASSERT_TRUE(p.Next());
    EXPECT_FALSE(p.Next());
    EXPECT_FALSE(p.Next());
    EXPECT_EQ(p.GetCode(), 1u);
    EXPECT_EQ(p.GetDataLength(), 1u);
    EXPECT_FALSE(p.AtEnd());
}

TEST(DiameterParser, Uint32NeedsFourDataBytes) {
    struct Case {
        const char* name;
        const char* avp;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"3 data bytes", "0000001B 4000000B 010203 00", false, 0},
        {"4 data bytes", "0000001B 4000000C 01020304", true, 0x01020304},
        {"only the first four of 6", "0000001B 4000000E 01020304 0506 0000", true, 0x01020304},
        {"vendor AVP", "0000001B C0000010 00000137 FFFFFFFE", true, 0xFFFFFFFE},
        {"no data", "0000001B 40000008", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = FromHex(c.avp);
        radDiameterParser p(b.data(), uint32_t(b.size()));
        ASSERT_TRUE(p.Next());
        uint32_t value = 0;
        EXPECT_EQ(p.GetUint32(value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(DiameterDeathTest, AssertionsReportTheirFixedPlace) {
    const Bytes none;
    radDiameterParser p(none.data(), 0);
    DCF_EXPECT_ASSERTION(p.GetCode(), "inc/radDiameterParser.h:221:\nm_pAVP != NULL");
    DCF_EXPECT_ASSERTION(p.GetFlags(), "inc/radDiameterParser.h:227:");
    DCF_EXPECT_ASSERTION(p.GetVendorId(), "inc/radDiameterParser.h:245:");
    DCF_EXPECT_ASSERTION(p.GetData(), "inc/radDiameterParser.h:251:");
    DCF_EXPECT_ASSERTION(p.GetDataLength(), "inc/radDiameterParser.h:257:");
    radDiameterFormatter f;
    DCF_EXPECT_ASSERTION(f.AddAvpString(1, M, 9, "a"), "inc/radDiameterFormatter.h:178:\nnAVPVendorID == 0");
}

}  // namespace
