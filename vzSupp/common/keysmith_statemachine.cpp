// The association state machine of the supplicant thread: the driver's association state
// and the record in force become driver requests (leave, program, join) and the link's
// port state. A failed step is retried on a later pass through the hand-over flags.
#include <algorithm>
#include <cstring>
#include <optional>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_associate.h"
#include "keysmith_supplicant.h"
#include "supp_trace.h"
#include "vzstk.h"

namespace {

enum class Step { Unbind, Unbound, Disassociate, Disassociating, WaitAssociated, SetUp, Associated, Done };

struct Machine {
    SuppThreadState& s;
    SuppHandOver& h;

    int DriverState() const { return h.g_nDriverState.load(); }
    CTI_WLAN_AdapterAPI* Adapter() const { return s.adapter.load(); }

    static bool Failed(uint32_t status) { return (status & 0x80000000u) != 0; }
    uint32_t PortDown() const {
        return s.link != nullptr ? VZSTK_LINK_PortDown(s.link) : uint32_t(VZSTK_STATUS_GENERAL_FAILURE);
    }

    // Has the thread apply driver state 1 and run the machine again on its next pass.
    void Retry() const {
        SuppEventLockGuard guard(h.g_csSupplicant);
        h.g_bEventDisassociated = true;
    }

    void ReadBss() {
        CTI_WLAN_AdapterAPI* a = Adapter();
        if (a == nullptr) return;
        a->GetBSSID(s.current.bssid);  // results not examined
        uint8_t ssid[36] = {};
        if (a->GetSSID(ssid) == 0) {
            uint32_t length;
            std::memcpy(&length, ssid, 4);
            s.current.ssid_length = std::min<uint32_t>(length, 32);
            std::memcpy(s.current.ssid, ssid + 4, sizeof(s.current.ssid));
        }
    }

    // The IEs of the association, our MAC, the BSSID and, when the commit gave none, the
    // driver's SSID into the record in force.
    void RefreshNetworkInfo(bool driver_ssid) {
        SuppNetworkRecord* r = s.g_pNetworkInfo.get();
        if (r == nullptr) return;
        GetIEs(Adapter(), r->bss_type, s.current, s.ies);
        if (driver_ssid && r->use_driver_ssid) {
            if (s.current.ssid_length != 0)
                r->ssid.Assign(s.current.ssid, s.current.ssid_length);
            else
                r->ssid.Clear();
        }
        FillNetworkInfo(s.network_info, *r, s.g_aOwnMAC, s.current.bssid, s.ies);
    }

    // After a join request, and when the association is lost, the machine waits for the
    // next association with the port down.
    Step ToWaitAssociated() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **WaitAssociated\n");
        s.g_bPortUp = false;
        s.g_nState = STATE_WAIT_ASSOCIATED;
        return Step::WaitAssociated;
    }

    // What both associating states do first: an unbound driver or a new record leaves.
    std::optional<Step> Leaving(int driver_state) const {
        if (driver_state == 0) return Step::Unbind;
        if (!s.g_bNewNetworkInfo) return std::nullopt;
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Disassociate\n");
        return Step::Disassociate;
    }

    // A failed step stays in the unbound state and is tried again on the next pass.
    Step RetryUnbound(const char* trace) {
        SUPP_TRACE(ERROR, SERVICE, "%s", trace);
        Retry();
        s.g_nState = STATE_UNBOUND;
        return Step::Done;
    }

