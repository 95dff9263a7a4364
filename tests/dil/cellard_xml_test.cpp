/*
 * Runs a table of format calls through xml_printf and compares both the text that reaches the file
 * and the number that comes back. A case writes to its own in-memory stream, and the loop at the
 * end restarts the document state, runs the case's function, then closes the stream to read the
 * text. The result has to be taken before that close. Later cases leave tags open on purpose, to
 * show when indentation depth carries over and when it starts again.
 */
#include "cellard_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// An in-memory output file; text() closes it and returns what was written.
class MemFile {
  public:
    // The stream keeps the addresses of buf_ and len_ and updates them as it is flushed or closed.
    MemFile() : file_(open_memstream(&buf_, &len_)) {}
    // Closing comes before the free because fclose still flushes into the buffer. After text()
    // file_ is null, so the stream is not closed twice.
    ~MemFile() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buf_);
    }
    // A copy would free the same buffer twice, and the stream would go on updating the first
    // object's members.
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }
    std::string text() {
        // The close makes buf_ and len_ final. From then on get() returns null, while a second
        // text() returns the same string.
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        return std::string(buf_, len_);
    }

  private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    // Declared last so that buf_ and len_ already have their initial values when open_memstream
    // receives their addresses.
    FILE* file_;
};

// The expected result counts formatted characters before the indentation filter. The nesting case
// expects 25, the length of its input with the newlines that the filter drops and without the
// indentation it adds.
struct XmlCase {
    const char* what;
    std::function<int(FILE*)> write;  // returns what xml_printf returned (or a value it stored)
    std::string want_text;
    int want_result;
};

