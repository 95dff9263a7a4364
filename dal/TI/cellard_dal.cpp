#include "cellard_dal.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cellard_ctx.h"
#include "TI_IPC_Api.h"
#include "TI_IPC_Transport.h"
#include "cellard_services.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_records.h"
#include "wlan_util.h"
#include "wlan_wrapper.h"

const char* const CellardDALEventStrings[5] = {"no", "Scan Complete", "Connect", "Disassociation Complete",
                                               "Timeout"};

namespace {

constexpr const char kInterface[] = "tiwlan0";
constexpr uint32_t kScanGroup = 0x4;
constexpr uint32_t kConnGroup = 0x8;
constexpr uint32_t kWaitGroup = kScanGroup | kConnGroup;
constexpr uint32_t kCallGroup = 0x80;

// CellardStateString and ConnectionFailString indexes, WlanBarColorString colours.
constexpr int kStateBeyondNetwork = 2;
constexpr int kStateConnected = 4;
constexpr int kFailSecurity = 1;
constexpr int kFailAssociation = 4;
constexpr int kFailAuthentication = 5;
constexpr int kBarsNone = -1;
constexpr int kColourGreen = 0;
constexpr int kColourRed = 3;

// How long each wait may last unless the services say otherwise, by kind; and how often
// a waiting thread looks for a request when nobody wakes it for one.
constexpr int kWaitMs[CELLARD_NUM_WAIT_KINDS] = {0, 10000, 60000, 3000, 0};
constexpr long kRequestCheckMs = 100;
// Shut-down does not sit out a driver that answers too slowly: the process is ending.
constexpr long kDestroyBudgetMs = 2000;

// The ten registrations, held for the life of the process and registered in this order;
// the adapter fills the handle and the process id, start-up the user parameter.
ipc_event_params_t driver_event_table[10] = {
    {0, 0, 0, 0, nullptr, &wlan_receive_assoc_complete_event_callback, 0},
    {1, 0, 0, 0, nullptr, &wlan_disassociated_event_callback, 0},
    {17, 0, 0, 0, nullptr, &wlan_receive_auth_fail_event_callback, 0},
    {24, 0, 0, 0, nullptr, &wlan_receive_auth_succ_event_callback, 0},
    {4, 0, 0, 0, nullptr, &wlan_receive_scan_results_event_callback, 0},
    {20, 0, 0, 0, nullptr, &wlan_receive_new_rssi_event_callback, 1},  // reads the bars byte
    {16, 0, 0, 0, nullptr, &wlan_receive_roam_event_callback, 0},
    {21, 0, 0, 0, nullptr, &wlan_receive_tspec_accept_event_callback, 0},
    {22, 0, 0, 0, nullptr, &wlan_receive_tspec_reject_event_callback, 0},
    {23, 0, 0, 0, nullptr, &wlan_receive_first_beacon_event_callback, 0},
};

void* open_adapter(const char* name) { return TI_AdapterInit(name); }

bool waitable(int kind) { return kind > DAL_EVENT_NONE && kind < DAL_EVENT_TIMEOUT; }

timespec monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec after_ms(timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void set_scan_status(cellard_ctx_t* ctx, const char* text, const char* kind) {
    snprintf(ctx->scan_status_text, sizeof(ctx->scan_status_text), text, kind);
}

// The record a driver event was registered with, or none.
cellard_ctx_t* event_ctx(const ipc_event_message_t* event) {
    return event != nullptr ? static_cast<cellard_ctx_t*>(event->params.event_user_param) : nullptr;
}

// Holds ctx_mutex for a callback's whole body (nothing without a record). The callback
// acts only while the DAL record exists: an event the adapter delivers after
// CellardDAL_Destroy, or to a daemon whose CellardDAL_Init failed, finds nothing to act on.
class SCOPED_CAPABILITY EventScope {
  public:
    EventScope(cellard_ctx_t* ctx, const char* name) ACQUIRE(ctx->ctx_mutex) NO_THREAD_SAFETY_ANALYSIS
        : ctx_(ctx) {
        if (ctx_ == nullptr) return;
        vexa_mutex_lock(&ctx_->ctx_mutex);
        if (ctx_->dal == nullptr)
            WLAN_LOG(LOG_WARNING, "%s: driver event after the adapter was stopped", name);
    }
    ~EventScope() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (ctx_ != nullptr) vexa_mutex_unlock(&ctx_->ctx_mutex);
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

    explicit operator bool() const NO_THREAD_SAFETY_ANALYSIS {
        return ctx_ != nullptr && ctx_->dal != nullptr;
    }

  private:
    cellard_ctx_t* ctx_;
};

// The hooks of the record, or none.
const cellard_dal_hooks_t& hooks_of(const cellard_ctx_t* ctx) {
    static const cellard_dal_hooks_t kNone = {};
    const cellard_services_t* s = ctx->services;
    return s != nullptr && s->dal_hooks != nullptr ? *s->dal_hooks : kNone;
}

// The time-out of a wait of a kind that can be waited for.
int wait_ms(const cellard_ctx_t* ctx, int kind) {
    const cellard_services_t* s = ctx->services;
    return s != nullptr && s->wait_ms[kind] > 0 ? s->wait_ms[kind] : kWaitMs[kind];
}

// Calls a hook when it is there.
template <typename Fn, typename... Args>
void report(Fn* hook, cellard_ctx_t* ctx, Args... args) {
    if (hook != nullptr) hook(ctx, args...);
}

void send_conn_failed_event(cellard_ctx_t* ctx, int reason) {
    report(hooks_of(ctx).conn_failed, ctx, reason);
}
void send_signal_strength_event(cellard_ctx_t* ctx, int bars, int colour) {
    report(hooks_of(ctx).signal_strength, ctx, bars, colour);
}
void send_state_changed_event(cellard_ctx_t* ctx, int state) {
    report(hooks_of(ctx).state_changed, ctx, state);
}
void send_profile_selected_event(cellard_ctx_t* ctx, int profile, wlan_auth_status_t* auth) {
    report(hooks_of(ctx).profile_selected, ctx, profile, auth);
}
void send_dpm_request_event(cellard_ctx_t* ctx, int value) { report(hooks_of(ctx).dpm_request, ctx, value); }
void send_call_admission_event(cellard_ctx_t* ctx, int admitted) {
    report(hooks_of(ctx).call_admission, ctx, admitted);
}
void StartOORTimer(cellard_ctx_t* ctx) { report(hooks_of(ctx).start_oor_timer, ctx); }
void StopOORTimer(cellard_ctx_t* ctx) { report(hooks_of(ctx).stop_oor_timer, ctx); }
void StartScanTimer(cellard_ctx_t* ctx) { report(hooks_of(ctx).start_scan_timer, ctx); }
void process_first_beacon(cellard_ctx_t* ctx, const bss_entry_t* entry) {
    report(hooks_of(ctx).first_beacon, ctx, entry);
}

// Stores a connection state and applies its side effects.
int enter_state(cellard_ctx_t* ctx, int state) REQUIRES(ctx->ctx_mutex) {
    ctx->connState = state;
    return CellardDAL_enter_new_state(ctx);
}

// Side effects of each connection state: two steps, and which one's result counts.
struct state_effects {
    int state;
    int (*first)(cellard_ctx_t*);
    int (*second)(cellard_ctx_t*);
    bool result_of_second;
};
constexpr state_effects kStateEffects[] = {
    {CONN_IDLE, &CellardDAL_EnableMeasurements, &CellardDAL_UndoThatRegulatoryDomainAndRadarStuff, false},
    {CONN_CONNECTED, &CellardDAL_send_driver_syslog_level, &CellardDAL_NewCallState, true},
};

// A disassociation event, by connState.
void disassociated_while_idle(cellard_ctx_t*) {}

void disassociated_while_connecting(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    // The association failed: CellardDAL_Connect hears of it, the state stays.
    send_conn_failed_event(ctx, kFailAssociation);
    PostEvent(ctx, DAL_EVENT_CONNECT);
}

void disassociated_while_connected(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    // The link was lost: the scan thread searches again (out-of-range handling).
    send_signal_strength_event(ctx, kBarsNone, kColourRed);
    send_state_changed_event(ctx, kStateBeyondNetwork);
    enter_state(ctx, CONN_IDLE);
    StartOORTimer(ctx);
    StartScanTimer(ctx);
}

void disassociated_while_disassociating(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    send_signal_strength_event(ctx, kBarsNone, kColourRed);
    enter_state(ctx, CONN_IDLE);
    PostEvent(ctx, DAL_EVENT_DISASSOCIATION_COMPLETE);
}

constexpr void (*kOnDisassociated[])(cellard_ctx_t*) = {
    &disassociated_while_idle,
    &disassociated_while_connecting,
    &disassociated_while_connected,
    &disassociated_while_disassociating,
};

// While a disassociation is under way: whatever ends the wait (the confirmation, its
// time-out, a refused request, an abandoning request), the link is left idle.
class LeaveIdleAfterwards {
  public:
    explicit LeaveIdleAfterwards(cellard_ctx_t* ctx) : ctx_(ctx) {}
    ~LeaveIdleAfterwards() {
        if (ctx_->connState == CONN_DISASSOCIATING) enter_state(ctx_, CONN_IDLE);
    }
    LeaveIdleAfterwards(const LeaveIdleAfterwards&) = delete;
    LeaveIdleAfterwards& operator=(const LeaveIdleAfterwards&) = delete;

  private:
    cellard_ctx_t* ctx_;
};

// Leaves the network and waits for the driver's confirmation, whatever connState was.
// On the scan thread.
int leave_and_wait(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    LeaveIdleAfterwards idle(ctx);
    enter_state(ctx, CONN_DISASSOCIATING);
    if (WRAP_Disassociate(ctx->dal->adapter) == 0 &&
        WaitForEvent(ctx, DAL_EVENT_DISASSOCIATION_COMPLETE) == CELLARD_DAL_WAIT_ABANDONED)
        return CELLARD_DAL_WAIT_ABANDONED;
    return 0;
}

// Starts the driver and registers the ten events in table order: at start-up, and again
// when a driver that went away is back.
void start_driver(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    void* adapter = ctx->dal->adapter;
    WRAP_Start(adapter);
    WRAP_StartSM(adapter);
    for (ipc_event_params_t& row : driver_event_table) {
        row.event_user_param = ctx;
        WRAP_RegisterEvent(adapter, &row);
    }
}

// The driver's event channel ended or came back (the adapter's event thread).
void on_driver_channel(int up, void* user) {
    auto* ctx = static_cast<cellard_ctx_t*>(user);
    vexa_mutex_lock(&ctx->ctx_mutex);
    if (ctx->dal != nullptr && up == 0) {
        // The driver went away, and the link with it: what a disassociation would do.
        WLAN_LOG(LOG_ERR, "The driver's event channel ended: the link is taken as lost");
        ctx->dal->driver_associated = 0;
        if (ctx->connState >= CONN_IDLE && ctx->connState <= CONN_DISASSOCIATING)
            kOnDisassociated[ctx->connState](ctx);
        StartScanTimer(ctx);
    } else if (ctx->dal != nullptr) {
        // A driver is back and knows nothing of this daemon: started and told its events
        // again, and the profile search goes on.
        WLAN_LOG(LOG_NOTICE, "The driver is back: its events are registered again");
        start_driver(ctx);
        CellardDAL_enter_new_state(ctx);
        CellardDAL_SetMulticastFilter(ctx);
        StartScanTimer(ctx);
    }
    vexa_mutex_unlock(&ctx->ctx_mutex);
}

}  // namespace

// --- Start and stop ------------------------------------------------------------------------

int CellardDAL_Init(cellard_ctx_t* ctx) {
    auto* dal = static_cast<cellard_dal_t*>(calloc(1, sizeof(cellard_dal_t)));
    if (dal == nullptr) return CELLARD_DAL_NO_MEMORY;
    // The waits are measured on the monotonic clock: a clock set from the network must
    // neither cut a wait short nor stretch it.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&dal->event_cond, &attr);
    pthread_condattr_destroy(&attr);
    dal->adapter = open_adapter(kInterface);
    if (dal->adapter == nullptr) {
        WLAN_LOG(LOG_ERR, "Unable to open the adapter of %s", kInterface);
        pthread_cond_destroy(&dal->event_cond);
        free(dal);
        ctx->dal = nullptr;
        return CELLARD_DAL_NO_ADAPTER;
    }
    ctx->dal = dal;
    start_driver(ctx);
    ipc_SetChannelHook(&on_driver_channel, ctx);
    CellardDAL_enter_new_state(ctx);
    CellardDAL_SetMulticastFilter(ctx);
    return 0;
}

void CellardDAL_Destroy(cellard_ctx_t* ctx) {
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return;
    ipc_SetChannelHook(nullptr, nullptr);
    const timespec give_up = after_ms(monotonic_now(), kDestroyBudgetMs);
    WRAP_StopScan(dal->adapter);
    for (ipc_event_params_t& row : driver_event_table) {
        if (!before(monotonic_now(), give_up)) {
            WLAN_LOG(LOG_WARNING,
                     "The driver answers too slowly: event %u and those after it stay registered",
                     row.event_type);
            break;
        }
        WRAP_UnRegisterEvent(dal->adapter, &row);
    }
    // Nothing reaches the adapter once the record is gone, so its reference goes too: the
    // daemon ends with nothing of the driver left open.
    TI_AdapterDeinit(dal->adapter);
    // Callbacks that still come find no record (they look under ctx_mutex, held here).
    ctx->dal = nullptr;
    pthread_cond_destroy(&dal->event_cond);
    free(dal);
}

void CellardDAL_LimitShutdown(int ms) {
    if (ipc_CurrentRequestDeadline(wlan::monotonic_ms()) == 0)
        ipc_SetRequestDeadline(wlan::monotonic_ms() + ms);
}

void CellardDAL_LimitShutdownSoon(int ms) { ipc_LimitRequestsSoon(ms); }

// --- Waiting ---------------------------------------------------------------------------------

namespace {

// What a connection attempt's wait also ends on: a give-up test looked at on every check.
struct give_up_t {
    bool (*test)(cellard_ctx_t* ctx, const void* arg);
    const void* arg;
};
constexpr int kGaveUp = 1;  // wait_event: the give-up test ended the wait

TI_SupplicantChannelState supplicant_channel(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    TI_SupplicantChannelState state{0, 0};
    if (ctx->dal != nullptr) WRAP_GetSupplicantChannelState(ctx->dal->adapter, &state);
    return state;
}

// The supplicant daemon that took the attempt's commit was replaced by a new one, which knows
// nothing of it: the connection the attempt waits for cannot come.
bool commit_lost(cellard_ctx_t* ctx, const void* arg) REQUIRES(ctx->ctx_mutex) {
    return supplicant_channel(ctx).lost != static_cast<const TI_SupplicantChannelState*>(arg)->lost;
}

// On the scan thread.
int wait_event(cellard_ctx_t* ctx, int kind, give_up_t give_up) REQUIRES(ctx->ctx_mutex) {
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    if (!waitable(kind)) return CELLARD_DAL_BAD_ARGUMENT;
    const char* text = ES_CellardDALEventStrings(kind);
    WLAN_DEBUG(kWaitGroup, LOG_INFO, "WaitForEvent Blocking on %s event.", text);
    dal->awaited_event = kind;
    set_scan_status(ctx, "WaitForEvent Blocking on %s event", text);
    const int limit_ms = wait_ms(ctx, kind);
    const timespec deadline = after_ms(monotonic_now(), limit_ms);
    bool timed_out = false;
    bool gave_up = false;
    // Only PostEvent clears awaited_event; any other wake-up of the condition leaves the
    // thread waiting unless a request is pending, the time is up or the wait is given up.
    while (dal->awaited_event == kind && ctx->wakeup_reason == WAKEUP_NONE) {
        const timespec now = monotonic_now();
        if (!before(now, deadline)) {
            timed_out = true;
            break;
        }
        if (give_up.test != nullptr && give_up.test(ctx, give_up.arg)) {
            gave_up = true;
            break;
        }
        timespec until = after_ms(now, kRequestCheckMs);
        if (before(deadline, until)) until = deadline;
        vexa_cond_timedwait(&dal->event_cond, &ctx->ctx_mutex, &until);
    }
    dal->awaited_event = DAL_EVENT_NONE;
    set_scan_status(ctx, "WaitForEvent not blocking", "");
    if (const int reason = ctx->wakeup_reason; reason != WAKEUP_NONE) {
        WLAN_DEBUG(kWaitGroup, LOG_NOTICE, "WaitForEvent on %s event abandoned, wakeup reason %d", text,
                   reason);
        return CELLARD_DAL_WAIT_ABANDONED;
    }
    if (timed_out) {
        WLAN_LOG(LOG_WARNING, "WaitForEvent %s event not posted within %d ms: %s event", text, limit_ms,
                 ES_CellardDALEventStrings(DAL_EVENT_TIMEOUT));
        return DAL_EVENT_TIMEOUT;
    }
    return gave_up ? kGaveUp : 0;
}

}  // namespace

// On the scan thread.
int WaitForEvent(cellard_ctx_t* ctx, int kind) { return wait_event(ctx, kind, {nullptr, nullptr}); }

void PostEvent(cellard_ctx_t* ctx, int kind) {
    WLAN_DEBUG(kWaitGroup, LOG_DEBUG, "Posting %s event", ES_CellardDALEventStrings(kind));
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr || dal->awaited_event == DAL_EVENT_NONE || dal->awaited_event != kind) return;
    dal->awaited_event = DAL_EVENT_NONE;
    pthread_cond_signal(&dal->event_cond);
}

