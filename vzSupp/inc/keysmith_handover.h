// The hand-over between the event thread (configuration messages, driver events) and the
// supplicant thread: pending driver-state flags, a ring of 16 messages for received frames
// and driver indications, one pending network record and the stop flag, all guarded by
// one lock made of an auto-reset event, and the event that wakes the supplicant thread.
//
// The locks start free, so that a supplicant that never started cannot block the event
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/os.h"
#include "keysmith_config.h"
#include "strings/dcfStringHolder.h"
#include "thread_annotations.h"
#include "vzstk_records.h"

// Driver event types the ring carries.
enum : uint32_t {
    kSuppEventHvdpStart = 6,
    kSuppEventMediaSpecific = 7,
    kSuppEventEapol = 8,
    kSuppEventPreauthEapol = 11,
};

// One received frame or driver indication: these fields, then `size` bytes of data, in
// one allocation. The data may carry key frames: it is wiped when the message is freed.
struct EAPOLmsg {
    uint32_t type;
    uint8_t destination[6];
    uint8_t source[6];
    uint32_t size;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    // Null when it cannot be allocated. Missing MACs are zero bytes.
    static EAPOLmsg* Make(uint32_t type, const uint8_t* destination, const uint8_t* source, const void* data,
                          uint32_t size);
    static void Free(EAPOLmsg* msg);
};
static_assert(sizeof(EAPOLmsg) == 20);

struct EAPOLmsgFree {
    void operator()(EAPOLmsg* m) const { EAPOLmsg::Free(m); }
};
using EAPOLmsgPtr = std::unique_ptr<EAPOLmsg, EAPOLmsgFree>;

// The network settings handed over by a commit, in owned copies. The pass phrase and the
// WEP slots are wiped when the record is freed.
struct SuppNetworkRecord {
    int32_t bss_type = 0;
    int32_t authentication_mode = 0;
    int32_t dot1x = 0;
    int32_t key_type = 0;
    int32_t encryption = 0;
    dcfSecureStringHolder pass_phrase;
    dcfSecureByteArray ssid;
    dcfSecureByteArray wep;        // kWepSlots WEP_KEY_SLOT, empty when the copy failed
    bool use_driver_ssid = false;  // the commit gave no SSID: the driver's is used

    const WEP_KEY_SLOT* WepSlots() const {
        return wep.GetSize() != 0 ? reinterpret_cast<const WEP_KEY_SLOT*>(wep.GetData()) : nullptr;
    }
};

// A lock made of an auto-reset event: taking it is a wait without limit, releasing it a set.
class CAPABILITY("mutex") SuppEventLock {
  public:
    explicit SuppEventLock(bool free = true) {
        if (free) event_.Set();
    }
    void Take() ACQUIRE() { event_.Wait(kDcfInfinite); }
    void Release() RELEASE() { event_.Set(); }

  private:
    os_event event_;
};

class SCOPED_CAPABILITY SuppEventLockGuard {
  public:
    explicit SuppEventLockGuard(SuppEventLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Take(); }
    ~SuppEventLockGuard() RELEASE() { lock_.Release(); }
    SuppEventLockGuard(const SuppEventLockGuard&) = delete;
    SuppEventLockGuard& operator=(const SuppEventLockGuard&) = delete;

  private:
    SuppEventLock& lock_;
};

inline constexpr uint32_t kEapolRingSlots = 16;

class SuppHandOver {
  public:
    SuppHandOver();
    ~SuppHandOver();
    SuppHandOver(const SuppHandOver&) = delete;
    SuppHandOver& operator=(const SuppHandOver&) = delete;

    SuppEventLock g_csSupplicant;
    SuppEventLock g_csStateMachine;
    os_event g_hEvent;  // wakes the supplicant thread