    Step Unbind() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: ** Unbound\n");
        if (Failed(PortDown())) {
            SUPP_TRACE(ERROR, SERVICE, "StMach: VZSTK_LINK_PortDown failed.\n");
            {
                SuppEventLockGuard guard(h.g_csSupplicant);
                h.g_bEventDisassociated = false;
                h.g_bEventUnbound = true;  // the unbound event is replayed
            }
            s.g_bPortUp = false;
            s.g_nState = STATE_NONE;
            return Step::Done;
        }
        s.g_bPortUp = false;
        s.g_nState = STATE_UNBOUND;
        return Step::Unbound;
    }

    Step Unbound() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: STATE_UNBOUND\n");
        if (DriverState() == 0) {
            Retry();  // taken as bound on the next pass
            return Step::Done;
        }
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Bound\n");
        CTI_WLAN_AdapterAPI* a = Adapter();
        if (a == nullptr || a->GetCurrentAddress(s.g_aOwnMAC) != 0) {
            SUPP_TRACE(ERROR, SERVICE, "StMach: Get MAC address failed.\n");
            Retry();
            s.g_bPortUp = false;
            return Step::Done;
        }
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Disassociate\n");
        return Step::Disassociate;
    }

    // The driver took the request to leave: its association is over, so the record in
    // force is joined at once. Waiting for the driver's disassociation event instead would
    // send the join after whatever cellard does on that same event (it ends its own attempt
    // and disassociates), so the driver would join behind cellard's back and be associated
    // again when cellard commits its next try. The event, when it comes, finds the machine
    // waiting for the new association and changes nothing.
    Step Disassociate() {
        s.g_bNewNetworkInfo = false;
        s.g_bPortUp = false;
        if (::Disassociate(Adapter()) < 0) return RetryUnbound("StMach: Disassociate failed.\n");
        if (Failed(PortDown())) return RetryUnbound("StMach: VZSTK_LINK_PortDown failed.\n");
        h.g_nDriverState = 1;
        s.g_nState = STATE_DISASSOCIATING;
        return Step::Disassociating;
    }

    Step Disassociating() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: STATE_DISASSOCIATING\n");
        const int d = DriverState();
        if (d == 0) return Step::Unbind;
        if (d == 2) return Step::Done;
        s.g_bPortUp = false;
        if (!s.g_pNetworkInfo) return Step::Done;
        // The record in force is joined now, also one handed over while the machine waited
        // here: it must not make the next state leave the association just asked for.
        s.g_bNewNetworkInfo = false;
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Associate\n");
        VZSTK_HANDLE link = s.link;
        auto passphrase = [link](const char* pass_phrase, const uint8_t* ssid, uint32_t length) {
            if (link != nullptr) VZSTK_LINK_SetPassphrase(link, pass_phrase, ssid, length);
        };
        if (::Associate(Adapter(), *s.g_pNetworkInfo, passphrase) < 0) {
            Retry();
            return Step::Done;
        }
        return ToWaitAssociated();
    }

    Step WaitAssociated() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: STATE_WAIT_ASSOCIATED\n");
        const int d = DriverState();
        if (std::optional<Step> leave = Leaving(d)) return *leave;
        if (d != 2) return Step::Done;
        return Step::SetUp;
    }

    Step SetUp() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Associated\n");
        ReadBss();
        RefreshNetworkInfo(true);
        if (s.link != nullptr) {
            if (s.g_pNetworkInfo) VZSTK_LINK_SetNetworkInfo(s.link, &s.network_info);
            VZSTK_LINK_PortUp(s.link);
        }
        s.g_bPortUp = true;
        s.g_bReassociated = false;
        s.g_nState = STATE_ASSOCIATED;
        return Step::Associated;
    }

    Step Associated() {
        SUPP_TRACE(NORMAL, SERVICE, "StMach: STATE_ASSOCIATED\n");
        const int d = DriverState();
        if (std::optional<Step> leave = Leaving(d)) return *leave;
        if (d == 1) {
            if (Failed(PortDown())) {
                SUPP_TRACE(ERROR, SERVICE, "StMach: VZSTK_LINK_PortDown failed.\n");
                Retry();
                return Step::Done;
            }
            return ToWaitAssociated();
        }
        if (s.g_bReassociated) return Step::SetUp;
        if (!s.g_bEventRoaming) return Step::Done;
        return Roam();
    }

    Step Roam() {
        s.g_bEventRoaming = false;
        SUPP_TRACE(NORMAL, SERVICE, "g_bEventRoaming = FALSE;\n");
        uint8_t previous[6];
        std::memcpy(previous, s.current.bssid, 6);
        ReadBss();
        if (std::memcmp(previous, s.current.bssid, 6) == 0) return Step::Done;
        SUPP_TRACE(NORMAL, SERVICE, "StMach: **Roaming reauthentication\n");
        RefreshNetworkInfo(false);
        if (s.link == nullptr) return Step::Done;
        VZSTK_HANDLE identity = h.ReferenceIdentity();
        VZSTK_LINK_SetIdentity(s.link, identity);
        if (identity != nullptr) VZSTK_Release(identity);
        VZSTK_LINK_SetResumptionLifetime(s.link, kRoamingResumptionLifetime);
        if (s.g_pNetworkInfo) VZSTK_LINK_SetNetworkInfo(s.link, &s.network_info);
        VZSTK_LINK_PortUp(s.link);
        return Step::Done;
    }

    Step First() const {
        switch (s.g_nState) {
            case STATE_UNBOUND:
                return Step::Unbound;
            case STATE_DISASSOCIATING:
                return Step::Disassociating;
            case STATE_WAIT_ASSOCIATED:
                return Step::WaitAssociated;
            case STATE_ASSOCIATED:
                return Step::Associated;
            default:
                return Step::Unbind;
        }
    }
};

using StepFn = Step (Machine::*)();
constexpr StepFn kSteps[] = {&Machine::Unbind,         &Machine::Unbound,        &Machine::Disassociate,
                             &Machine::Disassociating, &Machine::WaitAssociated, &Machine::SetUp,
                             &Machine::Associated};
static_assert(std::size(kSteps) == size_t(Step::Done));

}  // namespace

void FillNetworkInfo(VZSTK_NETWORK_INFO& info, const SuppNetworkRecord& r, const uint8_t* own_mac,
                     const uint8_t* bssid, const SuppAssociationIEs& ies) {
    info = VZSTK_NETWORK_INFO{};
    info.Length = sizeof(VZSTK_NETWORK_INFO);
    info.AssociationType = uint32_t(r.bss_type);
    info.AuthenticationMode = r.authentication_mode;
    info.AuthenticationType = uint32_t(r.dot1x);
    info.KeyType = uint32_t(r.key_type);
    info.EncryptionType = uint32_t(r.encryption);
    if (own_mac != nullptr) std::memcpy(info.StationAddress, own_mac, 6);
    if (bssid != nullptr) std::memcpy(info.Bssid, bssid, 6);
    info.Passphrase = r.pass_phrase.Get();
    info.Ssid = r.ssid.GetSize() != 0 ? r.ssid.GetData() : nullptr;
    info.SsidLength = r.ssid.GetSize();
    info.RequestElements = ies.request.Data();
    info.RequestElementsLength = ies.request.Length();
    info.ApElements = ies.ap.Data();
    info.ApElementsLength = ies.ap.Length();
    info.ResponseElements = ies.response.Data();
    info.ResponseElementsLength = ies.response.Length();
    info.HostData = const_cast<WEP_KEY_SLOT*>(r.WepSlots());
}

void StMach(SuppThreadState& state, SuppHandOver& handover) {
    Machine m{state, handover};
    for (Step step = m.First(); step != Step::Done;) step = (m.*kSteps[size_t(step)])();
}
