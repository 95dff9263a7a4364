// The link entries of the toolkit's function interface: each calls one operation of the
// link behind the handle. Only SetConfig, GetConfig and SetRoamHoldTime pass the
// operation's result on; the others answer 0 whatever the link did.
#include "vzSuppLink.h"
#include "vzSuppLinkAsynchronous.h"
#include "vzSuppLinkSynchronous.h"
#include "vzstk.h"
#include "vzstk_convert.h"
#include "vzstk_guard.h"

namespace {

vzSuppLink* Link(VZSTK_HANDLE handle) { return vzstkObjectOf<vzSuppLink>(handle); }

// An operation whose own result the entry drops.
template <class F>
uint32_t Call(F&& operation) noexcept {
    return vzstkGuarded([&] {
        (void)operation();
        return VZSTK_STATUS_SUCCESS;
    });
}

// An operation whose result the entry passes on.
template <class F>
uint32_t Pass(F&& operation) noexcept {
    return vzstkGuarded([&] { return uint32_t(operation()); });
}

// A new link of kind Link behind *link.
template <class Link>
uint32_t Create(VZSTK_HANDLE* link) noexcept {
    if (link == nullptr) return VZSTK_STATUS_GENERAL_FAILURE;
    *link = nullptr;
    return vzstkGuarded([&] {
        vzSuppLink* created = new Link();
        *link = static_cast<dcfRefCount*>(created);
        return VZSTK_STATUS_SUCCESS;
    });
}

}  // namespace

extern "C" {

uint32_t VZSTK_LINK_CreateSynchronous(VZSTK_HANDLE, VZSTK_HANDLE* link) {
    return Create<vzSuppLinkSynchronous>(link);
}
uint32_t VZSTK_LINK_CreateAsynchronous(VZSTK_HANDLE, VZSTK_HANDLE* link) {
    return Create<vzSuppLinkAsynchronous>(link);
}

uint32_t VZSTK_LINK_SetCallback(VZSTK_HANDLE link, VZSTK_CALLBACK_FUNCTION callback, void* userData) {
    return Call([&] { return Link(link)->SetCallback(callback, userData); });
}
uint32_t VZSTK_LINK_Start(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->Start(); });
}
uint32_t VZSTK_LINK_Enable(VZSTK_HANDLE link) { return VZSTK_LINK_Start(link); }
uint32_t VZSTK_LINK_SetConfig(VZSTK_HANDLE link, const VZSTK_LINK_CONFIG* config) {
    return Pass([&] { return Link(link)->SetConfig(config); });
}
uint32_t VZSTK_LINK_GetConfig(VZSTK_HANDLE link, VZSTK_LINK_CONFIG** config) {
    return Pass([&] { return Link(link)->GetConfig(config); });
}
uint32_t VZSTK_LINK_SetRoamHoldTime(VZSTK_HANDLE link, uint32_t milliseconds) {
    return Pass([&] { return Link(link)->SetRoamHoldTime(milliseconds); });
}
uint32_t VZSTK_LINK_PortDown(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->PortDown(); });
}
uint32_t VZSTK_LINK_SetNetworkInfo(VZSTK_HANDLE link, const VZSTK_NETWORK_INFO* info) {
    return vzstkGuarded([&]() -> uint32_t {
        if (info == nullptr) return VZSTK_STATUS_GENERAL_FAILURE;
        tessarySuppNetworkInfo* converted = nullptr;
        const uint32_t status = vzstkConvertNetworkInfo(*info, &converted);
        if (status != VZSTK_STATUS_SUCCESS) return status;
        dcfComPtr<tessarySuppNetworkInfo> held;
        held.Attach(converted);
        (void)Link(link)->SetNetworkInfo(held);
        return VZSTK_STATUS_SUCCESS;
    });
}
uint32_t VZSTK_LINK_SetIdentity(VZSTK_HANDLE link, VZSTK_HANDLE identity) {
    return Call([&] {
        return Link(link)->SetIdentity(identity != nullptr ? vzstkObjectOf<tessarySuppIdentity>(identity)
                                                           : nullptr);
    });
}
uint32_t VZSTK_LINK_SetResumptionLifetime(VZSTK_HANDLE link, uint32_t seconds) {
    return Call([&] { return Link(link)->SetResumptionLifetime(seconds); });
}
uint32_t VZSTK_LINK_SetPassphrase(VZSTK_HANDLE link, const char* passphrase, const uint8_t* ssid,
                                  uint32_t ssidLength) {
    return Call([&] { return Link(link)->SetPassphrase(passphrase, ssid, ssidLength); });
}
uint32_t VZSTK_LINK_PortUp(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->PortUp(); });
}
uint32_t VZSTK_LINK_Reauthenticate(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->Reauthenticate(); });
}
uint32_t VZSTK_LINK_ReceiveEapol(VZSTK_HANDLE link, const uint8_t* frame, uint32_t length) {
    return Call([&] { return Link(link)->ReceiveEapol(frame, length); });
}
uint32_t VZSTK_LINK_AuthenticationRequest(VZSTK_HANDLE link, const VZSTK_AUTHENTICATION_REQUEST* request) {
    return Call([&] { return Link(link)->AuthenticationRequest(request); });
}
uint32_t VZSTK_LINK_PmkidCandidateList(VZSTK_HANDLE link, const VZSTK_PMKID_CANDIDATE_LIST* list) {
    return Call([&] { return Link(link)->PmkidCandidateList(list); });
}
uint32_t VZSTK_LINK_ReceivePreauthEapol(VZSTK_HANDLE link, const uint8_t* source, const uint8_t* frame,
                                        uint32_t length) {
    return Call([&] { return Link(link)->ReceivePreauthEapol(source, frame, length); });
}
uint32_t VZSTK_LINK_HvdpStart(VZSTK_HANDLE link, const VZSTK_HVDP_START* start) {
    return Call([&] { return Link(link)->HvdpStart(start); });
}
uint32_t VZSTK_LINK_SetRsnParameter(VZSTK_HANDLE link, int32_t first, int32_t second) {
    return Call([&] { return Link(link)->SetRsnParameter(first, second); });
}
uint32_t VZSTK_LINK_FlushCachedSecurityAssociations(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->FlushCachedSecurityAssociations(); });
}
uint32_t VZSTK_LINK_Process(VZSTK_HANDLE link, uint32_t* milliseconds) {
    return Call([&] { return Link(link)->Process(milliseconds); });
}
uint32_t VZSTK_LINK_Run(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->Run(); });
}
uint32_t VZSTK_LINK_Stop(VZSTK_HANDLE link) {
    return Call([&] { return Link(link)->Stop(); });
}
uint32_t VZSTK_LINK_Disable(VZSTK_HANDLE link) { return VZSTK_LINK_Stop(link); }
}
