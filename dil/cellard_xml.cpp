/*
 * Formats printf-style text into markup and lays it out as it is written. xml_printf and
 * xml_vprintf hand the format to a Formatter, which parses each directive, fetches its arguments
 * and emits the result one character at a time through indent_putc. That filter follows the tags
 * in the character stream and starts an indented line before an opening tag, so format strings
 * need no layout of their own. Its state outlives a single call, so several calls may piece one
 * tag together; xml_document_begin must come first for a new document.
 */
#include "cellard_xml.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

enum FilterMode { kText = 0, kOpen = 1, kTag = 2, kSlash = 3 };

// depth is the number of elements open at this point: up at a start tag, down at an end tag or at
// "/>".
struct FilterState {
    FILE* file = nullptr;
    int mode = kText;
    int depth = 0;
};

// One document per thread at a time: the report is written on the scan thread, the profile
// file on the command thread, and neither may inherit the other's nesting.
thread_local FilterState t_filter;

// A change of file discards the previous nesting, so writing to two files in turn on one thread
// restarts each at depth 0.
FilterState& filter_for(FILE* file) {
    if (t_filter.file != file) t_filter = FilterState{file, kText, 0};
    return t_filter;
}

// The byte is unsigned, so 0xFF comes back as 255 and a negative result can only mean a write
// error.
int put_raw(unsigned char c, FILE* file) { return std::fputc(c, file) == EOF ? -1 : c; }

// The entity text of a character that must not appear as itself in markup text or in a
// quoted attribute value, or nullptr. The apostrophe is written as a numeric reference:
// "&apos;" is no entity of HTML 4.01, while "&#39;" means the same in HTML and XML.
const char* named_entity(unsigned char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&#39;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

// Letters, digits and punctuation of ASCII stand for themselves; a blank, a control
// character or a byte above 127 becomes a numeric reference.
bool plain_graphic(unsigned char c) { return c > 0x20 && c < 0x7F; }

struct Directive {
    bool blank = false;
    bool alt = false;
    bool plus = false;
    bool left = false;
    bool zero = false;
    long width = 0;
    // -1 means that no precision was given.
    long precision = -1;
    char length = 0;  // 0, 'h', 'l' or 'L'
};

struct IntegerConversion {
    char conv;
    unsigned base;
    bool is_signed;
    bool lower;
    const char* prefix;  // printed with the '#' flag for a value other than 0
};

constexpr IntegerConversion kIntegerConversions[] = {
    {'d', 10, true, false, ""},   {'i', 10, true, false, ""},    {'u', 10, false, false, ""},
    {'x', 16, false, true, "0x"}, {'X', 16, false, false, "0X"}, {'o', 8, false, false, "0"},
    {'b', 2, false, false, ""},
};

const IntegerConversion* integer_conversion(char conv) {
    for (const auto& ic : kIntegerConversions)
        if (ic.conv == conv) return &ic;
    return nullptr;
}

class Formatter {
  public:
    // Works on a copy of the argument list, which parse() and the conversions advance together;
    // the caller's list stays where it was and is still the caller's to end.
    Formatter(FILE* file, va_list args) : file_(file) { va_copy(args_, args); }
    ~Formatter() { va_end(args_); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    int run(const char* format);

  private:
    // Counts characters handed to the filter, not bytes in the file: a dropped newline counts, the
    // indentation added by the filter does not.
    bool put(unsigned char c) {
        if (indent_putc(c, file_) < 0) return false;
        ++count_;
        return true;
    }
    bool put(const char* s) {
        for (; *s != '\0'; ++s)
            if (!put(static_cast<unsigned char>(*s))) return false;
        return true;
    }
    bool put_repeated(char c, long n) {
        for (; n > 0; --n)
            if (!put(static_cast<unsigned char>(c))) return false;
        return true;
    }
    bool put_escaped(unsigned char c);

    const char* parse(const char* p, Directive& d);
    // Returns false on a write error or a rejected argument; errno tells which.
    bool convert(char conv, Directive& d);
    bool integer(const Directive& d, const IntegerConversion& ic, uint64_t magnitude, bool negative);
    bool signed_integer(const Directive& d, const IntegerConversion& ic);
    bool unsigned_integer(const Directive& d, const IntegerConversion& ic);
    bool string_arg(const char*& s);
    bool mac(bool colons);
    bool vertical();

    FILE* file_;
    va_list args_;
    int count_ = 0;
};

// A newline becomes "&#10;" here and so survives the filter, which drops a bare one between tags.
bool Formatter::put_escaped(unsigned char c) {
    if (const char* entity = named_entity(c)) return put(entity);
    if (plain_graphic(c)) return put(c);
    // The longest reference, "&#255;", takes 7 bytes with its terminator.
    char ref[8];
    std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(c));
    return put(ref);
}

// Reads flags, width, precision and length in that order and returns the position of the
// conversion character. Each '*' takes an int ahead of the value itself, even for conversions that
// ignore width and precision, so the arguments must be passed in that order.
const char* Formatter::parse(const char* p, Directive& d) {
    for (;; ++p) {
        if (*p == ' ')
            d.blank = true;
        else if (*p == '#')
            d.alt = true;
        else if (*p == '+')
            d.plus = true;
        else if (*p == '-')
            d.left = true;
        else if (*p == '0')
            d.zero = true;
        else
            break;
    }
    if (*p == '*') {
        d.width = va_arg(args_, int);
        if (d.width < 0) {  // as in C: a negative width taken from the arguments means '-'
            d.left = true;
            d.width = -d.width;
        }
        ++p;
    } else {
        for (; *p >= '0' && *p <= '9'; ++p) d.width = d.width * 10 + (*p - '0');
    }
    if (*p == '.') {
        ++p;
        d.precision = 0;
        if (*p == '*') {
            d.precision = va_arg(args_, int);
            if (d.precision < 0) d.precision = -1;
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) d.precision = d.precision * 10 + (*p - '0');
        }
    }
    // Only one length letter is taken. In "%lld" the second 'l' would count as an unknown
    // conversion, the 'd' would be printed as text and the argument would stay unread; 64-bit
    // values need 'L'.
    if (*p == 'h' || *p == 'l' || *p == 'L') d.length = *p++;
    return p;
}

