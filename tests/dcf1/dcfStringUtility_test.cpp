#include "strings/dcfStringUtility.h"

#include <gtest/gtest.h>

#include <string>

#include "dcf/dcfException.h"
#include "dcfDeathTest.h"
#include "pinc/pincUnicodeString.h"

namespace {

using Units = std::u16string;

Units Text(BSTR s) { return s != nullptr ? Units(s, SysStringLen(s)) : Units(); }

TEST(dcfSubString, CopiesARangeIntoTheTarget) {
    pincUnicodeString from(u"hello world");
    BSTR target = SysAllocString(u"old");
    EXPECT_EQ(dcfSubString(&target, from, 6, 5), 5u);
    EXPECT_EQ(Text(target), Units(u"world"));
    EXPECT_EQ(dcfSubString(&target, target, 1, 3), 3u);  // the source may be the target
    EXPECT_EQ(Text(target), Units(u"orl"));
    EXPECT_EQ(dcfSubString(&target, from, 11, 0), 0u);  // nLength 0 leaves the target NULL
    EXPECT_EQ(target, nullptr);
}

TEST(dcfFindOneOfAndSpanOf, MeasureRuns) {
    struct Case {
        Units s;
        uint32_t from;
        Units set;
        uint32_t findOneOf, spanOf;
    };
    const Case cases[] = {
        {u"ab,cd", 0, u",", 2, 0}, {u"ab,cd", 2, u",", 0, 1},
        {u"ab,cd", 3, u",", 2, 0}, {u"abcd", 1, u"", 3, 0},  // no delimiter: the rest of the string
        {u"  x ", 0, u" ", 0, 2},  {u"abc", 3, u",", 0, 0},  // a start equal to the length: nothing remains
        {u"", 0, u",", 0, 0},
    };
    for (const Case& c : cases) {
        pincUnicodeString s(c.s.c_str()), set(c.set.c_str());
        EXPECT_EQ(dcfFindOneOf(s, c.from, set), c.findOneOf) << std::string(c.s.begin(), c.s.end()) << c.from;
        EXPECT_EQ(dcfSpanOf(s, c.from, set), c.spanOf) << std::string(c.s.begin(), c.s.end()) << c.from;
        EXPECT_EQ(dcfFindOneOf(s, c.from, c.set.data(), uint32_t(c.set.size())), c.findOneOf);
        EXPECT_EQ(dcfSpanOf(s, c.from, c.set.data(), uint32_t(c.set.size())), c.spanOf);
    }
}

TEST(dcfFindOneOfAndSpanOf, StartBeyondTheLengthAsserts) {
    pincUnicodeString s(u"abc");
    const OLECHAR comma[] = {u','};
    DCF_EXPECT_ASSERTION(dcfFindOneOf(s, 4, comma, 1),
                         "ASSERTION FAILED \\(Range\\) at .*\nnFromZero <= nLength");
}

TEST(dcfStrToULong, ParsesDigitsOfTheBase) {
    struct Case {
        Units text;
        int base;
        uint32_t value;
        size_t end;
    };
    const Case cases[] = {
        {u"  1f", 16, 31, 4},       {u"19", 8, 1, 1},   {u"G", 16, 0, 0},
        {u"\t\n 42x", 10, 42, 5},   {u"ff", 10, 0, 0},   // letters only above base 10
        {u"Ab", 12, 131, 2},        {u"1012", 2, 5, 3},  // 2 is no binary digit
        {u"4294967297", 10, 1, 10},                      // 32 unsigned bits, wrapping
    };
    for (const Case& c : cases) {
        const OLECHAR* end = nullptr;
        EXPECT_EQ(dcfStrToULong(c.text.c_str(), &end, c.base), c.value) << c.base;
        EXPECT_EQ(size_t(end - c.text.c_str()), c.end);
    }
}

TEST(dcfStrToLong, SignedRangeOrRefusal) {
    struct Case {
        Units text;
        bool refused;
        int32_t value;
    };
    const Case cases[] = {
        {u"-2147483648", false, INT32_MIN},
        {u"2147483647", false, INT32_MAX},
        {u" -12", false, -12},
        {u"2147483648", true, 0},
        {u"-2147483649", true, 0},
        {u"4294967297", true, 0},  // would wrap to 1 in 32 bits
    };
    for (const Case& c : cases) {
        if (c.refused) {
            EXPECT_THROW(dcfStrToLong(c.text.c_str(), nullptr, 10), dcfRangeException);
        } else {
            EXPECT_EQ(dcfStrToLong(c.text.c_str(), nullptr, 10), c.value);
        }
    }
}

TEST(dcfCompareNoCase, WideAgainstNarrow) {
    struct Case {
        const OLECHAR* wide;
        const char* narrow;
        int want;
    };
    const Case cases[] = {
        {u"Subject", "subJECT", 0}, {u"abc", "abd", -1}, {u"abd", "abc", 1}, {u"ab", "abc", -1},
        {u"abc", "ab", 1},          {nullptr, "", 0},    {u"", "x", -1},     {nullptr, "x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(dcfCompareNoCase(c.wide, c.narrow), c.want) << c.narrow;
}

TEST(dcfBytesToBstr, WidensEveryByte) {
    BSTR s = nullptr;
    const byte bytes[] = {0x00, 0x41, 0xFF};
    EXPECT_EQ(dcfBytesToBstr(&s, bytes, 3), 3u);
    EXPECT_EQ(Text(s), Units(u"\0A\u00FF", 3));
    BSTR block = s;
    const byte other[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(dcfBytesToBstr(&s, other, 3), 3u);  // same length: the block is reused
    EXPECT_EQ(s, block);
    EXPECT_EQ(Text(s), Units(u"abc"));
    EXPECT_EQ(dcfBytesToBstr(&s, other, 2), 2u);
    EXPECT_EQ(Text(s), Units(u"ab"));
    EXPECT_EQ(dcfBytesToBstr(&s, bytes, 0), 0u);
    EXPECT_EQ(s, nullptr);

    OLECHAR lowered[4];
    dcfBstrToLower(u"AbZ!", lowered, 4);
    EXPECT_EQ(Units(lowered, 4), Units(u"abz!"));
    EXPECT_EQ(dcfStringUtility::Length(u"abc"), 3u);
    EXPECT_TRUE(dcfStringUtility::IsEmpty(u""));
    EXPECT_TRUE(dcfStringUtility::IsEmpty(nullptr));
}

}  // namespace