const unsigned char kMacA[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Bytes with letters in them show that %m prints upper-case hex.
const unsigned char kMacB[6] = {0x0A, 0xBC, 0xDE, 0xF0, 0x01, 0xFF};

TEST(XmlPrintf, ConversionsEscapingAndIndentation) {
    // %V wraps each character in this span. For "a <" the count is 3 times 26 characters of tags
    // plus 1, 6 and 4 for a, &nbsp; and &lt;, which makes 89.
    const std::string span = "<span class=\"vert\">";
    // Some expectations differ from standard printf. Zero padding goes before the sign, so %05d of
    // -5 gives 000-5, and precision counts the sign, so %.3d of -5 gives -05. The l modifier keeps
    // 32 bits, and %s ignores width and precision.
    const XmlCase cases[] = {
        // Integers: every conversion, length modifiers and the widths they keep.
        {"percent", [](FILE* f) { return xml_printf(f, "100%%"); }, "100%", 4},
        {"signed", [](FILE* f) { return xml_printf(f, "%d %i %d", -42, 7, 0); }, "-42 7 0", 7},
        {"u32 max", [](FILE* f) { return xml_printf(f, "%u", 4294967295u); }, "4294967295", 10},
        {"h is 16-bit", [](FILE* f) { return xml_printf(f, "%hd %hu %hx", 0x18000, 0x1FFFF, 0x2ABCD); },
         "-32768 65535 abcd", 17},
        {"l is 32-bit", [](FILE* f) { return xml_printf(f, "%ld %lu", -1L, static_cast<unsigned long>(-1)); },
         "-1 4294967295", 13},
        {"L is 64-bit", [](FILE* f) { return xml_printf(f, "%Lu %Ld", 0x123456789ABCDEF0ULL, INT64_MIN); },
         "1311768467463790320 -9223372036854775808", 40},
        {"hex and prefixes",
         [](FILE* f) { return xml_printf(f, "%x %X %#x %#X %#x", 255, 255, 255, 171, 0); },
         "ff FF 0xff 0XAB 0", 17},
        {"octal, binary", [](FILE* f) { return xml_printf(f, "%o %#o %b %#b %#o", 8, 8, 5, 5, 0); },
         "10 010 101 101 0", 16},
        {"byte as two digits", [](FILE* f) { return xml_printf(f, "%2.2X %2.2X", 0x0A, 0xAB); }, "0A AB", 5},
        {"flags, width, precision",
         [](FILE* f) { return xml_printf(f, "%05d|%-5d|%5d|%+d|% d|%.3d|%-05d", -5, -5, 42, 7, 7, -5, 3); },
         "000-5|-5   |   42|+7| 7|-05|3    ", 33},
        {"width and precision from arguments",
         [](FILE* f) { return xml_printf(f, "%*d|%-*d|%.*d|%*d", 4, 7, 3, 7, 3, 7, -3, 7); },
         "   7|7  |007|7  ", 16},
        {"pointer", [](FILE* f) { return xml_printf(f, "%p", reinterpret_cast<void*>(0x1234)); }, "0x1234",
         6},
        {"char is the low byte", [](FILE* f) { return xml_printf(f, "%c%c", 'A', 0x142); }, "AB", 2},

        // Strings.
        {"string ignores width", [](FILE* f) { return xml_printf(f, "[%8.2s]", "text"); }, "[text]", 6},
        {"entities", [](FILE* f) { return xml_printf(f, "%#s", "a b<c"); }, "a&#32;b&lt;c", 12},
        {"every escaped byte", [](FILE* f) { return xml_printf(f, "%#s", "\"&'<>\t\xC3\xA9z-_.~"); },
         "&quot;&amp;&#39;&lt;&gt;&#9;&#195;&#169;z-_.~", 45},
        {"quoted attribute", [](FILE* f) { return xml_printf(f, "<img alt=%q>", "Pelbo Systems"); },
         "\n  <img alt=\"Pelbo Systems\">", 25},
        {"mac", [](FILE* f) { return xml_printf(f, "%m %#m|%m", kMacA, kMacA, kMacB); },
         "02:11:22:33:44:55 021122334455|0A:BC:DE:F0:01:FF", 48},
        {"class and id", [](FILE* f) { return xml_printf(f, "<td %C %I>x</td>", "rowData", 4000000000u); },
         "\n  <td class=\"rowData\" id=\"I4000000000\">x</td>", 43},
        {"vertical text", [](FILE* f) { return xml_printf(f, "%V", "a <"); },
         "\n  " + span + "a</span>\n  " + span + "&nbsp;</span>\n  " + span + "&lt;</span>", 89},
        {"count stored",
         [](FILE* f) {
             // Starts at -1 so that a %n that stores nothing fails the case. The expected 2 is the
             // count at the point of %n, not the length of the whole text.
             int n = -1;
             xml_printf(f, "ab%ncd", &n);
             return n;
         },
         "abcd", 2},
        {"unknown or cut-off directive", [](FILE* f) { return xml_printf(f, "a%yb%"); }, "ab", 2},

        // The indentation filter.
        {"nesting", [](FILE* f) { return xml_printf(f, "<a>\n<b>x</b>\n</a>\n<c/><d>"); },
         "\n  <a>\n    <b>x</b></a>\n  <c/>\n  <d>", 25},
        {"declaration stays open", [](FILE* f) { return xml_printf(f, "<!DOCTYPE html><html></html>"); },
         "\n  <!DOCTYPE html>\n    <html></html>", 28},
        {"newline inside a tag is kept", [](FILE* f) { return xml_printf(f, "<a\nb=\"/x\">y"); },
         "\n  <a\nb=\"/x\">y", 11},

        // Fresh state per document.
        {"begin resets",
         [](FILE* f) {
             // Leaves the depth two levels down. Without the reset the next tag would be indented
             // six spaces instead of two.
             xml_printf(f, "<!DOCTYPE x><p>");
             xml_document_begin(f);
             return xml_printf(f, "<a></a>");
         },
         "\n  <!DOCTYPE x>\n    <p>\n  <a></a>", 7},
        {"another file starts fresh",
         [](FILE* f) {
             // The open tags belong to this other stream, so the first tag written to f must still
             // get two spaces.
             MemFile other;
             xml_printf(other.get(), "<!DOCTYPE x><p>");
             return xml_printf(f, "<a></a>");
         },
         "\n  <a></a>", 7},
        {"another thread starts fresh",
         [](FILE* f) {
             xml_printf(f, "<!DOCTYPE x>");
             int n = 0;
             // The state is per thread as well as per file: the new thread's tag gets two spaces
             // although this thread left f one level deep. The join must come before n is read and
             // the file is closed.
             std::thread([&] { n = xml_printf(f, "<a></a>"); }).join();
             return n;
         },
         "\n  <!DOCTYPE x>\n  <a></a>", 7},

        // Failures.
        {"write error",
         [](FILE*) {
             // A stream opened for reading rejects writes, which forces the -1. The case's own
             // file is not used and stays empty.
             FILE* ro = std::fopen("/dev/null", "r");
             const int n = xml_printf(ro, "abc");
             std::fclose(ro);
             return n;
         },
         "", -1},
        {"null string", [](FILE* f) { return xml_printf(f, "x%sy", static_cast<const char*>(nullptr)); }, "x",
         -1},
    };
    for (const auto& c : cases) {
        MemFile out;
        // Cases may leave tags open, and a new stream can get the address of one already closed,
        // so the state is reset explicitly.
        xml_document_begin(out.get());
        const int result = c.write(out.get());
        // EXPECT rather than ASSERT lets the result check and the remaining cases run after a
        // mismatch.
        EXPECT_EQ(out.text(), c.want_text) << c.what;
        EXPECT_EQ(result, c.want_result) << c.what;
    }
}

}  // namespace
