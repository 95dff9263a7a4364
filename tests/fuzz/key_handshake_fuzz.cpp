// EAPOL-Key frames from the air into the WPA and RSN handshakes. The first byte picks the
// handshake state the frame meets (fresh, after message 1, after the keys were installed),
// whether the harness signs the frame with the handler's current KCK and gives it the
// handshake's ANonce (so the paths behind a valid MIC are reached), and the key management
// (PSK or 802.1X); the rest is the frame, handed over twice. Every key handed to the driver
// must fit its 32-byte record.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "dcf/dcfEndian.h"
#include "tessarySupplicantKeyRSN.h"
#include "tessarySupplicantKeyWPA.h"

namespace {

class NullObserver : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte* frame, uint32_t n, uint32_t) override {
        if (n < 99) abort();
        sink = sink + frame[n - 1];
    }
    bool SetWpaKey(uint32_t, const byte* key, uint32_t n, uint32_t, const byte*, uint32_t,
                   uint32_t) override {
        if (n > 32) abort();
        for (uint32_t i = 0; i < n; ++i) sink = sink + key[i];
        return true;
    }
    void SetDynamicWepKey(const byte*, uint32_t, uint32_t) override {}
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override {}
    void HvdpRequest(uint32_t, const byte*, uint32_t) override {}
    void HvdpResult(uint32_t) override {}
    void KeyHandshakeFailed(uint32_t code) override {
        if (code < 2 || code > 4) abort();
    }
    bool PmkRequired() override { return true; }
    void PmkidMatched() override {}
    void PmksaCached() override {}
    void SetPmkidList(uint32_t count, const tessaryPmkidMapEntry*) override {
        if (count > 16) abort();
    }
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}
    volatile uint32_t sink = 0;
};

const byte kPmk[32] = {0x5A, 1, 2, 3}, kANonce[32] = {0xA1, 0xA2}, kAa[6] = {2, 0, 0, 0, 0, 1},
           kSpa[6] = {2, 0, 0, 0, 0, 2};
const byte kRsnPsk[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                        0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const byte kRsn8021X[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                          0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x01, 0x00, 0x00};
const byte kWpa[] = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                     0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

// A frame of the authenticator's handshake: message 1 (no MIC) or message 3 (signed with kck).
void AuthenticatorFrame(byte descriptor, uint16_t keyInfo, uint64_t replay, const byte* kck, byte f[99]) {
    std::memset(f, 0, 99);
    f[0] = 2;
    f[1] = 3;
    dcfStoreBigEndian16(f + 2, 95);
    f[4] = descriptor;
    dcfStoreBigEndian16(f + 5, keyInfo);
    dcfStoreBigEndian16(f + 7, descriptor == 2 ? 16 : 32);
    dcfWriteBigEndian32(f + 13, uint32_t(replay));
    std::memcpy(f + 17, kANonce, 32);
    if (kck != nullptr) tessarySupplicantKeyRsnWpaBase::ComputeKeyMic(keyInfo & 7, kck, f, 99, f + 81);
}

template <class Handler>
void Run(byte control, const byte* input, uint32_t n) {
    NullObserver observer;
    Handler h(&observer);
    const bool rsn = std::is_same_v<Handler, tessarySupplicantKeyRSN>;
    const byte descriptor = rsn ? 2 : 254;
    const uint16_t version = rsn ? 2 : 1;
    const byte* own = !rsn ? kWpa : (control & 0x20) ? kRsn8021X : kRsnPsk;
    const uint32_t ownSize = rsn ? sizeof kRsnPsk : sizeof kWpa;
    h.SetAuthenticatorAddress(kAa);
    h.SetSupplicantAddress(kSpa);
    if (control & 0x40) h.SetAuthenticatorIe(own, ownSize);
    h.SetSupplicantIe(own, ownSize);
    h.SetPmk(kPmk, 32);
    const int state = control & 3;
    byte f[99];
    if (state >= 1) {
        AuthenticatorFrame(descriptor, version | 0x0088, 1, nullptr, f);
        h.ProcessEapolKey(f, 99);
    }
    if (state >= 2 && h.GetTptk().GetSize() >= 32) {
        AuthenticatorFrame(descriptor, version | 0x03C8, 2, h.GetTptk().GetData(), f);
        h.ProcessEapolKey(f, 99);
    }
    // An exact copy, so that a read past the frame is caught.
    std::unique_ptr<byte[]> frame(new byte[n ? n : 1]);
    if (n) std::memcpy(frame.get(), input, n);
    if (n >= 99) {
        if (control & 0x08) std::memcpy(frame.get() + 17, kANonce, 32);
        const dcfSecureByteArray& kck = h.GetTptk().GetSize() >= 32 ? h.GetTptk() : h.GetPtk();
        const uint32_t covered = uint32_t(frame[2] << 8 | frame[3]) + 4;
        if ((control & 0x04) && kck.GetSize() >= 32 && covered >= 97 && covered <= n) {
            std::memset(frame.get() + 81, 0, 16);
            tessarySupplicantKeyRsnWpaBase::ComputeKeyMic(frame[6] & 7, kck.GetData(), frame.get(), covered,
                                                          frame.get() + 81);
        }
    }
    for (int i = 0; i < 2; ++i) h.ProcessEapolKey(frame.get(), n);
    if constexpr (rsn) {
        if (control & 0x10) h.FlushSecurityAssociations();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x10000) return 0;
    const byte control = data[0];
    Run<tessarySupplicantKeyWPA>(control, data + 1, uint32_t(size - 1));
    Run<tessarySupplicantKeyRSN>(control, data + 1, uint32_t(size - 1));
    return 0;
}
