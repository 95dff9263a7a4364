// The supplicant thread and its start and stop, the identity it holds, and the supplicant
// side the configuration manager and the callback handler work with.
#include "keysmith_supplicant.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OAL.h"
#include "keysmith_callback.h"
#include "keysmith_config.h"
#include "supp_trace.h"
#include "vzstk.h"

namespace {

std::atomic<SuppLinkFactory> g_link_factory{nullptr};
std::atomic<SuppToolkitInitialize> g_toolkit_initialize{nullptr};

// Process-wide beside the thread state: the exit event, whether a thread runs, and whether
// the toolkit awaits its one cleanup.
os_event g_hThreadExit;
std::atomic<bool> g_thread_started{false};
std::atomic<bool> g_toolkit_up{false};

// A retry the state machine asked for (through the hand-over flags) runs on a pass of its
// own when nothing else wakes the thread: the first after 20 ms, then, while the step keeps
// failing, each twice as late up to a second, so a driver that refuses every request is not
// asked (nor the failure traced) fifty times a second.
constexpr uint32_t kRetryFirstMs = 20;
constexpr uint32_t kRetryLongestMs = 1000;

bool RetryPending(SuppHandOver& h) {
    SuppEventLockGuard guard(h.g_csSupplicant);
    return h.g_bEventDisassociated || h.g_bEventUnbound;
}

// The thread could not set itself up (the driver refused its events, or no link could be
// made): the service ends, as on the stop message. Lingering, it would take configuration
// that reaches no supplicant, and a start message would never start one again (the start is
// taken once), so neither cellard nor a new keysmith could bring the link back.
void* FailedStart(SuppHandOver& h) {
    SUPP_TRACE(ERROR, SERVICE, "Initialize - FAILED\n");
    h.g_bStopSupplicant = 1;
    g_hThreadExit.Set();
    return nullptr;
}

void CleanupToolkit() {
    if (g_toolkit_up.exchange(false)) VZSTK_Cleanup();
}

void ReleaseHandle(VZSTK_HANDLE& handle) {
    if (handle != nullptr) VZSTK_Release(handle);
    handle = nullptr;
}

// Takes the held identity out of the slot; the caller releases it.
VZSTK_HANDLE TakeIdentitySlot(SuppHandOver& h) {
    SuppEventLockGuard guard(h.g_csSupplicant);
    VZSTK_HANDLE identity = h.g_pIdentity;
    h.g_pIdentity = nullptr;
    return identity;
}

void FreeIEs(SuppThreadState& s) {
    s.ies.request.Free();
    s.ies.ap.Free();
    s.ies.response.Free();
}

// What the callback handler reads of the thread.
class ThreadHost final : public SuppCallbackHost {
  public:
    CTI_WLAN_AdapterAPI* Adapter() override { return SupplicantState().adapter.load(); }
    const uint8_t* OwnMac() override { return SupplicantState().g_aOwnMAC; }
    const uint8_t* Bssid() override { return SupplicantState().current.bssid; }
    VZSTK_HANDLE TakeHeldIdentity() override { return SupplicantHandOver().ReferenceIdentity(); }
};
ThreadHost g_host;

// The pending driver-state flags and requests, copied and cleared in one go.
struct PendingFlags {
    bool unbound, disassociated, associated, reassociated, reauthenticate, flush;
};

PendingFlags TakeFlags(SuppHandOver& h, EAPOLmsgPtr& msg) {
    SuppEventLockGuard guard(h.g_csSupplicant);
    const PendingFlags f{h.g_bEventUnbound,      h.g_bEventDisassociated, h.g_bEventAssociated,
                         h.g_bEventReassociated, h.g_bReauthenticate,     h.g_bFlushSA};
    h.g_bEventUnbound = h.g_bEventDisassociated = h.g_bEventAssociated = false;
    h.g_bEventReassociated = h.g_bReauthenticate = h.g_bFlushSA = false;
    msg = h.GetEAPOLmsg();
    return f;
}

void HandleMessage(SuppThreadState& s, const EAPOLmsg& msg) {
    const SuppMessageRoute r =
        RouteEAPOLmsg(msg, {s.g_bPortUp, s.g_bEventRoaming, s.g_aOwnMAC, s.current.bssid});
    switch (r.action) {
        case SuppMessageAction::Drop:
            break;
        case SuppMessageAction::HvdpStart:
            VZSTK_LINK_HvdpStart(s.link, reinterpret_cast<const VZSTK_HVDP_START*>(r.data));
            break;
        case SuppMessageAction::AuthenticationRequest: {
            // The driver's request may be shorter than the record: the rest reads as zero.
            VZSTK_AUTHENTICATION_REQUEST request{};
            std::memcpy(&request, r.data, std::min<size_t>(r.size, sizeof(request)));
            VZSTK_LINK_AuthenticationRequest(s.link, &request);
            break;
        }
        case SuppMessageAction::PmkidCandidateList:
            VZSTK_LINK_PmkidCandidateList(s.link,
                                          reinterpret_cast<const VZSTK_PMKID_CANDIDATE_LIST*>(r.data));
            break;
        case SuppMessageAction::ReceiveEapol:
            VZSTK_LINK_ReceiveEapol(s.link, r.data, r.size);
            break;
        case SuppMessageAction::ReceivePreauthEapol:
            VZSTK_LINK_ReceivePreauthEapol(s.link, msg.source, r.data, r.size);
            break;
    }
}

// Takes the hand-over flags and the ring's messages until the ring is empty.
void HandOverPass(SuppThreadState& s, SuppHandOver& h) {
    for (;;) {
        EAPOLmsgPtr msg;
        const PendingFlags f = TakeFlags(h, msg);
        if (f.flush) VZSTK_LINK_FlushCachedSecurityAssociations(s.link);
        if (f.unbound) {
            h.g_nDriverState = 0;
            SuppEventLockGuard guard(h.g_csStateMachine);
            StMach(s, h);
        }
        if (f.disassociated) {
            h.g_nDriverState = 1;
            StMach(s, h);
        }
        if (f.associated) {
            if (f.reassociated) {
                SUPP_TRACE(NORMAL, SERVICE, "g_bEventRoaming = TRUE;\n");
                s.g_bEventRoaming = true;
                if (h.g_nDriverState.load() == 2) s.g_bReassociated = true;
            }
            h.g_nDriverState = 2;
            StMach(s, h);
        }
        if (f.reauthenticate && s.g_bPortUp) {
            SUPP_TRACE(NORMAL, SERVICE, "L 7-8 Call for VZSTK_LINK_Reauthenticate\n");
            VZSTK_LINK_Reauthenticate(s.link);
        }
        if (!msg) return;
        HandleMessage(s, *msg);
    }
}

bool TakeRecord(SuppThreadState& s, SuppHandOver& h) {
    std::unique_ptr<SuppNetworkRecord> record;
    if (!h.UpdateNettworkInfo(record)) return false;
    s.network_info = VZSTK_NETWORK_INFO{};  // it borrowed from the record it replaces
    s.g_pNetworkInfo = std::move(record);
    s.g_bNewNetworkInfo = true;
    return true;
}

void ThreadShutdown(SuppThreadState& s, SuppHandOver& h) {
    SUPP_TRACE(NORMAL, SERVICE, "Exit from loop of State Machine\n");
    h.SetNextNettworkInfo(nullptr);
    s.network_info = VZSTK_NETWORK_INFO{};
    s.g_pNetworkInfo.reset();
    s.g_bNewNetworkInfo = true;
    StMach(s, h);  // disassociates and puts the port down
    ReleaseHandle(s.link);
    SuppSetCallbackHost(nullptr);
    VZSTK_HANDLE identity = TakeIdentitySlot(h);
    ReleaseHandle(identity);
    ReleaseHandle(s.context);
    FreeIEs(s);
    CleanupToolkit();
    UnregisterDriverEvents();
}

void* SupplicantThread(void*) {
    SuppThreadState& s = SupplicantState();
    SuppHandOver& h = SupplicantHandOver();
    // The hand-over locks are free from the process's start. Releasing them here would
    // give a second holder its way in while the event thread holds one (a commit or a
    // driver event at this very moment).
    std::printf("Supplicant thread started.\n");
    SUPP_TRACE(NORMAL, SERVICE, "Enter to loop of State Machine\n");
    if (RegisterDriverEvents(s.adapter.load()) != 0) return FailedStart(h);
    const SuppLinkFactory factory = g_link_factory.load();
    if (factory != nullptr)
        factory(s.context, &s.link);
    else
        VZSTK_LINK_CreateSynchronous(s.context, &s.link);
    if (s.link == nullptr) {
        UnregisterDriverEvents();
        return FailedStart(h);
    }
    SuppSetCallbackHost(&g_host);
    VZSTK_LINK_SetCallback(s.link, SuppCallback, nullptr);
    VZSTK_LINK_Start(s.link);

    uint32_t retry_ms = kRetryFirstMs;
    do {
        if (TakeRecord(s, h)) StMach(s, h);
        HandOverPass(s, h);
        StMach(s, h);
        uint32_t wait = kDcfInfinite;
        const uint32_t status = VZSTK_LINK_Process(s.link, &wait);
        if (status & 0x80000000u) {
            SUPP_TRACE(ERROR, SERVICE, "VZSTK_LINK_Process returned an error - %d. nMsWait = %d\n",
                       int(status), int(wait));
            wait = kDcfInfinite;
        }
        // A step that failed (or the first bound check after the start) is retried on a pass
        // of its own: without this bound it would wait for an unrelated wake-up, maybe never.
        if (RetryPending(h)) {
            wait = std::min(wait, retry_ms);
            retry_ms = std::min(retry_ms * 2, kRetryLongestMs);
        } else {
            retry_ms = kRetryFirstMs;
        }
        h.g_hEvent.Wait(wait);
    } while (h.g_bStopSupplicant.load() == 0);

    ThreadShutdown(s, h);
    g_hThreadExit.Set();
    return nullptr;
}

class ServiceSide final : public TISMgrSupplicant {
  public:
    int Initialize(const char* interface_name) override { return SUPP_Initialize(interface_name); }
    void Terminate() override { SUPP_Terminate(); }
    void ResetStateMachine() override { ::ResetStateMachine(); }
    CTI_WLAN_AdapterAPI* Adapter() override { return SupplicantState().adapter.load(); }
    void ReleaseAdapter() override {
        if (CTI_WLAN_AdapterAPI* a = SupplicantState().adapter.exchange(nullptr)) a->ReleaseAdapter(true);
    }
    void CreateIdentity(const TISMgrIdentityRequest& request) override;
    void ResetIdentity() override { SUPP_SetIdentity(nullptr); }
    void SetNetworkInfo(const TISMgrNetworkParams& params) override { SUPP_SetNetworkInfo(params); }
};

void ServiceSide::CreateIdentity(const TISMgrIdentityRequest& q) {
    VZSTK_HANDLE context = SupplicantState().context;
    if (context == nullptr) return;  // before the start: no identity
    VZSTK_HANDLE identity = nullptr;
    VZSTK_IDENTITY_Create(context, &identity);
    if (identity == nullptr) return;
    const char* user_name = q.user_name;
    char common_name[256] = {};
    if ((user_name == nullptr || *user_name == '\0') && q.certificate_file != nullptr &&
        *q.certificate_file != '\0' &&
        VZSTK_GetCertificateCommonName(nullptr, q.certificate_file, common_name) == 1)
        user_name = common_name;
    VZSTK_IDENTITY_SetUserName(identity, user_name);
    VZSTK_IDENTITY_SetPassword(identity, q.password);
    VZSTK_IDENTITY_SetAnonymousIdentity(identity, q.anonymous_identity);
    VZSTK_IDENTITY_SetEapTypes(identity, 0, q.outer_types, q.outer_count);
    VZSTK_IDENTITY_SetEapTypes(identity, 21, q.ttls_types, q.ttls_count);
    VZSTK_IDENTITY_SetEapTypes(identity, 25, q.peap_types, q.peap_count);
    VZSTK_IDENTITY_SetEapTypeFlag(identity, 25, 0);
    VZSTK_IDENTITY_SetEapTypes(identity, 43, q.fast_types, q.fast_count);
    VZSTK_IDENTITY_SetEapTypeFlag(identity, 43, 0);
    if (q.certificate_file != nullptr && *q.certificate_file != '\0')
        VZSTK_IDENTITY_SetClientCertificate(identity, q.certificate_file, q.private_key_file);
    VZSTK_IDENTITY_Finalize(identity);  // a refused identity is still handed over
    SUPP_SetIdentity(identity);
    VZSTK_Release(identity);
}

}  // namespace

