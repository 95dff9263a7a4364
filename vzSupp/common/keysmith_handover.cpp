/*
 * Passes driver messages, network records and request flags to the supplicant through one shared
 * area. Messages wait in a fixed-size ring, while a network record waits in a single slot where a
 * newer one replaces an unread one. The SUPP_ functions store their record or flag under
 * g_csSupplicant first and set g_hEvent afterwards, so a thread woken by the event finds the state
 * in place. RouteEAPOLmsg then sorts a message by its type, its size and the state of the link.
 */
#include "keysmith_handover.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keysmith_driver.h"
#include "supp_trace.h"
#include "vzstk.h"

namespace {

// Event data never comes near this (a driver message is at most 4096 bytes).
constexpr uint32_t kMaxMessageData = 0x10000;

}  // namespace

// Header and payload share one malloc block, so the result must be released with Free, not delete.
// A null address is accepted and leaves that field as the initialiser set it.
EAPOLmsg* EAPOLmsg::Make(uint32_t type, const uint8_t* destination, const uint8_t* source, const void* data,
                         uint32_t size) {
    if (size != 0 && data == nullptr) return nullptr;
    if (size > kMaxMessageData) return nullptr;
    void* block = std::malloc(sizeof(EAPOLmsg) + size);
    if (block == nullptr) return nullptr;
    auto* m = new (block) EAPOLmsg{};
    m->type = type;
    if (destination != nullptr) std::memcpy(m->destination, destination, sizeof(m->destination));
    if (source != nullptr) std::memcpy(m->source, source, sizeof(m->source));
    m->size = size;
    if (size != 0) std::memcpy(m->Data(), data, size);
    return m;
}

void EAPOLmsg::Free(EAPOLmsg* msg) {
    if (msg == nullptr) return;
    // The wipe length comes from msg->size, so size must still be the value Make allocated for.
    explicit_bzero(msg, sizeof(EAPOLmsg) + msg->size);
    std::free(msg);
}

SuppHandOver::SuppHandOver() = default;
SuppHandOver::~SuppHandOver() = default;

void SuppHandOver::PutEAPOLmsg(EAPOLmsgPtr msg) {
    if (!msg) return;
    // The counters are reduced modulo the slot count only on access, so their difference is the
    // fill level. With 4 slots, write 9 and read 5 differ by 4, which is full, and the oldest
    // message sits in slot 1. The newcomer is lost, not the oldest.
    if (write_count_ - read_count_ > kEapolRingSlots - 1) return;  // full: dropped (freed here)
    ring_[write_count_ % kEapolRingSlots] = std::move(msg);
    ++write_count_;
}

EAPOLmsgPtr SuppHandOver::GetEAPOLmsg() {
    if (read_count_ == write_count_) return nullptr;
    EAPOLmsgPtr m = std::move(ring_[read_count_ % kEapolRingSlots]);
    ++read_count_;
    return m;
}

// The reference is taken under the lock, so the identity cannot be swapped out under that lock
// between the read and the AddRef. The caller must release a non-null result, as Roam() does.
VZSTK_HANDLE SuppHandOver::ReferenceIdentity() {
    SuppEventLockGuard guard(g_csSupplicant);
    if (g_pIdentity != nullptr) VZSTK_AddRef(g_pIdentity);
    return g_pIdentity;
}

void SuppHandOver::FlushEAPOLmsgs() {
    while (read_count_ != write_count_) {
        ring_[read_count_ % kEapolRingSlots].reset();
        ++read_count_;
    }
}

void SuppHandOver::AddEAPOLmsg(uint32_t type, const uint8_t* destination, const uint8_t* source,
                               const void* data, uint32_t size) {
    SUPP_TRACE(DETAIL, SERVICE, "default %s (0x%Xh)\n", DriverEventName(type), type);
    if (g_bMessageQueueLocked) {
        SUPP_TRACE(WARNING, SERVICE, "AddEAPOLmsg: g_bMessageQueueLocked -> return!\n");
        return;
    }
    // If Make fails the pointer is null and PutEAPOLmsg ignores it. The event is not set here.
    PutEAPOLmsg(EAPOLmsgPtr(EAPOLmsg::Make(type, destination, source, data, size)));
}

void SuppHandOver::SetNextNettworkInfo(std::unique_ptr<SuppNetworkRecord> record) {
    SuppEventLockGuard guard(g_csSupplicant);
    next_ = std::move(record);
    // Null is a valid record, meaning no network, so a separate flag has to tell it from nothing
    // new.
    next_pending_ = true;
}

// On false, current is left untouched; on true it may have become null.
bool SuppHandOver::UpdateNettworkInfo(std::unique_ptr<SuppNetworkRecord>& current) {
    SuppEventLockGuard guard(g_csSupplicant);
    if (!next_pending_) return false;
    current = std::move(next_);
    next_pending_ = false;
    return true;
}

bool SuppHandOver::NetworkInfoPending() {
    SuppEventLockGuard guard(g_csSupplicant);
    return next_pending_;
}

SuppHandOver& SupplicantHandOver() {
    static SuppHandOver area;
    return area;
}

