#include "vzSuppLinkAsynchronous.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace {
constexpr int32_t kDone = 0;
constexpr int32_t kRefused = -1;
constexpr uint32_t kAddressLength = 6;
constexpr uint32_t kMaxPmkidCandidates = 16;
}  // namespace

struct vzSuppLinkAsynchronous::Requests {
    bool portDown = false;
    bool flush = false;
    bool portUp = false;
    bool reauthenticate = false;
    bool hvdp = false;
    dcfComPtr<tessarySuppNetworkInfo> networkInfo;  // with portUp
    dcfComPtr<tessarySuppIdentity> identity;
    uint32_t authenticationFlags = 0;
    uint32_t pmkidListLength = 0;
    alignas(4) byte pmkidList[kPmkidListCapacity];
    VZSTK_HVDP_START hvdpStart;
};

template <class F>
int32_t vzSuppLinkAsynchronous::Record(F&& record) {
    bool wake;
    {
        os_mutex_guard guard(m_Lock);
        if (!m_bStarted) return kRefused;
        wake = record();
    }
    if (wake) m_Wake.Set();
    return kDone;
}

int32_t vzSuppLinkAsynchronous::SetCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) {
    // Under the lock only so that the worker, which reads the started flag under it, sees the
    // callback the host set before Start.
    os_mutex_guard guard(m_Lock);
    if (m_bStarted) return kRefused;
    SetHostCallback(callback, userData);
    return kDone;
}

int32_t vzSuppLinkAsynchronous::Start() {
    {
        os_mutex_guard guard(m_Lock);
        if (m_bStarted) return kRefused;
        m_bStarted = true;
    }
    m_Wake.Set();
    return kDone;
}