bool Formatter::integer(const Directive& d, const IntegerConversion& ic, uint64_t magnitude, bool negative) {
    const char* digit_set = ic.lower ? "0123456789abcdef" : "0123456789ABCDEF";
    // 64 places hold the longest case, a 64-bit value in base 2. The digits are stored lowest
    // first and written out backwards.
    char digits[64];
    int n = 0;
    do {
        digits[n++] = digit_set[magnitude % ic.base];
        magnitude /= ic.base;
    } while (magnitude != 0);
    const bool zero_value = n == 1 && digits[0] == '0';

    char sign = 0;
    if (negative)
        sign = '-';
    else if (ic.is_signed && d.plus)
        sign = '+';
    else if (ic.is_signed && d.blank)
        sign = ' ';
    const char* prefix = d.alt && !zero_value ? ic.prefix : "";

    long length = n + (sign != 0 ? 1 : 0) + static_cast<long>(std::strlen(prefix));
    long zeros = 0;
    // Precision here is the minimum length including sign and prefix, unlike in C: "%.5d" of -42
    // has length 3, gets 2 zeros and prints "-0042".
    if (d.precision > length) {
        zeros = d.precision - length;
        length = d.precision;
    }
    const long pad = d.width > length ? d.width - length : 0;

    // The zero padding comes before the sign ("%05d" of -5 is "000-5"); padding on the
    // right is always blanks, so that "-" never appends zeros to a number.
    if (!d.left && !put_repeated(d.zero ? '0' : ' ', pad)) return false;
    if (sign != 0 && !put(static_cast<unsigned char>(sign))) return false;
    if (!put(prefix) || !put_repeated('0', zeros)) return false;
    while (n > 0)
        if (!put(static_cast<unsigned char>(digits[--n]))) return false;
    return !d.left || put_repeated(' ', pad);
}

bool Formatter::signed_integer(const Directive& d, const IntegerConversion& ic) {
    int64_t v;
    switch (d.length) {
        case 'h':
            v = static_cast<int16_t>(va_arg(args_, int));
            break;
        // 'l' stands for a 32-bit value whatever the size of long; higher bits are cut off.
        case 'l':
            v = static_cast<int32_t>(va_arg(args_, long));
            break;
        case 'L':
            v = va_arg(args_, long long);
            break;
        default:
            v = va_arg(args_, int);
            break;
    }
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // does not fit the signed type.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return integer(d, ic, magnitude, negative);
}

bool Formatter::unsigned_integer(const Directive& d, const IntegerConversion& ic) {
    uint64_t v;
    switch (d.length) {
        case 'h':
            // The cast removes the sign extension of the promoted argument: a short of -1 prints
            // as 65535 with "%hu".
            v = static_cast<uint16_t>(va_arg(args_, int));
            break;
        case 'l':
            v = static_cast<uint32_t>(va_arg(args_, unsigned long));
            break;
        case 'L':
            v = va_arg(args_, unsigned long long);
            break;
        default:
            v = va_arg(args_, unsigned);
            break;
    }
    return integer(d, ic, v, false);
}

bool Formatter::string_arg(const char*& s) {
    s = va_arg(args_, const char*);
    if (s != nullptr) return true;
    errno = EINVAL;
    return false;
}

// Takes a pointer to six bytes and writes two upper-case digits for each, with colons for "%m" and
// without for "%#m".
bool Formatter::mac(bool colons) {
    const unsigned char* a = va_arg(args_, const unsigned char*);
    if (a == nullptr) {
        errno = EINVAL;
        return false;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && colons && !put(':')) return false;
        if (!put(static_cast<unsigned char>(kHex[a[i] >> 4])) ||
            !put(static_cast<unsigned char>(kHex[a[i] & 15])))
            return false;
    }
    return true;
}

