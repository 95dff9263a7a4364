// How the key handlers (dynamic WEP, WPA, RSN, the EAPOL-Key machinery and the fast
// hand-off) reach their link. A pure interface with a fixed operation order.
#pragma once

#include <cstdint>

#include "tessarySuppLinkObserver.h"

class tessarySupplicantKeyObserver {
  public:
    // frame: with its 4-byte EAPOL header; the third value is ignored.
    virtual void SendEapolKey(const byte* frame, uint32_t length, uint32_t unused) = 0;
    // peer: the authenticator's address. True when the link took the key for the driver; a
    // refused key is not installed.
    virtual bool SetWpaKey(uint32_t suite, const byte* key, uint32_t keyLength, uint32_t keyIndex,
                           const byte* peer, uint32_t rscLow, uint32_t rscHigh) = 0;
    virtual void SetDynamicWepKey(const byte* key, uint32_t keyLength, uint32_t keyIndex) = 0;
    virtual void RemoveWpaKey(uint32_t keyIndex, const byte* bssid) = 0;
    virtual void RequestReauthentication(void* unused) = 0;
    virtual void HvdpRequest(uint32_t kind, const byte* element, uint32_t length) = 0;
    virtual void HvdpResult(uint32_t result) = 0;
    // code: a connection error (2, 3, 4 or 6).
    virtual void KeyHandshakeFailed(uint32_t code) = 0;
    // On every accepted 4-way message 1: the master keys are wanted now. False on failure.
    virtual bool PmkRequired() = 0;
    // The PMKID of message 1 is cached.
    virtual void PmkidMatched() = 0;
    // Message 3 accepted under 802.1X key management and its PMKSA stored.
    virtual void PmksaCached() = 0;
    virtual void SetPmkidList(uint32_t count, const tessaryPmkidMapEntry* entries) = 0;
    virtual void KeyNotice(uint32_t value1, uint32_t value2) = 0;
    virtual void MarkAuthenticated(const char* label) = 0;

  protected:
    ~tessarySupplicantKeyObserver() = default;
};
