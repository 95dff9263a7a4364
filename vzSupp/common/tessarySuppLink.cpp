// The supplicant link: entries, the run and its timers, the EAPOL receive dispatch, the
// master keys, the key-install checks and the reports of its 802.1X side.
#include "tessarySuppLink.h"

#include <time.h>

#include <cstring>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "supp_trace.h"

namespace {

// Milliseconds of the system's monotonic clock (32-bit, wrapping), or the test clock: a
// wall-clock step neither expires nor stretches a timer.
uint32_t LinkMilliseconds() {
    uint32_t ms = 0;
    if (dcfTestClockRead(&ms)) return ms;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12000 + 345 = 12345. The sum is made in 64 bits and then cut to
    // 32, which wraps after about 49.7 days; Run copes with that by subtracting.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Stops at 0 instead of wrapping: 300 lowered by 500 gives 0. A timer at 0 is expired or not
// running.
void Lower(uint32_t& timer, uint32_t ms) { timer = timer > ms ? timer - ms : 0; }

}  // namespace

// The key manager, the PAE side and the pre-authenticator receive this while the link is still
// being built, so their constructors may keep the pointer but must not call back through it.
tessarySuppLink::tessarySuppLink(tessarySuppLinkObserver* observer)
    : tessarySuppAuthForwarder(observer, nullptr),
      m_NetworkInfo(new tessarySuppNetworkInfo),
      m_PortController(observer),
      m_pObserver(observer),
      m_oKeyMgr(this),
      m_nLastRunTime(LinkMilliseconds()),
      m_oAuth(this),
      m_Preauthenticator(observer, this) {
    m_NetworkInfo->Release();  // the holder keeps the only reference
}

tessarySuppLink::~tessarySuppLink() = default;

// ---- entries

void tessarySuppLink::Start() {
    m_bStarted = true;
    Run();
}
void tessarySuppLink::Stop() {
    m_bStop = true;
    Run();
}
void tessarySuppLink::PortUp() {
    m_nEvents |= EV_PORT_UP;
    Run();
}
void tessarySuppLink::PortDown() {
    // Assigned, not added: a port down also discards a pending port up, because that association
    // is gone.
    m_nEvents = EV_PORT_DOWN;
    Run();
}
void tessarySuppLink::Disconnect() {
    // Cancels a pending port up but keeps the other events, so a key failure or port down still
    // takes priority in Dispatch.
    m_nEvents = (m_nEvents & ~uint32_t(EV_PORT_UP)) | EV_PORT_DISCONNECTED;
    Run();
}
void tessarySuppLink::Logoff() {
    m_nEvents |= EV_LOGOFF;
    Run();
}

void tessarySuppLink::SetNetworkInfo(tessarySuppNetworkInfo* info) {
    if (info != nullptr) {
        m_NetworkInfo = info;
        return;
    }
    // Null installs an empty record instead, so m_NetworkInfo can be used everywhere without a
    // test. The Release gives back the reference from new and leaves the holder's.
    m_NetworkInfo = new tessarySuppNetworkInfo;
    m_NetworkInfo->Release();
}

// The frame is borrowed for this call only. States such as idle do not take it, so the pointer is
// cleared after Run and cannot lead into the caller's buffer later.
void tessarySuppLink::ReceiveEapol(const byte* frame, uint32_t length) {
    m_pFrame = frame;
    m_nFrameLength = length;
    Run();
    m_pFrame = nullptr;
    m_nFrameLength = 0;
}

void tessarySuppLink::ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) {
    m_Preauthenticator.ReceiveEapol(source, frame, length);
}

// Returns the milliseconds until the next run is due, the smallest of kMaxTimeout and what the
// parts ask for.
uint32_t tessarySuppLink::Process() {
    Run();
    uint32_t timeout = kMaxTimeout;
    m_oAuth.GetNextTimeout(&timeout);
    m_Preauthenticator.GetNextTimeout(&timeout);
    m_PortController.GetNextTimeout(timeout);
    // A timer at 0 must not count as due now. With a timeout of 1000, a key timer of 0 and an
    // authentication timer of 250, the result is 250.
    for (uint32_t timer : {m_nKeyTimer, m_nAuthenticationTimer})
        if (timer != 0 && timer < timeout) timeout = timer;
    return timeout;
}

