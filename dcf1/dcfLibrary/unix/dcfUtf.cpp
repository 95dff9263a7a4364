#include "encodings/dcfUtf.h"

#include <cstring>

#include "dcf/dcfException.h"

int dcfUtf8ToUtf16(wchar* out, size_t capacity, size_t* written, const char* in, ptrdiff_t length,
                   size_t* consumed) {
    dcfUtf16Writer writer(out, capacity);
    dcfUtf8Reader reader(in, length);
    return dcfUtfConvert(writer, written, reader, consumed);
}

void dcfUtf8ToUtf16Array(dcfPrimitiveArray<wchar>& out, const char* text) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= UINT32_MAX) {
        dcfRangeException e("text too long for a 32-bit array");
        DCF_THROW(e);
    }
    // One unit per input byte is the most UTF-8 can need, plus the terminator.
    out.SetSize(uint32_t(n + 1));
    size_t units = 0;
    dcfUtf16Writer writer(out.GetData(), n + 1);
    dcfUtf8Reader reader(text, -1);
    dcfUtfConvert(writer, &units, reader, nullptr);
    out.SetSize(uint32_t(units));
}

int dcfUtf8ToUtf8(char* out, size_t capacity, size_t* written, const char* in, ptrdiff_t length,
                  size_t* consumed) {
    dcfUtf8Writer writer(out, capacity);
    dcfUtf8Reader reader(in, length);
    return dcfUtfConvert(writer, written, reader, consumed);
}
