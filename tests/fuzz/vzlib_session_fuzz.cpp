// Arbitrary EAP packets into a started client session of the TLS library: each input is a
// sequence of packets (two length bytes, then the packet); every packet is processed and
// answered with a built packet, as the EAP methods do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vzlib.h"

void dcfRandomSourceStartSeed(uint8_t seed[16]) {
    for (int i = 0; i < 16; ++i) seed[i] = uint8_t(0x5A + i);
}

namespace {

vzlibIdentity* Identity() {
    static vzlibIdentity* identity = [] {
        vzlibInitialize();
        vzlibCrypto* crypto = nullptr;
        vzlibCreateCrypto(&crypto);
        vzlibIdentity* id = nullptr;
        vzlibCryptoCreateClientIdentity(crypto, &id);
        vzlibIdentitySetVerifyPeer(id, 1);
        vzlibIdentityApply(id);
        vzlibCryptoRelease(crypto);
        return id;
    }();
    return identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vzlibSession* s = nullptr;
    if (vzlibIdentityCreateSession(Identity(), &s) != 0) return 0;
    for (const char* m : {"peap", "tls", "ttls", "fast"}) vzlibSessionAllowEapType(s, m);
    vzlibSessionSetVersionRange(s, 0, 1);
    vzlibSessionSetMaxMessageSize(s, 0x10000);
    vzlibSessionStart(s);
    std::vector<uint8_t> out(1400);
    while (size >= 2) {
        const size_t n = std::min(size - 2, size_t(data[0]) << 8 | data[1]);
        // An exact copy, so that a read past the packet is a read past the heap block.
        const std::vector<uint8_t> packet(data + 2, data + 2 + n);
        vzlibSessionProcessPacket(s, packet.data(), uint32_t(packet.size()));
        uint32_t built = 0;
        vzlibSessionBuildPacket(s, out.data(), uint32_t(out.size()), &built);
        uint8_t inner[256];
        vzlibSessionReadInner(s, inner, sizeof inner, &built);
        data += 2 + n;
        size -= 2 + n;
    }
    vzlibSessionRelease(s);
    return 0;
}
