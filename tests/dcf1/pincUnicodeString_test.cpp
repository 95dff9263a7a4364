#include "pinc/pincUnicodeString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dcfWipeProbe.h"
#include "strings/dcfDumbString.h"
#include "strings/dcfNarrowString.h"
#include "strings/dcfStringHolder.h"
#include "strings/dcfStringTokenizer.h"

namespace {

using Units = std::u16string;

// A counted string of the given units (embedded 0 units allowed), owned by the caller.
struct Bstr {
    explicit Bstr(const Units& u)
        : s(u.empty() ? nullptr : SysAllocStringLen(u.data(), uint32_t(u.size()))) {}
    Bstr(const Units& u, bool allocateEmpty) : s(SysAllocStringLen(u.data(), uint32_t(u.size()))) {}
    ~Bstr() { SysFreeString(s); }
    BSTR s;
};

Units Text(BSTR s) { return s != nullptr ? Units(s, SysStringLen(s)) : Units(); }

TEST(SysStringCompareNoCase, FoldsAsciiLettersOnly) {
    struct Case {
        Units a, b;
        int want;
    };
    const Case cases[] = {
        {u"ABC", u"abc", 0},
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"", u"a", -1},
        {u"a", u"", 1},
        {u"", u"", 0},
        {u"a[", u"A{", -1},                          // '[' is not folded to '{'
        {u"\u00C9", u"\u00E9", -1},                  // nothing beyond 'A'-'Z' folds
        {Units(u"a\0b", 3), Units(u"a\0c", 3), -1},  // the count, not the terminator, is the length
    };
    for (const Case& c : cases) {
        Bstr a(c.a), b(c.b);
        EXPECT_EQ(SysStringCompareNoCase(a.s, b.s), c.want);
    }
    // A block of count 0 is as empty as NULL.
    Bstr empty(u"", true);
    ASSERT_NE(empty.s, nullptr);
    EXPECT_EQ(SysStringCompareNoCase(empty.s, nullptr), 0);
    EXPECT_EQ(SysStringCompareNoCase(nullptr, empty.s), 0);
}

TEST(pincUnicodeString, AssignmentFormsAndBlockReuse) {
    pincUnicodeString s("caf\xE9");  // every byte widens to one unit
    EXPECT_EQ(Text(s), Units(u"caf\u00E9"));

    BSTR block = s.m_str;
    s = u"abcd";  // same length: overwritten in place
    EXPECT_EQ(s.m_str, block);
    EXPECT_EQ(Text(s), Units(u"abcd"));

    s = s.m_str + 1;  // another length, from inside the string's own block
    EXPECT_EQ(Text(s), Units(u"bcd"));

    s = u"";  // an allocated empty string
    EXPECT_NE(s.m_str, nullptr);
    EXPECT_EQ(s.Length(), 0u);
    s = static_cast<const OLECHAR*>(nullptr);
    EXPECT_EQ(s.m_str, nullptr);

    pincUnicodeString a(u"xyz"), b;
    b = a;
    EXPECT_NE(b.m_str, a.m_str);
    EXPECT_EQ(Text(b), Units(u"xyz"));
    const pincUnicodeString& self = b;
    b = self;
    EXPECT_EQ(Text(b), Units(u"xyz"));
    pincUnicodeString copy(b);
    EXPECT_EQ(Text(copy), Units(u"xyz"));
    b = pincUnicodeString();
    EXPECT_EQ(b.m_str, nullptr);

    EXPECT_EQ(a[3], 0);  // the terminator's position is allowed
    a[0] = u'X';
    EXPECT_EQ(Text(a), Units(u"Xyz"));
}

TEST(pincUnicodeString, AppendAttachDetachCopyTo) {
    pincUnicodeString s(u"ab"), t(u"cd"), empty;
    EXPECT_EQ(s.Append(t), DCF_S_OK);
    EXPECT_EQ(Text(s), Units(u"abcd"));
    EXPECT_EQ(s.Append(s), DCF_S_OK);  // the string with itself
    EXPECT_EQ(Text(s), Units(u"abcdabcd"));
    BSTR before = s.m_str;
    EXPECT_EQ(s.Append(empty), DCF_S_OK);
    EXPECT_EQ(s.m_str, before);

    // Attaching to a non-empty string is refused and keeps the old string.
    BSTR other = SysAllocString(u"zz");
    EXPECT_THROW(s.Attach(other), dcfUnexpectedCallException);
    EXPECT_EQ(Text(s), Units(u"abcdabcd"));
    BSTR detached = s.Detach();
    EXPECT_EQ(s.m_str, nullptr);
    s.Attach(other);
    EXPECT_EQ(Text(s), Units(u"zz"));
    SysFreeString(detached);

    BSTR out = nullptr;
    EXPECT_EQ(empty.CopyTo(&out), DCF_S_OK);
    ASSERT_NE(out, nullptr);  // an allocated string of length 0, not NULL
    EXPECT_EQ(SysStringLen(out), 0u);
    SysFreeString(out);
}

// 6 + 2 n bytes: the size of a counted string's block of n units.
constexpr size_t BlockBytes(uint32_t n) { return 6 + 2 * size_t(n); }