SuppThreadState& SupplicantState() {
    static SuppThreadState state;
    return state;
}

TISMgrSupplicant& ServiceSupplicant() {
    static ServiceSide side;
    return side;
}

void SuppSetLinkFactoryForTest(SuppLinkFactory factory) { g_link_factory.store(factory); }
void SuppSetToolkitInitializeForTest(SuppToolkitInitialize initialize) {
    g_toolkit_initialize.store(initialize);
}
bool SuppThreadRunning() { return g_thread_started.load(); }

int SUPP_Initialize(const char* interface_name) {
    SuppThreadState& s = SupplicantState();
    SuppHandOver& h = SupplicantHandOver();
    h.g_bStopSupplicant = 0;
    const SuppToolkitInitialize initialize = g_toolkit_initialize.load();
    if ((initialize != nullptr ? initialize() : VZSTK_Initialize()) != 0) return 0;
    g_toolkit_up = true;
    VZSTK_CONTEXT_Create(&s.context);
    if (s.context != nullptr) VZSTK_CONTEXT_InitializeCrypto(s.context);
    if (s.adapter.load() == nullptr) s.adapter = CTI_WLAN_AdapterAPI::GetAdapter(interface_name, true);
    TI_OAL* oal = TI_OAL::GetInstance();
    const int started = oal != nullptr ? oal->StartThread(SupplicantThread, nullptr) : -1;
    TI_OAL::ReleaseInstance();
    if (started != 0) {
        // No thread: nothing would ever end it, so the start is undone and reported failed.
        ReleaseHandle(s.context);
        CleanupToolkit();
        return 0;
    }
    g_thread_started = true;
    SUPP_TRACE(DETAIL, SERVICE, "---SUPP_Initialize : after begin(Thread)\n");
    return 1;
}

