// UTF-8 to UTF-16 and UTF-8 to UTF-8 conversion: UTF-8 passwords become UTF-16 for the
// NT password hash, and credential strings are validated by re-encoding them.
//
// One conversion loop serves every pair of cursors. The decoder accepts the old 5- and
// 6-byte forms and rejects overlong ones; code points UTF-16 cannot carry become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfPrimitiveTypes.h"

// Conversion status bits; they combine.
enum : int {
    DCF_UTF_OUTPUT_FULL = 1,  // the output has no room for the next code point
    DCF_UTF_INVALID = 2,      // invalid input sequence, or a value the UTF-8 writer cannot encode
    DCF_UTF_REPLACED = 4,     // a code point above U+10FFFF was written as U+FFFD
};

// Source cursor over UTF-8 bytes. A negative length selects NUL-terminated mode: the input
// ends at its first 0 byte instead of at a length.
class dcfUtf8Reader {
  public:
    dcfUtf8Reader(const char* p, ptrdiff_t length)
        : m_psz(reinterpret_cast<const byte*>(p)),
          m_pszEnd(length < 0 || p == nullptr ? m_psz : m_psz + length),
          m_bNulTerminated(length < 0) {}

    bool IsNulTerminated() const { return m_bNulTerminated; }
    // Length mode: bytes remain. NUL-terminated mode: there is an input at all.
    bool HasInput() const { return m_bNulTerminated ? m_psz != nullptr : m_psz != m_pszEnd; }
    const byte* Position() const { return m_psz; }

    // Decodes one code point; false for an invalid sequence. The lead byte is always
    // consumed, and so is every good continuation byte; a bad one is left unread.
    bool ReadChar(uint32_t& cp) {
        dcfAssert(m_bNulTerminated || (m_pszEnd - m_psz) != 0);
        const byte lead = *m_psz++;
        if (lead < 0x80) {
            cp = lead;
            return true;
        }
        const Form* form = FormOf(lead);
        if (form == nullptr) return false;
        if (!m_bNulTerminated && m_pszEnd - m_psz < form->extra) return false;
        uint32_t v = lead & form->payload;
        for (int i = 0; i < form->extra; ++i) {
            // In NUL-terminated mode the 0 byte, no continuation byte, ends a truncated form.
            if ((*m_psz & 0xC0) != 0x80) return false;
            v = (v << 6) | (*m_psz++ & 0x3F);
        }
        if (v <= form->above) return false;  // overlong
        cp = v;
        return true;
    }

  private:
    struct Form {
        byte first, last;  // lead bytes of this form
        int extra;         // continuation bytes after the lead
        byte payload;      // value bits of the lead byte
        uint32_t above;    // smallest value this form may not carry: shorter forms do
    };
    static const Form* FormOf(byte lead) {
        static constexpr Form kForms[] = {
            {0xC0, 0xDF, 1, 0x1F, 0x7F},     {0xE0, 0xEF, 2, 0x0F, 0x7FF},     {0xF0, 0xF7, 3, 0x07, 0xFFFF},
            {0xF8, 0xFB, 4, 0x03, 0x1FFFFF}, {0xFC, 0xFD, 5, 0x01, 0x3FFFFFF},
        };
        for (const Form& f : kForms)
            if (lead >= f.first && lead <= f.last) return &f;
        return nullptr;  // a continuation byte as lead, or 0xFE/0xFF
    }

    const byte* m_psz;
    const byte* m_pszEnd;
    bool m_bNulTerminated;
};

// Destination cursor over 16-bit units.
class dcfUtf16Writer {
  public:
    dcfUtf16Writer(wchar* p, size_t capacity) : m_p(p), m_pEnd(p + capacity) {}

    wchar* Current() const { return m_p; }
    // Keeps one unit at the end for the terminator; false when there is no room at all.
    bool ReserveTerminator() {
        if (m_p == m_pEnd) return false;
        --m_pEnd;
        return true;
    }
    void WriteTerminator() { *m_p++ = 0; }

