// The exception tree, its report text, the boundary idiom and the three assertions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "dcf/dcfException.h"

namespace {

std::string Report(const dcfException& e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

// Stands between two levels of a report and not after the last one, so a report with only level 0
// has none.
const std::string kSeparator = "  " + std::string(77, '-') + "\n";

// One row per exception class. The std::function members hide the class type, so a single loop can
// construct, throw and check them all.
struct ThrownClass {
    const char* name;
    HRESULT default_code;
    std::function<void(const char*)>
        raise;                            // constructs with the message and throws at line 42 of "raiser.cpp"
    std::function<void()> raise_default;  // default-constructed
    std::function<bool(const dcfException*)> is_a_parent;  // caught as its documented base
};

// E and Base are fixed when the template is instantiated, so the lambdas capture nothing. The
// parent check uses dynamic_cast on the caught object and therefore fails if the throw sliced it
// to a base class.
template <class E, class Base>
ThrownClass Row(const char* name, HRESULT code) {
    return {name, code,
            [](const char* m) {
                E e(m);
                // Throw records the position before it throws; a plain throw expression would
                // leave the exception without line and file.
                e.Throw(42, "raiser.cpp");
            },
            [] {
                E e;
                e.Throw(42, "raiser.cpp");
            },
            [](const dcfException* e) { return dynamic_cast<const Base*>(e) != nullptr; }};
}

TEST(DcfException, EveryThrownClassCarriesItsNameCodeAndRaisingPosition) {
    const ThrownClass rows[] = {
        Row<dcfUnsupportedPlatformException, dcfLogicalException>("dcfUnsupportedPlatformException",
                                                                  0x80004021),
        Row<dcfSequenceException, dcfLogicalException>("dcfSequenceException", 0x80004005),
        Row<dcfTargetUninitializedException, dcfSequenceException>("dcfTargetUninitializedException",
                                                                   0x80004003),
        Row<dcfTargetDoesNotExistException, dcfSequenceException>("dcfTargetDoesNotExistException",
                                                                  0x80004003),
        Row<dcfUnexpectedCallException, dcfSequenceException>("dcfUnexpectedCallException", 0x80070005),
        Row<dcfRunTimeException, dcfException>("dcfRunTimeException", 0x80004005),
        Row<dcfRangeException, dcfRunTimeException>("dcfRangeException", 0x80070057),
        Row<dcfUnavailableResourceException, dcfResourceException>("dcfUnavailableResourceException",
                                                                   0x80004005),
        Row<dcfOutOfMemoryException, dcfResourceException>("dcfOutOfMemoryException", 0x8007000E),
    };
    for (const ThrownClass& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise("what went wrong");
            // Reached only if raise returns normally; without it a class that never throws would
            // pass unnoticed.
            ADD_FAILURE() << "nothing thrown";
        } catch (dcfException& e) {
            EXPECT_STREQ(e.GetName(), row.name);
            EXPECT_EQ(e.GetDefaultHResult(), row.default_code);
            // No code was stored, so the getter falls back to the class default.
            EXPECT_EQ(e.GetHResult(), row.default_code);
            EXPECT_TRUE(row.is_a_parent(&e));
            // The first throw fills level 0 with its position; it opens no further level.
            EXPECT_EQ(e.GetLevel(), 0);
            EXPECT_EQ(e.GetLine(), 42);
            EXPECT_STREQ(e.GetFile(), "raiser.cpp");
            EXPECT_STREQ(e.GetMessage(), "what went wrong");
            // Asking for a level that was never opened gives an empty text, not an assertion.
            EXPECT_STREQ(e.GetMessage(1), "");
        }
        try {
            row.raise_default();
        } catch (dcfException& e) {
            EXPECT_STREQ(e.GetMessage(0), "<no message> exception was default constructed without a message");
        }
    }
}

TEST(DcfException, FreshExceptionIsSyntheticUntilThrown) {
    // Constructed but never thrown: the message is present at level 0, while line and file hold
    // placeholders. The report then prints the synthetic marker instead of a position.
    dcfRangeException e("bad length");
    EXPECT_STREQ(e.GetName(), "dcfRangeException");
    EXPECT_EQ(e.GetLine(0), 0);
    EXPECT_STREQ(e.GetFile(0), "<exception was never thrown>");
    EXPECT_EQ(Report(e),
              "Exception: dcfRangeException  (HRESULT: 80070057)\n"
              "  (0) <synthetic exception>\n"
              "  message: bad length\n");
}

TEST(DcfException, StoredDefaultCodeYieldsTheClassDefault) {
    // 0x80004005 is the generic failure code and counts as "nothing specific stored", so the
    // getter answers with the class default, 0x80070057 here. Other codes come back unchanged,
    // even 1, which is not a failure code.
    struct Case {
        HRESULT stored;
        HRESULT reported;
    } cases[] = {{0x80004005, 0x80070057}, {0x8007000E, 0x8007000E}, {0x00000001, 0x00000001}};
    for (const Case& c : cases) {
        dcfRangeException e("x");
        e.SetHResult(c.stored);
        EXPECT_EQ(e.GetHResult(), c.reported) << std::hex << c.stored;
    }
    dcfOutOfMemoryException oom("no memory");
    EXPECT_NE(Report(oom).find("(HRESULT: 8007000e)\n"), std::string::npos) << Report(oom);
}

TEST(DcfException, ThrowLeavesTheOriginalAndTravelsAsACompleteCopy) {
    dcfRangeException original("buffer too small");
    original.SetHResult(0x8007000E);
    // Opens level 1 at inner.cpp:5, so the Throw below meets an exception that already has a
    // boundary behind it.
    dcfStampException(original, 5, "inner.cpp", kDcfExceptionHandled);
    const std::string before = Report(original);
    try {
        original.Throw(6, "outer.cpp");
    } catch (dcfRangeException& caught) {
        // C++ throws a copy, so the handler holds another object, and code, levels and texts all
        // have to survive the copy constructor.
        EXPECT_NE(&caught, &original);
        EXPECT_EQ(caught.GetHResult(), 0x8007000Eu);
        EXPECT_EQ(caught.GetLevel(), 1);
        EXPECT_EQ(caught.GetLine(1), 6);
        EXPECT_STREQ(caught.GetFile(1), "outer.cpp");
        EXPECT_STREQ(caught.GetMessage(0), "buffer too small");
        dcfRangeException copy(caught);
        EXPECT_EQ(Report(copy), Report(caught));
    }
    // Throw stamps its position into the original before copying it.
    EXPECT_NE(Report(original), before);
    EXPECT_EQ(original.GetLine(1), 6);
}

TEST(DcfException, ReportShowsEveryLevelWithSeparators) {
    dcfRangeException e("bad length");
    // Line and file are set by hand here, which gives level 0 a position without throwing. Once it
    // has one, the report prints "from:" in place of the synthetic marker.
    e.SetLine(10);
    e.SetFile("reader.cpp");
    dcfStampException(e, 20, "method.cpp", kDcfExceptionHandled);
    // The fourth argument becomes the message of the new level; kDcfExceptionHandled is simply the
    // usual text for it.
    dcfStampException(e, 30, "service.cpp", "tried to clean up condition variable");
    EXPECT_EQ(Report(e),
              "Exception: dcfRangeException  (HRESULT: 80070057)\n"
              "  (0) from: reader.cpp:10\n"
              "  message: bad length\n" +
                  kSeparator +
                  "  (1) from: method.cpp:20\n"
                  "  message: Exception Handled\n" +
                  kSeparator +
                  "  (2) from: service.cpp:30\n"
                  "  message: tried to clean up condition variable\n");
}

// An exception holds levels 0 to 4. A further stamp cannot open level 5, so it takes over level 4:
// its position replaces the old one and the message becomes the overflow notice. The root cause
// and levels 1 to 3 stay readable, and only the latest boundary is shown last.
TEST(DcfException, FifthBoundaryOverwritesLevelFour) {
    dcfRunTimeException e("root cause");
    e.SetLine(1);
    e.SetFile("root.cpp");
    // Boundaries that stamp and rethrow: the first four open levels 1 to 4.
    for (int i = 1; i <= 4; ++i) {
        // The file name is a temporary that dies at the end of this statement, yet the report
        // prints it later, so the stamp has to copy the text and not keep the pointer.
        dcfStampException(e, 100 + i, ("boundary" + std::to_string(i) + ".cpp").c_str(),
                          kDcfExceptionHandled);
        EXPECT_EQ(e.GetLevel(), i);
    }
    // A refused level is reported by the return value alone; the current level stays at 4 and
    // nothing is thrown.
    EXPECT_FALSE(e.AddLevel());
    EXPECT_EQ(e.GetLevel(), 4);
    dcfStampException(e, 105, "boundary5.cpp", kDcfExceptionHandled);
    EXPECT_EQ(e.GetLevel(), 4);
    std::string r = Report(e);
    EXPECT_NE(r.find("  (3) from: boundary3.cpp:103\n  message: Exception Handled\n"), std::string::npos)
        << r;
    const std::string tail = "  (4) from: boundary5.cpp:105\n  message: !!! exception levels exceeded !!!\n";
    // Guards the subtraction below: with a shorter report it would wrap around, and substr would
    // throw instead of giving a readable failure.
    ASSERT_GE(r.size(), tail.size());
    EXPECT_EQ(r.substr(r.size() - tail.size()), tail) << r;
    // The name from the fourth boundary is overwritten, not kept beside the fifth.
    EXPECT_EQ(r.find("boundary4.cpp"), std::string::npos);
}

// Overlong text is cut without an error: a message keeps its first 319 characters and a file name
// its first 79, one less than 320 and 80 to leave space for the terminator.
TEST(DcfException, LongTextIsCutAndNullIsShown) {
    const std::string message(400, 'm');
    const std::string file(200, 'f');
    dcfRangeException e(message.c_str());
    e.SetFile(file.c_str());
    e.SetLine(7);
    EXPECT_EQ(std::string(e.GetMessage()), message.substr(0, 319));
    EXPECT_EQ(std::string(e.GetFile()), file.substr(0, 79));
    // A null message is legal and shows up as a marker in the report.
    e.SetMessage(nullptr);
    EXPECT_NE(Report(e).find("  message: (NULL)\n"), std::string::npos);
}

TEST(DcfException, BoundaryPrintsHandledOnStandardError) {
    // Capturing has to start before the handler runs, and the captured text can be fetched only
    // once.
    testing::internal::CaptureStderr();
    try {
        dcfUnexpectedCallException e("attempt to attach to non-empty string object");
        e.Throw(1157, "pincUnicodeString.h");
    } catch (dcfException& e) {
        // Ends the journey of the exception: it stamps level 1 with this position, then prints the
        // report with the HANDLED prefix and a blank line after it. Nothing is rethrown.
        dcfHandleException(e, 77, "boundary.cpp");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "HANDLED Exception: dcfUnexpectedCallException  (HRESULT: 80070005)\n"
              "  (0) from: pincUnicodeString.h:1157\n"
              "  message: attempt to attach to non-empty string object\n" +
                  kSeparator +
                  "  (1) from: boundary.cpp:77\n"
                  "  message: Exception Handled\n"
                  "\n");
}

TEST(DcfException, ReportingWithoutThrowingShowsSyntheticLevelZero) {
    testing::internal::CaptureStderr();
    // Builds the exception from the template argument and handles it on the spot. As nothing was
    // thrown, level 0 has no position, and the caller's line and file land in level 1.
    dcfReportException<dcfTargetDoesNotExistException>("tried to destroy non-existent mutex", 9, "os.cpp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "HANDLED Exception: dcfTargetDoesNotExistException  (HRESULT: 80004003)\n"
              "  (0) <synthetic exception>\n"
              "  message: tried to destroy non-existent mutex\n" +
                  kSeparator +
                  "  (1) from: os.cpp:9\n"
                  "  message: Exception Handled\n"
                  "\n");
}

TEST(DcfException, FailedIsTheTopBit) {
    struct Case {
        HRESULT code;
        bool failed;
    } cases[] = {{0, false}, {1, false}, {0x7FFFFFFF, false}, {0x80004005, true}, {0x80000001, true}};
    // 0x7FFFFFFF is the largest code that counts as success and 0x80000001 fails by its top bit
    // alone; the lower 31 bits play no part.
    for (const Case& c : cases) EXPECT_EQ(dcfFailed(c.code), c.failed) << std::hex << c.code;
}

// Assertions print to standard output; the death test reads standard error, so the
// child sends one to the other before it asserts.
TEST(DcfAssertDeathTest, EachFormPrintsItsTextAndAborts) {
    struct Case {
        std::function<void()> fire;
        // The leading ^ demands that nothing is printed before the assertion text, and the bare
        // file name after "at" demands that the directory is stripped.
        const char* pattern;
    } cases[] = {
        {[] { dcfAssert(1 + 1 == 3); },
         "^ASSERTION FAILED at dcfException_test\\.cpp:[0-9]+:\n1 \\+ 1 == 3\n"},
        {[] {
             const char* p = nullptr;
             // The expected text contains NULL as written, so the macro has to stringize its
             // argument directly. Passing it through a second macro first would print the
             // expansion of NULL instead.
             dcfAssertExists(p != NULL);
         },
         "^ASSERTION FAILED \\(Exists\\) at dcfException_test\\.cpp:[0-9]+:\np != NULL\n"},
        {[] {
             int nSize = 0;
             dcfAssertRange(nSize > 0);
         },
         "^ASSERTION FAILED \\(Range\\) at dcfException_test\\.cpp:[0-9]+:\nnSize > 0\n"},
    };
    for (const Case& c : cases) {
        // The block runs in a child process, so neither the abort nor the redirected standard
        // output affects this process, and the loop can go on to the next form.
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                c.fire();
            },
            c.pattern);
    }
}

TEST(DcfAssertDeathTest, ABadLevelIndexIsARangeAssertion) {
    dcfRangeException e("x");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            e.SetLine(1, 5);
        },
        "ASSERTION FAILED \\(Range\\)");
}

}  // namespace
