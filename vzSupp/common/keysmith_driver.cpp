/*
 * Links the wireless driver with the supplicant thread. One table drives both the registration of
 * driver events and their dispatch: DriverEventHandler runs the matching handler under
 * g_csSupplicant, which updates the shared flags or queues a message, and then signals g_hEvent.
 * In the other direction, EAPOL frames get an Ethernet header and go out through the adapter.
 * GetIEs collects information elements from the driver's answers, checking offsets and lengths
 * against the bytes received.
 */
#include "keysmith_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_handover.h"
#include "supp_trace.h"
#include "wlan_bytes.h"

namespace {

std::unique_ptr<DriverEventList> g_events;

// Event handlers, each called with g_csSupplicant held (the pointer type cannot say so).
using EventHandler = void (*)(SuppHandOver& h, uint32_t type, const uint8_t* data, uint32_t size);

void OnAssociated(SuppHandOver& h, uint32_t, const uint8_t*, uint32_t) REQUIRES(h.g_csSupplicant) {
    SUPP_TRACE(NORMAL, SERVICE, "TI_ASSOCIATED\n");
    h.g_bEventAssociated = true;
    // An association that arrives in driver state 2 raises the reassociation flag in addition to
    // the plain one.
    if (h.g_nDriverState.load() == 2) {
        h.g_bEventReassociated = true;
        SUPP_TRACE(NORMAL, SERVICE, "###### g_bEventReassociated = TRUE;\n");
    }
    // Flushes before unlocking, so messages queued before this association are gone when the queue
    // opens again.
    h.FlushEAPOLmsgs();
    h.g_bMessageQueueLocked = false;
}

// Discards what is queued and locks the queue until OnAssociated opens it again.
void OnDisassociated(SuppHandOver& h, uint32_t, const uint8_t*, uint32_t) REQUIRES(h.g_csSupplicant) {
    SUPP_TRACE(NORMAL, SERVICE, "TI_DISASSOCIATED\n");
    h.g_bEventDisassociated = true;
    h.g_bEventAssociated = false;
    h.FlushEAPOLmsgs();
    h.g_bMessageQueueLocked = true;
}

void OnUnbound(SuppHandOver& h, uint32_t, const uint8_t*, uint32_t) REQUIRES(h.g_csSupplicant) {
    SUPP_TRACE(NORMAL, SERVICE, "TI_UNBOUND\n");
    h.g_bEventUnbound = true;
    // Unbound replaces both earlier states, so their flags are lowered.
    h.g_bEventDisassociated = false;
    h.g_bEventAssociated = false;
    h.FlushEAPOLmsgs();
    h.g_bMessageQueueLocked = true;
}

void OnFrame(SuppHandOver& h, uint32_t type, const uint8_t* data, uint32_t size) REQUIRES(h.g_csSupplicant) {
    // Guarantees the addresses, the ethertype and at least one byte after the header, so the reads
    // and the subtraction below stay in range.
    if (size <= kEthernetHeader) {  // a pre-authentication event is dropped without a word
        if (type == kDriverEventEapol)
            SUPP_TRACE(WARNING, SERVICE,
                       "DriverEventHandler: IPC_EVENT_EAPOL : packet is not contains a MAC info -> break\n");
        return;
    }
    // The ethertype is checked for kDriverEventEapol alone; a pre-authentication frame is queued
    // whatever it carries.
    if (type == kDriverEventEapol && wlan::load_be16(data + 12) != kEthertypeEapol) {
        SUPP_TRACE(WARNING, SERVICE, "DriverEventHandler: IPC_EVENT_EAPOL : it is not EAPOL -> break\n");
        return;
    }
    // The frame starts with the destination address, with the source at offset 6. The header is
    // stripped and the addresses are passed separately.
    h.AddEAPOLmsg(type, data, data + 6, data + kEthernetHeader, size - kEthernetHeader);
}

// An event the supplicant thread takes as it came: into the ring, without addresses.
void OnMessage(SuppHandOver& h, uint32_t type, const uint8_t* data, uint32_t size)
    REQUIRES(h.g_csSupplicant) {
    h.AddEAPOLmsg(type, nullptr, nullptr, data, size);
}

void OnOther(SuppHandOver&, uint32_t, const uint8_t*, uint32_t) {
    SUPP_TRACE(WARNING, SERVICE, "DriverEventHandler: 1 Status Unknown\n");
}

// The service's driver events in the order they are registered: the type, its name in the
// trace (null: it traces as unknown), the least data the driver must deliver with it and
// its handler.
struct ServiceEvent {
    // Registration, trace name and dispatch read the same row, so a new event needs one entry in
    // the table. The minimum is passed to the driver at registration, and OnFrame checks the size
    // again itself.
    uint32_t type;
    const char* name;
    uint32_t min_data;
    EventHandler handler;
};
constexpr ServiceEvent kServiceEvents[] = {
    {kDriverEventAssociated, "IPC_EVENT_ASSOCIATED", 0, &OnAssociated},
    {kDriverEventDisassociated, "IPC_EVENT_DISASSOCIATED", 0, &OnDisassociated},
    {kDriverEventMediaSpecific, "IPC_EVENT_MEDIA_SPECIFIC", 0, &OnMessage},
    {kDriverEventHvdpStart, "IPC_EVENT_HVDP_START", 0, &OnMessage},
    {kDriverEventEapol, "IPC_EVENT_EAPOL", kEthernetHeader + 1, &OnFrame},
    {kDriverEventStatus, nullptr, 0, &OnOther},
    {kDriverEventUnbound, "IPC_EVENT_UNBOUND", 0, &OnUnbound},
    {kDriverEventPreauthEapol, nullptr, kEthernetHeader + 1, &OnFrame},
};

const ServiceEvent* FindServiceEvent(uint32_t type) {
    for (const ServiceEvent& e : kServiceEvents)
        if (e.type == type) return &e;
    return nullptr;
}

}  // namespace

