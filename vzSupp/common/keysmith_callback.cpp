#include "keysmith_callback.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_config.h"
#include "keysmith_driver.h"
#include "keysmith_pacstore.h"
#include "supp_trace.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfStringHolder.h"
#include "vzstk.h"
#include "wlan_records.h"

namespace {

std::atomic<SuppCallbackHost*> g_host{nullptr};

constexpr size_t kTraceLineMax = 127;
constexpr uint32_t kResumptionLifetime = 3600;  // seconds
constexpr uint32_t kResultMask = 0xFFF000;
constexpr int32_t kMaxIncompleteAttempts = 2;

// A state line that ends with a text the toolkit's record brings: the line holds at most 127
// characters, so a longer text is cut and the line still ends.
void TraceRecordText(const char* label, const char* text) {
    const int room = std::max(0, int(kTraceLineMax) - 1 - int(std::strlen(label)));
    SUPP_TRACE(NORMAL, SERVICE, "%s%.*s\n", label, room, text);
}

template <class R>
R& As(VZSTK_CALLBACK* record) {
    return *reinterpret_cast<R*>(record);
}

// The adapter the driver operations go to; null without a host or before the start.
CTI_WLAN_AdapterAPI* HostAdapter() {
    SuppCallbackHost* host = g_host.load();
    return host != nullptr ? host->Adapter() : nullptr;
}

SuppBuffer Copy(const VZSTK_BUFFER& buffer) { return SuppBuffer(buffer.pData, buffer.nLength); }

// ---- handlers, one per row of the type table; each answers the callback's result ----

uint32_t OnLinkState(VZSTK_CALLBACK* r) {
    TraceLinkState(As<VZSTK_CB_LINK_STATE_RECORD>(r));
    return 0;
}

uint32_t OnAuthState(VZSTK_CALLBACK* r) {
    TraceAuthState(As<VZSTK_CB_AUTH_STATE_RECORD>(r));
    return 0;
}

uint32_t OnNothing(VZSTK_CALLBACK*) { return 0; }

uint32_t OnDefault(VZSTK_CALLBACK* r) {
    VZSTK_DefaultCallback(r);
    return 0;
}

uint32_t OnSetWep(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "From Suppl: VZSTK_CB_SET_WEP\n");
    const VZSTK_WEP_KEY& key = As<VZSTK_CB_SET_WEP_RECORD>(r).Key;
    // The driver takes the whole 44-byte structure; what lies past the key's own length is
    // sent as zero.
    wlan_wep_key_t wep{};
    static_assert(sizeof(wep) == sizeof(VZSTK_WEP_KEY));
    const size_t own = std::min<size_t>(key.Length, sizeof(wep));
    std::memcpy(&wep, &key, own);
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->AddWEPKey(&wep);
    dcfSecureZero(&wep, sizeof(wep));
    return 0;
}

uint32_t OnAddKey(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "From Suppl: VZSTK_CB_ADD_KEY\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->AddKey(&As<VZSTK_CB_ADD_KEY_RECORD>(r).Key);
    return 0;
}

uint32_t OnRemoveKey(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "From Suppl: VZSTK_CB_REMOVE_KEY\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->RemoveKey(&As<VZSTK_CB_REMOVE_KEY_RECORD>(r).Key);
    return 0;
}

uint32_t Transmit(VZSTK_CALLBACK* r, const uint8_t* destination, uint16_t ethertype) {
    SuppCallbackHost* host = g_host.load();
    const auto& send = As<VZSTK_CB_SEND_EAPOL_RECORD>(r);
    return EALNIC_TransmitEapolPacket(host != nullptr ? host->Adapter() : nullptr,
                                      host != nullptr ? host->OwnMac() : nullptr, destination, ethertype,
                                      send.Frame, send.Length);
}

uint32_t OnSendEapol(VZSTK_CALLBACK* r) {
    SuppCallbackHost* host = g_host.load();
    return Transmit(r, host != nullptr ? host->Bssid() : nullptr, kEthertypeEapol);
}

uint32_t OnPreauthSendEapol(VZSTK_CALLBACK* r) { return Transmit(r, r->PreauthTarget, kEthertypePreauth); }

uint32_t OnRogueAp(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_YRT_ROGUE_AP (Detected)\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter())
        a->YRT_RogueAPDetected(&As<VZSTK_CB_ROGUE_AP_RECORD>(r).Reason);
    return 0;
}

uint32_t OnReportRogueAps(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_YRT_REPORT_ROGUE_APS\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter())
        a->YRT_ReportRogueAPs(As<VZSTK_CB_REPORT_ROGUE_APS_RECORD>(r).Bssid);
    return 0;
}

uint32_t OnStartAuthentication(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_START_AUTHENTICATION \n");
    SuppCallbackHost* host = g_host.load();
    if (host == nullptr) return 0;
    VZSTK_HANDLE identity = host->TakeHeldIdentity();
    VZSTK_LINK_SetIdentity(r->Link, identity);
    if (identity != nullptr) VZSTK_Release(identity);
    VZSTK_LINK_SetResumptionLifetime(r->Link, kResumptionLifetime);
    return 0;
}

