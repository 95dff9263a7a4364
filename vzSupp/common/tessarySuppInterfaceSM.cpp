// The link's interface state machine: nine states over the PAE, the key manager, the port
// controller and the pre-authenticator.
#include <string>

#include "supp_trace.h"
#include "tessarySuppLink.h"

// Takes one step for each Run, after the timers have been lowered. A step may enter a new state
// and run that state's body at once, so one call can pass through several states.
void tessarySuppLink::RunInterfaceSM() {
    // Stop overrides every state. The test against SM_IDLE keeps the idle report and the port
    // reset from being repeated at each later run.
    if (m_bStarted && m_bStop && m_nState != SM_IDLE) {
        EnterIdle();
        return;
    }
    switch (m_nState) {
        case SM_IDLE:
            // The mask also clears the event that led here. If logoff and port up were both set,
            // Dispatch went to idle for the logoff, and this run keeps only the port up and acts
            // on it.
            m_nEvents &= EV_PORT_UP;  // a pending port up survives
            if (m_bStop || m_nEvents == 0) return;
            Dispatch();
            return;
        case SM_PORT_DISCONNECTED:
            // A repeated disconnect or a logoff changes nothing here and is dropped; port up, port
            // down and a key failure still lead out.
            m_nEvents &= ~uint32_t(EV_PORT_DISCONNECTED | EV_LOGOFF);
            if (m_nEvents != 0) Dispatch();
            return;
        case SM_AUTHENTICATING:
            BodyAuthenticating();
            return;
        case SM_CACHED_PMKSA_KEY_WAIT:
            BodyCachedPmksaKeyWait();
            return;
        case SM_KEY_WAIT:
            BodyKeyWait();
            return;
        case SM_AUTHENTICATED:
            BodyAuthenticated();
            return;
        case SM_PSK_KEY_WAIT:
            BodyPskKeyWait();
            return;
        case SM_UNAUTHENTICATED:
            if (m_nEvents != 0) {
                Dispatch();
                return;
            }
            // Group-key and re-keying handshakes; other frames are dropped.
            if (m_NetworkInfo->IsWpaOrRsn() && m_NetworkInfo->GetKeyType() != VZ_802_11_KEY_TYPE_NONE)
                ProcessFrames();
            return;
        case SM_START_TIMEOUT:
            BodyStartTimeout();
            return;
        default:
            // Before Start, a state outside the nine is left alone and the events stay collected.
            if (m_bStarted) EnterIdle();
            return;
    }
}

uint32_t tessarySuppLink::CurrentEapType() const {
    uint32_t type = 0;
    // The value is set back to 0 on failure, so 0 reliably means that no type is known, whatever
    // the call wrote.
    if (!m_oAuth.GetEapType(&type)) type = 0;
    return type;
}

// Leaves the PAE with its port disabled and initialize held true, which the 802.1X path of
// PortUpProcessing releases. The events are not cleared here; the idle case masks them at the next
// run.
void tessarySuppLink::EnterIdle() {
    m_Preauthenticator.SetEnabled(false);
    m_oAuth.SPAESM_SetPortEnabled(false);
    m_oAuth.SPAESM_SetInitialize(true);
    m_pObserver->OnLinkState(kLinkStateIdle);
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_RESET);
    m_nState = SM_IDLE;
}

// The observer gets the same idle report as in EnterIdle, but the PAE and the pre-authenticator
// are left as they are.
void tessarySuppLink::EnterPortDisconnected() {
    m_pObserver->OnLinkState(kLinkStateIdle);
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_DOWN);
    m_nState = SM_PORT_DISCONNECTED;
}

void tessarySuppLink::EnterUnauthenticated() {
    m_pObserver->OnLinkState(kLinkStateOpenUnauthenticated);
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_AUTHORIZED);
    SuccessReport();
    m_nState = SM_UNAUTHENTICATED;
}

// The port opens although no authentication took place: the PAE gave up after its last start
// message. No success is reported, so a pending report waits until Opening.
void tessarySuppLink::EnterStartTimeout() {
    m_pObserver->OnLinkState(kLinkStateOpenTimeout);
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_AUTHORIZED);
    m_nState = SM_START_TIMEOUT;
}

