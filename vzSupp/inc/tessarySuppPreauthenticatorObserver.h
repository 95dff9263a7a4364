// How the pre-authenticator asks its link for candidates and hands back keys.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"

class tessarySuppPreauthenticatorObserver {
  public:
    // True and the 6-byte BSSID written: the next candidate that allows pre-authentication
    // and has not been tried. False when none is left.
    virtual bool NextPreauthCandidate(byte* bssid) = 0;
    virtual void PreauthPmkReady(const byte* bssid, const byte* pmk, uint32_t pmkLength) = 0;

  protected:
    ~tessarySuppPreauthenticatorObserver() = default;
};