// ---- registration ----

DriverEventList::DriverEventList(CTI_WLAN_AdapterAPI* adapter) : adapter_(adapter) { Grow(kStep); }

DriverEventList::~DriverEventList() = default;

// Allocates before touching the members, so a failure returns -1 with the old list intact.
int DriverEventList::Grow(uint32_t capacity) {
    std::unique_ptr<ipc_event_params_t[]> items(new (std::nothrow) ipc_event_params_t[capacity]());
    if (!items) return -1;
    for (uint32_t i = 0; i < capacity_ && i < capacity; ++i) items[i] = items_[i];
    items_ = std::move(items);
    capacity_ = capacity;
    return 0;
}

int DriverEventList::Add(uint32_t type, ipc_event_callback_t callback) {
    // The constructor cannot report a failed Grow. In that case count and capacity are still
    // equal, and the first Add tries again.
    if (count_ == capacity_ && Grow(capacity_ + kStep) != 0) return -1;
    ipc_event_params_t& p = items_[count_];
    p = ipc_event_params_t{};
    p.event_type = type;
    p.event_callback = callback;
    if (const ServiceEvent* e = FindServiceEvent(type)) p.event_min_data = e->min_data;
    if (adapter_ == nullptr || adapter_->RegisterEvent(&p) != 0) return -1;
    // Counts the entry once the adapter has accepted it, so RemoveAll skips a refused one and the
    // next Add reuses its slot.
    ++count_;
    return 0;
}

int DriverEventList::RemoveAll() {
    for (uint32_t i = 0; i < count_; ++i)
        if (adapter_ == nullptr || adapter_->UnRegisterEvent(&items_[i]) != 0) return -1;
    count_ = 0;
    return 0;
}

// On failure the list stays in place with the events registered so far, so UnregisterDriverEvents
// can still remove them.
uint32_t RegisterDriverEvents(CTI_WLAN_AdapterAPI* adapter) {
    g_events = std::make_unique<DriverEventList>(adapter);
    for (const ServiceEvent& e : kServiceEvents)
        if (g_events->Add(e.type, DriverEventHandler) != 0) return kSuppFailure;
    return 0;
}

uint32_t UnregisterDriverEvents() {
    if (g_events) {
        g_events->RemoveAll();
        g_events.reset();
    }
    return 0;
}

DriverEventList* ServiceDriverEvents() { return g_events.get(); }

// ---- events ----

const char* DriverEventName(uint32_t type) {
    const ServiceEvent* e = FindServiceEvent(type);
    return e != nullptr && e->name != nullptr ? e->name : "TI   UNKNOWN !!!!!";
}