void CellardDAL_WakeWaiter(cellard_ctx_t* ctx) {
    if (ctx->dal != nullptr) pthread_cond_broadcast(&ctx->dal->event_cond);
}

// --- Connection state ----------------------------------------------------------------------

int CellardDAL_enter_new_state(cellard_ctx_t* ctx) {
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Entering State %d\n", ctx->connState);
    for (const state_effects& e : kStateEffects) {
        if (e.state != ctx->connState) continue;
        const int first = e.first(ctx);
        const int second = e.second(ctx);
        return e.result_of_second ? second : first;
    }
    return 0;
}

// On the scan thread.
int CellardDAL_Connect(cellard_ctx_t* ctx, const wlan_profile_t* profile, const bss_entry_t* entry) {
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    if (profile == nullptr || entry == nullptr) return CELLARD_DAL_BAD_ARGUMENT;
    if (int rc = scan_bssid(ctx, entry); rc != 0) return rc;
    if (int rc = WRAP_SetBSSID(dal->adapter, CellardDAL_BSSID_MAC(entry, nullptr)); rc != 0) return rc;
    if (dal->driver_associated != 0) {
        // The supplicant would leave this association for the attempt's, and its end would
        // reach this daemon while it connects: it is left here, and confirmed, first.
        WLAN_LOG(LOG_WARNING, "The driver holds an association this daemon did not make: left first");
        if (leave_and_wait(ctx) == CELLARD_DAL_WAIT_ABANDONED) return CELLARD_DAL_WAIT_ABANDONED;
    }
    enter_state(ctx, CONN_CONNECTING);
    char ssid[kBssSsidMax + 1] = {};
    memcpy(ssid, profile->ssid, strnlen(profile->ssid, kBssSsidMax));
    const TI_SupplicantChannelState before = supplicant_channel(ctx);
    if (int rc = WRAP_SetSSID(dal->adapter, ssid); rc != 0) {
        enter_state(ctx, CONN_IDLE);
        return rc;
    }
    // Ends with authentication success (connState 2), authentication failure, a
    // disassociation while connecting, the time-out, or a new supplicant daemon that lacks
    // the attempt's commit. The supplicant's part of the attempt failed when it did not get
    // its settings in time, or lost them.
    const int waited = wait_event(ctx, DAL_EVENT_CONNECT, {&commit_lost, &before});
    if (waited == CELLARD_DAL_WAIT_ABANDONED) return CELLARD_DAL_WAIT_ABANDONED;
    if (waited == kGaveUp) {
        WLAN_LOG(LOG_WARNING, "The supplicant was restarted during the connection attempt");
        send_conn_failed_event(ctx, kFailSecurity);
    } else if (waited == DAL_EVENT_TIMEOUT && supplicant_channel(ctx).undelivered != 0) {
        WLAN_LOG(LOG_WARNING, "The supplicant did not take the connection's settings in time");
        send_conn_failed_event(ctx, kFailSecurity);
    }
    return ctx->connState == CONN_CONNECTED ? 0 : CELLARD_DAL_NOT_CONNECTED;
}