uint32_t OnConnectionError(VZSTK_CALLBACK*) {
    SUPP_TRACE(WARNING, SERVICE, "VZSTK_CB_CONNECTION_ERROR SetEvent(g_hEvent) - Currently ignoring\n");
    return 0;
}

uint32_t OnNotifyAuthSuccess(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter())
        a->YRT_NotifyAuthSuccess(&As<VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD>(r).SsidLength);
    return 0;
}

uint32_t OnHvdpRequest(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_YRT_HVDP_REQUEST\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->YRT_HVDPRequest(&As<VZSTK_CB_HVDP_REQUEST_RECORD>(r).Kind);
    return 0;
}

uint32_t OnHvdpResult(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_YRT_HVDP_RESULT\n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->YRT_HVDPResult(As<VZSTK_CB_HVDP_RESULT_RECORD>(r).Result);
    return 0;
}

uint32_t OnSetPmkidMap(VZSTK_CALLBACK* r) {
    SUPP_TRACE(NORMAL, SERVICE, "VZSTK_CB_SET_PMKID_MAP \n");
    if (CTI_WLAN_AdapterAPI* a = HostAdapter()) a->SetPMKIDMap(&As<VZSTK_CB_SET_PMKID_MAP_RECORD>(r).Map);
    return 0;
}

uint32_t OnGetKeyPassword(VZSTK_CALLBACK* r) {
    auto& request = As<VZSTK_CB_GET_KEY_PASSWORD_RECORD>(r);
    dcfSecureStringHolder password;
    TISMgrKeyPassword(password);
    // A failed copy leaves the answer null.
    if (VZSTK_AllocString(password.Get(), &request.Password) != 0) request.Password = nullptr;
    return 0;
}

uint32_t OnMediaRoam(VZSTK_CALLBACK*) {
    SUPP_TRACE(NORMAL, SERVICE, "From Suppl: VZSTK_CB_MEDIA_ROAM\n");
    SUPP_TRACE(NORMAL, SERVICE, "Roaming: will suppress media disconnect until timeout\n");
    return 0;
}

uint32_t OnCachePac(VZSTK_CALLBACK* r) {
    const auto& c = As<VZSTK_CB_CACHE_PAC_RECORD>(r);
    CachePac(c.UserIdentity, Copy(c.AuthorityId), Copy(c.Pac), int32_t(c.Lifetime));
    return 0;
}

// A PAC is offered while it last worked (result 0) and has not been offered more than
// twice without a result; each offer counts as an incomplete attempt until one comes.
uint32_t OnFindPac(VZSTK_CALLBACK* r) {
    auto& f = As<VZSTK_CB_FIND_PAC_RECORD>(r);
    PACDATA* pac = FindCachedPac(f.UserIdentity, Copy(f.AuthorityId));
    if (pac != nullptr && pac->nAuthResult == 0 && pac->nIncompleteAttempts <= kMaxIncompleteAttempts) {
        VZSTK_SetBuffer(&f.Pac, pac->pPAC.Data(), pac->pPAC.Length());
        ++pac->nIncompleteAttempts;
    }
    f.Handled = 1;
    return 0;
}

uint32_t OnPacResult(VZSTK_CALLBACK* r) {
    const auto& p = As<VZSTK_CB_PAC_RESULT_RECORD>(r);
    if (PACDATA* pac = FindCachedPac(p.UserIdentity, Copy(p.AuthorityId))) {
        pac->nAuthResult = int32_t(p.Result);
        pac->nIncompleteAttempts = 0;
    }
    return 0;
}

struct Handling {
    uint32_t type;
    uint32_t (*handle)(VZSTK_CALLBACK*);
};