void tessarySuppLink::Reauthenticate() { m_oAuth.SPAESM_Reauthenticate(); }

void tessarySuppLink::SetPassphrase(const char* passphrase, const byte* ssid, uint32_t n) {
    os_mutex_guard guard(m_PskLock);
    // No key buffer is passed, so this only updates the cache that PassphraseKey uses later.
    m_PskCache.Update(passphrase, ssid, n, nullptr);
}

void tessarySuppLink::SetResumptionLifetime(uint32_t seconds) {
    m_oAuth.SetResumptionLifetime(seconds);
    m_Preauthenticator.SetResumptionLifetime(seconds);
}

void tessarySuppLink::SetIdentity(tessarySuppIdentity* identity) {
    m_oAuth.SetIdentity(identity);
    m_Preauthenticator.SetIdentity(identity);
}

void tessarySuppLink::ReceiveAuthenticationStatus(uint32_t flags) {
    m_oKeyMgr.ReceiveAuthenticationStatus(flags, m_NetworkInfo->GetBssid());
}

void tessarySuppLink::SetPmkidCandidates(uint32_t count,
                                         const tessarySupplicantKeyRSN::PmkidCandidate* records) {
    m_oKeyMgr.SetPmkidCandidates(count, records);
}

void tessarySuppLink::StartHvdp(const byte* timestamp, const byte* bssid) {
    m_oKeyMgr.StartHvdp(timestamp, bssid);
}

void tessarySuppLink::FlushSecurityAssociations() {
    // The current pre-authentication ends first, so it cannot add its PMK to the key manager after
    // the flush.
    m_Preauthenticator.EndCurrentTarget();
    m_oKeyMgr.Flush();
}

// ---- the run

void tessarySuppLink::Run() {
    const uint32_t now = LinkMilliseconds();
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t elapsed = now - m_nLastRunTime;
    m_nLastRunTime = now;
    // All timers are lowered before the state machine runs, so an expiry is acted on in this run
    // and not in the next.
    Lower(m_nKeyTimer, elapsed);
    Lower(m_nAuthenticationTimer, elapsed);
    m_oAuth.ElapseTimers(elapsed);
    m_Preauthenticator.ElapseTimers(elapsed);
    m_PortController.ElapseTimers(elapsed);
    RunInterfaceSM();
    m_PortController.HandleEvent(tessarySuppPortController::PORT_EVENT_TICK);
    m_Preauthenticator.Run();
    // The run's own time is given back to the timers that wait for the other side; the last
    // run time stays, so the next run charges it to the others.
    const uint32_t spent = LinkMilliseconds() - m_nLastRunTime;
    if (spent == 0) return;
    // Only a running timer is credited, as adding to 0 would revive an expired one. With 5000 left
    // and a run of 40 ms it becomes 5040; if the next run starts 100 ms after this one did, it
    // drops to 4940, so only the 60 ms in between are charged.
    if (m_nAuthenticationTimer != 0) m_nAuthenticationTimer += spent;
    m_oAuth.ExtendAuthWhile(spent);
    m_Preauthenticator.CreditBack(spent);
    m_PortController.ElapseTimers(spent);
}

