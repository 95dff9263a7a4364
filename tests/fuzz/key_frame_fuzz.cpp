// Arbitrary EAPOL-Key frames and reassociation elements from the air: the receive checks,
// key-data decryption and parsing, the dynamic WEP handler and the fast hand-off response
// read only inside what they were given, whatever the lengths inside claim.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "tessarySupplicantKeyRsnWpaBase.h"
#include "tessarySupplicantKeyWEP.h"

namespace {

class NullObserver : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte*, uint32_t, uint32_t) override {}
    bool SetWpaKey(uint32_t, const byte* key, uint32_t n, uint32_t, const byte*, uint32_t,
                   uint32_t) override {
        if (n > 64) abort();
        for (uint32_t i = 0; i < n; ++i) sink = sink + key[i];
        return true;
    }
    void SetDynamicWepKey(const byte* key, uint32_t n, uint32_t) override {
        if (n > 32) abort();
        for (uint32_t i = 0; i < n; ++i) sink = sink + key[i];
    }
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override {}
    void HvdpRequest(uint32_t, const byte*, uint32_t) override {}
    void HvdpResult(uint32_t) override {}
    void KeyHandshakeFailed(uint32_t) override {}
    bool PmkRequired() override { return false; }
    void PmkidMatched() override {}
    void PmksaCached() override {}
    void SetPmkidList(uint32_t, const tessaryPmkidMapEntry*) override {}
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}
    volatile uint32_t sink = 0;
};

class Handler : public tessarySupplicantKeyRsnWpaBase {
  public:
    Handler(int32_t kind, NullObserver* o) : tessarySupplicantKeyRsnWpaBase(kind, o) {}
    bool SendKeyMessage(byte, uint32_t, const byte*, uint16_t, uint16_t, uint64_t, const byte*, const byte*,
                        uint64_t, const byte*, uint32_t) override {
        return true;
    }
};

const byte kHvdpOwn[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                         0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x40, 0x96, 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return 0;
    // An exact copy, so that a read past the frame is caught.
    std::unique_ptr<byte[]> frame(new byte[size ? size : 1]);
    if (size) memcpy(frame.get(), data, size);
    const uint32_t n = uint32_t(size);
    NullObserver observer;
    const byte pmk[32] = {1}, anonce[32] = {2}, aa[6] = {0, 0x40, 0x96, 0, 0, 1},
               spa[6] = {0, 0x40, 0x96, 0, 0, 2};
    for (int32_t kind :
         {tessarySupplicantKeyRsnWpaBase::kKindRsn, tessarySupplicantKeyRsnWpaBase::kKindWpa}) {
        Handler h(kind, &observer);
        h.SetPmk(pmk, 32);
        h.SetAuthenticatorAddress(aa);
        h.SetSupplicantAddress(spa);
        h.SetSupplicantIe(kHvdpOwn, sizeof kHvdpOwn);
        h.DeriveTemporalKeys(anonce, 16);
        h.InstallPtk(2, 16);
        tessarySupplicantKeyRsnWpaBase::ReceivedKeyFrame r;
        // The link hands over only frames whose body fits; the checks hold the rest.
        if (n >= 4 && uint32_t(frame[2] << 8 | frame[3]) + 4 <= n &&
            h.CheckReceivedFrame(frame.get(), n, &r)) {
            vz80211InformationElementParser parser;
            h.DecryptAndParseKeyData(frame.get(), h.GetPtk(), parser);
        }
        h.StartHvdp(anonce, aa);
        h.ProcessReassociationIes(frame.get(), n);
    }
    tessarySupplicantKeyWEP wep(&observer);
    const byte encryption[32] = {3}, signature[32] = {4};
    wep.SetMasterKeys(encryption, 32, signature, 32);
    wep.ReceiveKeyFrame(frame.get(), n);
    return 0;
}