void SUPP_SetNetworkInfo(const TISMgrNetworkParams& p) {
    std::unique_ptr<SuppNetworkRecord> r(new (std::nothrow) SuppNetworkRecord);
    if (!r) return;  // nothing is handed over
    try {
        r->bss_type = p.bss_type;
        r->authentication_mode = p.authentication_mode;
        r->dot1x = p.dot1x;
        r->key_type = p.key_type;
        r->encryption = p.encryption;
        r->pass_phrase.Set(p.pass_phrase);
        if (p.ssid != nullptr && p.ssid_length != 0)
            r->ssid.Assign(p.ssid, std::min<uint32_t>(p.ssid_length, 32));
        r->use_driver_ssid = p.ssid_length == 0;
    } catch (...) {
        return;
    }
    // Losing the WEP keys does not stop the hand-over, whereas a failure in the block above leaves
    // any earlier pending record in place.
    try {
        if (p.wep != nullptr)
            r->wep.Assign(reinterpret_cast<const byte*>(p.wep), sizeof(WEP_KEY_SLOT) * kWepSlots);
    } catch (...) {
        SUPP_TRACE(ERROR, SERVICE, "SUPP_SetNetworkInfo : ERROR Can't allocate memory\n");
        r->wep.Clear();
    }
    SuppHandOver& h = SupplicantHandOver();
    h.SetNextNettworkInfo(std::move(r));
    h.g_hEvent.Set();
}

void SUPP_Down() {
    SuppHandOver& h = SupplicantHandOver();
    // UpdateNettworkInfo reports this null as a change; with no record in force, Disassociating()
    // ends without joining again.
    h.SetNextNettworkInfo(nullptr);
    h.g_hEvent.Set();
}

void SUPP_Reauthenticate() {
    SuppHandOver& h = SupplicantHandOver();
    {
        SuppEventLockGuard guard(h.g_csSupplicant);
        h.g_bReauthenticate = true;
    }
    // Set after the guard's scope ends, so the woken thread need not wait for this function to
    // release the lock.
    h.g_hEvent.Set();
}

void SUPP_FlushCachedSecurityAssociations() {
    SuppHandOver& h = SupplicantHandOver();
    {
        SuppEventLockGuard guard(h.g_csSupplicant);
        h.g_bFlushSA = true;
    }
    h.g_hEvent.Set();
}

// The returned route points into msg, so it must not be used after the message is freed.
SuppMessageRoute RouteEAPOLmsg(const EAPOLmsg& msg, const SuppLinkView& link) {
    constexpr uint32_t kHvdpStartMinimum = 14;
    constexpr uint32_t kStatusAuthentication = 0, kStatusCandidateList = 2;
    constexpr uint32_t kCandidateListHeader = 8, kCandidateSize = 10;
    const SuppMessageRoute drop{SuppMessageAction::Drop, nullptr, 0};
    const uint8_t* data = msg.Data();
    // An address missing from the link view matches nothing, so such a frame is dropped.
    auto same = [](const uint8_t* a, const uint8_t* b) { return a != nullptr && std::memcmp(a, b, 6) == 0; };
    switch (msg.type) {
        case kSuppEventHvdpStart:
            if (msg.size < kHvdpStartMinimum) return drop;
            return {SuppMessageAction::HvdpStart, data, msg.size};
        case kSuppEventMediaSpecific: {
            if (msg.size < 4) return drop;
            uint32_t status;
            std::memcpy(&status, data, 4);
            const uint8_t* rest = data + 4;
            const uint32_t rest_size = msg.size - 4;
            if (status == kStatusAuthentication)
                return {SuppMessageAction::AuthenticationRequest, rest, rest_size};
            if (status != kStatusCandidateList) return drop;
            if (rest_size < kCandidateListHeader) {
                SUPP_TRACE(ERROR, SERVICE,
                           "!!! StatusType_PMKID_CandidateList event: size<offsetof(andidateList[0])\n");
                return drop;
            }
            uint32_t count;
            std::memcpy(&count, rest + 4, 4);
            // Three candidates need 8 + 30 = 38 bytes after the status; 37 are dropped and extra
            // bytes are tolerated. The sum is done in 64 bits because a count of 429496730 times
            // 10 would wrap to 4 in 32 bits and pass.
            if (uint64_t(rest_size) < kCandidateListHeader + uint64_t(kCandidateSize) * count) {
                SUPP_TRACE(ERROR, SERVICE, "!!! StatusType_PMKID_CandidateList event: nSize < nStructSize\n");
                return drop;
            }
            return {SuppMessageAction::PmkidCandidateList, rest, rest_size};
        }
        case kSuppEventEapol:
            if (!link.port_up || link.roaming || !same(link.bssid, msg.source) ||
                !same(link.own_mac, msg.destination))
                return drop;
            return {SuppMessageAction::ReceiveEapol, data, msg.size};
        // Preauthentication runs through the current access point with a different one, so the
        // source is not compared with the BSSID, and port and roaming state do not matter.
        case kSuppEventPreauthEapol:
            if (!same(link.own_mac, msg.destination)) return drop;
            return {SuppMessageAction::ReceivePreauthEapol, data, msg.size};
        default:
            return drop;
    }
}