int32_t vzSuppLinkAsynchronous::SetConfig(const VZSTK_LINK_CONFIG* config) {
    if (config == nullptr) return kRefused;
    return Record([&] {
        CopyInConfig(*config);
        m_bConfigChanged = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::GetConfig(VZSTK_LINK_CONFIG** out) {
    if (out == nullptr) return kRefused;
    *out = nullptr;
    return Record([&] {
        *out = CopyOutConfig();
        return false;
    });
}

int32_t vzSuppLinkAsynchronous::SetRoamHoldTime(uint32_t milliseconds) {
    return Record([&] {
        m_nRoamHoldTime = milliseconds;
        m_bConfigChanged = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::PortDown() {
    return Record([&] {
        // Frames of the association that ends are not delivered.
        m_Eapol.Empty();
        m_bPortUp = false;
        m_bPortDown = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::SetNetworkInfo(tessarySuppNetworkInfo* info) {
    if (info == nullptr) return kRefused;
    return Record([&] {
        m_NetworkInfo = info;
        return false;
    });
}

int32_t vzSuppLinkAsynchronous::SetIdentity(tessarySuppIdentity* identity) {
    return Record([&] {
        m_Identity = identity;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::SetResumptionLifetime(uint32_t seconds) {
    return Record([&] {
        m_nResumptionLifetime = seconds;
        return false;
    });
}

int32_t vzSuppLinkAsynchronous::SetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) {
    DoSetPassphrase(passphrase, ssid, ssidLength);
    return kDone;
}

int32_t vzSuppLinkAsynchronous::PortUp() {
    return Record([&] {
        // Frames received before the port came up belong to an earlier association.
        m_Eapol.Empty();
        m_bPortUp = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::Reauthenticate() {
    return Record([&] {
        m_bReauthenticate = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::ReceiveEapol(const byte* frame, uint32_t length) {
    // A full queue drops the frame; the caller is not told.
    return Record([&] {
        (void)m_Eapol.Post(frame, length);
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) {
    return Record([&] {
        if (!IsForPendingAccessPoint(request, m_NetworkInfo)) return false;
        m_nAuthenticationFlags |= request->Flags;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) {
    if (list == nullptr) return kRefused;
    return Record([&] {
        // The worker uses at most 16 entries, so no more are read: an announced count can
        // neither make the copy large nor reach past what the caller may have filled.
        const uint32_t count = std::min(list->NumCandidates, kMaxPmkidCandidates);
        const uint32_t length = uint32_t(offsetof(VZSTK_PMKID_CANDIDATE_LIST, Candidates)) +
                                count * uint32_t(sizeof(VZSTK_PMKID_CANDIDATE));
        std::memcpy(m_PmkidList, list, length);
        std::memcpy(m_PmkidList + offsetof(VZSTK_PMKID_CANDIDATE_LIST, NumCandidates), &count, sizeof count);
        m_nPmkidListLength = length;
        return false;
    });
}

int32_t vzSuppLinkAsynchronous::ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) {
    if (source == nullptr) return kRefused;
    return Record([&] {
        (void)m_Preauth.Post(source, kAddressLength, frame, length);
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::HvdpStart(const VZSTK_HVDP_START* start) {
    if (start == nullptr) return kRefused;
    return Record([&] {
        m_Hvdp = *start;
        m_bHvdp = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::SetRsnParameter(int32_t, int32_t) {
    return Record([] { return true; });
}

int32_t vzSuppLinkAsynchronous::FlushCachedSecurityAssociations() {
    return Record([&] {
        m_bFlush = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::Stop() {
    return Record([&] {
        m_bStop = true;
        return true;
    });
}

int32_t vzSuppLinkAsynchronous::Process(uint32_t*) { return kRefused; }

// ---- the worker

int32_t vzSuppLinkAsynchronous::Run() {
    // The worker's own reference: the host may release the link while a pass runs.
    dcfComPtr<vzSuppLinkAsynchronous> self(this);
    bool linkStarted = false;
    uint32_t wait = kDcfInfinite;
    for (;;) {
        (void)m_Wake.Wait(wait);
        Requests taken;
        const Pass pass = Take(taken);
        if (pass == Pass::kStop) {
            DoStop();
            return kDone;
        }
        if (pass == Pass::kIdle) continue;
        // The rest of the pass runs without the lock: callbacks may call the operations.
        if (!linkStarted) {
            linkStarted = true;
            DoStart();
        }
        Apply(taken);
        DeliverFrames();
        wait = DoProcess();
    }
}

vzSuppLinkAsynchronous::Pass vzSuppLinkAsynchronous::Take(Requests& taken) {
    os_mutex_guard guard(m_Lock);
    if (m_bStop) return Pass::kStop;
    if (!m_bStarted) return Pass::kIdle;
    taken.portDown = std::exchange(m_bPortDown, false);
    taken.flush = std::exchange(m_bFlush, false);
    if (std::exchange(m_bPortUp, false)) {
        taken.portUp = true;
        taken.networkInfo = m_NetworkInfo;
    }
    taken.identity.Attach(m_Identity.Detach());
    taken.reauthenticate = std::exchange(m_bReauthenticate, false);
    if (std::exchange(m_bConfigChanged, false)) {
        ApplyConfig();
        DoSetRoamHoldTime(m_nRoamHoldTime);
    }
    DoSetResumptionLifetime(m_nResumptionLifetime);
    taken.authenticationFlags = std::exchange(m_nAuthenticationFlags, 0);
    taken.pmkidListLength = std::exchange(m_nPmkidListLength, 0);
    if (taken.pmkidListLength != 0) std::memcpy(taken.pmkidList, m_PmkidList, taken.pmkidListLength);
    if ((taken.hvdp = std::exchange(m_bHvdp, false))) taken.hvdpStart = m_Hvdp;
    return Pass::kRun;
}

void vzSuppLinkAsynchronous::Apply(const Requests& taken) {
    if (taken.portDown) DoPortDown();
    if (taken.flush) DoFlushCachedSecurityAssociations();
    if (taken.identity != nullptr) DoSetIdentity(taken.identity);
    if (taken.reauthenticate) DoReauthenticate();
    if (taken.portUp) DoPortUp(taken.networkInfo);  // none pending: the link's empty record
    if (taken.authenticationFlags != 0) DoAuthenticationStatus(taken.authenticationFlags);
    if (taken.pmkidListLength != 0)
        DoPmkidCandidateList(*reinterpret_cast<const VZSTK_PMKID_CANDIDATE_LIST*>(taken.pmkidList));
    if (taken.hvdp) DoHvdpStart(taken.hvdpStart);
}

void vzSuppLinkAsynchronous::DeliverFrames() {
    std::unique_ptr<byte[]> entry;
    uint32_t length = 0;
    while (m_Eapol.Take(entry, length)) DoReceiveEapol(entry.get(), length);
    while (m_Preauth.Take(entry, length))
        if (length > kAddressLength)
            DoReceivePreauthEapol(entry.get(), entry.get() + kAddressLength, length - kAddressLength);
}

void vzSuppLinkAsynchronous::OnStartAuthentication(const byte* target) {
    vzSuppLinkCallbacks::OnStartAuthentication(target);
    os_mutex_guard guard(m_Lock);
    if (m_Identity != nullptr) DoSetIdentity(m_Identity);
    DoSetResumptionLifetime(m_nResumptionLifetime);
}