// On the scan thread.
int CellardDAL_DisassociateAndWait(cellard_ctx_t* ctx) {
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return 0;
    if (ctx->connState == CONN_IDLE) {
        // Nothing to leave and nothing would be confirmed: a join the driver may have
        // under way is stopped, without waiting.
        WRAP_Disassociate(dal->adapter);
        return 0;
    }
    return leave_and_wait(ctx);
}

wlan_profile_t* get_first_enabled_profile(cellard_ctx_t* ctx) {
    for (wlan_profile_t& p : ctx->current_profile)
        if (p.enabled != 0) return &p;
    return nullptr;
}

int CellardDAL_ReadPrimaryBSS(cellard_ctx_t* ctx, uint8_t* buffer) {
    memset(buffer, 0, kPrimaryBssInfoSize);
    wlan::store_le32(buffer, kPrimaryBssInfoSize);
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    const int rc = WRAP_GetPrimaryBSSIDInfo(ctx->dal->adapter, buffer);
    const auto* entry = reinterpret_cast<const bss_entry_t*>(buffer);
    const uint32_t ie_length = wlan::load_le32(buffer + offsetof(bss_entry_t, ie_length));
    if (rc == 0 && ie_length > 2 && CellardDAL_BSSIDFits(entry, kPrimaryBssInfoSize)) return 0;
    WLAN_LOG(LOG_ERR, "TI_GetPrimaryBSSIDInfo error %d, ie length %d\n", rc, int(ie_length));
    return rc != 0 ? rc : -1;
}

