// The service and the driver: the driver events it registers and their handler, which
// turns each into a pending flag or a ring message for the supplicant thread; the framing
// and sending of EAPOL frames; and the information elements of the current association.
#pragma once

#include <cstdint>
#include <memory>

#include "TI_IPC_Api.h"
#include "keysmith_buffer.h"

class CTI_WLAN_AdapterAPI;

enum : uint32_t {
    kDriverEventAssociated = 0,
    kDriverEventDisassociated = 1,
    kDriverEventHvdpStart = 6,
    kDriverEventMediaSpecific = 7,
    kDriverEventEapol = 8,
    kDriverEventStatus = 9,
    kDriverEventUnbound = 10,
    kDriverEventPreauthEapol = 11,
};
inline constexpr uint16_t kEthertypeEapol = 0x888E;
inline constexpr uint16_t kEthertypePreauth = 0x88C7;
inline constexpr uint32_t kEthernetHeader = 14;
inline constexpr uint32_t kSuppFailure = 0x80004005u;
inline constexpr uint32_t kSuppStatusFailure = 0xC0000001u;

// The registration records of the service's driver events, grown in steps of 16.
class DriverEventList {
  public:
    explicit DriverEventList(CTI_WLAN_AdapterAPI* adapter);
    ~DriverEventList();
    DriverEventList(const DriverEventList&) = delete;
    DriverEventList& operator=(const DriverEventList&) = delete;

    // 0, or -1 when growing or the registration fails (the record is then not counted).
    int Add(uint32_t type, ipc_event_callback_t callback);
    // 0, or -1 at the first failure (the count is left as it was).
    int RemoveAll();
    // 0, or -1 (nothing changed).
    int Grow(uint32_t capacity);

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    const ipc_event_params_t& Item(uint32_t i) const { return items_[i]; }

  private:
    CTI_WLAN_AdapterAPI* adapter_;
    std::unique_ptr<ipc_event_params_t[]> items_;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    static constexpr uint32_t kStep = 16;
};

// Registers the types 0, 1, 7, 6, 8, 9, 10, 11 on the adapter for DriverEventHandler; 0,
// or 0x80004005 at the first failure (the registrations before it stay).
uint32_t RegisterDriverEvents(CTI_WLAN_AdapterAPI* adapter);
uint32_t UnregisterDriverEvents();
// The list RegisterDriverEvents made, null when none.
DriverEventList* ServiceDriverEvents();

// The adapter's callback for every service event; 0, or -1 for a null event.
int DriverEventHandler(const ipc_event_message_t* event, int length);

// Frames the EAPOL frame (destination, source, big-endian ethertype) and sends it; 0, or
// 0xC0000001 for a missing MAC or a frame the driver did not accept.
uint32_t EALNIC_TransmitEapolPacket(CTI_WLAN_AdapterAPI* adapter, const uint8_t* source,
                                    const uint8_t* destination, uint16_t ethertype, const uint8_t* frame,
                                    uint32_t length);

// The elements of the current association.
struct SuppAssociationIEs {
    SuppBuffer request;   // association request
    SuppBuffer ap;        // the AP's, from the BSSID list
    SuppBuffer response;  // association response
};
// The current association as the state machine read it from the driver.
struct SuppCurrentBss {
    uint8_t bssid[6];
    uint32_t ssid_length;
    uint8_t ssid[32];
};
// Refills the three buffers; association elements only in infrastructure (BSS type 2).
// Every offset and length is checked against the bytes the driver answered.
void GetIEs(CTI_WLAN_AdapterAPI* adapter, int32_t bss_type, const SuppCurrentBss& current,
            SuppAssociationIEs& ies);

// The two readers GetIEs hands the driver's answers to, each walking no further than the
// `answered` bytes. The request and response elements of an association-information record;
// false for a record shorter than its fixed part. The AP's own elements from a BSSID list:
// those of the first entry that is the current BSS.
bool TakeAssociationIEs(const uint8_t* info, uint32_t answered, SuppAssociationIEs& ies);
void TakeApIEs(const uint8_t* list, uint32_t answered, const SuppCurrentBss& current,
               SuppAssociationIEs& ies);

// "%02X-..." into text (18 bytes); an absent MAC gives "".
const char* MacToString(const uint8_t* mac, char* text);
const char* DriverEventName(uint32_t type);
