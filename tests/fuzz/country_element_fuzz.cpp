// Arbitrary Country elements from the air: the decoder reads only inside the element and
// writes only inside the table, and what it decodes encodes into an element that fits.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "cellard_domain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the element is caught.
    std::unique_ptr<uint8_t[]> element(new uint8_t[size ? size : 1]);
    if (size) memcpy(element.get(), data, size);
    for (size_t n : {CHANNELS_24, CHANNELS_5}) {
        for (int spacing : {1, 4}) {
            std::unique_ptr<uint8_t[]> table(new uint8_t[n]());
            int k = decode_country(size ? element.get() : nullptr, size, table.get(), n, spacing);
            if (k > 84) abort();
            for (size_t i = 0; i < n; ++i)
                if (table[i] != 0 && (table[i] & CHANNEL_FLAGS) != CHANNEL_FLAGS) abort();
            country_element_t e;
            size_t t = encode_country(&e, "XYZ", table.get(), n);
            if (2u + e.length > COUNTRY_ELEMENT_DRIVER_BYTES || e.length != 3 + 3 * t + (t % 2 == 0)) abort();
            std::unique_ptr<uint8_t[]> again(new uint8_t[n]());
            if (decode_country(&e, again.get(), n, 1) != static_cast<int>(t)) abort();
        }
    }
    return 0;
}