void SUPP_Terminate() {
    SuppThreadState& s = SupplicantState();
    SuppHandOver& h = SupplicantHandOver();
    h.g_bStopSupplicant = 1;
    {
        SuppEventLockGuard guard(h.g_csSupplicant);
        h.g_bMessageQueueLocked = true;
    }
    h.g_hEvent.Set();
    if (g_thread_started.load()) {
        SUPP_TRACE(DETAIL, SERVICE, "SUPP_Terminate : before Wait\n");
        g_hThreadExit.Wait(kDcfInfinite);
        SUPP_TRACE(DETAIL, SERVICE, "SUPP_Terminate : after Wait\n");
    }
    UnregisterDriverEvents();  // when the thread ended before its loop
    FreeIEs(s);
    ReleaseHandle(s.link);
    ReleaseHandle(s.context);
    VZSTK_HANDLE identity = TakeIdentitySlot(h);
    ReleaseHandle(identity);
    CleanupToolkit();
    g_thread_started = false;
}

void SUPP_SetIdentity(VZSTK_HANDLE identity) {
    SuppHandOver& h = SupplicantHandOver();
    if (identity != nullptr) VZSTK_AddRef(identity);
    VZSTK_HANDLE previous;
    {
        SuppEventLockGuard guard(h.g_csSupplicant);
        previous = h.g_pIdentity;
        h.g_pIdentity = identity;
    }
    if (previous != nullptr) VZSTK_Release(previous);
}

void StopVuskServices() {
    SuppHandOver& h = SupplicantHandOver();
    {
        SuppEventLockGuard guard(h.g_csStateMachine);
        h.SetNextNettworkInfo(nullptr);
    }
    h.g_hEvent.Set();
}

void ResetStateMachine() {
    SuppThreadState& s = SupplicantState();
    SuppHandOver& h = SupplicantHandOver();
    s.g_nState = STATE_NONE;
    s.g_bPortUp = false;
    s.g_bEventRoaming = false;
    h.g_nDriverState = 0;
    SuppEventLockGuard guard(h.g_csSupplicant);
    h.g_bEventUnbound = h.g_bEventDisassociated = h.g_bEventAssociated = false;
    h.g_bReauthenticate = false;
}