int DriverEventHandler(const ipc_event_message_t* event, int) {
    SUPP_TRACE(DETAIL, SERVICE, "Enter to DriverEventHandler\n");
    if (event == nullptr) {
        SUPP_TRACE(ERROR, SERVICE, "DriverEventHandler - invalid data\n");
        return -1;
    }
    const uint32_t type = event->params.event_type;
    const uint8_t* data = event->data;
    // Missing data counts as size 0, whatever length the event states, so OnFrame returns before
    // reading through a null pointer.
    const uint32_t size = data != nullptr ? event->data_len : 0;
    SuppHandOver& h = SupplicantHandOver();
    {
        // The lock is released before g_hEvent is set, so the woken thread does not run straight
        // into it. The event is set for dropped and unknown events too.
        SuppEventLockGuard guard(h.g_csSupplicant);
        SUPP_TRACE(DETAIL, SERVICE, "DriverEventHandler: %s\n", DriverEventName(type));
        const ServiceEvent* e = FindServiceEvent(type);
        (e != nullptr ? e->handler : &OnOther)(h, type, data, size);
    }
    SUPP_TRACE(DETAIL, SERVICE, "DriverEventHandler SetEvent(g_hEvent) and exit\n");
    h.g_hEvent.Set();
    return 0;
}

// ---- transmission ----

uint32_t EALNIC_TransmitEapolPacket(CTI_WLAN_AdapterAPI* adapter, const uint8_t* source,
                                    const uint8_t* destination, uint16_t ethertype, const uint8_t* frame,
                                    uint32_t length) {
    // The last test keeps length + kEthernetHeader from wrapping, which would give a buffer
    // smaller than the frame copied into it.
    if (source == nullptr || destination == nullptr || adapter == nullptr ||
        (frame == nullptr && length != 0) || length > UINT32_MAX - kEthernetHeader) {
        SUPP_TRACE(ERROR, SERVICE, "EALNIC_TransmitEapolPacket VZSTK_STATUS_FAILURE!!!!\n");
        return kSuppStatusFailure;
    }
    dcfSecureByteArray buffer;  // the frame may carry key data
    try {
        buffer.SetSize(length + kEthernetHeader);
    } catch (...) {
        return kSuppStatusFailure;
    }
    uint8_t* b = buffer.GetData();
    // The destination comes first on the wire, the reverse of the parameter order. The ethertype
    // follows high byte first: 0x888E is written as 0x88, 0x8E.
    std::memcpy(b, destination, 6);
    std::memcpy(b + 6, source, 6);
    b[12] = uint8_t(ethertype >> 8);
    b[13] = uint8_t(ethertype);
    if (length != 0) std::memcpy(b + kEthernetHeader, frame, length);
    return adapter->SendEAPOLPacket(b, buffer.GetSize()) == 0 ? 0 : kSuppStatusFailure;
}

// ---- information elements ----

