// The host side of the toolkit link's callbacks: keys and EAPOL frames to the driver,
// key passwords, certificate judgements and the EAP-FAST PAC store. Every call comes on
// the supplicant thread, inside the toolkit call that raised it.
#pragma once

#include <cstdint>

#include "vzstk_records.h"

class CTI_WLAN_AdapterAPI;

// What the handler needs of the supplicant thread's state.
class SuppCallbackHost {
  public:
    virtual ~SuppCallbackHost() = default;
    // The service's own adapter instance (null before the start).
    virtual CTI_WLAN_AdapterAPI* Adapter() = 0;
    // Station MAC and current BSSID, six bytes each.
    virtual const uint8_t* OwnMac() = 0;
    virtual const uint8_t* Bssid() = 0;
    // The identity the supplicant thread holds, with a reference the caller releases
    // (VZSTK_Release), or null. Read under the hand-over lock.
    virtual VZSTK_HANDLE TakeHeldIdentity() = 0;
};

// Installs the host the handler works with (null: none; then no driver operation, EAPOL
// transmission or identity hand-over is made, and the rest is handled as with a host).
void SuppSetCallbackHost(SuppCallbackHost* host);

// Handles one record; 0, or for the two EAPOL transmissions their status (0 or
// VZSTK_STATUS_FAILURE).
uint32_t SuppHandleCallback(VZSTK_CALLBACK* record);

// The link's host callback (user data unused).
void SuppCallback(void* user_data, VZSTK_CALLBACK* record);

// The trace lines of the link-state and authentication-state records.
void TraceLinkState(const VZSTK_CB_LINK_STATE_RECORD& record);
void TraceAuthState(const VZSTK_CB_AUTH_STATE_RECORD& record);

// The names the trace lines use; "unknown" for values outside their tables.
const char* LinkStateName(uint32_t state);
const char* AuthStateName(uint32_t state);
// By the result code masked with 0xFFF000.
const char* AuthResultName(uint32_t result);
