// The toolkit link a host may call from any of its threads. An operation never touches the
// supplicant link: it records a request (a flag, a pending value or a queued frame) under
// the link lock and wakes the worker. The worker is Run, called by the host on a thread of
// its own; each pass takes the requests, applies them in a fixed order, delivers the queued
// frames and runs the link's timers, then sleeps until the next wake or timer. Every
// callback record is therefore issued on the worker's thread, without the link lock held,
// so a callback may call this link's operations.
//
// Lock order: the link lock, then a queue's own lock.
#pragma once

#include <cstdint>

#include "dcf/dcfcom.h"
#include "dcf/os.h"
#include "vzSuppLinkImp.h"
#include "vzSuppLinkRequestQueue.h"

class vzSuppLinkAsynchronous : public vzSuppLinkImp {
  public:
    vzSuppLinkAsynchronous() = default;

    int32_t SetCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) override;
    int32_t Start() override;
    int32_t SetConfig(const VZSTK_LINK_CONFIG* config) override;
    int32_t GetConfig(VZSTK_LINK_CONFIG** out) override;
    int32_t SetRoamHoldTime(uint32_t milliseconds) override;
    int32_t PortDown() override;
    int32_t SetNetworkInfo(tessarySuppNetworkInfo* info) override;
    int32_t SetIdentity(tessarySuppIdentity* identity) override;
    int32_t SetResumptionLifetime(uint32_t seconds) override;
    // Acts on the supplicant link at once: only while no Run is active, or from a callback.
    int32_t SetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) override;
    int32_t PortUp() override;
    int32_t Reauthenticate() override;
    int32_t ReceiveEapol(const byte* frame, uint32_t length) override;
    int32_t AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) override;
    int32_t PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) override;
    int32_t ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) override;
    int32_t HvdpStart(const VZSTK_HVDP_START* start) override;
    int32_t SetRsnParameter(int32_t first, int32_t second) override;
    int32_t FlushCachedSecurityAssociations() override;
    int32_t Stop() override;
    // Always refused: the worker runs the link's timers itself.
    int32_t Process(uint32_t* milliseconds) override;
    // The worker loop; 0 once a Stop is taken. Sleeps while the link is not started.
    int32_t Run() override;

    // The host's answer to the start record (a new identity, a lifetime) is applied before
    // the authentication goes on. An empty identity slot keeps the link's identity.
    void OnStartAuthentication(const byte* target) override;

  protected:
    ~vzSuppLinkAsynchronous() override = default;

  private:
    // The driver's candidate list as copied: its header and at most 16 entries.
    static constexpr uint32_t kPmkidListCapacity = 8 + 16 * sizeof(VZSTK_PMKID_CANDIDATE);

    // What one pass took from the recorded requests.
    struct Requests;
    enum class Pass { kIdle, kRun, kStop };
    // Under the lock: records what record() writes when the link is started (-1 otherwise),
    // then wakes the worker when record() says so.
    template <class F>
    int32_t Record(F&& record);
    // The start of a pass: takes the requests under the lock, clearing each.
    Pass Take(Requests& taken);
    void Apply(const Requests& taken);
    void DeliverFrames();

    // Guards every member below but the wake event and the queues' contents.
    os_mutex m_Lock;
    os_event m_Wake;
    vzSuppLinkRequestQueue m_Eapol{16};
    vzSuppLinkRequestQueue m_Preauth{16};             // each: source address, then the frame
    dcfComPtr<tessarySuppNetworkInfo> m_NetworkInfo;  // kept; every PortUp reuses it
    dcfComPtr<tessarySuppIdentity> m_Identity;        // taken out by the worker
    alignas(4) byte m_PmkidList[kPmkidListCapacity] = {};
    uint32_t m_nPmkidListLength = 0;  // 0: none pending
    uint32_t m_nRoamHoldTime = 0;
    bool m_bStarted = false;
    bool m_bStop = false;  // never cleared
    bool m_bPortDown = false;
    bool m_bFlush = false;
    bool m_bPortUp = false;
    bool m_bReauthenticate = false;
    bool m_bConfigChanged = false;
    bool m_bHvdp = false;
    uint32_t m_nResumptionLifetime = 0;
    uint32_t m_nAuthenticationFlags = 0;  // the OR of the matching requests' flags
    VZSTK_HVDP_START m_Hvdp = {};         // the last HvdpStart
};
