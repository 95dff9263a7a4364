// Arbitrary PACs, both as a stored PAC (a whole PAC TLV) and as the value of a received PAC
// TLV: every element found lies inside the input (an exact heap copy, so a read past it is
// caught), and a lifetime counts only when its attribute holds exactly four bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "radEapFastDefs.h"

namespace {

void Check(const radEapFastTlv& tlv, const byte* begin, size_t size) {
    if (!tlv.IsPresent()) return;
    if (tlv.tlv < begin || tlv.tlvLength > size || size_t(tlv.tlv - begin) > size - tlv.tlvLength) abort();
    if (tlv.value != tlv.tlv + 4 || tlv.valueLength + 4 != tlv.tlvLength) abort();
}

void CheckAll(const radEapFastPacElements& e, const byte* begin, size_t size) {
    Check(e.key, begin, size);
    Check(e.opaque, begin, size);
    Check(e.authorityId, begin, size);
    Check(e.authorityIdInfo, begin, size);
    if (!e.hasLifetime && e.lifetime != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::unique_ptr<byte[]> input(new byte[size == 0 ? 1 : size]);
    if (size != 0) memcpy(input.get(), data, size);

    radEapFastPacElements stored;
    const bool found = radEapFastPac::ReadPac(input.get(), uint32_t(size), stored);
    if (!found && (stored.key.IsPresent() || stored.opaque.IsPresent())) abort();
    CheckAll(stored, input.get(), size);

    radEapFastPacElements received;
    radEapFastPac::ReadAttributes(input.get(), uint32_t(size), received);
    CheckAll(received, input.get(), size);
    return 0;
}