TEST(pincUnicodeString, NoStorageGivesNullAndAReport) {
    if (!dcftest::ArrayNewSeam()) GTEST_SKIP() << "no seam on array new in this build";
    testing::internal::CaptureStderr();
    dcftest::FailNextArrayNew(BlockBytes(1000));
    BSTR s = SysAllocStringLen(nullptr, 1000);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(report.rfind("HANDLED Exception: dcfOutOfMemoryException", 0), 0u) << report;
    EXPECT_NE(report.find("pStorage != NULL"), std::string::npos);
    EXPECT_NE(report.find("Exception Handled"), std::string::npos);

    pincUnicodeString big;
    big.SetLength(1000);
    BSTR copy = reinterpret_cast<BSTR>(1);
    testing::internal::CaptureStderr();
    dcftest::FailNextArrayNew(BlockBytes(1000));
    EXPECT_EQ(big.CopyTo(&copy), DCF_E_OUTOFMEMORY);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(copy, nullptr);

    // SetLength lets the allocator's exception out and leaves the string empty.
    dcftest::FailNextArrayNew(BlockBytes(77));
    EXPECT_THROW(big.SetLength(77), dcfOutOfMemoryException);
    EXPECT_EQ(big.m_str, nullptr);
}

TEST(dcfStringTokenizer, YieldsTokensBetweenDelimiterRuns) {
    struct Case {
        Units text;  // empty: a NULL string
        std::vector<Units> tokens;
    };
    const Case cases[] = {
        {u"a,,b; c", {u"a", u"b", u"c"}},
        {u" ;, ;", {}},
        {u"", {}},
        {u"one", {u"one"}},
        {Units(u"x\0y", 3), {u"x", u"y"}},  // U+0000 is one of the default delimiters
        {u";lead and trail,", {u"lead", u"and", u"trail"}},
    };
    for (const Case& c : cases) {
        pincUnicodeString s;
        if (!c.text.empty()) s.m_str = SysAllocStringLen(c.text.data(), uint32_t(c.text.size()));
        dcfStringTokenizer tok(s);
        std::vector<Units> got;
        pincUnicodeString token(u"stale");
        while (tok.NextToken(token)) got.push_back(Text(token));
        EXPECT_EQ(token.m_str, nullptr);  // emptied when no token remains
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(tok.HasMoreTokens(), 0u);
    }

    const OLECHAR dash[] = {u'-'};
    pincUnicodeString s(u"a b-c");
    dcfStringTokenizer tok(s, dash, 1);
    pincUnicodeString t;
    ASSERT_TRUE(tok.NextToken(t));
    EXPECT_EQ(Text(t), Units(u"a b"));
    ASSERT_TRUE(tok.NextToken(s));  // the output may be the tokenized string itself
    EXPECT_EQ(Text(s), Units(u"c"));
}

TEST(dcfNarrowString, KeepsTheLowByteOfEveryUnit) {
    struct Case {
        Units wide;
        std::string want;
    };
    const Case cases[] = {{u"\u0141", "\x41"}, {u"abc", "abc"}, {u"", ""}};
    for (const Case& c : cases) {
        Bstr w(c.wide, true);
        dcfNarrowString n;
        n = w.s;
        EXPECT_EQ(std::string(static_cast<const char*>(n)), c.want);
        EXPECT_EQ(n.GetLength(), c.want.size());
    }
    dcfNarrowString n;
    n = static_cast<BSTR>(nullptr);
    EXPECT_STREQ(n, "");
}

TEST(dcfStringHolder, HoldsExactCopies) {
    dcfStringHolder h("");
    ASSERT_NE(h.Get(), nullptr);  // an allocated empty text
    EXPECT_EQ(h.GetLength(), 0u);
    h.Set(nullptr);
    EXPECT_EQ(h.Get(), nullptr);
    EXPECT_STREQ(h.c_str(), "");
    h = "secret";
    const dcfStringHolder& same = h;
    h = same;  // the new text is the old one
    EXPECT_STREQ(h.c_str(), "secret");
    h.Set(h.Get() + 3);
    EXPECT_STREQ(h.c_str(), "ret");
    dcfSecureStringHolder s("pw");
    dcfSecureStringHolder t(s);
    s = t;
    EXPECT_STREQ(s.c_str(), "pw");
    EXPECT_EQ(s.GetLength(), 2u);
}

TEST(dcfDumbStringImp, BufferProtocol) {
    dcfDumbStringImp<char> s("abc");
    EXPECT_EQ(s.GetLength(), 3u);
    s.Assign("", -1);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_STREQ(s.GetString(), "");
    char* buf = s.GetBuffer(10);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "0123456789");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 10u);
    EXPECT_EQ(s.GetBuffer(4), buf);  // no reallocation below the capacity
    s.ReleaseBuffer(4);
    EXPECT_STREQ(s, "0123");

    s += "xy";
    EXPECT_STREQ(s, "0123xy");
    s += s.GetString();  // its own text, which growing past the capacity moves
    EXPECT_STREQ(s, "0123xy0123xy");
    const char* own = s.GetBuffer(s.GetLength());  // the buffer itself, no reallocation
    s = own + 2;                                   // assignment from its own text
    EXPECT_STREQ(s, "23xy0123xy");
    dcfDumbStringImp<char> part("hello world", 5);
    EXPECT_STREQ(part, "hello");
    dcfDumbStringImp<char> copy(part);
    EXPECT_STREQ(copy, "hello");
}

}  // namespace