// Wraps each character in a span of its own, so "AB" yields two spans, each on a new line because
// the filter sees an opening tag.
bool Formatter::vertical() {
    const char* s;
    if (!string_arg(s)) return false;
    for (; *s != '\0'; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (!put("<span class=\"vert\">")) return false;
        // A markup character inside the span would end it or start a tag of its own.
        if (c == ' ') {
            if (!put("&nbsp;")) return false;
        } else if (const char* entity = named_entity(c)) {
            if (!put(entity)) return false;
        } else if (!put(c)) {
            return false;
        }
        if (!put("</span>")) return false;
    }
    return true;
}

bool Formatter::convert(char conv, Directive& d) {
    if (const IntegerConversion* ic = integer_conversion(conv))
        return ic->is_signed ? signed_integer(d, *ic) : unsigned_integer(d, *ic);
    const char* s;
    switch (conv) {
        case '%':
            return put('%');
        case 'p': {
            // The prefix is forced on, but integer() omits it for zero, so a null pointer prints
            // as "0".
            d.alt = true;
            const auto v = reinterpret_cast<uintptr_t>(va_arg(args_, void*));
            return integer(d, *integer_conversion('x'), v, false);
        }
        case 'c':
            // Written unescaped, so a '<' passed here begins a tag for the filter.
            return put(static_cast<unsigned char>(va_arg(args_, int)));
        case 's':
            if (!string_arg(s)) return false;
            // Plain "%s" passes markup through; text that may hold markup characters needs "%#s".
            // Width and precision have no effect, so the string must be terminated.
            if (!d.alt) return put(s);
            for (; *s != '\0'; ++s)
                if (!put_escaped(static_cast<unsigned char>(*s))) return false;
            return true;
        case 'q':
            // Adds the quotes but escapes nothing inside them; a quote in the string would end the
            // attribute value. The same holds for %C.
            return string_arg(s) && put('"') && put(s) && put('"');
        case 'm':
            return mac(!d.alt);
        case 'C':
            return string_arg(s) && put("class=\"") && put(s) && put('"');
        case 'I': {
            // A fresh directive keeps flags and length out of the id, so the argument must be an
            // unsigned int: 37 gives id="I37".
            Directive plain;
            return put("id=\"I") && unsigned_integer(plain, *integer_conversion('u')) && put('"');
        }
        case 'V':
            return vertical();
        case 'n': {
            int* where = va_arg(args_, int*);
            if (where == nullptr) {
                errno = EINVAL;
                return false;
            }
            *where = count_;
            return true;
        }
        default:
            return true;  // an unknown conversion character is consumed, nothing written
    }
}

// Stops at the first failure and returns -1; what was written before stays in the file, and the
// filter keeps the state it had reached.
int Formatter::run(const char* format) {
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            if (!put(static_cast<unsigned char>(*p++))) return -1;
            continue;
        }
        Directive d;
        p = parse(p + 1, d);
        if (*p == '\0') break;  // a directive cut off by the end of the format writes nothing
        if (!convert(*p++, d)) return -1;
    }
    return count_;
}

}  // namespace

// Needed even when the pointer looks familiar: a newly opened file can get the address of a closed
// one, and filter_for would then carry on with the old nesting.
void xml_document_begin(FILE* file) { t_filter = FilterState{file, kText, 0}; }

int indent_newline(FILE* file, int n) {
    if (std::fputc('\n', file) == EOF) return -1;
    for (int i = 0; i < n; ++i)
        if (std::fputs("  ", file) == EOF) return -1;
    return 0;
}

// Success does not mean that a byte was written: a held '<' and a dropped newline also return the
// character. "<p><br/></p>" puts <p> on a line indented by 2 blanks and <br/> on one indented by
// 4, with </p> right behind it.
int indent_putc(int ch, FILE* file) {
    FilterState& st = filter_for(file);
    const auto c = static_cast<unsigned char>(ch);
    switch (st.mode) {
        case kText:
            if (c == '\n') return c;  // layout comes from the tags, not from the format strings
            if (c == '<') {
                st.mode = kOpen;  // held back until we know whether the tag opens or closes
                return c;
            }
            return put_raw(c, file);
        case kOpen:
            if (c == '/') {
                // An end tag gets no line break, so it stays next to its text and no white space
                // slips into the element.
                --st.depth;
            } else if (indent_newline(file, ++st.depth) < 0) {
                return -1;
            }
            st.mode = kTag;
            return put_raw('<', file) < 0 ? -1 : put_raw(c, file);
        case kTag:
            if (c == '>')
                st.mode = kText;
            else if (c == '/')
                st.mode = kSlash;
            return put_raw(c, file);
        default:  // kSlash: "/>" ends an element that was opened by this very tag
            if (c == '>') {
                --st.depth;
                st.mode = kText;
            } else {
                // The slash belonged to the tag's contents, as in an address within an attribute
                // value, so the element stays open.
                st.mode = kTag;
            }
            return put_raw(c, file);
    }
}

int xml_vprintf(FILE* file, const char* format, va_list args) {
    if (file == nullptr || format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Formatter f(file, args);
    return f.run(format);
}

int xml_printf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = xml_vprintf(file, format, args);
    va_end(args);
    return n;
}