void tessarySuppLink::DispatchEapol(const byte* frame, uint32_t length) {
    SUPP_TRACE_DATA(DETAIL, PORT, frame, length, "Received EAPOL packet\n");
    vzEapolDefs::ReceivedHeader header;
    const vzEapolDefs::HeaderCheck check = vzEapolDefs::ReadHeader(frame, length, header);
    if (check == vzEapolDefs::HeaderCheck::kNoHeader) {
        SUPP_TRACE(ERROR, PORT, "Discarding EAPOL packet: too small to contain EAPOL header\n");
        return;
    }
    if (check == vzEapolDefs::HeaderCheck::kShortBody) {
        SUPP_TRACE(ERROR, PORT, "Discarding EAPOL packet: length requires longer message\n");
        return;
    }
    if (header.type == vzEapolDefs::kEapolEapPacket) {
        // The version is taken before the packet is handled, so it is in place for an answer made
        // inside ReceiveEap.
        m_oAuth.TakeEapolVersion(header.version);
        m_oAuth.ReceiveEap(header.body, header.bodyLength);
        return;
    }
    if (header.type == vzEapolDefs::kEapolKey) {
        SUPP_TRACE(NORMAL, PORT, "Processing EAPOL-Key message\n");
        // The key manager gets the whole frame with its EAPOL header, while the EAP side gets only
        // the body.
        m_oKeyMgr.ReceiveKeyFrame(frame, length);
        return;
    }
    SUPP_TRACE(ERROR, PORT, "Discarding EAPOL packet: unknown packet type %u\n", unsigned(frame[1]));
}

// ---- master keys

bool tessarySuppLink::PassphraseKey(byte key[32]) {
    const tessaryNetworkInfo& info = *m_NetworkInfo;
    if (info.GetPassphrase()[0] == '\0') {
        // No key is made from nothing: an all-zero key would be known to anyone.
        SUPP_TRACE(ERROR, KEYS, "Cannot set WPA key from passphrase: no passphrase supplied\n");
        return false;
    }
    // A WPA key depends on the passphrase and the SSID together, so both go in; the same
    // passphrase gives another key on another network.
    return m_PskCache.Update(info.GetPassphrase(), info.GetSsid().GetData(), info.GetSsid().GetSize(), key);
}

// Called when the key manager needs a PMK and when authentication completes. Whichever comes first
// delivers the keys, and the other finds nothing wanted and gets true.
bool tessarySuppLink::DeliverMasterKeys() {
    if (!m_bMasterKeysWanted) return true;
    SUPP_TRACE(NORMAL, KEYS, "Setting master session key(s)\n");
    const tessaryNetworkInfo& info = *m_NetworkInfo;
    if (info.GetKeyType() == VZ_802_11_KEY_TYPE_PRESHARED) {
        if (!info.IsWpaOrRsn()) {
            SUPP_TRACE(ERROR, KEYS, "Cannot set WPA key from passphrase: association mode not WPA or RSN\n");
            return false;
        }
        dcfSecureByteArray key;
        key.SetSize(32);
        if (!PassphraseKey(key.GetData())) return false;
        m_oKeyMgr.SetMasterKeys(key.GetData(), 32, nullptr, 0);
    } else {
        dcfSecureByteArray msk;
        msk.SetSize(64);
        bool nonRequestMethod = false;
        if (!m_oAuth.GetMasterKey(msk.GetData(), &nonRequestMethod)) {
            SUPP_TRACE(
                ERROR, KEYS,
                "Cannot set master key: authentication not complete or method does not support session "
                "keys\n");
            return false;
        }
        SUPP_TRACE(DETAIL, KEYS, "Master signature/encryption keys\n");
        const byte* k = msk.GetData();
        // The 64 bytes are split into 0 to 31 and 32 to 63 as the two keys. In the other case the
        // first 16 bytes serve as both.
        if (nonRequestMethod)
            m_oKeyMgr.SetMasterKeys(k, 16, k, 16);
        else
            m_oKeyMgr.SetMasterKeys(k, 32, k + 32, 32);
    }
    // Cleared only on success: every failure above leaves the wish standing, so a later call tries
    // again.
    m_bMasterKeysWanted = false;
    return true;
}

void tessarySuppLink::SetAdHocKey() {
    static const uint32_t kSuites[] = {0, 0x0050F205, 0x0050F202, 0x0050F204};  // by encryption type
    const int32_t encryption = m_NetworkInfo->GetEncryptionType();
    // Guards the table lookup below, whose entries must stay in the order of the encryption types.
    if (encryption < VZ_802_11_ENCRYPTION_TYPE_WEP || encryption > VZ_802_11_ENCRYPTION_TYPE_AES) {
        SUPP_TRACE(ERROR, KEYS, "Cannot set ad-hoc WPA key: encryption type %d not WEP, TKIP or AES\n",
                   int(encryption));
        return;
    }
    dcfSecureByteArray key;
    key.SetSize(32);
    if (!PassphraseKey(key.GetData())) return;
    const uint32_t index = vzEapolDefs::kKeyIndexTransmit;
    SUPP_TRACE(DETAIL, KEYS, "Setting ad-hoc WPA key from passphrase, index = %08X\n", unsigned(index));
    m_pObserver->AddKey(kSuites[encryption], index, key.GetData(), 32, nullptr, 0, 0);
}

