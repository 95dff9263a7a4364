// Arbitrary EAP bodies through the authenticator with the PAE running after each, the
// password methods behind the session and a host that refuses every question. Every frame
// sent must be a whole EAPOL frame in a version the station answers in, and every EAP
// packet in it must carry its own length.
//
// Input: one byte choosing the EAPOL version taken, then chunks of
//   byte 0: bits 0-6 the chunk's length, bit 7 lets 30 seconds pass before the chunk
//   then the chunk's bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "../vzSupp/auth_test_observer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    authtest::RecordingObserver host;
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    identity->SetUserName("fuzz@example.net");
    identity->SetPassword(tessarySuppIdentity::kPassword, "fuzz password");
    const int32_t outer[] = {4, 6, 26};
    identity->SetEapTypes(0, outer, 3);
    {
        tessarySuppAuth auth(&host);
        auth.SetIdentity(identity);
        auth.TakeEapolVersion(data[0]);
        auth.SPAESM_SetPortEnabled(true);
        size_t at = 1;
        while (at < size) {
            const uint8_t h = data[at++];
            size_t n = h & 0x7F;
            if (n > size - at) n = size - at;
            if (h & 0x80) auth.ElapseTimers(30000);
            // An exact copy, so that a read past the body is caught.
            std::unique_ptr<uint8_t[]> body(new uint8_t[n ? n : 1]);
            if (n != 0) std::memcpy(body.get(), data + at, n);
            at += n;
            auth.SPAESM_Run();
            auth.ReceiveEap(body.get(), uint32_t(n));
            auth.SPAESM_Run();
        }
    }
    identity->Release();
    for (const auto& f : host.frames) {
        if (f.size() < 4 || f[0] > 2 || size_t((f[2] << 8) | f[3]) != f.size() - 4) abort();
        if (f[1] == 0 && (f.size() < 8 || size_t((f[6] << 8) | f[7]) != f.size() - 4)) abort();
        if (f[1] > 2) abort();
    }
    return 0;
}