    bool g_bEventUnbound GUARDED_BY(g_csSupplicant) = false;
    bool g_bEventDisassociated GUARDED_BY(g_csSupplicant) = false;
    bool g_bEventAssociated GUARDED_BY(g_csSupplicant) = false;
    bool g_bEventReassociated GUARDED_BY(g_csSupplicant) = false;
    bool g_bReauthenticate GUARDED_BY(g_csSupplicant) = false;
    bool g_bFlushSA GUARDED_BY(g_csSupplicant) = false;
    bool g_bMessageQueueLocked GUARDED_BY(g_csSupplicant) = true;
    // The identity the link is to use, with one reference held.
    VZSTK_HANDLE g_pIdentity GUARDED_BY(g_csSupplicant) = nullptr;
    // Takes the lock and answers the held identity with a reference of the caller's own
    // (null when none is held).
    VZSTK_HANDLE ReferenceIdentity() EXCLUDES(g_csSupplicant);

    // Ring operations. A full ring drops the new message.
    void PutEAPOLmsg(EAPOLmsgPtr msg) REQUIRES(g_csSupplicant);
    EAPOLmsgPtr GetEAPOLmsg() REQUIRES(g_csSupplicant);
    void FlushEAPOLmsgs() REQUIRES(g_csSupplicant);
    uint32_t Pending() const REQUIRES(g_csSupplicant) { return write_count_ - read_count_; }
    // Builds the message and puts it into the ring, unless the ring is closed.
    void AddEAPOLmsg(uint32_t type, const uint8_t* destination, const uint8_t* source, const void* data,
                     uint32_t size) REQUIRES(g_csSupplicant);

    // Under the lock: frees a record still pending, stores this one (or none).
    void SetNextNettworkInfo(std::unique_ptr<SuppNetworkRecord> record) EXCLUDES(g_csSupplicant);
    // Under the lock: when a record was handed over, moves it into `current` (possibly
    // none) and answers true.
    bool UpdateNettworkInfo(std::unique_ptr<SuppNetworkRecord>& current) EXCLUDES(g_csSupplicant);
    bool NetworkInfoPending() EXCLUDES(g_csSupplicant);

    // The driver state the supplicant thread applied last (0 unbound, 1 disassociated,
    // 2 associated); written by that thread, read by the event handler.
    std::atomic<int> g_nDriverState{0};

    // Set by the stop, cleared by the start, read by main.
    std::atomic<int> g_bStopSupplicant{0};

  private:
    EAPOLmsgPtr ring_[kEapolRingSlots] GUARDED_BY(g_csSupplicant);
    uint32_t read_count_ GUARDED_BY(g_csSupplicant) = 0;
    uint32_t write_count_ GUARDED_BY(g_csSupplicant) = 0;
    std::unique_ptr<SuppNetworkRecord> next_ GUARDED_BY(g_csSupplicant);
    bool next_pending_ GUARDED_BY(g_csSupplicant) = false;
};

// What the supplicant thread does with one message of the ring, given its own state.
enum class SuppMessageAction {
    Drop,
    HvdpStart,              // VZSTK_LINK_HvdpStart(link, data)
    AuthenticationRequest,  // VZSTK_LINK_AuthenticationRequest(link, data)
    PmkidCandidateList,     // VZSTK_LINK_PmkidCandidateList(link, data)
    ReceiveEapol,           // VZSTK_LINK_ReceiveEapol(link, data, size)
    ReceivePreauthEapol,    // VZSTK_LINK_ReceivePreauthEapol(link, source, data, size)
};
struct SuppMessageRoute {
    SuppMessageAction action;
    const uint8_t* data;  // what the link is given
    uint32_t size;
};
struct SuppLinkView {
    bool port_up;
    bool roaming;  // the roam check is pending
    const uint8_t* own_mac;
    const uint8_t* bssid;
};
// EAPOL only from the BSSID to our MAC with the port up and no roam check; a
// pre-authentication frame needs only our MAC as destination; an HVDP start more than 13
// bytes; a media-specific status 0 passes its rest, status 2 only a whole candidate list.
SuppMessageRoute RouteEAPOLmsg(const EAPOLmsg& msg, const SuppLinkView& link);

// The process's hand-over area.
SuppHandOver& SupplicantHandOver();

// Builds the record from a commit's settings and hands it over, then wakes the thread.
void SUPP_SetNetworkInfo(const TISMgrNetworkParams& params);
// Hands over no record (the thread then disassociates and stays so) and wakes the thread.
void SUPP_Down();
void SUPP_Reauthenticate();
void SUPP_FlushCachedSecurityAssociations();
