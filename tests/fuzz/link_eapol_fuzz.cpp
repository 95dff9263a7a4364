// Whole EAPOL frames from the air into links driven to different states: the first byte
// picks the association (open, pre-shared key RSN or WPA, 802.1X RSN or dynamic WEP) and
// whether the scripted prefix (an EAP exchange with the password method) runs first; then
// chunks of
//   byte 0: bits 0-6 the chunk's length, bit 7 lets 4 seconds pass (and a Process) first
//   then the frame.
// Every frame the link sends must be a whole EAPOL frame; every key handed to the driver
// must fit its 32-byte record.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "../vzSupp/link_test_observer.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "tessarySuppLink.h"

namespace {

class Host : public LinkTestObserver {
  public:
    void SendEapol(const byte*, const byte* frame, uint32_t length) override {
        if (length < 4 || uint32_t(frame[2] << 8 | frame[3]) + 4 != length) abort();
    }
    void AddKey(uint32_t, uint32_t, const byte*, uint32_t length, const byte*, uint32_t, uint32_t) override {
        if (length > 32) abort();
    }
    void SetWepKey(uint32_t, const byte*, uint32_t length) override {
        if (length > 32) abort();
    }
};

const byte kAa[6] = {2, 0, 0, 0, 0, 1}, kSpa[6] = {2, 0, 0, 0, 0, 2};
const byte kRsnPsk[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                        0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
const byte kRsn8021X[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                          0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x01, 0x00, 0x00};
const byte kWpaPsk[] = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                        0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

tessarySuppNetworkInfo* Network(int kind) {
    tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
    if (kind == 0) return info;  // open
    info->m_Passphrase = "fuzz pass phrase";
    info->m_Ssid.Assign(reinterpret_cast<const byte*>("fuzz"), 4);
    std::memcpy(info->m_aBssid, kAa, 6);
    std::memcpy(info->m_aOwnAddress, kSpa, 6);
    info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
    const byte* element = kind == 1 ? kRsnPsk : kind == 2 ? kWpaPsk : kRsn8021X;
    const uint32_t size = kind == 2 ? sizeof kWpaPsk : sizeof kRsnPsk;
    info->m_AssociationRequestElements.Assign(element, size);
    info->m_ApElements.Assign(element, size);
    info->m_nKeyType = kind <= 2 ? VZ_802_11_KEY_TYPE_PRESHARED : VZ_802_11_KEY_TYPE_DYNAMIC;
    info->m_nAuthenticationType =
        kind <= 2 ? VZ_802_11_AUTHENTICATION_TYPE_NONE : VZ_802_11_AUTHENTICATION_TYPE_8021X;
    info->m_nEncryptionType = kind == 4 ? VZ_802_11_ENCRYPTION_TYPE_WEP : VZ_802_11_ENCRYPTION_TYPE_AES;
    info->m_nAuthenticationMode = kind == 4   ? VZ_802_11_AUTHENTICATION_MODE_OPEN
                                  : kind == 2 ? VZ_802_11_AUTHENTICATION_MODE_WPA
                                              : VZ_802_11_AUTHENTICATION_MODE_RSN;
    return info;
}

void Feed(tessarySuppLink& link, const uint8_t* p, size_t n) {
    // An exact copy, so that a read past the frame is caught.
    std::unique_ptr<byte[]> frame(new byte[n ? n : 1]);
    if (n) std::memcpy(frame.get(), p, n);
    link.ReceiveEapol(frame.get(), uint32_t(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    dcfTestClockSet(1000);
    Host host;
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    identity->SetUserName("fuzz@example.net");
    identity->SetPassword(tessarySuppIdentity::kPassword, "fuzz password");
    const int32_t outer[] = {4, 26};
    identity->SetEapTypes(0, outer, 2);
    {
        tessarySuppLink link(&host);
        link.SetIdentity(identity);
        tessarySuppNetworkInfo* info = Network(data[0] % 5);
        link.SetNetworkInfo(info);
        info->Release();
        link.Start();
        link.PortUp();
        if (data[0] & 0x80) {
            // The scripted prefix: Identity, then an MD5 challenge.
            const byte identityRequest[] = {2, 0, 0, 5, 1, 1, 0, 5, 1};
            const byte md5Request[] = {2, 0, 0, 0x16, 1, 2, 0,  0x16, 4,  0x10, 1,  2,  3,
                                       4, 5, 6, 7,    8, 9, 10, 11,   12, 13,   14, 15, 16};
            Feed(link, identityRequest, sizeof identityRequest);
            Feed(link, md5Request, sizeof md5Request);
        }
        size_t at = 1;
        while (at < size) {
            const uint8_t h = data[at++];
            size_t n = h & 0x7F;
            if (n > size - at) n = size - at;
            if (h & 0x80) {
                dcfTestClockAdvance(4000);
                link.Process();
            }
            Feed(link, data + at, n);
            at += n;
        }
        link.Process();
    }
    identity->Release();
    dcfTestClockRelease();
    return 0;
}
