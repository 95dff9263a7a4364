// Arbitrary EAPOL frames from the pre-authentication target and from other addresses, with
// runs and timer jumps between them, through the pre-authenticator and its PAE with the
// password methods behind the session. Every frame sent carries a target and is a whole
// EAPOL frame in a version the station answers in (at most 2); every PMK handed back is 16
// or 32 bytes, for a candidate that was tried.
//
// Input: chunks of
//   byte 0: bits 0-6 the chunk's length, bit 7 lets 5 seconds pass (and a run) before it
//   byte 1: bit 0 the frame comes from another address, bit 1 disables and re-enables
//   then the chunk's bytes (the frame).
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "../vzSupp/link_test_observer.h"
#include "tessarySuppPreauthenticator.h"

namespace {

const byte kTargets[3][6] = {{2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 3}};
const byte kOther[6] = {2, 0, 0, 0, 0, 9};

class Host : public LinkTestObserver {
  public:
    void SendEapol(const byte* target, const byte* frame, uint32_t length) override {
        if (target == nullptr || length < 4 || frame[0] > 2) abort();
        if (uint32_t(frame[2] << 8 | frame[3]) + 4 != length) abort();
    }
};

struct Source : tessarySuppPreauthenticatorObserver {
    int next = 0;
    bool NextPreauthCandidate(byte* bssid) override {
        if (next == 3) return false;
        std::memcpy(bssid, kTargets[next++], 6);
        return true;
    }
    void PreauthPmkReady(const byte* bssid, const byte*, uint32_t n) override {
        if (n != 16 && n != 32) abort();
        bool tried = false;
        for (int i = 0; i < next; ++i) tried = tried || std::memcmp(bssid, kTargets[i], 6) == 0;
        if (!tried) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host host;
    Source source;
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    identity->SetUserName("fuzz@example.net");
    identity->SetPassword(tessarySuppIdentity::kPassword, "fuzz password");
    const int32_t outer[] = {4, 6, 26};
    identity->SetEapTypes(0, outer, 3);
    {
        tessarySuppPreauthenticator pa(&host, &source);
        pa.SetIdentity(identity);
        pa.SetEnabled(true);
        pa.Run();
        size_t at = 0;
        while (at + 2 <= size) {
            const uint8_t h = data[at], flags = data[at + 1];
            at += 2;
            size_t n = h & 0x7F;
            if (n > size - at) n = size - at;
            if (h & 0x80) {
                pa.ElapseTimers(5000);
                pa.Run();
            }
            if (flags & 2) {
                pa.SetEnabled(false);
                pa.Run();
                pa.SetEnabled(true);
            }
            // An exact copy, so that a read past the frame is caught.
            std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
            if (n != 0) std::memcpy(frame.get(), data + at, n);
            at += n;
            pa.ReceiveEapol((flags & 1) ? kOther : pa.GetTarget(), frame.get(), uint32_t(n));
            pa.Run();
        }
    }
    identity->Release();
    return 0;
}