void CellardDAL_WritePowerReport(cellard_ctx_t*, FILE*) {}

// --- Driver-event callbacks ----------------------------------------------------------------

int wlan_disassociated_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Disassociated Event");
    ctx->dal->driver_associated = 0;
    if (ctx->connState >= CONN_IDLE && ctx->connState <= CONN_DISASSOCIATING)
        kOnDisassociated[ctx->connState](ctx);
    return 0;
}

int wlan_receive_scan_results_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Scan Complete Event\n");
    PostEvent(ctx, DAL_EVENT_SCAN_COMPLETE);
    return 0;
}

int wlan_receive_new_rssi_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    // The registration asks for the bars byte, so the adapter delivers no shorter event.
    const int bars = event->data_len >= 1 ? event->data[0] : 0;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "rssi callback, Bars = %d\n", bars);
    send_signal_strength_event(ctx, bars, kColourGreen);
    return 0;
}

int wlan_receive_auth_succ_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    if (ctx->connState != CONN_CONNECTING) return 0;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Auth Success Event\n");
    enter_state(ctx, CONN_CONNECTED);
    StopOORTimer(ctx);
    PostEvent(ctx, DAL_EVENT_CONNECT);
    CellardDAL_security_get_status(ctx);
    send_state_changed_event(ctx, kStateConnected);
    send_profile_selected_event(ctx, ctx->active_profile, &ctx->auth_status);
    memset(ctx->failure_count, 0, sizeof(ctx->failure_count));
    return 0;
}

