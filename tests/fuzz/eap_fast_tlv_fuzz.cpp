// Arbitrary inner EAP-FAST messages: the TLV reader keeps only TLVs whose header and value
// lie inside the input (an exact heap copy, so a read past it is caught), the Crypto-Binding
// checks read no further than the TLV they are given, and the writer rebuilds what was read.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "radEapFastDefs.h"

namespace {

const byte kCmk[20] = {0xAB, 0x09, 0x39, 0xD8};

bool Inside(const byte* p, uint32_t n, const byte* begin, size_t size) {
    return p >= begin && n <= size && size_t(p - begin) <= size - n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::unique_ptr<byte[]> input(new byte[size == 0 ? 1 : size]);
    if (size != 0) memcpy(input.get(), data, size);
    const byte* p = input.get();

    radEapFastTlvList list;
    list.Read(p, uint32_t(size));
    for (uint32_t t : {3u, 9u, 10u, 11u, 12u}) list.SetUnderstood(t);
    (void)list.HasUnrecognisedMandatory();
    radEapFastTlvWriter writer;
    for (uint32_t type = 0; type < radEapFastDefs::kTlvSlotCount; ++type) {
        const radEapFastTlv& tlv = list.Get(type);
        if (!tlv.IsPresent()) continue;
        if (!Inside(tlv.tlv, tlv.tlvLength, p, size) || tlv.value != tlv.tlv + 4 ||
            tlv.tlvLength != tlv.valueLength + 4)
            abort();
        // Rebuilt through the writer, the TLV reads back the same.
        writer.Reset();
        writer.Open(uint16_t(tlv.tlv[0] << 8 | tlv.tlv[1]));
        writer.Append(tlv.value, tlv.valueLength);
        if (!writer.Close() || writer.GetSize() != tlv.tlvLength ||
            memcmp(writer.GetData(), tlv.tlv, tlv.tlvLength) != 0)
            abort();
    }
    const radEapFastTlv& binding = list.Get(radEapFastDefs::kTlvCryptoBinding);
    if (binding.IsPresent() && radEapFastCryptoBinding::CheckRequest(binding) == 0) {
        if (binding.tlvLength < radEapFastCryptoBinding::kSize) abort();
        (void)radEapFastCryptoBinding::VerifyMac(kCmk, binding.tlv);
        byte response[radEapFastCryptoBinding::kSize];
        radEapFastCryptoBinding::BuildResponse(kCmk, binding.tlv, response);
        if (!radEapFastCryptoBinding::VerifyMac(kCmk, response) || response[7] != 1) abort();
    }
    return 0;
}