// Expects at least one event. The order of the tests is the priority, with key failure first and
// port up last. With key failure and port up both set, the link goes idle now and the port up is
// handled by the next run.
void tessarySuppLink::Dispatch() {
    m_oAuth.DropEapSession();
    m_bMasterKeysWanted = false;
    if (m_nEvents & EV_KEY_FAILURE) {
        EnterIdle();
    } else if (m_nEvents & EV_LOGOFF) {
        m_oAuth.SPAESM_SetUserLogoff(true);
        EnterIdle();
    } else if (m_nEvents & EV_PORT_DOWN) {
        EnterIdle();
    } else if (m_nEvents & EV_PORT_DISCONNECTED) {
        EnterPortDisconnected();
    } else if (m_nEvents & EV_PORT_UP) {
        PortUpProcessing();
    } else {
        EnterIdle();
    }
}

void tessarySuppLink::PortUpProcessing() {
    const tessaryNetworkInfo& info = *m_NetworkInfo;
    // Dispatch gets here only with none of the higher events set, so port up is the one to
    // consume.
    m_nEvents &= ~uint32_t(EV_PORT_UP);
    if (VZSTK_TraceEnabled(VZSTK_TRACE_NORMAL)) {
        // The SSID is counted bytes without a terminator, so a string is built for the trace, and
        // only when tracing is on.
        const byte* b = info.GetBssid();
        const std::string ssid(reinterpret_cast<const char*>(info.GetSsid().GetData()),
                               info.GetSsid().GetSize());
        SUPP_TRACE(NORMAL, PORT, "Port is up, BSSID = %02X%02X%02X%02X%02X%02X, SSID = %s\n", b[0], b[1],
                   b[2], b[3], b[4], b[5], ssid.c_str());
    }
    m_oAuth.SetEapolVersion(1);
    // Moving to another access point of the same network skips the reset; a new SSID or
    // association type forces it.
    if (!(m_LastSsid == info.GetSsid()) || m_nLastAssociationType != info.GetAssociationType()) {
        m_LastSsid.Assign(info.GetSsid().GetData(), info.GetSsid().GetSize());
        m_nLastAssociationType = info.GetAssociationType();
        m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_RESET);
    }
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_UP);
    m_nReconnectionMark = 0;
    m_Preauthenticator.SetEnabled(false);
    m_oAuth.SPAESM_SetUserLogoff(false);
    m_oAuth.SPAESM_SetPortEnabled(true);
    const bool keyed = info.IsWpaOrRsn() && info.GetKeyType() != VZ_802_11_KEY_TYPE_NONE;
    // Ad-hoc has no authenticator to wait for, so a preshared key is installed directly and the
    // link opens at once.
    if (info.GetAssociationType() == VZ_802_11_ASSOCIATION_TYPE_ADHOC) {
        if (info.GetKeyType() == VZ_802_11_KEY_TYPE_PRESHARED && info.IsWpaOrRsn()) SetAdHocKey();
        EnterUnauthenticated();
        return;
    }
    const auto& request = info.GetAssociationRequestElements();
    // The key manager must know the mode, both elements and both addresses before a frame reaches
    // it, and the bodies called below may already process one.
    m_oKeyMgr.Select(info.GetAuthenticationMode(), request.GetData(), request.GetSize());
    m_oKeyMgr.SetOwnElement(request.GetData(), request.GetSize());
    m_oKeyMgr.SetApElement(info.GetApElements().GetData(), info.GetApElements().GetSize());
    m_oKeyMgr.SetAuthenticatorAddress(info.GetBssid());
    m_oKeyMgr.SetSupplicantAddress(info.GetOwnAddress());
    if (info.GetAuthenticationType() == VZ_802_11_AUTHENTICATION_TYPE_8021X) {
        // Set before the handoff test, because Opening sends the success report only while this is
        // pending.
        m_bSuccessReportPending = true;
        const auto& response = info.GetAssociationResponseElements();
        if (keyed && m_oKeyMgr.CheckHvdpReassociation(response.GetData(), response.GetSize())) {
            Opening(kLinkStateOpenHvdpHandoff);
            return;
        }
        // Mark 1 means a cached key may still be used. PmkidMatched raises it to 2 and PmksaCached
        // to 3, while AuthenticationStarting drops 1 back to 0.
        m_nReconnectionMark = 1;
        m_bRogueReportPending = true;
        m_nAuthenticationTimer = kAuthenticationTime;
        // True and then false restarts the PAE from its beginning and also ends the initialize
        // that EnterIdle holds.
        m_oAuth.SPAESM_SetInitialize(true);
        m_oAuth.SPAESM_SetInitialize(false);
        m_Preauthenticator.SetEnabled(false);
        m_pObserver->OnLinkState(kLinkStateAuthenticating);
        m_nState = SM_AUTHENTICATING;
        BodyAuthenticating();
        return;
    }
    if (keyed) {
        m_bSuccessReportPending = true;
        // Lets DeliverMasterKeys make the key from the passphrase when the key manager asks
        // through PmkRequired.
        m_bMasterKeysWanted = true;
        m_nKeyTimer = kKeyTime;
        m_pObserver->OnLinkState(kLinkStateUnauthenticatedKeyWait);
        m_nState = SM_PSK_KEY_WAIT;
        BodyPskKeyWait();
        return;
    }
    EnterUnauthenticated();
}