int wlan_receive_auth_fail_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Auth Fail Event\n");
    send_conn_failed_event(ctx, kFailAuthentication);
    PostEvent(ctx, DAL_EVENT_CONNECT);
    return 0;
}

int wlan_receive_roam_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "Roaming completed\n");
    send_dpm_request_event(ctx, 0);
    return 0;
}

int wlan_receive_assoc_complete_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "assoc_complete_event_callback\n");
    ctx->dal->driver_associated = 1;
    send_dpm_request_event(ctx, 1);
    return 0;
}

int wlan_receive_tspec_accept_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kCallGroup, LOG_NOTICE, "TSPEC Accept call\n");
    send_call_admission_event(ctx, 1);
    return 0;
}

int wlan_receive_tspec_reject_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kCallGroup, LOG_NOTICE, "TSPEC Reject call\n");
    send_call_admission_event(ctx, 0);
    return 0;
}

int wlan_receive_first_beacon_event_callback(const ipc_event_message_t* event, int) {
    cellard_ctx_t* ctx = event_ctx(event);
    EventScope scope(ctx, __func__);
    if (!scope) return -1;
    WLAN_DEBUG(kConnGroup, LOG_NOTICE, "First Beacon Received\n");
    uint8_t buffer[kPrimaryBssInfoSize];
    if (CellardDAL_ReadPrimaryBSS(ctx, buffer) == 0)
        process_first_beacon(ctx, reinterpret_cast<const bss_entry_t*>(buffer));
    return 0;
}