namespace {

// The smallest sizes that cover the fixed fields: the last association field is 4 bytes at offset
// 40, ending at 44, and the last entry field is 4 bytes at offset 114, ending at 118.
constexpr uint32_t kAssocInfoSize = 44;
constexpr uint32_t kEntryIEs = 118;
constexpr uint32_t kFixedIEs = 12;

// The bytes [offset, offset + length) when they lie inside the first `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

// Returns false just for an answer too short for the fixed part. Elements that are absent or out
// of range leave their blob unset, and the result is still true.
bool TakeAssociationIEs(const uint8_t* info, uint32_t answered, SuppAssociationIEs& ies) {
    if (info == nullptr || answered < kAssocInfoSize) return false;
    const uint64_t length = wlan::load_le32(info), req_len = wlan::load_le32(info + 18),
                   req_off = wlan::load_le32(info + 22);
    const uint64_t resp_len = wlan::load_le32(info + 36), resp_off = wlan::load_le32(info + 40);
    // The 32-bit lengths were widened to 64 bits, so this sum cannot wrap. Ranges are tested
    // against it, the size the record claims, and against the bytes that arrived.
    const uint64_t total = length + req_len + resp_len;
    if (req_len != 0 && Inside(req_off, req_len, total) && Inside(req_off, req_len, answered)) {
        ies.request.Make(info + req_off, uint32_t(req_len));
        SUPP_TRACE_DATA(NORMAL, SERVICE, ies.request.Data(), ies.request.Length(),
                        "GetIEs: ASSOCIATION_INFORMATION req.\n");
        SUPP_TRACE(DETAIL, SERVICE, "2.SetBlob\n");
    }
    SUPP_TRACE(DETAIL, SERVICE,
               "GetIEs: uAssociationInfoSize = %llu, ResponseIELength = %llu, OffsetResponseIEs = %llu, "
               "sizeof(OS_802_11_ASSOCIATION_INFORMATION) = %u\n",
               (unsigned long long)total, (unsigned long long)resp_len, (unsigned long long)resp_off,
               kAssocInfoSize);
    if (resp_len != 0 && total >= kAssocInfoSize && Inside(resp_off, resp_len, total) &&
        Inside(resp_off, resp_len, answered)) {
        ies.response.Make(info + resp_off, uint32_t(resp_len));
        SUPP_TRACE_DATA(NORMAL, SERVICE, ies.response.Data(), ies.response.Length(),
                        "GetIEs: ASSOCIATION_INFORMATION resp.\n");
    }
    return true;
}

void TakeApIEs(const uint8_t* bytes, uint32_t answered, const SuppCurrentBss& current,
               SuppAssociationIEs& ies) {
    if (bytes == nullptr || answered < 4) return;
    const uint32_t entries = wlan::load_le32(bytes);
    if (entries == 0) {
        SUPP_TRACE(ERROR, SERVICE, "ERROR 2  nNumberOfItems == 0 !!!\n");
        return;
    }
    uint64_t pos = 4;
    for (uint32_t i = 0; i < entries && Inside(pos, 4, answered); ++i) {
        const uint8_t* e = bytes + pos;
        const uint32_t length = wlan::load_le32(e);
        // A length of 0 would hold the walk on the same entry, and one past the end would lead
        // outside the answer.
        if (length == 0 || !Inside(pos, length, answered)) break;
        // Moves on before the tests below, so their continue statements reach the next entry.
        pos += length;
        if (length <= kEntryIEs) {
            SUPP_TRACE(DETAIL, SERVICE, "A2\n");
            continue;
        }
        char ours[18], theirs[18];
        SUPP_TRACE(DETAIL, SERVICE, "g_aBSSID (%s) and From BSSID list (%s)\n",
                   MacToString(current.bssid, ours), MacToString(e + 4, theirs));
        const uint32_t ssid_length = wlan::load_le32(e + 14);
        const uint32_t ie_length = wlan::load_le32(e + 114);
        // The SSID length is limited to 32 before the comparison reads that many bytes. An entry
        // with ie_length 50 must be at least 168 bytes long, and 38 bytes of it are kept. The
        // first match ends the search.
        if (std::memcmp(e + 4, current.bssid, 6) != 0 || ssid_length != current.ssid_length ||
            ssid_length > 32 || std::memcmp(e + 18, current.ssid, ssid_length) != 0 ||
            ie_length <= kFixedIEs || uint64_t(length) < uint64_t(ie_length) + kEntryIEs)
            continue;
        ies.ap.Make(e + kEntryIEs + kFixedIEs, ie_length - kFixedIEs);
        SUPP_TRACE(DETAIL, SERVICE, "1.SetBlob\n");
        break;
    }
}

void GetIEs(CTI_WLAN_AdapterAPI* adapter, int32_t bss_type, const SuppCurrentBss& current,
            SuppAssociationIEs& ies) {
    // Emptied first, so elements of an earlier association do not survive a failure below.
    ies.request.Free();
    ies.ap.Free();
    ies.response.Free();
    if (adapter == nullptr) return;
    // Association data is requested for stored type 2 alone. If that fails, the BSSID list is not
    // asked for; other types go straight to the list.
    if (bss_type == 2) {
        uint8_t* info = nullptr;
        uint32_t answered = 0;
        const bool ok =
            adapter->GetAssociationInfo(&info, &answered) == 0 && TakeAssociationIEs(info, answered, ies);
        // Frees the adapter's buffer on success and on failure; it starts as null, which free
        // accepts.
        std::free(info);
        if (!ok) {
            SUPP_TRACE(ERROR, SERVICE, "GetIEs: GetAssociationInfo is FAILED!!!\n");
            return;
        }
    }
    SUPP_TRACE(DETAIL, SERVICE, "GetIEs:Get OID_802_11_BSSID_LIST\n");
    ti_bssid_list_t* list = nullptr;
    uint32_t answered = 0;
    if (adapter->GetBSSIDList(&list, &answered) != 0 || list == nullptr || answered < 4) {
        std::free(list);
        SUPP_TRACE(ERROR, SERVICE, "ERROR 1 with get OID_802_11_BSSID_LIST!!!!\n");
        return;
    }
    TakeApIEs(reinterpret_cast<const uint8_t*>(list), answered, current, ies);
    std::free(list);
}

// The text needs room for 18 characters: 12 digits, 5 dashes and the terminator. A null address
// gives an empty string and a null buffer gives a literal, so the result can be printed directly.
const char* MacToString(const uint8_t* mac, char* text) {
    if (text == nullptr) return "";
    if (mac == nullptr) {
        text[0] = '\0';
        return text;
    }
    std::snprintf(text, 18, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}