// Runs the PAE before and after the frame, so the frame meets a current state and its effects are
// worked out in the same step.
void tessarySuppLink::ProcessFrames() {
    m_oAuth.SPAESM_Run();
    if (m_pFrame == nullptr) return;
    const byte* frame = m_pFrame;
    const uint32_t length = m_nFrameLength;
    // Taken out before the dispatch, so a second body in the same run, such as BodyKeyWait after
    // BodyAuthenticating, does not handle the frame again.
    m_pFrame = nullptr;
    m_nFrameLength = 0;
    DispatchEapol(frame, length);
    m_oAuth.SPAESM_Run();
}

void tessarySuppLink::Opening(uint32_t linkState) {
    m_pObserver->OnLinkState(linkState);
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_AUTHORIZED);
    m_Preauthenticator.SetEnabled(true);
    // Must come before DropEapSession, since the report asks the session side for the EAP type.
    SuccessReport();
    m_oAuth.DropEapSession();
    m_bMasterKeysWanted = false;
    m_nState = SM_AUTHENTICATED;
}

void tessarySuppLink::SuccessReport() {
    // Reports once per association: a link that falls back and opens again stays silent until
    // PortUpProcessing sets the flag anew.
    if (!m_bSuccessReportPending) return;
    const uint32_t type = CurrentEapType();
    const tessaryNetworkInfo& info = *m_NetworkInfo;
    m_pObserver->OnNotifyAuthSuccess(type, info.GetSsid().GetData(), info.GetSsid().GetSize(),
                                     info.GetBssid());
    m_pObserver->OnReportRogueAps(type, info.GetBssid());
    m_bSuccessReportPending = false;
}

void tessarySuppLink::RogueReport(uint16_t reason) {
    dcfDumbStringImp<char> nasid("");
    m_oAuth.GetIdentityRequestAttribute("nasid", nasid);
    m_pObserver->OnRogueAp(CurrentEapType(), reason, m_NetworkInfo->GetBssid(), nasid.GetString());
}

void tessarySuppLink::FallBackToAuthenticating() {
    m_oAuth.DropEapSession();
    m_bMasterKeysWanted = false;
    // The authentication timer is not restarted on this way back, so the timeout report is
    // switched off with it.
    m_bRogueReportPending = false;
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_RESET);
    m_Preauthenticator.SetEnabled(false);
    m_pObserver->OnLinkState(kLinkStateAuthenticating);
    m_nState = SM_AUTHENTICATING;
}

void tessarySuppLink::KeyWait(int32_t state, uint32_t linkState) {
    m_nKeyTimer = kKeyTime;
    m_pObserver->OnLinkState(linkState);
    m_nState = state;
}

void tessarySuppLink::KeyTimeout() {
    SUPP_TRACE(ERROR, PORT, "Timeout waiting for key\n");
    m_pObserver->OnConnectionError(kConnectionErrorKeyTimeout);
}

