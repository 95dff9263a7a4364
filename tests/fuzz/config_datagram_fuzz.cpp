// Configuration datagrams as any sender of our uid could write them, several in a row:
// the dispatcher reads only inside each datagram, and the manager only ever holds values
// of its tables. No supplicant side and no driver are attached.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "keysmith_config.h"

namespace {

bool OneOf(int32_t v, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (v == a) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each datagram: one length byte, then that many bytes (cut at the end of the input).
    size_t pos = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        // A copy of exactly the datagram's size, so that a read past it is caught.
        std::vector<uint8_t> datagram(data + pos + 1, data + pos + 1 + n);
        const int rc =
            ConfigMessageHandler(datagram.empty() ? nullptr : datagram.data(), int(datagram.size()));
        if (rc < -1 || rc > 1) abort();
        pos += 1 + n;
    }
    const TIS_Manager& m = TISManager();
    if (!OneOf(m.BSSType(), {0, 1, 2}) || !OneOf(m.AuthenticationMode(), {-1, 0, 1, 2, 3, 4}) ||
        !OneOf(m.KeyType(), {1, 2}) || !OneOf(m.Encryption(), {0, 1, 2, 3}) ||
        !OneOf(m.EAPType(), {-1, 13, 17, 25, 43}) || !OneOf(m.Dot1x(), {0, 1}))
        abort();
    if (std::strlen(m.CertificateFile()) > 255 || std::strlen(m.PrivateKeyFile()) > 255) abort();
    TISManager().SetDefaults();
    return 0;
}
