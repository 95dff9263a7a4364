// Arbitrary bytes as an EAP packet and as the two MS-CHAPv2 result texts: the parsers read
// only inside the input, and what they hand back lies inside it too.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "radEapDefs.h"
#include "radMschapUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the input is caught.
    std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
    if (size) memcpy(in.get(), data, size);
    const uint32_t n = uint32_t(size);

    byte code = 0, id = 0, type = 0;
    uint16_t length = 0;
    const byte* body = nullptr;
    uint32_t bodyLength = 0;
    if (radEapDefs::ParseEapPacket(in.get(), n, &code, &id, &length, &type, &body, &bodyLength)) {
        if (length > n || body < in.get() || body + bodyLength > in.get() + length) abort();
        volatile byte sum = 0;
        for (uint32_t i = 0; i < bodyLength; ++i) sum = sum + body[i];
    }

    const char* text = reinterpret_cast<const char*>(in.get());
    byte response[20];
    dcfDumbStringImp<char> message;
    if (radMschapUtility::ParseSuccessMessage(text, n, response, message) && message.GetLength() > n) abort();
    radMschapUtility::FailureMessage failure;
    if (radMschapUtility::ParseFailureMessage(text, n, failure)) {
        if (failure.challenge.GetSize() > kMsChapMaxFailureChallenge || failure.message.GetLength() > n)
            abort();
    }
    return 0;
}
