// Driver events as keysmith's handler receives them, in any order and with any data, then
// the association information and BSSID list the driver answers. The handler queues only
// what it may, each queued message holds exactly the bytes delivered (its MACs from a whole
// frame header), the ring never holds more than its slots, and the supplicant thread's
// routing hands the link only bytes inside the message. The element readers take only bytes
// inside the answer (exact copies, so a read past them is caught).
//
// Input: a selector byte, then records. Selector bit 0 set: events, each {type byte, length
// byte, data}; a type byte of 0xFF drains the ring. Clear: a 39-byte current BSS (BSSID,
// SSID length byte, SSID), a byte choosing the BSS type, then the association information
// and the BSSID list, split where a 16-bit word says.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "keysmith_driver.h"
#include "keysmith_handover.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Delivered {
    uint32_t type;
    Bytes data;
};

// What the handler may have queued for one event: the message it must hold, or none.
bool Expected(const Delivered& d, EAPOLmsg& want, Bytes& body) {
    switch (d.type) {
        case kDriverEventHvdpStart:
        case kDriverEventMediaSpecific:
            std::memset(want.destination, 0, 6);
            std::memset(want.source, 0, 6);
            body = d.data;
            return true;
        case kDriverEventEapol:
            if (d.data.size() <= kEthernetHeader || ((d.data[12] << 8) | d.data[13]) != kEthertypeEapol)
                return false;
            [[fallthrough]];
        case kDriverEventPreauthEapol:
            if (d.data.size() <= kEthernetHeader) return false;
            std::memcpy(want.destination, d.data.data(), 6);
            std::memcpy(want.source, d.data.data() + 6, 6);
            body.assign(d.data.begin() + kEthernetHeader, d.data.end());
            return true;
        default:
            return false;
    }
}

void CheckRoute(const EAPOLmsg& m, uint8_t bits) {
    static const uint8_t kOwn[6] = {2, 0, 0, 0, 0x44, 1};
    const SuppLinkView views[] = {{(bits & 1) != 0, (bits & 2) != 0, kOwn, m.source},
                                  {true, false, m.destination, m.source},
                                  {false, true, nullptr, nullptr}};
    for (const SuppLinkView& v : views) {
        const SuppMessageRoute r = RouteEAPOLmsg(m, v);
        if (r.action == SuppMessageAction::Drop) continue;
        if (r.data < m.Data() || r.data + r.size > m.Data() + m.size) abort();
    }
}

// Queued messages of the ring are checked against the events delivered since the last drain,
// in order: each one matches the next event that should have been queued.
void Drain(std::vector<Delivered>& delivered, bool open, uint8_t bits) {
    SuppHandOver& h = SupplicantHandOver();
    size_t next = 0;
    SuppEventLockGuard guard(h.g_csSupplicant);
    if (h.Pending() > kEapolRingSlots) abort();
    while (EAPOLmsgPtr m = h.GetEAPOLmsg()) {
        if (!open) abort();  // nothing is queued while the ring is closed
        EAPOLmsg want{};
        Bytes body;
        while (next < delivered.size() && !Expected(delivered[next], want, body)) ++next;
        if (next == delivered.size()) abort();
        const Delivered& d = delivered[next++];
        if (m->type != d.type || !std::equal(body.begin(), body.end(), m->Data(), m->Data() + m->size) ||
            std::memcmp(m->destination, want.destination, 6) != 0 ||
            std::memcmp(m->source, want.source, 6) != 0)
            abort();
        CheckRoute(*m, bits);
    }
    delivered.clear();
}

void Events(const uint8_t* data, size_t size) {
    SuppHandOver& h = SupplicantHandOver();
    {
        SuppEventLockGuard guard(h.g_csSupplicant);
        h.FlushEAPOLmsgs();
        h.g_bMessageQueueLocked = true;
        h.g_bEventUnbound = h.g_bEventDisassociated = h.g_bEventAssociated = h.g_bEventReassociated = false;
    }
    h.g_nDriverState = 0;
    std::vector<Delivered> delivered;
    bool open = false;  // the ring opens with an association and closes with its end
    fuzz_support::ForEachRecord(data, size, [&](uint8_t type, const uint8_t* bytes, size_t n) {
        if (type == 0xFF) {
            Drain(delivered, open, uint8_t(n));
            return;
        }
        if (type == 0xFE) {
            h.g_nDriverState = int(n % 3);
            return;
        }
        // An exact copy: a read past the data is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
        if (n != 0) std::memcpy(copy.get(), bytes, n);
        ipc_event_message_t e{};
        e.params.event_type = type % 13;
        e.data_len = uint32_t(n);
        e.data = n != 0 ? copy.get() : nullptr;
        uint32_t before;
        {
            SuppEventLockGuard guard(h.g_csSupplicant);
            before = h.Pending();
        }
        if (DriverEventHandler(&e, int(28 + n)) != 0) abort();
        if (e.params.event_type == kDriverEventAssociated) {
            Drain(delivered, open, 0);  // flushed by the association
            open = true;
            return;
        }
        if (e.params.event_type == kDriverEventDisassociated || e.params.event_type == kDriverEventUnbound) {
            delivered.clear();  // flushed
            open = false;
            SuppEventLockGuard guard(h.g_csSupplicant);
            if (h.Pending() != 0) abort();
            return;
        }
        // A full ring drops the new message.
        if (open && before < kEapolRingSlots)
            delivered.push_back({e.params.event_type, Bytes(bytes, bytes + n)});
    });
    Drain(delivered, open, 0);
}

void Elements(const uint8_t* data, size_t size) {
    constexpr size_t kBss = 39;
    if (size < kBss + 3) return;
    SuppCurrentBss bss{};
    std::memcpy(bss.bssid, data, 6);
    bss.ssid_length = data[6] % 40;
    std::memcpy(bss.ssid, data + 7, 32);
    const uint8_t* rest = data + kBss + 3;
    const size_t left = size - kBss - 3;
    const size_t split = std::min<size_t>((size_t(data[kBss + 1]) << 8) | data[kBss + 2], left);
    SuppAssociationIEs ies;
    Bytes info(rest, rest + split), list(rest + split, rest + left);
    // Exact copies on the heap, so that a read past either answer is caught.
    std::unique_ptr<uint8_t[]> a(new uint8_t[info.size()]), b(new uint8_t[list.size()]);
    std::copy(info.begin(), info.end(), a.get());
    std::copy(list.begin(), list.end(), b.get());
    auto inside = [](const SuppBuffer& taken, const uint8_t* from, size_t n) {
        if (taken.Empty()) return;
        const uint8_t* p = taken.Data();
        if (std::search(from, from + n, p, p + taken.Length()) == from + n) abort();
    };
    if (data[kBss] & 1) {
        const bool ok = TakeAssociationIEs(a.get(), uint32_t(info.size()), ies);
        if (ok != (info.size() >= 44)) abort();
        inside(ies.request, a.get(), info.size());
        inside(ies.response, a.get(), info.size());
    }
    TakeApIEs(b.get(), uint32_t(list.size()), bss, ies);
    inside(ies.ap, b.get(), list.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        Events(data + 1, size - 1);
    else
        Elements(data + 1, size - 1);
    return 0;
}