    int WriteChar(uint32_t cp) {
        const size_t room = size_t(m_pEnd - m_p);
        if (room < 1) return DCF_UTF_OUTPUT_FULL;
        if (cp <= 0xFFFF) {
            *m_p++ = wchar(cp);
            return 0;
        }
        if (cp <= 0x10FFFF) {
            if (room < 2) return DCF_UTF_OUTPUT_FULL;
            *m_p++ = wchar(0xD800 + ((cp - 0x10000) >> 10));
            *m_p++ = wchar(0xDC00 + (cp & 0x3FF));
            return 0;
        }
        *m_p++ = 0xFFFD;
        return DCF_UTF_REPLACED;
    }

  private:
    wchar* m_p;
    wchar* m_pEnd;
};

// Destination cursor over UTF-8 bytes.
class dcfUtf8Writer {
  public:
    dcfUtf8Writer(char* p, size_t capacity)
        : m_p(reinterpret_cast<byte*>(p)), m_pEnd(reinterpret_cast<byte*>(p) + capacity) {}

    byte* Current() const { return m_p; }
    bool ReserveTerminator() {
        if (m_p == m_pEnd) return false;
        --m_pEnd;
        return true;
    }
    void WriteTerminator() { *m_p++ = 0; }

    int WriteChar(uint32_t cp) {
        // The largest value of each length, and the lead-byte marker of that length.
        static constexpr uint32_t kMax[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
        static constexpr byte kLead[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        if (cp > 0x7FFFFFFF) return DCF_UTF_INVALID;
        size_t n = 0;
        while (cp > kMax[n]) ++n;
        if (size_t(m_pEnd - m_p) < n + 1) return DCF_UTF_OUTPUT_FULL;
        for (size_t i = n; i > 0; --i) {
            m_p[i] = byte(0x80 | (cp & 0x3F));
            cp >>= 6;
        }
        m_p[0] = byte(kLead[n] | cp);
        m_p += n + 1;
        return 0;
    }

  private:
    byte* m_p;
    byte* m_pEnd;
};

// Converts characters until the input ends (or, with stopAtNul, its 0 character comes), the
// output is full or a sequence is invalid. Returns the status bits.
template <class WRITER>
int dcfUtfConvertChars(WRITER& writer, dcfUtf8Reader& reader, bool stopAtNul) {
    int status = 0;
    uint32_t cp = 0;
    while (reader.HasInput() && (status & DCF_UTF_OUTPUT_FULL) == 0) {
        if (!reader.ReadChar(cp)) return status | DCF_UTF_INVALID;
        if (stopAtNul && cp == 0) break;
        status |= writer.WriteChar(cp);
    }
    return status;
}

// The conversion loop. Length mode: converts until the input ends, the output is full or a
// sequence is invalid. NUL-terminated mode: keeps one unit for the terminator, converts up
// to the input's 0 byte and always terminates (unless the output has no room at all).
// *written receives the units written (terminator included), *consumed the input bytes read.
template <class WRITER>
int dcfUtfConvert(WRITER& writer, size_t* written, dcfUtf8Reader& reader, size_t* consumed) {
    const auto* outStart = writer.Current();
    const byte* inStart = reader.Position();
    int status = 0;
    if (!reader.IsNulTerminated()) {
        status = dcfUtfConvertChars(writer, reader, false);
    } else if (!writer.ReserveTerminator()) {
        status = DCF_UTF_OUTPUT_FULL;
    } else {
        status = dcfUtfConvertChars(writer, reader, true);
        writer.WriteTerminator();
    }
    if (written != nullptr) *written = size_t(writer.Current() - outStart);
    if (consumed != nullptr) *consumed = size_t(reader.Position() - inStart);
    return status;
}

// UTF-8 (length bytes, or NUL-terminated when length is negative) into at most capacity
// UTF-16 units. Returns the status bits.
int dcfUtf8ToUtf16(wchar* out, size_t capacity, size_t* written, const char* in, ptrdiff_t length,
                   size_t* consumed);

// A 0-terminated UTF-8 text into the array as UTF-16, terminator included (NULL text: just
// the terminator). The array is sized once to the worst case before converting.
void dcfUtf8ToUtf16Array(dcfPrimitiveArray<wchar>& out, const char* text);

// A validating copy: every decoded code point is encoded again into at most capacity bytes.
int dcfUtf8ToUtf8(char* out, size_t capacity, size_t* written, const char* in, ptrdiff_t length,
                  size_t* consumed);