void tessarySuppLink::BodyAuthenticating() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    // The key manager found a cached key while the frame was processed. The PAE is held in
    // initialize meanwhile; if the mark is already 3, the body called below finishes in this same
    // run.
    if (m_nReconnectionMark == 2 || m_nReconnectionMark == 3) {
        m_bMasterKeysWanted = false;
        m_oAuth.SPAESM_SetInitialize(true);
        KeyWait(SM_CACHED_PMKSA_KEY_WAIT, kLinkStateUnauthenticatedKeyWait);
        BodyCachedPmksaKeyWait();
        return;
    }
    if (m_oAuth.SPAESM_GetSuppStatus()) {
        m_bRogueReportPending = false;
        m_nReconnectionMark = 0;
        if (m_oAuth.SPAESM_IsAuthorizedByMaxStart()) {
            EnterStartTimeout();
            return;
        }
        const int32_t keyType = m_NetworkInfo->GetKeyType();
        // No handshake will follow: there is no key at all, or a preshared key without WPA or RSN.
        if (keyType == VZ_802_11_KEY_TYPE_NONE ||
            (keyType == VZ_802_11_KEY_TYPE_PRESHARED && !m_NetworkInfo->IsWpaOrRsn())) {
            Opening(kLinkStateOpenAuthenticated);
            return;
        }
        KeyWait(SM_KEY_WAIT, kLinkStateKeyWait);
        BodyKeyWait();
        return;
    }
    if (m_bRogueReportPending && m_nAuthenticationTimer == 0) {
        m_bRogueReportPending = false;
        RogueReport(kRogueAuthTimeout);  // authentication goes on
    }
}

void tessarySuppLink::BodyCachedPmksaKeyWait() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    if (m_nReconnectionMark == 3) {
        m_nReconnectionMark = 0;
        // Initialize is released before the status is read, because BodyAuthenticating had set it
        // for the wait.
        m_oAuth.SPAESM_SetInitialize(false);
        if (!m_oAuth.SPAESM_GetSuppStatus() || !m_oKeyMgr.IsSecure()) {
            // The reconnection said it was complete but is not: a key failure.
            SUPP_TRACE(ERROR, PORT, "RSN reconnect incomplete: not authorized or keys missing\n");
            m_nEvents |= EV_KEY_FAILURE;
            Dispatch();
            return;
        }
        Opening(kLinkStateOpenAuthenticated);
        return;
    }
    if (m_nKeyTimer != 0) return;
    KeyTimeout();
    m_nReconnectionMark = 0;
    m_nEvents |= EV_KEY_FAILURE;
    Dispatch();
}

void tessarySuppLink::BodyKeyWait() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    if (!m_oAuth.SPAESM_GetSuppStatus()) {
        FallBackToAuthenticating();
        return;
    }
    if (m_oKeyMgr.IsSecure()) {
        Opening(kLinkStateOpenAuthenticated);
        return;
    }
    if (m_nKeyTimer == 0) {
        // At the timeout half the keys are enough to open the link; only without them is it a key
        // failure.
        if (m_oKeyMgr.HasHalfKeys()) {
            Opening(kLinkStateOpenAuthenticated);
            return;
        }
        KeyTimeout();
        m_nEvents |= EV_KEY_FAILURE;
        Dispatch();
        return;
    }
    // Shortens the wait once half the keys are there. A timer already below the grace is left
    // alone, so repeated runs cannot stretch it.
    if (m_oKeyMgr.HasHalfKeys() && m_nKeyTimer > kHalfKeyGrace) m_nKeyTimer = kHalfKeyGrace;
}

void tessarySuppLink::BodyAuthenticated() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    if (!m_oAuth.SPAESM_GetSuppStatus()) {
        FallBackToAuthenticating();
        return;
    }
    if (m_oAuth.SPAESM_IsAuthorizedByMaxStart()) EnterStartTimeout();
}

// Asks only the key manager, as no 802.1X authentication runs on a preshared-key link.
void tessarySuppLink::BodyPskKeyWait() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    if (m_oKeyMgr.IsSecure()) {
        EnterUnauthenticated();
        return;
    }
    if (m_nKeyTimer != 0) return;
    KeyTimeout();  // repeated at every later run; the access point ends such an association
}

void tessarySuppLink::BodyStartTimeout() {
    if (m_nEvents != 0) {
        Dispatch();
        return;
    }
    ProcessFrames();
    if (!m_oAuth.SPAESM_GetSuppStatus()) {
        FallBackToAuthenticating();
        return;
    }
    if (m_oAuth.SPAESM_IsAuthorizedByMaxStart()) return;
    // A real authentication has replaced the one by start limit, so the link that was already open
    // is now reported as authenticated.
    Opening(kLinkStateOpenAuthenticated);
}
