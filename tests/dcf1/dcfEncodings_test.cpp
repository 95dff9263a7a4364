/*
 * Runs the hex encoder and decoder, the UTF-8 decoder and writer, the validating copy and the
 * array conversion over tables of inputs and expected results. Each test works on local buffers
 * and shares no state, so the tests can run in any order. Rows check the data produced and, where
 * a call reports them, the status and how far the input was read, because callers resume or stop
 * from that position. The last test feeds the array conversion into MD4, which ties the in-memory
 * layout of the UTF-16 units to a published hash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/dcfMD4.h"
#include "encodings/dcfHex.h"
#include "encodings/dcfUtf.h"

namespace {

using Bytes = std::vector<byte>;
using Units = std::u16string;

TEST(dcfHexEncode, WritesLowercaseDigitsOrThrows) {
    struct Case {
        Bytes in;
        // Counts the terminator: n bytes need 2n + 1 characters, so two bytes fit in 5 and even an
        // empty input needs 1.
        size_t outSize;
        bool throws;
        // Null only in rows that throw; the loop leaves those rows before strlen would read it.
        const char* want;
    };
    const Case cases[] = {
        {{0x00, 0xAB}, 5, false, "00ab"}, {{0x00, 0xAB}, 4, true, nullptr},  // no room for the terminator
        {{0x00, 0xAB}, 3, true, nullptr}, {{0x7F, 0x80, 0xFF}, 16, false, "7f80ff"}, {{}, 1, false, ""},
        {{}, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        char out[16];
        // The fill is neither a hex digit nor zero, so the string comparison below also proves
        // that the terminator was written.
        std::memset(out, '#', sizeof out);
        if (c.throws) {
            EXPECT_THROW(dcfHexEncode(out, c.outSize, c.in.data(), c.in.size()), dcfRangeException);
            EXPECT_EQ(out[0], '#');  // nothing written
            continue;
        }
        EXPECT_EQ(dcfHexEncode(out, c.outSize, c.in.data(), c.in.size()), std::strlen(c.want));
        EXPECT_STREQ(out, c.want);
    }
}

TEST(dcfHexDecode, StopsAtTheFirstPairThatIsNoByte) {
    struct Case {
        const char* text;
        size_t max;
        Bytes want;
        // Offset of the first character not consumed. For "0aFg" the pair 0a is taken and Fg is
        // refused as a whole, so the end stays at 2, not at 3.
        size_t endOffset;
    };
    const Case cases[] = {
        {"0aFf", 2, {0x0A, 0xFF}, 4},
        {"0aFf", 1, {0x0A}, 2},   // room for one byte
        {"0aFg", 4, {0x0A}, 2},   // stops before the pair holding the letter g
        {"abc", 4, {0xAB}, 2},    // a lone last digit is not consumed
        {"12 34", 4, {0x12}, 2},  //
        {"", 4, {}, 0},           //
        {"x1", 4, {}, 0},         //
    };
    for (const Case& c : cases) {
        byte out[8] = {};
        const char* end = nullptr;
        const size_t n = dcfHexDecode(out, c.max, c.text, &end);
        EXPECT_EQ(Bytes(out, out + n), c.want) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.endOffset) << c.text;
    }
}

TEST(dcfUtf8ToUtf16, DecodesAndReportsStatus) {
    struct Case {
        const char* name;
        std::string in;
        bool nulTerminated;
        size_t capacity;
        Units want;  // the units written, terminator included
        int status;
        // Input bytes read, including a rejected byte and, in NUL mode, the terminator: "abc"
        // reports 4.
        size_t consumed;
    };
    // U+1F600 minus 0x10000 is 0xF600, which splits into D83D and DE00, so it needs two units and
    // fails with capacity 1. U+200000 is well formed in the old five-byte scheme but lies beyond
    // UTF-16, so it becomes U+FFFD with a status of its own instead of stopping the conversion.
    const Case cases[] = {
        {"two-byte form", "\xC3\xA9", false, 8, u"\u00E9", 0, 2},
        {"overlong 2-byte", "\xC0\x80", false, 8, u"", DCF_UTF_INVALID, 2},
        {"overlong 3-byte", "\xE0\x80\xAF", false, 8, u"", DCF_UTF_INVALID, 3},
        {"surrogate pair", "\xF0\x9F\x98\x80", false, 8, u"\U0001F600", 0, 4},
        {"5-byte form of U+200000", "\xF8\x88\x80\x80\x80", false, 8, u"\uFFFD", DCF_UTF_REPLACED, 5},
        {"6-byte form", "\xFC\x84\x80\x80\x80\x80", false, 8, u"\uFFFD", DCF_UTF_REPLACED, 6},
        {"lone continuation byte", "\x80", false, 8, u"", DCF_UTF_INVALID, 1},
        {"0xFE lead", "a\xFE", false, 8, u"a", DCF_UTF_INVALID, 2},
        {"truncated at the end of the input", "\xE2\x82", false, 8, u"", DCF_UTF_INVALID, 1},
        {"bad continuation is left unread", "\xE2\x41\x41", false, 8, u"", DCF_UTF_INVALID, 1},
        {"a 0 byte is a character in length mode", std::string("a\0b", 3), false, 8, Units(u"a\0b", 3), 0, 3},
        {"full output: the last point is consumed", "ab", false, 1, u"a", DCF_UTF_OUTPUT_FULL, 2},
        {"no room for a pair", "\xF0\x9F\x98\x80", false, 1, u"", DCF_UTF_OUTPUT_FULL, 4},
        {"NUL mode", "abc", true, 4, Units(u"abc\0", 4), 0, 4},
        {"NUL mode keeps a unit for the terminator", "abc", true, 3, Units(u"ab\0", 3), DCF_UTF_OUTPUT_FULL,
         3},
        {"NUL mode, no room at all", "abc", true, 0, u"", DCF_UTF_OUTPUT_FULL, 0},
        {"NUL ends a truncated form", "a\xC3", true, 8, Units(u"a\0", 2), DCF_UTF_INVALID, 2},
        {"NUL mode, invalid input is terminated", "\x80z", true, 8, Units(u"\0", 1), DCF_UTF_INVALID, 1},
    };
    for (const Case& c : cases) {
        wchar out[8];
        // No row expects 99, so an output the function forgets to set shows up as a mismatch, also
        // where 0 is the right answer.
        size_t written = 99, consumed = 99;
        // A length of -1 selects NUL mode, where the terminator that std::string keeps after its
        // data ends the input.
        const int status = dcfUtf8ToUtf16(out, c.capacity, &written, c.in.data(),
                                          c.nulTerminated ? -1 : ptrdiff_t(c.in.size()), &consumed);
        EXPECT_EQ(status, c.status) << c.name;
        // Built from the count rather than up to a zero unit, so embedded zeros and the terminator
        // take part in the comparison.
        EXPECT_EQ(Units(out, written), c.want) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST(dcfUtf8Writer, EncodesOneToSixBytes) {
    struct Case {
        uint32_t cp;
        size_t room;
        Bytes want;
        int status;
    };
    // The values sit at the edges of the forms. 0x7FF fills the 5 + 6 payload bits of two bytes,
    // giving DF BF, and 0x800 is the first that needs three.
    const Case cases[] = {
        {0x41, 8, {0x41}, 0},
        {0x7FF, 8, {0xDF, 0xBF}, 0},
        {0x800, 8, {0xE0, 0xA0, 0x80}, 0},
        {0x10FFFF, 8, {0xF4, 0x8F, 0xBF, 0xBF}, 0},
        {0x200000, 8, {0xF8, 0x88, 0x80, 0x80, 0x80}, 0},
        {0x7FFFFFFF, 8, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0},
        {0x80000000, 8, {}, DCF_UTF_INVALID},  // the top bit cannot be encoded
        {0x800, 2, {}, DCF_UTF_OUTPUT_FULL},   // all or nothing
    };
    for (const Case& c : cases) {
        char out[8];
        dcfUtf8Writer w(out, c.room);
        EXPECT_EQ(w.WriteChar(c.cp), c.status) << std::hex << c.cp;
        // Current() points one past the last byte written; after a refused character it must still
        // equal the start, which gives an empty vector.
        EXPECT_EQ(Bytes(reinterpret_cast<byte*>(out), w.Current()), c.want) << std::hex << c.cp;
    }
}

TEST(dcfUtf8ToUtf8, IsAValidatingCopy) {
    char out[16];
    size_t written = 0;
    EXPECT_EQ(dcfUtf8ToUtf8(out, sizeof out, &written, "h\xC3\xA9!", -1, nullptr), 0);
    // The terminator is copied and counted: h, C3, A9, ! and NUL make 5.
    EXPECT_EQ(std::string(out, written), std::string("h\xC3\xA9!\0", 5));
    EXPECT_EQ(dcfUtf8ToUtf8(out, sizeof out, &written, "ok\xC0\xAFno", -1, nullptr), DCF_UTF_INVALID);
    // C0 AF is an overlong form. The copy stops in front of it and still terminates what it has,
    // so "ok" and a NUL remain and "no" is never reached.
    EXPECT_EQ(std::string(out, written), std::string("ok\0", 3));
}

TEST(dcfUtf8ToUtf16Array, SizesToTheUnitsWritten) {
    struct Case {
        const char* text;
        Units want;
    };
    // A null text gives the same array as an empty one: a single zero unit, never an array of size
    // 0.
    const Case cases[] = {
        {nullptr, Units(1, 0)},
        {"", Units(1, 0)},
        {"\xC3\xA9t\xC3\xA9", Units(u"\u00E9t\u00E9\0", 4)},
        {"\xF0\x9F\x98\x80", Units(u"\U0001F600\0", 3)},
    };
    for (const Case& c : cases) {
        dcfPrimitiveArray<wchar> a;
        dcfUtf8ToUtf16Array(a, c.text);
        EXPECT_EQ(Units(a.GetData(), a.GetSize()), c.want) << (c.text ? c.text : "(NULL)");
    }
}

// The NT password hash of RFC 2759 section 9.2: MD4 over the UTF-16 password.
TEST(dcfUtf8ToUtf16Array, GivesTheNtPasswordHash) {
    dcfPrimitiveArray<wchar> password;
    dcfUtf8ToUtf16Array(password, "clientPass");
    ASSERT_EQ(password.GetSize(), 11u);  // ten units and the terminator
    byte hash[16];
    // The terminator is not part of the hashed password, so 10 units or 20 bytes go in. The units
    // are hashed as they lie in memory, and the expected value holds for little-endian order.
    dcfMD4Digest(hash, password.GetData(), (password.GetSize() - 1) * sizeof(wchar));
    const Bytes want = {0x44, 0xEB, 0xBA, 0x8D, 0x53, 0x12, 0xB8, 0xD6,
                        0x11, 0x47, 0x44, 0x11, 0xF5, 0x69, 0x89, 0xAE};
    EXPECT_EQ(Bytes(hash, hash + 16), want);
}

}  // namespace