bool tessarySuppLink::CheckKeyAuthorization() {
    // Dynamic keys come from an 802.1X method, so without 802.1X there is nothing that could
    // authorize them.
    if (m_NetworkInfo->GetAuthenticationType() != VZ_802_11_AUTHENTICATION_TYPE_8021X) return false;
    // A key that verified with the completed method's keys proves that a lost EAP-Success.
    return m_oAuth.KeyFrameReceived();
}

// ---- tessarySupplicantKeyObserver

void tessarySuppLink::SendEapolKey(const byte* frame, uint32_t length, uint32_t) {
    SUPP_TRACE_DATA(DETAIL, KEYS, frame, length, "Transmitting EAPOL-Key\n");
    m_pObserver->SendEapol(nullptr, frame, length);
}

bool tessarySuppLink::SetWpaKey(uint32_t suite, const byte* key, uint32_t keyLength, uint32_t keyIndex,
                                const byte* peer, uint32_t rscLow, uint32_t rscHigh) {
    if (!m_NetworkInfo->IsWpaOrRsn()) {
        SUPP_TRACE(ERROR, KEYS, "WPA key not instantiated: association not WPA or RSN\n");
        return false;
    }
    // The test can change state: KeyFrameReceived may complete an authentication whose EAP-Success
    // was lost. It is therefore reached only for dynamic keys; preshared ones pass without it. On
    // false nothing has been installed.
    if (m_NetworkInfo->GetKeyType() == VZ_802_11_KEY_TYPE_DYNAMIC && !CheckKeyAuthorization()) {
        SUPP_TRACE(ERROR, KEYS, "WPA key not instantiated: not authenticated\n");
        return false;
    }
    SUPP_TRACE(NORMAL, KEYS, "Instantiating WPA key, index %08X, RSC = %08X%08X\n", unsigned(keyIndex),
               unsigned(rscHigh), unsigned(rscLow));
    m_pObserver->AddKey(suite, keyIndex, key, keyLength, peer, rscLow, rscHigh);
    return true;
}

void tessarySuppLink::SetDynamicWepKey(const byte* key, uint32_t keyLength, uint32_t keyIndex) {
    // The WEP counterpart of SetWpaKey: it checks the encryption type instead of the WPA or RSN
    // mode, then applies the same authorization rule.
    if (m_NetworkInfo->GetEncryptionType() != VZ_802_11_ENCRYPTION_TYPE_WEP) {
        SUPP_TRACE(ERROR, KEYS, "WEP key not instantiated: encryption type not WEP\n");
        return;
    }
    if (m_NetworkInfo->GetKeyType() == VZ_802_11_KEY_TYPE_DYNAMIC && !CheckKeyAuthorization()) {
        SUPP_TRACE(ERROR, KEYS, "WEP key not instantiated: not authenticated\n");
        return;
    }
    SUPP_TRACE(NORMAL, KEYS, "Instantiating WEP key, index %08X, size = %u\n", unsigned(keyIndex),
               unsigned(keyLength));
    m_pObserver->SetWepKey(keyIndex, key, keyLength);
}

void tessarySuppLink::RemoveWpaKey(uint32_t keyIndex, const byte* b) {
    SUPP_TRACE(NORMAL, KEYS, "Removing WPA key, index = %08X, BSSID = %02X%02X%02X%02X%02X%02X\n",
               unsigned(keyIndex), b[0], b[1], b[2], b[3], b[4], b[5]);
    m_pObserver->RemoveKey(keyIndex, b);
}