// Every type not named here goes to the toolkit's default handling.
constexpr Handling kHandlings[] = {
    {VZSTK_CB_LINK_STATE, OnLinkState},
    {VZSTK_CB_AUTH_STATE, OnAuthState},
    {VZSTK_CB_MEDIA_CONNECT, OnNothing},
    {VZSTK_CB_MEDIA_DISCONNECT, OnNothing},
    {VZSTK_CB_SET_WEP, OnSetWep},
    {VZSTK_CB_ADD_KEY, OnAddKey},
    {VZSTK_CB_REMOVE_KEY, OnRemoveKey},
    {VZSTK_CB_SEND_EAPOL, OnSendEapol},
    {VZSTK_CB_YRT_ROGUE_AP, OnRogueAp},
    {VZSTK_CB_YRT_REPORT_ROGUE_APS, OnReportRogueAps},
    {VZSTK_CB_VALIDATE_SERVER_CERTIFICATE, OnDefault},
    {VZSTK_CB_START_AUTHENTICATION, OnStartAuthentication},
    {VZSTK_CB_CONNECTION_ERROR, OnConnectionError},
    {VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS, OnNotifyAuthSuccess},
    {VZSTK_CB_YRT_HVDP_REQUEST, OnHvdpRequest},
    {VZSTK_CB_YRT_HVDP_RESULT, OnHvdpResult},
    {VZSTK_CB_SET_PMKID_MAP, OnSetPmkidMap},
    {VZSTK_CB_GET_KEY_PASSWORD, OnGetKeyPassword},
    {VZSTK_CB_MEDIA_ROAM, OnMediaRoam},
    {VZSTK_CB_PREAUTH_SEND_EAPOL, OnPreauthSendEapol},
    {VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE, OnDefault},
    {VZSTK_CB_CACHE_PAC, OnCachePac},
    {VZSTK_CB_FIND_PAC, OnFindPac},
    {VZSTK_CB_PAC_RESULT, OnPacResult},
    {VZSTK_CB_PREAUTH_CACHE_PAC, OnCachePac},
    {VZSTK_CB_PREAUTH_FIND_PAC, OnFindPac},
    {VZSTK_CB_PREAUTH_PAC_RESULT, OnPacResult},
};

struct Name {
    uint32_t value;
    const char* text;
};

const char* Lookup(const Name* first, const Name* last, uint32_t value) {
    const Name* n = std::find_if(first, last, [value](const Name& x) { return x.value == value; });
    return n != last ? n->text : "unknown";
}

constexpr Name kLinkStates[] = {
    {1, "idle"},
    {2, "authenticating"},
    {3, "key wait"},
    {4, "open/authenticated"},
    {5, "unauthenticated key wait"},
    {6, "open/unauthenticated"},
    {7, "open/timeout"},
    {8, "open/HVDP handoff"},
};

constexpr Name kAuthStates[] = {
    {0, "unknown"},    {1, "logoff"},   {2, "disconnected"},   {3, "authentication failed"},
    {4, "connecting"}, {5, "acquired"}, {6, "authenticating"}, {7, "authenticated"},
};

constexpr Name kAuthResults[] = {
    {0x1000, "success"},
    {0x2000, "general failure"},
    {0x3000, "timeout"},
    {0x4000, "incomplete"},
    {0x5000, "parse failure"},
    {0x6000, "no credentials"},
    {0x7000, "internal failure"},
    {0x8000, "protocol failure"},
    {0x9000, "client reject"},
    {0xA000, "server reject"},
    {0xB000, "TLS failure"},
    {0xC000, "no certificate"},
    {0xD000, "no agreed method"},
    {0xF000, "error changing password"},
    {0x10000, "restricted logon hours"},
    {0x11000, "no permission"},
    {0x12000, "account disabled"},
};

constexpr uint32_t kPaeAcquired = 5;
constexpr uint32_t kPaeFailed = 3;
constexpr uint32_t kPaeAuthenticated = 7;

}  // namespace

const char* LinkStateName(uint32_t state) {
    return Lookup(std::begin(kLinkStates), std::end(kLinkStates), state);
}

const char* AuthStateName(uint32_t state) {
    return Lookup(std::begin(kAuthStates), std::end(kAuthStates), state);
}

const char* AuthResultName(uint32_t result) {
    return Lookup(std::begin(kAuthResults), std::end(kAuthResults), result & kResultMask);
}

void TraceLinkState(const VZSTK_CB_LINK_STATE_RECORD& record) {
    SUPP_TRACE(NORMAL, SERVICE, "Link state: %s\n", LinkStateName(record.LinkState));
}

void TraceAuthState(const VZSTK_CB_AUTH_STATE_RECORD& record) {
    SUPP_TRACE(NORMAL, SERVICE, "Auth state = %s\n", AuthStateName(record.PaeState));
    if (record.PaeState == kPaeAcquired) {
        if (record.IdentityRequest != nullptr)
            TraceRecordText("Identity request message = ", record.IdentityRequest);
    } else if (record.PaeState == kPaeFailed || record.PaeState == kPaeAuthenticated) {
        SUPP_TRACE(NORMAL, SERVICE, "Auth result = %s\n", AuthResultName(record.Result));
        if (record.AuthenticationType != nullptr)
            TraceRecordText("Authentication type = ", record.AuthenticationType);
        if (record.Notification != nullptr) TraceRecordText("Notification message = ", record.Notification);
    }
}

void SuppSetCallbackHost(SuppCallbackHost* host) { g_host.store(host); }

uint32_t SuppHandleCallback(VZSTK_CALLBACK* record) {
    if (record == nullptr) return 0;
    const Handling* h = std::find_if(std::begin(kHandlings), std::end(kHandlings),
                                     [type = record->Type](const Handling& x) { return x.type == type; });
    return h != std::end(kHandlings) ? h->handle(record) : OnDefault(record);
}

void SuppCallback(void*, VZSTK_CALLBACK* record) { SuppHandleCallback(record); }
