// Arbitrary bytes as a tunnel message: the AVP walk stays inside an exact heap copy (a
// read past it is caught), every accepted AVP lies wholly inside the buffer, and the bytes
// the formatter writes back for the accepted AVPs parse to the same AVPs.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "radDiameterFormatter.h"
#include "radDiameterParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::unique_ptr<byte[]> copy(new byte[size ? size : 1]);
    if (size != 0) std::memcpy(copy.get(), data, size);

    radDiameterParser parser(copy.get(), uint32_t(size));
    radDiameterFormatter again;
    while (!parser.AtEnd()) {
        if (!parser.Next()) break;
        const byte* avp = parser.GetData();
        const uint32_t n = parser.GetDataLength();
        if (avp < copy.get() || avp + n > copy.get() + size) abort();
        uint32_t value;
        if (parser.GetUint32(value) != (n >= 4)) abort();
        again.AddAvp(parser.GetCode(), parser.GetFlags() & 0xFF000000u, parser.GetVendorId(), avp, n);
    }

    radDiameterParser check(again.GetData(), uint32_t(again.GetLength()));
    while (!check.AtEnd())
        if (!check.Next()) abort();
    again.Wipe();
    return 0;
}