void tessarySuppLink::RequestReauthentication(void*) { m_oAuth.SPAESM_Reauthenticate(); }
void tessarySuppLink::HvdpRequest(uint32_t kind, const byte* element, uint32_t length) {
    m_pObserver->OnHvdpRequest(kind, element, length);
}
void tessarySuppLink::HvdpResult(uint32_t result) {
    // Result 0 is success. The PAE is marked authenticated before the observer hears of it.
    if (result == 0) m_oAuth.SPAESM_ForceAuthenticated("HVDP");
    m_pObserver->OnHvdpResult(result);
}
void tessarySuppLink::KeyHandshakeFailed(uint32_t code) {
    // Only noted here, because the key manager may be calling from inside a frame. The state
    // changes when a body next finds the event.
    m_nEvents |= EV_KEY_FAILURE;
    m_pObserver->OnConnectionError(code);
}
bool tessarySuppLink::PmkRequired() { return DeliverMasterKeys(); }
void tessarySuppLink::PmkidMatched() {
    // Counts only while the mark is 1. Once a full authentication has started the mark is 0 and a
    // late match is ignored.
    if (m_nReconnectionMark == 1) m_nReconnectionMark = 2;
}
void tessarySuppLink::PmksaCached() {
    if (m_nReconnectionMark != 2) return;
    // The cached key takes the place of the method's keys, so none are wanted any more. Mark 3
    // then lets BodyCachedPmksaKeyWait check the result and open the link.
    m_bMasterKeysWanted = false;
    m_oAuth.SPAESM_ForceAuthenticated("RSN reconnect");
    m_nReconnectionMark = 3;
}
void tessarySuppLink::SetPmkidList(uint32_t count, const tessaryPmkidMapEntry* entries) {
    m_pObserver->SetPmkidMap(count, entries);
}
void tessarySuppLink::KeyNotice(uint32_t value1, uint32_t value2) {
    m_pObserver->OnKeyNotice(value1, value2);
}
void tessarySuppLink::MarkAuthenticated(const char* label) { m_oAuth.SPAESM_ForceAuthenticated(label); }

// ---- tessarySuppAuthObserver

void tessarySuppLink::AuthenticationStarting() {
    // A full authentication ends the hope for a cached key, but a match already made, mark 2 or 3,
    // is kept. Old master keys are reset before new ones are requested.
    if (m_nReconnectionMark == 1) m_nReconnectionMark = 0;
    m_oKeyMgr.ResetMasterKeys();
    m_bMasterKeysWanted = true;
    m_pObserver->OnStartAuthentication(nullptr);
}
void tessarySuppLink::StartLimitReached() { m_pObserver->OnConnectionError(kConnectionErrorStartLimit); }
void tessarySuppLink::Authenticated() {
    // The result can be ignored: if delivery fails the wish stays set, and PmkRequired tries
    // again.
    if (m_bMasterKeysWanted) DeliverMasterKeys();
}
void tessarySuppLink::AuthenticationFailed(uint32_t result) {
    // The mask drops the low 12 bits and the top byte: 0x9012 becomes 0x9000 and matches, 0x12345
    // becomes 0x12000 and does not.
    RogueReport((result & 0xFFF000u) == 0x9000u ? kRogueAuthFailedClass9 : kRogueAuthFailed);
}
void tessarySuppLink::MethodSettingRequest(uint32_t* value) { m_pObserver->GetMethodSetting(value); }
bool tessarySuppLink::KeyPasswordRequest(const byte* thumbprint, char* buffer, uint32_t capacity) {
    return m_pObserver->RequestKeyPassword(thumbprint, buffer, capacity);
}

// ---- tessarySuppPreauthenticatorObserver

bool tessarySuppLink::NextPreauthCandidate(byte* bssid) { return m_oKeyMgr.NextPreauthCandidate(bssid); }
void tessarySuppLink::PreauthPmkReady(const byte* bssid, const byte* pmk, uint32_t pmkLength) {
    // The PMK goes to the same key manager that named the candidate, which keeps it for a later
    // association with that BSSID.
    m_oKeyMgr.AddPreauthPmksa(bssid, pmk, pmkLength);
}
